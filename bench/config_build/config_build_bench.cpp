// The whole text path of configuration building over a subscription of
// 5,000 nodes in 50 groups (about 2 MB), against a bare yaml-cpp parse plus
// our emit of the same document, each also at 1,000 to 50,000 nodes (the
// path also stage by stage); then the reader on its own, on each of its two
// parsers, and the emitter on its own; then the reader refusing small texts
// that would expand into a huge tree (run under /usr/bin/time -v to see that
// the peak memory stays low).
//   bench_config_build [--input FILE] [--output FILE] [--report FILE] [benchmark flags]
// A FILE the text path refuses prints one line on standard error, exit 1.
// The report holds what the restructure found besides the text: regions,
// renames, group members, wrapper groups, main group and summary line, one
// per line.
#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "config_build/yaml_reader_backends.h"
#include "config_samples/sample_subscription.h"
#include "config_samples/text_path.h"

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

// The same path at 1,000 to 50,000 nodes: the cost per node should stay flat.
void BM_WholeTextPathPerNode(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  const std::string text = quorvex::sample::subscriptionYaml(nodes, 50);
  for (auto _ : state) {
    auto r = quorvex::sample::runTextPath(text);
    benchmark::DoNotOptimize(r.yaml.data());
  }
  state.counters["per_node"] = benchmark::Counter(static_cast<double>(nodes) * state.iterations(),
                                                  benchmark::Counter::kIsRate |
                                                      benchmark::Counter::kInvert);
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

// The same path stage by stage, in microseconds per node: which stage's
// cost grows with the size.
void BM_TextPathStagesPerNode(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  const std::string text = quorvex::sample::subscriptionYaml(nodes, 50);
  quorvex::sample::TextPathStages stages;
  for (auto _ : state) {
    auto r = quorvex::sample::runTextPath(text, &stages);
    benchmark::DoNotOptimize(r.yaml.data());
  }
  const double runs = static_cast<double>(state.iterations()) * nodes;
  state.counters["parse_us"] = stages.parse / runs;
  state.counters["restructure_us"] = stages.restructure / runs;
  state.counters["inject_us"] = stages.inject / runs;
  state.counters["transform_us"] = stages.transform / runs;
  state.counters["write_us"] = stages.write / runs;
  state.counters["release_us"] = stages.release / runs;
}

// The reference at the same sizes and on the same text as the per-node path.
void BM_BareYamlCppParsePlusEmitPerNode(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  const std::string text = quorvex::sample::subscriptionYaml(nodes, 50);
  const quorvex::ConfigValue tree = quorvex::parseYaml(text);
  for (auto _ : state) {
    YAML::Node node = YAML::Load(text);
    benchmark::DoNotOptimize(node);
    std::string out = quorvex::toYamlText(tree);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["per_node"] = benchmark::Counter(static_cast<double>(nodes) * state.iterations(),
                                                  benchmark::Counter::kIsRate |
                                                      benchmark::Counter::kInvert);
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

// Small texts that would expand into a huge tree: one long text under many
// aliases, nested anchors without an alias, merge keys of one long text.
std::string amplifyingText(int which) {
  const std::string big(100 * 1024, 'x');
  std::string text;
  switch (which) {
    case 0:
      text = "a: &big " + big + "\nb: [";
      for (int i = 0; i < 5000; ++i) text += "*big, ";
      return text + "*big]\n";
    case 1:
      for (int i = 0; i < 400; ++i) text += "&n" + std::to_string(i) + " [";
      return text + std::string(400 * 1024, 'y') + std::string(400, ']');
    default:
      text = "base: &m {k: " + big + "}\nall:\n";
      for (int i = 0; i < 5000; ++i) text += "  e" + std::to_string(i) + ": {<<: *m}\n";
      return text;
  }
}

void BM_RefusedAmplification(benchmark::State& state) {
  const std::string text = amplifyingText(static_cast<int>(state.range(0)));
  benchmark::IterationCount refused = 0;
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(quorvex::parseYaml(text));
    } catch (const quorvex::YamlError&) {
      ++refused;
    }
  }
  state.counters["in_bytes"] = static_cast<double>(text.size());
  state.counters["refused"] = refused == state.iterations() ? 1 : 0;
}

BENCHMARK(BM_WholeTextPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeTextPathPerNode)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareYamlCppParsePlusEmit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextPathStagesPerNode)->Arg(1)->Arg(1000)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareYamlCppParsePlusEmitPerNode)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedParseYamlCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Emit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefusedAmplification)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string input, output, report;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--input") && i + 1 < argc) {
      input = argv[++i];
    } else if (!std::strcmp(argv[i], "--output") && i + 1 < argc) {
      output = argv[++i];
    } else if (!std::strcmp(argv[i], "--report") && i + 1 < argc) {
      report = argv[++i];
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
  std::string out;
  quorvex::RestructureResult restructured;
  try {
    auto built = quorvex::sample::runTextPath(subscription());
    out = std::move(built.yaml);
    restructured = std::move(built.restructure);
  } catch (const std::exception& e) {
    std::cerr << "refused " << (input.empty() ? "the sample" : input) << ": " << e.what() << "\n";
    return 1;
  }
  if (!output.empty()) {
    std::ofstream f(output, std::ios::binary);
    f << out;
    if (!f) {
      std::cerr << "cannot write " << output << "\n";
      return 2;
    }
  }
  if (!report.empty()) {
    std::ofstream f(report, std::ios::binary);
    for (const auto& [name, region] : restructured.nodeRegion)
      f << "region\t" << name << "\t" << region << "\n";
    for (const auto& [from, to] : restructured.renames) f << "rename\t" << from << "\t" << to << "\n";
    for (const auto& [group, members] : restructured.groupMembers) {
      f << "members\t" << group;
      for (const auto& m : members) f << "\t" << m;
      f << "\n";
    }
    for (const auto& group : restructured.fallbackGroups) f << "wrapper\t" << group << "\n";
    f << "main\t" << restructured.mainGroup.value_or("<none>") << "\n";
    f << "summary\t" << restructured.report.value_or("<none>") << "\n";
    if (!f) {
      std::cerr << "cannot write " << report << "\n";
      return 2;
    }
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
