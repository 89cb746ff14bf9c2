#pragma once
// The questions the system proxy and the TUN authorization ask of the rest
// of the client, answered for a test that runs them without it: a stopped
// proxy, a disconnected core, no exit, signed out of nothing, start-up
// ready. What a test fills itself stays.
#include <qcoro/qcorotask.h>

#include "tun_proxy/system_proxy_ports.h"
#include "tun_proxy/tun_authorization.h"

namespace quorvex::test {

inline void answerStandalone(SystemProxyPorts& ports) {
  if (!ports.isDesktopExitInProgress) ports.isDesktopExitInProgress = [] { return false; };
  if (!ports.proxyState) ports.proxyState = [] { return ProxyState{}; };
  if (!ports.coreStatus) ports.coreStatus = [] { return CoreStatus::disconnected; };
  if (!ports.realTunEnabled) ports.realTunEnabled = [] { return false; };
  if (!ports.conflictState) ports.conflictState = [] { return ConflictState::clean; };
  if (!ports.coreHoldsPort) ports.coreHoldsPort = [](int) { return true; };
}

inline void answerStandalone(TunAuthorizationPorts& ports) {
  if (!ports.attachFailed) ports.attachFailed = [] { return false; };
  if (!ports.isStartupAttemptCurrent)
    ports.isStartupAttemptCurrent = [](std::optional<StartupAttemptToken>) { return true; };
  if (!ports.restartCore)
    ports.restartCore = [](std::optional<StartupAttemptToken>) -> QCoro::Task<void> { co_return; };
  if (!ports.loggedOut) ports.loggedOut = [] { return false; };
  if (!ports.sessionInvalidated) ports.sessionInvalidated = [] { return false; };
  if (!ports.authGeneration) ports.authGeneration = [] { return qint64(0); };
  if (!ports.startupReady) ports.startupReady = [] { return true; };
  if (!ports.startupReadyOrConnecting) ports.startupReadyOrConnecting = [] { return true; };
}

}  // namespace quorvex::test
