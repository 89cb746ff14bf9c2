#pragma once
// Keeps the subscription revision the client has taken and runs refresh
// rounds: one fetch each, the stored revision advanced only when the core
// confirmed the new configuration. The same rounds carry the service's
// entry address pool into the configuration and pay a configuration debt.
// Start, heartbeat and stop belong to the callers; an epoch makes every
// round that outlives a stop change nothing.
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "foundation/async/shared_task.h"
#include "profiles/subscription_service.h"
#include "state/state_holder.h"

namespace quorvex {

class AppContext;

inline constexpr int kMaxRoundAttempts = 3;
inline constexpr std::chrono::seconds kRoundCooldown{60};

struct RoundOptions {
  std::optional<QStringList> pool;
  bool explicitTarget = false;
  bool configDebtRetry = false;
};

class SubscriptionRevisionCoordinator {
 public:
  explicit SubscriptionRevisionCoordinator(AppContext& context);

  struct Ports {
    // Unset: the subscription service's fetch.
    std::function<QCoro::Task<SubscriptionFetchResult>()> fetch;
    // The entry-pool trigger, handed the pending pool after a round.
    std::function<void(QStringList pool)> entryPoolTrigger;
  };
  Ports& ports() { return ports_; }

  QCoro::Task<void> start();
  void stop();
  // Never throws.
  QCoro::Task<void> runRefreshRound(qint64 target, RoundOptions options = {});
  QCoro::Task<void> noteConfigOwed(QString reason);

  StateHolder<std::optional<QString>> notice{QStringLiteral("coordinatorNotice"), std::nullopt};

  bool started() const { return started_; }
  bool refreshing() const { return refreshing_; }
  qint64 epoch() const { return epoch_; }
  std::optional<qint64> storedRevision() const { return storedRevision_; }
  std::optional<QDateTime> cooldownUntil() const { return cooldownUntil_; }
  std::optional<QStringList> pendingPool() const { return pendingPool_; }
  int unconfirmedCount() const { return unconfirmedCount_; }
  int degradeCount() const { return degradeCount_; }
  std::optional<QDateTime> debtOwedSince() const { return debtOwedSince_; }
  // A pool whose fingerprint used up its attempts is not carried again.
  bool poolExhausted(const QStringList& pool) const;

 private:
  friend QCoro::Task<void> runRound(SubscriptionRevisionCoordinator* self, qint64 target,
                                    RoundOptions options);
  friend QCoro::Task<void> roundBody(SubscriptionRevisionCoordinator* self, qint64 target,
                                     RoundOptions options, qint64 epoch, bool* debtConfirmed);
  QDateTime now() const;
  QString fingerprint(const QStringList& pool) const;

  AppContext& context_;
  Ports ports_;
  bool started_ = false;
  std::optional<qint64> storedRevision_;
  bool refreshing_ = false;
  std::optional<Completer<void>> round_;
  quint64 roundSeq_ = 0;
  std::optional<QDateTime> cooldownUntil_;
  std::optional<QStringList> pendingPool_;
  qint64 epoch_ = 0;
  int degradeCount_ = 0;
  std::optional<QString> degradeFingerprint_;
  bool degradeExhaustedLogged_ = false;
  int unconfirmedCount_ = 0;
  std::optional<qint64> unconfirmedTarget_;
  bool unconfirmedStopLogged_ = false;
  std::optional<QDateTime> debtOwedSince_;
};

}  // namespace quorvex
