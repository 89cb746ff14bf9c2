#pragma once
// The controller's ports for a test that runs it without the rest of the
// client: what the test gives, and for the rest a client with no account,
// no start-up coordinator and no recovery.
#include "foundation/app_context.h"
#include "foundation/logging/app_log.h"
#include "state/app_controller.h"

namespace quorvex::test {

inline ControllerPorts standaloneControllerPorts(AppContext&, ControllerPorts ports = {}) {
  if (!ports.showToast)
    ports.showToast = [](const QString& text) { appLog(QStringLiteral("[toast] ") + text); };
  if (!ports.session) ports.session = [] { return SessionCheck{}; };
  if (!ports.accountGeneration) ports.accountGeneration = [] { return qint64(0); };
  if (!ports.isSignedIn) ports.isSignedIn = [] { return false; };
  if (!ports.attachFailed) ports.attachFailed = [] { return false; };
  if (!ports.withdrawStartIntent) ports.withdrawStartIntent = [] {};
  if (!ports.markStartupFailed) ports.markStartupFailed = [](StartupFailureReason) {};
  return ports;
}

}  // namespace quorvex::test
