// The observers over the state, the apply notices and the log gate.
#include <gtest/gtest.h>

#include "core/core_launch.h"
#include "l10n/localized_message.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "state/apply_notices.h"
#include "state/log_gate.h"
#include "state/state_observers.h"
#include "support/apply_runner_stub.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/controller_ports.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Observers run over a real controller with a fake clock, while applies and saves end in counters
// and lists that the tests read.
class ObserversTest : public TempHomeTest {
 protected:
  void SetUp() override {
    ControllerPorts ports;
    ports.clock = &clock_;
    // Counts only applies asked for with `force` and answers with a default receipt.
    applier_.answer = [this](ApplyOptions options) -> QCoro::Task<ConfigApplyReceipt> {
      forcedApplies_ += options.force ? 1 : 0;
      co_return ConfigApplyReceipt{};
    };
    controller_ = AppController::create(home_.context(), initialAppState(Brightness::dark, 1),
                                        Config{}, test::standaloneControllerPorts(home_.context(), std::move(ports)));
    controller_->setApplyRunner(&applier_);
    ObserverPorts observing;
    // Takes the place of writing to disk: the config is kept in a list and the save reports
    // success.
    observing.saveConfig = [this](Config config) -> QCoro::Task<bool> {
      saved_ << config;
      co_return true;
    };
    observers_ = std::make_unique<StateObservers>(controller_, std::move(observing));
  }
  void TearDown() override {
    // The observers go first, while the controller whose state they watch still exists.
    observers_.reset();
    controller_.reset();
  }

  FakeClock& clock_ = FakeClock::install(home_.context());
  LogCapture logs_;
  test::ApplyRunnerStub applier_;
  std::shared_ptr<AppController> controller_;
  std::unique_ptr<StateObservers> observers_;
  int forcedApplies_ = 0;
  QList<Config> saved_;
};

TEST_F(ObserversTest, AProfileSwitchResetsOnlyOnceAttached) {
  StateContainer& s = controller_->state();
  s.setDelay(QStringLiteral("u"), QStringLiteral("p"), 10, DelaySource::manual);
  // A copy taken before the switches, to show that the first leaves the logs alone and the second
  // replaces them.
  const CappedList<Log> startupLogs = s.logsProvider.value();
  s.currentProfileIdProvider.set(5);  // before the attach sequence finished
  EXPECT_EQ(s.logsProvider.value(), startupLogs);
  EXPECT_EQ(forcedApplies_, 0);
  EXPECT_FALSE(s.delayDataSourceProvider.value().isEmpty());

  // From here on a profile switch counts as one made in a running session, so the next one must
  // reset the lists and delays and force an apply.
  s.initProvider.set(true);
  s.currentProfileIdProvider.set(6);
  EXPECT_EQ(forcedApplies_, 1);
  EXPECT_TRUE(s.delayDataSourceProvider.value().isEmpty());
  // The reset puts new lists in place with their own limits, 2000 logs and 500 requests.
  EXPECT_EQ(s.logsProvider.value().cap(), 2000);
  EXPECT_EQ(s.requestsProvider.value().cap(), 500);
  EXPECT_FALSE(s.logsProvider.value() == startupLogs);
}

TEST_F(ObserversTest, SettingsAreSavedOnceAfterABurstAndNotForAnEqualRecord) {
  StateContainer& s = controller_->state();
  s.appSettingProvider.set(s.appSettingProvider.value());
  // One second is longer than the saving delay, so an empty list means no save was even scheduled.
  clock_.advance(1s);
  EXPECT_TRUE(saved_.isEmpty());
  // The three changes come 100 ms apart, too close for a save in between. After the last one 700
  // ms pass in all, and the single save holds the last port, 7893.
  for (int port : {7891, 7892, 7893}) {
    s.patchClashConfigProvider.update([port](ClashConfig p) {
      p.mixedPort = port;
      return p;
    });
    clock_.advance(100ms);
  }
  clock_.advance(600ms);
  ASSERT_EQ(saved_.size(), 1);
  EXPECT_EQ(saved_[0].patchClashConfig.mixedPort, 7893);
}

TEST_F(ObserversTest, ModeAndTunChangesAreLogged) {
  StateContainer& s = controller_->state();
  // Both fields change in one update, and each still gets a line of its own with the old and the
  // new value.
  s.patchClashConfigProvider.update([](ClashConfig p) {
    p.mode = Mode::global;
    p.tun.enable = true;
    return p;
  });
  EXPECT_TRUE(logs_.contains("[state-change] mode rule→global"));
  EXPECT_TRUE(logs_.contains("[state-change] tun false→true"));
}

// The failure's own text follows the translated frame; nothing else of the
// Chinese table reaches an English interface.
TEST(ApplyNoticesTest, FailuresMapToTheirTextsInTheInterfaceLanguage) {
  TempHome home;
  struct Case {
    std::exception_ptr error;
    QString chinese;
    QString english;
  };
  // The first three errors have texts of their own. The last is a plain runtime error, which falls
  // to the general text with its message `boom` added.
  const Case cases[] = {
      {std::make_exception_ptr(ProfileWriteOwnerLostException(QStringLiteral("save#1"))),
       QStringLiteral("会话已切换"), QStringLiteral("The session changed")},
      {std::make_exception_ptr(SecureProfileValidationUnavailableException(3)),
       QStringLiteral("安全配置校验暂不可用，已保留原有配置，请稍后重试"),
       QStringLiteral("The secure configuration check is unavailable right now; the previous "
                      "configuration was kept, please try again later")},
      {std::make_exception_ptr(CoreTimeoutError(QStringLiteral("slow"), 5000ms)),
       QStringLiteral("配置加载较慢，请稍后点击下方「重试」"),
       QStringLiteral("The configuration is loading slowly; click \"Retry\" below in a moment")},
      {std::make_exception_ptr(std::runtime_error("boom")), QStringLiteral("配置注入失败：boom"),
       QStringLiteral("Applying the configuration failed: boom")},
  };
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
  for (const Case& c : cases) EXPECT_EQ(applyFailureText(c.error), c.chinese);
  // The same stored errors are used again, so the text has to be chosen when it is asked for and
  // not when the error is made.
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  for (const Case& c : cases) EXPECT_EQ(applyFailureText(c.error), c.english);
  // An apply that was not observed still counts as applied, while an indeterminate one doesn't.
  EXPECT_TRUE(isObservationApplied(ApplyObservation::notObserved));
  EXPECT_FALSE(isObservationApplied(ApplyObservation::indeterminate));

  // A build number of 0 is left out of the key; any other follows the version after a plus sign,
  // as in `1.2.3+45`.
  EXPECT_EQ(updateOfferKey(QStringLiteral("1.2.3"), 0), QStringLiteral("1.2.3"));
  EXPECT_EQ(updateOfferKey(QStringLiteral("1.2.3"), 45), QStringLiteral("1.2.3+45"));
  EXPECT_TRUE(isSkippedOffer(QStringLiteral("1.2.3+45"), QStringLiteral("1.2.3"), 45));
  UpdateDialogGuard guard;
  // The guard holds one version at a time. A second claim for 12 is refused, and 13 takes its
  // place. Version 0 can be claimed again and again and doesn't displace 13, as the refusal below
  // shows.
  EXPECT_TRUE(guard.claimUpdateDialog(12));
  EXPECT_FALSE(guard.claimUpdateDialog(12));
  EXPECT_TRUE(guard.claimUpdateDialog(13));
  EXPECT_TRUE(guard.claimUpdateDialog(0));
  EXPECT_TRUE(guard.claimUpdateDialog(0));
  // A closed dialog gives its version back; another version's close does not.
  guard.releaseUpdateDialog(12);
  EXPECT_FALSE(guard.claimUpdateDialog(13));
  guard.releaseUpdateDialog(13);
  EXPECT_TRUE(guard.claimUpdateDialog(13));
}

TEST(LogGateTest, RepeatsFoldIntoAHeartbeatPerThreshold) {
  // The threshold falls as the interval grows, so a heartbeat comes after about the same time: 30
  // times 60,000 ms and 60 times 30,000 ms are both 1,800,000 ms. An interval of 0, or one longer
  // than that span, gives 1.
  EXPECT_EQ(logGateThreshold(60'000), 30);
  EXPECT_EQ(logGateThreshold(30'000), 60);
  EXPECT_EQ(logGateThreshold(0), 1);
  EXPECT_EQ(logGateThreshold(10'000'000), 1);

  LogGate gate(3);
  using A = LogGateAction;
  QList<LogGateVerdict> verdicts;
  for (const char* s : {"a", "a", "a", "a", "b", "b"})
    verdicts << gate.verdict(QString::fromLatin1(s));
  // The first `a` is a change, the next two are held back, and the fourth is the third repeat, so
  // it becomes a heartbeat carrying 3. Then `b` starts over.
  EXPECT_EQ(verdicts, (QList<LogGateVerdict>{{A::logChange, 0},
                                             {A::suppress, 0},
                                             {A::suppress, 0},
                                             {A::logHeartbeat, 3},
                                             {A::logChange, 0},
                                             {A::suppress, 0}}));
  // The last value was `b`, so without the reset the next `b` would be held back as a repeat.
  gate.reset();
  EXPECT_EQ(gate.verdict(QStringLiteral("b")).action, A::logChange);
  // The findings are sorted before they are joined, so the same set in another order gives the
  // same signature and isn't taken for a change.
  EXPECT_EQ(findingsSignature({QStringLiteral("b:warning:x:"), QStringLiteral("a:info:y:d")}),
            QStringLiteral("a:info:y:d§b:warning:x:"));
}

}  // namespace
}  // namespace quorvex::test
