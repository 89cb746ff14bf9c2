// The login-success handler's choice of the first configuration, the stale
// configuration refresh, and the first-run view's single decision, on a
// fake clock with the real preferences store.
#include <QCoreApplication>
#include <algorithm>

#include "account/post_login_boot.h"
#include "account/session_start.h"
#include "foundation/async/shared_task.h"
#include "l10n/localized_message.h"
#include "platform/preferences_store.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

class PostLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = &FakeClock::install(home_.context());
    waitRethrow(prefs().open());
    // The session's steps, added out of their order.
    auto steps = std::make_unique<SessionStartSteps>();
    auto note = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
    steps->addAwaited(SessionStartStep::failoverBoot, QStringLiteral("failover"), [this]() -> QCoro::Task<> {
      calls.push_back("failover");
      if (hideGateDuringFailover) gateShown = false;
      if (failoverGate) {
        auto waiting = failoverGate->task().wait();
        co_await std::move(waiting);
      }
    });
    steps->add(SessionStartStep::messages, QStringLiteral("messages"), note("messages"));
    steps->add(SessionStartStep::heartbeat, QStringLiteral("heartbeat"), note("heartbeat"));
    steps->add(SessionStartStep::lanQuota, QStringLiteral("lanQuota"), note("lanQuota"));
    steps->add(SessionStartStep::updateRefresh, QStringLiteral("updateRefresh"), note("updateRefresh"));
    home_.context().install<SessionStartSteps>(std::move(steps));
  }
  PreferencesStore& prefs() { return home_.context().service<PreferencesStore>(); }

  // Every port records its name; the answers are the fixture's fields.
  PostLoginPorts ports() {
    PostLoginPorts p;
    auto note = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
    p.gateShown = [this] { return gateShown; };
    p.showConfigLoading = note("configLoading");
    p.showFirstRun = note("firstRun");
    p.enterMainShell = note("home");
    p.startLoginFirst = note("loginFirst");
    p.hasStoredManagedProfile = [this] { return SharedTask<bool>::ready(profileStored).wait(); };
    p.ensureManagedProfileSelected = [this](bool apply) {
      calls.push_back(apply ? "select+apply" : "select");
      return selection ? selection->task().wait() : SharedTask<bool>::ready(selectAnswer).wait();
    };
    p.loadStoredSubscription = [this] { return SharedTask<StoredSubscriptionState>::ready(stored).wait(); };
    p.profileFileExists = [this](qint64) { return SharedTask<bool>::ready(fileExists).wait(); };
    p.fetchSubscription = [this] {
      calls.push_back("fetch");
      return SharedTask<ConfigFetchOutcome>::ready(ConfigFetchOutcome{}).wait();
    };
    return p;
  }
  void boot() { waitRethrow(runPostLoginBoot(&home_.context(), ports())); }
  std::vector<std::string> after(const std::string& first) const {
    auto it = std::find(calls.begin(), calls.end(), first);
    return it == calls.end() ? std::vector<std::string>{} : std::vector<std::string>(it + 1, calls.end());
  }

  TempHome home_;
  FakeClock* clock_ = nullptr;
  std::vector<std::string> calls;
  bool gateShown = true;
  bool hideGateDuringFailover = false;
  // Set: the failover step waits for it.
  Completer<void>* failoverGate = nullptr;
  bool profileStored = false;
  bool selectAnswer = true;
  std::optional<Completer<bool>> selection;
  bool fileExists = true;
  StoredSubscriptionState stored;
};

TEST_F(PostLogin, ServicesStartThenTheFirstConfigurationPathIsChosen) {
  struct Case {
    const char* name;
    bool justRegistered;
    bool profileStored;
    bool selectAnswer;
    std::vector<std::string> afterFailover;
  };
  const Case cases[] = {
      {"after a registration", true, true, true, {"firstRun"}},
      {"stored profile selected", false, true, true, {"configLoading", "select+apply", "home", "select"}},
      {"stored profile not selectable", false, true, false, {"configLoading", "select+apply", "loginFirst"}},
      {"nothing stored", false, false, true, {"loginFirst"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    if (c.justRegistered) waitRethrow(prefs().setBool(kJustRegisteredKey, true));
    profileStored = c.profileStored;
    selectAnswer = c.selectAnswer;
    stored = {7, clock_->nowMs() - 3600'000};  // fetched an hour ago: no refresh fetch
    boot();
    QCoreApplication::processEvents();
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 6),
              (std::vector<std::string>{"configLoading", "heartbeat", "updateRefresh", "lanQuota", "messages",
                                        "failover"}));
    EXPECT_EQ(after("failover"), c.afterFailover);
    // The registration marker is one-shot.
    EXPECT_FALSE(prefs().containsKey(kJustRegisteredKey));
  }
}

TEST_F(PostLogin, StaleStoredConfigurationIsFetchedAgain) {
  struct Case {
    const char* name;
    std::optional<qint64> ageMs;
    bool fileExists;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"fresh", 3600'000, true, {"select"}},
      {"a day old", 86'400'000, true, {"select", "fetch"}},
      {"file gone", 3600'000, false, {"fetch"}},
      {"never fetched", std::nullopt, true, {"fetch"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    fileExists = c.fileExists;
    stored = {7, c.ageMs ? std::optional<qint64>(clock_->nowMs() - *c.ageMs) : std::nullopt};
    waitRethrow(refreshManagedConfigIfStale(ports()));
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(PostLogin, SlowSelectionStillEntersTheShell) {
  LogCapture logs;
  profileStored = true;
  selection.emplace();
  stored = {7, clock_->nowMs()};
  auto run = runPostLoginBoot(&home_.context(), ports());
  for (int i = 0; i < 200 && std::count(calls.begin(), calls.end(), "select+apply") == 0; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_EQ(std::count(calls.begin(), calls.end(), "select+apply"), 1);
  EXPECT_TRUE(after("select+apply").empty());
  clock_->advance(1500ms);
  waitRethrow(std::move(run));
  EXPECT_TRUE(logs.contains("ensureManagedProfileSelected timed out @1.5s", LogLevel::warning));
  EXPECT_EQ(after("select+apply").front(), "home");
  selection->complete(true);
}

// Each wait before the first configuration's path has a budget: a step
// that never answers hands over to the login-first path (its own cap and
// error state) instead of leaving "Preparing lines..." up for good.
TEST_F(PostLogin, StepsThatNeverAnswerHandOverToTheLoginFirstPath) {
  for (const char* step : {"failover", "stored"}) {
    SCOPED_TRACE(step);
    calls.clear();
    LogCapture logs;
    Completer<void> failoverNever;
    Completer<bool> storedNever;
    PostLoginPorts p = ports();
    failoverGate = nullptr;
    if (std::string(step) == "failover")
      failoverGate = &failoverNever;
    else
      p.hasStoredManagedProfile = [&storedNever] { return storedNever.task().wait(); };
    auto run = runPostLoginBoot(&home_.context(), p);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "loginFirst"), 0);
    clock_->advance(10s);
    for (int i = 0; i < 20 && std::count(calls.begin(), calls.end(), "loginFirst") == 0; ++i) {
      clock_->advance(5s);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    waitRethrow(std::move(run));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "loginFirst"), 1);
    EXPECT_TRUE(logs.contains(std::string(step) == "failover" ? "[session-start] failover still running after 10s"
                                                              : "[login] stored profile check took over 5s"));
    failoverNever.complete();
    storedNever.complete(false);
    failoverGate = nullptr;
  }
}

TEST_F(PostLogin, AGateThatWentAwayIsLeftAlone) {
  hideGateDuringFailover = true;
  waitRethrow(prefs().setBool(kJustRegisteredKey, true));
  boot();
  EXPECT_TRUE(after("failover").empty());
  // Read and removed all the same: it must not fire on a later sign-in.
  EXPECT_FALSE(prefs().containsKey(kJustRegisteredKey));
}

// --- first-run view ---

class FirstRun : public ::testing::Test {
 protected:
  void SetUp() override { clock_ = &FakeClock::install(home_.context()); }
  FirstRunPorts ports() {
    FirstRunPorts p;
    p.fetchSubscription = [this] {
      load.emplace();
      return load->task().wait();
    };
    p.progress = [this](double v) { lastProgress = v; };
    p.welcome = [this] { ++welcomes; };
    p.failure = [this](QString text) { failures.push_back(text); };
    return p;
  }
  void at(qint64 ms) {
    clock_->advance(std::chrono::milliseconds(ms - elapsed_));
    elapsed_ = ms;
    QCoreApplication::processEvents();
  }
  TempHome home_;
  FakeClock* clock_ = nullptr;
  qint64 elapsed_ = 0;
  std::optional<Completer<ConfigFetchOutcome>> load;
  double lastProgress = -1;
  int welcomes = 0;
  std::vector<QString> failures;
};

TEST_F(FirstRun, DecidesOnceAfterTheAnimationOrTheGrace) {
  // The reason alone: the gate's view frames it.
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
  struct Case {
    const char* name;
    std::optional<qint64> loadEndsMs;
    std::optional<QString> loadError;
    qint64 decidedByMs;
    bool welcome;
    QString failureCore;
  };
  const Case cases[] = {
      {"load at 10 s", 10'000, std::nullopt, 45'000, true, {}},
      {"load error at 5 s", 5'000, QString("订阅失败"), 45'000, false, "订阅失败"},
      {"load during the grace", 48'000, std::nullopt, 48'000, true, {}},
      {"load never ends", std::nullopt, std::nullopt, 52'000, false, QString::fromUtf8("网络较慢，请稍后重试")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    welcomes = 0;
    failures.clear();
    elapsed_ = 0;
    FirstRunProgress view(ports());
    view.open();
    ASSERT_TRUE(load);
    const qint64 justBefore = c.decidedByMs - 100;
    auto endLoad = [&] {
      at(*c.loadEndsMs);
      ConfigFetchOutcome o;
      o.error = c.loadError;
      load->complete(o);
      QCoreApplication::processEvents();
    };
    if (c.loadEndsMs && *c.loadEndsMs <= justBefore) endLoad();
    at(justBefore);
    EXPECT_FALSE(view.decided());
    if (c.loadEndsMs && *c.loadEndsMs > justBefore) endLoad();
    at(c.decidedByMs);
    EXPECT_TRUE(view.decided());
    EXPECT_EQ(welcomes, c.welcome ? 1 : 0);
    if (c.welcome) {
      EXPECT_TRUE(failures.empty());
    } else {
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0], c.failureCore);
    }
    EXPECT_DOUBLE_EQ(lastProgress, 1.0);
    at(c.decidedByMs + 60'000);
    EXPECT_EQ(welcomes + int(failures.size()), 1);
    if (!c.loadEndsMs) load->complete(ConfigFetchOutcome{});
    load.reset();
  }
}

TEST_F(FirstRun, ClosedViewDecidesNothing) {
  FirstRunProgress view(ports());
  view.open();
  at(10'000);
  view.close();
  load->complete(ConfigFetchOutcome{});
  at(120'000);
  EXPECT_FALSE(view.decided());
  EXPECT_EQ(welcomes, 0);
  EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace quorvex::test
