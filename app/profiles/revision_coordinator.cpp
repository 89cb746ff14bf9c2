#include "profiles/revision_coordinator.h"

#include <qcoro/qcorotimer.h>

#include <QTimer>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "platform/preferences_store.h"

namespace quorvex {

namespace {

const QString kRevisionKey = QStringLiteral("client_subscription_revision");

void warn(const QString& line) { appLog(line, LogLevel::warning); }

QCoro::Task<void> yieldOnce() {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(0);
  co_await qCoro(timer).waitForTimeout();
}

}  // namespace

SubscriptionRevisionCoordinator::SubscriptionRevisionCoordinator(AppContext& context)
    : context_(context) {}

QDateTime SubscriptionRevisionCoordinator::now() const {
  return context_.service<ClockService>().clock().now();
}

QString SubscriptionRevisionCoordinator::fingerprint(const QStringList& pool) const {
  return pool.join(u',') + u'|' + QString::number(storedRevision_.value_or(-1));
}

bool SubscriptionRevisionCoordinator::poolExhausted(const QStringList& pool) const {
  return degradeFingerprint_ == fingerprint(pool) && degradeCount_ >= kMaxRoundAttempts;
}

QCoro::Task<void> SubscriptionRevisionCoordinator::start() {
  started_ = true;
  ++epoch_;
  auto& prefs = context_.service<PreferencesStore>();
  auto opening = prefs.open();
  co_await std::move(opening);
  storedRevision_ = prefs.getInt(kRevisionKey);
}

void SubscriptionRevisionCoordinator::stop() {
  started_ = false;
  if (round_) {
    round_->complete();
    round_.reset();
  }
  refreshing_ = false;
  cooldownUntil_.reset();
  pendingPool_.reset();
  degradeCount_ = 0;
  degradeFingerprint_.reset();
  degradeExhaustedLogged_ = false;
  unconfirmedCount_ = 0;
  unconfirmedTarget_.reset();
  unconfirmedStopLogged_ = false;
  if (debtOwedSince_)
    appLog(QStringLiteral("[config-debt] dropped at stop (owed since %1)")
               .arg(debtOwedSince_->toString(Qt::ISODateWithMs)));
  debtOwedSince_.reset();
  ++epoch_;
  storedRevision_.reset();
  notice.set(std::nullopt);
}

QCoro::Task<void> SubscriptionRevisionCoordinator::runRefreshRound(qint64 target,
                                                                   RoundOptions options) {
  if (!started_) co_return;
  if (round_) {
    SharedTask<void> running = round_->task();
    co_await running;
    co_return;
  }
  if (cooldownUntil_ && now() < *cooldownUntil_) co_return;
  auto running = runRound(this, target, std::move(options));
  co_await std::move(running);
}

QCoro::Task<void> roundBody(SubscriptionRevisionCoordinator* self, qint64 target,
                            RoundOptions options, qint64 epoch, bool* debtConfirmed) {
  const auto moved = [&] { return !self->started_ || self->epoch_ != epoch; };
  const auto carryPending = [&] {
    if (!self->pendingPool_ && options.pool) self->pendingPool_ = options.pool;
  };
  const auto cool = [&] { self->cooldownUntil_ = self->now().addSecs(kRoundCooldown.count()); };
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
      self->storedRevision_ = taken;
      try {
        auto saving = self->context_.service<PreferencesStore>().setInt(kRevisionKey, *taken);
        co_await std::move(saving);
      } catch (...) {
        warn(QStringLiteral("[Coordinator] 持久化 subscription_revision=%1 失败,下次冷启动可能漏掉一次刷新: %2")
                 .arg(*taken)
                 .arg(describeException(std::current_exception())));
      }
    }
    if (moved()) co_return;
    bool stopNotice = false;
    if (confirmed) {
      self->cooldownUntil_.reset();
      self->unconfirmedCount_ = 0;
      self->unconfirmedTarget_.reset();
      self->unconfirmedStopLogged_ = false;
    } else {
      cool();
      if (options.explicitTarget) {
        if (self->unconfirmedTarget_ != target) {
          self->unconfirmedTarget_ = target;
          self->unconfirmedCount_ = 0;
          self->unconfirmedStopLogged_ = false;
        }
        ++self->unconfirmedCount_;
        if (self->unconfirmedCount_ < kMaxRoundAttempts) {
          warn(QStringLiteral("[Coordinator] revision=%1 未确认进内核(%2/3),60s 冷却后重试")
                   .arg(target)
                   .arg(self->unconfirmedCount_));
        } else if (!self->unconfirmedStopLogged_) {
          self->unconfirmedStopLogged_ = true;
          stopNotice = true;
          warn(QStringLiteral("[Coordinator] revision=%1 连续 %2 次「fetch 成功但未确认进内核」—— 停止自动重试。"
                              "基线**未**推进,故服务端 bump 或下次启动会自动解锁;`.bin` 里已是新配置,下次启动即生效。")
                   .arg(target)
                   .arg(self->unconfirmedCount_));
          self->notice.set(localizedMessage(QStringLiteral("The line configuration was downloaded but whether it took effect is unconfirmed; if it did not, please restart the app"), QStringLiteral("profileLinesDownloadedUnconfirmed")));
        }
      }
    }
    if (taken && *taken < target)
      warn(QStringLiteral("[Coordinator] 合并进更早的刷新(applied=%1 < target=%2),目标留待下轮补拉")
               .arg(*taken)
               .arg(target));
    if (!r.appliedEntryIps) {
      auto yielding = yieldOnce();
      co_await std::move(yielding);
      if (self->epoch_ != epoch) co_return;
      const QString print = self->fingerprint(options.pool.value_or(QStringList()));
      if (self->degradeFingerprint_ != print) {
        self->degradeFingerprint_ = print;
        self->degradeCount_ = 0;
        self->degradeExhaustedLogged_ = false;
      }
      ++self->degradeCount_;
      cool();
      if (self->degradeCount_ < kMaxRoundAttempts) {
        carryPending();
        warn(QStringLiteral("[entry-ips] transform 降级(%1/3,指纹 %2),60s 冷却后重试")
                 .arg(self->degradeCount_)
                 .arg(print));
      } else {
        self->pendingPool_.reset();
        if (!self->degradeExhaustedLogged_) {
          self->degradeExhaustedLogged_ = true;
          warn(QStringLiteral("[entry-ips] transform 连续降级 %1 次(指纹 %2)—— 停止自动重试。基线已如实记为"
                              "「未应用」,故换池 / revision bump 后会自动解锁重试。")
                   .arg(self->degradeCount_)
                   .arg(print));
        }
      }
    } else {
      self->degradeCount_ = 0;
      self->degradeFingerprint_.reset();
      self->degradeExhaustedLogged_ = false;
      if (confirmed)
        self->notice.set(localizedMessage(QStringLiteral("Connection details were updated automatically"), QStringLiteral("profileConnectionInfoUpdated")));
      else if (!stopNotice)
        self->notice.set(r.observation == ApplyObservation::notApplied
                             ? localizedMessage(QStringLiteral("The line configuration was downloaded but could not be applied"), QStringLiteral("profileLinesDownloadedNotApplied"))
                             : localizedMessage(QStringLiteral("The configuration was saved; whether it took effect is still being confirmed"), QStringLiteral("profileSavedApplyPending")));
      auto yielding = yieldOnce();
      co_await std::move(yielding);
      if (self->epoch_ != epoch) co_return;
      try {
        const QStringList latest = self->context_.service<SubscriptionService>().loadEntryServerIps();
        if (latest == *r.appliedEntryIps)
          self->pendingPool_.reset();
        else
          self->pendingPool_ = latest;
      } catch (...) {
        warn(QStringLiteral("[entry-ips] 对账最新入口池失败,保留既有待补跑: %1")
                 .arg(describeException(std::current_exception())));
      }
    }
  }
}

QCoro::Task<void> runRound(SubscriptionRevisionCoordinator* self, qint64 target,
                           RoundOptions options) {
  const qint64 epoch = self->epoch_;
  self->round_.emplace();
  Completer<void> mine = *self->round_;
  const quint64 seq = ++self->roundSeq_;
  self->refreshing_ = true;
  const auto moved = [&] { return !self->started_ || self->epoch_ != epoch; };
  bool debtConfirmed = false;
  std::exception_ptr failure;
  try {
    auto body = roundBody(self, target, options, epoch, &debtConfirmed);
    co_await std::move(body);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !moved()) {
    if (options.configDebtRetry) {
      appLog(QStringLiteral("[config-debt] retry threw, no failure cooldown added (confirmedInCore=%1): %2")
                 .arg(debtConfirmed ? QStringLiteral("true") : QStringLiteral("false"),
                      describeException(failure)),
             LogLevel::warning);
    } else {
      self->cooldownUntil_ = self->now().addSecs(kRoundCooldown.count());
      if (!self->pendingPool_ && options.pool) self->pendingPool_ = options.pool;
      appLog(QStringLiteral("[Coordinator] refresh error: %1, cooling down%2")
                 .arg(describeException(failure),
                      options.pool ? QStringLiteral(" (entry-ip pending 已挂回待重试)") : QString()),
             LogLevel::warning);
    }
  }
  if (self->epoch_ == epoch && self->round_ && self->roundSeq_ == seq) {
    self->refreshing_ = false;
    self->round_.reset();
  }
  mine.complete();
  if (self->pendingPool_ && self->epoch_ == epoch && self->ports_.entryPoolTrigger) {
    SubscriptionRevisionCoordinator* coordinator = self;
    QTimer::singleShot(0, [coordinator, epoch] {
      if (coordinator->epoch_ != epoch || !coordinator->pendingPool_) return;
      coordinator->ports_.entryPoolTrigger(*coordinator->pendingPool_);
    });
  }
}

QCoro::Task<void> SubscriptionRevisionCoordinator::noteConfigOwed(QString reason) {
  try {
    try {
      auto removing = context_.service<PreferencesStore>().remove(QStringLiteral("client_last_config_refresh"));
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
    appLog(QStringLiteral("[config-debt] owed since %1: %2")
               .arg(debtOwedSince_->toString(Qt::ISODateWithMs), reason));
  } catch (...) {
    warn(QStringLiteral("[config-debt] bookkeeping failed: %1")
             .arg(describeException(std::current_exception())));
  }
}

}  // namespace quorvex
