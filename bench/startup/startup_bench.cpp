// Time from the client's process start to its first window shown and to
// "core ready", each start in a fresh home with the development core beside
// the binary. Each repetition is one whole start; quote the median.
//
//   bench_startup --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Starts the client and answers the milliseconds until a console line
// holding `marker` appeared; -1 on a time-out.
double timeUntil(const QByteArray& marker) {
  QTemporaryDir dir;
  QDir().mkpath(dir.path() + "/home");
  QDir().mkpath(dir.path() + "/tmp");
  QProcess client;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", dir.path() + "/home");
  env.insert("XDG_DATA_HOME", dir.path() + "/home/.local/share");
  env.insert("XDG_CACHE_HOME", dir.path() + "/home/.cache");
  env.insert("TMPDIR", dir.path() + "/tmp");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  client.setProcessEnvironment(env);
  client.setProcessChannelMode(QProcess::MergedChannels);
  QElapsedTimer clock;
  clock.start();
  client.start(QUORVEX_CLIENT_BINARY, {});
  QByteArray seen;
  double ms = -1;
  while (clock.elapsed() < 15000) {
    client.waitForReadyRead(5);
    seen += client.readAll();
    if (seen.contains(marker)) {
      ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
      break;
    }
  }
  ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
  client.waitForFinished(15000);
  return ms;
}

void run(benchmark::State& state, const char* marker) {
  for (auto _ : state) {
    const double ms = timeUntil(marker);
    if (ms < 0) {
      state.SkipWithError("marker not seen within 15 s");
      break;
    }
    state.SetIterationTime(ms / 1000.0);
  }
}

void BM_FirstWindowShown(benchmark::State& state) { run(state, "[window] shown"); }
void BM_CoreReady(benchmark::State& state) { run(state, "[startup-coord] ready on attempt"); }

BENCHMARK(BM_FirstWindowShown)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreReady)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
