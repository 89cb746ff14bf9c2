// The interface thread right after the first window shows: the client as
// main() composes it, signed out in a fresh home, against the service double
// (whose HTTPS answers the first probes). Each iteration is one whole start
// in a child process of this program; the iteration's time is the longest
// gap between the ticks of a 1 ms timer in the two seconds after the window
// appeared, so anything over 16 ms is a frame the interface missed.
//
//   bench_first_window --benchmark_repetitions=5
//
// With QUORVEX_STALL_TRACE set, a child start also prints the monotonic time
// the measurement began and every gap over 8 ms, to line up with a profile.
// The machine must be otherwise idle: a preempted thread reads as a stall.
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "../support/local_service.h"
#include "../support/client_end.h"
#include "../support/spin_until.h"
#include "api/api_endpoint_settings.h"
#include "foundation/app_context.h"
#include "root/client_root.h"
#include "shell/main_window.h"
#include "startup/startup_sequence.h"

using namespace quorvex;

namespace {

QString g_self;

// One start, in this process: answers the longest stall in ms, or -1.
double measureOneStart() {
  QTemporaryDir dir;
  for (const char* sub : {"/home/.local/share", "/home/.cache", "/tmp"})
    QDir().mkpath(dir.path() + sub);
  qputenv("HOME", (dir.path() + "/home").toUtf8());
  qputenv("XDG_DATA_HOME", (dir.path() + "/home/.local/share").toUtf8());
  qputenv("XDG_CACHE_HOME", (dir.path() + "/home/.cache").toUtf8());
  qputenv("TMPDIR", (dir.path() + "/tmp").toUtf8());
  bench::LocalService service(dir.path() + "/service");
  if (!service.ok()) return -1;

  auto context = std::make_unique<AppContext>();
  context->service<ApiEndpointSettings>().setLocalRun(service.run());
  auto window = std::make_unique<MainWindow>();
  auto root = std::make_unique<ClientRoot>(*context, *window);
  auto sequence =
      std::make_unique<StartupSequence>(*context, root->windowPort(), [](const QString&) {});
  root->setStartupSequence(sequence.get());
  auto running = sequence->run();
  Q_UNUSED(running);
  if (!spinUntil([&] { return window->isVisible(); }, 15000)) return -1;

  // From here the loop only runs: whatever holds it shows as a gap.
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  qint64 longest = 0;
  const bool trace = qEnvironmentVariableIsSet("QUORVEX_STALL_TRACE");
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (trace && now - last > 8000000) {
      timespec ts{};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      std::fprintf(stderr, "gap %.1f ms ending %ld.%09ld\n", (now - last) / 1e6, ts.tv_sec, ts.tv_nsec);
    }
    longest = std::max(longest, now - last);
    last = now;
  });
  tick.start();
  if (qEnvironmentVariableIsSet("QUORVEX_STALL_TRACE")) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::fprintf(stderr, "measure_from=%ld.%09ld\n", ts.tv_sec, ts.tv_nsec);
  }
  QEventLoop loop;
  QTimer::singleShot(2000, &loop, &QEventLoop::quit);
  loop.exec();
  tick.stop();
  longest = std::max(longest, clock.nsecsElapsed() - last);

  endAssembledClient(context, window, root, sequence);
  return static_cast<double>(longest) / 1e6;
}

void BM_LongestStallAfterFirstWindow(benchmark::State& state) {
  for (auto _ : state) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.start(g_self, {"--one-start"});
    child.waitForFinished(60000);
    const QByteArray out = child.readAllStandardOutput();
    const int at = out.lastIndexOf("stall_ms=");
    bool ok = false;
    const double ms = at < 0 ? -1 : out.mid(at + 9).trimmed().toDouble(&ok);
    if (!ok || ms < 0) {
      state.SkipWithError("the child start did not report");
      break;
    }
    state.SetIterationTime(ms / 1000.0);
  }
}
BENCHMARK(BM_LongestStallAfterFirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--one-start") == 0) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double ms = measureOneStart();
    std::printf("stall_ms=%.3f\n", ms);
    std::fflush(stdout);
    return ms < 0 ? 1 : 0;
  }
  g_self = QString::fromLocal8Bit(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
