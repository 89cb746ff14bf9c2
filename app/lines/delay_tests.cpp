/*
 * Runs delay tests of lines and decides which answers still count. `requestBatchTest` filters
 * fresh lines, takes a token and calls the runner, by default `runBatch`, which sends waves
 * through `probeOne`; `testSingleLine` joins that path at `measure`, which probes with retries and
 * stores the answer if `accepts` still agrees. Successes go through `recordSuccess` to the
 * freshness times and to the listeners from which a batch builds its record. Coroutines hold a
 * weak pointer to `life_` and check it after waiting, before they touch members again. A repeating
 * sweep ages out records and times.
 */
#include "lines/delay_tests.h"

#include <vector>

#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "lines/delay_store.h"
#include "state/derived_state.h"
#include "state/state_container.h"

namespace quorvex {

namespace {

const QString kTag = QStringLiteral("[DelayAutoManager] ");
// Ten minutes, shared by the freshness check and the sweep.
constexpr qint64 kFreshMs = 600000;
constexpr auto kSweepEvery = std::chrono::milliseconds(30000);

QString sourceName(DelaySource source) {
  return source == DelaySource::manual ? QStringLiteral("manual") : QStringLiteral("passive");
}

}  // namespace

// A missing URL and an empty one give the same key, so they count as the same batch.
QString delayBatchKey(const QString& group, const std::optional<QString>& groupTestUrl) {
  return group + QLatin1Char('|') + groupTestUrl.value_or(QString());
}

DelayTestPorts delayTestPortsOn(StateContainer& state, DerivedState& derived,
                                std::function<QCoro::Task<std::optional<int>>(QString, QString)> probe) {
  DelayTestPorts ports;
  // The ports capture plain pointers and read the state at each call, so both objects must outlive
  // the ports or `takeDown` must come first.
  StateContainer* s = &state;
  DerivedState* d = &derived;
  ports.groups = [s] { return s->groupsProvider.value(); };
  ports.selections = [d] {
    const std::optional<Profile> profile = d->currentProfileProvider.value();
    return selectionMapOf(profile ? &*profile : nullptr);
  };
  ports.realTestUrl = [d](std::optional<QString> url) { return d->realTestUrlProvider.member(url).value(); };
  ports.probe = std::move(probe);
  ports.resort = [s] { s->sortNumProvider.increment(); };
  return ports;
}

DelayAutoManager::DelayAutoManager(Clock& clock, DelayTestPorts ports, DelayStore* store)
    : clock_(&clock), ports_(std::move(ports)), store_(store) {
  // The runner can be copied and called after the manager is gone; the weak pointer lets it return
  // a finished task without touching `this`.
  std::weak_ptr<bool> life = life_;
  registerRunner([this, life](QStringList names, std::optional<QString> url, std::function<bool()> cancelled,
                              std::function<bool(QString, QString)> accepts, DelaySource source) -> QCoro::Task<> {
    if (life.expired()) return []() -> QCoro::Task<> { co_return; }();
    return runBatch(std::move(names), std::move(url), std::move(cancelled), std::move(accepts), source);
  });
}

// Defined here because the header only forward-declares `Timer`, and destroying the `unique_ptr`
// needs the complete type.
DelayAutoManager::~DelayAutoManager() = default;

// Code that uses a port or the store tests it first, so a probe still retrying finds no port and
// its answer finds no store. Tokens and running keys stay, for the batches to release at their own
// end.
void DelayAutoManager::takeDown() {
  ports_ = {};
  store_ = nullptr;
}

void clearDelayTestsIn(AppContext& context) {
  if (context.has<DelayAutoManager>()) context.require<DelayAutoManager>().clearForLogout();
}

void DelayAutoManager::registerRunner(DelayBatchRunner runner) {
  try {
    runner_ = std::move(runner);
  } catch (...) {
    appLog(kTag + QStringLiteral("register runner failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

// Gives the name and URL under which delays, holds, tokens and successes are keyed. The leaf's own
// test URL wins over the group's, so lines of one batch may be tested against different URLs.
DelayAutoManager::Leaf DelayAutoManager::resolveLeaf(const QString& proxy, const QList<Group>& groups,
                                                     const SelectionMap& selections, const QString& realUrl) const {
  const ResolvedProxy leaf = resolveEffectiveProxy(proxy, groups, selections);
  const QString own = leaf.testUrl.value_or(QString());
  return Leaf{leaf.name, own.isEmpty() ? realUrl : own};
}

// In doubt a line is tested: without a real URL, or when a port throws, the full list comes back.
QStringList DelayAutoManager::withoutFresh(const QStringList& proxies,
                                           const std::optional<QString>& groupTestUrl) const {
  try {
    const QString real = ports_.realTestUrl ? ports_.realTestUrl(groupTestUrl) : groupTestUrl.value_or(QString());
    if (real.isEmpty()) return proxies;
    const QList<Group> groups = ports_.groups ? ports_.groups() : QList<Group>();
    const SelectionMap selections = ports_.selections ? ports_.selections() : SelectionMap();
    QStringList left;
    for (const QString& proxy : proxies) {
      const Leaf leaf = resolveLeaf(proxy, groups, selections, real);
      if (!isRecentSuccess(leaf.url, leaf.name)) left << proxy;
    }
    return left;
  } catch (...) {
    return proxies;
  }
}

// The parameters are taken by value because the coroutine frame must own them across its waits.
QCoro::Task<BatchRequestResult> DelayAutoManager::requestBatchTest(QString group, QStringList proxies,
                                                                   BatchRequestSource trigger,
                                                                   std::optional<QString> groupTestUrl) {
  std::weak_ptr<bool> life = life_;
  if (proxies.isEmpty()) co_return BatchRequestResult::failed;
  const QString key = delayBatchKey(group, groupTestUrl);
  // Nothing is awaited between this check and the insert below, so two requests for one key on the
  // same thread cannot both pass.
  if (runningBatchKeys.contains(key)) co_return BatchRequestResult::alreadyRunning;
  // Filtering comes before the token and the key are taken, so the early return has nothing to
  // release. A manual batch skips it and tests fresh lines again.
  if (trigger == BatchRequestSource::auto_) {
    proxies = withoutFresh(proxies, groupTestUrl);
    if (proxies.isEmpty()) co_return BatchRequestResult::skippedFresh;
  }
  const int token = takeToken();
  runningBatchKeys.insert(key);
  runningBatches.set(runningBatchKeys);
  // Shared by this frame and the listener, so neither depends on the other's lifetime. The
  // listener hears the successes of other tests that run meanwhile too.
  auto tested = std::make_shared<QSet<QString>>();
  const int listener = ++nextListener_;
  successListeners.append({listener, [tested](const QString& url, const QString& name) {
                             tested->insert(delayLineKey(url, name));
                           }});
  bool ok = true;
  if (runner_) {
    try {
      // `life` is asked first, because `this` may be gone when a late probe calls back.
      auto accepts = [this, life, token](QString url, QString name) {
        return !life.expired() && this->accepts(token, url, name);
      };
      QCoro::Task<> running =
          runner_(proxies, groupTestUrl, [] { return false; }, std::move(accepts),
                  trigger == BatchRequestSource::manual ? DelaySource::manual : DelaySource::passive);
      co_await std::move(running);
    } catch (...) {
      ok = false;
      appLog(kTag + QStringLiteral("requestBatchTest error: ") + describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
  // With the manager gone, its members cannot be cleaned up; `ok` lives in the coroutine frame and
  // can still be returned.
  if (life.expired()) co_return ok ? BatchRequestResult::started : BatchRequestResult::failed;
  successListeners.removeIf([listener](const auto& entry) { return entry.first == listener; });
  // A batch that failed or had no answering line leaves no record. Single successes of a failed
  // batch still count as fresh through `lastSuccessAt`.
  if (ok && !tested->isEmpty()) batches.insert(key, DelayBatchRecord{nowUtc(), *tested});
  runningBatchKeys.remove(key);
  runningBatches.set(runningBatchKeys);
  // Released after the runner has ended, so no probe of this batch asks `accepts` again.
  releaseToken(token);
  startSweep();
  co_return ok ? BatchRequestResult::started : BatchRequestResult::failed;
}

QCoro::Task<> DelayAutoManager::runBatch(QStringList names, std::optional<QString> groupTestUrl,
                                         std::function<bool()> cancelled, std::function<bool(QString, QString)> accepts,
                                         DelaySource source) {
  std::weak_ptr<bool> life = life_;
  names.removeDuplicates();
  if (!names.isEmpty()) {
    // Read once for the whole batch, so a selection changed between waves does not alter which
    // leaves the later waves test.
    const QList<Group> groups = ports_.groups ? ports_.groups() : QList<Group>();
    const SelectionMap selections = ports_.selections ? ports_.selections() : SelectionMap();
    const QString real = ports_.realTestUrl ? ports_.realTestUrl(groupTestUrl) : groupTestUrl.value_or(QString());
    // Rounded up: 120 names give (120 + 49) / 50 = 3 waves, of 50, 50 and 20.
    const qsizetype waves = (names.size() + kWave - 1) / kWave;
    std::exception_ptr kept;
    for (qsizetype j = 0; j < waves; ++j) {
      const QStringList wave = names.mid(j * kWave, kWave);
      // The wave's probes are started before the first is awaited, so they overlap; the next wave
      // waits for them.
      std::vector<SharedTask<void>> running;
      running.reserve(size_t(wave.size()));
      for (const QString& name : wave)
        running.push_back(
            SharedTask<void>::start(probeOne(name, groups, selections, real, cancelled, accepts, source)));
      std::exception_ptr first;
      for (const SharedTask<void>& one : running) {
        // An error does not end the loop: the remaining probes are still awaited, and the first
        // error is kept for the log.
        try {
          co_await one;
        } catch (...) {
          if (!first) first = std::current_exception();
        }
      }
      if (life.expired()) co_return;
      if (first) {
        appLog(QStringLiteral("[delay-batch] wave_error index=%1/%2 size=%3 source=%4 error=%5")
                   .arg(j + 1)
                   .arg(waves)
                   .arg(wave.size())
                   .arg(sourceName(source), describeException(first)),
               LogLevel::warning);
        // Later waves run in spite of an error. The batch's first one is rethrown at the end,
        // which makes `requestBatchTest` answer `failed`.
        if (!kept) kept = first;
      }
    }
    if (kept) {
      // The lines that did answer have new delays, so the list sorts again before the error
      // leaves.
      if (ports_.resort) ports_.resort();
      std::rethrow_exception(kept);
    }
  }
  if (ports_.resort) ports_.resort();
}

QCoro::Task<> DelayAutoManager::probeOne(QString proxy, QList<Group> groups, SelectionMap selections, QString realUrl,
                                         std::function<bool()> cancelled, std::function<bool(QString, QString)> accepts,
                                         DelaySource source) {
  const Leaf leaf = resolveLeaf(proxy, groups, selections, realUrl);
  if (leaf.name.isEmpty()) co_return;
  if (cancelled && cancelled()) co_return;
  // More than a question: it also enters this batch's token as the line's latest, which shuts out
  // older tests of it.
  if (!accepts(leaf.url, leaf.name)) co_return;
  const bool manual = source == DelaySource::manual;
  // Taken after the early returns, because only `measure` ends the hold.
  if (manual && store_) store_->holds.beginHold(leaf.url, leaf.name);
  co_await measure(leaf.url, leaf.name, accepts, source);
}

// Steps shared by a batch's line and the single line test: the running
// mark, the probe with its retries, the result if still wanted; a manual
// hold ends in every case.
QCoro::Task<> DelayAutoManager::measure(QString url, QString leaf, std::function<bool(QString, QString)> accepts,
                                        DelaySource source) {
  std::weak_ptr<bool> life = life_;
  const bool manual = source == DelaySource::manual;
  // The running mark. `record` refuses a 0 from a passive source, so it shows for manual tests
  // only.
  if (store_) store_->record(Delay{leaf, url, 0}, source);
  std::optional<Delay> result;
  try {
    QCoro::Task<Delay> probing = probeWithRetry(url, leaf);
    result = co_await std::move(probing);
  } catch (...) {
    if (life.expired()) co_return;
    appLog(QStringLiteral("[delay-source] delay probe threw url=%1 name=%2 source=%3 error=%4")
               .arg(url, leaf, sourceName(source), describeException(std::current_exception())),
           LogLevel::warning);
    // Stored as -1 if the test is still wanted. `result` stays empty, so the block below is
    // skipped and the hold still ends.
    if (store_ && accepts(url, leaf)) store_->record(Delay{leaf, url, std::nullopt}, source);
  }
  if (life.expired()) co_return;
  // The store is read again after the probe: the lines taken down while it
  // ran took their store with them.
  DelayStore* store = store_;
  // Asked again because a newer test may have taken the line, or a reset cancelled the token,
  // during the probe.
  if (result && accepts(url, leaf) && store) {
    const bool stored = store->record(*result, source);
    // `record` is also true for an unchanged delay, so a repeated figure renews the freshness. A
    // passive answer refused because of a hold does not.
    if (stored && result->value && *result->value > 0) {
      try {
        recordSuccess(url, leaf);
      } catch (...) {
        appLog(QStringLiteral("[delay-source] recordSuccess failed url=%1 name=%2 error=%3")
                   .arg(url, leaf, describeException(std::current_exception())),
               LogLevel::warning);
      }
    }
  }
  // Balances the `beginHold` of the caller. After `takeDown` the store is null and there is no
  // hold left to end.
  if (manual && store) store->holds.endHold(url, leaf);
}

QCoro::Task<Delay> DelayAutoManager::probeWithRetry(QString url, QString name) {
  std::weak_ptr<bool> life = life_;
  Delay last{name, url, -1};
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The pause comes before the second and third attempts only, so a final failure returns
    // without a further wait.
    if (attempt > 0) {
      co_await clock_->sleep(std::chrono::milliseconds(500));
      if (life.expired()) co_return last;
    }
    std::optional<int> value;
    if (ports_.probe) {
      QCoro::Task<std::optional<int>> probing = ports_.probe(name, url);
      value = co_await std::move(probing);
      if (life.expired()) co_return last;
    }
    // No answer becomes -1. Any value of 0 or below leads to another attempt, and the last one is
    // returned if none succeeds.
    last.value = value ? qint64(*value) : qint64(-1);
    if (*last.value > 0) break;
  }
  co_return last;
}

QCoro::Task<> DelayAutoManager::testSingleLine(QString proxy, std::optional<QString> groupTestUrl) {
  std::weak_ptr<bool> life = life_;
  // A single test asks neither for freshness nor for running batches. Its newer token takes the
  // line over, and an older batch's late answer for it is dropped.
  const int token = takeToken();
  const QString real = ports_.realTestUrl ? ports_.realTestUrl(groupTestUrl) : groupTestUrl.value_or(QString());
  const Leaf leaf = resolveLeaf(proxy, ports_.groups ? ports_.groups() : QList<Group>(),
                                ports_.selections ? ports_.selections() : SelectionMap(), real);
  auto accepts = [this, life, token](QString url, QString name) {
    return !life.expired() && this->accepts(token, url, name);
  };
  // Nothing has been held yet, so giving back the token is enough here.
  if (leaf.name.isEmpty() || !accepts(leaf.url, leaf.name)) {
    releaseToken(token);
    co_return;
  }
  if (store_) store_->holds.beginHold(leaf.url, leaf.name);
  co_await measure(leaf.url, leaf.name, accepts, DelaySource::manual);
  if (!life.expired()) releaseToken(token);
}

// Tokens grow from 1, so a larger one is newer and the 0 read for an unknown line is older than
// any of them.
int DelayAutoManager::takeToken() {
  const int token = nextToken++;
  activeTokens.insert(token);
  return token;
}

// Call it after the test's last `accepts`: once the token has left `cancelledTokens`, a reset no
// longer holds it back.
void DelayAutoManager::releaseToken(int token) {
  activeTokens.remove(token);
  cancelledTokens.remove(token);
}

bool DelayAutoManager::accepts(int token, const QString& url, const QString& name) {
  if (cancelledTokens.contains(token)) return false;
  // Without a URL or name there is no line key, so only the cancellation above can refuse.
  if (url.isEmpty() || name.isEmpty()) return true;
  const QString key = delayLineKey(url, name);
  const int latest = latestTokenByLine.value(key, 0);
  // If a batch holds token 4 and a single test with token 5 has asked about the line, the batch
  // gets false from then on; its other lines are unaffected.
  if (token < latest) return false;
  if (token > latest) latestTokenByLine.insert(key, token);
  return true;
}

void DelayAutoManager::recordSuccess(const QString& url, const QString& name) {
  if (url.isEmpty() || name.isEmpty()) return;
  lastSuccessAt.insert(delayLineKey(url, name), nowUtc());
  // Iterated as a copy, so a listener may add or remove listeners. One that throws is logged and
  // the rest are still called.
  const auto listeners = successListeners;
  for (const auto& [id, listener] : listeners) {
    try {
      if (listener) listener(url, name);
    } catch (...) {
      appLog(QStringLiteral("[delay-test] step failed: ") + describeException(std::current_exception()), LogLevel::warning);
    }
  }
}

bool DelayAutoManager::isRecentSuccess(const QString& url, const QString& name) const {
  const auto found = lastSuccessAt.constFind(delayLineKey(url, name));
  // Strictly less: a success exactly ten minutes old is tested again.
  return found != lastSuccessAt.cend() && found->msecsTo(nowUtc()) < kFreshMs;
}

void DelayAutoManager::invalidateSession() {
  // Running tests are not stopped; their tokens are marked, and their answers drop when they ask.
  // Their batch keys stay until they end, so the same batch is `alreadyRunning` until then.
  cancelledTokens.unite(activeTokens);
  batches.clear();
  lastSuccessAt.clear();
}

void DelayAutoManager::clearForLogout() {
  invalidateSession();
  // Running tests are still refused, as `accepts` looks at the cancelled tokens first. `nextToken`
  // is not reset, so later tests get new numbers.
  latestTokenByLine.clear();
}

void DelayAutoManager::attach() {
  try {
    attached = true;
    startSweep();
  } catch (...) {
    appLog(kTag + QStringLiteral("attach error: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

// The sweep timer keeps running; `sweep` stops it once nothing is left to age.
void DelayAutoManager::detach() { attached = false; }

bool DelayAutoManager::sweeping() const { return sweepTimer_ && sweepTimer_->isActive(); }

// Taken from the injected clock, which also makes the sweep timer, so ages and sweeps follow the
// same time.
QDateTime DelayAutoManager::nowUtc() const { return QDateTime::fromMSecsSinceEpoch(clock_->nowMs(), Qt::UTC); }

// Can be called repeatedly: an active timer is left alone, and a stopped one is reused. The
// callback holds a plain `this` because the manager owns the timer.
void DelayAutoManager::startSweep() {
  if (sweepTimer_ && sweepTimer_->isActive()) return;
  if (!sweepTimer_) {
    sweepTimer_ = clock_->createTimer();
    sweepTimer_->setSingleShot(false);
    sweepTimer_->setCallback([this] { sweep(); });
  }
  sweepTimer_->start(kSweepEvery);
}

void DelayAutoManager::sweep() {
  try {
    const QDateTime now = nowUtc();
    // Keys are collected first and removed later, because removing from a hash while iterating
    // over it would invalidate the iterators.
    QSet<QString> stale;
    QStringList expired;
    for (auto it = batches.cbegin(); it != batches.cend(); ++it)
      if (it->finishedAt.msecsTo(now) > kFreshMs) {
        expired << it.key();
        stale.unite(it->succeededLineKeys);
      }
    for (auto it = lastSuccessAt.cbegin(); it != lastSuccessAt.cend(); ++it)
      if (it->msecsTo(now) > kFreshMs) stale.insert(it.key());
    for (const QString& key : stale) {
      const auto latest = latestTokenByLine.constFind(key);
      // A line whose latest token is still active keeps its time for now; a later sweep looks at
      // it again.
      if (latest == latestTokenByLine.cend() || !activeTokens.contains(*latest)) lastSuccessAt.remove(key);
    }
    for (const QString& key : expired) batches.remove(key);
    // Stopped, not destroyed: this runs inside the timer's own callback.
    if (batches.isEmpty() && lastSuccessAt.isEmpty() && sweepTimer_) sweepTimer_->stop();
  } catch (...) {
    appLog(kTag + QStringLiteral("sweep error: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

}  // namespace quorvex
