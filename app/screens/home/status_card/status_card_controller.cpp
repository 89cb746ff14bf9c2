/*
 * Drives one card through fetch, display and expiry, with evaluate() as the gate that triggers
 * pass through. evaluate() starts a fetch, arms a timer that calls it again, or leaves a pending
 * flag that the end of the running fetch or the return to the foreground picks up. A result goes
 * through handleResult(), which installs the card, starts a cooldown or notes a dropped fetch.
 * publish() then rebuilds the view from the card, the clocks and the user record, and signals only
 * a real change. flightSeq_ ties a result to the fetch that asked for it, so code that abandons a
 * fetch must raise it.
 */
#include "screens/home/status_card/status_card_controller.h"

#include <QRegularExpression>

#include "foundation/async/budget.h"
#include "foundation/async/failure.h"
#include "screens/home/status_card/status_card.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "models/enums/screen_enums.h"

namespace quorvex {

namespace {

void log(const QString& line) { appLog(QStringLiteral("[status-card] ") + line); }

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// These outcomes start no cooldown and add nothing to the failure count; handleResult() records
// the drop and waits for a renewed token or a single delayed retry.
bool isDroppedOutcome(const ApiOutcome& o) {
  return o.kind == ApiOutcomeKind::auth || o.kind == ApiOutcomeKind::sessionReplaced ||
         o.kind == ApiOutcomeKind::noHost;
}

}  // namespace

// A forced trigger passes the 60 s spacing and fetches even while a card is showing. It still
// obeys the 10 s forced spacing and a running cooldown.
bool isForcedTrigger(StatusCardTrigger trigger) {
  return trigger == StatusCardTrigger::manualRefresh || trigger == StatusCardTrigger::backFromWeb ||
         trigger == StatusCardTrigger::purchaseSynced;
}

// Doubles from 10 minutes and stops at an hour: 0 gives 10, 1 gives 20, 2 gives 40, and 3 or more
// gives 80 cut to 60. The clamp also keeps the shift small however long the failures go on.
int statusCardBackoffMinutes(int failures) {
  const int n = std::clamp(failures, 0, 3);
  return std::min(60, 10 * (1 << n));
}

// The session is held by reference, so it must outlive the controller.
StatusCardController::StatusCardController(const SessionReads& session, StatusCardPorts ports, QObject* parent)
    : QObject(parent), session_(session), ports_(std::move(ports)) {}

// Defined here because the header only forward-declares Timer, and the unique_ptr members need the
// complete type to delete it.
StatusCardController::~StatusCardController() = default;

// Monotonic time measures spacing, cooldowns and card age, so a changed system clock cannot
// stretch them. Wall time is a second check on age and is what the plan's end is compared with.
qint64 StatusCardController::now() const { return appClock().monotonicMs(); }
qint64 StatusCardController::wallNow() const { return appClock().nowMs(); }

// attached_ must be set first, since evaluate() does nothing without it.
void StatusCardController::attach() {
  attached_ = true;
  publish();
  evaluate(StatusCardTrigger::attach);
}

void StatusCardController::stop() {
  log(QStringLiteral("stop: no user"));
  attached_ = false;
  // The raised number makes a running fetch see itself as stale when it resumes. That path returns
  // before clearing inFlight_, so the flag is cleared here; otherwise the next attach() would wait
  // for a fetch that never reports.
  ++flightSeq_;
  inFlight_ = false;
  // The last fetch belongs to the account that left: the next one is
  // fetched at once, not after this one's spacing.
  forgetAccount();
  // Set and signalled directly, so listeners hear of the stop even if the view was inactive
  // already.
  view_ = {};
  emit viewChanged();
}

// Leaves a running fetch alone: after a switch its result fails the user id check in fetch(), and
// after stop() it fails the sequence check.
void StatusCardController::forgetAccount() {
  clearCard();
  lastFetchStart_.reset();
  lastForcedFetch_.reset();
  cooldownTimer_.reset();
  cooldownUntil_.reset();
  cooldownUserId_.reset();
  spacing_.reset();
  spacingDue_.reset();
  wentToWeb_ = false;
  pendingForced_ = false;
  pendingEval_ = false;
  droppedFetch_.reset();
  droppedRetryScheduled_ = false;
  failureCount_ = 0;
  lastFailureAt_.reset();
}

void StatusCardController::setForeground(bool foreground) {
  if (foreground == foreground_) return;
  foreground_ = foreground;
  // The spacing timer is not needed in the background, because the return to the foreground
  // evaluates anyway. The cooldown and expiry timers keep running.
  if (!foreground) {
    spacing_.reset();
    spacingDue_.reset();
    return;
  }
  if (wentToWeb_) {
    wentToWeb_ = false;
    log(QStringLiteral("desktop focus regained after a website button → refetch"));
    evaluate(StatusCardTrigger::backFromWeb);
  } else {
    // A forced request made in the background was only remembered in pendingForced_, so it is
    // replayed here as a manual refresh.
    evaluate(pendingForced_ ? StatusCardTrigger::manualRefresh : StatusCardTrigger::foreground);
  }
}

void StatusCardController::onUserAction(StatusCardTrigger trigger) {
  log(QStringLiteral("user action %1 (attached=%2)").arg(memberName(trigger), boolText(attached_)));
  evaluate(trigger);
}

namespace {
// One browser launch at a time across every card and page.
bool gWebOpenInProgress = false;
}  // namespace

bool StatusCardController::webOpenInProgress() { return gWebOpenInProgress; }

void StatusCardController::openWebPage(const QString& path, const QString& source) {
  if (gWebOpenInProgress) {
    log(QStringLiteral("open web %1 on %2 ignored: already opening").arg(path, source));
    return;
  }
  if (path != QLatin1String("/user") && !isAllowedCardWebPath(path) && !isPurchaseWebPath(path)) {
    log(QStringLiteral("open web %1 on %2 refused: not a service page").arg(path, source));
    return;
  }
  const QString host = ports_.webHost ? ports_.webHost() : QString();
  // The host is joined straight into the address, so characters that would end the host part or
  // turn it into user info are refused, as is white space.
  if (host.isEmpty() || host.contains(QRegularExpression(QStringLiteral("[/?#@\\s]")))) {
    log(QStringLiteral("open web %1 on %2 refused: no usable web host").arg(path, source));
    return;
  }
  gWebOpenInProgress = true;
  // Set before the launch, so the next return to the foreground refetches whatever the launch
  // reports.
  wentToWeb_ = true;
  runWebOpen(QPointer<StatusCardController>(this), path, source, QStringLiteral("https://") + host + path,
             ports_.openUrl);
}

// The arguments are taken by value because the coroutine outlives the caller's references once it
// suspends. After the wait it touches no controller member, so the controller may be gone by then.
QCoro::Task<> StatusCardController::runWebOpen(QPointer<StatusCardController> self, QString path, QString source,
                                               QString url, std::function<QCoro::Task<QString>(QString)> open) {
  QString outcome = QStringLiteral("failed");
  try {
    if (open) {
      auto opening = open(url);
      outcome = co_await std::move(opening);
    }
    log(QStringLiteral("open web %1 on %2 → %3").arg(path, source, outcome));
  } catch (...) {
    log(QStringLiteral("open web %1 on %2 threw: ").arg(path, source) + describeException(std::current_exception()) +
        QStringLiteral("\n(no trace)"));
  }
  // Reached after success, failure and exception alike; if it were skipped, every later web page
  // would be refused as already opening.
  gWebOpenInProgress = false;
  Q_UNUSED(self);
}

void StatusCardController::onTokenRenewed() {
  if (!attached_ || !tokenRenewedSinceDrop()) return;
  log(QStringLiteral("token renewed after a dropped fetch → evaluate"));
  evaluate(StatusCardTrigger::tokenRenewed);
}

void StatusCardController::onAccountChanged() {
  const auto u = user();
  if (!u) {
    if (attached_) stop();
    return;
  }
  // A cooldown counts as well as a card, because after a failure there may be no card to show
  // whose state this is. With the same user only the view is rebuilt, which is enough for a
  // changed basis or restriction.
  if ((cardUserId_ && *cardUserId_ != u->id) || (cooldownUserId_ && *cooldownUserId_ != u->id)) {
    log(QStringLiteral("account switched → clear card, cooldown and spacing"));
    forgetAccount();
    publish();
    evaluate(StatusCardTrigger::userChanged);
    return;
  }
  publish();
}

// The card expires as soon as either clock reaches the limit. With a maximum age of 30, that is
// 30000 ms. Setting the wall clock back does not prolong the card, since the monotonic age still
// counts.
bool StatusCardController::expired() const {
  if (!card_) return true;
  const qint64 limit = qint64(card_->maxAgeSeconds) * 1000;
  if (now() - fetchedAt_ >= limit) return true;
  return fetchedAtWall_ && wallNow() - *fetchedAtWall_ >= limit;
}

// Limits the grace shown during a refetch: with a maximum age of 30, a card more than 90000 ms old
// by the wall clock is hidden even in grace.
bool StatusCardController::farPast() const {
  if (!card_ || !fetchedAtWall_) return false;
  return wallNow() - *fetchedAtWall_ - qint64(card_->maxAgeSeconds) * 1000 > 60000;
}

// droppedFetch_ holds the session generation and the token generation from the start of the
// dropped fetch. A drop from an earlier session no longer counts.
bool StatusCardController::droppedForSession() const {
  return droppedFetch_ && droppedFetch_->first == session_.currentGeneration();
}

bool StatusCardController::tokenRenewedSinceDrop() const {
  return droppedForSession() && tokenGeneration() != droppedFetch_->second;
}

void StatusCardController::evaluate(StatusCardTrigger trigger) {
  if (!attached_) return;
  const auto u = user();
  if (!u || !session_.isSessionPhaseActive()) return;
  const bool forced = isForcedTrigger(trigger);
  if (!foreground_) {
    if (forced) pendingForced_ = true;
    return;
  }
  // One fetch at a time: the request is folded into flags, and the tail of fetch() evaluates once
  // for all of them.
  if (inFlight_) {
    pendingEval_ = true;
    if (forced) pendingForced_ = true;
    if (trigger == StatusCardTrigger::userChanged) pendingUserChanged_ = true;
    return;
  }
  if (cooldownUserId_ && *cooldownUserId_ != u->id) {
    cooldownUntil_.reset();
    cooldownUserId_.reset();
    cooldownTimer_.reset();
  }
  // Catches a card whose expiry timer has not acted yet. The trigger becomes cardExpired so that
  // the refetch skips the 60 s spacing, while `forced` keeps the value of the original trigger. A
  // card in grace is left to onExpiry(), which is showing it on purpose.
  if (card_ && expired() && !grace_) {
    log(QStringLiteral("evaluate(%1): card already expired → fall back and refetch").arg(memberName(trigger)));
    clearCard();
    publish();
    trigger = StatusCardTrigger::cardExpired;
  }
  const bool force = forced || pendingForced_;
  const bool tokenRetry = tokenRenewedSinceDrop() ||
                          (droppedForSession() && (trigger == StatusCardTrigger::userChanged ||
                                                   trigger == StatusCardTrigger::tokenRenewed));
  const bool expiredTrigger = trigger == StatusCardTrigger::cardExpired;
  if (view_.active && !force && !expiredTrigger && !tokenRetry) return;
  // The card did not fit the account when it was installed and the local basis is still the same,
  // so an unforced refetch waits until that basis changes.
  if (!force && !expiredTrigger && card_ && basisAtMismatch_ && *basisAtMismatch_ == localCardBasis(*u)) return;
  const qint64 t = now();
  // The cooldown holds back forced requests too, but remembers them, so the evaluation at its end
  // runs as forced.
  if (cooldownUntil_ && t < *cooldownUntil_) {
    if (forced) pendingForced_ = true;
    armCooldownEnd(*cooldownUntil_ - t);
    return;
  }
  // A forced fetch at 0 and another request at 4000 arms the timer for 10000. At exactly 10000 the
  // test lets the request through, so the timer does not just arm itself again.
  if (force && lastForcedFetch_ && t - *lastForcedFetch_ <= kStatusCardForcedSpacingMs - 1) {
    pendingForced_ = true;
    startSpacing(*lastForcedFetch_ + kStatusCardForcedSpacingMs);
    return;
  }
  if (force || expiredTrigger || tokenRetry || !lastFetchStart_ || t - *lastFetchStart_ > kStatusCardSpacingMs - 1) {
    if (force) lastForcedFetch_ = t;
    pendingForced_ = false;
    // Read before the reset below, which would make the answer false.
    const bool renewed = tokenRenewedSinceDrop();
    droppedFetch_.reset();
    // The coroutine runs at once up to its first suspension, so flightSeq_ has already moved when
    // evaluate() returns; onExpiry() relies on this.
    auto task = fetch(QPointer<StatusCardController>(this), trigger, u->id, renewed);
    Q_UNUSED(task);
    return;
  }
  startSpacing(*lastFetchStart_ + kStatusCardSpacingMs);
}

void StatusCardController::startSpacing(qint64 dueMs) {
  // The earliest due time wins: with a timer due at 60000, a request for 70000 is ignored and one
  // for 14000 replaces it.
  if (spacing_ && spacingDue_ && dueMs >= *spacingDue_) return;
  spacing_ = appClock().createTimer();
  spacing_->setSingleShot(true);
  spacingDue_ = dueMs;
  spacing_->setCallback([this] {
    // Cleared first, or the time that has just passed would count as an earlier timer and block
    // the next startSpacing().
    spacingDue_.reset();
    evaluate(StatusCardTrigger::spacingElapsed);
  });
  spacing_->start(std::chrono::milliseconds(std::max<qint64>(0, dueMs - now())));
}

QCoro::Task<> StatusCardController::fetch(QPointer<StatusCardController> self, StatusCardTrigger trigger,
                                          qint64 userId, bool tokenRenewed) {
  const int seq = ++self->flightSeq_;
  self->inFlight_ = true;
  self->pendingEval_ = self->pendingUserChanged_ = false;
  // Both times are taken before the request, so the card's age includes the time the answer took.
  const qint64 start = self->now();
  const qint64 wall = self->wallNow();
  self->lastFetchStart_ = start;
  const quint64 authGen = self->session_.currentGeneration();
  const quint64 tokenGen = self->tokenGeneration();
  log(QStringLiteral("fetch start trigger=") + memberName(trigger) +
      (tokenRenewed ? QStringLiteral(" (token renewed since the dropped fetch)") : QString()));
  ApiOutcome outcome;
  try {
    if (!self->ports_.fetch) throw std::runtime_error("no fetch");
    auto call = self->ports_.fetch();
    outcome = co_await std::move(call);
  } catch (...) {
    const QString error = describeException(std::current_exception());
    log(QStringLiteral("fetch threw: ") + error + u'\n');
    // An exception becomes an ordinary transport failure and so leads to the same back-off.
    outcome.kind = ApiOutcomeKind::transport;
    outcome.detail = QStringLiteral("exception:") + error;
  }
  // The controller may have been destroyed during the wait, so this check comes before any use of
  // a member.
  if (!self) co_return;
  const qint64 elapsed = self->now() - start;
  if (self->flightSeq_ != seq) {
    log(QStringLiteral("stale flight result ignored (%1, %2ms)").arg(outcome.text()).arg(elapsed));
    co_return;
  }
  self->inFlight_ = false;
  if (!self->attached_) co_return;
  const auto u = self->user();
  const bool sameSession = self->session_.currentGeneration() == authGen;
  // A result for another session or user is discarded without a cooldown or a counted failure.
  if (sameSession && u && u->id == userId) {
    self->handleResult(outcome, start, wall, userId, elapsed, authGen, tokenGen);
  } else {
    log(QStringLiteral("fetch result dropped: session changed (%1, %2ms)").arg(outcome.text()).arg(elapsed));
    self->clearAfterFailure();
  }
  if (!self->pendingEval_ && !self->pendingForced_ && !self->tokenRenewedSinceDrop()) co_return;
  const bool userChanged = self->pendingUserChanged_;
  // Cleared before evaluate(), which may set them again. pendingForced_ stays set for evaluate()
  // to use up or keep.
  self->pendingEval_ = self->pendingUserChanged_ = false;
  self->evaluate(self->pendingForced_ ? StatusCardTrigger::manualRefresh
                 : userChanged        ? StatusCardTrigger::userChanged
                                      : StatusCardTrigger::foreground);
}

void StatusCardController::handleResult(const ApiOutcome& outcome, qint64 flightStart, qint64 flightWall,
                                        qint64 userId, qint64 elapsed, quint64 authGen, quint64 tokenGen) {
  if (outcome.kind == ApiOutcomeKind::ok) {
    droppedRetryScheduled_ = false;
    StatusCardParse parsed = parseStatusCard(outcome.data);
    if (parsed.kind == StatusCardParse::Kind::ok) {
      failureCount_ = 0;
      const StatusCard& c = *parsed.card;
      QString line = QStringLiteral("fetch ok key=%1 notices=%2 purchase=%3%4 basis=%5 maxAge=%6s generated=%7 %8ms")
                         .arg(c.primary ? c.primary->key : QStringLiteral("-"))
                         .arg(c.notices.size())
                         .arg(memberName(c.purchase.mode),
                              c.purchase.downgraded ? QStringLiteral("(web→none)") : QString(), c.basis)
                         .arg(c.maxAgeSeconds)
                         .arg(c.generatedAt ? QString::number(*c.generatedAt) : QStringLiteral("-"))
                         .arg(elapsed);
      if (!c.dropped.isEmpty()) line += QStringLiteral(" dropped=") + c.dropped.join(u',');
      log(line);
      installCard(c, userId, flightStart, flightWall);
      return;
    }
    if (parsed.kind == StatusCardParse::Kind::disabled) {
      failureCount_ = 0;
      clearCard();
      publish();
      cooldown(kStatusCardDisabledCooldownMs, userId, QStringLiteral("disabled"));
      return;
    }
    clearAfterFailure();
    const qint64 t = now();
    // A failure more than two hours after the last one starts a new streak. The count is raised
    // after use, so a streak waits 10, 20, 40 and then 60 minutes.
    if (lastFailureAt_ && t - *lastFailureAt_ > 7200000) failureCount_ = 0;
    const int minutes = statusCardBackoffMinutes(failureCount_++);
    lastFailureAt_ = t;
    cooldown(qint64(minutes) * 60000, userId, QStringLiteral("invalid:") + parsed.reason);
    return;
  }
  if (isDroppedOutcome(outcome)) {
    log(QStringLiteral("fetch dropped: %1 (%2ms)").arg(outcome.text()).arg(elapsed));
    clearAfterFailure();
    // These generations date from the start of the fetch, so a token renewed while it ran already
    // counts as newer, and the tail of fetch() tries again at once.
    droppedFetch_ = std::make_pair(authGen, tokenGen);
    if (tokenRenewedSinceDrop()) log(QStringLiteral("token renewed while the dropped fetch was in flight → evaluate after it"));
    // One timed retry, and only when no card is showing. Further drops schedule none until another
    // kind of outcome or forgetAccount() clears the flag.
    if (!droppedRetryScheduled_ && !view_.active) {
      droppedRetryScheduled_ = true;
      startSpacing(now() + kStatusCardSpacingMs);
    }
    return;
  }
  droppedRetryScheduled_ = false;
  clearAfterFailure();
  const qint64 t = now();
  if (lastFailureAt_ && t - *lastFailureAt_ > 7200000) failureCount_ = 0;
  const int minutes = statusCardBackoffMinutes(failureCount_++);
  lastFailureAt_ = t;
  cooldown(qint64(minutes) * 60000, userId, outcome.text());
}

void StatusCardController::cooldown(qint64 durationMs, qint64 userId, const QString& reason) {
  cooldownUntil_ = now() + durationMs;
  cooldownUserId_ = userId;
  log(QStringLiteral("cooldown %1min: %2").arg(durationMs / 60000).arg(reason));
  armCooldownEnd(durationMs);
}

void StatusCardController::armCooldownEnd(qint64 inMs) {
  cooldownTimer_ = appClock().createTimer();
  cooldownTimer_->setSingleShot(true);
  cooldownTimer_->setCallback([this] {
    // Cleared before evaluating, so that a timer firing slightly early does not meet its own
    // cooldown and arm again.
    cooldownUntil_.reset();
    cooldownUserId_.reset();
    evaluate(StatusCardTrigger::cooldownEnded);
  });
  cooldownTimer_->start(std::chrono::milliseconds(inMs));
}

void StatusCardController::installCard(StatusCard card, qint64 userId, qint64 fetchedAt, qint64 fetchedAtWall) {
  const auto u = user();
  const QString local = u ? localCardBasis(*u) : QString();
  // Compared before the card is moved from below. The local basis is kept only on a mismatch, for
  // evaluate() to tell whether the account has changed since.
  basisAtMismatch_ = (u && local != card.basis) ? std::optional<QString>(local) : std::nullopt;
  card_ = std::move(card);
  cardUserId_ = userId;
  fetchedAt_ = fetchedAt;
  fetchedAtWall_ = fetchedAtWall;
  endsWithPlanWithdrawn_ = false;
  grace_ = false;
  startExpiryTimer();
  publish();
}

void StatusCardController::startExpiryTimer() {
  if (!card_) return;
  const qint64 limit = qint64(card_->maxAgeSeconds) * 1000;
  qint64 remaining = limit + fetchedAt_ - now();
  // The clock that runs out first decides: with a limit of 30000, a monotonic age of 5000 leaves
  // 25000, but a wall age of 12000 leaves 18000, and 18000 is used.
  if (fetchedAtWall_) remaining = std::min(remaining, limit - (wallNow() - *fetchedAtWall_));
  expiry_ = appClock().createTimer();
  expiry_->setSingleShot(true);
  expiry_->setCallback([this] { onExpiry(); });
  expiry_->start(std::chrono::milliseconds(std::max<qint64>(0, remaining)));
}

void StatusCardController::onExpiry() {
  if (!card_) return;
  if (!expired()) return startExpiryTimer();
  // In the background the card is hidden but kept; evaluate() finds it expired on return, clears
  // it and refetches.
  if (!foreground_) return publish();
  if (!view_.active) {
    log(QStringLiteral("card expiry timer: card already off screen → refetch without bringing it back"));
    clearCard();
    publish();
    evaluate(StatusCardTrigger::cardExpired);
    return;
  }
  // Keeps the expired card on screen while its replacement is fetched. An unchanged flightSeq_
  // means no fetch began, for instance during a cooldown, so the grace is taken back and the card
  // cleared.
  grace_ = true;
  publish();
  const int before = flightSeq_;
  evaluate(StatusCardTrigger::cardExpired);
  if (flightSeq_ == before) {
    grace_ = false;
    clearCard();
    publish();
  }
}

void StatusCardController::clearCard() {
  card_.reset();
  cardUserId_.reset();
  fetchedAtWall_.reset();
  basisAtMismatch_.reset();
  endsWithPlanWithdrawn_ = false;
  grace_ = false;
  expiry_.reset();
}

// A failed fetch does not remove a card that is still within its age; only an expired one or one
// living on grace goes.
void StatusCardController::clearAfterFailure() {
  const bool wasGrace = grace_;
  grace_ = false;
  if (card_ && (expired() || wasGrace)) clearCard();
  publish();
}

void StatusCardController::publish() {
  const auto u = user();
  const std::optional<QString> local = u ? std::optional<QString>(localCardBasis(*u)) : std::nullopt;
  const bool fits = card_ && local && card_->basis == *local;
  // planExpire is in seconds, hence the factor of 1000, and 0 or less means no check. Once set,
  // the flag holds until the card is replaced or cleared, even if the wall clock goes back.
  if (fits && !endsWithPlanWithdrawn_ && u->planExpire > 0 && u->planExpire * 1000 <= wallNow()) {
    endsWithPlanWithdrawn_ = true;
    log(QStringLiteral("plan expiry passed → items marked ends_with_plan withdrawn for this card"));
  }
  bool show = false;
  if (card_) show = expired() ? (grace_ && !farPast()) : true;
  if (show && local && card_->basis != *local) {
    const auto pair = std::make_pair(card_->basis, *local);
    // The same pair of bases is logged once, not at each publish; a match or a hidden card resets
    // this.
    if (mismatchLogged_ != pair) {
      mismatchLogged_ = pair;
      log(QStringLiteral("basis mismatch server=%1 local=%2 → legacy").arg(card_->basis, *local));
    }
  } else {
    mismatchLogged_.reset();
  }
  const bool restricted = session_.blockNotice().has_value();
  StatusCardView next = buildStatusCardView(card_, show, u, endsWithPlanWithdrawn_, restricted);
  if (next == view_) return;
  view_ = std::move(next);
  emit viewChanged();
}

}  // namespace quorvex
