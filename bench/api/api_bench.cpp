// The API client's request pipeline: signed GETs to the local service double
// (1,000 in sequence, 100 at once) and the pipeline's own cost per request
// with the network taken out (an in-memory transport answering at once).
//
//   bench_api [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "api/api_endpoint_settings.h"
#include "support/stored_token_session.h"
#include "api/domain_resolver.h"
#include "foundation/app_context.h"
#include "foundation/async/shared_task.h"
#include "../support/local_service.h"

using namespace quorvex;

namespace {

// Members are destroyed in reverse order, so the temporary directory outlives the service and the
// context that use paths inside it.
struct Environment {
  QTemporaryDir dir;
  std::unique_ptr<bench::LocalService> service;
  ApiLocalRun run;
  std::unique_ptr<AppContext> context;
  bool ok = false;

  Environment() {
    // Set before the service and the context are built, so that a home path looked up by either
    // lands in the temporary directory.
    qputenv("HOME", (dir.path() + "/home").toUtf8());
    qputenv("XDG_DATA_HOME", (dir.path() + "/home/.local/share").toUtf8());
    service = std::make_unique<bench::LocalService>(dir.path() + "/service");
    run = service->run();
    ok = service->ok();
    context = std::make_unique<AppContext>();
  }
  ~Environment() {
    // The context goes first, while the service double its client talks to still exists.
    context.reset();
    service.reset();
  }
};

Environment* env = nullptr;

ApiClient& client() {
  // Set up once per process, because the benchmark library enters each benchmark function several
  // times; this relies on main creating a single Environment.
  static bool configured = false;
  auto& api = env->context->service<ApiClient>();
  if (!configured) {
    // Signed out: the API layer's own session stands in for the accounts'.
    api.setSessionPort(&env->context->service<StoredTokenSession>());
    env->context->service<ApiEndpointSettings>().setLocalRun(env->run);
    // What start-up does before the first request: the stored pool is read.
    QCoro::waitFor(env->context->service<DomainResolver>().ensureLoaded());
    api.setWorkingDomain(env->run.hosts.first());
    configured = true;
  }
  return api;
}

const QString kPath = QStringLiteral("/client-api/v1/system/update-check");

void BM_SignedGetSequential(benchmark::State& state) {
  if (!env->ok) return state.SkipWithError("service double not running");
  auto& api = client();
  for (auto _ : state) {
    // One timed iteration is 1,000 requests, each finished before the next begins: a reported 500
    // ms would mean 0.5 ms per request.
    for (int i = 0; i < 1000; ++i) {
      ApiEnvelope e = QCoro::waitFor(api.get(kPath, {}, false));
      if (e.code != 0) return state.SkipWithError("request failed");
    }
  }
  state.SetItemsProcessed(1000 * state.iterations());
}
BENCHMARK(BM_SignedGetSequential)->Unit(benchmark::kMillisecond)->Iterations(1);

QCoro::Task<int> concurrent(ApiClient* api, int n) {
  std::vector<SharedTask<ApiEnvelope>> calls;
  calls.reserve(size_t(n));
  // Every call is started before the first co_await below; awaiting inside this loop would turn
  // the batch into a sequence.
  for (int i = 0; i < n; ++i) calls.push_back(SharedTask<ApiEnvelope>::start(api->get(kPath, {}, false)));
  int failures = 0;
  // The comparison adds 0 or 1. The loop goes on after a failure, so no call is left unawaited.
  for (auto& c : calls) failures += (co_await c).code != 0;
  co_return failures;
}

void BM_SignedGetConcurrent100(benchmark::State& state) {
  if (!env->ok) return state.SkipWithError("service double not running");
  auto& api = client();
  for (auto _ : state) {
    if (QCoro::waitFor(concurrent(&api, 100)) != 0) return state.SkipWithError("request failed");
  }
  // Counts requests, not batches: 5 iterations give 500 items.
  state.SetItemsProcessed(100 * state.iterations());
}
BENCHMARK(BM_SignedGetConcurrent100)->Unit(benchmark::kMillisecond)->Iterations(5);

// Answers every exchange at once from memory.
class MemoryTransport final : public ApiTransport {
 public:
  // There is no co_await inside, so the answer is ready without a turn of the event loop.
  QCoro::Task<HttpAnswer> send(HttpExchange) override {
    HttpAnswer a;
    a.status = 200;
    // The server time is the current clock, taken anew for each answer.
    a.body = R"({"code":0,"message":"ok","data":{"has_update":false},"meta":{"server_time":)" +
             QByteArray::number(QDateTime::currentSecsSinceEpoch()) +
             R"(,"api_domains":["127.0.0.2","127.0.0.3"],"app_messages_revision":3}})";
    co_return a;
  }
};

void BM_PipelineOverheadWithoutNetwork(benchmark::State& state) {
  auto& api = client();
  static bool swapped = false;
  if (!swapped) {
    // The swap lasts for the rest of the process, so benchmarks that need the local service must
    // be registered above this one.
    api.setTransport(std::make_unique<MemoryTransport>());
    swapped = true;
  }
  api.setWorkingDomain(QStringLiteral("127.0.0.2"));
  for (auto _ : state) {
    ApiEnvelope e = QCoro::waitFor(api.get(kPath, {}, false));
    benchmark::DoNotOptimize(e.code);
  }
}
BENCHMARK(BM_PipelineOverheadWithoutNetwork)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The platform plugin is chosen while this object is constructed, so the variable above has to
  // be set earlier. Declared before the environment, the application also outlives it.
  QGuiApplication app(argc, argv);
  Environment environment;
  env = &environment;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Cleared while the environment still exists, so the pointer never dangles.
  env = nullptr;
  return 0;
}
