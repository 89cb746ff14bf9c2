// One diagnostic log bundle at its largest ordinary size: two full 1 MiB
// runtime log files and 1,000 in-app entries, cleaned, composed, compressed
// twice (baseline and with the core's runtime data) and encoded as a body.
// Reports the whole build and the longest stretch the interface thread's
// event loop went without turning.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "diagnostics/upload/log_upload_service.h"
#include "foundation/app_context.h"
#include "../support/spin_until.h"

namespace quorvex {
namespace {

// The index picks both the kind and the content: of every six lines, three carry an address, a
// login body or a bearer token, and the other three are ordinary. The number is written into the
// text, so no two lines of a log are alike.
QString runtimeLine(int i) {
  // Lines of the kinds that the cleaning pass rewrites, between ordinary ones.
  switch (i % 6) {
    // Chained arg calls fill the lowest marker first, so %1 is the second, padded to two digits,
    // and %2 the index: 66 gives 01:00:06.123 and t=66.
    case 0: return QStringLiteral("[2027-01-03T01:00:%1.123] [INFO] [http] GET https://api.example.test/client-api/v1/user/info?t=%2 → 200 in 12ms")
                   .arg(i % 60, 2, 10, QLatin1Char('0')).arg(i);
    case 1: return QStringLiteral("[2027-01-03T01:00:00.123] [WARN] [login] body {\"email\":\"user%1@example.test\",\"password\":\"pw-%1\"}").arg(i);
    case 2: return QStringLiteral("[2027-01-03T01:00:00.123] [INFO] [core] Authorization: Bearer tok%1abcdefghijklmnop").arg(i);
    default: return QStringLiteral("[2027-01-03T01:00:00.123] [INFO] [apply cid=L%1] updateGroups end in 3ms group=节点选择 proxy=香港 %1").arg(i);
  }
}

// Length is checked before each append, so the text ends on a whole line and may pass the target
// by part of one. QString counts UTF-16 units, not encoded bytes.
QString runtimeLog(qsizetype bytes) {
  QString text;
  for (int i = 0; text.size() < bytes; ++i) {
    text += runtimeLine(i);
    text += QLatin1Char('\n');
  }
  return text;
}

// The adjacent literals join into one JSON object, so each piece but the last must end with its
// comma.
const QString kCoreAnswer = QStringLiteral(
    R"({"schema":1,"status":"ok","uptime_s":5,"process_cpu_user_ms":10,"process_cpu_kernel_ms":2,"window_ms":1,)"
    R"("window_cpu_ms":3,"window_conns_start":4,"window_conns_end":6,"window_up_bytes":100,"window_down_bytes":200,)"
    R"("capture_cpu_ms":1,"capture_wall_ms":2,"handler_elapsed_ms":3,"goroutines":40,"threads_created":12,)"
    R"("groups_total":7,"groups_omitted":0,"goroutines_omitted":0,"stacks_status":"ok","stacks":"g1 main.go:1"})");

void BM_BuildBundleTwoRuntimeLogsAndAThousandEntries(benchmark::State& state) {
  AppContext context;
  const QString runtime = runtimeLog(2 * 1'048'576);
  QList<Log> logs;
  // The first 26 characters are the bracketed time and the space after it; mid(26) leaves text
  // starting at the level. The padded seconds in runtimeLine keep that width the same for every
  // kind.
  for (int i = 0; i < 1000; ++i) logs << Log{LogLevel::info, runtimeLine(i).mid(26), QStringLiteral("2027-01-03 01:00:00")};
  LogUploadPorts p;
  p.capture = [] { return SnapshotCapture{QStringLiteral("rule"), std::nullopt, false, false, {}, {}, false}; };
  p.snapshot = [](SnapshotCapture) {
    Json s = Json::object();
    s["platform"] = "linux";
    for (int i = 0; i < 40; ++i) s["k" + std::to_string(i)] = "value https://x.test/p?q=" + std::to_string(i);
    return s;
  };
  DiagnosticReport report;
  for (int i = 0; i < 14; ++i) {
    DiagnosticFinding f;
    f.id = QStringLiteral("check_%1").arg(i);
    f.detail = QStringLiteral("detail of check %1 on 香港 01").arg(i);
    report.items << f;
  }
  p.cachedReport = [report] { return std::optional(report); };
  p.diagnosisRunning = [] { return false; };
  // A coroutine lambda reads its captures through the closure, not from its own frame, so the
  // stored port must outlive the task it returned.
  p.runDiagnosis = [report]() -> QCoro::Task<DiagnosticReport> {
    DiagnosticReport copy = report;
    co_return copy;
  };
  p.coreConnected = [] { return true; };
  p.runtimeSnapshot = []() -> QCoro::Task<std::optional<QString>> {
    std::optional<QString> answer = kCoreAnswer;
    co_return answer;
  };
  p.trafficSample = [](Json, Json, std::optional<qint64>, quint64) -> QCoro::Task<Json> {
    Json t = Json::object();
    t["v"] = 1;
    co_return t;
  };
  p.authGeneration = [] { return quint64(1); };
  p.accountId = [] { return std::optional<qint64>(1); };
  p.signedIn = []() -> QCoro::Task<bool> { co_return true; };
  // The copy shares its buffer with the captured text, so handing over the log costs a reference
  // count and not megabytes of copying inside the measured time.
  p.runtimeLogText = [runtime]() -> QCoro::Task<QString> {
    QString copy = runtime;
    co_return copy;
  };
  p.liveSecrets = []() -> QCoro::Task<BundleSecrets> {
    // None of these values occurs in the generated log lines.
    BundleSecrets s;
    for (int i = 0; i < 12; ++i) s.secrets << QStringLiteral("live-secret-value-%1").arg(i);
    s.masked << QStringLiteral("0123456789abcdef0123456789abcdef");
    co_return s;
  };
  p.header = []() -> QCoro::Task<BundleHeader> {
    BundleHeader h;
    h.osVersion = QStringLiteral("Debian 12");
    co_return h;
  };
  p.post = [](QString, Json, bool) -> QCoro::Task<ApiEnvelope> { co_return ApiEnvelope{}; };
  LogUploadService service(std::move(p));

  double worstStretchMs = 0;
  double totalMs = 0;
  qint64 logBytes = 0;
  for (auto _ : state) {
    // A 1 ms timer: the gap between its turns is the longest the loop was held.
    QElapsedTimer since;
    since.start();
    qint64 worst = 0;
    QTimer beat;
    beat.setInterval(1);
    // Each tick closes the stretch since the one before and starts the next. With a 1 ms interval,
    // even an idle loop shows about 1 ms.
    QObject::connect(&beat, &QTimer::timeout, [&] {
      worst = std::max(worst, since.nsecsElapsed());
      since.restart();
    });
    beat.start();
    QElapsedTimer whole;
    whole.start();
    // A QCoro task runs at once up to its first suspension, so both clocks must already be going
    // before this call.
    auto building = service.buildLogBundle(logs);
    // The wait has to keep turning the event loop, or the timer could not tick and the whole build
    // would count as one stretch.
    spinUntil([&] { return building.isReady(); }, 60'000);
    const qint64 wholeNs = whole.nsecsElapsed();
    beat.stop();
    // Closes the last stretch, which no tick has ended: with the last tick at 2 ms and the end at
    // 40 ms, this counts 38 ms.
    worst = std::max(worst, since.nsecsElapsed());
    const LogBundle bundle = QCoro::waitFor(std::move(building));
    logBytes = bundle.logBytes.size();
    totalMs += wholeNs / 1e6;
    worstStretchMs = std::max(worstStretchMs, worst / 1e6);
    state.SetIterationTime(wholeNs / 1e9);
  }
  state.counters["ui_stretch_max_ms"] = worstStretchMs;
  state.counters["bundle_ms"] = totalMs / static_cast<double>(state.iterations());
  state.counters["log_bytes"] = static_cast<double>(logBytes);
  state.counters["cores"] = static_cast<double>(QThread::idealThreadCount());
}
// Manual time makes the library report what SetIterationTime was given, in seconds: 250,000,000 ns
// goes in as 0.25.
BENCHMARK(BM_BuildBundleTwoRuntimeLogsAndAThousandEntries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace quorvex

int main(int argc, char** argv) {
  // Timers and the event loop need the application object, so it is created before any benchmark
  // runs.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
