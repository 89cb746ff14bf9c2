#pragma once
// What system proxy control needs from the application controller, the state
// container, the core link and the shell. The questions about the proxy, the
// core and the exit have no default: the composition answers them.
#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "foundation/port_audit.h"
#include "models/enums/settings_enums.h"
#include "models/enums/tun_proxy_enums.h"
#include "tun_proxy/system_proxy_result.h"

namespace quorvex {

struct SystemProxyPorts {
  using RootCoreInvoke = std::function<QCoro::Task<std::optional<QString>>(
      QString action, QString data, std::chrono::milliseconds limit)>;

  // The controller's exit flag: set once the desktop exit began.
  std::function<bool()> isDesktopExitInProgress;
  // The core's pre-bind verdict for a port. Default: the core's observer.
  std::function<PortOwnership(int port)> portOwnership;
  // The current proxy state.
  std::function<ProxyState()> proxyState;
  // Connected, connecting or disconnected.
  std::function<CoreStatus()> coreStatus;
  // TUN effectively on.
  std::function<bool()> realTunEnabled;
  // The conflict scan's current state.
  std::function<ConflictState()> conflictState;
  // Our core process holds the listener on `port`: the system proxy is
  // never pointed at a port someone else listens on.
  std::function<bool(int port)> coreHoldsPort;
  // Resets the take-over warning's flags (privilege offer, elevated
  // unconfirmed, automatic proxy detected) before a set. Default nothing.
  std::function<void()> clearTakeoverWarningFlags;
  // Told each new value of systemProxyApplyFailed. Default nothing.
  std::function<void(bool failed)> applyFailedChanged;
  // A floating notice. Default: logged.
  std::function<void(const QString& text, std::chrono::milliseconds duration)> showNotice;
  // Asks the conflict scanner for a new scan with `reason` and waits for it
  // (joining a running one). Default: done at once (on Linux every scan is
  // clean).
  std::function<QCoro::Task<void>(QString reason)> rescanConflicts;
  // The root-owned core's proxy actions: answer text, none when the link
  // failed. Absent means the root-owned core is not available (Linux).
  RootCoreInvoke invokeRootCore;

  // Fills the platform's answers and the notices left empty.
  void fillDefaults();
  QV_PORTS(isDesktopExitInProgress, portOwnership, proxyState, coreStatus, realTunEnabled,
           conflictState, coreHoldsPort, clearTakeoverWarningFlags, applyFailedChanged, showNotice,
           rescanConflicts)
};

}  // namespace quorvex
