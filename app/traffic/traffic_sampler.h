#pragma once
// The traffic sampler: for the signed-in account, samples the core's
// connections about once a minute, records them into the account's
// TrafficHistory and keeps it in "traffic_sample/u<id>.bin".
//
// In-memory recording runs on the interface thread; every piece of file
// work (load, flush, final flush, sweep, clear, purge) runs one at a time on
// the write lane, with its blocking part (encode, seal, write, read, open)
// on a worker; the interface thread only gets finished results. Every step
// that waited re-checks the sampler's generations before it touches the
// sampler, so a stop, an account change, a clear or a switch-off wins.
//
// Create with std::make_shared; coroutines hold it weakly.
#include <qcoro/qcorotask.h>

#include <QSet>
#include <QString>
#include <QTimeZone>
#include <functional>
#include <memory>
#include <optional>

#include "core/core_connections_salvage.h"
#include "foundation/async/clock.h"
#include "foundation/async/serial_lane.h"
#include "foundation/async/shared_task.h"
#include "foundation/files/file_ops.h"
#include "models/enums/screen_enums.h"
#include "secure_storage/crypto/secret_bytes.h"
#include "traffic/recording_preference.h"
#include "traffic/retention_sweep.h"
#include "traffic/traffic_history.h"
#include "traffic/traffic_recording.h"
#include "traffic/traffic_store_file.h"
#include "foundation/port_audit.h"

namespace quorvex {

class AppContext;

// What the sampler needs from the rest of the client. The composition
// wires these; tests give their own.
struct TrafficSamplerPorts {
  // The "traffic_sample" folder under the support folder.
  std::function<QCoro::Task<QString>()> folder;
  // The local data key (a copy the sampler wipes).
  std::function<QCoro::Task<SecretBytes>()> key;
  // Whether the proxy is started; none when it cannot be read.
  std::function<std::optional<bool>()> proxyStarted;
  // One getConnections snapshot (the connections sampler's shared fetch).
  std::function<QCoro::Task<ConnectionsFetch>()> fetchConnections;
  // False when start-up ran without a reliable single-instance lock.
  std::function<bool()> lockAuthorityCertain;
  // This machine's addresses; none on failure.
  std::function<std::optional<QSet<QString>>()> localAddresses;
  QV_PORTS(folder, key, proxyStarted, fetchConnections, lockAuthorityCertain, localAddresses)
};

// Folder, key and local addresses from the context; the proxy state, the
// connection fetch and the lock authority are left for the composition to
// join (root/compose_traffic), not guessed here.
TrafficSamplerPorts defaultTrafficSamplerPorts(AppContext& context);

// All addresses of all interfaces plus 127.0.0.1 and ::1; none on failure.
std::optional<QSet<QString>> enumerateLocalAddresses();

struct SamplerGenerations {
  quint64 session = 0;
  qint64 account = -1;
  quint64 reset = 0;
  bool operator==(const SamplerGenerations&) const = default;
};

class TrafficSampler : public std::enable_shared_from_this<TrafficSampler> {
 public:
  struct Timing {
    std::chrono::milliseconds tick{60'000};
    int tickJitterMs = 5'000;
    std::chrono::milliseconds firstMaintenance{90'000};
    std::chrono::milliseconds maintenanceEvery{24LL * 3600 * 1000};
    qint64 flushEveryMs = 900'000;
    std::chrono::milliseconds tickFetch{30'000};
    std::chrono::milliseconds barrier{2'000};
    std::chrono::milliseconds longWait{8'000};
    qint64 localIpEveryMs = 300'000;
  };

  TrafficSampler(TrafficSamplerPorts ports, Clock& clock, QTimeZone zone = QTimeZone::systemTimeZone());
  ~TrafficSampler();
  TrafficSampler(const TrafficSampler&) = delete;
  TrafficSampler& operator=(const TrafficSampler&) = delete;

  void setTiming(Timing timing) { timing_ = timing; }
  // Replaces the file operations the workers use (tests make them fail).
  void setFileOps(std::shared_ptr<FileOps> ops) { ops_ = std::move(ops); }

  // --- sessions
  void startSampling(qint64 accountId, bool recordingWanted);
  void stopSampling();
  // The write lane: operations run strictly one after another; a failure is
  // logged and the next one runs.
  SharedTask<void> enqueue(std::function<QCoro::Task<>()> operation);
  void enqueueFinalFlush(qint64 accountId, TrafficHistory history);

  // --- operations
  QCoro::Task<> hydrate();
  QCoro::Task<> hydrateForView();
  QCoro::Task<> tick();
  // Flushes when due (dirty, 15 min since the last good flush, back-off).
  void maybeSave(qint64 nowMonotonicMs);
  SharedTask<void> requestFlush();
  SharedTask<void> runMaintenance();
  void refreshLocalIps();
  QCoro::Task<> setEnabled(bool enabled);
  // Deletes the current account's files and the sweep cursor; true when
  // that was verified within 8 s.
  QCoro::Task<bool> clearAllData();
  // Deletes the whole folder (account reset); true when verified in 8 s.
  QCoro::Task<bool> purgeAllStores();
  // Rolls hours and days now (the page does it when it opens).
  void rollHourAndDay();

  // --- what pages read
  bool isStarted() const { return started_; }
  bool isEnabled() const { return enabled_; }
  qint64 accountId() const { return accountId_; }
  TrafficHydrateState hydrateState() const { return hydrateState_; }
  bool isDirty() const { return dirty_; }
  int failureStreak() const { return failureStreak_; }
  int degradeLevel() const { return degradeLevel_; }
  bool tickPending() const;
  // A copy of the history (cheap: the containers are shared until written).
  std::optional<TrafficHistory> history() const { return history_; }
  int changeNotifier() const { return changeNotifier_; }
  void onChange(std::function<void(int)> listener) { listeners_.push_back(std::move(listener)); }
  void bumpChangeNotifier();
  SamplerGenerations captureGenerations() const { return {sessionGen_, accountId_, resetGen_}; }

  // Records one snapshot as a tick would (the tick calls it).
  void ingest(const ConnectionsFetch& fetch);
  void markHistoryChanged() {
    dirty_ = true;
    ++changeCounter_;
  }

 private:
  struct IngestOutcome {
    TrafficHistory history;
    IngestState state;
    bool changed = false;
  };
  struct FolderAndKey {
    QString folder;
    std::shared_ptr<SecretBytes> key;
  };
  // Both, or none when the generations changed while waiting for them.
  static QCoro::Task<std::optional<FolderAndKey>> folderAndKey(std::weak_ptr<TrafficSampler> weak,
                                                               SamplerGenerations gens);
  static QCoro::Task<> hydrateRun(std::weak_ptr<TrafficSampler> weak, SamplerGenerations gens);
  static QCoro::Task<> flushOperation(std::weak_ptr<TrafficSampler> weak);
  static QCoro::Task<> finalFlushOperation(std::weak_ptr<TrafficSampler> weak, qint64 accountId,
                                           TrafficHistory history);
  static QCoro::Task<> maintenanceOperation(std::weak_ptr<TrafficSampler> weak);
  static QCoro::Task<bool> waitFor(std::weak_ptr<TrafficSampler> weak, SharedTask<void> task,
                                   std::chrono::milliseconds budget);
  bool holds(const SamplerGenerations& gens) const { return gens == captureGenerations(); }
  void scheduleTick();
  void scheduleHydrateRetry(SamplerGenerations gens);
  void armMaintenance(std::chrono::milliseconds delay);
  void cancelTimers();
  QCoro::Task<bool> waitLane(std::chrono::milliseconds budget);

  TrafficSamplerPorts ports_;
  Clock& clock_;
  QTimeZone zone_;
  Timing timing_;
  std::shared_ptr<FileOps> ops_;
  SerialLane lane_{QStringLiteral("traffic-sample")};
  SweepCursorStore cursors_;

  bool started_ = false;
  bool enabled_ = false;
  qint64 accountId_ = -1;
  quint64 sessionGen_ = 0;
  quint64 resetGen_ = 0;
  std::optional<TrafficHistory> history_;
  quint64 historyRevision_ = 0;  // every change of history_ on this thread
  TrafficHydrateState hydrateState_ = TrafficHydrateState::pending;
  int hydrateRetries_ = 0;
  std::unique_ptr<Timer> tickTimer_;
  std::unique_ptr<Timer> hydrateRetryTimer_;
  std::unique_ptr<Timer> maintenanceTimer_;
  bool tickInFlight_ = false;
  bool viewHydrateInFlight_ = false;
  bool localIpRefreshInFlight_ = false;
  std::optional<SharedTask<void>> pendingFlush_;
  std::optional<SharedTask<void>> runningMaintenance_;
  bool proxyWasRunning_ = false;
  IngestState ingest_;
  bool dirty_ = false;
  quint64 changeCounter_ = 0;
  std::optional<qint64> lastFlushMs_;  // monotonic
  std::optional<qint64> lastFlushAttemptMs_;
  int failureStreak_ = 0;
  int degradeLevel_ = 0;
  std::optional<QSet<QString>> localAddresses_;
  std::optional<qint64> lastLocalIpRefreshMs_;
  int changeNotifier_ = 0;
  std::vector<std::function<void(int)>> listeners_;
};

// The sampler's stores purged while it still stands; false once it is gone.
QCoro::Task<bool> purgeAllStoresOf(std::weak_ptr<TrafficSampler> sampler);

}  // namespace quorvex
