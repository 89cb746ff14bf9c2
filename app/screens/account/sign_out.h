#pragma once
// Leaving: the sign-out from the account page and from the settings list
// (each with its confirmation and the full-window "signing out" layer), the
// quit confirmation, and the update-check tile of the settings list.
//
//   signOutFromAccountPage(page, ports);   // asks, may offer to clear the chained exit
//   confirmAndSignOut(settingsList, ports); // asks, keeps the chained exit
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "screens/account/account_ports.h"
#include <QProperty>

class QLabel;

namespace quorvex {

class ListItem;

struct SignOutAnswer {
  bool confirmed = false;
  bool clearChainedExit = false;
};

// The account page's question; the checkbox is there only when a chained
// exit is configured, and starts unticked.
QCoro::Task<SignOutAnswer> showSignOutConfirmDialog(QPointer<QWidget> context, bool offerChainClear);

// Covers the whole window, takes every input, dims it and says
// "正在退出登录…" beside a white spinner.
class SignOutProgressOverlay : public QWidget {
  Q_OBJECT
 public:
  explicit SignOutProgressOverlay(QWidget* window);
  // The overlay currently over `window`, if any.
  static SignOutProgressOverlay* over(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QVariantAnimation spin_;
  qreal turn_ = 0;
};

// The account page's sign-out; the error of the sign-out itself is passed on.
QCoro::Task<> signOutFromAccountPage(QPointer<QWidget> page, AccountScreenPorts ports);
// The settings list's sign-out entry: confirmation, overlay, sign-out.
QCoro::Task<> confirmAndSignOut(QPointer<QWidget> settingsList, AccountScreenPorts ports);
// The settings list's quit entry: confirmation, then the staged exit.
QCoro::Task<> confirmAndQuit(QPointer<QWidget> settingsList, AccountScreenPorts ports);
// For buttons: runs one of the above and logs what escapes it.
void startLeaving(QCoro::Task<> task, QString tag);

// "检查更新" with the update state as its subtitle and a dot when there is
// something to install; taps while a check runs do nothing.
class UpdateCheckTile : public QWidget {
  Q_OBJECT
 public:
  explicit UpdateCheckTile(AccountScreenPorts ports, QWidget* parent = nullptr);
  ListItem* row() const { return row_; }
  QWidget* dot() const { return dot_; }
  QString subtitle() const;

 private:
  void refresh();
  AccountScreenPorts ports_;
  ListItem* row_;
  QWidget* dot_;
  QPropertyNotifier watch_;
};

}  // namespace quorvex
