/*
 * Checks in a loop whether a payment has reached the account. startOrJoin stores the signed-in
 * user as the baseline and launches runAttempt, which refreshes the account, gathers facts and
 * lets classifyPaymentConfirmation judge them; the verdict either ends the run through stop or
 * goes to scheduleRetry, which enters runAttempt again. runId_ ties this together: starting and
 * stopping both raise it, so a timer or suspended attempt holding an older number gives up. A run
 * needs an attached consumer and an authenticated user.
 */
#include "shop/payment_confirm.h"

#include <QPointer>

#include "account/auth_service.h"
#include "account/entitlement_observer.h"
#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/json/enum_desc.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

void confirmLog(const QString& line) { appLog(QStringLiteral("[PaymentConfirm] ") + line); }

// One rise is enough, and falling values do not count. With the same class and traffic, a later
// planExpire alone returns true; hasBought counts only when it turns from false to true.
bool grew(const UserInfo& base, const UserInfo& now) {
  return now.planExpire > base.planExpire || now.userClass > base.userClass ||
         now.transferTotal > base.transferTotal || (!base.hasBought && now.hasBought);
}

QString lifecycleName(AppLifecycleState state) { return memberName(state); }

}  // namespace

QString paymentConfirmStatusName(PaymentConfirmStatus status) { return memberName(status); }

// The order of the tests decides the result. Identity comes first, so figures of two different
// accounts are never compared, and growth comes before the skip test, so a skipped refresh still
// reports an entitlement that has already risen.
BlockedRefreshOutcome classifyPaymentConfirmation(const ConfirmAttemptFacts& f) {
  if (!f.authenticated) return BlockedRefreshOutcome::stale;
  if (!f.user || (f.baseline && f.baseline->id != f.user->id)) return BlockedRefreshOutcome::stale;
  // The block is gone, but while the status view still shows one the result is unchanged, which
  // makes runAttempt try again instead of announcing success.
  if (!f.blockedNow) return f.viewShowsBlock ? BlockedRefreshOutcome::unchanged : BlockedRefreshOutcome::updated;
  if (f.baseline && grew(*f.baseline, *f.user)) return BlockedRefreshOutcome::entitlementUpdatedStillBlocked;
  // A skip that gives a reason counts as throttled and is retried; a skip without one is stale and
  // ends the run.
  if (f.refresh.skipped)
    return f.refresh.skipReason.isEmpty() ? BlockedRefreshOutcome::stale : BlockedRefreshOutcome::throttled;
  // Still blocked without growth: this separates an answer that brought no improvement, which is
  // worth a retry, from no usable answer. A moved counter needs refresh.ok as well, while a
  // changed user record suffices alone.
  if (f.newAccountState || (f.counterMoved && f.refresh.ok)) return BlockedRefreshOutcome::unchanged;
  return BlockedRefreshOutcome::failed;
}

PaymentConfirmController::PaymentConfirmController(AuthService& auth, Clock& clock, PaymentConfirmPorts ports,
                                                   QObject* parent)
    : QObject(parent), auth_(auth), clock_(clock), ports_(std::move(ports)) {}

PaymentConfirmController::~PaymentConfirmController() = default;

// Builds the complete state from the current account and emits only when it differs from the last
// one. An explicit attempt replaces attempt_ in what the views see without changing the counter
// itself.
void PaymentConfirmController::publish(PaymentConfirmStatus status, std::optional<int> attempt) {
  PaymentConfirmState next;
  next.phase = status;
  next.attempts = attempt.value_or(attempt_);
  next.baseline = baseline_;
  next.newest = auth_.currentUser();
  next.block = auth_.blockNotice();
  // Plain idle falls back to the default state, so views keep no baseline, user or block from a
  // finished run.
  if (status == PaymentConfirmStatus::idle && !attempt) next = PaymentConfirmState{};
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

void PaymentConfirmController::cancelTimers() {
  retry_.reset();
  expiry_.reset();
}

void PaymentConfirmController::attachConsumer() {
  // The first consumer sets up the watches below; later ones are only counted.
  if (++consumers_ > 1) return;
  // The account is watched only while a view shows the button.
  EntitlementPorts ports;
  // The callbacks hold a QPointer, so one that outlives the controller finds null and returns a
  // neutral answer.
  QPointer<PaymentConfirmController> self(this);
  ports.currentOutcome = [self] { return self ? self->state_.phase : PaymentConfirmStatus::idle; };
  ports.publish = [self](PaymentConfirmStatus status, QString reason) {
    if (self) self->stop(reason, status);
  };
  ports.viewShowsBlock = [self] {
    if (!self) return false;
    const auto user = self->auth_.currentUser();
    return user && self->ports_.viewShowsBlock && self->ports_.viewShowsBlock(*user);
  };
  // A result is obsolete once the user it was measured against has signed out or another id has
  // taken over. Without a baseline there is nothing to outdate.
  ports.resultObsolete = [self] {
    if (!self || !self->baseline_) return false;
    const auto user = self->auth_.currentUser();
    return !user || user->id != self->baseline_->id;
  };
  observer_ = std::make_unique<EntitlementObserver>(auth_, std::move(ports));
  observer_->attach();
  // The notifier stays registered as long as userWatch_ holds it. runAttempt compares
  // accountChanges_ before and after its refresh to see whether anything arrived.
  userWatch_ = auth_.bindableCurrentUser().addNotifier([self] {
    if (self) ++self->accountChanges_;
  });
  // The heartbeat's account status counts as an account change, and the
  // observer looks again after it.
  if (ports_.watchAccountStatus)
    statusWatch_ = ports_.watchAccountStatus([self] {
      if (!self) return;
      ++self->accountChanges_;
      if (self->observer_) self->observer_->scheduleCheck();
    });
}

void PaymentConfirmController::detachConsumer() {
  // A surplus detach is ignored, so the count cannot fall below zero and a later attach still sets
  // up the watches.
  if (consumers_ == 0) return;
  if (--consumers_ > 0) return;
  pausedByLifecycle_ = false;
  userWatch_.reset();
  statusWatch_.reset();
  observer_.reset();
  lastUser_.reset();
  stop(QStringLiteral("last-detach"), PaymentConfirmStatus::idle);
}

void PaymentConfirmController::startOrJoin(const QString& origin) {
  // A second tap during a check joins the running one: the baseline, attempt count and timers stay
  // as they are.
  if (state_.phase == PaymentConfirmStatus::checking) {
    confirmLog(QStringLiteral("join origin=%1 id=%2").arg(origin).arg(runId_));
    return;
  }
  const bool authenticated = auth_.authState() == AuthState::authenticated;
  const auto user = auth_.currentUser();
  if (consumers_ > 0 && authenticated && user) {
    // Until the first onLifecycle call lifecycle_ is empty, and the app then counts as being in
    // the foreground.
    if (lifecycle_ && *lifecycle_ != AppLifecycleState::resumed) {
      stop(QStringLiteral("start-not-foreground"), PaymentConfirmStatus::paused);
      return;
    }
    cancelTimers();
    pausedByLifecycle_ = false;
    // The new number must be set before runAttempt gets it; whatever still carries the previous
    // one is void from here on.
    ++runId_;
    baseline_ = user;
    lastUser_ = user;
    attempt_ = 0;
    confirmLog(QStringLiteral("start origin=%1 id=%2").arg(origin).arg(runId_));
    // The task is not awaited. A QCoro task starts at once and runs on after its handle is
    // dropped, so runAttempt has to handle its own exceptions.
    runAttempt(QPointer<PaymentConfirmController>(this), runId_);
    return;
  }
  confirmLog(QStringLiteral("start rejected origin=%1 consumers=%2 auth=%3 hasUser=%4")
                 .arg(origin)
                 .arg(consumers_)
                 .arg(memberName(auth_.authState()), user ? QStringLiteral("true") : QStringLiteral("false")));
  stop(QStringLiteral("start-without-signed-in-consumer"), PaymentConfirmStatus::idle);
}

// Ends the current run with the given status. Idle forgets the baseline and the count; any other
// status keeps them, so the views can compare and resultObsolete can still check the user.
void PaymentConfirmController::stop(const QString& reason, PaymentConfirmStatus status) {
  const bool active = baseline_.has_value() || state_.phase != PaymentConfirmStatus::idle;
  // Raised even when nothing is running, which also voids an attempt that is waiting for its
  // refresh.
  ++runId_;
  cancelTimers();
  if (active || status != PaymentConfirmStatus::idle)
    confirmLog(QStringLiteral("stop reason=%1 status=%2 attempt=%3")
                   .arg(reason, paymentConfirmStatusName(status))
                   .arg(attempt_));
  lastUser_ = auth_.currentUser();
  if (status == PaymentConfirmStatus::idle) {
    baseline_.reset();
    attempt_ = 0;
    publish(PaymentConfirmStatus::idle);
    return;
  }
  publish(status);
  // A paused check gets no expiry timer, so it does not lapse to idle by itself.
  if (status == PaymentConfirmStatus::paused) return;
  const int run = runId_;
  QPointer<PaymentConfirmController> self(this);
  // A result is shown for two minutes.
  expiry_ = clock_.startSingleShot(std::chrono::milliseconds(kPaymentConfirmResultMs), [self, run] {
    // The run number keeps an old expiry from wiping the state of a newer check.
    if (self && self->runId_ == run) self->stop(QStringLiteral("result-expired"), PaymentConfirmStatus::idle);
  });
}

// Leaving the foreground stops a running check as paused, and returning does not restart it; that
// takes another startOrJoin. A finished result survives in the background and is cleared on
// return.
void PaymentConfirmController::onLifecycle(AppLifecycleState lifecycle) {
  lifecycle_ = lifecycle;
  if (lifecycle != AppLifecycleState::resumed) {
    pausedByLifecycle_ = true;
    if (state_.phase == PaymentConfirmStatus::checking)
      stop(QStringLiteral("lifecycle-") + lifecycleName(lifecycle), PaymentConfirmStatus::paused);
    return;
  }
  const bool wasPaused = pausedByLifecycle_;
  pausedByLifecycle_ = false;
  const PaymentConfirmStatus s = state_.phase;
  if (wasPaused && s != PaymentConfirmStatus::checking && s != PaymentConfirmStatus::paused &&
      s != PaymentConfirmStatus::idle)
    stop(QStringLiteral("resumed-after-result"), PaymentConfirmStatus::idle);
}

void PaymentConfirmController::scheduleRetry(int runId) {
  QPointer<PaymentConfirmController> self(this);
  retry_ = clock_.startSingleShot(std::chrono::milliseconds(kPaymentConfirmRetryMs), [self, runId] {
    if (!self || self->runId_ != runId) return;
    runAttempt(self, runId);
  });
}

// Static with a QPointer, because the controller may be destroyed while the refresh is awaited;
// self tells the resumed coroutine whether it still exists.
QCoro::Task<> PaymentConfirmController::runAttempt(QPointer<PaymentConfirmController> self, int runId) {
  if (!self || self->runId_ != runId || self->consumers_ == 0) co_return;
  const auto user = self->auth_.currentUser();
  // The account is checked again for each attempt, since it may have changed during the wait
  // between two of them.
  if (self->auth_.authState() != AuthState::authenticated || !user ||
      (self->baseline_ && self->baseline_->id != user->id)) {
    self->stop(QStringLiteral("account-changed-before-query"), PaymentConfirmStatus::idle);
    co_return;
  }
  const int attempt = ++self->attempt_;
  try {
    self->publish(PaymentConfirmStatus::checking);
    confirmLog(QStringLiteral("attempt %1/%2 id=%3").arg(attempt).arg(kPaymentConfirmAttempts).arg(runId));
    // These three snapshots must be taken before the refresh starts; the facts below are
    // differences against them.
    const quint64 countBefore = self->accountChanges_;
    const auto refreshedBefore = self->ports_.lastRefreshAt ? self->ports_.lastRefreshAt() : std::nullopt;
    const std::optional<UserInfo> before = self->auth_.currentUser();
    AccountRefreshResult result;
    if (self->ports_.refreshAccount) {
      auto refreshing = self->ports_.refreshAccount();
      result = co_await std::move(refreshing);
    }
    // Everything may have changed during the wait. A run that was stopped or replaced meanwhile
    // leaves without publishing, so it cannot overwrite the newer state.
    if (!self || self->runId_ != runId || self->consumers_ == 0) co_return;
    ConfirmAttemptFacts facts;
    facts.authenticated = self->auth_.authState() == AuthState::authenticated;
    facts.user = self->auth_.currentUser();
    facts.baseline = self->baseline_;
    facts.blockedNow = self->auth_.blockNotice().has_value();
    facts.viewShowsBlock = facts.user && self->ports_.viewShowsBlock && self->ports_.viewShowsBlock(*facts.user);
    facts.refresh = result;
    facts.newAccountState = facts.user != before;
    // Either sign shows that an answer came in, even when the user record is equal to the one
    // before.
    facts.counterMoved = self->accountChanges_ != countBefore ||
                         (self->ports_.lastRefreshAt && self->ports_.lastRefreshAt() != refreshedBefore);
    switch (classifyPaymentConfirmation(facts)) {
      case BlockedRefreshOutcome::stale:
        self->stop(QStringLiteral("query-stale"), PaymentConfirmStatus::idle);
        break;
      case BlockedRefreshOutcome::updated:
        self->stop(QStringLiteral("query-updated"), PaymentConfirmStatus::updated);
        break;
      case BlockedRefreshOutcome::entitlementUpdatedStillBlocked:
        self->stop(QStringLiteral("query-entitlement-updated"), PaymentConfirmStatus::entitlementUpdatedStillBlocked);
        break;
      case BlockedRefreshOutcome::unchanged:
      case BlockedRefreshOutcome::throttled:
        // With a limit of 8, attempts 1 to 7 schedule another and the eighth ends as notChanged.
        // That makes seven waits of 15 s, or 105 s plus the time of the refreshes.
        if (attempt < kPaymentConfirmAttempts) {
          confirmLog(QStringLiteral("continue id=%1 next=%2 afterMs=%3")
                         .arg(runId)
                         .arg(attempt + 1)
                         .arg(kPaymentConfirmRetryMs));
          // Shows the coming attempt during the wait. After attempt 3 the views read 4 while
          // attempt_ is still 3; the next runAttempt raises it to 4, and its publish stays silent
          // if nothing else changed.
          self->publish(PaymentConfirmStatus::checking, attempt + 1);
          self->scheduleRetry(runId);
        } else {
          self->stop(QStringLiteral("attempt-limit"), PaymentConfirmStatus::notChanged);
        }
        break;
      case BlockedRefreshOutcome::failed:
        self->stop(QStringLiteral("query-failed"), PaymentConfirmStatus::failed);
        break;
    }
  } catch (...) {
    confirmLog(QStringLiteral("query failed id=%1 attempt=%2: %3\n(no trace)")
                   .arg(runId)
                   .arg(attempt)
                   .arg(describeException(std::current_exception())));
    // A run that has already been stopped keeps the status it was given; only the current one
    // turns into failed.
    if (self && self->runId_ == runId) self->stop(QStringLiteral("query-exception"), PaymentConfirmStatus::failed);
  }
}

}  // namespace quorvex
