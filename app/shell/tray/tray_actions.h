#pragma once
// A click on a tray entry runs one action. The window may be hidden and the
// signed-in view may not stand, so each action shows the window where it
// needs it, falls back from the in-app path to the browser and from the
// browser to the clipboard, tells the user what happened, and ends with an
// outcome the log records. No action throws to the menu.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/enums/screen_enums.h"
#include "shell/tray/tray_menu.h"
#include "foundation/port_audit.h"

namespace quorvex {

class Clock;
class SupportChatManager;

// A fresh set per click.
struct TrayActionDeps {
  // None without a window service.
  std::function<QCoro::Task<>()> showWindow;
  std::function<QCoro::Task<bool>()> isWindowVisible;
  // The signed-in host view while it stands.
  std::function<QPointer<QWidget>()> hostContext;
  // The customer-service chat, tried before the web site.
  SupportChatManager* support = nullptr;
  std::function<QCoro::Task<bool>(QString url)> openInBrowser;
  std::function<void(QPointer<QWidget> context)> openShop;
  std::function<bool()> isStart;
  std::function<void()> toggleStart;
  std::function<bool()> tunEnabled;
  std::function<void()> toggleTun;
  std::function<bool()> autoLaunchEnabled;
  std::function<void()> toggleAutoLaunch;
  std::function<void()> exit;
  std::function<bool(QString text)> copyToClipboard;
  std::function<void(QString text)> notify;
  std::function<QString()> siteUrl;
  std::function<QString()> userCenterUrl;
  std::function<TrayPurchaseRule()> purchaseRule;
  std::function<QString(QString path)> buildPurchaseUrl;
  std::function<void()> armWebReturn;
  std::function<void()> markShopEntry;
  Clock* clock = nullptr;
  QV_PORTS(showWindow, isWindowVisible, hostContext, openInBrowser, openShop, isStart, toggleStart, tunEnabled, toggleTun, autoLaunchEnabled, toggleAutoLaunch, exit, copyToClipboard, notify, siteUrl, userCenterUrl, purchaseRule, buildPurchaseUrl, armWebReturn, markShopEntry)
};

QCoro::Task<TrayActionOutcome> runTrayAction(TrayAction action, std::shared_ptr<TrayActionDeps> deps);

// Shown and confirmed visible: up to five probes (250 ms each) within 1 s.
QCoro::Task<bool> showWindowAndConfirm(std::shared_ptr<TrayActionDeps> deps);
// showWindowAndConfirm capped at 3 s; false on any failure.
QCoro::Task<bool> showWindowCapped(std::shared_ptr<TrayActionDeps> deps);
QCoro::Task<TrayActionOutcome> clipboardFallback(std::shared_ptr<TrayActionDeps> deps, QString url,
                                                 QString what);

}  // namespace quorvex
