#pragma once
// The tile every dashboard item sits in: the plain card, one or two modules
// high, with an optional title line (label and icon), an optional tap and
// the item's body.
#include <QColor>
#include <QFont>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui_common/theme/icons.h"

class QVBoxLayout;

namespace quorvex {

class Theme;

// The colour mixed by `fraction` towards white in a dark theme and towards
// black in a light one.
QColor mixTowardsContrast(const QColor& color, double fraction, bool dark);
// The primary container mixed 0.3 towards contrast, cached per theme.
QColor darken3PrimaryContainer(const Theme& theme);
// The secondary container mixed 0.2 towards contrast, cached per theme.
QColor darken2SecondaryContainer(const Theme& theme);

// What an item's numbers are drawn in: the body style one point larger,
// its colour dimmed.
QFont itemValueFont();
QColor itemValueColor();

// The items' card: the container colour, corners of 16.
void paintItemBackground(QWidget* item);

class DashboardItemFrame : public QWidget {
  Q_OBJECT
 public:
  struct Title {
    QString label;
    IconName icon;
  };
  DashboardItemFrame(int rows, std::optional<Title> title, std::function<void()> onTap,
                     QWidget* parent = nullptr);

  // The body goes here, under the title line.
  QVBoxLayout* body() const { return body_; }
  QString titleText() const { return title_ ? title_->label : QString(); }
  void tap();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::optional<Title> title_;
  std::function<void()> onTap_;
  QVBoxLayout* body_;
};

}  // namespace quorvex
