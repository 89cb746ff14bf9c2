#pragma once
// The network environment's LAN services in their defined starting state:
// the tracker of the other machines that use this one's proxy and the
// enforcer of the plan's device limit. Each is created on first use through
// the context (`context.service<LanClientTracker>()`) and never replaced, so
// a read before any operation sees exactly these values.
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

#include "foundation/observable_value.h"

namespace quorvex {

class AppContext;
class Clock;
class StateContainer;
class Timer;
class ResumeSteps;
struct ApiMetaHooks;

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

// The LAN client tracker's and the quota enforcer's start once the state is
// ready; not built yet, so it says so.
QCoro::Task<> startLanServices(AppContext* context);

// The heartbeat reports the tracker's count ("X-Lan-Count") and, once the
// service took it (code 0), the tracker remembers it as reported.
void addLanCountReport(ApiMetaHooks& meta, LanClientTracker& tracker);

// Puts the LAN client tracker and then the quota enforcer at their places
// in front of the other pollers; both outlive the handler (context services).
void addLanPollers(ResumeSteps& steps, LanClientTracker& tracker, LanQuotaEnforcer& enforcer);

}  // namespace quorvex
