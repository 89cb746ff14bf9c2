/*
 * Takes a signed-in session apart on the teardown lane: it stops the account's work, clears tokens
 * and local data, and publishes the signed-out state. A run carries the generation it was started
 * for and compares it with the current one before it changes the session state, so an old run does
 * not sign out a newer session. A failing hook is logged and the run goes on. Publishing happens
 * after the first token clear that succeeds, or at the end when none did.
 */
#include "account/session_teardown.h"

#include <chrono>

#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/secure_storage.h"

namespace quorvex {

using namespace std::chrono_literals;
using auth_detail::guarded;
using auth_detail::u8;

namespace {
constexpr auto kSubscriptionClearBudget = 3000ms;
}  // namespace

SessionTeardown::SessionTeardown(std::shared_ptr<AuthSessionState> state,
                                 std::shared_ptr<TeardownLane> lane, AuthPeers peers)
    : parts_{std::move(state), std::move(lane), std::move(peers)} {}

// The lambda copies the parts and destroy is static, so a run does not need this object to stay
// alive.
TeardownLane::Body SessionTeardown::body(QString intent) const {
  return [parts = parts_, intent](quint64 g) { return destroy(parts, g, intent); };
}

SharedTask<> SessionTeardown::start(QString intent) {
  return parts_.lane->start(QStringLiteral("session-destroy"), intent, body(intent));
}

QCoro::Task<> SessionTeardown::destroy(Parts parts, quint64 g, QString intent) {
  const QString prefix =
      intent == "auth-expired" ? QStringLiteral("[auth] _handleAuthExpired: ")
                               : QStringLiteral("[auth] %1: ").arg(intent);
  auto& state = *parts.state;
  auto& lane = *parts.lane;
  const auto hooksHeld = parts.peers.hooks;
  auto& hooks = *hooksHeld;
  // The heartbeat stops before the tokens go, so that no new beat starts on credentials that are
  // being removed.
  guarded(prefix + "Coordinator.stop failed (continue): ", hooks.stopHeartbeat);
  guarded(prefix + "SubscriptionService.invalidateSession failed (continue): ",
          hooks.invalidateSubscriptionSession);
  auto firstClear = lane.clearTokens(intent, g);
  bool cleared = co_await std::move(firstClear);
  guarded(prefix + "LoginFirstOrchestrator.reset failed (continue): ", hooks.resetLoginFirst);
  guarded(prefix + "shop/account-refresh auth-boundary reset failed (continue): ",
          hooks.resetAuthBoundaryServices);
  guarded(prefix + "UserStartIntentLatch/DesiredVpnState.resetForLogout failed (continue): ",
          hooks.resetDesiredConnection);
  for (const auto& [name, action] : hooks.teardown.at(TeardownStep::supportChat)) {
    auto step = lane.runStep(name, action);
    co_await std::move(step);
  }
  bool started = false;
  try {
    started = hooks.isConnectionStarted && hooks.isConnectionStarted();
  } catch (...) {
    appLog(prefix + u8("updateStatus(false) failed (continue — 状态切换仍执行防串号): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (started && hooks.stopConnection) {
    auto step = lane.runStep(QStringLiteral("stop-vpn"), hooks.stopConnection);
    co_await std::move(step);
  }
  guarded(prefix + "invalidateForAuthBoundary threw (continue): ",
          [&] { if (hooks.invalidateStartup) hooks.invalidateStartup(intent); });
  // Noted before the signed-out state is published, so the expiry is already on record when the UI
  // reacts.
  if (intent == QLatin1String("auth-expired") && g == state.generation()) state.noteSessionExpired();
  // Keeps one run from publishing twice across the three places below that can do it.
  bool published = false;
  // With the tokens gone, the UI can leave the account now instead of waiting for the slower
  // cleanup that follows.
  if (cleared && g == state.generation()) {
    state.publishSignedOut();
    published = true;
  }
  // The awaits above leave time for a newer session to appear, so the lane is asked again, with
  // this run's generation, before local data is wiped.
  if (hooks.clearSubscriptions && lane.isStepCurrent(QStringLiteral("SubscriptionService.clear"), g)) {
    try {
      // The budget limits the wait and not the work: after 3000 ms the run goes on while the clear
      // finishes by itself.
      auto clear = withBudget<void>(hooks.clearSubscriptions(), kSubscriptionClearBudget);
      BudgetResult<void> r = co_await std::move(clear);
      if (r.timedOut())
        appLog(prefix + u8("clear() 3s 未完成(提交事务在飞)——**不再等待**,继续清 token / 切登录页;"
                           "删档 Future 未取消,稍后按 FIFO 安全完成"),
               LogLevel::warning);
      r.rethrowIfFailed();
    } catch (...) {
      appLog(prefix + "SubscriptionService.clear failed (continue): " +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
  if (hooks.cleanupPlaintextResidue) {
    try {
      auto cleanup = hooks.cleanupPlaintextResidue();
      co_await std::move(cleanup);
    } catch (...) {
      appLog(prefix + "SecureProfileStore.cleanupPlaintextResidue failed (continue): " +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
  if (lane.isStepCurrent(QStringLiteral("SecureStorage.clearAll"), g)) {
    try {
      auto clearAll = parts.peers.storage().clearAccountState(true);
      co_await std::move(clearAll);
    } catch (...) {
      appLog(prefix + u8("SecureStorage.clearAll failed (continue — 状态仍切登出): ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
  // Tries again after the storage wipe, under its own name in the log: "logout" becomes
  // "logout-post-clearAll".
  if (!cleared) {
    auto retry = lane.clearTokens(intent + "-post-clearAll", g);
    cleared = co_await std::move(retry);
    if (cleared && !published && g == state.generation()) {
      state.publishSignedOut();
      published = true;
    }
  }
  guarded(prefix + "line services stop failed (continue): ", hooks.stopLineServices);
  // Both clears failed, so the mark is left in storage. settleSession drops it once a later
  // sign-in has stored its own tokens.
  if (!cleared && g == state.generation()) {
    auto mark = PurgeMarker(parts.peers).mark();
    co_await std::move(mark);
  }
  // Staying signed in after the services and local data are gone would leave a half-working UI, so
  // the state is published even though tokens may remain. The marker has been awaited by this
  // point.
  if (!published && g == state.generation()) {
    appLog("[auth] " + intent +
               " cleanup finished without a durable credential clear; publishing unauthenticated "
               "fail-open to avoid a half-destroyed authenticated UI",
           LogLevel::error);
    auth_detail::checkpoint(QStringLiteral("auth/durable-clear-incomplete"),
                            {{QStringLiteral("intent"), intent}, {QStringLiteral("generation"), g}});
    state.publishSignedOut();
  }
}

}  // namespace quorvex
