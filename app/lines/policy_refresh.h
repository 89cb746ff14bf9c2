#pragma once
// "[PolicyRefreshCoordinator]": keeps the failover manager on the current
// policy. It restores the stored snapshot when the session starts, fetches
// the policy when an answer announces a newer revision (one fetch at a
// time; callers during a fetch share it; at most one such fetch a minute),
// and keeps a failed, refused or foreign policy from being fetched again
// for 60 s.
//
//   coordinator.currentUserId = 9; coordinator.currentBuild = 120;
//   co_await coordinator.restoreCachedSnapshot();
//   co_await coordinator.onRevisionReceived(8);
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "api/api_envelope.h"
#include "foundation/async/shared_task.h"
#include "foundation/json/json.h"
#include "foundation/port_audit.h"

namespace quorvex {

class Clock;
class PreferencesStore;
class RegionFailoverManager;
class RevisionGate;
class Timer;

namespace policy_keys {
inline constexpr const char* snapshot = "client_failover_policy_snapshot";
inline constexpr const char* revision = "client_failover_policy_revision";
inline constexpr const char* fetchedAt = "client_failover_policy_fetched_at";
inline constexpr const char* scope = "client_failover_policy_scope";
inline constexpr const char* schemaVersion = "client_failover_schema_version";
inline constexpr const char* minSupportedBuild = "client_failover_min_supported_build";
inline constexpr const char* killSwitch = "client_failover_kill_switch";
inline constexpr const char* globalPause = "client_failover_global_pause";
inline constexpr const char* userToggle = "client_failover_user_toggle";
}  // namespace policy_keys

class PreferencesStore;
class RegionFailoverManager;
// The user's failover switch stored, and only once stored taken by the
// manager; false when the write failed.
QCoro::Task<bool> saveFailoverUserToggle(PreferencesStore* prefs, RegionFailoverManager* manager, bool on);

struct PolicyRefreshPorts {
  // GET "/client-api/v1/subscription/failover-policy"; code 0 with an object
  // in data is an answer.
  std::function<QCoro::Task<ApiEnvelope>()> fetch;
  // The secure storage's scope writer (logs its own failure).
  std::function<QCoro::Task<>(Json scope)> saveScope;
  QV_PORTS(fetch, saveScope)
};

class PolicyRefreshCoordinator {
 public:
  using InstalledByComposition = void;
  // A proactive fetch runs this long after it is asked for.
  static constexpr std::chrono::milliseconds kProactiveDelay{3000};
  // A failed, refused or foreign policy is not fetched again for this long.
  static constexpr std::chrono::milliseconds kFailureCooldown{60000};

  PolicyRefreshCoordinator(RegionFailoverManager& manager, Clock& clock, PreferencesStore& prefs,
                           PolicyRefreshPorts ports);
  ~PolicyRefreshCoordinator();

  RegionFailoverManager& manager() const { return *manager_; }
  Clock& clock() const { return *clock_; }

  // An answer's meta carried this revision. Never throws.
  QCoro::Task<> onRevisionReceived(qint64 revision);
  // One fetch and apply; a call during a fetch waits for it.
  QCoro::Task<> refreshPolicy(qint64 target);
  QCoro::Task<> restoreCachedSnapshot();
  QCoro::Task<> clearAccountCache();
  void scheduleProactiveFetch(QString reason);
  // Sign-out: the pending revision, the proactive timer and the waiters go.
  void resetForSignOut();

  bool fetchInFlight = false;
  std::optional<qint64> knownRevision;
  std::optional<QDateTime> cooldownUntil;
  qint64 currentBuild = 0;
  qint64 currentUserId = 0;
  std::chrono::milliseconds proactiveDelay = kProactiveDelay;
  // Fetches sent; for tests and diagnostics.
  int fetchCount() const { return fetches_; }

 private:
  QCoro::Task<> fetchAndApply(qint64 target);
  // A held announcement's fetch once its interval ended; never throws.
  QCoro::Task<> refreshAnnounced(qint64 revision);
  void coolDown();

  RegionFailoverManager* manager_;
  Clock* clock_;
  PreferencesStore* prefs_;
  PolicyRefreshPorts ports_;
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
  quint64 epoch_ = 0;
  SharedTask<void> inFlight_;
  std::unique_ptr<Timer> proactive_;
  // Fetches that announcements start, at most one a minute.
  std::unique_ptr<RevisionGate> announced_;
  int fetches_ = 0;
};

}  // namespace quorvex
