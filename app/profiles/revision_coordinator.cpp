/*
 * Runs the refresh rounds that bring the subscription up to a target revision, and judges from
 * each result whether to record the revision, cool down or stop counting on retries. Rounds arrive
 * through a callback set on the API layer's coordinator; runRefreshRound admits one at a time,
 * runRound does the bookkeeping around it and roundBody evaluates the fetch. Flags, cooldowns and
 * counters live in `shared_`, which both layers use. The epoch there changes on start and stop,
 * and a round that resumes under another epoch leaves that state alone.
 */
#include "profiles/revision_coordinator.h"

#include <QTimer>

#include "api/entry_pool.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/async/next_turn.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "platform/preferences_store.h"

namespace quorvex {

namespace {

// storedRevisionText spells out the same key, so the two must be changed together or it finds
// nothing.
const QString kRevisionKey = QStringLiteral("client_subscription_revision");

void warn(const QString& line) { appLog(line, LogLevel::warning); }

// A local timer here ended inside its own timeout when the round went on
// and dropped it; the loop's next turn is the same wait without that.
QCoro::Task<void> yieldOnce() { co_await nextTurn(); }

}  // namespace

SubscriptionRevisionCoordinator::SubscriptionRevisionCoordinator(AppContext& context)
    : context_(context), shared_(context.service<Coordinator>()) {
  // The API layer's triggers (a newer heartbeat revision, a changed entry
  // pool) decide on the state kept in `shared_` and start rounds here.
  SubscriptionRevisionCoordinator* self = this;
  // The callback holds a bare pointer, which is why the destructor replaces it with an empty one.
  // `announced` becomes explicitTarget, which later allows the target itself to be recorded when
  // the response names no revision.
  shared_.setRefreshRound([self](qint64 revision, std::optional<QStringList> pool, bool announced) {
    RoundOptions options;
    options.pool = std::move(pool);
    options.explicitTarget = announced;
    SharedTask<void>::start(self->runRefreshRound(revision, std::move(options)));
  });
}

// The API coordinator was made during this constructor, so it outlives us.
SubscriptionRevisionCoordinator::~SubscriptionRevisionCoordinator() { shared_.setRefreshRound({}); }

QDateTime SubscriptionRevisionCoordinator::now() const {
  return context_.service<ClockService>().clock().now();
}

// Counts from now, so a repeated call moves the end further out rather than adding a second period
// to what is left.
void SubscriptionRevisionCoordinator::coolDown() {
  shared_.errorCooldownUntil = now().addSecs(kRoundCooldown.count()).toMSecsSinceEpoch();
}

// The comparison is strict: at the exact end time the cooldown is already over. An unset time
// means no cooldown.
bool SubscriptionRevisionCoordinator::coolingDown() const {
  return shared_.errorCooldownUntil && now().toMSecsSinceEpoch() < *shared_.errorCooldownUntil;
}

std::optional<QDateTime> SubscriptionRevisionCoordinator::cooldownUntil() const {
  if (!shared_.errorCooldownUntil) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(*shared_.errorCooldownUntil);
}

std::optional<QDateTime> SubscriptionRevisionCoordinator::poolThrottleUntil() const {
  if (!shared_.entryTriggerCooldownUntil) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(*shared_.entryTriggerCooldownUntil);
}

QString SubscriptionRevisionCoordinator::fingerprint(const QStringList& pool) const {
  return shared_.entryPoolFingerprint(pool);
}

// Attempts count only for the pool they were made with. Another pool has another fingerprint and
// so is not exhausted, even before the counter is reset; with no fingerprint stored the answer is
// false.
bool SubscriptionRevisionCoordinator::poolExhausted(const QStringList& pool) const {
  return shared_.degradeFingerprint == fingerprint(pool) && shared_.degradeAttempts >= kMaxRoundAttempts;
}

// A set port replaces the shared handler; the two are not both called.
void SubscriptionRevisionCoordinator::onEntryPoolSeen(QStringList pool) {
  if (ports_.entryPoolTrigger)
    ports_.entryPoolTrigger(std::move(pool));
  else
    shared_.onEntryPoolChanged(std::move(pool));
}

// The epoch moves before the first wait, so a round left over from an earlier session finds itself
// outdated when it resumes. The stored revision can be read only once the preferences are open.
QCoro::Task<void> SubscriptionRevisionCoordinator::start() {
  shared_.start();
  ++shared_.epoch;
  auto& prefs = context_.service<PreferencesStore>();
  auto opening = prefs.open();
  co_await std::move(opening);
  shared_.storedRevision = prefs.getInt(kRevisionKey);
}

void SubscriptionRevisionCoordinator::stop() {
  shared_.started = false;
  // Releases callers waiting in runRefreshRound. The round's coroutine is not cancelled: it
  // resumes later, sees the changed epoch and ends without writing shared state.
  if (round_) {
    round_->complete();
    round_.reset();
  }
  shared_.refreshInFlight = false;
  shared_.errorCooldownUntil.reset();
  shared_.entryTriggerCooldownUntil.reset();
  shared_.pendingEntryPool.reset();
  shared_.degradeAttempts = 0;
  shared_.degradeFingerprint.reset();
  shared_.degradeExhaustedLogged = false;
  shared_.unconfirmedAttempts = 0;
  shared_.unconfirmedRevision.reset();
  shared_.unconfirmedStopLogged = false;
  // An owed configuration is not carried past a stop; the log line is the only trace of it, so it
  // has to come before the reset.
  if (debtOwedSince_)
    appLog(QStringLiteral("[config-debt] dropped at stop (owed since %1)")
               .arg(debtOwedSince_->toString(Qt::ISODateWithMs)));
  debtOwedSince_.reset();
  debtStatusText_.reset();
  shared_.stop();  // clears started, bumps the epoch
  shared_.storedRevision.reset();
  notice.set(std::nullopt);
  accountStatus.set(QStringLiteral("active"));
}

// A call during a running round waits for that round and then returns without starting its own,
// even if its target is newer. A call during a cooldown returns at once and fetches nothing.
QCoro::Task<void> SubscriptionRevisionCoordinator::runRefreshRound(qint64 target,
                                                                   RoundOptions options) {
  if (!shared_.started) co_return;
  if (round_) {
    // A copy of the task is awaited because round_ is reset when the round ends, while this caller
    // is still resuming.
    SharedTask<void> running = round_->task();
    co_await running;
    co_return;
  }
  if (coolingDown()) co_return;
  auto running = runRound(this, target, std::move(options));
  co_await std::move(running);
}

// Answers two separate questions: did the core confirm the configuration, and were the entry IPs
// applied. Each has its own attempt counter, and a no to either starts a cooldown. `debtConfirmed`
// points into runRound's frame, which stays alive because it awaits this task.
QCoro::Task<void> roundBody(SubscriptionRevisionCoordinator* self, qint64 target,
                            RoundOptions options, qint64 epoch, bool* debtConfirmed) {
  const auto moved = [&] { return !self->shared_.started || self->shared_.epoch != epoch; };
  // Fills the slot only when it is empty, so a newer pool noted during the fetch is not
  // overwritten by the older one this round began with.
  const auto carryPending = [&] {
    if (!self->shared_.pendingEntryPool && options.pool) self->shared_.pendingEntryPool = options.pool;
  };
  const auto cool = [&] { self->coolDown(); };
  {
    SubscriptionFetchResult r;
    if (self->ports_.fetch) {
      auto fetching = self->ports_.fetch();
      r = co_await std::move(fetching);
    } else {
      auto fetching = self->context_.service<SubscriptionService>().fetchSubscription();
      r = co_await std::move(fetching);
    }
    if (moved()) co_return;
    // A debt retry has to be confirmed and have its entry IPs applied. Otherwise it leaves here,
    // before the cooldown and the counters below; when it succeeds it continues like an ordinary
    // round.
    if (options.configDebtRetry) {
      if (!r.confirmed() || !r.appliedEntryIps) {
        warn(QStringLiteral("[config-debt] retry settled nothing: error=%1 observation=%2 "
                            "degraded=%3 (shared cooldown and retry ledgers untouched)")
                 .arg(r.error.value_or(QStringLiteral("-")), memberName(r.observation),
                      !r.error && !r.appliedEntryIps ? QStringLiteral("true") : QStringLiteral("false")));
        co_return;
      }
      *debtConfirmed = true;
      appLog(QStringLiteral("[config-debt] retry confirmed in core"));
    }
    // Nothing was fetched, so the stored revision and the attempt counters stay as they are; the
    // pool is put back to be tried again.
    if (r.error) {
      cool();
      carryPending();
      appLog(QStringLiteral("[Coordinator] refresh failed: %1, cooling down%2")
                 .arg(*r.error, options.pool ? QStringLiteral(" (entry-ip pending 已挂回待重试)") : QString()));
      co_return;
    }
    const bool confirmed = r.confirmed();
    std::optional<qint64> taken;
    if (confirmed) {
      taken = r.revision;
      // A revision in the response wins: 12 is taken as 12 whatever the target. Without one, an
      // announced target of 15 is taken as 15 only if this round made the fetch itself; a joined
      // fetch may have begun before 15 existed, so nothing is taken.
      if (!taken && options.explicitTarget && !r.joined) taken = target;
    }
    if (!taken) {
      if (confirmed)
        warn(QStringLiteral("[Coordinator] 并进了他人的刷新且响应未带 revision —— **不推进** "
                            "storedRevision(target=%1),下轮心跳重来")
                 .arg(target));
      else
        warn(QStringLiteral("[Coordinator] fetch 成功但配置未确认进内核(observation=%1)—— **不推进** "
                            "storedRevision(target=%2)")
                 .arg(memberName(r.observation))
                 .arg(target));
    } else {
      // Memory is updated before the preferences. If saving fails, this session still knows the
      // revision and only the next start sees the older one.
      self->shared_.storedRevision = taken;
      try {
        auto saving = self->context_.service<PreferencesStore>().setInt(kRevisionKey, *taken);
        co_await std::move(saving);
      } catch (...) {
        warn(QStringLiteral("[Coordinator] 持久化 subscription_revision=%1 失败,下次冷启动可能漏掉一次刷新: %2")
                 .arg(*taken)
                 .arg(describeException(std::current_exception())));
      }
    }
    // Saving the revision may have suspended, and a stop in the meantime makes the steps below
    // outdated.
    if (moved()) co_return;
    bool stopNotice = false;
    if (confirmed) {
      // Has to come before the entry IP check: a confirmed configuration without applied entry IPs
      // sets the cooldown again further down.
      self->shared_.errorCooldownUntil.reset();
      self->shared_.unconfirmedAttempts = 0;
      self->shared_.unconfirmedRevision.reset();
      self->shared_.unconfirmedStopLogged = false;
    } else {
      cool();
      if (options.explicitTarget) {
        // Attempts are counted per target. Three unconfirmed rounds for revision 9 count 1, 2, 3;
        // a first one for revision 10 starts again at 1. This block only counts and reports, it
        // does not itself refuse another round.
        if (self->shared_.unconfirmedRevision != target) {
          self->shared_.unconfirmedRevision = target;
          self->shared_.unconfirmedAttempts = 0;
          self->shared_.unconfirmedStopLogged = false;
        }
        ++self->shared_.unconfirmedAttempts;
        if (self->shared_.unconfirmedAttempts < kMaxRoundAttempts) {
          warn(QStringLiteral("[Coordinator] revision=%1 未确认进内核(%2/3),60s 冷却后重试")
                   .arg(target)
                   .arg(self->shared_.unconfirmedAttempts));
        } else if (!self->shared_.unconfirmedStopLogged) {
          self->shared_.unconfirmedStopLogged = true;
          // Keeps the notice set just below from being replaced by the general "not applied" or
          // "being confirmed" text later in this round.
          stopNotice = true;
          warn(QStringLiteral("[Coordinator] revision=%1 连续 %2 次「fetch 成功但未确认进内核」—— 停止自动重试。"
                              "基线**未**推进,故服务端 bump 或下次启动会自动解锁;`.bin` 里已是新配置,下次启动即生效。")
                   .arg(target)
                   .arg(self->shared_.unconfirmedAttempts));
          self->notice.set(localizedMessage(QStringLiteral("The line configuration was downloaded but whether it took effect is unconfirmed; if it did not, please restart the app"), QStringLiteral("profileLinesDownloadedUnconfirmed")));
        }
      }
    }
    // Happens when the round joined an earlier fetch: with 8 taken and 9 wanted, the stored
    // revision is 8, so 9 still counts as newer.
    if (taken && *taken < target)
      warn(QStringLiteral("[Coordinator] 合并进更早的刷新(applied=%1 < target=%2),目标留待下轮补拉")
               .arg(*taken)
               .arg(target));
    if (!r.appliedEntryIps) {
      auto yielding = yieldOnce();
      co_await std::move(yielding);
      if (self->shared_.epoch != epoch) co_return;
      // A round without a pool is counted under the fingerprint of the empty list, so repeated
      // rounds of that kind share one counter.
      const QString print = self->fingerprint(options.pool.value_or(QStringList()));
      if (self->shared_.degradeFingerprint != print) {
        self->shared_.degradeFingerprint = print;
        self->shared_.degradeAttempts = 0;
        self->shared_.degradeExhaustedLogged = false;
      }
      ++self->shared_.degradeAttempts;
      cool();
      if (self->shared_.degradeAttempts < kMaxRoundAttempts) {
        // Below the limit the pool stays pending and runRound offers it again after the round. At
        // the limit the pending pool is dropped instead, which ends that cycle.
        carryPending();
        warn(QStringLiteral("[entry-ips] transform 降级(%1/3,指纹 %2),60s 冷却后重试")
                 .arg(self->shared_.degradeAttempts)
                 .arg(print));
      } else {
        self->shared_.pendingEntryPool.reset();
        if (!self->shared_.degradeExhaustedLogged) {
          self->shared_.degradeExhaustedLogged = true;
          warn(QStringLiteral("[entry-ips] transform 连续降级 %1 次(指纹 %2)—— 停止自动重试。基线已如实记为"
                              "「未应用」,故换池 / revision bump 后会自动解锁重试。")
                   .arg(self->shared_.degradeAttempts)
                   .arg(print));
        }
      }
    } else {
      self->shared_.degradeAttempts = 0;
      self->shared_.degradeFingerprint.reset();
      self->shared_.degradeExhaustedLogged = false;
      if (confirmed)
        self->notice.set(localizedMessage(QStringLiteral("Connection details were updated automatically"), QStringLiteral("profileConnectionInfoUpdated")));
      else if (!stopNotice)
        self->notice.set(r.observation == ApplyObservation::notApplied
                             ? localizedMessage(QStringLiteral("The line configuration was downloaded but could not be applied"), QStringLiteral("profileLinesDownloadedNotApplied"))
                             : localizedMessage(QStringLiteral("The configuration was saved; whether it took effect is still being confirmed"), QStringLiteral("profileSavedApplyPending")));
      auto yielding = yieldOnce();
      co_await std::move(yielding);
      if (self->shared_.epoch != epoch) co_return;
      try {
        // The pool may have changed while this round was fetching. If the latest one equals what
        // was applied, nothing is left to do; if it differs, it becomes pending and is offered
        // again after the round. When it cannot be loaded, the earlier pending pool is kept.
        const QStringList latest = self->context_.service<SubscriptionService>().loadEntryServerIps();
        if (latest == *r.appliedEntryIps)
          self->shared_.pendingEntryPool.reset();
        else
          self->shared_.pendingEntryPool = latest;
      } catch (...) {
        warn(QStringLiteral("[entry-ips] 对账最新入口池失败,保留既有待补跑: %1")
                 .arg(describeException(std::current_exception())));
      }
    }
  }
}

// Does not pass on a failure of the body: it is logged, or dropped if the session has moved on,
// and waiting callers are released either way.
QCoro::Task<void> runRound(SubscriptionRevisionCoordinator* self, qint64 target,
                           RoundOptions options) {
  const qint64 epoch = self->shared_.epoch;
  // Set before the first wait, so a second call to runRefreshRound finds this round and joins it.
  // The number taken below tells this round from a later one that may occupy round_ by the time
  // this one ends.
  self->round_.emplace();
  Completer<void> mine = *self->round_;
  const quint64 seq = ++self->roundSeq_;
  self->shared_.refreshInFlight = true;
  const auto moved = [&] { return !self->shared_.started || self->shared_.epoch != epoch; };
  bool debtConfirmed = false;
  std::exception_ptr failure;
  try {
    auto body = roundBody(self, target, options, epoch, &debtConfirmed);
    co_await std::move(body);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !moved()) {
    // A failed debt retry starts no cooldown and puts no pool back, so it cannot delay ordinary
    // rounds.
    if (options.configDebtRetry) {
      appLog(QStringLiteral("[config-debt] retry threw, no failure cooldown added (confirmedInCore=%1): %2")
                 .arg(debtConfirmed ? QStringLiteral("true") : QStringLiteral("false"),
                      describeException(failure)),
             LogLevel::warning);
    } else {
      self->coolDown();
      if (!self->shared_.pendingEntryPool && options.pool) self->shared_.pendingEntryPool = options.pool;
      appLog(QStringLiteral("[Coordinator] refresh error: %1, cooling down%2")
                 .arg(describeException(failure),
                      options.pool ? QStringLiteral(" (entry-ip pending 已挂回待重试)") : QString()),
             LogLevel::warning);
    }
  }
  // Clears the flag and round_ only while they still belong to this round; after a stop and a new
  // start they may describe another one.
  if (self->shared_.epoch == epoch && self->round_ && self->roundSeq_ == seq) {
    self->shared_.refreshInFlight = false;
    self->round_.reset();
  }
  // Completed through the local copy, since round_ may already be empty or hold a later round.
  // Waiters are released even if the epoch has moved.
  mine.complete();
  if (self->shared_.pendingEntryPool && self->shared_.epoch == epoch) {
    SubscriptionRevisionCoordinator* coordinator = self;
    // Runs from the event loop, after this round has cleared its state, so the trigger does not
    // find it still in flight. Epoch and pool are tested again because a stop may come before the
    // timer fires.
    QTimer::singleShot(0, [coordinator, epoch] {
      if (coordinator->shared_.epoch != epoch || !coordinator->shared_.pendingEntryPool) return;
      coordinator->onEntryPoolSeen(*coordinator->shared_.pendingEntryPool);
    });
  }
}

// The two try blocks do different jobs: the inner one lets the debt be recorded even if the stamp
// cannot be removed, the outer one keeps a failure in the bookkeeping from reaching the caller.
QCoro::Task<void> SubscriptionRevisionCoordinator::noteConfigOwed(QString reason) {
  try {
    try {
      auto removing = context_.service<PreferencesStore>().remove(QStringLiteral("client_last_config_refresh"));
      // False means the removal was not flushed. That is only logged, and the debt is still
      // recorded below.
      if (co_await std::move(removing))
        appLog(QStringLiteral("[config-debt] refresh stamp withdrawn (persisted only)"));
      else
        warn(QStringLiteral("[config-debt] refresh stamp withdrawal not flushed (prefs.remove returned "
                            "false; reason: %1)")
                 .arg(reason));
    } catch (...) {
      warn(QStringLiteral("[config-debt] refresh stamp withdrawal failed (reason: %1): %2")
               .arg(reason, describeException(std::current_exception())));
    }
    debtOwedSince_ = now();
    // A status text belongs to the earlier debt, so a newly noted one starts without it.
    debtStatusText_.reset();
    appLog(QStringLiteral("[config-debt] owed since %1: %2")
               .arg(debtOwedSince_->toString(Qt::ISODateWithMs), reason));
  } catch (...) {
    warn(QStringLiteral("[config-debt] bookkeeping failed: %1")
             .arg(describeException(std::current_exception())));
  }
}


// The subscription revision the last session stored, read from the
// preferences themselves: the revision coordinator may not have started yet.
QCoro::Task<std::optional<QString>> storedRevisionText(PreferencesStore* store) {
  PreferencesStore& prefs = *store;
  // Preferences that cannot be opened give the same answer as a revision that was never stored:
  // none. A stored 12 gives "12".
  try {
    auto opening = prefs.open();
    co_await std::move(opening);
  } catch (...) {
    co_return std::nullopt;
  }
  const std::optional<qint64> revision = prefs.getInt(QStringLiteral("client_subscription_revision"));
  if (!revision) co_return std::nullopt;
  co_return QString::number(*revision);
}


}  // namespace quorvex
