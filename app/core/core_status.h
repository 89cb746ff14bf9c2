#pragma once
// The core status the screens show, and the small seams of the rest of the
// client that bringing the core up and handling its crash need. The state
// container and the shell take these over; until then they are services of
// the context with harmless defaults.
#include <qcoro/qcorotask.h>

#include <QProperty>
#include <QString>
#include <functional>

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

struct CoreHostHooks {
  // A transient notice; empty while the application has no notice context.
  std::function<void(const QString& text)> showNotice;
  // Whether the application is in the foreground ("resumed"); empty: it is.
  std::function<bool()> isForeground;
  // The localized "connectionOptimizing" message; may throw while no
  // localization is loaded (empty: not loaded).
  std::function<QString()> connectionOptimizingText;
  // The recovery controller's automatic recovery request.
  std::function<void()> scheduleAutoRecovery;
  // The groups refresh, with the caller's owner guard.
  std::function<QCoro::Task<>(std::function<bool()> ownerGuard)> updateGroups;
  // The client's version number (versionProvider).
  std::function<int()> clientVersion;
  QV_PORTS(showNotice, isForeground, connectionOptimizingText, scheduleAutoRecovery, updateGroups,
           clientVersion)
};

}  // namespace quorvex
