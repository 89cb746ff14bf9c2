/*
 * Decides on each call whether an owed configuration refresh is already covered, has to wait or
 * runs now. Core readiness, the coordinator's state and the clock are gathered into one plain
 * input, decideConfigDebt judges it, and the answer is carried out here. The coordinator holds the
 * debt and the last status text between calls, so nothing is remembered in this code itself.
 */
#include "startup/config_debt_drain.h"

#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "profiles/revision_coordinator.h"
#include "startup/heartbeat_schedule.h"

namespace quorvex {

namespace {

QString flag(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// A port that was not set counts as false, so an unset core port reads as not ready.
bool read(const std::function<bool()>& port) { return port && port(); }

}  // namespace

QCoro::Task<> drainConfigDebt(SubscriptionRevisionCoordinator* coordinator, Clock* clock, ConfigDebtPorts ports) {
  try {
    const std::optional<QDateTime> owed = coordinator->debtOwedSince();
    if (!owed) {
      if (coordinator->debtStatusText() != QStringLiteral("idle")) {
        coordinator->setDebtStatusText(QStringLiteral("idle"));
        appLog(QStringLiteral("[config-debt] nothing owed"));
      }
      co_return;
    }
    ConfigDebtInputs in;
    // The inner try turns a throwing core port into "not ready" instead of letting the outer catch
    // end the call. Both flags are reset because the first may already be true when the second
    // throws.
    try {
      in.coreInitialized = read(ports.coreInitialized);
      in.coreConnected = read(ports.coreConnected);
    } catch (...) {
      appLog(QStringLiteral("[config-debt] core readiness read failed, treating as not ready: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
      in.coreInitialized = false;
      in.coreConnected = false;
    }
    in.accountRoundActive = read(ports.accountRoundActive);
    in.started = coordinator->started();
    in.refreshing = coordinator->refreshing();
    if (const auto until = coordinator->cooldownUntil()) in.cooldownUntilMs = until->toMSecsSinceEpoch();
    const std::optional<QDateTime> committed = ports.lastDownloadCommit ? ports.lastDownloadCommit() : std::nullopt;
    if (committed) in.committedAtMs = committed->toMSecsSinceEpoch();
    in.nowMs = clock->nowMs();
    in.debtSinceMs = owed->toMSecsSinceEpoch();
    switch (decideConfigDebt(in)) {
      case ConfigDebtDecision::settled:
        coordinator->clearDebt();
        appLog(QStringLiteral("[config-debt] settled by a download committed at %1")
                   .arg(committed->toString(Qt::ISODateWithMs)));
        co_return;
      case ConfigDebtDecision::wait: {
        // With nowMs 1000 and a cooldown until 1500 the text says cooldown=true; at 1500 it says
        // false, since the end itself no longer counts.
        const bool cooling = in.cooldownUntilMs && in.nowMs < *in.cooldownUntilMs;
        const QString text =
            QStringLiteral("waiting: started=%1 refreshing=%2 accountRound=%3 cooldown=%4 coreInitialized=%5 "
                           "coreConnected=%6")
                .arg(flag(in.started), flag(in.refreshing), flag(in.accountRoundActive), flag(cooling),
                     flag(in.coreInitialized), flag(in.coreConnected));
        if (coordinator->debtStatusText() != text) {
          coordinator->setDebtStatusText(text);
          appLog(QStringLiteral("[config-debt] ") + text);
        }
        co_return;
      }
      case ConfigDebtDecision::run:
        break;
    }
    // Cleared before the round is awaited, so a heartbeat arriving meanwhile does not find the
    // same debt and start a second round. Nothing here puts it back when the round throws.
    coordinator->clearDebt();
    appLog(QStringLiteral("[config-debt] retrying once"));
    RoundOptions options;
    options.configDebtRetry = true;
    auto round = coordinator->runRefreshRound(coordinator->storedRevision().value_or(0), options);
    co_await std::move(round);
  } catch (...) {
    appLog(QStringLiteral("[config-debt] drain failed (heartbeat continues): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

}  // namespace quorvex
