#pragma once
// Keeps the subscription revision the client has taken and runs refresh
// rounds: one fetch each, the stored revision advanced only when the core
// confirmed the new configuration. The same rounds carry the service's
// entry address pool into the configuration and pay a configuration debt.
// Start, heartbeat and stop belong to the callers; an epoch makes every
// round that outlives a stop change nothing.
//
// The bookkeeping the API layer's triggers decide on (started, refreshing,
// cool-down, the entry pool's 5 min throttle, the pending pool, the epoch,
// the stored revision and the retry counts) lives in the API layer's
// `Coordinator`, so its triggers see the rounds run here; this object
// installs itself as that coordinator's refresh round.
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "api/entry_pool.h"
#include "foundation/async/shared_task.h"
#include "foundation/port_audit.h"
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
  ~SubscriptionRevisionCoordinator();
  SubscriptionRevisionCoordinator(const SubscriptionRevisionCoordinator&) = delete;
  SubscriptionRevisionCoordinator& operator=(const SubscriptionRevisionCoordinator&) = delete;

  struct Ports {
    // Unset: the subscription service's fetch.
    std::function<QCoro::Task<SubscriptionFetchResult>()> fetch;
    // The entry-pool trigger, handed the pending pool after a round; unset
    // uses the API layer's (which throttles pool rounds to one per 5 min).
    std::function<void(QStringList pool)> entryPoolTrigger;
    QV_PORTS(fetch, entryPoolTrigger)
  };
  Ports& ports() { return ports_; }

  QCoro::Task<void> start();
  void stop();
  // Never throws.
  QCoro::Task<void> runRefreshRound(qint64 target, RoundOptions options = {});
  QCoro::Task<void> noteConfigOwed(QString reason);
  // Hands a pool to the entry-pool trigger (the heartbeat does this with
  // the pending pool before each request).
  void onEntryPoolSeen(QStringList pool);

  StateHolder<std::optional<QString>> notice{QStringLiteral("coordinatorNotice"), std::nullopt};
  // The heartbeat's "account_status"; "active" again at stop.
  StateHolder<QString> accountStatus{QStringLiteral("coordinatorAccountStatus"), QStringLiteral("active")};

  bool started() const { return shared_.started; }
  bool refreshing() const { return shared_.refreshInFlight; }
  qint64 epoch() const { return shared_.epoch; }
  std::optional<qint64> storedRevision() const { return shared_.storedRevision; }
  std::optional<QDateTime> cooldownUntil() const;
  std::optional<QDateTime> poolThrottleUntil() const;
  std::optional<QStringList> pendingPool() const { return shared_.pendingEntryPool; }
  int unconfirmedCount() const { return shared_.unconfirmedAttempts; }
  int degradeCount() const { return shared_.degradeAttempts; }
  std::optional<QDateTime> debtOwedSince() const { return debtOwedSince_; }
  // The debt is paid (settled by a download, or its one retry is starting).
  void clearDebt() { debtOwedSince_.reset(); }
  // The drain's last logged status ("idle" or the waiting description), so
  // it logs changes only; a new debt forgets it.
  std::optional<QString> debtStatusText() const { return debtStatusText_; }
  void setDebtStatusText(std::optional<QString> text) { debtStatusText_ = std::move(text); }
  // A pool whose fingerprint used up its attempts is not carried again.
  bool poolExhausted(const QStringList& pool) const;

 private:
  friend QCoro::Task<void> runRound(SubscriptionRevisionCoordinator* self, qint64 target,
                                    RoundOptions options);
  friend QCoro::Task<void> roundBody(SubscriptionRevisionCoordinator* self, qint64 target,
                                     RoundOptions options, qint64 epoch, bool* debtConfirmed);
  QDateTime now() const;
  void coolDown();
  bool coolingDown() const;
  QString fingerprint(const QStringList& pool) const;

  AppContext& context_;
  Coordinator& shared_;
  Ports ports_;
  std::optional<Completer<void>> round_;
  quint64 roundSeq_ = 0;
  std::optional<QDateTime> debtOwedSince_;
  std::optional<QString> debtStatusText_;
};


class PreferencesStore;
// The subscription revision the last session stored, read from the
// preferences themselves: the revision coordinator may not have started yet.
QCoro::Task<std::optional<QString>> storedRevisionText(PreferencesStore* store);

}  // namespace quorvex
