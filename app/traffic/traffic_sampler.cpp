/*
 * Runs the traffic recorder for one account at a time: loads the stored history, samples
 * connections on a timer and writes the result back. startSampling calls hydrate, whose success
 * starts the tick chain; a tick records and lets maybeSave decide on a flush, while a second timer
 * rolls hours and sweeps old files. Writes, clears and sweeps are queued through enqueue on one
 * lane so that they do not overlap. Work that waits holds the sampler weakly and compares captured
 * generations afterwards, so results from an earlier session or from before a clear do not reach
 * the current state.
 */
#include "traffic/traffic_sampler.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <QRandomGenerator>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/files/atomic_file.h"
#include "foundation/files/worker.h"
#include "foundation/logging/app_log.h"
#include "platform/app_paths.h"
#include "platform/preferences_store.h"
#include "secure_storage/crypto/installation_identity.h"
#include "foundation/async/failure.h"

namespace quorvex {

namespace {

QString errorOf(const std::exception_ptr& e) { return describeException(e); }

// A worker needs the key as bytes it owns.
std::shared_ptr<SecretBytes> shareKey(SecretBytes key) {
  return std::make_shared<SecretBytes>(std::move(key));
}

// The wait after failed flushes: 1 minute after the first, 5 after the second, 15 from the third
// on. maybeSave counts it from the start of the last attempt.
qint64 backoffMs(int streak) {
  if (streak <= 0) return 0;
  if (streak == 1) return 60'000;
  if (streak == 2) return 300'000;
  return 900'000;
}

}  // namespace

// A missing result and an empty one differ for ingestConnections: with nullopt it leaves process
// names alone, while an empty set would make the machine's own addresses look like other devices.
// Hence nullopt on failure, and hence the loopback addresses put in by hand.
std::optional<QSet<QString>> enumerateLocalAddresses() {
  try {
    QSet<QString> out;
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) out.insert(a.toString());
    out.insert(QStringLiteral("127.0.0.1"));
    out.insert(QStringLiteral("::1"));
    return out;
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[traffic-sample] NIC enumeration failed, LAN labeling off this cycle: ") +
           QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

StoredTrafficRecordingPreference::StoredTrafficRecordingPreference(AppContext& context)
    : store_(&context.service<PreferencesStore>()) {}

// Answers true when the setting cannot be read: store gone, opening failed or no value stored. The
// QPointer is tested again after the wait, because the store may be destroyed while this coroutine
// is suspended.
QCoro::Task<bool> StoredTrafficRecordingPreference::read() {
  QPointer<PreferencesStore> store = store_;
  if (!store) co_return true;
  try {
    auto opening = store->open();
    co_await opening;
  } catch (...) {
    appLog(QStringLiteral("[traffic-sample] preferences not opened; sampling stays on: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
    co_return true;
  }
  co_return store ? store->getBool(kTrafficSampleEnabledKey).value_or(true) : true;
}

// False stands for a missing store, a write that was refused and an exception alike, so the caller
// needs a single check; the last two are logged.
QCoro::Task<bool> StoredTrafficRecordingPreference::save(bool enabled) {
  QPointer<PreferencesStore> store = store_;
  if (!store) co_return false;
  try {
    auto saving = store->setBool(kTrafficSampleEnabledKey, enabled);
    const bool saved = co_await saving;
    if (!saved) appLog(QStringLiteral("[traffic-sample] save enabled pref failed: not written"));
    co_return saved;
  } catch (...) {
    appLog(QStringLiteral("[traffic-sample] save enabled pref failed: ") +
           errorOf(std::current_exception()));
    co_return false;
  }
}

// Fills the folder, key and address ports; the others are left for the caller to set, and tick
// takes an unset proxyStarted as a stopped proxy. The lambdas keep a bare pointer, so the context
// must outlive the ports and whatever copies them.
TrafficSamplerPorts defaultTrafficSamplerPorts(AppContext& context) {
  TrafficSamplerPorts p;
  AppContext* ctx = &context;
  p.folder = [ctx]() -> QCoro::Task<QString> {
    SharedTask<QString> support = ctx->service<AppPaths>().supportDirPath();
    const QString dir = co_await support;
    co_return dir + u'/' + kTrafficSampleFolderName;
  };
  p.key = [ctx]() -> QCoro::Task<SecretBytes> {
    auto load = ctx->service<InstallationIdentity>().loadConfigEncryptionKey();
    co_return co_await load;
  };
  p.localAddresses = [] { return enumerateLocalAddresses(); };
  return p;
}

TrafficSampler::TrafficSampler(TrafficSamplerPorts ports, Clock& clock, QTimeZone zone)
    : ports_(std::move(ports)), clock_(clock), zone_(std::move(zone)), ops_(currentFileOps()) {}

TrafficSampler::~TrafficSampler() = default;

bool TrafficSampler::tickPending() const { return tickTimer_ && tickTimer_->isActive(); }

// A listener that throws is logged and the remaining ones are still called, so one faulty page
// cannot keep the others from hearing of a change.
void TrafficSampler::bumpChangeNotifier() {
  ++changeNotifier_;
  for (const auto& l : listeners_) {
    try {
      l(changeNotifier_);
    } catch (...) {
      appLog(QStringLiteral("[traffic-sample] change listener threw: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
}

// ---- the write lane

SharedTask<void> TrafficSampler::enqueue(std::function<QCoro::Task<>()> operation) {
  // Exceptions end here, so the returned task finishes normally even when the operation failed. A
  // caller that needs the outcome must have the operation write it to a shared slot, as hydrateRun
  // and clearAllData do.
  auto guarded = [op = std::move(operation)]() -> QCoro::Task<> {
    try {
      auto run = op();
      co_await run;
    } catch (...) {
      logTrafficSample(QStringLiteral("fifo op failed: ") + errorOf(std::current_exception()) +
                       u'\n');
    }
  };
  return SharedTask<void>::start(lane_.run(std::move(guarded)));
}

QCoro::Task<bool> TrafficSampler::waitFor(std::weak_ptr<TrafficSampler> weak, SharedTask<void> task,
                                          std::chrono::milliseconds budget) {
  // The strong handle is released before the wait, so a long wait does not keep the sampler alive.
  // The clock is used after that, so it has to outlive the sampler. Running out of budget ends the
  // waiting and not the task, which stays queued.
  auto self = weak.lock();
  if (!self) co_return false;
  Clock& clock = self->clock_;
  self.reset();
  auto raced = withBudget<void>(task.wait(), budget, {}, clock);
  BudgetResult<void> r = co_await raced;
  // True means that the task ended in time, not that it succeeded.
  co_return !r.timedOut();
}

QCoro::Task<bool> TrafficSampler::waitLane(std::chrono::milliseconds budget) {
  // An empty operation serves as a marker: once it has run, the operations queued before it are
  // done.
  SharedTask<void> barrier = enqueue([]() -> QCoro::Task<> { co_return; });
  return waitFor(weak_from_this(), std::move(barrier), budget);
}

QCoro::Task<std::optional<TrafficSampler::FolderAndKey>> TrafficSampler::folderAndKey(
    std::weak_ptr<TrafficSampler> weak, SamplerGenerations gens) {
  auto self = weak.lock();
  if (!self) co_return std::nullopt;
  // The functions are copied into this frame for two reasons: the sampler may go away during the
  // waits, and a lambda coroutine reaches its captures through the lambda object, which must
  // therefore live until the task ends.
  auto folderFn = self->ports_.folder;
  auto keyFn = self->ports_.key;
  self.reset();
  auto folderTask = folderFn();
  QString folder = co_await folderTask;
  // The sampler may have been stopped, switched or cleared during the wait. Checking here also
  // avoids loading the key for a result nobody will use.
  if (auto s = weak.lock(); !s || !s->holds(gens)) co_return std::nullopt;
  auto keyTask = keyFn();
  auto key = shareKey(co_await keyTask);
  if (auto s = weak.lock(); !s || !s->holds(gens)) co_return std::nullopt;
  co_return FolderAndKey{std::move(folder), std::move(key)};
}

// ---- sessions

void TrafficSampler::startSampling(qint64 accountId, bool recordingWanted) {
  // A second start for the same account changes nothing, not even when recordingWanted differs;
  // setEnabled does that during a session. Another account ends the running session first, which
  // queues its unsaved history.
  if (started_ && accountId_ == accountId) return;
  if (started_) stopSampling();
  started_ = true;
  // An unset port counts as certain. When the port says no, recording stays off for the session,
  // but the history can still be loaded through hydrateForView.
  const bool certain = ports_.lockAuthorityCertain ? ports_.lockAuthorityCertain() : true;
  enabled_ = recordingWanted && certain;
  if (recordingWanted && !certain)
    logTrafficSample(QStringLiteral(
        "recording disabled this session: single-instance lock authority uncertain (possible dual "
        "writer on shared store); history stays readable, preference untouched"));
  accountId_ = accountId;
  // The account and the generation have to be set before hydrate, which captures them at once and
  // compares them after its waits.
  ++sessionGen_;
  hydrateRetries_ = 0;
  hydrateState_ = TrafficHydrateState::pending;
  if (enabled_) hydrate();
  // Armed with recording off as well, so a history loaded for viewing still rolls and old files
  // are still swept.
  armMaintenance(timing_.firstMaintenance);
}

void TrafficSampler::stopSampling() {
  // Has to come before the resets below. The queued operation runs later, when history_ is empty
  // and accountId_ may already name the next account, so it gets its own copy of both.
  if (started_ && dirty_ && history_) enqueueFinalFlush(accountId_, *history_);
  cancelTimers();
  started_ = false;
  // From here on, flushes, ticks and loads that captured the old generation drop their results
  // when they resume.
  ++sessionGen_;
  history_.reset();
  ++historyRevision_;
  ingest_.clear();
  dirty_ = false;
  pendingFlush_.reset();
  hydrateState_ = TrafficHydrateState::pending;
  failureStreak_ = 0;
  lastFlushAttemptMs_.reset();
  degradeLevel_ = 0;
  bumpChangeNotifier();
}

void TrafficSampler::cancelTimers() {
  tickTimer_.reset();
  hydrateRetryTimer_.reset();
  maintenanceTimer_.reset();
}

void TrafficSampler::enqueueFinalFlush(qint64 accountId, TrafficHistory history) {
  enqueue([weak = weak_from_this(), accountId, history = std::move(history)]() {
    return finalFlushOperation(weak, accountId, history);
  });
}

QCoro::Task<> TrafficSampler::finalFlushOperation(std::weak_ptr<TrafficSampler> weak,
                                                  qint64 accountId, TrafficHistory history) {
  // There is no generation check in this operation: stopSampling has already moved the generation
  // on, so a check would discard the very write this is for. The account passed in picks the file.
  const QString tag = QStringLiteral("final flush for u") + QString::number(accountId);
  try {
    auto self = weak.lock();
    if (!self) co_return;
    auto folderFn = self->ports_.folder;
    auto keyFn = self->ports_.key;
    auto ops = self->ops_;
    // The stop reset the level; a final flush starts from the bottom.
    const int start = std::max(0, self->degradeLevel_ - 1);
    self.reset();
    auto folderTask = folderFn();
    const QString folder = co_await folderTask;
    auto keyTask = keyFn();
    auto key = shareKey(co_await keyTask);
    auto encode = [history, key, start] {
      return encodeHistoryForStore(history.toJson(), *key, start);
    };
    auto encodeTask = runOnWorker(std::move(encode));
    HistoryEncodeResult encoded = co_await encodeTask;
    if (!encoded.bytes) {
      logTrafficSample(tag + QStringLiteral(" encode failed: ") + encoded.error);
      co_return;
    }
    const QString path = trafficSampleFilePath(folder, accountId);
    QByteArray bytes = *encoded.bytes;
    auto write = [ops, path, bytes] { writeTrafficStoreFile(*ops, path, bytes); };
    auto writeTask = runOnWorker(std::move(write));
    co_await writeTask;
    logTrafficSample(tag + QStringLiteral(" done (%1B)").arg(bytes.size()));
  } catch (...) {
    logTrafficSample(tag + QStringLiteral(" failed (best-effort, history keeps last flush): ") +
                     errorOf(std::current_exception()) + u'\n');
  }
}

// ---- hydrate

QCoro::Task<> TrafficSampler::hydrate() { return hydrateRun(weak_from_this(), captureGenerations()); }

QCoro::Task<> TrafficSampler::hydrateRun(std::weak_ptr<TrafficSampler> weak,
                                         SamplerGenerations gens) {
  auto self = weak.lock();
  if (!self) co_return;
  // Waiting for the lane first lets a final flush or a clear that is already queued land before
  // the file is read. The budget turns a stuck lane into a transient failure with a retry, instead
  // of a load that hangs.
  auto barrierTask = self->waitLane(self->timing_.barrier);
  self.reset();
  const bool drained = co_await barrierTask;
  self = weak.lock();
  if (!self || !self->holds(gens)) co_return;

  HydrateResult result = HydrateResult::transient;
  std::optional<TrafficStoreLoad> loaded;
  if (!drained) {
    logTrafficSample(QStringLiteral("hydrate barrier timed out (write lane busy); treated as transient"));
  } else {
    try {
      auto ops = self->ops_;
      const qint64 accountId = gens.account;
      // Taken before self is released, because the load runs on a worker that has no access to the
      // sampler.
      const qint64 nowMs = self->clock_.nowMs();
      self.reset();
      auto lookup = folderAndKey(weak, gens);
      std::optional<FolderAndKey> found = co_await lookup;
      if (!found) co_return;
      self = weak.lock();
      if (!self) co_return;
      const QString folder = found->folder;
      auto key = found->key;
      // The read itself runs on the lane, so it never meets a write halfway.
      auto slot = std::make_shared<std::optional<TrafficStoreLoad>>();
      SharedTask<void> op = self->enqueue([ops, folder, accountId, key, nowMs, slot]() -> QCoro::Task<> {
        const QString path = trafficSampleFilePath(folder, accountId);
        auto read = [ops, path, accountId, key, nowMs] {
          return loadTrafficStore(*ops, path, accountId, *key, nowMs);
        };
        auto readTask = runOnWorker(std::move(read));
        *slot = co_await readTask;
      });
      self.reset();
      co_await op;
      // enqueue swallows what the lane operation throws, so an empty slot is the sign that the
      // load failed. Throwing here sends it down the same transient path as a failed folder or key
      // lookup.
      if (!slot->has_value()) throw std::runtime_error("load did not run");
      loaded = std::move(*slot);
      result = loaded->result;
    } catch (...) {
      logTrafficSample(QStringLiteral("hydrate infra threw (treated as transient): ") +
                       errorOf(std::current_exception()) + u'\n');
      result = HydrateResult::transient;
    }
    self = weak.lock();
  }
  if (!self || !self->holds(gens)) co_return;

  // A good load starts the tick chain and a transient failure is retried. An aborted load does
  // neither: no history is set and no timer armed, so this session records nothing unless
  // something else hydrates it.
  switch (result) {
    case HydrateResult::ok: {
      self->history_ = std::move(loaded->history);
      ++self->historyRevision_;
      if (loaded->needsRewrite) self->markHistoryChanged();
      self->hydrateState_ = TrafficHydrateState::ok;
      self->rollHourAndDay();
      self->bumpChangeNotifier();
      self->proxyWasRunning_ = self->ports_.proxyStarted ? self->ports_.proxyStarted().value_or(true) : true;
      // Counting the load as a flush makes the first save wait a full flushEveryMs instead of
      // coming with the first tick.
      self->lastFlushMs_ = self->clock_.monotonicMs();
      self->scheduleTick();
      break;
    }
    case HydrateResult::transient:
      if (self->hydrateRetries_ < 3) {
        self->scheduleHydrateRetry(gens);
      } else {
        self->hydrateState_ = TrafficHydrateState::stoppedTransient;
        self->bumpChangeNotifier();
        logTrafficSample(QStringLiteral("hydrate failed after %1 transient retries; sampling stays "
                                        "off this session (retention-window history protected)")
                             .arg(self->hydrateRetries_));
      }
      break;
    case HydrateResult::aborted:
      break;
  }
}

void TrafficSampler::scheduleHydrateRetry(SamplerGenerations gens) {
  // hydrateRetries_ indexes this table, so its length must match the limit of 3 in hydrateRun. The
  // first failure waits 1 minute, the second 5 and the third 15; a fourth ends in
  // stoppedTransient.
  static constexpr qint64 kRetryMs[] = {60'000, 300'000, 900'000};
  const qint64 delay = kRetryMs[hydrateRetries_];
  ++hydrateRetries_;
  hydrateRetryTimer_ = clock_.startSingleShot(std::chrono::milliseconds(delay), [weak = weak_from_this(), gens] {
    auto self = weak.lock();
    if (self && self->holds(gens)) hydrateRun(weak, gens);
  });
}

QCoro::Task<> TrafficSampler::hydrateForView() {
  // Serves a page while recording is off. With recording on, hydrateRun does the loading, and a
  // second load could replace a history that ticks are adding to.
  if (!started_ || enabled_ || hydrateState_ == TrafficHydrateState::ok || viewHydrateInFlight_)
    co_return;
  viewHydrateInFlight_ = true;
  std::weak_ptr<TrafficSampler> weak = weak_from_this();
  const SamplerGenerations gens = captureGenerations();
  // Resets the flag from a destructor, so the early returns and an exception all release it; a
  // flag left set would block later views.
  struct Clear {
    std::weak_ptr<TrafficSampler> weak;
    ~Clear() {
      if (auto s = weak.lock()) s->viewHydrateInFlight_ = false;
    }
  } clear{weak};
  try {
    auto barrier = waitLane(timing_.barrier);
    const bool drained = co_await barrier;
    auto self = weak.lock();
    if (!self) co_return;
    // Unlike hydrateRun this does not retry; the next call simply tries again.
    if (!drained) {
      logTrafficSample(QStringLiteral("view hydrate gave up waiting for the write lane (maintenance "
                                      "or flush still in flight); page stays empty this time"));
      co_return;
    }
    if (!self->holds(gens)) co_return;
    auto ops = self->ops_;
    const qint64 nowMs = self->clock_.nowMs();
    self.reset();
    auto lookup = folderAndKey(weak, gens);
    std::optional<FolderAndKey> found = co_await lookup;
    if (!found) co_return;
    const QString path = trafficSampleFilePath(found->folder, gens.account);
    auto key = found->key;
    const qint64 account = gens.account;
    auto read = [ops, path, account, key, nowMs] {
      return loadTrafficStore(*ops, path, account, *key, nowMs);
    };
    auto readTask = runOnWorker(std::move(read));
    TrafficStoreLoad loaded = co_await readTask;
    self = weak.lock();
    // A result other than ok leaves the state as it was. On success no tick is scheduled, since
    // the history is loaded for display.
    if (!self || !self->holds(gens) || loaded.result != HydrateResult::ok) co_return;
    self->history_ = std::move(loaded.history);
    ++self->historyRevision_;
    self->hydrateState_ = TrafficHydrateState::ok;
    self->rollHourAndDay();
    self->bumpChangeNotifier();
  } catch (...) {
    logTrafficSample(QStringLiteral("view hydrate failed (page stays empty): ") +
                     errorOf(std::current_exception()) + u'\n');
  }
}

// ---- recording

void TrafficSampler::rollHourAndDay() {
  if (!history_) return;
  // Raised even if the roll turns out to change nothing. A tick whose worker is still recording
  // into a copy then sees a different revision and records again, instead of overwriting the
  // rolled history.
  ++historyRevision_;
  if (quorvex::rollHourAndDay(*history_, clock_.nowMs(), zone_)) markHistoryChanged();
}

void TrafficSampler::ingest(const ConnectionsFetch& fetch) {
  if (!history_) return;
  // Runs on the calling thread. tick falls back to this when the copy its worker recorded into is
  // out of date.
  ++historyRevision_;
  if (ingestConnections(*history_, ingest_, fetch, clock_.nowMs(), localAddresses_, zone_))
    markHistoryChanged();
}

void TrafficSampler::scheduleTick() {
  if (!started_ || !enabled_) return;
  // The upper bound of bounded is exclusive, hence the + 1: a jitter of 500 gives -500 to 500 ms.
  const int jitter = timing_.tickJitterMs > 0
                         ? QRandomGenerator::global()->bounded(-timing_.tickJitterMs, timing_.tickJitterMs + 1)
                         : 0;
  // A single shot that tick arms again when it ends, so a slow tick delays the next one instead of
  // overlapping it.
  tickTimer_ = clock_.startSingleShot(timing_.tick + std::chrono::milliseconds(jitter),
                                      [weak = weak_from_this()] {
                                        if (auto self = weak.lock()) self->tick();
                                      });
}

QCoro::Task<> TrafficSampler::tick() {
  if (!started_ || !enabled_ || !history_ || tickInFlight_) co_return;
  tickInFlight_ = true;
  std::weak_ptr<TrafficSampler> weak = weak_from_this();
  const SamplerGenerations gens = captureGenerations();
  // Has to run on the paths that finish a tick, because it both frees tickInFlight_ and arms the
  // next timer. If the generation has changed it arms nothing: the chain of the new generation is
  // started by its own hydrate.
  auto endTick = [weak, gens] {
    auto self = weak.lock();
    if (!self) return;
    self->tickInFlight_ = false;
    if (self->holds(gens) && self->started_ && self->enabled_) self->scheduleTick();
  };
  try {
    const bool running = ports_.proxyStarted ? ports_.proxyStarted().value_or(false) : false;
    if (!running) {
      // Clears the baselines once, when the proxy goes from running to stopped. After a restart
      // the first snapshot then sets new baselines, and totals from before the stop are not
      // compared with later ones.
      if (proxyWasRunning_) ingest_.clear();
      proxyWasRunning_ = false;
      endTick();
      co_return;
    }
    proxyWasRunning_ = true;
    const qint64 nowMono = clock_.monotonicMs();
    // Refreshed ahead of the fetch, so the snapshot below is labelled with the current addresses.
    // The interval uses the monotonic clock, which a change of the wall time does not disturb.
    if (!localIpRefreshInFlight_ &&
        (!lastLocalIpRefreshMs_ || nowMono - *lastLocalIpRefreshMs_ >= timing_.localIpEveryMs))
      refreshLocalIps();
    auto fetchFn = ports_.fetchConnections;
    Clock& clock = clock_;
    // The budget keeps a core that does not answer from holding the tick open; a timeout is then
    // handled like a failed fetch.
    auto fetched = withBudget<ConnectionsFetch>(fetchFn(), timing_.tickFetch, {}, clock);
    BudgetResult<ConnectionsFetch> r = co_await fetched;
    auto self = weak.lock();
    if (!self) co_return;
    if (!self->holds(gens)) {
      self->tickInFlight_ = false;
      co_return;
    }
    if (r.failed())
      logTrafficSample(QStringLiteral("tick fetch threw: ") + r.errorMessage + u'\n');
    // A timeout, an exception and an answer marked as not ok all count as a minute without the
    // core. ingest_ is left alone, so the next good snapshot still yields the bytes moved in the
    // gap by connections that are still open.
    if (!r.ok() || !r.value->ok) {
      if (self->history_) {
        ++self->historyRevision_;
        addIpcUnavailableMinute(*self->history_, self->clock_.nowMs(), self->zone_);
        self->markHistoryChanged();
      }
    } else if (self->history_) {
      // Recording thousands of connections is the heavy part of a tick: a
      // worker records into a copy, and the finished history comes back.
      const ConnectionsFetch fetch = std::move(*r.value);
      // Tells on return whether the copy is still current. Say it is 12 here: if a roll made it 13
      // while the worker ran, taking the copy would undo that roll.
      const quint64 revision = self->historyRevision_;
      auto work = [history = *self->history_, state = self->ingest_, fetch, now = self->clock_.nowMs(),
                   own = self->localAddresses_, zone = self->zone_]() mutable {
        IngestOutcome out;
        out.changed = ingestConnections(history, state, fetch, now, own, zone);
        out.history = std::move(history);
        out.state = std::move(state);
        return out;
      };
      self.reset();
      auto recorded = runOnWorker(std::move(work));
      IngestOutcome outcome = co_await recorded;
      self = weak.lock();
      if (!self) co_return;
      if (!self->holds(gens)) {
        self->tickInFlight_ = false;
        co_return;
      }
      // History and ingest state are taken over together or not at all. If the history were
      // replaced without the state, the next snapshot would book the same bytes again; in the
      // other branch the old state still matches, so ingest gives the right deltas.
      if (self->history_ && self->historyRevision_ == revision) {
        self->history_ = std::move(outcome.history);
        self->ingest_ = std::move(outcome.state);
        ++self->historyRevision_;
        if (outcome.changed) self->markHistoryChanged();
      } else {
        // The history changed meanwhile (a roll, a clear): record here.
        self->ingest(fetch);
      }
      // Reached after a failed fetch too, so unavailable minutes are saved on the same schedule as
      // traffic.
      self->maybeSave(self->clock_.monotonicMs());
    }
  } catch (...) {
    logTrafficSample(QStringLiteral("tick error: ") + errorOf(std::current_exception()) + u'\n');
  }
  endTick();
}

void TrafficSampler::refreshLocalIps() {
  localIpRefreshInFlight_ = true;
  try {
    localAddresses_ = ports_.localAddresses ? ports_.localAddresses() : std::nullopt;
  } catch (...) {
    // Without addresses, device labels are off until the next refresh, which is better than
    // labelling by a list that may be out of date.
    logTrafficSample(QStringLiteral("local-ips refresh threw: ") + errorOf(std::current_exception()) +
                     u'\n');
    localAddresses_.reset();
  }
  // Set after a failure as well, so the next attempt waits the full interval and does not come
  // with the next tick.
  lastLocalIpRefreshMs_ = clock_.monotonicMs();
  localIpRefreshInFlight_ = false;
}

// ---- flush

void TrafficSampler::maybeSave(qint64 nowMonotonicMs) {
  if (!dirty_ || !history_) return;
  // Two separate limits: the regular interval runs from the last successful flush or load, the
  // backoff from the last attempt. After two failures in a row the next try comes at least 300,000
  // ms after the second one began.
  if (lastFlushMs_ && nowMonotonicMs - *lastFlushMs_ < timing_.flushEveryMs) return;
  if (failureStreak_ > 0 && lastFlushAttemptMs_ &&
      nowMonotonicMs - *lastFlushAttemptMs_ < backoffMs(failureStreak_))
    return;
  requestFlush();
}

SharedTask<void> TrafficSampler::requestFlush() {
  // Callers share a flush that has not finished, so at most one is pending here. flushOperation
  // copies the history when it runs, so changes made while it waits in the lane are still
  // included.
  if (pendingFlush_ && pendingFlush_->isRunning()) return *pendingFlush_;
  pendingFlush_ = enqueue([weak = weak_from_this()] { return flushOperation(weak); });
  return *pendingFlush_;
}

QCoro::Task<> TrafficSampler::flushOperation(std::weak_ptr<TrafficSampler> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  if (!self->dirty_ || !self->history_) co_return;
  const SamplerGenerations gens = self->captureGenerations();
  // Remembered together with the copy below, so the end of the write can tell whether the copy was
  // still complete.
  const quint64 changes = self->changeCounter_;
  TrafficHistory history = *self->history_;
  self->lastFlushAttemptMs_ = self->clock_.monotonicMs();
  // Begins one level below the last one that worked, so a history that has become smaller can
  // return to fuller detail step by step: after level 2 the next flush starts at 1.
  const int start = std::max(0, self->degradeLevel_ - 1);
  auto ops = self->ops_;
  self.reset();
  auto countFailure = [weak](const QString& text) {
    if (auto s = weak.lock()) {
      ++s->failureStreak_;
      logTrafficSample(text.arg(s->failureStreak_));
    }
  };
  try {
    auto lookup = folderAndKey(weak, gens);
    std::optional<FolderAndKey> found = co_await lookup;
    if (!found) co_return;
    const QString folder = found->folder;
    auto key = found->key;
    auto encode = [history, key, start] {
      return encodeHistoryForStore(history.toJson(), *key, start);
    };
    auto encodeTask = runOnWorker(std::move(encode));
    HistoryEncodeResult encoded = co_await encodeTask;
    // A clear or an account switch during the encoding makes this copy obsolete; writing it could
    // bring back data that has just been removed.
    if (auto s = weak.lock(); !s || !s->holds(gens)) co_return;
    if (!encoded.bytes) {
      countFailure(QStringLiteral("flush encode failed (streak %1): ") + encoded.error);
      co_return;
    }
    if (encoded.level > 0)
      logTrafficSample(QStringLiteral("flush degraded to level %1 (raw %2B)")
                           .arg(encoded.level)
                           .arg(encoded.rawLength));
    // The captured account's file, whatever happened meanwhile.
    const QString path = trafficSampleFilePath(folder, gens.account);
    QByteArray bytes = *encoded.bytes;
    auto write = [ops, path, bytes] { writeTrafficStoreFile(*ops, path, bytes); };
    auto writeTask = runOnWorker(std::move(write));
    co_await writeTask;
    self = weak.lock();
    if (!self || !self->holds(gens)) co_return;
    // If changeCounter_ went from 41 to 42 during the write, the file lacks that change, so dirty_
    // stays set and a later flush picks it up.
    if (self->changeCounter_ == changes) self->dirty_ = false;
    self->lastFlushMs_ = self->clock_.monotonicMs();
    self->failureStreak_ = 0;
    self->degradeLevel_ = encoded.level;
  } catch (...) {
    countFailure(QStringLiteral("flush attempt failed (streak %1, backoff-gated retry): ") +
                 errorOf(std::current_exception()) + u'\n');
  }
}

// ---- maintenance

void TrafficSampler::armMaintenance(std::chrono::milliseconds delay) {
  const SamplerGenerations gens = captureGenerations();
  maintenanceTimer_ = clock_.startSingleShot(delay, [weak = weak_from_this(), gens] {
    auto self = weak.lock();
    // Compares the session and the account but not resetGen_, so clearing the data or switching
    // recording off does not end the maintenance chain; a stop does.
    if (!self || !self->started_ || self->sessionGen_ != gens.session || self->accountId_ != gens.account)
      return;
    self->rollHourAndDay();
    self->maybeSave(self->clock_.monotonicMs());
    SharedTask<void> run = self->runMaintenance();
    // The values are passed as parameters because this lambda object is gone once the statement
    // ends, while the coroutine goes on. Parameters are copied into its frame; captures would
    // dangle after the first suspension.
    [](std::weak_ptr<TrafficSampler> weak, SharedTask<void> run, SamplerGenerations gens) -> QCoro::Task<> {
      try {
        co_await run;
      } catch (...) {
        appLog(QStringLiteral("[traffic-sample] maintenance failed: ") +
                   describeException(std::current_exception()),
               LogLevel::warning);
      }
      auto self = weak.lock();
      // Armed again after the run has ended, so the interval is a pause between runs and a long
      // sweep does not meet the next one.
      if (self && self->started_ && self->sessionGen_ == gens.session && self->accountId_ == gens.account)
        self->armMaintenance(self->timing_.maintenanceEvery);
    }(weak, run, gens);
  });
}

SharedTask<void> TrafficSampler::runMaintenance() {
  // A run that is still going is shared, so asking twice does not queue a second sweep behind the
  // first.
  if (runningMaintenance_ && runningMaintenance_->isRunning()) return *runningMaintenance_;
  runningMaintenance_ = enqueue([weak = weak_from_this()] { return maintenanceOperation(weak); });
  return *runningMaintenance_;
}

QCoro::Task<> TrafficSampler::maintenanceOperation(std::weak_ptr<TrafficSampler> weak) {
  try {
    auto self = weak.lock();
    if (!self) co_return;
    if (self->ports_.lockAuthorityCertain && !self->ports_.lockAuthorityCertain()) {
      logTrafficSample(QStringLiteral(
          "maintenance skipped: single-instance lock authority uncertain (possible dual writer on "
          "the shared archive dir); retention sweep resumes next healthy session"));
      co_return;
    }
    Clock& clock = self->clock_;
    auto folderFn = self->ports_.folder;
    auto ops = self->ops_;
    const qint64 cutoff = clock.nowMs() - kRetentionWindowMs;
    AtomicFileWriter writer = atomicFileWriter();
    self.reset();
    // The lane is occupied while this waits. The limit of three seconds keeps a folder lookup that
    // hangs from holding up the flushes queued behind it.
    auto folderRace = withBudget<QString>(folderFn(), std::chrono::seconds(3), {}, clock);
    BudgetResult<QString> folder = co_await folderRace;
    if (!folder.ok()) {
      logTrafficSample(QStringLiteral("maintenance failed: ") +
                       (folder.timedOut() ? QStringLiteral("folder lookup timed out") : folder.errorMessage) +
                       u'\n');
      co_return;
    }
    self = weak.lock();
    if (!self) co_return;
    // The cursor store lives as long as the sampler; the worker holds it.
    std::shared_ptr<TrafficSampler> keep = self;
    self.reset();
    const QString dir = *folder.value;
    auto sweep = [keep, ops, writer, dir, cutoff] {
      SweepEnvironment env{*ops, writer, keep->cursors_, steadySweepTime(), std::nullopt};
      retentionSweep(env, dir, cutoff);
    };
    auto sweepTask = runOnWorker(std::move(sweep));
    co_await sweepTask;
  } catch (...) {
    logTrafficSample(QStringLiteral("maintenance failed: ") + errorOf(std::current_exception()) + u'\n');
  }
}

// ---- switching, clearing, purging

QCoro::Task<> TrafficSampler::setEnabled(bool enabled) {
  // Tested before the comparison with enabled_, so a refused request is logged and leaves the
  // state as it was. Switching off needs no such test.
  if (enabled && ports_.lockAuthorityCertain && !ports_.lockAuthorityCertain()) {
    logTrafficSample(QStringLiteral("setEnabled(true) blocked: single-instance lock authority uncertain"));
    co_return;
  }
  if (enabled == enabled_) co_return;
  if (!enabled) {
    // Switching off stops the ticks but keeps history_ in memory, so the page can go on showing
    // it. Dropping the baselines means that traffic moved while recording is off is not booked
    // when it comes back on.
    enabled_ = false;
    tickTimer_.reset();
    ingest_.clear();
    // The new generation first: a flush that captured the old one would
    // drop its own write when it saw the bump.
    ++resetGen_;
    SharedTask<void> flush = requestFlush();
    auto waitTask = waitFor(weak_from_this(), flush, timing_.longWait);
    const bool landed = co_await waitTask;
    if (!landed)
      logTrafficSample(QStringLiteral("setEnabled(false) stopped waiting for the final flush; it "
                                      "stays queued and will land when the lane drains"));
    co_return;
  }
  enabled_ = true;
  // Without a session there is nothing to load, and startSampling later sets enabled_ anew from
  // its own argument.
  if (!started_) co_return;
  // Gives the load a full set of retries again, even if earlier ones in this session were used up.
  // Its success arms the tick timer that switching off removed.
  hydrateRetries_ = 0;
  hydrateState_ = TrafficHydrateState::pending;
  hydrate();
}

QCoro::Task<bool> TrafficSampler::clearAllData() {
  std::weak_ptr<TrafficSampler> weak = weak_from_this();
  // The history in memory goes with the files.
  ++resetGen_;
  tickTimer_.reset();
  ingest_.clear();
  history_.reset();
  ++historyRevision_;
  dirty_ = false;
  hydrateState_ = TrafficHydrateState::pending;
  bumpChangeNotifier();
  // Captured now, because the queued operation may run after a switch to another account and must
  // still delete the files of this one.
  const qint64 account = accountId_;
  // Shared and not a plain local: if the wait below times out, this frame ends while the operation
  // is still queued, and it needs somewhere valid to write.
  auto verified = std::make_shared<bool>(false);
  SharedTask<void> op = enqueue([weak, account, verified]() -> QCoro::Task<> {
    auto self = weak.lock();
    if (!self) co_return;
    try {
      auto folderFn = self->ports_.folder;
      auto ops = self->ops_;
      const bool certain = self->ports_.lockAuthorityCertain ? self->ports_.lockAuthorityCertain() : true;
      AtomicFileWriter writer = atomicFileWriter();
      std::shared_ptr<TrafficSampler> keep = self;
      self.reset();
      auto folderTask = folderFn();
      const QString folder = co_await folderTask;
      auto clear = [keep, ops, writer, folder, account, certain] {
        const QString path = trafficSampleFilePath(folder, account);
        deleteTrafficStoreFiles(*ops, path);
        // The deletion is confirmed by looking for the files again. An uncertain lock also makes
        // the answer false, because a second writer on the same store could put the files back.
        const bool gone = !anyTrafficStoreFileExists(*ops, path);
        SweepEnvironment env{*ops, writer, keep->cursors_, steadySweepTime(), std::nullopt};
        const bool cursorCleared = clearSweepCursor(env, folder, 2000);
        return gone && cursorCleared && certain;
      };
      auto clearTask = runOnWorker(std::move(clear));
      *verified = co_await clearTask;
    } catch (...) {
      logTrafficSample(QStringLiteral("clearAll failed: ") + errorOf(std::current_exception()) + u'\n');
    }
  });
  auto waitTask = waitFor(weak, op, timing_.longWait);
  const bool landed = co_await waitTask;
  auto self = weak.lock();
  // Done even if the wait ran out. The tick timer was dropped above, and a successful hydrate is
  // what starts it again; its own barrier still puts the load behind the queued clear.
  if (self && self->started_ && self->enabled_) {
    self->hydrateRetries_ = 0;
    self->hydrate();
  }
  // Here `landed` has to be read first: after a timeout the operation may not have written its
  // answer yet.
  co_return landed && *verified;
}

QCoro::Task<bool> TrafficSampler::purgeAllStores() {
  std::weak_ptr<TrafficSampler> weak = weak_from_this();
  auto verified = std::make_shared<bool>(false);
  SharedTask<void> op = enqueue([weak, verified]() -> QCoro::Task<> {
    auto self = weak.lock();
    if (!self) co_return;
    try {
      Clock& clock = self->clock_;
      auto folderFn = self->ports_.folder;
      auto ops = self->ops_;
      const bool certain = self->ports_.lockAuthorityCertain ? self->ports_.lockAuthorityCertain() : true;
      AtomicFileWriter writer = atomicFileWriter();
      std::shared_ptr<TrafficSampler> keep = self;
      self.reset();
      auto folderRace = withBudget<QString>(folderFn(), std::chrono::seconds(3), {}, clock);
      BudgetResult<QString> folder = co_await folderRace;
      // Thrown to reach the handler below, which logs it; *verified stays false and the caller is
      // told that nothing was confirmed.
      if (!folder.ok()) throw std::runtime_error("sample folder not resolved within 3 s");
      const QString dir = *folder.value;
      auto purge = [keep, ops, writer, dir, certain] {
        // Removes the folder as a whole and with it the files of other accounts, unlike
        // clearAllData. The sweep cursor is cleared while the folder still exists, and both steps
        // must succeed for a verified result.
        SweepEnvironment env{*ops, writer, keep->cursors_, steadySweepTime(), std::nullopt};
        const bool cursorCleared = clearSweepCursor(env, dir, 2000);
        const bool gone = deleteDirectoryAndConfirm(*ops, dir);
        return cursorCleared && gone && certain;
      };
      auto purgeTask = runOnWorker(std::move(purge));
      *verified = co_await purgeTask;
    } catch (...) {
      logTrafficSample(QStringLiteral("purge failed (files stay encrypted; retention sweep fallback in "
                                      "%1d): ")
                           .arg(kDayWindow) +
                       errorOf(std::current_exception()) + u'\n');
    }
  });
  auto waitTask = waitFor(weak, op, timing_.longWait);
  const bool landed = co_await waitTask;
  if (!landed)
    logTrafficSample(QStringLiteral("purgeAllStores gave up waiting for the write lane; reporting "
                                    "unverified (queued purge still runs when the lane drains)"));
  co_return landed && *verified;
}

QCoro::Task<bool> purgeAllStoresOf(std::weak_ptr<TrafficSampler> weak) {
  // Keeps a strong handle across the wait, unlike the operations above, so the sampler lives until
  // the purge has answered. A sampler that is already gone gives false, meaning not confirmed.
  auto sampler = weak.lock();
  if (!sampler) co_return false;
  auto purging = sampler->purgeAllStores();
  co_return co_await std::move(purging);
}

}  // namespace quorvex
