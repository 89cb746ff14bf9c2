#pragma once
// The core status the screens show, and the small seams of the rest of the
// client that bringing the core up and handling its crash need. The state
// container and the shell take these over; until then they are services of
// the context with harmless defaults.
#include <qcoro/qcorotask.h>

#include <QProperty>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "foundation/json/enum_desc.h"
#include "foundation/port_audit.h"
#include "models/enums/settings_enums.h"

namespace quorvex {

// coreStatusProvider: written only by the connect and the crash handling.
class CoreStatusProvider {
 public:
  QProperty<CoreStatus> status{CoreStatus::connecting};
};

// The current context's core status holder.
QProperty<CoreStatus>& coreStatusProvider();

// What follows a crash once the crashed core is shut down, at fixed places:
// the controller's state first, then the recovery's request. Several at one
// place run in the order added, one a name (a second of a name replaces the
// first); a failing one is logged and the next runs.
QV_ENUM(CoreCrashStep, state, recovery);

class CoreCrashListeners {
 public:
  void add(CoreCrashStep place, QString name, std::function<void()> listener);
  // The listeners' names in the order they run.
  QStringList names() const;
  void run() const;

 private:
  struct Entry {
    CoreCrashStep place;
    QString name;
    std::function<void()> listener;
  };
  std::vector<Entry> entries_;
};

struct CoreHostHooks {
  // A transient notice; empty while the application has no notice context.
  std::function<void(const QString& text)> showNotice;
  // Whether the application is in the foreground ("resumed"); empty: it is.
  std::function<bool()> isForeground;
  // The localized "connectionOptimizing" message; may throw while no
  // localization is loaded (empty: not loaded).
  std::function<QString()> connectionOptimizingText;
  // Told once the crashed core is shut down (the automatic recovery).
  CoreCrashListeners afterCrash;
  // The groups refresh, with the caller's owner guard.
  std::function<QCoro::Task<>(std::function<bool()> ownerGuard)> updateGroups;
  // The client's version number (versionProvider).
  std::function<int()> clientVersion;
  QV_PORTS(showNotice, isForeground, connectionOptimizingText, updateGroups, clientVersion)
};

}  // namespace quorvex
