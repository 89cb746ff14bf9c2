/*
 * Decides whether a request to refresh the account starts a round, joins the running one or is
 * answered at once, and runs the round. refreshOn is the gate: it looks at closing, the running
 * round, the throttles and the failure window in that order, then shares a new round through
 * inFlight. The round awaits the user record, the configuration and the plans one after another
 * and writes the throttles the next request will read. All state sits in a shared Core, whose
 * epoch tells a round that a sign-out, sign-in or close has overtaken it.
 */
#include "account/account_refresh.h"

#include <cmath>
#include <stdexcept>

#include "account/auth_service.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"

namespace quorvex {

namespace {

// Spaces presses of the button: it sets both the throttle after a successful press and the gate
// between presses during a failure window.
constexpr qint64 kSuccessThrottleMs = 12'000;
// How long a failed user-record fetch holds back unforced automatic rounds.
constexpr qint64 kFailureWindowMs = 60'000;
// Least time between unforced successful rounds of one kind, counted separately for the shop
// becoming visible and the app resuming.
constexpr qint64 kAutoSpacingMs = 60'000;
// Bounds how many running rounds a purchase waits out, so a steady run of new ones cannot hold it
// back for good.
constexpr int kPurchaseDrainLimit = 5;

QString b(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
QString legText(const std::optional<bool>& v) { return v ? b(*v) : QStringLiteral("-"); }
// Throttles and windows compare monotonic time, so changing the system clock neither stretches nor
// ends them.
qint64 now() { return appClock().monotonicMs(); }

QString justRefreshedText() {
  return localizedMessage(QStringLiteral("Your account details were just refreshed"),
                          QStringLiteral("accountJustRefreshed"));
}
QString longFailureText() {
  return localizedMessage(
      QStringLiteral("Cannot refresh right now. If the home page shows \"Connected\", try another "
                     "line or disconnect first and try again; if that does not help, check your "
                     "network."),
      QStringLiteral("accountRefreshFailedLong"));
}

// An answer given without a round; ok may still be true, as when the data is recent enough.
AccountRefreshResult quietAnswer(bool ok, QString message, QString reason) {
  AccountRefreshResult r;
  r.ok = ok;
  r.message = std::move(message);
  r.quiet = true;
  r.skipped = true;
  r.skipReason = std::move(reason);
  return r;
}

}  // namespace

// Held by shared pointer and copied into each coroutine, so a round still waiting when
// AccountRefresh is destroyed has valid state to wake up to.
struct AccountRefresh::Core {
  AppContext* context = nullptr;
  AccountRefreshPorts ports;
  QProperty<bool> busy{false};
  // Wall-clock time handed out by lastSuccessAt; the monotonic twin below serves comparisons.
  std::optional<qint64> lastSuccessWallMs;
  std::optional<qint64> lastSuccessMs;
  std::optional<SharedTask<AccountRefreshResult>> inFlight;
  std::optional<qint64> successThrottleUntil;
  std::optional<qint64> failureWindowUntil;
  std::optional<qint64> lastShopVisible;
  std::optional<qint64> lastAppResume;
  // End of the gate between presses. It is set after each manual round that runs to its end, but
  // consulted while the failure window is open.
  std::optional<qint64> manualBypassUntil;
  // Raised by a sign-out, sign-in or close; a round compares it with the value it started with
  // after each leg.
  quint64 epoch = 0;
  // The ports reach services the client takes down after this.
  bool closed = false;
};

namespace {

using CorePtr = std::shared_ptr<AccountRefresh::Core>;

QCoro::Task<bool> userLeg(CorePtr core) {
  if (core->ports.fetchUserInfo) {
    auto fetch = core->ports.fetchUserInfo();
    co_return co_await std::move(fetch);
  }
  auto fetch = core->context->service<AuthService>().fetchUserInfo();
  co_return co_await std::move(fetch);
}

// A throwing or unwired configuration fetch becomes false here, so the round goes on to the plans;
// the user and plan legs let their exceptions through.
QCoro::Task<bool> configLeg(CorePtr core) {
  try {
    if (!core->ports.fetchConfig) throw std::logic_error("account refresh: config port is not wired");
    auto fetch = core->ports.fetchConfig();
    const ConfigFetchOutcome outcome = co_await std::move(fetch);
    co_return outcome.ok();
  } catch (...) {
    appLog("[AccountRefresh] config leg failed: " + describeException(std::current_exception()), LogLevel::warning);
    co_return false;
  }
}

// Every leg at the place answered true.
QCoro::Task<bool> placeLegs(CorePtr core, AccountRefreshLeg place, bool force) {
  const auto legs = core->ports.legs.at(place);
  if (legs.empty())
    throw std::logic_error(("account refresh: nothing refreshes " + memberName(place)).toStdString());
  bool ok = true;
  for (const auto& [name, leg] : legs) {
    auto refresh = leg(force);
    // The await stands left of the && so that a leg still runs after an earlier one failed;
    // swapped, the first false would skip the rest.
    ok = co_await std::move(refresh) && ok;
  }
  co_return ok;
}

QCoro::Task<AccountRefreshResult> runRound(CorePtr core, AccountRefreshSource source, bool force, bool includeConfig,
                                           bool includePlans, bool bypassRound) {
  // Taken before the first wait, since a reset can happen during any of the legs.
  const quint64 epoch = core->epoch;
  const qint64 start = now();
  core->busy = true;
  std::optional<bool> userOk, configOk, shopOk;
  bool stale = false;
  AccountRefreshResult result;
  auto abort = [&](const char* where) {
    if (core->closed)
      appLog(QStringLiteral("[AccountRefresh] closed (%1) — round dropped").arg(where));
    else
      appLog(QStringLiteral("[AccountRefresh] auth boundary crossed (%1) — abort").arg(where));
    stale = true;
    // Quiet, so the page shows no message for a round that belonged to the previous session.
    result = AccountRefreshResult{false, QString(), true};
  };
  auto finish = [&] {
    appLog(QStringLiteral("[AccountRefresh] round done source=%1 userOk=%2 configOk=%3 shopOk=%4 stale=%5 elapsed=%6ms")
               .arg(memberName(source), legText(userOk), legText(configOk), legText(shopOk), b(stale))
               .arg(now() - start));
    // A stale round leaves busy alone: the reset or close that overtook it has already cleared it,
    // and a newer round may have set it again.
    if (!stale) core->busy = false;
  };
  try {
    auto user = userLeg(core);
    userOk = co_await std::move(user);
    if (core->epoch != epoch) {
      abort("after-user-info");
      finish();
      co_return result;
    }
    if (includeConfig) {
      auto config = configLeg(core);
      configOk = co_await std::move(config);
      if (core->epoch != epoch) {
        abort("after-config");
        finish();
        co_return result;
      }
    }
    if (includePlans) {
      auto shop = placeLegs(core, AccountRefreshLeg::plans, force);
      shopOk = co_await std::move(shop);
      if (core->epoch != epoch) {
        abort("after-shop");
        finish();
        co_return result;
      }
    }
  } catch (...) {
    // Logs the round and drops busy before the exception goes on to guardedRound, which turns it
    // into a failed result.
    finish();
    throw;
  }
  const qint64 t = now();
  // Set whether the round succeeded or not: a press whose round ends at 100000 closes the gate
  // until 112000.
  if (source == AccountRefreshSource::manualButton) core->manualBypassUntil = t + kSuccessThrottleMs;
  if (!*userOk) {
    // The user record alone opens the window; a failed configuration or plan leg does not. A
    // bypass round leaves the window as it was, so with an end at 160000 a failed press at 130000
    // does not move it to 190000.
    if (!bypassRound) core->failureWindowUntil = t + kFailureWindowMs;
  } else {
    core->lastSuccessMs = t;
    core->lastSuccessWallMs = appClock().nowMs();
    if (!bypassRound) {
      core->failureWindowUntil.reset();
      if (source == AccountRefreshSource::manualButton) core->successThrottleUntil = t + kSuccessThrottleMs;
    }
    // Failed plans leave the stamp unchanged, so the shop's next appearance is not skipped as
    // recent on their account.
    if (source == AccountRefreshSource::shopVisible && shopOk.value_or(false)) core->lastShopVisible = t;
    if (source == AccountRefreshSource::appResume) core->lastAppResume = t;
  }
  // A purchase needs every leg it asked for; the shop becoming visible needs
  // its plans; a press and a resume stand on the user record alone.
  bool ok = *userOk;
  if (source == AccountRefreshSource::purchaseSuccess)
    ok = ok && configOk.value_or(true) && shopOk.value_or(true);
  else if (source == AccountRefreshSource::shopVisible)
    ok = ok && shopOk.value_or(true);
  result = ok ? AccountRefreshResult{true, QString(), false} : AccountRefreshResult{false, longFailureText(), false};
  finish();
  co_return result;
}

QCoro::Task<AccountRefreshResult> guardedRound(CorePtr core, AccountRefreshSource source, bool force,
                                               bool includeConfig, bool includePlans, bool bypassRound) {
  try {
    auto round = runRound(core, source, force, includeConfig, includePlans, bypassRound);
    co_return co_await std::move(round);
  } catch (...) {
    appLog("[AccountRefresh] refresh failed: " + describeException(std::current_exception()), LogLevel::warning);
    co_return AccountRefreshResult{false, longFailureText(), false};
  }
}

// Order matters here: running rounds come first, because joining one costs nothing and needs no
// throttle, and the time is read after any waiting so that the windows are judged as they stand
// now.
QCoro::Task<AccountRefreshResult> refreshOn(CorePtr core, AccountRefreshSource source, bool force,
                                            bool includeConfig, bool includePlans) {
  if (core->closed) co_return quietAnswer(false, QString(), QStringLiteral("closed"));
  if (source == AccountRefreshSource::purchaseSuccess) {
    if (core->inFlight && core->inFlight->isRunning())
      appLog(QStringLiteral("[AccountRefresh] purchaseSuccess draining in-flight round (includeConfig=%1 refreshShop=%2)")
                 .arg(b(includeConfig), b(includePlans)));
    // A purchase does not join a running round, which may have read the account before the
    // purchase. It waits for that round and looks again, since another caller may have started a
    // new one meanwhile.
    for (int i = 0; i < kPurchaseDrainLimit && core->inFlight && core->inFlight->isRunning(); ++i) {
      // A copy, because a reset, a close or another waiter can empty inFlight during the wait.
      SharedTask<AccountRefreshResult> running = *core->inFlight;
      try {
        co_await running;
      } catch (...) {
        appLog("[AccountRefresh] drained in-flight refresh failed: " + describeException(std::current_exception()),
               LogLevel::warning);
      }
    }
  } else if (core->inFlight && core->inFlight->isRunning()) {
    // The joiner gets the running round's result as it is; its own force, configuration and plan
    // flags have no effect.
    SharedTask<AccountRefreshResult> running = *core->inFlight;
    co_return co_await running;
  }
  // Checked again because the client may have been closed while the purchase was waiting.
  if (core->closed) co_return quietAnswer(false, QString(), QStringLiteral("closed"));
  const qint64 t = now();
  const bool inWindow = core->failureWindowUntil && t < *core->failureWindowUntil;
  if (source == AccountRefreshSource::manualButton && !force) {
    if (core->successThrottleUntil && t < *core->successThrottleUntil) {
      appLog("[AccountRefresh] manual refresh throttled after a recent success");
      co_return quietAnswer(false, justRefreshedText(), QStringLiteral("success-throttle"));
    }
    if (inWindow && core->manualBypassUntil && t < *core->manualBypassUntil) {
      const qint64 left = *core->manualBypassUntil - t;
      appLog(QStringLiteral("[AccountRefresh] manual bypass throttled, %1 ms left").arg(left));
      // Subtracting the 12 seconds gives back the end of the last manual round. With a gate at
      // 112000 that is 100000, so a success stamped 100000 answers "just refreshed", while one
      // from 40000 leads to the countdown.
      const bool recent = core->lastSuccessMs && *core->lastSuccessMs >= *core->manualBypassUntil - kSuccessThrottleMs;
      // The seconds are rounded up: 7500 ms left shows 8, and the last 200 ms show 1 instead of 0.
      const QString text =
          recent ? justRefreshedText()
                 : localizedMessage(QStringLiteral("Please wait {x} s before refreshing"),
                                    QStringLiteral("accountRefreshWait"),
                                    {QString::number(qint64(std::ceil(double(left) / 1000.0)))});
      co_return quietAnswer(false, text, QStringLiteral("manual-bypass-throttle"));
    }
  }
  if (!force) {
    const auto& last = source == AccountRefreshSource::shopVisible ? core->lastShopVisible
                       : source == AccountRefreshSource::appResume ? core->lastAppResume
                                                                   : std::optional<qint64>();
    // Answers ok, since the data on show is under a minute old. The other sources have no stamp
    // and pass through.
    if (last && t - *last < kAutoSpacingMs) co_return quietAnswer(true, QString(), QStringLiteral("recent"));
  }
  if (!force && inWindow && source != AccountRefreshSource::manualButton) {
    appLog(QStringLiteral("[AccountRefresh] auto refresh skipped by failure window source=%1 leftMs=%2")
               .arg(memberName(source))
               .arg(*core->failureWindowUntil - t));
    co_return quietAnswer(false, localizedMessage(QStringLiteral("Cannot refresh right now (waiting after a failure)"),
                                                  QStringLiteral("accountRefreshBackingOff")), QStringLiteral("failure-window"));
  }
  // A press may start a round inside the failure window; the flag then keeps that round from
  // extending or clearing the window.
  const bool bypassRound = !force && inWindow && source == AccountRefreshSource::manualButton;
  if (bypassRound)
    appLog("[AccountRefresh] manual refresh bypasses the automatic failure window; this round only writes the "
           "bypass gate and lastSuccessAt");
  auto run = SharedTask<AccountRefreshResult>::start(
      guardedRound(core, source, force, includeConfig, includePlans, bypassRound));
  // A round that finished without waiting has nothing left to join, so it is not stored.
  if (run.isRunning()) core->inFlight = run;
  const AccountRefreshResult r = co_await run;
  // Emptied only when the stored round has ended: after a reset, inFlight may already hold a newer
  // round that others should still be able to join.
  if (core->inFlight && !core->inFlight->isRunning()) core->inFlight.reset();
  co_return r;
}

}  // namespace

AccountRefresh::AccountRefresh(AppContext& context, AccountRefreshPorts ports) : core_(std::make_shared<Core>()) {
  core_->context = &context;
  core_->ports = std::move(ports);
}

AccountRefresh::~AccountRefresh() { close(); }

// A second call does nothing, so an explicit close followed by the destructor is fine. The flag is
// set before the epoch moves, which lets an overtaken round log "closed" instead of a crossed
// boundary.
void AccountRefresh::close() {
  if (core_->closed) return;
  core_->closed = true;
  // A running round finds its epoch gone after its wait and stops there.
  ++core_->epoch;
  core_->inFlight.reset();
  core_->busy = false;
}

bool AccountRefresh::closed() const { return core_->closed; }

QCoro::Task<AccountRefreshResult> AccountRefresh::refresh(AccountRefreshSource source, bool force, bool includeConfig,
                                                          bool includePlans) {
  // Hands over the shared core and not this object, so the coroutine does not depend on the
  // object's lifetime.
  return refreshOn(core_, source, force, includeConfig, includePlans);
}

// Clears everything learned under the previous session but leaves the object open, so the next
// session can start a round at once without joining the old one.
void AccountRefresh::resetForAuthBoundary() {
  ++core_->epoch;
  core_->manualBypassUntil.reset();
  core_->failureWindowUntil.reset();
  core_->successThrottleUntil.reset();
  core_->lastShopVisible.reset();
  core_->lastAppResume.reset();
  core_->inFlight.reset();
  core_->lastSuccessMs.reset();
  core_->lastSuccessWallMs.reset();
  core_->busy = false;
}

bool AccountRefresh::busy() const { return core_->busy.value(); }
QBindable<bool> AccountRefresh::bindableBusy() { return &core_->busy; }
std::optional<qint64> AccountRefresh::lastSuccessAt() const { return core_->lastSuccessWallMs; }


QCoro::Task<std::optional<QString>> refreshUser(AccountRefresh* refresh) {
  auto refreshing = refresh->refresh(AccountRefreshSource::manualButton);
  const AccountRefreshResult r = co_await std::move(refreshing);
  // A throttled press ends here too, so its explanatory message is not shown through this path.
  if (r.ok || r.skipped || r.quiet) co_return std::nullopt;
  if (!r.message.isEmpty()) co_return r.message;
  co_return localizedMessage(QStringLiteral("Could not refresh the account. Try again later."),
                             QStringLiteral("accountRefreshFailed"));
}


// The refresh result is dropped on purpose: a failed round comes back as a result, and the hosts
// are resolved either way. A null refresh skips the first wait, and signedIn is then not called.
QCoro::Task<> refreshBeforeUpdateCheck(AccountRefresh* refresh, std::function<bool()> signedIn,
                                       std::function<QCoro::Task<>()> resolveHosts) {
  if (refresh && signedIn()) {
    auto refreshing = refresh->refresh(AccountRefreshSource::appResume);
    co_await std::move(refreshing);
  }
  auto resolving = resolveHosts();
  co_await std::move(resolving);
}

}  // namespace quorvex
