#pragma once
// Whether the desktop shows tray items: someone owns the status-notifier
// watcher name on the session bus. Followed as the host comes and goes
// (a panel restarts, a tray extension is switched on later).
//
//   TrayHostWatcher host;                       // the session bus
//   if (!host.present()) ...                    // closing the window quits
#include <QDBusConnection>
#include <QObject>
#include <functional>
#include "foundation/port_audit.h"

class QDBusServiceWatcher;

namespace quorvex {

inline constexpr char kStatusNotifierWatcher[] = "org.kde.StatusNotifierWatcher";

// The client's own watcher's answer for those who only ask (a settings
// row); none: nobody follows the host, the answer is unknown.
struct TrayHostPresence {
  std::function<bool()> present;
  QV_PORTS(present)
};

class TrayHostWatcher : public QObject {
  Q_OBJECT
 public:
  explicit TrayHostWatcher(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

  bool present() const { return present_; }

 signals:
  void presenceChanged(bool present);

 private:
  void set(bool present);

  QDBusServiceWatcher* watcher_ = nullptr;
  bool present_ = false;
};

}  // namespace quorvex
