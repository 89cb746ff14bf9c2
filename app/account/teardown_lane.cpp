#include "account/teardown_lane.h"

#include <chrono>

#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/secure_storage.h"

namespace quorvex {

using namespace std::chrono_literals;
using auth_detail::guarded;
using auth_detail::u8;

namespace {
constexpr auto kLaneBudget = 5000ms;
constexpr auto kStepBudget = 6000ms;
}  // namespace

TeardownLane::TeardownLane(std::shared_ptr<AuthSessionState> state, AuthPeers peers)
    : state_(std::move(state)), peers_(std::move(peers)) {}

TeardownLane::Slot TeardownLane::takeSlot() {
  Slot slot{tail_, Completer<>()};
  tail_ = slot.done.task();
  return slot;
}

std::shared_ptr<LaneLease> TeardownLane::takeLease() {
  auto lease = std::make_shared<LaneLease>();
  lease->done = takeSlot().done;
  return lease;
}

bool TeardownLane::isStepCurrent(const QString& step, quint64 g) const {
  if (g == state_->generation()) return true;
  appLog(QStringLiteral("[auth] 跳过销毁步骤 \"%1\" —— 新会话已接管(本条销毁属于代次 %2,现 %3);"
                        "宁可留残余,也绝不清新账号的数据")
             .arg(step).arg(g).arg(state_->generation()),
         LogLevel::warning);
  return false;
}

QCoro::Task<> TeardownLane::runStep(QString name, std::function<QCoro::Task<>()> action) {
  return runStepOn(shared_from_this(), std::move(name), std::move(action));
}

QCoro::Task<> TeardownLane::runStepOn(std::shared_ptr<TeardownLane> self, QString name,
                                      std::function<QCoro::Task<>()> action) {
  const qint64 start = appClock().monotonicMs();
  try {
    auto raced = withBudget<void>(action(), kStepBudget);
    BudgetResult<void> r = co_await std::move(raced);
    if (r.timedOut()) {
      self->restartRequired_ = true;
      appLog(QStringLiteral("[auth] destructive step \"%1\" 超过 6s —— **不再等待**,继续后续清理"
                            "(该步仍在后台跑,不取消);为防迟到副作用破坏新账号,本进程后续登录将要求重启应用")
                 .arg(name),
             LogLevel::warning);
      co_return;
    }
    r.rethrowIfFailed();
    appLog(QStringLiteral("[auth] destructive step \"%1\" 完成 in %2ms")
               .arg(name)
               .arg(appClock().monotonicMs() - start));
  } catch (...) {
    appLog(QStringLiteral("[auth] destructive step \"%1\" 抛出(继续后续清理): ").arg(name) +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<bool> TeardownLane::clearTokens(QString tag, quint64 generation) {
  return clearTokensOn(shared_from_this(), std::move(tag), generation);
}

QCoro::Task<bool> TeardownLane::clearTokensOn(std::shared_ptr<TeardownLane> self, QString tag, quint64 g) {
  if (!self->isStepCurrent(QStringLiteral("SecureStorage.clearTokens"), g)) co_return false;
  try {
    auto clear = self->peers_.storage().clearTokens();
    const bool ok = co_await std::move(clear);
    if (!ok)
      appLog("[auth] " + tag +
                 ": durable token clear was not verified; terminal state is deferred until the "
                 "bounded post-clearAll retry",
             LogLevel::warning);
    co_return ok;
  } catch (...) {
    appLog("[auth] " + tag + ": durable token clear failed; terminal state is NOT published yet: " +
               describeException(std::current_exception()),
           LogLevel::warning);
    co_return false;
  }
}

QCoro::Task<> TeardownLane::run(std::shared_ptr<TeardownLane> self, Slot slot, QString reason,
                                QString key, Body body, quint64 g) {
  try {
    co_await slot.previous;
  } catch (...) {
    // The previous teardown logged its own failure; the lane only waits for its end.
  }
  try {
    auto running = body(g);
    co_await std::move(running);
  } catch (...) {
    appLog(QStringLiteral("[auth] destructive(%1) 抛出(已吞,后续条目不受影响): ").arg(reason) +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  slot.done.complete();
  if (self->teardownKey_ == key) {
    self->teardownKey_.reset();
    self->teardown_.reset();
  }
}

SharedTask<> TeardownLane::start(const QString& kind, const QString& reason, Body body) {
  const QString currentKey = QStringLiteral("%1:%2").arg(state_->generation()).arg(kind);
  if (teardown_ && teardownKey_ == currentKey) {
    appLog(QStringLiteral("[auth] destructive(%1) 命中同组同代次合并(key=%2)—— 等待既有清理,不重跑")
               .arg(reason, currentKey));
    return *teardown_;
  }
  state_->invalidateAndBump("teardown:" + reason);
  const auto hooks = peers_.hooks;
  guarded(QStringLiteral("[auth] retireReadyEntry failed (continue): "),
          [&] { if (hooks->retireReadyEntry) hooks->retireReadyEntry("teardown:" + reason); });
  const quint64 g = state_->generation();
  const QString key = QStringLiteral("%1:%2").arg(g).arg(kind);
  teardownKey_ = key;
  auto running = SharedTask<>::start(run(shared_from_this(), takeSlot(), reason, key, std::move(body), g));
  if (teardownKey_ == key) teardown_ = running;
  return running;
}

QCoro::Task<bool> TeardownLane::waitDrained() { return waitDrainedOn(shared_from_this()); }

QCoro::Task<bool> TeardownLane::waitDrainedOn(std::shared_ptr<TeardownLane> self) {
  const qint64 start = appClock().monotonicMs();
  for (;;) {
    SharedTask<> tail = self->tail_;
    if (tail.isReady()) co_return true;
    const qint64 left = kLaneBudget.count() - (appClock().monotonicMs() - start);
    if (left <= 0) co_return false;
    auto raced = withBudget<void>(tail.wait(), std::chrono::milliseconds(left));
    BudgetResult<void> r = co_await std::move(raced);
    if (r.timedOut()) co_return false;
  }
}

QCoro::Task<bool> TeardownLane::awaitDrain(QString tag) { return awaitDrainOn(shared_from_this(), std::move(tag)); }

QCoro::Task<bool> TeardownLane::awaitDrainOn(std::shared_ptr<TeardownLane> self, QString tag) {
  const QString prefix = "[auth] " + tag + u8("(POST 前): ");
  if (self->restartRequired_) {
    appLog(prefix + u8("上一条账号清理有步骤超时且仍可能在后台运行 —— **拒绝在同一进程建立新会话**,请重启应用"),
           LogLevel::warning);
    co_return false;
  }
  const qint64 start = appClock().monotonicMs();
  try {
    auto wait = waitDrainedOn(self);
    const bool drained = co_await std::move(wait);
    if (!drained) {
      appLog(prefix + u8("等待 teardown 超过 5s —— **放弃本次**"), LogLevel::warning);
      co_return false;
    }
  } catch (...) {
    appLog(prefix + u8("等待 teardown 时异常 —— **放弃本次**: ") + describeException(std::current_exception()),
           LogLevel::warning);
    co_return false;
  }
  if (self->restartRequired_) {
    appLog(prefix + "teardown drained but left a potentially running native step —— reject this "
                    "attempt until app restart",
           LogLevel::warning);
    co_return false;
  }
  const qint64 took = appClock().monotonicMs() - start;
  if (took > 200) appLog(prefix + QStringLiteral("等销毁车道排空用了 %1ms(未超时,继续)").arg(took));
  co_return true;
}

}  // namespace quorvex
