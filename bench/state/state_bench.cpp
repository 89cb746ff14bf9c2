// The state container's hot paths on the interface thread: a groups refresh
// of a large profile from the core's answer into the derived holders, and
// one traffic tick while a full request list is watched.
#include <benchmark/benchmark.h>

#include "core/core_proxies.h"
#include "state/derived_state.h"

namespace quorvex {
namespace {

constexpr int kGroups = 50;
constexpr int kNodesPerGroup = 100;  // 5,000 nodes

// The getProxies answer: 50 selector groups of 100 nodes each.
Json proxiesAnswer(int selectedOffset) {
  Json proxies = Json::object();
  Json all = Json::array();
  for (int g = 0; g < kGroups; ++g) {
    const std::string group = "group-" + std::to_string(g);
    Json members = Json::array();
    for (int n = 0; n < kNodesPerGroup; ++n) {
      const std::string node = "node-" + std::to_string(g) + "-" + std::to_string(n);
      members.push_back(node);
      proxies[node] = Json{{"name", node}, {"type", "Shadowsocks"}};
      all.push_back(node);
    }
    const std::string now =
        "node-" + std::to_string(g) + "-" + std::to_string(selectedOffset % kNodesPerGroup);
    proxies[group] = Json{{"name", group}, {"type", "Selector"}, {"all", members}, {"now", now}};
    all.push_back(group);
  }
  return Json{{"proxies", proxies}, {"all", all}};
}

// Core answer to groups: the build (a worker's part in the client).
void BM_GroupsBuildFromAnswer(benchmark::State& st) {
  const Json answer = proxiesAnswer(0);
  for (auto _ : st) {
    auto groups = buildProxyGroups(answer, ProxiesSortType::none, {}, {}, QString());
    benchmark::DoNotOptimize(groups);
  }
}
BENCHMARK(BM_GroupsBuildFromAnswer)->Unit(benchmark::kMillisecond);

// Built groups into groupsProvider and through every derived holder that
// watches them, as the interface thread does after the build.
void BM_GroupsIntoDerivedHolders(benchmark::State& st) {
  StateContainer state;
  DerivedState derived(state);
  state.viewSizeProvider.set(QSizeF(1200, 800));
  QList<QList<Group>> rounds;
  for (int i = 0; i < 2; ++i)
    rounds << buildProxyGroups(proxiesAnswer(i), ProxiesSortType::none, {}, {}, QString());
  int told = 0;
  auto watchers = {derived.currentGroupsStateProvider.listen([&](auto&, auto&) { ++told; }),
                   derived.proxiesListStateProvider.listen([&](auto&, auto&) { ++told; }),
                   derived.trayStateProvider.listen([&](auto&, auto&) { ++told; })};
  auto& selection = derived.getSelectedProxyNameProvider.member(QStringLiteral("group-0"));
  int i = 0;
  for (auto _ : st) {
    state.groupsProvider.set(rounds[i++ % 2]);  // selections change, structure stays
    benchmark::DoNotOptimize(selection.value());
  }
  st.counters["notified"] = told;
}
BENCHMARK(BM_GroupsIntoDerivedHolders)->Unit(benchmark::kMillisecond);

// The same with a change of membership, so the shown groups rebuild.
void BM_GroupsIntoDerivedHoldersStructureChange(benchmark::State& st) {
  StateContainer state;
  DerivedState derived(state);
  state.viewSizeProvider.set(QSizeF(1200, 800));
  QList<QList<Group>> rounds;
  for (int i = 0; i < 2; ++i) {
    auto groups = buildProxyGroups(proxiesAnswer(0), ProxiesSortType::none, {}, {}, QString());
    if (i == 1) groups[0].all.removeLast();
    rounds << groups;
  }
  auto watch = derived.proxiesListStateProvider.listen([](auto&, auto&) {});
  int i = 0;
  for (auto _ : st) {
    state.groupsProvider.set(rounds[i++ % 2]);
    benchmark::DoNotOptimize(derived.trayStateProvider.value());
  }
}
BENCHMARK(BM_GroupsIntoDerivedHoldersStructureChange)->Unit(benchmark::kMillisecond);

TrackerInfo connection(int i) {
  TrackerInfo info;
  info.id = QString::number(i);
  info.metadata.host = QStringLiteral("host-%1.example").arg(i);
  info.chains = {QStringLiteral("Proxy"), QStringLiteral("node-1")};
  info.rule = QStringLiteral("MATCH");
  return info;
}

// One tick: a traffic sample and the totals, plus the request events of a
// second, with 1,000 connections in the watched request list.
void BM_TrafficTick(benchmark::State& st) {
  const AppState app = initialAppState(Brightness::dark, 1);
  StateContainer state(app, Config{});
  DerivedState derived(state);
  for (int i = 0; i < 1000; ++i) appendToListState(state.requestsProvider, connection(i));
  qint64 seen = 0;
  auto requests = state.requestsProvider.listen(
      [&](const CappedList<TrackerInfo>&, const CappedList<TrackerInfo>& next) {
        seen += next.size();
      });
  auto traffic = state.trafficsProvider.listen(
      [&](const CappedList<Traffic>&, const CappedList<Traffic>& next) { seen += next.size(); });
  const TrackerInfo event = connection(5000);
  double n = 0;
  for (auto _ : st) {
    appendToListState(state.trafficsProvider, Traffic{n, n});
    state.totalTrafficProvider.set(Traffic{n * 10, n * 10});
    appendToListState(state.requestsProvider, event);
    n += 1;
  }
  st.counters["requests"] = static_cast<double>(state.requestsProvider.value().size());
  benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_TrafficTick)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvex

BENCHMARK_MAIN();
