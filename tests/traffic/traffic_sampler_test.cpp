// The sampler with real files in a temporary home on a fake clock: the
// final flush at stop, a sign-out while a flush is under way, load retries,
// flush bookkeeping, a damaged file at start, ticks, clearing and purging.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "traffic/traffic_sampler.h"
#include "traffic/traffic_snapshot.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::LogCapture;
using test::TempHomeTest;

SecretBytes testKey() { return SecretBytes(QByteArray(32, 'k')); }

// Records the paths the sampler's file work creates.
class RecordingOps : public FileOps {
 public:
  int createExclusive(const QString& path, mode_t mode) override {
    {
      std::lock_guard lock(mutex);
      created << path;
    }
    if (failCreates) throw FileSystemError("create failed", path, ENOSPC);
    return FileOps::createExclusive(path, mode);
  }
  QStringList createdPaths() {
    std::lock_guard lock(mutex);
    return created;
  }
  std::atomic<bool> failCreates{false};

 private:
  std::mutex mutex;
  QStringList created;
};

TrackerInfo conn(const QString& id, qint64 up, qint64 down) {
  TrackerInfo c;
  c.id = id;
  c.upload = up;
  c.download = down;
  c.start = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
  c.chains = {"node-a"};
  c.metadata.process = "curl";
  c.metadata.host = "example.com";
  c.metadata.type = "HTTP";
  return c;
}

class TrafficSamplerTest : public TempHomeTest {
 protected:
  void SetUp() override {
    clock_ = &FakeClock::install(home_.context(), 1717200000000);  // 2024-06-01
    TrafficSamplerPorts ports;
    const QString dir = folder();
    auto keyFails = keyFails_;
    ports.folder = [dir]() -> QCoro::Task<QString> { co_return dir; };
    ports.key = [keyFails]() -> QCoro::Task<SecretBytes> {
      if (*keyFails) throw std::runtime_error("key store locked");
      co_return testKey();
    };
    auto proxy = proxyStarted_;
    ports.proxyStarted = [proxy] { return std::optional<bool>(*proxy); };
    auto fetch = fetch_;
    auto fetches = fetches_;
    ports.fetchConnections = [fetch, fetches]() -> QCoro::Task<ConnectionsFetch> {
      ++*fetches;
      co_return *fetch;
    };
    auto certain = lockCertain_;
    ports.lockAuthorityCertain = [certain] { return *certain; };
    ports.localAddresses = [] { return std::optional<QSet<QString>>(QSet<QString>{}); };
    sampler_ = std::make_shared<TrafficSampler>(std::move(ports), *clock_, QTimeZone::utc());
    sampler_->setFileOps(ops_);
  }

  QString folder() const { return home_.root() + "/traffic_sample"; }
  QString file(qint64 account) const { return trafficSampleFilePath(folder(), account); }

  // Lets workers and queued resumptions run (real time, bounded).
  bool pumpUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }
  bool drain() {
    SharedTask<void> barrier = sampler_->enqueue([]() -> QCoro::Task<> { co_return; });
    return pumpUntil([&] { return barrier.isReady(); });
  }
  void startAndLoad(qint64 account) {
    sampler_->startSampling(account, true);
    ASSERT_TRUE(pumpUntil([&] { return sampler_->hydrateState() == TrafficHydrateState::ok; }));
  }
  // Two snapshots 60 s apart: the second one's growth is recorded.
  void record(qint64 up, qint64 down) {
    sampler_->ingest({{conn("c1", 0, 0)}, true, {}});
    clock_->advance(1s);
    sampler_->ingest({{conn("c1", up, down)}, true, {}});
  }
  qint64 monotonicNow() const { return clock_->monotonicMs(); }
  std::optional<TrafficHistory> readBack(qint64 account) {
    TrafficStoreLoad l = loadTrafficStore(*ops_, file(account), account, testKey(), 0);
    return l.history;
  }

  FakeClock* clock_ = nullptr;
  std::shared_ptr<RecordingOps> ops_ = std::make_shared<RecordingOps>();
  std::shared_ptr<bool> keyFails_ = std::make_shared<bool>(false);
  std::shared_ptr<bool> proxyStarted_ = std::make_shared<bool>(true);
  std::shared_ptr<bool> lockCertain_ = std::make_shared<bool>(true);
  std::shared_ptr<ConnectionsFetch> fetch_ = std::make_shared<ConnectionsFetch>();
  std::shared_ptr<int> fetches_ = std::make_shared<int>(0);
  std::shared_ptr<TrafficSampler> sampler_;
};

TEST_F(TrafficSamplerTest, StopWritesTheUnsavedHistoryOnce) {
  startAndLoad(1);
  record(100, 200);
  ASSERT_TRUE(sampler_->isDirty());
  LogCapture logs;
  sampler_->stopSampling();
  sampler_->stopSampling();
  EXPECT_FALSE(sampler_->history());
  EXPECT_EQ(sampler_->hydrateState(), TrafficHydrateState::pending);
  ASSERT_TRUE(drain());
  EXPECT_EQ(logs.count("final flush for u1 done ("), 1) << "two stops, one final flush";
  auto back = readBack(1);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->hours.size(), 1);
  EXPECT_EQ(back->hours[0].proxied(), (TrafficCounters{100, 200}));

  // A stop with nothing unsaved writes nothing.
  startAndLoad(1);
  const int writes = int(ops_->createdPaths().size());
  sampler_->stopSampling();
  ASSERT_TRUE(drain());
  EXPECT_EQ(int(ops_->createdPaths().size()), writes);
}

TEST_F(TrafficSamplerTest, ASignOutDuringAFlushWritesNothingUnderTheNextAccount) {
  startAndLoad(1);
  record(10, 20);
  SharedTask<void> flush = sampler_->requestFlush();  // encoding on its worker now
  sampler_->stopSampling();
  sampler_->startSampling(2, true);
  ASSERT_TRUE(pumpUntil([&] { return sampler_->hydrateState() == TrafficHydrateState::ok; }));
  record(7, 7);  // the new account records, but nothing is due yet
  ASSERT_TRUE(pumpUntil([&] { return flush.isReady(); }));
  ASSERT_TRUE(drain());
  for (const QString& p : ops_->createdPaths()) EXPECT_FALSE(p.contains("/u2.bin")) << p.toStdString();
  EXPECT_FALSE(QFile::exists(file(2)));
  auto back = readBack(1);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->accountId, 1);
  EXPECT_EQ(back->hours[0].proxied(), (TrafficCounters{10, 20}));
  EXPECT_EQ(sampler_->accountId(), 2);
  EXPECT_TRUE(sampler_->isDirty()) << "the old account's flush did not clear the new one";
}

TEST_F(TrafficSamplerTest, FlushBookkeepingFollowsWhatLanded) {
  startAndLoad(1);
  record(1, 1);
  // Changed while being written: stays dirty.
  SharedTask<void> flush = sampler_->requestFlush();
  EXPECT_TRUE(sampler_->requestFlush().sameAs(flush)) << "requests share the pending flush";
  record(5, 5);
  ASSERT_TRUE(pumpUntil([&] { return flush.isReady(); }));
  EXPECT_TRUE(sampler_->isDirty());
  EXPECT_EQ(sampler_->failureStreak(), 0);
  flush = sampler_->requestFlush();
  ASSERT_TRUE(pumpUntil([&] { return flush.isReady(); }));
  EXPECT_FALSE(sampler_->isDirty());

  // Failing writes raise the streak; the back-off holds the next attempt.
  record(9, 9);
  ops_->failCreates = true;
  LogCapture logs;
  flush = sampler_->requestFlush();
  ASSERT_TRUE(pumpUntil([&] { return flush.isReady(); }));
  EXPECT_EQ(sampler_->failureStreak(), 1);
  EXPECT_TRUE(logs.contains("flush attempt failed (streak 1, backoff-gated retry)"));
  EXPECT_TRUE(sampler_->isDirty());
  ops_->failCreates = false;
  // Fifteen minutes on, with the failure as long ago: due again.
  clock_->advance(900s);
  sampler_->maybeSave(monotonicNow());
  ASSERT_TRUE(drain());
  EXPECT_EQ(sampler_->failureStreak(), 0);
  EXPECT_FALSE(sampler_->isDirty());

  // Fifteen minutes after that good flush a write fails; half a minute
  // later the back-off still holds, a minute later it lets the retry go.
  clock_->advance(900s);
  record(3, 3);
  ops_->failCreates = true;
  flush = sampler_->requestFlush();
  ASSERT_TRUE(pumpUntil([&] { return flush.isReady(); }));
  ASSERT_EQ(sampler_->failureStreak(), 1);
  ops_->failCreates = false;
  clock_->advance(30s);
  const int before = int(ops_->createdPaths().size());
  sampler_->maybeSave(monotonicNow());
  ASSERT_TRUE(drain());
  EXPECT_EQ(int(ops_->createdPaths().size()), before) << "held back for 60 s after one failure";
  clock_->advance(31s);
  sampler_->maybeSave(monotonicNow());
  ASSERT_TRUE(drain());
  EXPECT_EQ(sampler_->failureStreak(), 0);
  EXPECT_FALSE(sampler_->isDirty());
}

TEST_F(TrafficSamplerTest, TransientLoadsRetryThreeTimesThenRecordingStaysOff) {
  *keyFails_ = true;
  LogCapture logs;
  sampler_->startSampling(1, true);
  int attempts = 1;
  for (auto wait : {60s, 300s, 900s}) {
    ASSERT_TRUE(pumpUntil([&] { return logs.count("hydrate infra threw") == attempts; }));
    clock_->advance(wait - 1s);
    ASSERT_TRUE(drain());
    EXPECT_EQ(logs.count("hydrate infra threw"), attempts) << "not before its time";
    clock_->advance(1s);
    ++attempts;
  }
  ASSERT_TRUE(pumpUntil([&] { return sampler_->hydrateState() == TrafficHydrateState::stoppedTransient; }));
  EXPECT_EQ(logs.count("hydrate infra threw (treated as transient)"), 4);
  EXPECT_TRUE(logs.contains("hydrate failed after 3 transient retries"));
  EXPECT_FALSE(sampler_->history());
  EXPECT_FALSE(sampler_->tickPending()) << "nothing is recorded over the unread file";
}

TEST_F(TrafficSamplerTest, ADamagedFileIsSetAsideAndAFreshHistoryWritten) {
  QDir().mkpath(folder());
  QFile f(file(1));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(100, 'z'));
  f.close();
  startAndLoad(1);
  EXPECT_TRUE(sampler_->history()->hours.isEmpty());
  EXPECT_TRUE(sampler_->isDirty()) << "the fresh history is due to replace the damaged one";
  sampler_->stopSampling();
  ASSERT_TRUE(drain());
  const QStringList names = QDir(folder()).entryList(QDir::Files, QDir::Name);
  ASSERT_EQ(names.size(), 2) << names.join(',').toStdString();
  EXPECT_EQ(names[0], "u1.bin");
  EXPECT_TRUE(names[1].startsWith("u1.bin.undecryptable-"));
  QFile aside(folder() + "/" + names[1]);
  ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
  EXPECT_EQ(aside.readAll(), QByteArray(100, 'z')) << "the damaged bytes are kept";
  EXPECT_TRUE(readBack(1));
}

TEST_F(TrafficSamplerTest, TicksSampleWhileTheProxyRunsAndCountMissedSamples) {
  startAndLoad(1);
  *fetch_ = {{conn("c1", 10, 10)}, true, {}};
  clock_->advance(66s);
  ASSERT_TRUE(pumpUntil([&] { return *fetches_ == 1 && sampler_->tickPending(); }));
  *fetch_ = {{conn("c1", 30, 50)}, true, {}};
  clock_->advance(66s);
  ASSERT_TRUE(pumpUntil([&] { return *fetches_ == 2 && sampler_->tickPending(); }));
  EXPECT_EQ(sampler_->history()->hours.last().proxied(), (TrafficCounters{20, 40}));
  // The core does not answer properly: a missed minute.
  *fetch_ = {{}, false, {}};
  clock_->advance(66s);
  ASSERT_TRUE(pumpUntil([&] { return *fetches_ == 3 && sampler_->tickPending(); }));
  EXPECT_EQ(sampler_->history()->hours.last().ipcUnavailableSeconds, 60);
  // Proxy off: no fetch, the tick chain goes on.
  *proxyStarted_ = false;
  clock_->advance(66s);
  ASSERT_TRUE(pumpUntil([&] { return sampler_->tickPending(); }));
  EXPECT_EQ(*fetches_, 3);
  // Switched off: no more ticks, the history stays for the page.
  QCoro::Task<> off = sampler_->setEnabled(false);
  ASSERT_TRUE(pumpUntil([&] { return off.isReady(); }));
  EXPECT_FALSE(sampler_->tickPending());
  EXPECT_TRUE(sampler_->history());
  EXPECT_FALSE(sampler_->isDirty()) << "switching off flushed";
}

TEST_F(TrafficSamplerTest, ClearingAndPurgingReportWhetherTheFilesAreGone) {
  startAndLoad(1);
  record(1, 1);
  SharedTask<void> flush = sampler_->requestFlush();
  ASSERT_TRUE(pumpUntil([&] { return flush.isReady(); }));
  ASSERT_TRUE(QFile::exists(file(1)));
  QFile other(file(9));
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.close();

  QCoro::Task<bool> clear = sampler_->clearAllData();
  ASSERT_TRUE(pumpUntil([&] { return clear.isReady(); }));
  EXPECT_TRUE(test::waitRethrow(std::move(clear)));
  EXPECT_FALSE(QFile::exists(file(1)));
  EXPECT_TRUE(QFile::exists(file(9))) << "only this account's files";
  ASSERT_TRUE(pumpUntil([&] { return sampler_->hydrateState() == TrafficHydrateState::ok; }));
  EXPECT_TRUE(sampler_->history()->hours.isEmpty());

  *lockCertain_ = false;
  QCoro::Task<bool> unsure = sampler_->purgeAllStores();
  ASSERT_TRUE(pumpUntil([&] { return unsure.isReady(); }));
  EXPECT_FALSE(test::waitRethrow(std::move(unsure))) << "gone, but another instance may write";
  EXPECT_FALSE(QFileInfo::exists(folder()));
  *lockCertain_ = true;
  QCoro::Task<bool> purge = sampler_->purgeAllStores();
  ASSERT_TRUE(pumpUntil([&] { return purge.isReady(); }));
  EXPECT_TRUE(test::waitRethrow(std::move(purge)));
}

TEST_F(TrafficSamplerTest, APurgeBehindABusyLaneReportsUnverifiedAndStillRuns) {
  QDir().mkpath(folder());
  auto release = std::make_shared<Completer<void>>();
  sampler_->enqueue([release]() -> QCoro::Task<> { co_await release->task(); });
  LogCapture logs;
  QCoro::Task<bool> purge = sampler_->purgeAllStores();
  clock_->advance(8s);
  ASSERT_TRUE(pumpUntil([&] { return purge.isReady(); }));
  EXPECT_FALSE(test::waitRethrow(std::move(purge)));
  EXPECT_TRUE(logs.contains("purgeAllStores gave up waiting for the write lane"));
  EXPECT_TRUE(QFileInfo::exists(folder()));
  release->complete();
  ASSERT_TRUE(drain());
  EXPECT_FALSE(QFileInfo::exists(folder())) << "the queued purge landed later";
}

}  // namespace
}  // namespace quorvex

namespace quorvex {
namespace {

TEST_F(TempHomeTest, TheRecordingPreferenceDefaultsToOnAndIsStored) {
  StoredTrafficRecordingPreference preference(home_.context());
  EXPECT_TRUE(test::waitRethrow(preference.read()));
  EXPECT_TRUE(test::waitRethrow(preference.save(false)));
  EXPECT_FALSE(test::waitRethrow(preference.read()));
  QFile prefs(home_.supportDir() + "/shared_preferences.json");
  ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
  EXPECT_TRUE(prefs.readAll().contains("\"quorvex.client_traffic_sample_enabled\":false"));
}

// The upload's traffic section: the summary only for the account the
// upload was built for, within what the rest of the upload leaves.
TEST_F(TrafficSamplerTest, TheUploadSectionFollowsTheAccountAndTheBudget) {
  startAndLoad(4);
  record(100, 200);
  quint64 generation = 7;
  std::optional<qint64> account = 4;
  TrafficSnapshotAccount now{[&] { return generation; }, [&] { return account; }};
  auto section = [&](Json snapshot) {
    return test::waitRethrow(writeTrafficSampleSnapshot(sampler_, std::move(snapshot), Json(nullptr), 4, 7, now));
  };
  const Json full = section(Json::object());
  EXPECT_EQ(full["v"], 1);
  EXPECT_EQ(full["enabled"], true);
  EXPECT_EQ(full["hydrate_state"], "ok");
  EXPECT_EQ(full["days_count"], 0);
  EXPECT_EQ(full["summary"]["degrade_level"], 0);
  EXPECT_EQ(full["summary"]["total"]["proxy_up"], 100);

  Json large = Json::object();
  large["pad"] = std::string(200'000, 'x');
  EXPECT_EQ(section(large)["summary_omitted"], "budget");

  generation = 8;
  const Json changed = section(Json::object());
  EXPECT_EQ(changed["summary_omitted"], "account-changed");
  EXPECT_FALSE(changed.contains("enabled")) << "nothing else is read for another account";
  generation = 7;
  account.reset();
  EXPECT_EQ(section(Json::object())["summary_omitted"], "account-changed");
}

}  // namespace
}  // namespace quorvex
