// The whole text path of configuration building over a subscription of
// 5,000 nodes in 50 groups (about 2 MB), against a bare yaml-cpp parse plus
// our emit of the same document; then the reader on its own, on each of its
// two parsers, and the emitter on its own.
//   bench_config_build [--input FILE] [--output FILE] [benchmark flags]
#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "config_build/yaml_reader_backends.h"
#include "support/sample_subscription.h"
#include "support/text_path.h"

namespace {

std::string& subscription() {
  static std::string text;
  return text;
}

void BM_WholeTextPath(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = quorvex::sample::runTextPath(subscription());
    bytes = r.yaml.size();
    benchmark::DoNotOptimize(r.yaml.data());
  }
  state.counters["in_bytes"] = static_cast<double>(subscription().size());
  state.counters["out_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * subscription().size()));
}

void BM_BareYamlCppParsePlusEmit(benchmark::State& state) {
  const quorvex::ConfigValue tree = quorvex::parseYaml(subscription());
  for (auto _ : state) {
    YAML::Node node = YAML::Load(subscription());
    benchmark::DoNotOptimize(node);
    std::string out = quorvex::toYamlText(tree);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * subscription().size()));
}

void BM_TypedParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quorvex::parseYaml(subscription()));
}

// The reader's yaml-cpp path, taken for text libyaml refuses.
void BM_TypedParseYamlCpp(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(quorvex::yaml_detail::parseWithYamlCpp(subscription()));
}

void BM_Emit(benchmark::State& state) {
  const quorvex::ConfigValue tree = quorvex::parseYaml(subscription());
  for (auto _ : state) benchmark::DoNotOptimize(quorvex::toYamlText(tree));
}

BENCHMARK(BM_WholeTextPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareYamlCppParsePlusEmit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedParseYamlCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Emit)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string input, output;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--input") && i + 1 < argc) {
      input = argv[++i];
    } else if (!std::strcmp(argv[i], "--output") && i + 1 < argc) {
      output = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!input.empty()) {
    std::ifstream f(input, std::ios::binary);
    if (!f) {
      std::cerr << "cannot read " << input << "\n";
      return 2;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    subscription() = ss.str();
  } else {
    subscription() = quorvex::sample::subscriptionYaml(5000, 50);
  }
  if (!output.empty()) {
    std::ofstream f(output, std::ios::binary);
    f << quorvex::sample::runTextPath(subscription()).yaml;
    if (!f) {
      std::cerr << "cannot write " << output << "\n";
      return 2;
    }
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
