// The message list's way in: the service's answer of 500 messages read from
// its text, decoded and published by the coordinator (what the centre, the
// strip and the badge then follow).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include "foundation/async/clock.h"
#include "support/support_services.h"

namespace quorvex {
namespace {

// Times one refresh of the coordinator with a local coroutine in place of the network. The JSON
// text is built once, before the timed loop, while parsing and decoding it sit inside fetch and so
// are repeated for every answer. Of the 500 messages, 10 are pinned and 166 are maintenance.
std::string answerText(int count) {
  Json list = Json::array();
  for (int i = 1; i <= count; ++i) {
    list.push_back({{"id", i},
                    {"title", "系统通知 " + std::to_string(i)},
                    {"content", std::string(240, 'x')},
                    {"level", i % 3 ? "promo" : "maintenance"},
                    {"is_pinned", i % 50 == 0},
                    {"action_url", "https://www.quorvex.net/notice/" + std::to_string(i)},
                    {"action_label", "立即查看"},
                    {"created_at", 1700000000 + i}});
  }
  return list.dump();
}

void BM_DecodeAndPublish500(benchmark::State& state) {
  SystemClock clock;
  AppMessageCoordinator coordinator;
  coordinator.clock = &clock;
  const std::string text = answerText(500);
  qint64 revision = 1;
  // Has no co_await, so it runs to its end without the event loop, which main never enters.
  coordinator.fetch = [&](qint64) -> QCoro::Task<AppMessageFetch> {
    AppMessageFetch answer;
    answer.code = 0;
    answer.messages = parseAppMessages(Json::parse(text), LinkHosts{});
    // Every answer carries a new revision, the first being 2, so none repeats an earlier number.
    answer.revision = ++revision;
    co_return answer;
  };
  coordinator.start();
  for (auto _ : state) {
    coordinator.refreshNow();
    benchmark::DoNotOptimize(coordinator.unreadCount.value());
  }
  state.counters["messages"] = double(coordinator.messages.value().size());
}
BENCHMARK(BM_DecodeAndPublish500)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvex

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
