#pragma once
// The controller's ports for a test that runs it without the rest of the
// client: what the test gives, and for the rest a client with no account,
// no start-up coordinator and no recovery (the core is brought up directly).
#include <qcoro/qcorotask.h>

#include "core/core_connect.h"
#include "core/core_connection.h"
#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "foundation/logging/app_log.h"
#include "state/app_controller.h"

namespace quorvex::test {

inline ControllerPorts standaloneControllerPorts(AppContext& context, ControllerPorts ports = {}) {
  if (!ports.showToast)
    ports.showToast = [](const QString& text) { appLog(QStringLiteral("[toast] ") + text); };
  if (!ports.accountBlocked) ports.accountBlocked = [] { return false; };
  if (!ports.session) ports.session = [] { return SessionCheck{}; };
  if (!ports.accountGeneration) ports.accountGeneration = [] { return qint64(0); };
  if (!ports.isSignedIn) ports.isSignedIn = [] { return false; };
  if (!ports.attachFailed) ports.attachFailed = [] { return false; };
  if (!ports.verdict)
    ports.verdict = [](const ConfigApplyReceipt& receipt,
                       const QString&) -> std::optional<StartRequestOutcome> {
      if (receipt.outcome == ConfigApplyOutcome::notApplied)
        return StartRequestOutcome::blockedConfigNotApplied;
      return std::nullopt;
    };
  // The gate's own path (latch, lease stages, native leg) is start-up's;
  // here the verdict alone decides and nothing starts in the background.
  if (!ports.initLeg) {
    auto verdict = ports.verdict;
    ports.initLeg = [verdict](const ConfigApplyReceipt& receipt,
                              const std::optional<StartupAttemptLease>&,
                              const std::function<void(const ConfigApplyReceipt&)>& onReceipt) {
      if (onReceipt) onReceipt(receipt);
      return verdict(receipt, QStringLiteral("init")).value_or(StartRequestOutcome::accepted);
    };
  }
  if (!ports.confirmStartIntent) ports.confirmStartIntent = [](const auto&) {};
  if (!ports.withdrawStartIntent) ports.withdrawStartIntent = [] {};
  if (!ports.recoveryIdle) ports.recoveryIdle = [] { return true; };
  if (!ports.markStartupFailed) ports.markStartupFailed = [](StartupFailureReason) {};
  std::weak_ptr<CoreConnection> link = context.service<CoreLauncher>().connectionPtr();
  if (!ports.ensureCoreForStart)
    ports.ensureCoreForStart = [link]() -> QCoro::Task<std::optional<StartRequestOutcome>> {
      auto connection = link.lock();
      if (connection && connection->currentSession() && connection->currentSessionToken())
        co_return std::nullopt;
      const ConnectCoreResult connected = co_await _connectCore(false);
      if (connected != ConnectCoreResult::connected) co_return StartRequestOutcome::notReady;
      co_await _initCore();
      co_return std::nullopt;
    };
  return ports;
}

}  // namespace quorvex::test
