#pragma once
// Cards around settings and lists: the selectable card with its header,
// the checkbox card row, the grouped check row, the section title and the
// plain shared card.
#include <QCheckBox>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui_common/theme/icons.h"

class QVBoxLayout;

namespace quorvex {

class SelectableCard : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { filled, outlined };
  SelectableCard(QWidget* child, Kind kind = Kind::outlined, bool selected = false,
                 std::function<void()> onTap = {}, QWidget* header = nullptr, int radius = 14,
                 QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  // The border: none for filled; primary when selected or hovered, else outline.
  QColor borderColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  Kind kind_;
  bool selected_;
  bool hovered_ = false;
  int radius_;
  std::function<void()> onTap_;
};

// Icon, the title in at most two lines, and a trailing row of actions.
QWidget* cardHeader(std::optional<IconName> icon, const QString& title, const QList<QWidget*>& actions = {});

// A filled card (radius 18) with the title and a checkbox; the card's tap
// and the box's toggle run their own callbacks.
class CheckboxCardRow : public SelectableCard {
  Q_OBJECT
 public:
  CheckboxCardRow(const QString& title, bool checked, std::function<void()> onTap,
                  std::function<void(bool)> onChecked, QWidget* parent = nullptr);
  QCheckBox* checkBox() const { return box_; }

 private:
  QCheckBox* box_;
};

// A row of a grouped list: rounded 24 at the top of the first row and the
// bottom of the last.
class GroupedCheckRow : public QWidget {
  Q_OBJECT
 public:
  GroupedCheckRow(const QString& title, const QString& subtitle, bool checked, bool first, bool last,
                  std::function<void()> onTap, bool disabled = false, QWidget* parent = nullptr);
  QCheckBox* checkBox() const { return box_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool checked_, first_, last_;
  std::function<void()> onTap_;
  QCheckBox* box_;
};

// A bold (600) title line with the section's actions at the end.
QWidget* sectionTitle(const QString& title, const QList<QWidget*>& actions = {});

// The plain shared card: radius lg, a surface container colour, a tap.
// Its column holds the child; a card made without one is filled through
// column().
class SharedCard : public QWidget {
  Q_OBJECT
 public:
  explicit SharedCard(QWidget* child, std::function<void()> onTap = {}, QWidget* parent = nullptr);

  // The fill; an invalid colour (the default) follows the theme.
  void setBackground(const QColor& color);
  QColor background() const;
  QVBoxLayout* column() const { return column_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> onTap_;
  QColor background_;
  QVBoxLayout* column_;
};

}  // namespace quorvex
