/*
 * Builds the ordered list of steps for a local rescue; the work itself sits in closures that the
 * runner calls later. The closures hold plain pointers to the context, the auth service and the
 * subscription service, so these must outlive the list. Order carries meaning: sessions and
 * generations are invalidated before stored data is cleared, and the update reset is begun before
 * the account cleaner and finished after it.
 */
#include "diagnostics/rescue/local_rescue_steps.h"

#include "account/auth_service.h"
#include "foundation/app_context.h"
#include "foundation/logging/app_log.h"
#include "lines/delay_tests.h"
#include "lines/latency_monitor.h"
#include "net_env/lan_services.h"
#include "profiles/subscription_service.h"
#include "profiles/user_rule_service.h"
#include "proxy_chain/internal_network_service.h"
#include "proxy_chain/proxy_chain_service.h"
#include "update/update_check.h"
#include "update/update_services.h"

namespace quorvex {
namespace {

// Wraps a plain function as a task. An exception from it is stored in the task and surfaces where
// the task is awaited, as with the steps that really suspend; an empty function makes a step that
// does nothing.
QCoro::Task<> runNow(std::function<void()> step) {
  if (step) step();
  co_return;
}

// The hook is taken by value so the coroutine frame owns it. A coroutine lambda reads its captures
// from the function object, which must therefore live until the awaited task ends.
QCoro::Task<> awaitHook(std::function<QCoro::Task<>()> step) {
  if (step) co_await step();
}

// The teardown's steps at one place, in their order.
QCoro::Task<> runTeardownPlace(std::vector<std::pair<QString, std::function<QCoro::Task<>()>>> steps) {
  // Each step is awaited before the next begins, and one that throws ends the loop, leaving the
  // later ones at this place unrun. The list is a parameter by value, so it stays alive across the
  // suspensions.
  for (const auto& entry : steps) co_await entry.second();
}

RescueStep now(QString label, std::function<void()> step) {
  // The closure keeps its own copy of the function and hands runNow a further copy on each run, so
  // nothing refers back to the caller's object.
  return {std::move(label), RescueStep::Kind::bestEffort, false, [step] { return runNow(step); }};
}

// An owner not built on this desktop: the step says so and does nothing.
RescueStep absent(QString label, QString why) {
  return now(label, [label, why] { appLog(QStringLiteral("[local-rescue] %1: nothing to do (%2)").arg(label, why)); });
}

QCoro::Task<> stopConnectionIfStarted(AuthService* auth) {
  const AccountBoundaryHooks& hooks = auth->boundaryHooks();
  // Stops only when both hooks are joined and the first reports a started connection. In every
  // other case the step ends quietly as done.
  if (!hooks.isConnectionStarted || !hooks.isConnectionStarted() || !hooks.stopConnection) co_return;
  auto stopping = hooks.stopConnection();
  co_await std::move(stopping);
}

QCoro::Task<> resetSubscriptionMemory(SubscriptionService* subscriptions) {
  // The session is invalidated before the clear is started, so that is already in force if the
  // clear suspends.
  subscriptions->invalidateSession();
  auto clearing = subscriptions->clear();
  co_await std::move(clearing);
  appLog(QStringLiteral("[subscription] resetInMemoryForLocalDataRescue: in-memory state cleared (gen bumped, "
                        "_profileId/_lastRefresh/_stateLoaded reset)"));
}

// The download side goes idle and the revoked builds are forgotten; the
// emptied set is written behind the persists already queued.
void beginUpdateReset(AppContext* context) {
  // The controller may not exist in this context, while the revocation registry is asked for
  // either way; its reset begins even when there is no download state to set back.
  if (context->has<UpdateController>()) {
    UpdateService& service = context->require<UpdateController>().service();
    service.state = UpdateDownloadState::idle;
    service.activeVersionCode = 0;
  }
  context->service<UpdateRevocationRegistry>().beginLocalReset();
}

QCoro::Task<> finishUpdateReset(AppContext* context) {
  // Waits for the write that beginLocalReset queued. A false result is only logged, and the
  // controller is still told of the change, because the state in memory has been reset regardless.
  auto waiting = context->service<UpdateRevocationRegistry>().awaitResetPersist();
  const bool clearOk = co_await std::move(waiting);
  if (!clearOk)
    appLog(QStringLiteral("[local-rescue] update-state finish-reset reported clearOk=false (tombstone set may not be "
                          "persisted; re-run 重置本地数据 if updates stay refused)"),
           LogLevel::warning);
  if (context->has<UpdateController>()) context->require<UpdateController>().notifyChanged();
}

}  // namespace

std::vector<RescueStep> localRescueSteps(AppContext* context, LocalAccountCleanerPorts cleaner,
                                         std::function<void()> stopTraffic) {
  AuthService* auth = &context->service<AuthService>();
  // The hooks are read when a step runs: the account composition may join them later.
  auto hook = [auth](std::function<void()> AccountBoundaryHooks::*member) {
    // Keeps the pointer to the member, not the function stored there. For stopHeartbeat the lookup
    // happens each time the step runs, so a hook joined after this list was built is found, and
    // one still unset makes the step do nothing.
    return [auth, member] {
      const std::function<void()>& step = auth->boundaryHooks().*member;
      if (step) step();
    };
  };
  SubscriptionService* subscriptions = &context->service<SubscriptionService>();
  std::vector<RescueStep> steps;
  steps.push_back(now(QStringLiteral("stop-refresh-coordinator"), hook(&AccountBoundaryHooks::stopHeartbeat)));
  steps.push_back(now(QStringLiteral("invalidate-session"), hook(&AccountBoundaryHooks::invalidateSubscriptionSession)));
  // Both epochs: the hand-off's ready pack, and the account scope's load
  // generations, so no load of the old account lands after the clear.
  steps.push_back(now(QStringLiteral("w8-advance-account-epoch"), [auth, context] {
    // Either hook may be unset, but the three services advance their generations in any case.
    const AccountBoundaryHooks& hooks = auth->boundaryHooks();
    if (hooks.cancelPendingHandoff) hooks.cancelPendingHandoff(QStringLiteral("local-rescue"));
    if (hooks.retireReadyEntry) hooks.retireReadyEntry(QStringLiteral("local-rescue"));
    context->service<UserRuleService>().advanceAccountGeneration();
    context->service<InternalNetworkService>().advanceGeneration();
    context->service<ProxyChainService>().advanceGeneration();
  }));
  steps.push_back(now(QStringLiteral("reset-login-first"), hook(&AccountBoundaryHooks::resetLoginFirst)));
  steps.push_back(now(QStringLiteral("reset-shop-and-refresh-coordinator"), hook(&AccountBoundaryHooks::resetAuthBoundaryServices)));
  steps.push_back(now(QStringLiteral("reset-start-latch"), hook(&AccountBoundaryHooks::resetDesiredConnection)));
  steps.push_back({QStringLiteral("reset-cs-session"), RescueStep::Kind::bestEffort, true,
                   [auth] { return runTeardownPlace(auth->boundaryHooks().teardown.at(TeardownStep::supportChat)); }});
  steps.push_back({QStringLiteral("stop-vpn"), RescueStep::Kind::bestEffort, true,
                   [auth] { return stopConnectionIfStarted(auth); }});
  steps.push_back(now(QStringLiteral("invalidate-coordinator"), [auth] {
    const AccountBoundaryHooks& hooks = auth->boundaryHooks();
    if (hooks.invalidateStartup) hooks.invalidateStartup(QStringLiteral("local-rescue"));
  }));
  // Keeps its label and place in the list, but running it only writes a log line.
  steps.push_back(absent(QStringLiteral("reset-android-heal-budget"), QStringLiteral("no self-repair budget on this desktop")));
  steps.push_back({QStringLiteral("reset-subscription-memory"), RescueStep::Kind::bestEffort, false,
                   [subscriptions] { return resetSubscriptionMemory(subscriptions); }});
  // stopTraffic is moved into this step, its only user; an empty function is accepted and does
  // nothing.
  steps.push_back(now(QStringLiteral("stop-traffic-sample"), std::move(stopTraffic)));
  // Begin, cleaner and finish belong together in this order. The downloads go idle and the
  // registry's reset is begun before the cleaner step runs, and the wait for the registry's write
  // comes only after it.
  steps.push_back(now(QStringLiteral("begin-update-reset"), [context] { beginUpdateReset(context); }));
  steps.push_back(LocalRescue::cleanerStep(*context, std::move(cleaner)));
  steps.push_back({QStringLiteral("finish-update-reset"), RescueStep::Kind::bestEffort, false,
                   [context] { return finishUpdateReset(context); }});
  // The hook is read from the auth service when the step runs and copied into awaitHook, so a
  // later change to the hooks cannot pull it away in mid-run.
  steps.push_back({QStringLiteral("cleanup-transient-files"), RescueStep::Kind::bestEffort, false,
                   [auth] { return awaitHook(auth->boundaryHooks().cleanupPlaintextResidue); }});
  steps.push_back(LocalRescue::accountStateStep(*context));
  steps.push_back(now(QStringLiteral("clear-delay-auto"), [context] { clearDelayTestsIn(*context); }));
  steps.push_back(now(QStringLiteral("stop-latency-monitor"),
                      [context] { context->service<CurrentProxyLatencyMonitor>().stop(); }));
  steps.push_back(now(QStringLiteral("stop-lan"), [context] { stopLanServicesForSignOut(*context); }));
  return steps;
}

}  // namespace quorvex
