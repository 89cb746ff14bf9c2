// The interface thread right after the first window shows on an X display
// (a private Xvfb): the client as main() composes it, in a fresh home
// signed out, and in a home whose user signed in before (a returning start:
// the stored session resumes, the configuration goes to the development
// core and the core connects), both against the service double. Each
// iteration is one whole start in a child process of this program; the
// iteration's time is the longest gap between the ticks of a 1 ms timer in
// the two seconds after the window appeared, so anything over 16 ms is a
// frame the interface missed (gaps_over_16ms counts them).
//
//   bench_first_window --benchmark_repetitions=5
//
// With QUORVEX_STALL_TRACE set, a child start also prints the monotonic time
// the measurement began and every gap over 8 ms, to line up with a profile;
// with QUORVEX_FRAME_TRACE set as well, the client's own turn watch names
// the events and spans of every long turn. Without Xvfb both are skipped.
// The machine must be otherwise idle: a preempted thread reads as a stall.
// The RealClient cases start the real binary instead, as a user does, and
// read the longest interface-thread turn its own turn watch logged from the
// first window on (to two seconds after the core is ready, signed in).
// The signed-in start binds the default proxy port: run it when no other
// client holds it.
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <memory>

#include "../support/client_end.h"
#include "../support/local_service.h"
#include "../support/private_display.h"
#include "../support/sign_in_once.h"
#include "../support/spin_until.h"
#include "account/auth_service.h"
#include "foundation/app_context.h"
#include "foundation/async/turn_watch.h"
#include "root/client_root.h"
#include "shell/main_window.h"
#include "startup/startup_sequence.h"

using namespace quorvex;

namespace {

QString g_self;

// One start, in this process, in the home and against the double the
// environment names: answers the longest stall in ms, or -1.
struct StartFigures {
  double longestMs = -1;
  int over16 = 0;
  bool signedIn = false;
};

StartFigures measureOneStart() {
  StartFigures figures;
  auto context = std::make_unique<AppContext>();
  // As main() does: the start makes the window and the client around it.
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<ClientRoot> root;
  std::unique_ptr<StartupSequence> sequence;
  sequence = std::make_unique<StartupSequence>(
      *context,
      [&context, &window, &root, &sequence] {
        window = std::make_unique<MainWindow>();
        root = std::make_unique<ClientRoot>(*context, *window);
        root->setStartupSequence(sequence.get());
        return root->windowPort();
      },
      [](const QString&) {});
  auto running = sequence->run();
  Q_UNUSED(running);
  if (!spinUntil([&] { return window && window->isVisible(); }, 15000)) return figures;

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
    if (now - last > 16000000) ++figures.over16;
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
  figures.signedIn = context->service<AuthService>().currentUser().has_value();
  for (const QString& line : TurnWatch::longTurns()) std::fprintf(stderr, "%s\n", qPrintable(line));

  endAssembledClient(context, window, root, sequence);
  figures.longestMs = static_cast<double>(longest) / 1e6;
  return figures;
}

bench::PrivateDisplay& display() {
  static bench::PrivateDisplay d;
  return d;
}

QProcessEnvironment childEnvironment(const QString& dir, const ApiLocalRun& service) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QProcessEnvironment home = bench::homeEnvironment(dir, service);
  for (const QString& key : home.keys()) env.insert(key, home.value(key));
  for (const char* sub : {"/home/.local/share", "/home/.cache", "/tmp"}) QDir().mkpath(dir + sub);
  return env;
}

// One child start on the display; false when it did not report (or, with
// `signedIn`, did not resume its session).
bool runChild(benchmark::State& state, QProcessEnvironment env, bool signedIn, int* over16) {
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("DISPLAY", display().name());
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(g_self, {"--one-start"});
  child.waitForFinished(60000);
  const QByteArray out = child.readAllStandardOutput();
  const int at = out.lastIndexOf("stall_ms=");
  bool ok = false;
  const double ms = at < 0 ? -1 : out.mid(at + 9).split(' ').value(0).trimmed().toDouble(&ok);
  if (!ok || ms < 0) {
    state.SkipWithError("the child start did not report");
    return false;
  }
  if (signedIn && !out.contains("signed_in=1")) {
    state.SkipWithError("the returning start did not resume its session");
    return false;
  }
  const int o = out.indexOf("over16=");
  *over16 += o < 0 ? 0 : out.mid(o + 7).split(' ').value(0).trimmed().toInt();
  state.SetIterationTime(ms / 1000.0);
  return true;
}

void BM_LongestStallAfterFirstWindow(benchmark::State& state) {
  if (display().name().isEmpty()) {
    state.SkipWithError("Xvfb is not installed or found no free display from :91");
    return;
  }
  int over16 = 0;
  for (auto _ : state) {
    QTemporaryDir dir;
    bench::LocalService service(dir.path() + "/service");
    if (!service.ok()) {
      state.SkipWithError("the service double did not start");
      break;
    }
    if (!runChild(state, childEnvironment(dir.path(), service.run()), false, &over16)) break;
  }
  state.counters["gaps_over_16ms"] = over16;
}
BENCHMARK(BM_LongestStallAfterFirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A home the demo user signed in to once, with its double, for every
// repetition: each start after it is a returning one.
struct SignedInHome {
  QTemporaryDir dir;
  std::unique_ptr<bench::LocalService> service;
  bool ok = false;
  SignedInHome() {
    service = std::make_unique<bench::LocalService>(dir.path() + "/service");
    if (!service->ok()) return;
    QProcess first;
    QProcessEnvironment env = childEnvironment(dir.path(), service->run());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(g_self, {"--sign-in-once"});
    ok = first.waitForFinished(120000) && first.exitCode() == 0;
  }
};

void BM_LongestStallAfterFirstWindowSignedIn(benchmark::State& state) {
  if (display().name().isEmpty()) {
    state.SkipWithError("Xvfb is not installed or found no free display from :91");
    return;
  }
  static SignedInHome home;
  if (!home.ok) {
    state.SkipWithError("the first run did not sign in and connect");
    return;
  }
  int over16 = 0;
  for (auto _ : state)
    if (!runChild(state, childEnvironment(home.dir.path(), home.service->run()), true, &over16)) break;
  state.counters["gaps_over_16ms"] = over16;
}
BENCHMARK(BM_LongestStallAfterFirstWindowSignedIn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The real binary, started as a user starts it: its own turn watch
// (QUORVEX_FRAME_TRACE) logs every interface-thread turn over 4 ms, and
// the figure is the longest turn logged from the first window until two
// seconds after the core is ready (or ten after the window, signed out).
struct RealStart {
  double longestMs = -1;
  int over16 = 0;
  bool ready = false;
};

RealStart realClientStart(const QProcessEnvironment& home) {
  RealStart figures;
  QProcess client;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString& key : home.keys()) env.insert(key, home.value(key));
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("DISPLAY", display().name());
  env.insert("QUORVEX_FRAME_TRACE", "4");
  client.setProcessEnvironment(env);
  client.setProcessChannelMode(QProcess::MergedChannels);
  client.start(QStringLiteral(QUORVEX_CLIENT_BINARY), {});
  QByteArray seen;
  QElapsedTimer clock;
  clock.start();
  qint64 shownAt = -1, readyAt = -1;
  while (clock.elapsed() < 60000 && client.state() != QProcess::NotRunning) {
    client.waitForReadyRead(20);
    seen += client.readAll();
    if (shownAt < 0 && seen.contains("[window] shown")) shownAt = clock.elapsed();
    if (readyAt < 0 && seen.contains("[startup-coord] ready on attempt")) readyAt = clock.elapsed();
    if (shownAt >= 0 && readyAt >= 0 && clock.elapsed() - readyAt > 2000) break;
    if (shownAt >= 0 && readyAt < 0 && clock.elapsed() - shownAt > 10000) break;
  }
  ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
  client.waitForFinished(15000);
  seen += client.readAll();
  if (shownAt < 0) return figures;
  figures.ready = readyAt >= 0;
  figures.longestMs = 0;
  const qsizetype from = seen.indexOf("[window] shown");
  for (const QByteArray& line : seen.mid(from).split('\n')) {
    const qsizetype at = line.indexOf("[frame] turn ");
    if (at < 0) continue;
    bool ok = false;
    const double ms = line.mid(at + 13).split(' ').value(0).toDouble(&ok);
    if (!ok) continue;
    if (qEnvironmentVariableIsSet("QUORVEX_STALL_TRACE")) std::fprintf(stderr, "%s\n", line.constData() + at);
    figures.longestMs = std::max(figures.longestMs, ms);
    if (ms > 16) ++figures.over16;
  }
  return figures;
}

void realClient(benchmark::State& state, bool signedIn) {
  if (display().name().isEmpty()) {
    state.SkipWithError("Xvfb is not installed or found no free display from :91");
    return;
  }
  static SignedInHome home;
  if (signedIn && !home.ok) {
    state.SkipWithError("the first run did not sign in and connect");
    return;
  }
  int over16 = 0;
  for (auto _ : state) {
    QTemporaryDir fresh;
    std::unique_ptr<bench::LocalService> service;
    QProcessEnvironment env;
    if (signedIn) {
      env = childEnvironment(home.dir.path(), home.service->run());
    } else {
      service = std::make_unique<bench::LocalService>(fresh.path() + "/service");
      if (!service->ok()) {
        state.SkipWithError("the service double did not start");
        break;
      }
      env = childEnvironment(fresh.path(), service->run());
    }
    const RealStart start = realClientStart(env);
    if (start.longestMs < 0 || (signedIn && !start.ready)) {
      state.SkipWithError("the client's window (or, signed in, its ready core) was not seen");
      break;
    }
    over16 += start.over16;
    state.SetIterationTime(start.longestMs / 1000.0);
  }
  state.counters["turns_over_16ms"] = over16;
}

void BM_LongestTurnRealClient(benchmark::State& state) { realClient(state, false); }
BENCHMARK(BM_LongestTurnRealClient)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LongestTurnRealClientSignedIn(benchmark::State& state) { realClient(state, true); }
BENCHMARK(BM_LongestTurnRealClientSignedIn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--one-start") == 0) {
    QApplication app(argc, argv);
    const StartFigures figures = measureOneStart();
    std::printf("stall_ms=%.3f over16=%d signed_in=%d\n", figures.longestMs, figures.over16,
                figures.signedIn ? 1 : 0);
    std::fflush(stdout);
    return figures.longestMs < 0 ? 1 : 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--sign-in-once") == 0) {
    QApplication app(argc, argv);
    return bench::signInOnce();
  }
  g_self = QString::fromLocal8Bit(argv[0]);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
