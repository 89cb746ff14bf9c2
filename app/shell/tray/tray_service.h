#pragma once
// The tray: installs the menu built from the current state (retrying a
// failed installation three times at 2 s, superseded by any newer build),
// sets the status image after each installation, handles the icon's
// clicks, and is removed at exit.
//
//   TrayService tray(makeSystemTrayPlugin(), {.runAction = ..., .showWindow = ...});
//   tray.installTrayMenu(model);          // after every tray-state change
#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "shell/tray/tray_menu.h"
#include "foundation/port_audit.h"

namespace quorvex {

class Clock;
class Timer;

// The native tray: a menu of items and one icon.
class TrayPlugin {
 public:
  virtual ~TrayPlugin() = default;
  // Throws when the menu cannot be installed.
  virtual void setContextMenu(const QList<TrayMenuItem>& items) = 0;
  virtual void setIcon(const QString& path) = 0;
  virtual void destroyIcon() = 0;
  virtual void popUpContextMenu() = 0;
  // A tray host came (back): the item registers anew with the same picture
  // and menu (a host that was not there at show time never learnt of it).
  virtual void showAgain(const QString& path) { setIcon(path); }
  // Clicks: the left button and menu items (by identifier).
  std::function<void()> onLeftClick;
  std::function<void(int id)> onItemClicked;
  // The diagnostics channel: every event the tray reports reaches
  // `listener` (a map of the event's fields). Throws when it cannot attach.
  virtual void attachDiagnostics(std::function<void(const QVariant& event)> listener) {
    onDiagnosticEvent = std::move(listener);
  }
  std::function<void(const QVariant& event)> onDiagnosticEvent;
};

// QSystemTrayIcon with a QMenu. With `hostPresent` the icon is made only
// once the desktop's tray host is there (see TrayHostWatcher).
std::unique_ptr<TrayPlugin> makeSystemTrayPlugin(std::function<bool()> hostPresent = {});

struct TrayServicePorts {
  std::function<void(const TrayAction& action)> runAction;
  std::function<void()> showWindow;
  // Render pause bookkeeping after a menu click (resume, then schedule the pause).
  std::function<void()> afterMenuClick;
  std::function<QProcessEnvironment()> environment;
  std::function<bool(const QString& path)> isRegularFile;
  QString executableDir;
  Clock* clock = nullptr;
  QV_PORTS(runAction, showWindow, afterMenuClick, environment, isRegularFile)
};

inline constexpr int kTrayInstallRetries = 3;

class TrayService {
 public:
  TrayService(std::unique_ptr<TrayPlugin> plugin, TrayServicePorts ports);
  ~TrayService();

  void installTrayMenu(const TrayMenuModel& model);
  void updateTrayIcon(bool isStart, bool tunEnable);
  void disposeTrayMenu();
  // A click on an installed item; other identifiers are ignored.
  void onMenuItemClicked(int id);
  // Follows the desktop's tray host: when one appears, the item is shown to it.
  void followHost(class TrayHostWatcher* host);

  const QList<TrayMenuItem>& installedItems() const { return installed_; }
  QString iconPath() const { return iconPath_; }
  bool hasPendingInstall() const { return pending_.has_value(); }
  TrayMenuIdRegistry& registry() { return registry_; }
  TrayPlugin& plugin() { return *plugin_; }

 private:
  struct Pending {
    int generation = 0;
    QList<TrayMenuItem> menu;
    int attempts = 0;
    std::shared_ptr<Timer> retry;
  };
  void hand(const QList<TrayMenuItem>& menu);
  void scheduleRetry();
  Clock& clock() const;

  std::unique_ptr<TrayPlugin> plugin_;
  TrayServicePorts ports_;
  TrayMenuIdRegistry registry_;
  QList<TrayMenuItem> installed_;
  std::optional<Pending> pending_;
  QString iconPath_;
  int generation_ = 0;
  bool disposed_ = false;
  QMetaObject::Connection hostWatch_;
};

// Flatpak, Snap, a container variable or a Docker marker file.
bool isSandboxed(const QProcessEnvironment& env, const std::function<bool(const QString&)>& isRegularFile);
// "assets/images/icon/status_<n>.png" for the state.
QString trayStatusAsset(bool isStart, bool tunEnable);

}  // namespace quorvex
