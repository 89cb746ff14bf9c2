#pragma once
// Process-wide services whose own subsystems are not here yet, as small
// ports in their defined starting state: each is created on first use
// through the context (`context.service<LanClientTracker>()`) and never
// replaced, so a read before any operation sees exactly these values.
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quorvex {

class AppContext;
class Clock;
class StateContainer;
class Timer;

// A value and its listeners, called in the order they subscribed each time
// a value is stored. A listener added during a notification is first
// called by the next one.
template <class T>
class ObservableValue {
 public:
  using Listener = std::function<void(const T&)>;

  explicit ObservableValue(T initial = T()) : value_(std::move(initial)) {}

  const T& value() const { return value_; }
  void set(T next) {
    value_ = std::move(next);
    const qsizetype count = listeners_.size();
    for (qsizetype i = 0; i < count && i < listeners_.size(); ++i) {
      const auto listener = listeners_[i].second;  // a listener may unsubscribe
      if (listener) listener(value_);
    }
  }
  int subscribe(Listener listener) {
    listeners_.append({++lastId_, std::move(listener)});
    return lastId_;
  }
  void unsubscribe(int id) {
    for (auto& entry : listeners_)
      if (entry.first == id) entry.second = nullptr;
  }
  qsizetype listenerCount() const {
    qsizetype n = 0;
    for (const auto& entry : listeners_) n += entry.second ? 1 : 0;
    return n;
  }

 private:
  T value_;
  QList<std::pair<int, Listener>> listeners_;
  int lastId_ = 0;
};

// ---- LAN clients -------------------------------------------------------------

struct LanClientRecord {
  QString address;
  QDateTime firstSeen;
  QDateTime lastSeen;
  qint64 uploadBytes = 0;
  qint64 downloadBytes = 0;
  // Times agree by instant and by their local/UTC flag.
  bool operator==(const LanClientRecord& other) const;
};
// Sorted by firstSeen, oldest first.
using LanClientSnapshot = QList<LanClientRecord>;

// Finds the other machines that use this one's proxy. The polling itself
// belongs to the network environment, which fills `poll` and `container`
// when it starts the tracker; here are its published state, what the
// heartbeat reports of it and its pause and resume.
class LanClientTracker {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{5000};

  LanClientTracker();
  explicit LanClientTracker(AppContext& context);
  explicit LanClientTracker(Clock* clock);
  ~LanClientTracker();
  LanClientTracker(const LanClientTracker&) = delete;
  LanClientTracker& operator=(const LanClientTracker&) = delete;

  ObservableValue<LanClientSnapshot> snapshot;
  bool running = false;
  bool paused = false;
  bool polling = false;
  // The container it was started with: its core overrides say whether
  // other machines may use the proxy at all.
  StateContainer* container = nullptr;
  // One poll of the LAN clients.
  std::function<void()> poll;
  // This machine's own addresses and when they were collected; forgetting
  // the time makes the next poll collect them again.
  QSet<QString> localAddresses;
  std::optional<qint64> localAddressesAtMs;

  // The count the heartbeat sends: the number of clients when there are
  // any; with none, 0 once after a reported count (so the service learns
  // of the drop), else nothing (no header).
  std::optional<int> lanCountForReport() const;
  // After a successful heartbeat; a negative count is kept as 0.
  void setLastReportedCount(int count) { lastReportedCount_ = count < 0 ? 0 : count; }
  int lastReportedCount() const { return lastReportedCount_; }

  // Background: no polls until resumed.
  void pause();
  // Foreground again: when running, polls at once and every 5 s while LAN
  // access is allowed.
  void resume();
  // When running, not paused and not polling yet: a poll now, then one
  // every 5 s.
  void armPollTimer();
  bool pollTimerArmed() const;

 private:
  bool lanAllowed() const;
  void pollNow();

  Clock* clock_ = nullptr;
  std::unique_ptr<Timer> timer_;
  int lastReportedCount_ = 0;
};

// What the quota enforcer publishes: at rest and after a stop all counts
// 0, nobody blocked.
struct LanQuotaState {
  int planDeviceLimit = 0;
  int totalDevices = 0;
  int lanTotal = 0;
  int localLanCount = 0;
  int allowedLanCount = 0;
  QSet<QString> blockedAddresses;
  bool bannerAcknowledged = false;
  bool operator==(const LanQuotaState&) const = default;
};

// Keeps the LAN clients within the plan's device limit. Its evaluation
// and the closing of blocked clients' connections (`kick`) belong to the
// network environment; while anyone is blocked, a kick runs every 3 s.
class LanQuotaEnforcer {
 public:
  static constexpr std::chrono::milliseconds kRecheckInterval{3000};

  LanQuotaEnforcer();
  explicit LanQuotaEnforcer(AppContext& context);
  explicit LanQuotaEnforcer(Clock* clock);
  ~LanQuotaEnforcer();
  LanQuotaEnforcer(const LanQuotaEnforcer&) = delete;
  LanQuotaEnforcer& operator=(const LanQuotaEnforcer&) = delete;

  ObservableValue<LanQuotaState> state;
  bool running = false;
  bool paused = false;
  bool kicking = false;
  bool evaluating = false;
  // Before this time the periodic check does nothing; none until started.
  std::optional<QDateTime> kickNotBefore;
  // Address to the time its over-quota hold ends.
  QHash<QString, QDateTime> overQuotaHolds;
  // Address to the times closing one of its connections failed.
  QHash<QString, QList<QDateTime>> closeFailures;
  // Closes the blocked clients' connections.
  std::function<void()> kick;

  void pause();
  // When running: unpaused, and the re-check timer armed again while
  // anyone is blocked.
  void resume();
  // When running, not paused, not armed yet and someone is blocked: a kick
  // every 3 s.
  void armRecheckTimer();
  void cancelPendingTimer();
  bool recheckTimerArmed() const;

 private:
  Clock* clock_ = nullptr;
  std::unique_ptr<Timer> timer_;
};

// ---- line selection ----------------------------------------------------------

// The smart-selection manager's status; its evaluation loop sleeps in this
// build, so the candidate list stays empty.
struct SmartSelectionStatus {
  bool active = false;
  bool userEnabled = false;
  bool allowed = false;
  bool evaluating = false;
  QString reason = QStringLiteral("尚未初始化");
  QString lastDecision;
  QStringList candidates;
  bool operator==(const SmartSelectionStatus&) const = default;
};

class SmartSelectionManager {
 public:
  ObservableValue<SmartSelectionStatus> status;
  ObservableValue<QStringList> candidates;
  bool started = false;
};

// What the failover manager publishes; before the first policy arrives it
// is inactive for want of a policy.
struct FailoverStatus {
  bool active = false;
  QString reason = QStringLiteral("尚未拉取到策略");
  bool killSwitch = false;
  bool globalPause = false;
  bool readOnly = false;
  int policyRevision = 0;
  std::optional<QDateTime> fetchedAt;
  bool operator==(const FailoverStatus&) const = default;
};

class RegionFailoverManager {
 public:
  ObservableValue<FailoverStatus> status;
  // When the policy was last fetched; none before the first fetch.
  ObservableValue<std::optional<QDateTime>> lastFetchAt{std::nullopt};
  bool started = false;
  // Fetches the failover policy again; set by the lines subsystem, empty
  // (nothing to fetch) until then.
  std::function<QCoro::Task<>()> refreshPolicy;
};

}  // namespace quorvex
