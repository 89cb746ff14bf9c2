// The revocation gates on their hot paths: the badge's reload (the stored
// hint read through the account store, then checked against the tombstones)
// and one gate's answer, both over the full set of 1,024 revoked builds.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include "foundation/app_context.h"
#include "secure_storage/crypto/machine_identity.h"
#include "secure_storage/secure_storage.h"
#include "update/update_check.h"
#include "update/update_services.h"
#include "update/update_state_store.h"
#include "update/update_status.h"

namespace quorvex {
namespace {

Json envelopeOf(qint64 from, int count) {
  Json revoked = Json::array();
  for (int i = 0; i < count; ++i)
    revoked.push_back({{"version_code", from + i}, {"version_name", "1.0.0"}, {"revoked_at", 1}});
  return {{"schema", 2}, {"site", "quorvex"}, {"platform", "linux"}, {"revoked", revoked}};
}

struct Environment {
  QTemporaryDir dir;
  std::unique_ptr<AppContext> context;
  std::shared_ptr<UpdateStateStore> store;
  UpdateRevocationRegistry registry;
  UpdateStatus status;
  std::unique_ptr<UpdateController> controller;

  Environment() {
    qputenv("HOME", (dir.path() + "/home").toUtf8());
    qputenv("XDG_DATA_HOME", (dir.path() + "/home/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/home/.config").toUtf8());
    context = std::make_unique<AppContext>();
    QFile id(dir.path() + "/machine-id");
    id.open(QIODevice::WriteOnly);
    id.write("00112233445566778899aabbccddeeff\n");
    id.close();
    context->install<MachineIdentity>(std::make_unique<MachineIdentity>(id.fileName()));
    store = std::make_shared<UpdateStateStore>(context->service<SecureStorage>().sharedBase());
    registry.attach(store);
    controller = std::make_unique<UpdateController>(store, &registry);
    controller->attachRevocations(&status);
    // Eight envelopes of 128: the registry's whole capacity.
    for (int e = 0; e < 8; ++e) QCoro::waitFor(registry.onEnvelope(envelopeOf(1 + e * 128, 128)));
    // A pending hint for a build above every tombstone, so the badge shows it.
    QCoro::waitFor(store->savePendingUpdateHint(QStringLiteral("normal"), 5000));
  }
  ~Environment() {
    controller.reset();
    context.reset();
  }
};

Environment* env = nullptr;

void BM_BadgeReloadOver1024Tombstones(benchmark::State& state) {
  for (auto _ : state) QCoro::waitFor(env->controller->reloadBadge());
  state.counters["tombstones"] = double(env->registry.tombstones().size());
}
BENCHMARK(BM_BadgeReloadOver1024Tombstones)->Unit(benchmark::kMicrosecond);

void BM_GateOver1024Tombstones(benchmark::State& state) {
  qint64 code = 0;
  for (auto _ : state) {
    // Alternates a revoked build and one that is not.
    benchmark::DoNotOptimize(env->registry.isRevoked(code % 2 ? 700 : 4000, QStringLiteral("download")));
    ++code;
  }
  state.counters["tombstones"] = double(env->registry.tombstones().size());
}
BENCHMARK(BM_GateOver1024Tombstones)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvex

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  quorvex::Environment environment;
  quorvex::env = &environment;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quorvex::env = nullptr;
  return 0;
}
