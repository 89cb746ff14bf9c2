// The traffic sampler's hot paths: one tick with 2,000 live connections
// against a full day of hour buckets (the interface thread's share: record
// and roll; the worker's share: encode, seal and write), and one retention
// round over a folder of 10,000 expired files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "traffic/retention_sweep.h"
#include "traffic/traffic_recording.h"
#include "traffic/traffic_store_file.h"

namespace quorvex {
namespace {

constexpr qint64 kHourMs = 3'600'000;
const qint64 kNow = 1717243200000;  // 2024-06-01T12:00:00Z

TrackerInfo connection(int i, qint64 bytes) {
  TrackerInfo c;
  c.id = QStringLiteral("conn-%1").arg(i);
  c.upload = bytes;
  c.download = bytes * 3;
  c.start = QDateTime::fromMSecsSinceEpoch(kNow - kHourMs, Qt::UTC);
  c.chains = {QStringLiteral("node-%1").arg(i % 12)};
  c.rule = QStringLiteral("DOMAIN-SUFFIX");
  c.rulePayload = QStringLiteral("site%1.example").arg(i % 300);
  c.metadata.host = QStringLiteral("h%1.site%2.example").arg(i % 40).arg(i % 300);
  c.metadata.process = QStringLiteral("process-%1").arg(i % 80);
  c.metadata.sourceIP = QStringLiteral("192.168.1.%1").arg(i % 200);
  c.metadata.type = i % 10 == 0 ? QStringLiteral("Tun") : QStringLiteral("HTTP");
  return c;
}

// Hour buckets for the last day at their caps, and half a year of days.
TrafficHistory dayOfHistory() {
  TrafficHistory h = TrafficHistory::init(42, kNow - 200LL * 24 * kHourMs);
  const qint64 current = epochHourOf(kNow);
  for (qint64 hour = current - 23; hour < current; ++hour) {
    HostTrafficEntry e;
    e.hour = hour;
    e.closed = true;
    for (int r = 0; r < kMaxTargetsPerHour; ++r) {
      HourTargetEntry t{QStringLiteral("process-%1").arg(r % 64), QStringLiteral("h%1.example").arg(r),
                        QStringLiteral("node-%1").arg(r % 12), QStringLiteral("DOMAIN-SUFFIX, x"),
                        r * 1000, r * 3000, 10};
      e.targets.insert(t.key(), t);
    }
    for (int p = 0; p < kMaxProcessesPerHour; ++p) {
      const QString name = QStringLiteral("process-%1").arg(p);
      e.processes.insert(name, HourProcEntry{name, {p, p}, {p, p}, {0, 0}, 5});
    }
    h.hours.push_back(e);
  }
  for (int d = 179; d >= 1; --d) {
    TrafficDayBucket day;
    day.date = QDateTime::fromMSecsSinceEpoch(kNow - d * 24 * kHourMs, Qt::UTC).date().toString("yyyy-MM-dd");
    for (int p = 0; p < 10; ++p) {
      ProxyTrafficEntry e{QStringLiteral("process-%1").arg(p), {p * 100, p * 300}, {}, {}, 20, 3, p * 50, {}};
      for (int t = 0; t < 6; ++t)
        e.targets.push_back({QStringLiteral("h%1.example").arg(t), "MATCH", "node-1", t, t});
      day.processes.push_back(e);
    }
    for (int p = 0; p < 5; ++p) day.processHours.insert(QStringLiteral("process-%1").arg(p), HourlyValues{});
    h.days.push_back(day);
  }
  return h;
}

ConnectionsFetch snapshot(int round) {
  ConnectionsFetch f;
  f.ok = true;
  for (int i = 0; i < 2000; ++i) f.connections.push_back(connection(i, 1000 + round * 10 + i % 7));
  return f;
}

// The sampler's tick: the interface thread hands a copy of the history and
// the snapshot to a worker and adopts the finished history; the worker
// records the 2,000 connections into it.
struct TickBench {
  TrafficHistory history = dayOfHistory();
  IngestState ingest;
  const QTimeZone zone = QTimeZone::utc();
  const std::optional<QSet<QString>> own = QSet<QString>{QStringLiteral("192.168.1.1")};
  std::vector<ConnectionsFetch> rounds;
  qint64 now = kNow;
  std::size_t n = 0;

  TickBench() {
    ingestConnections(history, ingest, snapshot(0), kNow, own, zone);
    for (int i = 1; i <= 16; ++i) rounds.push_back(snapshot(i));
  }
};

void BM_TickInterfaceShare(benchmark::State& state) {
  TickBench b;
  for (auto _ : state) {
    b.now += 60'000;
    TrafficHistory copy = b.history;
    IngestState st = b.ingest;
    ConnectionsFetch fetch = b.rounds[b.n++ % b.rounds.size()];
    state.PauseTiming();
    ingestConnections(copy, st, fetch, b.now, b.own, b.zone);
    state.ResumeTiming();
    // Adopting frees the replaced maps here.
    b.history = std::move(copy);
    b.ingest = std::move(st);
    rollHourAndDay(b.history, b.now, b.zone);
  }
  state.counters["hours"] = double(b.history.hours.size());
}
BENCHMARK(BM_TickInterfaceShare)->Unit(benchmark::kMicrosecond);

void BM_TickWorkerShareRecord(benchmark::State& state) {
  TickBench b;
  for (auto _ : state) {
    b.now += 60'000;
    TrafficHistory copy = b.history;
    IngestState st = b.ingest;
    ingestConnections(copy, st, b.rounds[b.n++ % b.rounds.size()], b.now, b.own, b.zone);
    state.PauseTiming();
    b.history = std::move(copy);
    b.ingest = std::move(st);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TickWorkerShareRecord)->Unit(benchmark::kMicrosecond);

// Interface thread, once per flush: the copy for the worker and the first
// change after it, which makes the current hour's maps its own again.
void BM_FlushHandoff(benchmark::State& state) {
  TrafficHistory history = dayOfHistory();
  IngestState ingest;
  ingestConnections(history, ingest, snapshot(0), kNow, std::nullopt, QTimeZone::utc());
  ingestConnections(history, ingest, snapshot(1), kNow + 60'000, std::nullopt, QTimeZone::utc());
  for (auto _ : state) {
    TrafficHistory copy = history;
    benchmark::DoNotOptimize(copy);
    history.hours.last().targets.begin()->upload += 1;
    history.hours.last().processes.begin()->count += 1;
  }
}
BENCHMARK(BM_FlushHandoff)->Unit(benchmark::kMicrosecond);

// Worker: the flush of that history (JSON, degrade when needed, gzip,
// seal, replace with backup).
void BM_TickWorkerShareFlush(benchmark::State& state) {
  TrafficHistory history = dayOfHistory();
  IngestState ingest;
  ingestConnections(history, ingest, snapshot(0), kNow, std::nullopt, QTimeZone::utc());
  ingestConnections(history, ingest, snapshot(1), kNow + 60'000, std::nullopt, QTimeZone::utc());
  QTemporaryDir dir;
  FileOps ops;
  const SecretBytes key(QByteArray(32, 'k'));
  const QString path = trafficSampleFilePath(dir.path() + "/traffic_sample", 42);
  int level = 0;
  qint64 bytes = 0;
  for (auto _ : state) {
    HistoryEncodeResult r = encodeHistoryForStore(history.toJson(), key, 0);
    if (!r.bytes) {
      state.SkipWithError(r.error.toStdString().c_str());
      break;
    }
    writeTrafficStoreFile(ops, path, *r.bytes);
    level = r.level;
    bytes = r.bytes->size();
  }
  state.counters["level"] = level;
  state.counters["fileBytes"] = double(bytes);
}
BENCHMARK(BM_TickWorkerShareFlush)->Unit(benchmark::kMillisecond);

// Worker: the load of that file (read, open, inflate, parse).
void BM_HydrateLoad(benchmark::State& state) {
  QTemporaryDir dir;
  FileOps ops;
  const SecretBytes key(QByteArray(32, 'k'));
  const QString path = trafficSampleFilePath(dir.path() + "/traffic_sample", 42);
  HistoryEncodeResult r = encodeHistoryForStore(dayOfHistory().toJson(), key, 0);
  writeTrafficStoreFile(ops, path, *r.bytes);
  for (auto _ : state) {
    TrafficStoreLoad l = loadTrafficStore(ops, path, 42, key, kNow);
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_HydrateLoad)->Unit(benchmark::kMillisecond);

void touchOld(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  struct timespec times[2] = {{1000, 0}, {1000, 0}};
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// One round over 10,000 expired files (the round deletes its 64; they are
// put back between rounds outside the timing).
void BM_SweepRoundOver10000Files(benchmark::State& state) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/traffic_sample";
  QDir().mkpath(folder);
  for (int i = 0; i < 10'000; ++i) touchOld(folder + QStringLiteral("/u%1.bin").arg(100000 + i));
  FileOps ops;
  AtomicFileWriter writer(std::make_shared<FileOps>());
  SweepCursorStore cursors;
  SweepEnvironment env{ops, writer, cursors, steadySweepTime(), std::nullopt};
  int deleted = 0;
  bool hitBudget = false;
  for (auto _ : state) {
    RetentionSweepResult r = retentionSweep(env, folder, kNow);
    deleted = r.deleted;
    hitBudget = hitBudget || !r.listingCompleted;
    state.PauseTiming();
    cursors.remove(folder);
    QFile::remove(folder + "/sweep.cursor");
    for (int i = 0; i < 64; ++i) touchOld(folder + QStringLiteral("/u%1.bin").arg(100000 + i));
    state.ResumeTiming();
  }
  state.counters["deletedPerRound"] = deleted;
  state.counters["listingCut"] = hitBudget ? 1 : 0;
}
BENCHMARK(BM_SweepRoundOver10000Files)->Unit(benchmark::kMillisecond);

// Rounds until 10,000 expired files are gone.
void BM_SweepWholeFolder(benchmark::State& state) {
  int rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir dir;
    const QString folder = dir.path() + "/traffic_sample";
    QDir().mkpath(folder);
    for (int i = 0; i < 10'000; ++i) touchOld(folder + QStringLiteral("/u%1.bin").arg(100000 + i));
    FileOps ops;
    AtomicFileWriter writer(std::make_shared<FileOps>());
    SweepCursorStore cursors;
    SweepEnvironment env{ops, writer, cursors, steadySweepTime(), std::nullopt};
    state.ResumeTiming();
    rounds = 0;
    for (;;) {
      RetentionSweepResult r = retentionSweep(env, folder, kNow);
      ++rounds;
      if (r.matched == 0) break;
    }
  }
  state.counters["rounds"] = rounds;
}
BENCHMARK(BM_SweepWholeFolder)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace quorvex

BENCHMARK_MAIN();
