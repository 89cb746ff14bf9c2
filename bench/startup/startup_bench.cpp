// Time from the client's process start to its first window shown and to
// "core ready", each start in a fresh home with the development core beside
// the binary, beside a bare Qt window started the same way (the floor). The
// ExistingHome case starts again and again in one home a first start made,
// as every start after the first does. Each repetition is one whole start;
// quote the median. The idle figure is the client's resident memory 60 s
// after its start on an X display (a private Xvfb), signed in to the
// service double and connected through the development core: a first,
// in-process run of the client as main() composes it signs in and leaves
// its session in the home, and the real binary starts again in that home as
// a returning user does. Without Xvfb the figure is skipped;
// QUORVEX_BENCH_SMAPS=<file> keeps the client's memory map at that moment. The client
// binds its default proxy port: run it when no other client holds it.
//
//   bench_startup --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
//
// QUORVEX_BENCH_CLIENT names another client binary (an older build, to put
// before and after side by side in one run).
//
// BareQtWindowWithText is the bare window showing one line of text (it
// loads a font): the first window's anchor. FirstWindowOverBareWithText
// starts the two in pairs and reports their ratio.
//
// BareQtWindowWithClientLibraries is the bare window with the shared
// libraries the client needs beyond it loaded first: what loading those
// libraries costs before the client's own code runs at all.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QThread>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "../support/local_service.h"
#include "../support/private_display.h"
#include "../support/sign_in_once.h"

namespace {

// Kilobytes of one field of /proc/<pid>/smaps_rollup ("Rss", "Private_Dirty"...).
double rollupKb(qint64 pid, const QByteArray& field) {
  QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (line.startsWith(field + ':')) return line.mid(field.size() + 1).trimmed().split(' ')[0].toDouble();
  return -1;
}

QString clientBinary() {
  const QString other = qEnvironmentVariable("QUORVEX_BENCH_CLIENT");
  return other.isEmpty() ? QString(QUORVEX_CLIENT_BINARY) : other;
}

// The libraries `program` needs, resolved by the dynamic loader (ldd).
QStringList sharedLibraries(const QString& program) {
  QProcess ldd;
  ldd.start(QStringLiteral("ldd"), {program});
  ldd.waitForFinished(10000);
  QStringList paths;
  for (const QByteArray& line : ldd.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    // "name => /path (address)"; the loader and the vDSO have no "=>".
    if (fields.size() >= 3 && fields[1] == "=>" && fields[2].startsWith('/'))
      paths << QString::fromLocal8Bit(fields[2]);
  }
  return paths;
}

// Starts `program` and answers the milliseconds until a console line
// holding `marker` appeared; -1 on a time-out. `then` runs on the live
// process once the marker was seen, with what it wrote until then. The home is a fresh one unless `home`
// names a folder to start in. `preload` is loaded before the program's own
// libraries.
double timeUntil(const QByteArray& marker, const QString& program = clientBinary(),
                 const std::function<void(QProcess&, const QByteArray&)>& then = {}, const QTemporaryDir* home = nullptr,
                 const QStringList& preload = {}, const QProcessEnvironment& extra = {}) {
  QTemporaryDir fresh;
  const QTemporaryDir& dir = home ? *home : fresh;
  QDir().mkpath(dir.path() + "/home");
  QDir().mkpath(dir.path() + "/tmp");
  QProcess client;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", dir.path() + "/home");
  env.insert("XDG_DATA_HOME", dir.path() + "/home/.local/share");
  env.insert("XDG_CACHE_HOME", dir.path() + "/home/.cache");
  env.insert("TMPDIR", dir.path() + "/tmp");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  if (!preload.isEmpty()) env.insert("LD_PRELOAD", preload.join(':'));
  for (const QString& key : extra.keys()) env.insert(key, extra.value(key));
  client.setProcessEnvironment(env);
  client.setProcessChannelMode(QProcess::MergedChannels);
  QElapsedTimer clock;
  clock.start();
  client.start(program, {});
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
  if (ms >= 0 && then) then(client, seen);
  ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
  client.waitForFinished(15000);
  return ms;
}

void run(benchmark::State& state, const char* marker, const QString& program = clientBinary(),
         const QTemporaryDir* home = nullptr, const QStringList& preload = {}) {
  for (auto _ : state) {
    const double ms = timeUntil(marker, program, {}, home, preload);
    if (ms < 0) {
      state.SkipWithError("marker not seen within 15 s");
      break;
    }
    state.SetIterationTime(ms / 1000.0);
  }
}

void BM_FirstWindowShown(benchmark::State& state) { run(state, "[window] shown"); }

// One home for every repetition, made by a first start of its own.
void BM_FirstWindowShownExistingHome(benchmark::State& state) {
  static QTemporaryDir home;
  static const bool made = timeUntil("[window] shown", clientBinary(), {}, &home) >= 0;
  if (!made) {
    state.SkipWithError("the first start in the shared home never showed its window");
    return;
  }
  run(state, "[window] shown", clientBinary(), &home);
}
void BM_CoreReady(benchmark::State& state) { run(state, "[startup-coord] ready on attempt"); }

void BM_BareQtWindowShown(benchmark::State& state) { run(state, "[window] shown", QUORVEX_BARE_WINDOW_BINARY); }
// The same window showing one line of text: the anchor of the first window.
void BM_BareQtWindowWithText(benchmark::State& state) {
  run(state, "[window] shown", QUORVEX_BARE_WINDOW_TEXT_BINARY);
}

// The client's first window and the bare window with text, started one
// right after the other in each repetition: on a shared host the two blocks
// of repetitions above can meet different loads, a pair meets the same one.
// The time is the client's; "ratio" is the client over the bare window.
void BM_FirstWindowOverBareWithText(benchmark::State& state) {
  static int pairs = 0;
  for (auto _ : state) {
    // Which one starts first alternates, so neither always meets what the
    // other leaves behind (the client's core ending, say).
    const bool clientFirst = pairs++ % 2 == 0;
    double client = -1;
    double bare = -1;
    if (clientFirst) client = timeUntil("[window] shown");
    bare = timeUntil("[window] shown", QUORVEX_BARE_WINDOW_TEXT_BINARY);
    if (!clientFirst) client = timeUntil("[window] shown");
    if (client < 0 || bare <= 0) {
      state.SkipWithError("marker not seen within 15 s");
      break;
    }
    state.SetIterationTime(client / 1000.0);
    state.counters["bare_ms"] = bare;
    state.counters["ratio"] = client / bare;
  }
}
void BM_BareQtWindowWithClientLibraries(benchmark::State& state) {
  static const QStringList extra = [] {
    const QStringList bare = sharedLibraries(QUORVEX_BARE_WINDOW_BINARY);
    QStringList only;
    for (const QString& path : sharedLibraries(clientBinary()))
      if (!bare.contains(path)) only << path;
    return only;
  }();
  if (extra.isEmpty()) {
    state.SkipWithError("ldd named no library the client needs beyond the bare window");
    return;
  }
  state.counters["libraries"] = static_cast<double>(extra.size());
  run(state, "[window] shown", QUORVEX_BARE_WINDOW_BINARY, nullptr, extra);
}

QString g_self;

// Context switches (voluntary and not) of each thread of a process: every
// one is a wake-up of that thread.
QHash<qint64, qint64> switchesByThread(qint64 pid) {
  QHash<qint64, qint64> out;
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile status(tasks.filePath(tid) + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly)) continue;
    qint64 sum = 0;
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
        sum += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    out.insert(tid.toLongLong(), sum);
  }
  return out;
}

struct WakeUps {
  double ui = -1;     // the interface thread, per second
  double total = -1;  // every thread, per second
};

// Wake-ups per second over `window` of a running process.
WakeUps measureWakeUps(QProcess& client, int windowMs) {
  const qint64 pid = client.processId();
  const QHash<qint64, qint64> before = switchesByThread(pid);
  QElapsedTimer span;
  span.start();
  while (span.elapsed() < windowMs && client.state() == QProcess::Running) {
    client.waitForReadyRead(200);
    client.readAll();
  }
  const QHash<qint64, qint64> after = switchesByThread(pid);
  const double seconds = double(span.elapsed()) / 1000.0;
  WakeUps w;
  qint64 total = 0;
  for (auto it = after.cbegin(); it != after.cend(); ++it) total += it.value() - before.value(it.key(), 0);
  w.total = double(total) / seconds;
  w.ui = double(after.value(pid) - before.value(pid)) / seconds;
  return w;
}

// Minimises every window of the process through the display's window
// manager, as the user's click would.
bool minimiseWindowsOf(qint64 pid, const QString& display) {
  QProcess find;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  find.setProcessEnvironment(env);
  find.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--pid"), QString::number(pid)});
  if (!find.waitForFinished(10000) || find.exitCode() != 0) return false;
  bool any = false;
  for (const QByteArray& id : find.readAllStandardOutput().split('\n')) {
    if (id.trimmed().isEmpty()) continue;
    QProcess hide;
    hide.setProcessEnvironment(env);
    hide.start(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QString::fromLatin1(id.trimmed())});
    any = hide.waitForFinished(10000) && hide.exitCode() == 0;
  }
  return any;
}

// Signed in, connected (the proxy running) and left alone on an X display:
// the figures are the resident set (and its private part) 60 s after the
// start, and the wake-ups per second of the interface thread and of all
// threads over 20 s with the window shown, then minimised (xdotool and
// openbox); not a time.
void BM_IdleConnectedRss(benchmark::State& state) {
  quorvex::bench::PrivateDisplay display;
  if (display.name().isEmpty()) {
    state.SkipWithError("Xvfb is not installed or found no free display from :91: idle memory not measured");
    return;
  }
  double rss = -1, priv = -1;
  WakeUps shown, hidden;
  // Without one (or without xdotool) the hidden figures stay -1.
  const bool windowManager = display.startWindowManager();
  bool signedInAndConnected = false;
  for (auto _ : state) {
    QTemporaryDir dir;
    quorvex::bench::LocalService service(dir.path() + "/service");
    if (!service.ok()) {
      state.SkipWithError("the service double did not start");
      break;
    }
    const QProcessEnvironment home = quorvex::bench::homeEnvironment(dir.path(), service.run());
    for (const char* sub : {"/home/.local/share", "/home/.cache", "/tmp"}) QDir().mkpath(dir.path() + sub);
    QProcess first;
    QProcessEnvironment firstEnv = QProcessEnvironment::systemEnvironment();
    for (const QString& key : home.keys()) firstEnv.insert(key, home.value(key));
    firstEnv.insert("QT_QPA_PLATFORM", "offscreen");
    first.setProcessEnvironment(firstEnv);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(g_self, {"--sign-in-once", "--run-at-start"});
    if (!first.waitForFinished(120000) || first.exitCode() != 0) {
      state.SkipWithError("the first run did not sign in and connect");
      break;
    }
    QProcessEnvironment again = home;
    again.insert("DISPLAY", display.name());
    again.insert("QT_QPA_PLATFORM", "xcb");
    QElapsedTimer sinceStart;
    sinceStart.start();
    const double ms = timeUntil("[startup-coord] ready on attempt", clientBinary(),
                                [&](QProcess& client, const QByteArray& before) {
                                  QByteArray output = before;
                                  while (sinceStart.elapsed() < 60000 && client.state() == QProcess::Running) {
                                    client.waitForReadyRead(200);
                                    output += client.readAll();
                                  }
                                  if (client.state() != QProcess::Running) return;
                                  // The stored session resumed and its configuration reached the core.
                                  signedInAndConnected = output.contains("stored session active at generation") &&
                                                         output.contains("[connect-core] connected") &&
                                                         output.contains("complete in ");
                                  // QUORVEX_BENCH_LOG names a file for the second run's output.
                                  if (QFile log(qEnvironmentVariable("QUORVEX_BENCH_LOG"));
                                      !qEnvironmentVariableIsEmpty("QUORVEX_BENCH_LOG") && log.open(QIODevice::WriteOnly))
                                    log.write(output);
                                  rss = rollupKb(client.processId(), "Rss");
                                  // QUORVEX_BENCH_SMAPS names a file for the whole map, to see what holds it.
                                  const QString dump = qEnvironmentVariable("QUORVEX_BENCH_SMAPS");
                                  QFile smaps(QStringLiteral("/proc/%1/smaps").arg(client.processId()));
                                  QFile out(dump);
                                  if (!dump.isEmpty() && smaps.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly))
                                    out.write(smaps.readAll());
                                  priv = rollupKb(client.processId(), "Private_Clean") +
                                         rollupKb(client.processId(), "Private_Dirty");
                                  shown = measureWakeUps(client, 20000);
                                  if (windowManager && minimiseWindowsOf(client.processId(), display.name())) {
                                    // The window's refresh pauses five seconds after it is hidden.
                                    measureWakeUps(client, 8000);
                                    hidden = measureWakeUps(client, 20000);
                                  }
                                },
                                &dir, {}, again);
    if (ms < 0 || rss < 0) {
      state.SkipWithError("core ready not seen, or no memory figures");
      break;
    }
    if (!signedInAndConnected) {
      state.SkipWithError("the second start did not resume the session and apply its configuration");
      break;
    }
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["rss_MB"] = rss / 1024.0;
  state.counters["private_MB"] = priv / 1024.0;
  state.counters["ui_wakeups_shown"] = shown.ui;
  state.counters["all_wakeups_shown"] = shown.total;
  state.counters["ui_wakeups_hidden"] = hidden.ui;
  state.counters["all_wakeups_hidden"] = hidden.total;
}

// The number after `key` in the first line of `log` holding `prefix` and
// `key` ("... end in 356ms" -> 356), from `from` on; -1 when none does.
double numberAfter(const QByteArray& log, const QByteArray& prefix, const QByteArray& key, qsizetype from = 0) {
  for (const QByteArray& line : log.mid(from).split('\n')) {
    const qsizetype at = line.indexOf(prefix);
    if (at < 0) continue;
    const qsizetype k = line.indexOf(key, at);
    if (k < 0) continue;
    QByteArray digits;
    for (qsizetype i = k + key.size(); i < line.size() && (std::isdigit(uchar(line[i])) || line[i] == '.'); ++i)
      digits += line[i];
    bool ok = false;
    const double value = digits.toDouble(&ok);
    if (ok) return value;
  }
  return -1;
}

// Runs xdotool on `display` with `args`; true when it ended well.
bool xdotool(const QString& display, const QStringList& args, QByteArray* out = nullptr) {
  QProcess tool;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  tool.setProcessEnvironment(env);
  tool.start(QStringLiteral("xdotool"), args);
  if (!tool.waitForFinished(15000) || tool.exitCode() != 0) {
    std::fprintf(stderr, "xdotool %s: %s\n", qPrintable(args.join(' ')), tool.readAllStandardError().constData());
    return false;
  }
  if (out) *out = tool.readAllStandardOutput();
  return true;
}

// A first sign-in in the real binary, as a user makes it: a fresh home, the
// service double serving its demo subscription with 50,000 more nodes, the
// e-mail address and password typed into the sign-in page on an X display
// (Xvfb, openbox, xdotool). The client fetches the subscription, writes the
// profile and applies it. The figures: the longest interface-thread turn
// its own turn watch (QUORVEX_FRAME_TRACE) logged from the submit until 2 s
// after that fetch completed, and the turns over 16 ms; the fetch's, the
// write's and the apply's own times; the resident set (and its private
// part) 60 s after the fetch completed. The time is the fetch's.
void BM_SignIn50000NodesRealClient(benchmark::State& state) {
  quorvex::bench::PrivateDisplay display;
  if (display.name().isEmpty()) {
    state.SkipWithError("Xvfb is not installed or found no free display from :91");
    return;
  }
  if (!display.startWindowManager()) {
    state.SkipWithError("no window manager (openbox) to give the sign-in page the keyboard");
    return;
  }
  double longest = -1, rss = -1, priv = -1, fetchMs = -1, writeMs = -1, applyMs = -1, profileMb = -1;
  int over16 = 0;
  for (auto _ : state) {
    QTemporaryDir dir;
    quorvex::bench::LocalService service(dir.path() + "/service", {"127.0.0.2", "127.0.0.3"},
                                         {"--extra-nodes", "50000"});
    if (!service.ok()) {
      state.SkipWithError("the service double did not start");
      break;
    }
    for (const char* sub : {"/home/.local/share", "/home/.cache", "/tmp"}) QDir().mkpath(dir.path() + sub);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QProcessEnvironment home = quorvex::bench::homeEnvironment(dir.path(), service.run());
    for (const QString& key : home.keys()) env.insert(key, home.value(key));
    env.insert("DISPLAY", display.name());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QUORVEX_FRAME_TRACE", "4");
    QProcess client;
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(clientBinary(), {});
    QByteArray seen;
    auto readUntil = [&](const std::function<bool()>& done, qint64 limitMs) {
      QElapsedTimer waited;
      waited.start();
      while (!done() && waited.elapsed() < limitMs && client.state() != QProcess::NotRunning) {
        client.waitForReadyRead(50);
        seen += client.readAll();
      }
      return done();
    };
    const QString pid = QString::number(client.processId());
    QByteArray window;
    const bool shown = readUntil([&] { return seen.contains("[window] shown"); }, 30000) &&
                       xdotool(display.name(), {"search", "--sync", "--onlyvisible", "--pid", pid}, &window);
    const QString id = QString::fromLatin1(window.split('\n').value(0).trimmed());
    // QUORVEX_BENCH_LOG names a file for the client's output.
    auto end = [&] {
      ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
      client.waitForFinished(15000);
      seen += client.readAll();
      if (QFile log(qEnvironmentVariable("QUORVEX_BENCH_LOG"));
          !qEnvironmentVariableIsEmpty("QUORVEX_BENCH_LOG") && log.open(QIODevice::WriteOnly))
        log.write(seen);
    };
    // The e-mail field of the sign-in page at the window's first size, its
    // text replaced, then Return, which moves to the password, whose Return
    // signs in. A window not yet where the click goes is tried again.
    qsizetype submitAt = seen.size();
    bool requested = false;
    for (int attempt = 0; attempt < 5 && shown && !id.isEmpty() && !requested; ++attempt) {
      readUntil([] { return false; }, 1000);
      submitAt = seen.size();
      requested = xdotool(display.name(), {"windowactivate", "--sync", id}) &&
                  xdotool(display.name(), {"mousemove", "--window", id, "400", "336", "click", "1"}) &&
                  xdotool(display.name(), {"key", "ctrl+a"}) &&
                  xdotool(display.name(), {"type", "--delay", "10", "demo@quorvex.test"}) &&
                  xdotool(display.name(), {"key", "Return", "ctrl+a"}) &&
                  xdotool(display.name(), {"type", "--delay", "10", "demo-password"}) &&
                  xdotool(display.name(), {"key", "Return"}) &&
                  readUntil([&] { return seen.indexOf("[auth] login: request for", submitAt) >= 0; }, 3000);
    }
    auto fetched = [&] {
      const qsizetype at = seen.indexOf("[fetch cid=", submitAt);
      return at >= 0 && seen.indexOf("] complete in ", at) >= 0;
    };
    if (!requested || !readUntil([&] { return seen.contains("[auth] login: signed in as"); }, 30000)) {
      state.SkipWithError("the sign-in page took no credentials (the click missed the e-mail field?)");
      end();
      break;
    }
    if (!readUntil(fetched, 120000)) {
      state.SkipWithError("the subscription's fetch did not complete");
      end();
      break;
    }
    QElapsedTimer settled;
    settled.start();
    readUntil([&] { return settled.elapsed() >= 2000; }, 3000);
    const qsizetype measuredTo = seen.size();
    readUntil([&] { return settled.elapsed() >= 60000; }, 61000);
    rss = rollupKb(client.processId(), "Rss");
    priv = rollupKb(client.processId(), "Private_Clean") + rollupKb(client.processId(), "Private_Dirty");
    end();
    longest = 0;
    for (const QByteArray& line : seen.mid(submitAt, measuredTo - submitAt).split('\n')) {
      const qsizetype at = line.indexOf("[frame] turn ");
      if (at < 0) continue;
      bool ok = false;
      const double ms = line.mid(at + 13).split(' ').value(0).toDouble(&ok);
      if (!ok) continue;
      longest = std::max(longest, ms);
      if (ms > 16) ++over16;
    }
    fetchMs = numberAfter(seen, "[fetch cid=", "] complete in ", submitAt);
    writeMs = numberAfter(seen, "write_profile(", "end in ", submitAt);
    applyMs = numberAfter(seen, "[apply cid=", "complete in ", submitAt);
    profileMb = numberAfter(seen, "write_profile(", "bytes=", submitAt) / (1024.0 * 1024.0);
    if (fetchMs < 0) {
      state.SkipWithError("the fetch's time was not logged");
      break;
    }
    state.SetIterationTime(fetchMs / 1000.0);
  }
  state.counters["longest_turn_ms"] = longest;
  state.counters["turns_over_16ms"] = over16;
  state.counters["write_ms"] = writeMs;
  state.counters["apply_ms"] = applyMs;
  state.counters["profile_MB"] = profileMb;
  state.counters["rss_MB"] = rss / 1024.0;
  state.counters["private_MB"] = priv / 1024.0;
}

BENCHMARK(BM_FirstWindowShown)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareQtWindowShown)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareQtWindowWithText)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstWindowOverBareWithText)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareQtWindowWithClientLibraries)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstWindowShownExistingHome)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleConnectedRss)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreReady)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignIn50000NodesRealClient)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--sign-in-once") == 0) {
    QApplication app(argc, argv);
    return quorvex::bench::signInOnce(argc > 2 && std::strcmp(argv[2], "--run-at-start") == 0);
  }
  g_self = QString::fromLocal8Bit(argv[0]);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
