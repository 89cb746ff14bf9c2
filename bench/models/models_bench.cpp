// Reading, comparing and hashing the records that carry the core's large
// answers: a getProxies answer with thousands of named entries.
#include <benchmark/benchmark.h>

#include "models/core_params.h"

namespace quorvex {
namespace {

// Makes the input for the four benchmarks below, which read, write, compare and hash it. Each name
// carries its index, so no entry overwrites another: a count of 500 gives 500 keys in proxies and
// the same 500 names in all.
Json proxiesAnswer(int count) {
  Json proxies = Json::object();
  Json all = Json::array();
  for (int i = 0; i < count; ++i) {
    const std::string name = "节点 HK " + std::to_string(i) + " | IEPL";
    proxies[name] = Json{{"name", name}, {"type", "Shadowsocks"}, {"udp", true}};
    all.push_back(name);
  }
  return Json{{"proxies", std::move(proxies)}, {"all", std::move(all)}};
}

void BM_ReadProxiesData(benchmark::State& state) {
  // Built before the loop, so the timing covers fromJson alone.
  const Json answer = proxiesAnswer(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ProxiesData::fromJson(answer));
  // Hands the entry count to Complexity(), which fits the growth in time across the 500 and 5,000
  // runs.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadProxiesData)->Arg(500)->Arg(5000)->Complexity()->Unit(benchmark::kMillisecond);

void BM_WriteProxiesData(benchmark::State& state) {
  // The record is read once, untimed; each iteration then only writes it back to JSON.
  const ProxiesData data = ProxiesData::fromJson(proxiesAnswer(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(data.toJson());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WriteProxiesData)->Arg(500)->Arg(5000)->Complexity()->Unit(benchmark::kMillisecond);

void BM_CompareProxiesData(benchmark::State& state) {
  const ProxiesData a = ProxiesData::fromJson(proxiesAnswer(static_cast<int>(state.range(0))));
  // An equal copy means no mismatch can end the comparison early, unlike two records that differ
  // in an early entry.
  const ProxiesData b = a;
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CompareProxiesData)->Arg(500)->Arg(5000)->Complexity()->Unit(benchmark::kMillisecond);

void BM_HashProxiesData(benchmark::State& state) {
  const ProxiesData a = ProxiesData::fromJson(proxiesAnswer(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(a.hash());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HashProxiesData)->Arg(500)->Arg(5000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvex

BENCHMARK_MAIN();
