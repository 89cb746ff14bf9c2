#pragma once
// A notice about something that needs the user's attention: an icon and
// colours by how serious it is, a title, the message, an optional detail
// line, the notice's own actions and a close button.
//
//   auto* card = new NoticeCard(NoticeSeverity::warning, title, message, detail,
//                               {{localizedMessage("View", "view"), [] { open(); }}},
//                               [] { dismiss(); });
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace quorvex {

enum class NoticeSeverity { info, warning, critical };

struct NoticeAction {
  QString label;
  std::function<void()> run;
};

class NoticeCard : public QWidget {
  Q_OBJECT
 public:
  // Without `onDismiss` the card has no close button.
  NoticeCard(NoticeSeverity severity, const QString& title, const QString& message, const std::optional<QString>& detail,
             QList<NoticeAction> actions, std::function<void()> onDismiss, QWidget* parent = nullptr);

  NoticeSeverity severity() const { return severity_; }
  QString title() const;
  QString message() const;
  // Empty when the card has none.
  QString detail() const;
  QStringList actionLabels() const;
  QToolButton* dismissButton() const { return dismiss_; }
  // Runs the action with that label; false when there is none.
  bool press(const QString& label);
  // The fill behind the card and the colour of its icon and title.
  QColor fill() const;
  QColor ink() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  NoticeSeverity severity_;
  QLabel* title_;
  QLabel* message_;
  QLabel* detail_ = nullptr;
  QList<QPushButton*> buttons_;
  QToolButton* dismiss_ = nullptr;
};

}  // namespace quorvex
