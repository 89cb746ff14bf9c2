#pragma once
// A help page entry: a strong title, the body, and optionally a button for
// its action. While the action runs the button is disabled and shows a
// spinner; a second tap does nothing. The security-software trust guide is
// one such action. A collapsible card shows only its title until tapped.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QPushButton;
class QToolButton;

namespace quorvex {

struct HelpEntry {
  QString title;
  QString body;
  std::optional<QString> actionLabel;
  std::function<QCoro::Task<>()> action;
};

class HelpEntryCard : public QWidget {
  Q_OBJECT
 public:
  explicit HelpEntryCard(HelpEntry entry, QWidget* parent = nullptr, bool collapsible = false);
  QPushButton* button() const { return button_; }
  bool running() const { return running_; }
  void press();
  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);
  const QString& title() const { return entry_.title; }

 private:
  static QCoro::Task<> run(QPointer<HelpEntryCard> self, std::function<QCoro::Task<>()> action);
  void setRunning(bool running);
  HelpEntry entry_;
  QPushButton* button_ = nullptr;
  QWidget* spinner_ = nullptr;
  QWidget* details_ = nullptr;
  QToolButton* chevron_ = nullptr;
  bool running_ = false;
  bool expanded_ = true;
};

// Detects security software within 3 s and shows the guide for what it
// found; at the limit the generic guide (none) is shown.
QCoro::Task<> securitySoftwareTrustGuide(std::function<QCoro::Task<QStringList>()> detect,
                                         std::function<void(std::optional<QStringList> products)> showGuide);

}  // namespace quorvex
