// The traffic source diagnosis page over 180 days of history with 50
// sources: the report build (on a worker in the page), and opening the page
// up to its first painted report, timing every turn of the interface
// thread's event loop meanwhile.
//
//   bench_traffic_source [--benchmark_filter=...]
//
// The page's run reports max_frame_ms (the longest turn of the loop) and
// frames_over_50ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>

#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/files/file_ops.h"
#include "l10n/localized_message.h"
#include "screens/proxies/traffic_diagnosis.h"
#include "screens/proxies/traffic_source_page.h"
#include "traffic/recording_preference.h"
#include "screenshots/traffic_samples.h"
#include "traffic/traffic_sampler.h"
#include "traffic/traffic_store_file.h"

#include "../support/spin_until.h"

namespace quorvex {
namespace {

// Measures the report build alone, then the page that shows it, both on one generated history. For
// the page, that history is sealed into a temporary folder and loaded by a real TrafficSampler,
// whose ports answer locally. The timed loop then opens a page on the loaded sampler, turns the
// event loop until a report is shown, paints it and deletes the page.
SecretBytes benchKey() { return SecretBytes(QByteArray(32, 'b')); }

// Generated on the first call and shared by both benchmarks, which call it ahead of their timed
// loops, so generating stays out of the figures.
const TrafficHistory& history() {
  static const TrafficHistory h = shots::sampleTrafficHistory(7, QDateTime::currentDateTime(), 180, 50);
  return h;
}

void BM_BuildReport180Days50Sources(benchmark::State& state) {
  const DiagnosisWords words = diagnosisWords();
  // Copied into the optional once here, so the loop does not pay for copying 180 days.
  const std::optional<TrafficHistory> h = history();
  for (auto _ : state) {
    auto report = buildDiagnosisReport(h, DiagnosisRange::month, std::nullopt, QDateTime::currentDateTime(),
                                       QTimeZone::systemTimeZone(), words);
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_BuildReport180Days50Sources)->Unit(benchmark::kMillisecond);

void BM_OpenPageToFirstReport(benchmark::State& state) {
  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/traffic_sample");
  QDir().mkpath(folder);
  HistoryEncodeResult sealed = encodeHistoryForStore(history().toJson(), benchKey(), 0);
  FileOps ops;
  // The id 7 and benchKey must match startSampling and ports.key below, or the sampler would not
  // find or open this file.
  writeTrafficStoreFile(ops, trafficSampleFilePath(folder, 7), *sealed.bytes);
  TrafficSamplerPorts ports;
  ports.folder = [folder]() -> QCoro::Task<QString> { co_return folder; };
  ports.key = []() -> QCoro::Task<SecretBytes> { co_return benchKey(); };
  ports.proxyStarted = [] { return std::optional<bool>(true); };
  ports.fetchConnections = []() -> QCoro::Task<ConnectionsFetch> { co_return ConnectionsFetch{}; };
  ports.lockAuthorityCertain = [] { return true; };
  ports.localAddresses = [] { return std::optional<QSet<QString>>(QSet<QString>{}); };
  auto sampler = std::make_shared<TrafficSampler>(std::move(ports), AppContext::current().service<ClockService>().clock());
  sampler->startSampling(7, true);
  // Waits for the load to finish first, so that reading the file is not counted in the first
  // page's opening.
  spinUntil([&] { return sampler->hydrateState() == TrafficHydrateState::ok; }, 30000);
  // The page reads the stored switch as the client's does.
  StoredTrafficRecordingPreference& preference = AppContext::current().service<StoredTrafficRecordingPreference>();
  double maxFrame = 0;
  int over50 = 0;
  for (auto _ : state) {
    // Made anew for each page, because the constructor call moves it away.
    TrafficSourcePagePorts p;
    p.sampler = sampler;
    p.proxyStarted = [] { return std::optional<bool>(true); };
    p.saveFile = [](QString, QByteArray) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    p.confirmClear = [](QWidget*) -> QCoro::Task<bool> { co_return false; };
    QElapsedTimer frame;
    frame.start();
    auto* page = new TrafficSourcePage(preference, std::move(p));
    page->resize(1100, 760);
    page->show();
    // Constructing, resizing and showing run in one go on the interface thread, so together they
    // count as one turn: 62 ms would raise max_frame_ms to at least 62 and add one to the count.
    double first = double(frame.nsecsElapsed()) / 1e6;
    maxFrame = std::max(maxFrame, first);
    if (first > 50) ++over50;
    while (page->shownGeneration() == 0) {
      frame.restart();
      // The 5 ms limit only stops further events from being taken; a single slow handler still
      // runs to its end, and that is what the timer catches.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      const double ms = double(frame.nsecsElapsed()) / 1e6;
      maxFrame = std::max(maxFrame, ms);
      if (ms > 50) ++over50;
    }
    // The first paint of the report.
    frame.restart();
    // repaint() paints before it returns, whereas update() would only queue the paint and leave it
    // out of this measurement.
    page->repaint();
    const double paint = double(frame.nsecsElapsed()) / 1e6;
    maxFrame = std::max(maxFrame, paint);
    if (paint > 50) ++over50;
    // Counts in the benchmark's own time, but not in the frame figures.
    delete page;
  }
  state.counters["max_frame_ms"] = maxFrame;
  state.counters["frames_over_50ms"] = over50;
  sampler->stopSampling();
  // The condition is never true, so this simply runs the event loop for about 200 ms after the
  // stop, while the sampler and its folder still exist.
  spinUntil([] { return false; }, 200);
}
// A fixed count keeps frames_over_50ms, a total over all openings, comparable between runs.
BENCHMARK(BM_OpenPageToFirstReport)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace quorvex

int main(int argc, char** argv) {
  // Has to come before QApplication, which picks its platform while being constructed; a value
  // already set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  quorvex::AppContext context;
  quorvex::loadMessageCatalog({QStringLiteral("zh_CN"), std::nullopt, std::nullopt});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
