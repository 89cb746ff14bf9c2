// The apply of a stored 5,000-node profile against the development core:
// the whole applyProfile, and its steps one by one with their share (the
// read through the vault, the transform, the YAML text, sealing and the
// hand-off file, the core's setup); and a 50,000-node subscription from its
// store to the core ready, with the memory both processes hold afterwards.
//
//   bench_apply [--benchmark_filter=...]
//
// Counters are milliseconds per iteration; client_ms leaves out the two
// core calls (their IPC included), core_ms is those two.
#include <benchmark/benchmark.h>
#include <QTimer>

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <exception>
#include <optional>

#include "account/auth_service.h"
#include "apply/apply_neighbours.h"
#include "apply/apply_pipeline.h"
#include "config_build/config_transform.h"
#include "config_build/domain_patterns.h"
#include "config_build/handoff_channel.h"
#include "config_build/yaml_emitter.h"
#include "core/core_config_calls.h"
#include "core/core_connect.h"
#include "core/core_launch.h"
#include "core/core_process.h"
#include "core/core_status.h"
#include "foundation/app_context.h"
#include "foundation/async/turn_watch.h"
#include "foundation/job_heap.h"
#include "secure_storage/vault/core_vault_link.h"
#include "secure_storage/vault/profile_background.h"
#include "secure_storage/vault/profile_files.h"
#include "secure_storage/vault/secure_profile_store.h"
#include "secure_storage/vault/vault_key_record.h"
#include "state/app_controller.h"

#include "../support/spin_until.h"
#include "../../tests/support/controller_ports.h"
#include "../../tests/support/proxy_ports.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr qint64 kProfile = 1;

// QCoro::waitFor never returns when the task throws; this hands the
// failure back.
template <class T>
T wait(QCoro::Task<T> task) {
  std::exception_ptr error;
  auto capture = [](QCoro::Task<T> t, std::exception_ptr* out) -> QCoro::Task<std::optional<T>> {
    try {
      co_return co_await std::move(t);
    } catch (...) {
      *out = std::current_exception();
    }
    co_return std::nullopt;
  };
  std::optional<T> value = QCoro::waitFor(capture(std::move(task), &error));
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

void wait(QCoro::Task<> task) {
  std::exception_ptr error;
  auto capture = [](QCoro::Task<> t, std::exception_ptr* out) -> QCoro::Task<> {
    try {
      co_await std::move(t);
    } catch (...) {
      *out = std::current_exception();
    }
  };
  QCoro::waitFor(capture(std::move(task), &error));
  if (error) std::rethrow_exception(error);
}

// VmRSS of a process in MiB (0 when it cannot be read).
double rssMiB(qint64 pid) {
  QFile status(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return 0;
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QByteArray profileYaml(int nodes) {
  QByteArray out = "proxies:\n";
  for (int i = 0; i < nodes; ++i)
    out += QStringLiteral(
               "  - {name: node-%1, type: ss, server: 10.%2.%3.1, port: %4, cipher: "
               "aes-128-gcm, password: pw%1, udp: true}\n")
               .arg(i)
               .arg(i / 250)
               .arg(i % 250)
               .arg(10000 + i % 50000)
               .toUtf8();
  out += "proxy-groups:\n  - name: Proxy\n    type: select\n    proxies: [DIRECT";
  for (int i = 0; i < nodes; ++i) out += ", node-" + QByteArray::number(i);
  out += "]\nrules:\n";
  for (int i = 0; i < 200; ++i)
    out += "  - DOMAIN-SUFFIX,site" + QByteArray::number(i) + ".example,Proxy\n";
  out += "  - MATCH,Proxy\n";
  return out;
}

// A fresh home with the development core up and the profile stored.
class Rig {
 public:
  explicit Rig(int nodes = 5000) : nodes_(nodes) {
    for (const char* name :
         {"HOME", "XDG_DATA_HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
      qputenv(name, (dir_.path() + "/" + name).toUtf8());
    for (const char* name :
         {"HOME", "XDG_DATA_HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
      QDir().mkpath(dir_.path() + "/" + name);
    context_ = std::make_unique<AppContext>();
  }
  ~Rig() {
    auto& launcher = context_->service<CoreLauncher>();
    auto attempt = launcher.currentAttempt();
    std::shared_ptr<CoreProcess> process = attempt ? attempt->process() : nullptr;
    wait(launcher.shutdownCore(false));
    if (process) spinUntil([&] { return !process->isRunning(); }, 8000);
    controller_.reset();
    context_.reset();
  }
  bool start(QString* error) {
    try {
      return startOrThrow(error);
    } catch (const std::exception& e) {
      *error = QString::fromUtf8(e.what());
      return false;
    }
  }
  bool startOrThrow(QString* error) {
#ifdef QUORVEX_DEVCORE_PATH
    auto& hooks = context_->service<CoreHostHooks>();
    hooks.clientVersion = [] { return 1; };
    hooks.updateGroups = [](std::function<bool()>) -> QCoro::Task<> { co_return; };
    auto& launcher = context_->service<CoreLauncher>();
    launcher.setExecutableResolver([] { return QStringLiteral(QUORVEX_DEVCORE_PATH); });
    if (wait(_connectCore(true)) != ConnectCoreResult::connected) {
      *error = "the development core did not connect";
      return false;
    }
    wait(_initCore());
    const QByteArray yaml = profileYaml(nodes_);
    const auto saveStart = Clock::now();
    auto saving = context_->service<SecureProfileStore>().saveProfile(
        kProfile, yaml, QStringLiteral("bench"), WriteOwner{}, true,
        SaveValidationFallbackPolicy::compatibilityForCreateOrRepair);
    wait(std::move(saving));
    saveMs = msSince(saveStart);
    auto& jobs = context_->service<ProfileBackgroundJobs>();
    spinUntil([&] { return jobs.pending() == 0; }, 30000);
    // The apply reads the real controller's holders, as in the client.
    controller_ = AppController::create(*context_, initialAppState(Brightness::light, 1), Config{},
                                        test::standaloneControllerPorts(*context_));
    Profile p;
    p.id = kProfile;
    controller_->state().profilesProvider.set({p});
    controller_->state().currentProfileIdProvider.set(kProfile);
    context_->service<AuthService>().setAuthState(AuthState::authenticated);
    context_->install<ApplyPipeline>(std::make_unique<ApplyPipeline>(*context_)).connectController(controller_);
    // What the composition joins around the apply, as the apply tests do.
    joinTunAuthorization(*context_, controller_);
    joinHandoffOwner(*context_);
    test::answerStandalone(context_->service<TunAuthorizationService>().ports());
    return true;
#else
    *error = "no development core in this build";
    return false;
#endif
  }
  AppContext& context() {
    return *context_;
  }
  AppController& controller() { return *controller_; }
  qint64 corePid() {
    auto attempt = context_->service<CoreLauncher>().currentAttempt();
    std::shared_ptr<CoreProcess> process = attempt ? attempt->process() : nullptr;
    return process ? process->pid() : 0;
  }
  // The store's save of the subscription text, as a fetch saves it.
  double saveMs = 0;

 private:
  int nodes_;
  QTemporaryDir dir_;
  std::unique_ptr<AppContext> context_;
  std::shared_ptr<AppController> controller_;
};

void BM_ApplyEndToEnd5000(benchmark::State& state) {
  Rig rig;
  QString error;
  if (!rig.start(&error)) return state.SkipWithError(qPrintable(error));
  auto& pipeline = rig.context().service<ApplyPipeline>();
  ApplyOptions options;
  options.force = true;
  options.silence = true;
  // The groups refresh after the apply runs in the background and is left
  // out of the timing, as the apply alone is measured.
  options.awaitRefresh = false;
  auto& loading = rig.controller().state().groupsLoadingProvider;
  for (auto _ : state) {
    const ConfigApplyReceipt r = wait(pipeline.applyProfile(options));
    if (r.outcome != ConfigApplyOutcome::appliedHandoff) {
      state.SkipWithError(qPrintable(r.text()));
      break;
    }
    state.PauseTiming();
    spinUntil([&] { return !loading.value(); }, 30000);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ApplyEndToEnd5000)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same work step by step, each timed on its own.
void BM_ApplySteps(benchmark::State& state) {
  Rig rig(int(state.range(0)));
  QString error;
  if (!rig.start(&error)) return state.SkipWithError(qPrintable(error));
  AppContext& context = rig.context();
  auto& store = context.service<SecureProfileStore>();
  auto& channel = context.service<HandoffChannel>();
  std::weak_ptr<CoreConnection> link = context.service<CoreClient>().connectionPtr();
  const QString profilesDir = wait(profilesFolderPath());
  double prepareMs = 0, getConfigMs = 0, transformMs = 0, yamlMs = 0, sealMs = 0, setupMs = 0,
         cleanupMs = 0;
  qint64 stamp = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    auto token = wait(store.prepareForCoreRead(
        kProfile, ++stamp, {}, context.service<CoreVaultLink>().currentCoreCarrier()));
    prepareMs += msSince(t);
    if (!token || !token->isReady()) return state.SkipWithError("no sealed read pack");
    t = Clock::now();
    const ReadyHandle& ready = *token->ready();
    const CoreConfigAnswer answer = wait(getConfigFromVault(
        link, encodeVaultKeyRecord(ready.keyRecord), describe(ready.keyRecord), std::nullopt, {}));
    ConfigValue config = configMapOfAnswer(answer);
    getConfigMs += msSince(t);
    t = Clock::now();
    TransformInput input;
    input.profilesDir = profilesDir.toStdString();
    input.profileId = kProfile;
    input.config = std::move(config);
    ConfigValue patch = ClashConfig{}.toJson();
    patch["tun"] = tunForCore(patch["tun"]);
    input.patch = std::move(patch);
    input.userAgent = clientUserAgent("1.0.0");
    ConfigValue out = transformConfig(std::move(input));
    sanitizeDomainPatterns(out);
    transformMs += msSince(t);
    t = Clock::now();
    const std::string yaml = toYamlText(out);
    yamlMs += msSince(t);
    t = Clock::now();
    const SessionToken tokenNow = link.lock()->currentSessionToken();
    PreparedHandoff prepared = wait(channel.prepareHandoff(1, tokenNow, {}, yaml));
    sealMs += msSince(t);
    t = Clock::now();
    const QString reply = wait(
        channel.sendSetupConfig(link, SetupSelection{}, prepared.descriptor, {}, std::nullopt));
    setupMs += msSince(t);
    if (channel.classifyCoreReply(reply, prepared, tokenNow) != HandoffReply::consumed)
      return state.SkipWithError(qPrintable(QStringLiteral("core answered: ") + reply.left(200)));
    t = Clock::now();
    wait(channel.removeOwnHandoffFile(prepared));
    wait(store.cleanupTransientFiles(kProfile));
    cleanupMs += msSince(t);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["prepare_read_ms"] = prepareMs / n;
  state.counters["core_getConfig_ms"] = getConfigMs / n;
  state.counters["transform_ms"] = transformMs / n;
  state.counters["yaml_ms"] = yamlMs / n;
  state.counters["seal_handoff_ms"] = sealMs / n;
  state.counters["core_setupConfig_ms"] = setupMs / n;
  state.counters["cleanup_ms"] = cleanupMs / n;
  state.counters["client_ms"] = (prepareMs + transformMs + yamlMs + sealMs + cleanupMs) / n;
  state.counters["core_ms"] = (getConfigMs + setupMs) / n;
}
BENCHMARK(BM_ApplySteps)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ApplySteps)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(2);

// A 50,000-node subscription: stored (as a fetch stores it), then applied
// until the core answers ready, the whole as one figure; then the memory
// the client and the core hold once the apply's work is over.
void BM_Subscription50000CoreReady(benchmark::State& state) {
  double readyMs = 0, clientRss = 0, coreRss = 0, saveMs = 0;
  // The interface thread's turns over 16 ms from the apply's start to
  // ready (the rig's own making of 50,000 nodes is not the client's).
  // And the longest gap between the ticks of a 1 ms timer: the frame the
  // interface would miss (a turn can run many short events back to back).
  QElapsedTimer beat;
  beat.start();
  qint64 lastBeat = 0, longestGap = 0;
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  heartbeat.setInterval(1);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const qint64 now = beat.nsecsElapsed();
    if (lastBeat > 0) longestGap = std::max(longestGap, now - lastBeat);
    lastBeat = now;
  });
  QStringList turns;
  for (auto _ : state) {
    const auto t = Clock::now();
    Rig rig(50000);
    QString error;
    if (!rig.start(&error)) return state.SkipWithError(qPrintable(error));
    TurnWatch::start(16.0);
    lastBeat = 0;
    heartbeat.start();
    ApplyOptions options;
    options.force = true;
    options.silence = true;
    options.awaitRefresh = false;
    const ConfigApplyReceipt r = wait(rig.context().service<ApplyPipeline>().applyProfile(options));
    readyMs = msSince(t);
    saveMs = rig.saveMs;
    if (r.outcome != ConfigApplyOutcome::appliedHandoff) return state.SkipWithError(qPrintable(r.text()));
    state.PauseTiming();
    spinUntil([&] { return !rig.controller().state().groupsLoadingProvider.value(); }, 60000);
    // The apply hands freed memory back on the next turn once it ends.
    const auto trim = Clock::now();
    spinUntil([] { return job_heap::handBacks() > 0; }, 10000);
    state.counters["hand_back_wait_ms"] = msSince(trim);
    heartbeat.stop();
    turns = TurnWatch::longTurns();
    TurnWatch::stop();
    clientRss = rssMiB(0);
    coreRss = rssMiB(rig.corePid());
    state.ResumeTiming();
  }
  double longest = 0;
  for (const QString& line : turns) {
    longest = std::max(longest, line.section(QLatin1Char(' '), 2, 2).toDouble());
    if (qEnvironmentVariableIsSet("QUORVEX_STALL_TRACE")) std::fprintf(stderr, "%s\n", qPrintable(line));
  }
  state.counters["longest_gap_ms"] = static_cast<double>(longestGap) / 1e6;
  state.counters["turns_over_16ms"] = static_cast<double>(turns.size());
  state.counters["longest_turn_ms"] = longest;
  state.counters["core_ready_ms"] = readyMs;
  state.counters["save_ms"] = saveMs;
  state.counters["client_rss_mib"] = clientRss;
  state.counters["core_rss_mib"] = coreRss;
}
BENCHMARK(BM_Subscription50000CoreReady)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace quorvex

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
