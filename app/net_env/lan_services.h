#pragma once
// The network environment's LAN services: the tracker of the other machines
// that use this one's proxy, the enforcer of the plan's device limit, the
// user's pinned clients and the remembered consent to share at all. The
// tracker and the enforcer are installed once per context by the network
// environment's install (`installLanServices`) and never replaced, so a read
// before any operation sees the starting values.
//
//   installLanServices(context);
//   tracker.start(&state);      // polls every 5 s while LAN access is on
//   enforcer.start();           // evaluates on every change, kicks every 3 s
//   enforcer.stop(); tracker.stop();   // sign-out: the zero state again
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "account/user_info.h"
#include "core/core_connections_salvage.h"
#include "foundation/observable_value.h"

namespace quorvex {

class AppContext;
class AppController;
class Clock;
class PreferencesStore;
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

// Another machine's address: not empty, not one of `localAddresses`, not
// loopback, not link-local and not from the core's fake-address range.
bool isLanClientAddress(const QString& address, const QSet<QString>& localAddresses);

// The next snapshot: the current connections per trimmed LAN source with
// their traffic, first sightings kept, clients gone for less than 15 min
// carried over unchanged.
LanClientSnapshot buildClientSnapshot(const QSet<QString>& localAddresses, const QDateTime& now,
                                      const LanClientSnapshot& previous, const QList<TrackerInfo>& connections);

// Where the core's mixed port listens, against the LAN setting: shared, it
// listens beyond loopback; not shared, on loopback only (`exposed` else).
enum class LanListenerFit { fits, exposed, closedToTheLan, notListening };
LanListenerFit lanListenerFit(const QList<QHostAddress>& listening, bool shared);

// Finds the other machines that use this one's proxy: every 5 s, while
// LAN access is on, from the core's connection list.
class LanClientTracker {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{5000};
  static constexpr std::chrono::milliseconds kAddressCacheAge{60000};
  static constexpr std::chrono::seconds kCarryOver{900};

  struct Ports {
    // The core's connections; ok false when it did not answer usably.
    std::function<QCoro::Task<ConnectionsFetch>()> fetchConnections;
    // Every address of every interface (loopback and link-local too);
    // throws when the interfaces cannot be listed.
    std::function<QStringList()> interfaceAddresses;
    // Where the core's mixed port listens now; empty when it does not.
    std::function<QList<QHostAddress>()> listenAddresses;
    // Tells the running core the LAN setting again.
    std::function<void()> resendSetting;
  };
  // How long a change of sharing may take to reach the core's listener (the
  // live update is debounced), and how often it is looked at meanwhile.
  static constexpr std::chrono::milliseconds kListenerSettle{5000};
  static constexpr std::chrono::milliseconds kListenerLook{250};

  using InstalledByComposition = void;

  LanClientTracker();
  explicit LanClientTracker(AppContext& context);
  LanClientTracker(Clock* clock, Ports ports);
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
  // This machine's own addresses and when they were collected; forgetting
  // the time makes the next poll collect them again.
  QSet<QString> localAddresses;
  std::optional<qint64> localAddressesAtMs;

  // Idempotent; follows LAN access from now on (at once included).
  void start(StateContainer* state);
  // Everything back to rest: no timer, no container, the empty snapshot,
  // nothing reported, no cached addresses.
  void stop();
  // One poll (single flight: a poll while one runs returns at once).
  QCoro::Task<> poll();
  // The own addresses, listed at most once a minute.
  QSet<QString> collectLocalAddresses();
  // Whether the core's listener follows the setting the core was told
  // (shared: the switch and the user's consent). Looks again until it fits
  // or kListenerSettle has passed; a listener still beyond loopback while
  // not shared is logged and the setting sent to the core once more.
  QCoro::Task<LanListenerFit> verifyListener();
  // The last verdict of verifyListener.
  std::optional<LanListenerFit> listenerFit;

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

  Ports& ports() { return ports_; }

 private:
  bool lanAllowed() const;
  void publishEmpty();
  void pollNow();
  static QCoro::Task<> runPoll(LanClientTracker* self, std::shared_ptr<bool> alive);
  static QCoro::Task<LanListenerFit> runVerify(LanClientTracker* self, std::shared_ptr<bool> alive);
  bool sharedWithTheCore() const;
  bool verifying_ = false;
  bool listenerShared_ = false;

  Clock* clock_ = nullptr;
  Ports ports_;
  std::unique_ptr<Timer> timer_;
  std::shared_ptr<void> allowLanWatch_;
  int lastReportedCount_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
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
  LanQuotaState copyWithFlag(bool acknowledged) const {
    LanQuotaState out = *this;
    out.bannerAcknowledged = acknowledged;
    return out;
  }
};

// The quota arithmetic. Without an account the zero state.
LanQuotaState computeQuotaState(const std::optional<UserInfo>& account, const LanClientSnapshot& snapshot,
                                QSet<QString> blocked);
// With a limit and too many clients: pinned first, then the oldest, keep
// the allowed number; the others' addresses.
QSet<QString> selectOverQuotaClients(const std::optional<UserInfo>& account, const LanClientSnapshot& snapshot,
                                     const QSet<QString>& pinned);
// The over-quota set plus the still held, unpinned, listed clients while
// the account is beyond its limit; within the limit the holds are cleared.
QSet<QString> mergeHeldClients(const std::optional<UserInfo>& account, const QDateTime& now,
                               const QSet<QString>& pinned, const LanClientSnapshot& snapshot,
                               const QSet<QString>& overQuota, QHash<QString, QDateTime>& holds);

// The addresses the user keeps online first, per account, in the
// preferences under "client_lan_pinned_ips_v1_<id>" (sorted as text).
class LanPinnedIpStore {
 public:
  explicit LanPinnedIpStore(AppContext& context);
  LanPinnedIpStore(PreferencesStore* prefs, std::function<std::optional<qint64>()> signedInAccount);

  ObservableValue<QSet<QString>> pinned;
  std::optional<qint64> accountId() const { return accountId_; }

  // The signed-in account's set (empty without one or on a read error).
  QCoro::Task<> load();
  // No effect while no account above 0 is known; a failed write keeps the
  // published change.
  QCoro::Task<> setPinned(QString address, bool pin);
  // No account, the empty set.
  void reset();

 private:
  PreferencesStore* prefs_;
  std::function<std::optional<qint64>()> signedInAccount_;
  std::optional<qint64> accountId_;
};

// Whether the user agreed that LAN clients use up device slots; absent or
// unreadable is no.
QCoro::Task<bool> readLanShareAcknowledged(PreferencesStore* prefs);
// Remembers the agreement; a failed write is logged and swallowed.
QCoro::Task<> setLanShareAcknowledged(PreferencesStore* prefs);

// The remembered consent into the state's holder, which decides whether the
// core hears of LAN access at all.
QCoro::Task<> loadLanShareConsent(PreferencesStore* prefs, std::weak_ptr<AppController> controller);
// The user's agreement remembered, then told to the state's holder (only
// then does the core hear of LAN access); once the controller is gone only
// the preference is written.
QCoro::Task<> acknowledgeLanShare(PreferencesStore* prefs, std::weak_ptr<AppController> controller);

// Keeps the LAN clients within the plan's device limit: evaluates on every
// change of the clients, the account and the pinned set, and while anyone
// is blocked closes their connections every 3 s (not in the first minute).
class LanQuotaEnforcer {
 public:
  static constexpr std::chrono::milliseconds kRecheckInterval{3000};
  static constexpr std::chrono::seconds kKickGrace{60};
  static constexpr std::chrono::seconds kHold{300};
  static constexpr int kMaxHolds = 256;
  static constexpr int kMaxCloseFailures = 5;

  struct Ports {
    std::function<std::optional<UserInfo>()> account;
    // Calls back on every change of the account; the subscription ends
    // with the handle.
    std::function<std::shared_ptr<void>(std::function<void()>)> listenAccount;
    std::function<QCoro::Task<ConnectionsFetch>()> fetchConnections;
    // The core's closeConnection; throws when the call failed.
    std::function<QCoro::Task<bool>(QString id)> closeConnection;
  };

  using InstalledByComposition = void;

  LanQuotaEnforcer();
  explicit LanQuotaEnforcer(AppContext& context);
  LanQuotaEnforcer(Clock* clock, LanClientTracker* tracker, LanPinnedIpStore* pins, Ports ports);
  ~LanQuotaEnforcer();
  LanQuotaEnforcer(const LanQuotaEnforcer&) = delete;
  LanQuotaEnforcer& operator=(const LanQuotaEnforcer&) = delete;

  ObservableValue<LanQuotaState> state;
  bool running = false;
  bool paused = false;
  bool kicking = false;
  bool evaluating = false;
  // Before this time the periodic check closes nothing; none until started.
  std::optional<QDateTime> kickNotBefore;
  // Address to the time its over-quota hold ends.
  QHash<QString, QDateTime> overQuotaHolds;
  // Address to the times closing one of its connections failed.
  QHash<QString, QList<QDateTime>> closeFailures;

  // Idempotent.
  void start();
  // When running: flags, timer, listeners and both maps cleared, the pinned
  // store reset and the zero state published.
  void stop();
  void evaluate();
  // Closes the blocked clients' connections.
  QCoro::Task<> kick();
  // The quota banner's "我已了解".
  void acknowledgeBanner();

  void pause();
  // When running: unpaused, and the re-check timer armed again while
  // anyone is blocked.
  void resume();
  // When running, not paused, not armed yet and someone is blocked: a kick
  // every 3 s.
  void armRecheckTimer();
  void cancelPendingTimer();
  bool recheckTimerArmed() const;

  Ports& ports() { return ports_; }

 private:
  void evaluateNow();
  void reloadPinsThenEvaluate();
  QDateTime now() const;
  static QCoro::Task<> runKick(LanQuotaEnforcer* self, std::shared_ptr<bool> alive);

  Clock* clock_ = nullptr;
  LanClientTracker* tracker_ = nullptr;
  LanPinnedIpStore* pins_ = nullptr;
  Ports ports_;
  std::unique_ptr<Timer> timer_;
  int snapshotWatch_ = 0;
  int pinnedWatch_ = 0;
  std::shared_ptr<void> accountWatch_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Starts the LAN client tracker with `state`, then the quota enforcer;
// a failure is logged and leaves connectivity alone.
void ensureLanQuotaServicesRunning(AppContext& context, StateContainer* state);
// The tracker and the enforcer, once per context (a later call keeps them:
// the service client's meta steps hold the tracker).
void installLanServices(AppContext& context);
// The state the start-up's attach starts the LAN services with; the
// composition installs it once the controller exists.
struct LanServicesState {
  using InstalledByComposition = void;
  StateContainer* state = nullptr;
};
QCoro::Task<> startLanServices(AppContext* context);
// The sign-out's stop: the enforcer, then the tracker.
void stopLanQuotaServices(AppContext& context);
// Teardown's LAN step (sign-out, the local rescue): the same stop, a
// failure logged and passed over.
void stopLanServicesForSignOut(AppContext& context);

// The heartbeat reports the tracker's count ("X-Lan-Count") and, once the
// service took it (code 0), the tracker remembers it as reported.
void addLanCountReport(ApiMetaHooks& meta, LanClientTracker& tracker);

// Puts the LAN client tracker and then the quota enforcer at their places
// in front of the other pollers; both outlive the handler (context services).
void addLanPollers(ResumeSteps& steps, LanClientTracker& tracker, LanQuotaEnforcer& enforcer);

}  // namespace quorvex
