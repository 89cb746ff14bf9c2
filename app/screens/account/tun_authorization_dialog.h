#pragma once
// Why the TUN switch went back off, and (from the installed location) the
// button that starts the system authorization once the start-up is ready.
// It follows the start-up coordinator and closes itself when the start-up
// goes idle or fails.
//
//   showTunAuthorizationDialog([&] { tun.retryTunAuthorization(); }, false,
//                              coordinator.bindableState());
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QProperty>
#include <QWidget>
#include <functional>

#include "startup/startup_records.h"
#include "ui_common/dialogs/dialog_route.h"

class QLabel;
class QPushButton;

namespace quorvex {

class AppContext;
class DialogRoute;

class TunAuthorizationDialog : public DialogCard {
  Q_OBJECT
 public:
  TunAuthorizationDialog(DialogRoute& route, std::function<void()> retry, bool unsupportedLocation,
                         QBindable<CoordinatorState> startup, QWidget* parent = nullptr);

  QString title() const;
  QString body() const;
  // "暂不" and, from the installed location, the authorize button.
  QPushButton* laterButton() const { return later_; }
  QPushButton* authorizeButton() const { return authorize_; }
  void pressAuthorize();

 private:
  void rebuild();
  void scheduleCheck();
  void closeDialog();

  QPointer<DialogRoute> route_;
  std::function<void()> retry_;
  bool unsupported_;
  QBindable<CoordinatorState> startup_;
  QPropertyNotifier watch_;
  QLabel* title_;
  QLabel* body_;
  QPushButton* later_;
  QPushButton* authorize_ = nullptr;
};

QCoro::Task<> showTunAuthorizationDialog(std::function<void()> retry, bool unsupportedLocation,
                                         QBindable<CoordinatorState> startup, QPointer<QWidget> context = nullptr);

// Makes the TUN authorization's notice open this dialog, following the
// context's start-up coordinator.
void useTunAuthorizationDialog(AppContext& context);

}  // namespace quorvex
