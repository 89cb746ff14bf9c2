#pragma once
// The app updates' process-wide services in their starting state: the
// coordinator that turns the service's hints into a check and the registry
// of revoked builds.
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/async/shared_task.h"
#include "foundation/json/json.h"

#include "models/enums/service_enums.h"
#include "foundation/port_audit.h"

namespace quorvex {

struct ApiMetaHooks;

class UpdateController;
class UpdateStateStore;

struct UpdateInfo;
class Timer;

// "[UpdateRefreshCoordinator]": turns the service's update hints into an
// update check after a random delay, and hands an accepted offer to the
// dispatcher once per build and urgency within a day.
class UpdateRefreshCoordinator {
 public:
  using Dispatcher = std::function<QCoro::Task<DispatchOutcome>(UpdateInfo info)>;
  static constexpr qint64 kDedupMs = 86400000;
  static constexpr qint64 kCooldownMs = 60000;

  UpdateRefreshCoordinator();
  ~UpdateRefreshCoordinator();

  HintJitterState phase = HintJitterState::idle;
  bool started = false;
  bool fetchInFlight = false;
  // Raised whenever a delayed check is scheduled or cancelled.
  int generation = 0;
  // The running build; below 1 counts as 0.
  int localBuild = 0;
  Dispatcher hintPush;
  bool waiterPending = false;
  // A whole number from lo to hi inclusive; the delay before a check.
  std::function<int(int lo, int hi)> random;
  // The update checks; without one the start-up checks are skipped and
  // hints are ignored.
  UpdateController* controller = nullptr;

  // A second start while started does nothing.
  void start(int localBuild, Dispatcher dispatcher);
  // Sign-out: the delayed check is cancelled and hints wait for the next start.
  void stop();
  QCoro::Task<> onHintReceived(qint64 versionCode, QString urgency);
  // The delay window in minutes for an urgency.
  static std::pair<int, int> jitterMinutes(const QString& urgency);

  // The start-up checks, started and not awaited: the controller's
  // start-up step, the delayed automatic check and the stored hint's.
  QCoro::Task<> runStartupChecks();
  // The window came back: an offer its hiding held back is made now.
  void onWindowShown();

  std::optional<qint64> scheduledVersion() const { return phase == HintJitterState::scheduled ? std::optional(pendingVersion_) : std::nullopt; }

 private:
  void cancelJitter();
  QCoro::Task<> afterJitter(int generation);

  std::unique_ptr<Timer> timer_;
  qint64 pendingVersion_ = 0;
  QString pendingUrgency_;
  std::optional<qint64> cooldownUntilMs_;
  std::optional<std::pair<qint64, QString>> lastDispatched_;
  std::optional<qint64> offerHiddenVersion_;
 public:
  QV_PORTS(random)
};

// A build the service withdrew, as latched.
struct RevocationTombstone {
  qint64 version_code = 0;
  QString version_name;
  qint64 revoked_at = 0;
  qint64 first_seen_at = 0;
  bool operator==(const RevocationTombstone&) const = default;
};

// "[update-revoke]": the builds the service withdrew. A tombstone is never
// removed by a later envelope; the set is kept in the update state store
// once one is attached, and each newly latched build is handed to the
// listeners (the cleanups) once.
class UpdateRevocationRegistry {
 public:
  using Listener = std::function<void(qint64 versionCode)>;
  static constexpr int kMaxEnvelopeEntries = 128;
  static constexpr int kMaxTombstones = 1024;
  static constexpr int kMaxEnvelopeChars = 32768;

  UpdateRevocationRegistry();
  // Where the set is kept; without one the registry is memory-only.
  void attach(std::shared_ptr<UpdateStateStore> store) { store_ = std::move(store); }

  // Validates, latches and tells the listeners. Never throws.
  QCoro::Task<> onEnvelope(Json envelope);
  // The gate: true when the build must be refused; logs its answer.
  bool isRevoked(qint64 versionCode, const QString& gate);
  bool isRevokedInMemory(qint64 versionCode) const { return tombstones_.count(versionCode) != 0; }
  // Reads the stored set once, at most 3 s; a late read still merges.
  QCoro::Task<> ensureLoaded();
  void addListener(Listener listener) { listeners_.push_back(std::move(listener)); }

  RevocationDiskState diskState() const { return diskState_; }
  const std::map<qint64, RevocationTombstone>& tombstones() const { return tombstones_; }
  int listenerCount() const { return int(listeners_.size()); }
  QString lastRejectReason() const { return lastRejectReason_; }
  int resetEpoch() const { return resetEpoch_; }
  int resetCount() const { return resetCount_; }
  std::optional<bool> lastResetClearOk() const { return lastResetClearOk_; }
  std::optional<bool> lastPersistOk() const { return lastPersistOk_; }
  int persistFailureCount() const { return persistFailureCount_; }

  // The local data reset: every tombstone goes, the set counts as read, and
  // an empty set is written behind the persists already queued. A read still
  // running is discarded when it ends.
  void beginLocalReset();
  // Waits at most 3 s for the reset's write; a time-out or an error is
  // false. The answer is kept as the last reset's clear.
  QCoro::Task<bool> awaitResetPersist();
  // What the diagnostics read: the disk state, the counts and flags, and the
  // first 64 tombstones by build.
  Json summary() const;

  // The reason an envelope is refused, or none when it may be latched.
  static std::optional<QString> rejectReason(const Json& envelope);
  static std::optional<RevocationTombstone> readTombstone(const Json& entry);

 private:
  QCoro::Task<> load();
  // Appends one write to the chain; answers whether it was written.
  QCoro::Task<bool> persist();
  QCoro::Task<bool> writeAfter(std::optional<SharedTask<bool>> previous);
  QCoro::Task<bool> write();
  void tell(qint64 versionCode);

  std::shared_ptr<UpdateStateStore> store_;
  std::map<qint64, RevocationTombstone> tombstones_;
  std::vector<Listener> listeners_;
  RevocationDiskState diskState_ = RevocationDiskState::notLoaded;
  std::optional<SharedTask<void>> loading_;
  std::optional<SharedTask<bool>> chain_;
  std::optional<SharedTask<bool>> resetPersist_;
  bool persistDeferred_ = false;
  bool warnedOnce_ = false;
  QString lastRejectReason_;
  int resetEpoch_ = 0;
  int resetCount_ = 0;
  int persistGeneration_ = 0;
  std::optional<qint64> lastEnvelopeAt_;
  std::optional<bool> lastResetClearOk_;
  std::optional<bool> lastPersistOk_;
  int persistFailureCount_ = 0;
};

// The update's answers' meta owners: every answer's update hint to the
// refresh coordinator (an answer without one asks nothing), and its active
// revocations to the registry ("update.hint", "update.revocations").
void addUpdateMetaOwners(ApiMetaHooks& meta, UpdateRefreshCoordinator& hints, UpdateRevocationRegistry& registry);

}  // namespace quorvex
