// The failover manager's hot paths: the monitored scope of 5,000 lines in
// 50 groups, and one forced sweep over 50 monitored groups whose probes
// answer at once (the manager's own work, without any probe wait); and a
// delay test's 5,000 results written into the delay store and published,
// as the interface thread does in one turn.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "foundation/async/clock.h"
#include "lines/delay_store.h"
#include "lines/region_failover.h"

namespace quorvex {
namespace {

// Builds a failover manager over made-up groups whose ports answer from memory, so only the
// manager's own work is timed. The member order matters: manager is initialised last, from clock
// and from ports(), whose scopeInputs lambda captures this. That lambda reads inputs when called,
// so groups the constructor body adds later are still seen. The captured this also ties the
// manager to this object's address.
struct Fixture {
  SystemClock clock;
  FailoverScopeInputs inputs;
  RegionFailoverManager manager{clock, ports()};

  RegionFailoverPorts ports() {
    RegionFailoverPorts ports;
    ports.proxyRunning = [] { return true; };
    ports.scopeInputs = [this] { return inputs; };
    ports.random = [](int, int) { return 0; };
    // Has no co_await, so the probe finishes without suspending and always reports success.
    ports.probe = [](QString, QStringList, qint64) -> QCoro::Task<ProbeVerdict> {
      co_return ProbeVerdict{true, 40, {}, 0};
    };
    return ports;
  }

  explicit Fixture(int groups, int perGroup) {
    std::vector<std::pair<QString, qint64>> map;
    for (int g = 0; g < groups; ++g) {
      Group group;
      group.name = QStringLiteral("group-%1").arg(g);
      for (int n = 0; n < perGroup; ++n) {
        Proxy p;
        p.name = QStringLiteral("line-%1-%2").arg(g).arg(n);
        group.all << p;
        map.emplace_back(p.name, qint64(g * perGroup + n + 1));
      }
      // Needs perGroup of at least 1, because first() on an empty list is invalid.
      group.now = group.all.first().name;
      inputs.selectedMap.insert(group.name, group.all.first().name);
      inputs.groups << group;
    }
    manager.start();
    manager.setPolicy(parseFailoverPolicy(Json::parse(R"({"global":{"enabled":true}})"), 100, 0, 1704067200000));
    manager.updateSidecarMap(map);
  }
};

void BM_MonitoredScope(benchmark::State& state) {
  Fixture f(50, 100);
  for (auto _ : state) benchmark::DoNotOptimize(f.manager.computeMonitoredScope());
}
BENCHMARK(BM_MonitoredScope)->Unit(benchmark::kMicrosecond);

// No event loop runs between iterations, so work that waits for one is not in the figure.
void BM_SweepWithoutProbeWaits(benchmark::State& state) {
  Fixture f(50, 2);
  for (auto _ : state) {
    auto tick = f.manager.runTick(QStringLiteral("user_changed"), {});
    benchmark::DoNotOptimize(f.manager.tickRunning());
  }
}
BENCHMARK(BM_SweepWithoutProbeWaits)->Unit(benchmark::kMicrosecond);

void BM_FiveThousandResultsIntoTheDelayStore(benchmark::State& state) {
  SystemClock clock;
  const QString url = QStringLiteral("http://127.0.0.1/generate_204");
  QList<Delay> results;
  for (int i = 0; i < 5000; ++i) results.append(Delay{QStringLiteral("节点 %1").arg(i), url, qint64(20 + i % 300)});
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh table each round makes every record a first entry. Building it is untimed.
    StateHolder<DelayTable> table(QStringLiteral("delays"), {}, NotifyRule::onEveryStore);
    DelayStore store(table, clock);
    ++round;
    state.ResumeTiming();
    for (Delay d : results) {
      // d is a copy, so results keeps its values: the first entry is stored as 21 in odd rounds
      // and 20 in even ones.
      d.value = *d.value + round % 2;
      store.record(d, DelaySource::manual);
    }
    // Flushing inside the timed part counts the publishing too.
    store.flush();
    benchmark::DoNotOptimize(table.value().size());
  }
}
BENCHMARK(BM_FiveThousandResultsIntoTheDelayStore)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvex

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
