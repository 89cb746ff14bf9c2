// The application controller against the development core, a real child
// process on the real core socket: start and stop, the refresh of groups
// and providers, and what happens to late answers.
#ifdef QUORVEX_DEVCORE_PATH
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "startup/startup_sequence.h"
#include "config_build/core_config_error.h"
#include "core/core_call_health.h"
#include "core/core_calls.h"
#include "core/core_connect.h"
#include "core/core_connection.h"
#include "core/core_launch.h"
#include "core/core_process.h"
#include "core/core_status.h"
#include "foundation/app_context.h"
#include "account/auth_service.h"
#include "startup/start_gate.h"
#include "startup/startup_control.h"
#include "startup/startup_coordinator.h"
#include "state/app_controller.h"
#include "state/state_test_support.h"
#include "support/apply_runner_stub.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "support/controller_ports.h"
#include "support/devcore/dev_core.h"
#include "support/local_ports.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Kept out of the coroutine: braced JSON there trips the compiler.
Json setupData() { return Json(Json{{"selected-map", Json::object()}, {"test-url", ""}}.dump()); }

// Runs each test against a core child process under a temporary home. A test calls script() first
// if the core has to misbehave, then makeController(), bringCoreUp() and, where it needs a running
// client, start(). The apply is played by applier_, whose answer a test may swap at any moment,
// because the controller holds a pointer to the stub. One port number ties the fixture's config,
// the YAML and the port checks together.
class ControllerTest : public TempHomeTest {
 protected:
  void SetUp() override {
    installStartupServices(home_.context());
    config_.patchClashConfig.mixedPort = port_;
    config_.currentProfileId = 1;
  }

  // The controller is detached and released before the core is stopped, so the end of the process
  // no longer reaches an attached controller. The null check covers a test that returned before
  // makeController().
  void TearDown() override {
    if (controller_) {
      controller_->detach();
      controller_.reset();
    }
    stopDevCoreIn(home_.context());
  }

  // A script for the core child: steps as the development core reads them.
  void script(const Json& steps) {
    // The environment variable only names the file. A child process takes its environment when it
    // is launched, so script() has to run before bringCoreUp(); the ScopedEnv sits in a member so
    // that the variable outlasts this call.
    const QString path = home_.root() + "/script.json";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(steps.dump()));
    file.close();
    script_ = std::make_unique<ScopedEnv>("QUORVEX_DEVCORE_SCRIPT", path.toLocal8Bit());
  }

  // The simplest applier: the profile's YAML into the core's fixed file,
  // setupConfig, then the groups and providers refresh.
  ControllerPorts applierPorts() {
    // The returned ports are left at their defaults; the real effect is the answer installed in
    // applier_. That is why a test can call this again halfway through, dropping the result, just
    // to restore the plain applier.
    ControllerPorts ports;
    applier_.answer = [this](ApplyOptions) -> QCoro::Task<ConfigApplyReceipt> {
      // Counted on entry, before anything can fail, so applies_ gives the number of attempts and
      // not of successes.
      ++applies_;
      ConfigApplyReceipt receipt;
      receipt.profileId = controller_->state().currentProfileIdProvider.value();
      QFile file(home_.supportDir() + "/config.yaml");
      if (file.open(QIODevice::WriteOnly)) file.write(yaml().toUtf8());
      file.close();
      auto connection = home_.context().service<CoreLauncher>().connectionPtr();
      auto answer = co_await invokeCoreAction(connection, CoreAction::setupConfig, setupData());
      const Json data = answerData(answer);
      // The core reports success as an empty JSON string. Anything else, such as a message or
      // null, becomes the receipt's reason in its JSON form, and the outcome then keeps its
      // default instead of appliedLegacy.
      if (!data.is_string() || !data.get<std::string>().empty()) {
        receipt.reason = QString::fromStdString(data.dump());
        co_return receipt;
      }
      receipt.outcome = ConfigApplyOutcome::appliedLegacy;
      QCoro::Task<> groups = controller_->updateGroups();
      co_await std::move(groups);
      QCoro::Task<> providers = controller_->refreshProviders();
      co_await std::move(providers);
      co_return receipt;
    };
    return ports;
  }

  // Tests depend on this text: the group name "Proxy" is what the start test expects on screen,
  // and the refusal test replaces "type: select" with a bogus type. Change either here and those
  // tests have to follow.
  QString yaml() const {
    return QString::fromLatin1(
               "mixed-port: %1\n"
               "proxies:\n"
               "  - {name: hk-01, type: socks5, server: 127.0.0.1, port: 9}\n"
               "proxy-groups:\n"
               "  - {name: Proxy, type: select, proxies: [hk-01, DIRECT]}\n"
               "rules:\n"
               "  - MATCH,DIRECT\n")
        .arg(port_);
  }

  // A start as the client makes it: decided by the start gate, which
  // drives the controller below.
  QCoro::Task<StartRequestOutcome> start(StatusOptions options = {}) {
    // StartupControl carries a config of its own, so the fixture's profile id is copied there
    // before each start.
    home_.context().service<StartupControl>().config.currentProfileId = config_.currentProfileId;
    return home_.context().service<StartGate>().start(controller_, std::move(options));
  }

  // The runner is set before attach(). applier_ is passed by address, which holds because TearDown
  // releases the controller while the fixture's members are still alive.
  void makeController(ControllerPorts ports) {
    controller_ = AppController::create(home_.context(), initialAppState(Brightness::dark, 7),
                                        config_, test::standaloneControllerPorts(home_.context(), std::move(ports)));
    controller_->setApplyRunner(&applier_);
    controller_->attach();
  }

  // Connects, initialises, then raises initProvider, the flag a live start needs: with it lowered
  // the same start ends as notReady. Tests of an uninitialised core therefore lower it again after
  // this call.
  void bringCoreUp() {
    ASSERT_EQ(waitRethrow(_connectCore(true)), ConnectCoreResult::connected);
    waitRethrow(_initCore());
    controller_->state().initProvider.set(true);
  }

  // Looked up through the launcher's connection at each use, so it needs a launched core. Tests
  // both read its results and feed failures into it.
  CoreCallHealthTracker& health() {
    return home_.context().service<CoreLauncher>().connection().health();
  }

  // Picked once per test. SetUp writes it into config_, yaml() into the core's file, and one test
  // occupies it with a server of its own.
  const quint16 port_ = freePort();
  Config config_;
  LogCapture logs_;
  std::unique_ptr<ScopedEnv> script_;
  test::ApplyRunnerStub applier_;
  std::shared_ptr<AppController> controller_;
  int applies_ = 0;
};

TEST_F(ControllerTest, StartRunsTheCoreAndStopClearsTheFigures) {
  makeController(applierPorts());
  bringCoreUp();
  StateContainer& s = controller_->state();

  EXPECT_EQ(waitRethrow(start()), StartRequestOutcome::accepted);
  EXPECT_EQ(applies_, 1);
  EXPECT_TRUE(portAccepts(port_));
  EXPECT_TRUE(controller_->desiredState().desired);
  EXPECT_TRUE(controller_->startIntentLatch().latched);
  EXPECT_TRUE(controller_->startRequested());
  EXPECT_TRUE(logs_.contains("[desired] true (reason=updateStatus(true))"));
  EXPECT_EQ(controller_->applyInFlight(), 0);

  // The groups refresh ran in the background; the update tasks tick.
  ASSERT_TRUE(eventually([&] { return !s.groupsProvider.value().isEmpty(); }));
  ASSERT_TRUE(eventually([&] { return !s.groupsLoadingProvider.value(); }));
  QStringList shown;
  for (const Group& g : controller_->derived().currentGroupsStateProvider.value().value)
    shown << g.name;
  EXPECT_EQ(shown, QStringList{"Proxy"});
  // Two entries show that the traffic task repeats; a single one could come from one reading at
  // the start. The longer limit leaves time for the second tick.
  ASSERT_TRUE(eventually([&] { return s.trafficsProvider.value().size() >= 2; }, 4000ms));
  EXPECT_TRUE(s.runTimeProvider.value().has_value());
  EXPECT_TRUE(controller_->derived().isStartProvider.value());

  const int checks = s.checkIpNumProvider.value();
  EXPECT_EQ(waitRethrow(controller_->stop()), StartRequestOutcome::stopRequested);
  EXPECT_FALSE(portAccepts(port_));
  EXPECT_TRUE(s.trafficsProvider.value().isEmpty());
  // Stopping empties the list but must keep its cap of 30, otherwise the next run would collect
  // entries under another limit.
  EXPECT_EQ(s.trafficsProvider.value().cap(), 30);
  EXPECT_EQ(s.totalTrafficProvider.value(), Traffic{});
  EXPECT_FALSE(s.runTimeProvider.value().has_value());
  EXPECT_EQ(s.checkIpNumProvider.value(), checks + 1);
  EXPECT_FALSE(controller_->runtime().active());
  EXPECT_FALSE(controller_->startRequested());
  // No tick after the stop.
  spinFor(1300ms);
  // The event loop has just run for 1300 ms, so an update task that survived the stop would have
  // had time to put an entry back.
  EXPECT_TRUE(s.trafficsProvider.value().isEmpty());

  // A second stop changes the wish no more, but counts as a request.
  const int requests = controller_->desiredState().requestCount;
  EXPECT_EQ(waitRethrow(controller_->stop()), StartRequestOutcome::stopRequested);
  EXPECT_EQ(logs_.count("[desired] false"), 1);
  EXPECT_EQ(controller_->desiredState().requestCount, requests + 1);
}

TEST_F(ControllerTest, AListenerStopThatNeverAnswersEndsWithinItsBudget) {
  // The core takes the stopListener call but never replies, which leaves the controller's own time
  // limit as the only way for stop() to finish.
  script(Json::array({{{"method", "stopListener"}, {"never", true}}}));
  makeController(applierPorts());
  bringCoreUp();
  ASSERT_EQ(waitRethrow(start()), StartRequestOutcome::accepted);
  ASSERT_TRUE(eventually([&] { return !controller_->state().trafficsProvider.value().isEmpty(); }));

  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(waitRethrow(controller_->stop()), StartRequestOutcome::stopRequested);
  // The limit named in the log is 800 ms. The lower bound allows 50 ms of timer inaccuracy and
  // still proves that the wait took place; the upper one leaves a slow machine 1700 ms for the
  // rest of the stop.
  EXPECT_GE(timer.elapsed(), 750);
  EXPECT_LT(timer.elapsed(), 2500);
  EXPECT_TRUE(logs_.contains("[stop] stopListener 超过 800ms 未返回,继续发起原生停止"));
  EXPECT_TRUE(controller_->state().trafficsProvider.value().isEmpty());
  EXPECT_FALSE(controller_->state().runTimeProvider.value().has_value());
}

TEST_F(ControllerTest, BlockedAndSupersededStartsTouchNothing) {
  makeController(applierPorts());
  AuthService& auth = home_.context().service<AuthService>();
  auth.setAuthState(AuthState::unauthenticated);

  // No core has been launched yet: the missing session is judged first. The refusal also comes
  // before the wish is recorded, hence no "[desired]" line, no counted request and no latch.
  EXPECT_EQ(waitRethrow(start()), StartRequestOutcome::blockedNoSession);
  EXPECT_TRUE(logs_.contains(
      "[h0c] start blocked: no usable session (state=unauthenticated, invalidated=false)"));
  EXPECT_FALSE(logs_.contains("[desired]"));
  EXPECT_EQ(controller_->desiredState().requestCount, 0);
  EXPECT_FALSE(controller_->startIntentLatch().latched);
  EXPECT_FALSE(controller_->startRequested());

  auth.setAuthState(AuthState::authenticated);
  StatusOptions stale;
  // The closure reports the current pair as (2, 1) while the lease was taken at (1, 1). Epoch 1 no
  // longer matches 2, so the lease counts as superseded although the tokens agree.
  stale.lease = StartupAttemptLease{[] { return std::make_pair(2, 1); }, 1, 1};
  EXPECT_EQ(waitRethrow(start(stale)), StartRequestOutcome::notReady);
  EXPECT_TRUE(
      logs_.contains("[start-gate] startup attempt superseded at entry — skip commit "
                     "(StartupAttemptLease(epoch=1, token=1, current=false))"));
  EXPECT_EQ(applies_, 0);

  // A live start before the core was initialised: no apply either.
  bringCoreUp();
  controller_->state().initProvider.set(false);
  EXPECT_EQ(waitRethrow(start()), StartRequestOutcome::notReady);
  EXPECT_EQ(applies_, 0);
}

TEST_F(ControllerTest, AnInitialisingStartAppliesFirstThenTheGateJudgesTheReceipt) {
  makeController(applierPorts());
  bringCoreUp();
  controller_->state().initProvider.set(false);
  StartupControl& control = home_.context().service<StartupControl>();
  int nativeStarts = 0;
  // Replaces the native start with a counter, so the test can tell whether and how often the gate
  // went on to that leg.
  control.setPorts({.startVpn = [&](StartupAttemptLease) -> QCoro::Task<> {
    ++nativeStarts;
    co_return;
  }});
  std::optional<ConfigApplyReceipt> handed;
  int appliesBefore = -1;
  StatusOptions init;
  init.isInit = true;
  init.lease = home_.context().service<StartupCoordinator>().lease();
  // Copies applies_ at the moment the receipt is handed over. A value of 1 proves that the apply
  // had already run by then; reading the counter after start() would not show the order.
  init.onReceipt = [&](const ConfigApplyReceipt& receipt) {
    handed = receipt;
    appliesBefore = applies_;
  };
  EXPECT_EQ(waitRethrow(start(init)), StartRequestOutcome::accepted);
  ASSERT_TRUE(handed);
  EXPECT_EQ(appliesBefore, 1);
  EXPECT_EQ(handed->outcome, ConfigApplyOutcome::appliedLegacy);
  EXPECT_FALSE(control.needInit);
  EXPECT_EQ(controller_->applyInFlight(), 0);
  // The native leg is the gate's, in the background, not the live start's.
  ASSERT_TRUE(eventually([&] { return nativeStarts == 1; }));
  EXPECT_FALSE(controller_->runtime().active());

  // A receipt the core could not take: the gate says so and keeps the latch.
  control.needInit = true;
  // An indeterminate outcome is no proof that the configuration is in force. The gate must block,
  // leave needInit raised so that initialisation is still due, and not run the native start a
  // second time.
  applier_.answer = [this](ApplyOptions) -> QCoro::Task<ConfigApplyReceipt> {
    ++applies_;
    ConfigApplyReceipt receipt;
    receipt.profileId = 1;
    receipt.outcome = ConfigApplyOutcome::indeterminate;
    co_return receipt;
  };
  init.lease = home_.context().service<StartupCoordinator>().lease();
  EXPECT_EQ(waitRethrow(start(init)), StartRequestOutcome::blockedConfigNotApplied);
  EXPECT_TRUE(control.needInit);
  EXPECT_EQ(nativeStarts, 1);
}

// Tells whether a process has ended but has not been reaped. In /proc the state letter follows the
// command name in parentheses, and that name may itself hold spaces or brackets, so the search
// starts from the last one: in "42 (a) b) Z 1" the letter two places after the final bracket is Z.
// A file that cannot be opened counts as ended too.
bool zombie(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

TEST_F(ControllerTest, ACoreThatStopsAnsweringIsEndedWithSigkillAndHandedToRecovery) {
  // The controller's timers run on this clock; the probes' answer waits on
  // the real one.
  FakeClock clock;
  int recoveries = 0;
  ControllerPorts ports;
  ports.clock = &clock;
  ports.markStartupFailed = [&](StartupFailureReason) { ++recoveries; };
  makeController(std::move(ports));
  bringCoreUp();
  ASSERT_EQ(controller_->state().coreStatusProvider.value(), CoreStatus::connected);
  // The wish must be on before the probes fail, since the test is about a core that is wanted and
  // has stopped answering.
  controller_->desiredState().set(true, QStringLiteral("test"));
  const auto attempt = home_.context().service<CoreLauncher>().currentAttempt();
  ASSERT_TRUE(attempt && attempt->process());
  const pid_t core = pid_t(attempt->process()->pid());
  // The core is stopped, as by SIGSTOP: its socket stays open, nothing answers.
  ASSERT_EQ(::kill(core, SIGSTOP), 0);
  // Sends SIGCONT on every way out of the test, including the early return of a failed ASSERT, so
  // that a core still stopped can run again before TearDown ends it.
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{core};

  // Three probes on their short budget: the link is degraded, and said so.
  for (int i = 0; i < 3 && !health().isDegraded(); ++i) {
    const auto failures = [&] {
      int n = 0;
      for (const CoreCallResult& r : health().results()) n += r.success ? 0 : 1;
      return n;
    };
    // The count is taken before the clock moves, because the advance is what triggers the probe.
    // The failure itself arrives in real time, so each round waits for one more failed result
    // before it advances again.
    const int before = failures();
    clock.advance(kLivenessInterval);
    // Generous: the answer wait runs on the real clock of a loaded machine.
    ASSERT_TRUE(eventually([&] { return failures() > before; }, kLivenessAnswerBudget + 30s));
  }
  ASSERT_TRUE(health().isDegraded());
  EXPECT_TRUE(controller_->state().coreIpcUnreachableProvider.value());
  EXPECT_TRUE(logs_.contains("[core-health] the core is not answering"));
  // Wanted on: at once the core is down, ended with SIGKILL (a stopped
  // process cannot act on SIGTERM) and the crash path asks for recovery.
  EXPECT_EQ(controller_->state().coreStatusProvider.value(), CoreStatus::disconnected);
  EXPECT_TRUE(logs_.contains("ended and recovered as after a crash"));
  // Signal 0 only asks whether the process exists. A killed child that has not been reaped still
  // answers it, so a zombie is accepted as ended as well.
  EXPECT_TRUE(eventually([&] { return ::kill(core, 0) != 0 || zombie(core); }, 30s));
  EXPECT_TRUE(logs_.contains("signal=SIGKILL"));
  EXPECT_TRUE(eventually([&] {
    return controller_->state().startupRecoveryStateProvider.value() == CoreRecoveryUiState::recovering;
  }, 30s));
  // Recovery was entered through the crash path alone; the markStartupFailed port was not called
  // on top of it.
  EXPECT_EQ(recoveries, 0);
}

TEST_F(ControllerTest, APortAnotherProgramHoldsIsAFailedStartWithItsNotice) {
  QTcpServer other;
  // Takes the port before the core can listen on it. The server lives until the end of the test,
  // so the port stays occupied throughout the start.
  ASSERT_TRUE(other.listen(QHostAddress::LocalHost, port_));
  QStringList toasts;
  ControllerPorts ports = applierPorts();
  ports.showToast = [&](const QString& text) { toasts << text; };
  makeController(std::move(ports));
  bringCoreUp();
  controller_->state().patchClashConfigProvider.set([&] {
    ClashConfig patch = controller_->state().patchClashConfigProvider.value();
    patch.mixedPort = port_;
    return patch;
  }());
  EXPECT_EQ(waitRethrow(start()), StartRequestOutcome::notReady);
  EXPECT_FALSE(controller_->runtime().active());
  EXPECT_FALSE(controller_->derived().readIsStartState());
  ASSERT_EQ(toasts.size(), 1);
  EXPECT_TRUE(toasts.front().contains(QString::number(port_)));
  EXPECT_TRUE(logs_.contains("[vpn-start] the core refused its listener"));
}

// A configuration the core refuses while connected takes the system proxy
// down with it; the next one taken brings it back.
TEST_F(ControllerTest, AConfigurationTheCoreRefusesStandsTheSystemProxyDown) {
  makeController(applierPorts());
  bringCoreUp();
  // Switched on before the start, so that proxyOn() is true beforehand and its later fall can only
  // come from the refused configuration.
  controller_->state().networkSettingProvider.update([](NetworkProps p) {
    p.systemProxy = true;
    return p;
  });
  ASSERT_EQ(waitRethrow(start()), StartRequestOutcome::accepted);
  const auto proxyOn = [&] { return controller_->derived().proxyStateProvider.value().isStart; };
  ASSERT_TRUE(proxyOn());

  // The refused configuration: the core's own answer, classified as the
  // pipeline classifies it.
  applier_.answer = [this](ApplyOptions) -> QCoro::Task<ConfigApplyReceipt> {
    QFile file(home_.supportDir() + "/config.yaml");
    if (file.open(QIODevice::WriteOnly))
      file.write(yaml().replace(QStringLiteral("type: select"), QStringLiteral("type: bogus")).toUtf8());
    file.close();
    auto connection = home_.context().service<CoreLauncher>().connectionPtr();
    auto answer = co_await invokeCoreAction(connection, CoreAction::setupConfig, setupData());
    const std::string text = answerData(answer).dump();
    // The core's own answer is turned into a typed error. If the translation yields nothing, a
    // default error is thrown instead, so the caller sees a rejection in both cases.
    auto rejected = translateCoreConfigError(text, 0, nullptr, 1);
    if (rejected) throw CoreConfigRejectedException(rejected->error());
    throw CoreConfigRejectedException(CoreConfigError{});
  };
  ApplyOptions options;
  EXPECT_THROW(waitRethrow(controller_->applyProfile(options)), CoreConfigRejectedException);
  EXPECT_TRUE(controller_->state().configNotPushedProvider.value());
  EXPECT_FALSE(proxyOn());
  // Only the system proxy stands down. The client still counts as started, which is what lets the
  // next accepted configuration bring the proxy back without a new start.
  EXPECT_TRUE(controller_->derived().isStartProvider.value());
  EXPECT_TRUE(logs_.contains("[controller] the core refused the configuration"));

  // Any other failure leaves the verdict as it was; a taken one clears it.
  applier_.answer = [](ApplyOptions) -> QCoro::Task<ConfigApplyReceipt> {
    throw std::runtime_error("the disk is gone");
    // Never reached, but needed: a co_return makes the lambda a coroutine, so the exception
    // travels through the returned task to whoever awaits it instead of leaving the call itself.
    co_return ConfigApplyReceipt{};
  };
  EXPECT_THROW(waitRethrow(controller_->applyProfile(options)), std::runtime_error);
  EXPECT_FALSE(proxyOn());
  applierPorts();  // puts the plain applier back
  waitRethrow(controller_->applyProfile(options));
  EXPECT_FALSE(controller_->state().configNotPushedProvider.value());
  EXPECT_TRUE(proxyOn());
}

TEST_F(ControllerTest, AnApplyThatThrowsLeavesNoStartPending) {
  int inFlightDuringApply = -1;
  applier_.answer = [&](ApplyOptions) -> QCoro::Task<ConfigApplyReceipt> {
    inFlightDuringApply = controller_->applyInFlight();
    throw std::runtime_error("apply broke");
    co_return ConfigApplyReceipt{};
  };
  makeController(ControllerPorts{});
  bringCoreUp();
  for (const bool isInit : {true, false}) {
    SCOPED_TRACE(isInit ? "initialising start" : "live start");
    // The two kinds of start need opposite flags: the initialising one runs with the core not yet
    // initialised, the live one only gets as far as the apply once it is.
    controller_->state().initProvider.set(!isInit);
    StatusOptions options;
    options.isInit = isInit;
    options.onReceipt = [](const ConfigApplyReceipt&) { ADD_FAILURE() << "a failed apply reached the gate"; };
    EXPECT_THROW(waitRethrow(start(options)), std::runtime_error);
    // Seen from inside the apply the counter is 1, and after the exception it is 0 again. A count
    // left behind would make a start look pending for good.
    EXPECT_EQ(inFlightDuringApply, 1);
    EXPECT_EQ(controller_->applyInFlight(), 0);
  }
}

TEST_F(ControllerTest, ALateGroupsRefreshAfterAProfileSwitchIsDropped) {
  // The 400 ms delay opens the gap in which the test switches profile while the answer is still on
  // its way.
  script(Json::array({{{"method", "getProxies"}, {"delayMs", 400}}}));
  makeController({});
  bringCoreUp();
  StateContainer& s = controller_->state();
  s.currentProfileIdProvider.set(1);
  // The refresh belongs to profile 1.
  const AppController::Guard owner = [&s] { return s.currentProfileIdProvider.value() == 1; };
  // A QCoro task starts running when it is called, not when it is awaited, so the request is
  // already under way when the profile changes below.
  QCoro::Task<> refresh = controller_->updateGroups(owner);

  // The user switches profile while the core is still answering.
  s.currentProfileIdProvider.set(2);
  Group mine;
  mine.name = QStringLiteral("new owner");
  s.groupsProvider.set({mine});
  waitRethrow(std::move(refresh));
  EXPECT_TRUE(logs_.contains("[ui-refresh] groups 结果迟到且已换主"));
  EXPECT_EQ(s.groupsProvider.value(), QList<Group>{mine});
  // A stale providers refresh does not even ask the core.
  const auto calls = health().results().size();
  waitRethrow(controller_->refreshProviders(owner));
  EXPECT_TRUE(logs_.contains("[ui-refresh] providers 已换主,跳过(不付这次 IPC)"));
  // The number of recorded calls is unchanged, so the guard was asked before the request and not
  // merely before the result was stored.
  EXPECT_EQ(health().results().size(), calls);

  // The current owner's own refresh does land.
  s.currentProfileIdProvider.set(1);
  waitRethrow(controller_->updateGroups(owner));
  ASSERT_FALSE(s.groupsProvider.value().isEmpty());
  EXPECT_NE(s.groupsProvider.value().constFirst().name, QStringLiteral("new owner"));
}

// A sign-out empties the groups while the core still holds the old
// account's configuration: a refresh asked before it neither starts nor
// lands after it; one asked in the signed-out session still runs.
TEST_F(ControllerTest, AGroupsRefreshAskedBeforeASignOutNeverShowsTheOldGroups) {
  script(Json::array({{{"method", "getProxies"}, {"delayMs", 300}}}));
  qint64 generation = 1;
  ControllerPorts ports;
  ports.accountGeneration = [&generation] { return generation; };
  makeController(std::move(ports));
  bringCoreUp();
  StateContainer& s = controller_->state();
  FakeClock& clock = FakeClock::install(home_.context());
  // Counts log lines that end in "updateGroups". The anchor leaves out lines such as "updateGroups
  // error: ...", so each match stands for one refresh that began.
  const auto started = [&] { return static_cast<int>(logs_.lines().filter(QRegularExpression("updateGroups$")).size()); };
  const auto signOut = [&] {
    ++generation;
    s.groupsProvider.set({});
  };

  // Still waiting out its debounce when the session ends.
  controller_->scheduleUpdateGroups();
  signOut();
  int before = started();
  clock.advance(kDefaultDebounce);
  EXPECT_EQ(started(), before) << "the core is not even asked";
  EXPECT_TRUE(logs_.contains("[ui-refresh] groups refresh asked in an ended session; dropped"));
  EXPECT_TRUE(s.groupsProvider.value().isEmpty());

  // Asked and waiting for the core's answer when the session ends.
  controller_->scheduleUpdateGroups();
  before = started();
  // Fires the debounce on the fake clock, while the core's 300 ms delay passes in real time. The
  // sign-out therefore falls between the request and its answer.
  clock.advance(kDefaultDebounce);
  ASSERT_EQ(started(), before + 1);
  signOut();
  EXPECT_TRUE(eventually([&] { return logs_.contains("[ui-refresh] groups 结果迟到且已换主"); }));
  EXPECT_TRUE(s.groupsProvider.value().isEmpty());

  // Asked in the signed-out session: it is that session's own and lands.
  controller_->scheduleUpdateGroups();
  clock.advance(kDefaultDebounce);
  EXPECT_TRUE(eventually([&] { return !s.groupsProvider.value().isEmpty(); }));
}

TEST_F(ControllerTest, GroupsRefreshBacksOffThenEmptiesAndHandsOverToRecovery) {
  // A well-formed answer without any groups: the call succeeds, yet the refresh has nothing to
  // show and must try again.
  script(Json::array({{{"method", "getProxies"},
                       {"answer", Json{{"proxies", Json::object()}, {"all", Json::array()}}}}}));
  makeController({});
  bringCoreUp();
  StateContainer& s = controller_->state();
  Group stale;
  stale.name = QStringLiteral("old");
  s.groupsProvider.set({stale});
  FakeClock& clock = FakeClock::install(home_.context());

  const auto calls = [&] { return static_cast<int>(health().results().size()); };
  const int before = calls();
  QCoro::Task<> refresh = controller_->updateGroups();
  // Waits for both the finished call and an armed timer. The pause can only be read from the clock
  // once the retry has been scheduled.
  ASSERT_TRUE(eventually([&] { return calls() == before + 1 && clock.activeTimerCount() > 0; }));
  spinFor(30ms);
  const qint64 firstPause = clock.nextDueMs() - clock.monotonicMs();
  EXPECT_GE(firstPause, 250);
  EXPECT_LE(firstPause, 350);
  // Stops one millisecond short of the retry. With a pause of 300 ms, 299 must bring no call and
  // the last one must; the second pause then starts from at least 500 ms, twice the first lower
  // bound.
  clock.advance(std::chrono::milliseconds(firstPause - 1));
  spinFor(50ms);
  EXPECT_EQ(calls(), before + 1);
  clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return calls() == before + 2 && clock.activeTimerCount() > 0; }));
  spinFor(30ms);
  const qint64 secondPause = clock.nextDueMs() - clock.monotonicMs();
  EXPECT_GE(secondPause, 500);
  EXPECT_LE(secondPause, 600);
  clock.advance(std::chrono::milliseconds(secondPause));
  ASSERT_TRUE(eventually([&] { return logs_.contains("3 attempts exhausted"); }));
  EXPECT_EQ(calls(), before + 3);
  EXPECT_TRUE(
      logs_.contains("updateGroups error: retry error (3 attempts exhausted, see IPC health)"));
  EXPECT_TRUE(s.groupsProvider.value().isEmpty());
  // Rethrows whatever the task ended with, so getting past it shows that exhausted retries are
  // logged and not thrown at the caller.
  waitRethrow(std::move(refresh));
}

TEST_F(ControllerTest, AFailedRefreshOnAnUnhealthyLinkAsksForRecoveryOnce) {
  script(Json::array({{{"method", "getProxies"}, {"answer", "not a table"}}}));
  int failures = 0;
  ControllerPorts ports;
  ports.markStartupFailed = [&](StartupFailureReason reason) {
    EXPECT_EQ(reason, StartupFailureReason::coreDisconnected);
    ++failures;
    // Plays the part of a recovery that has begun. The last refresh of the test finds this state
    // and must not ask again.
    controller_->state().startupRecoveryStateProvider.set(CoreRecoveryUiState::recovering);
  };
  makeController(std::move(ports));
  bringCoreUp();
  for (int i = 0; i < 3; ++i) health().recordFailure(CoreAction::getProxies);
  ASSERT_TRUE(health().isDegraded());
  EXPECT_TRUE(controller_->state().coreIpcUnreachableProvider.value());

  // Without a start intent the screens just show the core unreachable.
  waitRethrow(controller_->updateGroups());
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(logs_.contains("IPC unhealthy but no user start intent"));

  controller_->desiredState().set(true, QStringLiteral("test"));
  // Failures are recorded anew before each refresh, so the link is unhealthy each time and only
  // the start intent or the running recovery can explain a different result.
  for (int i = 0; i < 3; ++i) health().recordFailure(CoreAction::getProxies);
  waitRethrow(controller_->updateGroups());
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(logs_.contains("[updateGroups→recovery auto-bridged]"));
  // Recovery is under way now: the next failure asks for nothing more.
  for (int i = 0; i < 3; ++i) health().recordFailure(CoreAction::getProxies);
  waitRethrow(controller_->updateGroups());
  EXPECT_EQ(failures, 1);
}

}  // namespace
}  // namespace quorvex::test
#endif
