#pragma once
// The dashboard's pointer to the first unread message: a bell with the
// unread count, the message's title and a way into the message centre; its
// close marks that message read. With nothing unread it takes no room.
//
//   layout->addWidget(new HomeMessageStrip(coordinator, [] { openCentre(); }));
#include <QWidget>
#include <functional>
#include <optional>

class QToolButton;

namespace quorvex {

class AppMessageCoordinator;
class BadgeIcon;
class ClampedLabel;

class HomeMessageStrip : public QWidget {
  Q_OBJECT
 public:
  HomeMessageStrip(AppMessageCoordinator& messages, std::function<void()> openCentre, QWidget* parent = nullptr);
  ~HomeMessageStrip() override;

  // The message the strip points to; none while nothing is unread.
  std::optional<qint64> shownMessageId() const { return shown_; }
  int unreadCount() const { return unread_; }
  ClampedLabel* titleLabel() const { return title_; }
  QToolButton* closeButton() const { return close_; }
  void tap();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void follow();

  AppMessageCoordinator& messages_;
  std::function<void()> openCentre_;
  BadgeIcon* bell_ = nullptr;
  ClampedLabel* title_ = nullptr;
  QToolButton* close_ = nullptr;
  std::optional<qint64> shown_;
  int unread_ = 0;
  int listWatch_ = 0;
};

}  // namespace quorvex
