/*
 * Follows the owner of one D-Bus name: the constructor subscribes, then asks for the current
 * state, and later owner changes go through set, which signals real changes only.
 */
#include "shell/tray/tray_host.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

#include "foundation/logging/app_log.h"

namespace quorvex {

TrayHostWatcher::TrayHostWatcher(QDBusConnection bus, QObject* parent) : QObject(parent) {
  const QString name = QString::fromLatin1(kStatusNotifierWatcher);
  if (!bus.isConnected()) {
    appLog(QStringLiteral("[tray-icon] no session bus: no tray host"));
    // Without a bus, present() stays false and no change is signalled.
    return;
  }
  watcher_ = new QDBusServiceWatcher(name, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& newOwner) { set(!newOwner.isEmpty()); });
  // Asked after the watch is set, so an owner arriving in between is not missed.
  QDBusConnectionInterface* daemon = bus.interface();
  // A failed query yields false. This first answer is stored without a signal.
  present_ = daemon && daemon->isServiceRegistered(name).value();
  appLog(QStringLiteral("[tray-icon] tray host ") + (present_ ? QStringLiteral("present") : QStringLiteral("absent")));
}

void TrayHostWatcher::set(bool present) {
  // A handover between two owners keeps the name owned, so nothing is emitted.
  if (present == present_) return;
  present_ = present;
  appLog(QStringLiteral("[tray-icon] tray host ") + (present ? QStringLiteral("appeared") : QStringLiteral("gone")));
  emit presenceChanged(present);
}

}  // namespace quorvex
