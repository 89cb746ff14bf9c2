#include "api/entry_pool.h"

#include <QPointer>
#include <stdexcept>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/async/revision_gate.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"

namespace quorvex {
namespace {

QString firstTwo(const QStringList& pool) { return pool.mid(0, 2).join(','); }

}  // namespace

Coordinator::Coordinator(AppContext& context) : context_(context) {}
Coordinator::~Coordinator() = default;

void Coordinator::start() { started = true; }

void Coordinator::stop() {
  started = false;
  ++epoch;
  if (announced_) announced_->reset();
}

bool Coordinator::wantsRound(qint64 revision) const {
  return storedRevision && revision > *storedRevision &&
         (unconfirmedAttempts < 3 || unconfirmedRevision != revision);
}

RevisionGate& Coordinator::announcedRounds() {
  if (!announced_)
    announced_ = std::make_unique<RevisionGate>(QStringLiteral("[Coordinator] "), RevisionGate::kAnnouncedFetchInterval,
                                                &context_.service<ClockService>().clock());
  return *announced_;
}

QString Coordinator::entryPoolFingerprint(const std::optional<QStringList>& pool) const {
  return pool.value_or(QStringList{}).join(',') + "|" +
         QString::number(storedRevision.value_or(-1));
}

void Coordinator::runRound(qint64 revision, std::optional<QStringList> pool, bool announced) {
  if (refreshRound_) refreshRound_(revision, std::move(pool), announced);
}

void Coordinator::onEntryPoolChanged(QStringList pool) {
  if (degradeAttempts >= 3 && degradeFingerprint == entryPoolFingerprint(pool)) {
    if (!degradeExhaustedLogged) {
      degradeExhaustedLogged = true;
      appLog(QStringLiteral("[entry-ips] 当前指纹已耗尽降级重试额度,后续同指纹触发一律跳过(换池或 "
                            "revision bump 后自动解锁)"),
             LogLevel::warning);
    }
    return;
  }
  const qint64 now = appClock().nowMs();
  const bool defer = !started || refreshInFlight ||
                     (entryTriggerCooldownUntil && now < *entryTriggerCooldownUntil) ||
                     (errorCooldownUntil && now < *errorCooldownUntil);
  if (defer) {
    pendingEntryPool = pool;
    return;
  }
  pendingEntryPool.reset();
  entryTriggerCooldownUntil = now + kEntryTriggerCooldownMs;
  runRound(storedRevision.value_or(0), pool, false);
}

QCoro::Task<> Coordinator::observeRevision(qint64 revision, std::optional<qint64> issuedEpoch) {
  if (!started) co_return;
  if (issuedEpoch && *issuedEpoch != epoch) {
    appLog(QStringLiteral("[Coordinator] 丢弃跨会话的迟到 revision=%1 (issued_epoch=%2, current=%3)")
               .arg(revision)
               .arg(*issuedEpoch)
               .arg(epoch),
           LogLevel::warning);
    co_return;
  }
  if (!storedRevision) {
    storedRevision = revision;
    const bool ok =
        co_await context_.service<PreferencesStore>().setInt("client_subscription_revision", revision);
    if (!ok)
      appLog(QStringLiteral("[Coordinator] 持久化 subscription_revision=%1 失败,下次冷启动可能漏掉一次刷新: "
                            "prefs flush returned false")
                 .arg(revision),
             LogLevel::warning);
    co_return;
  }
  if (!wantsRound(revision)) co_return;
  // A revision that rises on every answer would start a round on every
  // answer; the one held back runs when the minute ends, if still newer.
  const bool now = announcedRounds().admit(revision, [this](qint64 held) {
    if (started && wantsRound(held)) runRound(held, std::nullopt, true);
  });
  if (now) runRound(revision, std::nullopt, true);
}

EntryPoolSink::EntryPoolSink(AppContext& context) : context_(context) {}

QCoro::Task<> EntryPoolSink::queueEntryCommit(quint64 seq, qint64 issuedEpoch,
                                              std::optional<QStringList> pool,
                                              bool transportFields) {
  if (pool && !transportFields && seq <= adoptedValue_) {
    appLog(QStringLiteral("[entry-ips] 丢弃迟到响应的入口池写入(seq=%1 <= 已采纳 %2)")
               .arg(seq)
               .arg(adoptedValue_),
           LogLevel::warning);
    co_return;
  }
  AppContext* context = &context_;
  std::weak_ptr<bool> life = alive_;
  auto step = chain_.run(
      [context, life, seq, issuedEpoch, pool, transportFields] {
        return commitStep(context, life, seq, issuedEpoch, pool, transportFields);
      });
  co_await std::move(step);
}

// Runs on the chain; reads the sink's counters afresh after every wait.
QCoro::Task<> EntryPoolSink::commitStep(AppContext* context, std::weak_ptr<bool> life,
                                        quint64 seq, qint64 issuedEpoch,
                                        std::optional<QStringList> pool, bool transportFields) {
  quint64* adopted = &context->service<EntryPoolSink>().adoptedValue_;
  if (pool) {
    if (*adopted >= seq) {
      appLog(QStringLiteral("[entry-ips] 丢弃迟到响应的入口池写入(seq=%1 <= 已采纳 %2)—— 防止新池被旧池覆盖")
                 .arg(seq)
                 .arg(*adopted),
             LogLevel::warning);
    } else if (issuedEpoch == context->service<Coordinator>().epoch) {
      try {
        auto work = commit(context, *pool);
        co_await std::move(work);
        if (life.expired()) co_return;
        context->service<EntryPoolSink>().adoptedValue_ = seq;
      } catch (...) {
        appLog("[entry-ips] 入口池提交失败,不推进水位(下个响应会重试): " +
                   describeException(std::current_exception()),
               LogLevel::warning);
      }
    } else {
      appLog(QStringLiteral("[entry-ips] 丢弃跨会话的入口池写入(issued_epoch=%1)").arg(issuedEpoch),
             LogLevel::warning);
    }
  }
  if (transportFields) {
    quint64& claimed = context->service<EntryPoolSink>().claimedValue_;
    if (seq > claimed)
      claimed = seq;
    else
      appLog(QStringLiteral("[ipc-transport] stale-response dropped (seq=%1 <= claimed=%2)")
                 .arg(seq)
                 .arg(claimed),
             LogLevel::warning);
  }
}

QCoro::Task<> EntryPoolSink::commit(AppContext* context, QStringList pool) {
  auto& prefs = context->service<PreferencesStore>();
  auto trigger = [context, pool](const QString& reason) {
    try {
      context->service<Coordinator>().onEntryPoolChanged(pool);
    } catch (...) {
      appLog("[entry-ips] 触发订阅刷新失败（" + reason + "，等下次自然刷新收敛）: " +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  };
  const QStringList stored = prefs.getStringList("client_entry_server_ips").value_or(QStringList{});
  const auto baseline = prefs.getStringList("client_entry_server_ips_applied");
  const bool baselineBehind = !baseline || *baseline != pool;
  if (stored != pool) {
    QPointer<PreferencesStore> store(&prefs);
    const bool flushed = co_await prefs.setStringList("client_entry_server_ips", pool);
    // The store went with the context while it wrote: nothing of it may be
    // read now, and the pool was not adopted.
    if (!store || store->isClosing()) throw std::runtime_error("preferences store closed");
    if (flushed) {
      if (pool.isEmpty())
        appLog(QStringLiteral("[entry-ips] cleared by server (was %1)").arg(stored.size()));
      else
        appLog(QStringLiteral("[entry-ips] updated count=%1 first=%2 (was %3)")
                   .arg(pool.size())
                   .arg(firstTwo(pool))
                   .arg(stored.size()));
      trigger(QStringLiteral("池已落盘"));
    } else {
      const bool equal = prefs.getStringList("client_entry_server_ips").value_or(QStringList{}) == pool;
      appLog(QStringLiteral("[entry-ips] 落盘失败 durable=unknown memory_has_new_pool=%1 count=%2 (was %3): "
                            "saveEntryServerIps(%2 ips) failed: prefs flush returned false")
                 .arg(equal ? "true" : "false")
                 .arg(pool.size())
                 .arg(stored.size()),
             LogLevel::warning);
      if (equal) trigger(QStringLiteral("仅内存生效、磁盘未确认"));
    }
  } else if (baselineBehind) {
    trigger(QStringLiteral("缓存已新但基线未推进"));
  }
}

}  // namespace quorvex
