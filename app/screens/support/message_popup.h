#pragma once
// The pop-up of a message the service forces on the user: shown once per
// installation over the home screen after the tour, and again whenever a
// new list comes in while home is shown. Every closing path records it as
// shown; a broken pop-up is logged and never breaks the home screen.
//
//   gate.messages = &coordinator;
//   co_await tour;
//   gate.showPendingAndListen();
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include "foundation/port_audit.h"

namespace quorvex {

// Declared in support/support_services.h, which moc cannot read.
struct AppMessage;
class AppMessageCoordinator;

class AppMessagePopupGate {
 public:
  AppMessageCoordinator* messages = nullptr;
  // The window the pop-up opens over; the dialog host's when none.
  QPointer<QWidget> window;
  // A web address in the browser; nothing is said when it fails.
  std::function<void(const QString& url)> openLink;

  AppMessagePopupGate();
  ~AppMessagePopupGate();

  void showIfPending();
  // Follows the message list from now on, at most once.
  void attachListener();
  void detachListener();
  // Once the tour is done: what is pending now, then every new list. A
  // broken first pop-up is logged and the listener still attaches.
  void showPendingAndListen();
  bool listening() const { return listener_ != 0; }
  // The message whose pop-up is open now.
  std::optional<qint64> openMessage() const { return open_; }

 private:
  friend struct MessagePopupRun;
  int listener_ = 0;
  std::optional<qint64> open_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
 public:
  QV_PORTS(openLink)
};

}  // namespace quorvex
