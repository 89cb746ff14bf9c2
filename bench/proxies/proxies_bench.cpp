// The proxies page on the UI thread with a group of 5,000 nodes that the
// development core serves: the fetch of the groups, opening the page up to
// its first painted frame, and scrolling frame by frame through the grid.
//
//   bench_proxies [--benchmark_filter=...]
//
// The logs page under a core logging 2,000 lines a second for 3 s; the
// connections page over 2,000 connections sampled once a second.
//
// Frames report max_frame_ms, p50_frame_ms, p99_frame_ms and frames_over_16ms
// (the whole frame: scroll, layout of the visible cells and their paint).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QProcess>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <ctime>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "core/core_calls.h"
#include "core/core_config_calls.h"
#include "core/core_connection.h"
#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "screens/proxies/connections_page.h"
#include "screens/proxies/logs_page.h"
#include "screens/proxies/proxies_page.h"
#include "screens/proxies/proxy_node_model.h"
#include "screens/proxies/state_access.h"
#include "state/app_state.h"
#include "traffic/connections_sampler.h"

#include "../support/spin_until.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
constexpr int kNodes = 5000;

template <class T>
std::optional<T> await(QCoro::Task<T> task, int limitMs = 30000) {
  std::optional<T> out;
  bool done = false;
  auto run = [](QCoro::Task<T> t, std::optional<T>* result, bool* finished) -> QCoro::Task<> {
    try {
      *result = co_await t;
    } catch (...) {
    }
    *finished = true;
  };
  QCoro::Task<> running = run(std::move(task), &out, &done);
  spinUntil([&] { return done; }, limitMs);
  return out;
}

// One development core with a configuration of one Select group over
// 5,000 nodes, for every benchmark of the run.
struct CoreWith5000 {
  QTemporaryDir dir;
  std::shared_ptr<CoreConnection> connection;
  std::shared_ptr<CoreSession> session;
  QProcess core;
  bool ready = false;

  CoreWith5000() {
#ifdef QUORVEX_DEVCORE_PATH
    connection = AppContext::current().service<CoreClient>().connectionPtr();
    session = connection->createSession(dir.path() + "/core.sock", [] { return false; });
    if (!await(session->bind())) return;
    connection->setCurrentSession(session);
    core.start(QStringLiteral(QUORVEX_DEVCORE_PATH), {session->socketPath()});
    if (!core.waitForStarted(5000)) return;
    session->setExpectedPeerPid(static_cast<pid_t>(core.processId()));
    if (!spinUntil([&] { return session->token() != nullptr; }, 10000)) return;
    std::string yaml = "mixed-port: 0\nproxies:\n";
    std::string members;
    for (int i = 0; i < kNodes; ++i) {
      const std::string name = "节点 " + std::to_string(i) + " · Tokyo";
      yaml += "  - {name: \"" + name + "\", type: vmess, server: 127.0.0.1, port: 9, uuid: x}\n";
      members += (members.empty() ? "\"" : ", \"") + name + "\"";
    }
    yaml += "proxy-groups:\n  - {name: Main, type: select, proxies: [" + members + "]}\nrules:\n  - MATCH,Main\n";
    QFile file(dir.path() + "/config.yaml");
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(yaml.data(), qint64(yaml.size()));
    file.close();
    QCoro::Task<CoreCall::Result> initCall = invokeCoreAction(
        connection, CoreAction::initClash,
        Json(Json{{"home-dir", dir.path().toStdString()}, {"version", 1}}.dump()), CoreInvokeOptions{10s});
    auto init = await(std::move(initCall));
    QCoro::Task<CoreCall::Result> setupCall =
        invokeCoreAction(connection, CoreAction::setupConfig,
                         Json(Json{{"selected-map", Json::object()}, {"test-url", ""}}.dump()),
                         CoreInvokeOptions{30s});
    auto setup = await(std::move(setupCall));
    ready = init && *init && setup && *setup;
#endif
  }
  ~CoreWith5000() {
    core.terminate();
    core.waitForFinished(3000);
  }
  QList<Group> groups() {
    return await(fetchProxyGroups(connection, ProxiesSortType::none, {}, QString(), {})).value_or(QList<Group>{});
  }
};

CoreWith5000& shared() {
  static CoreWith5000* core = new CoreWith5000;  // lives for the run
  return *core;
}

struct PageFixture {
  StateContainer state;
  DerivedState derived{state};
  std::unique_ptr<ProxiesPage> page;
};

void openPage(PageFixture& f, const QList<Group>& groups) {
  f.state.groupsProvider.set(groups);
  f.page = std::make_unique<ProxiesPage>(f.state, f.derived, ProxiesPorts{});
  f.page->resize(1100, 760);
  f.page->show();
  QCoreApplication::processEvents();
  f.page->grid()->viewport()->repaint();
}

void BM_FetchGroups5000(benchmark::State& state) {
  CoreWith5000& core = shared();
  if (!core.ready) return state.SkipWithError("the development core is not ready");
  for (auto _ : state) {
    QList<Group> groups = core.groups();
    if (groups.isEmpty() || groups.first().all.size() != kNodes) return state.SkipWithError("no group of 5,000");
    benchmark::DoNotOptimize(groups);
  }
}
BENCHMARK(BM_FetchGroups5000)->Unit(benchmark::kMillisecond);

// From an empty page to the first frame of the grid.
void BM_OpenPage5000(benchmark::State& state) {
  CoreWith5000& core = shared();
  if (!core.ready) return state.SkipWithError("the development core is not ready");
  const QList<Group> groups = core.groups();
  for (auto _ : state) {
    PageFixture f;
    openPage(f, groups);
    if (f.page->model()->rowCount() != kNodes) return state.SkipWithError("the grid does not hold 5,000 nodes");
    state.PauseTiming();
    f.page.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenPage5000)->Unit(benchmark::kMillisecond);

// Counts the paints of a viewport, so a frame is known to be drawn.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Frames of one kind of scroll: each moves the scroll bar and runs the
// events that follow, the paint of the viewport among them.
void measureFrames(benchmark::State& state, const std::function<int(QScrollBar*, int)>& nextValue) {
  CoreWith5000& core = shared();
  if (!core.ready) return state.SkipWithError("the development core is not ready");
  PageFixture f;
  openPage(f, core.groups());
  QListView* grid = f.page->grid();
  QScrollBar* bar = grid->verticalScrollBar();
  if (bar->maximum() <= 0) return state.SkipWithError("the grid does not scroll");
  PaintCounter counter;
  grid->viewport()->installEventFilter(&counter);
  std::vector<double> frames;
  int i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bar->setValue(nextValue(bar, i++));
    QCoreApplication::processEvents();
    frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  grid->viewport()->removeEventFilter(&counter);
  if (frames.empty()) return;
  std::sort(frames.begin(), frames.end());
  state.counters["max_frame_ms"] = frames.back();
  state.counters["p50_frame_ms"] = frames[frames.size() / 2];
  state.counters["p99_frame_ms"] = frames[frames.size() * 99 / 100];
  state.counters["frames_over_16ms"] =
      double(std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 16.0; }));
  state.counters["paints_per_frame"] = double(counter.paints) / double(frames.size());
}

// Wheel-sized steps down the grid, back to the top at the end.
void BM_ScrollFrames5000(benchmark::State& state) {
  measureFrames(state, [](QScrollBar* bar, int) {
    const int next = bar->value() + std::max(1, bar->singleStep() * 3);
    return next > bar->maximum() ? 0 : next;
  });
}
BENCHMARK(BM_ScrollFrames5000)->Unit(benchmark::kMicrosecond)->Iterations(3000);

// Jumps across the whole grid (the scroll bar dragged): every frame shows
// cards it has not shown before.
void BM_JumpFrames5000(benchmark::State& state) {
  measureFrames(state, [](QScrollBar* bar, int i) { return int(qint64(bar->maximum()) * ((i * 37) % 100) / 100); });
}
BENCHMARK(BM_JumpFrames5000)->Unit(benchmark::kMicrosecond)->Iterations(500);

// The core's n-th log line of a busy connection log.
Log coreLogLine(int n) {
  return Log{n % 5 ? LogLevel::info : LogLevel::warning,
             QStringLiteral("[TCP] 127.0.0.1:%1 --> host-%2.example:443 match DomainSuffix(example) using Proxy[node %3]")
                 .arg(40000 + n % 20000)
                 .arg(n)
                 .arg(n % 50),
             QStringLiteral("2027-01-03 04:00:00")};
}

// A core logging 2,000 lines a second for 3 s into the page, in a shown
// window: each turn adds the lines due by then (as the core's events would)
// and runs the events. max_frame_ms is the longest turn of all;
// update_frames the turns that changed the rows, and busy_ms_per_s their
// time per second of logging (the interface thread's cost of the page).
void BM_LogsPage2000LinesPerSecond(benchmark::State& state) {
  constexpr int kRate = 2000;
  constexpr double kSeconds = 3.0;
  std::vector<double> frames;
  double busyMs = 0;
  int updates = 0;
  int lines = 0;
  for (auto _ : state) {
    StateContainer s;
    s.logsProvider.set(CappedList<Log>(kOwnLogCap));
    LogsPage page(s, ProxiesPorts{});
    page.resize(900, 700);
    page.show();
    QCoreApplication::processEvents();
    bool changed = false;
    QObject::connect(page.model(), &QAbstractItemModel::rowsInserted, [&changed] { changed = true; });
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
      const auto start = std::chrono::steady_clock::now();
      const double elapsed = std::chrono::duration<double>(start - begin).count();
      if (elapsed >= kSeconds) break;
      const int due = int(elapsed * kRate);
      for (; lines < due; ++lines)
        appendToListState(s.logsProvider, coreLogLine(lines));
      changed = false;
      QCoreApplication::processEvents();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      frames.push_back(ms);
      if (changed) {
        ++updates;
        busyMs += ms;
      }
    }
    if (page.model()->rowCount() == 0) return state.SkipWithError("no rows reached the page");
  }
  std::sort(frames.begin(), frames.end());
  state.counters["lines"] = lines;
  state.counters["max_frame_ms"] = frames.back();
  state.counters["frames_over_16ms"] =
      double(std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 16.0; }));
  state.counters["update_frames"] = updates;
  state.counters["busy_ms_per_s"] = busyMs / kSeconds;
}
BENCHMARK(BM_LogsPage2000LinesPerSecond)->Unit(benchmark::kMillisecond)->Iterations(1);

// The core's getConnections text for `count` connections at sample
// `round`: the counters of `moving` of every 20 connections move (the
// others are idle), and one of every 20 is replaced by a new one.
QString connectionsText(int count, int round, int moving) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) {
    const int id = i % 20 == round % 20 ? i + 100000 * round : i;
    const int r = (i + round) % 20 < moving ? round : 0;
    list.push_back(Json{{"id", "c-" + std::to_string(id)},
                        {"upload", 1000 * r + i},
                        {"download", 5000 * r + 3 * i},
                        {"start", "2027-01-03T04:00:00.000000000+08:00"},
                        {"chains", Json::array({"节点 " + std::to_string(i % 50) + " · Tokyo", "Main"})},
                        {"rule", "DomainSuffix"},
                        {"rulePayload", "example.com"},
                        {"metadata",
                         {{"network", "tcp"},
                          {"type", "HTTP"},
                          {"sourceIP", "127.0.0.1"},
                          {"sourcePort", std::to_string(40000 + i)},
                          {"destinationIP", "93.184.216." + std::to_string(i % 250)},
                          {"destinationPort", "443"},
                          {"host", "host-" + std::to_string(id) + ".example.com"},
                          {"process", "firefox"},
                          {"processPath", "/usr/lib/firefox/firefox"}}}});
  }
  return QString::fromStdString(Json{{"downloadTotal", 1}, {"uploadTotal", 1}, {"connections", list}}.dump());
}

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// 2,000 connections sampled through the real sampler into the shown
// connections page, one sample a round (a second in the client); the core's
// answer texts are made beforehand. ui_ms_per_sample is the interface
// thread's CPU time from a sample's start until the page holds it (the
// parse and the page's diff, both on workers, then the page's update, its
// layout and paint). The argument is how
// many of every 20 connections carry traffic: 2 (a browser's idle
// keep-alives around a few downloads) and 20 (all of them).
void BM_ConnectionsPage2000(benchmark::State& state) {
  constexpr int kCount = 2000;
  constexpr int kRounds = 12;
  // Const: a coroutine's co_return of a non-const lvalue moves from it, and
  // every text after its first use would be an empty answer.
  const std::vector<QString> texts = [&] {
    std::vector<QString> made;
    for (int r = 0; r < kRounds; ++r) made.push_back(connectionsText(kCount, r, int(state.range(0))));
    return made;
  }();
  int round = 0;
  auto sampler = std::make_shared<ConnectionsSampler>(
      [&]() -> QCoro::Task<QString> { co_return texts[size_t(round) % texts.size()]; },
      AppContext::current().service<ClockService>().clock(),
      AppContext::current().service<ConnectionsPollWarnings>().limiter);
  StateContainer s;
  ConnectionsPage page(ConnectionsPage::Kind::connections, s, sampler, ProxiesPorts{});
  page.resize(900, 700);
  page.show();
  // The first sample, started by the page, lands before the rounds begin.
  QTimer firstWake;
  firstWake.start(20);
  QElapsedTimer first;
  first.start();
  while ((sampler->fetchInFlight() || page.diffPending()) && first.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QCoreApplication::processEvents();
  std::vector<double> samples;
  for (auto _ : state) {
    ++round;
    const int before = sampler->fetchStarts();
    const double cpu = threadCpuMs();
    auto ticking = sampler->tick();
    // Waits blocked in the loop (a spin would count as the thread's time).
    QTimer wake;
    wake.start(20);
    QElapsedTimer limit;
    limit.start();
    while (!(sampler->fetchStarts() > before && !sampler->fetchInFlight() && !page.diffPending()) &&
           limit.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    samples.push_back(threadCpuMs() - cpu);
    if (sampler->state().connections.size() != kCount || sampler->state().failures != 0)
      return state.SkipWithError("the sample did not arrive");
  }
  std::sort(samples.begin(), samples.end());
  state.counters["ui_ms_per_sample"] = samples[samples.size() / 2];
  state.counters["max_ui_ms"] = samples.back();
}
BENCHMARK(BM_ConnectionsPage2000)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(20);

// The resident set's parts, in MB: "VmRSS", "RssAnon" or "RssFile" of
// status, or "Shared_Clean" of smaps_rollup (pages other processes map
// too, such as the libraries and fonts of another Qt program running).
double statusMb(const char* key, const char* file = "/proc/self/status") {
  QFile status(QString::fromLatin1(file));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  const QByteArray prefix = QByteArray(key) + ':';
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return -1;
}
double rssMb() { return statusMb("VmRSS"); }

// Heap the allocator has handed out and not had back, in MB.
double heapInUseMb() {
#if defined(__GLIBC__)
  const struct mallinfo2 m = mallinfo2();
  return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
#else
  return -1;
#endif
}

// Heavy use of the two busy pages, then leaving them as the rail does: the
// pages sit in one stack in a shown window, as the client's page host keeps
// them; the logs page is fed 2,000 lines a second for 3 s, the connections
// page 2,000 connections for 20 samples (all moving), then another page is
// shown and both stay built behind it. This process's resident set:
// rss_start_MB before the window, rss_shown_MB with it shown before the
// busy pages, rss_busy_MB with the connections page shown, rss_left_MB 60 s
// (by the loop's clock, events running) after the other page came, with its
// anonymous and file-backed parts, the pages of it other processes map too
// (left_shared_MB: another Qt program's libraries and fonts) and the heap
// in use beside it.
void BM_MemoryAfterLeavingTheBusyPages(benchmark::State& state) {
  constexpr int kCount = 2000;
  const std::vector<QString> texts = [&] {
    std::vector<QString> made;
    for (int r = 0; r < 20; ++r) made.push_back(connectionsText(kCount, r, 20));
    return made;
  }();
  double busy = -1, left = -1, before = rssMb(), heapBefore = heapInUseMb();
  double shown = -1, anonLeft = -1, fileLeft = -1, sharedLeft = -1, heapLeft = -1;
  int samplesWhileAway = 0;
  for (auto _ : state) {
    StateContainer s;
    s.logsProvider.set(CappedList<Log>(kOwnLogCap));
    int round = 0;
    auto sampler = std::make_shared<ConnectionsSampler>(
        [&]() -> QCoro::Task<QString> { co_return texts[size_t(round) % texts.size()]; },
        AppContext::current().service<ClockService>().clock(),
        AppContext::current().service<ConnectionsPollWarnings>().limiter);
    QStackedWidget host;
    auto* home = new QWidget;
    host.addWidget(home);
    host.resize(900, 700);
    host.show();
    QElapsedTimer painted;
    painted.start();
    while (painted.elapsed() < 1000) QCoreApplication::processEvents();
    shown = rssMb();
    auto* logs = new LogsPage(s, ProxiesPorts{});
    host.addWidget(logs);
    host.setCurrentWidget(logs);
    int lines = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 3000) {
      const int due = int(clock.elapsed() * 2);
      for (; lines < due; ++lines)
        appendToListState(s.logsProvider, coreLogLine(lines));
      QCoreApplication::processEvents();
    }
    auto* connections = new ConnectionsPage(ConnectionsPage::Kind::connections, s, sampler, ProxiesPorts{});
    host.addWidget(connections);
    host.setCurrentWidget(connections);
    QTimer wake;
    wake.start(20);
    for (round = 0; round < 20; ++round) {
      const int started = sampler->fetchStarts();
      auto ticking = sampler->tick();
      QElapsedTimer limit;
      limit.start();
      while (!(sampler->fetchStarts() > started && !sampler->fetchInFlight() && !connections->diffPending()) &&
             limit.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    busy = rssMb();
    // Another page of the rail; the busy ones stay built behind it.
    host.setCurrentWidget(home);
    const int startsWhenLeft = sampler->fetchStarts();
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    samplesWhileAway = sampler->fetchStarts() - startsWhenLeft;
    left = rssMb();
    anonLeft = statusMb("RssAnon");
    fileLeft = statusMb("RssFile");
    sharedLeft = statusMb("Shared_Clean", "/proc/self/smaps_rollup");
    heapLeft = heapInUseMb();
  }
  state.counters["rss_start_MB"] = before;
  state.counters["rss_shown_MB"] = shown;
  state.counters["rss_busy_MB"] = busy;
  state.counters["rss_left_MB"] = left;
  state.counters["left_anon_MB"] = anonLeft;
  state.counters["left_file_MB"] = fileLeft;
  state.counters["left_shared_MB"] = sharedLeft;
  state.counters["heap_start_MB"] = heapBefore;
  state.counters["heap_left_MB"] = heapLeft;
  // Fetches of the connections list after the page was left.
  state.counters["samples_away"] = samplesWhileAway;
}
BENCHMARK(BM_MemoryAfterLeavingTheBusyPages)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace quorvex

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  quorvex::AppContext context;  // theme, texts and toasts of the page
  quorvex::loadMessageCatalog({QStringLiteral("zh_CN"), std::nullopt, std::nullopt});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
