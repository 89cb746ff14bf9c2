// The start-up failure view's buttons and the relaunch actions.
#include "screens/signin/startup_failure_view.h"
#include "shell/exit/relaunch.h"

#include "models/enums/screen_enums.h"
#include "signin_fixture.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using FailureView = SigninScreenTest;

// Drives the start-up failure view and the relaunch helpers through fakes and checks what reaches
// them. The view tests fill a model by hand, build the view from it with callbacks, and press
// buttons looked up by object name. The relaunch tests replace exiting, starting, forced exit and
// notices with fakes that count or record calls. A gate the test completes decides when the faked
// exit finishes, so a relaunch can be held halfway while its state is checked.
TEST_F(FailureView, SolutionOpensTheRescueHelpForTheFailure) {
  struct Case {
    const char* name;
    bool loopback;
    std::optional<StartupFailureRecordInfo> record;
    LocalRescueHelpReason kind;
    std::optional<QString> detail;
  };
  // The loopback flag picks the transport help in the first row, while the other two lead to the
  // core-failure help. The detail is the record's message, so without a record the callback gets
  // an empty optional and not an empty string.
  const Case cases[] = {
      {"loopback blocked", true, StartupFailureRecordInfo{"transport", QStringLiteral("connect refused")},
       LocalRescueHelpReason::transportLoopbackBlocked, QStringLiteral("connect refused")},
      {"core failure", false, StartupFailureRecordInfo{"core", QStringLiteral("exit 1")},
       LocalRescueHelpReason::startupCoreFailure, QStringLiteral("exit 1")},
      {"no record", false, std::nullopt, LocalRescueHelpReason::startupCoreFailure, std::nullopt},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that a click that calls nothing is caught by the assertion below
    // and cannot pass on the previous row's value.
    std::optional<std::pair<LocalRescueHelpReason, std::optional<QString>>> opened;
    StartupFailureViewModel model;
    model.failedState = CoordinatorState::failed(StartupFailureReason::retryFailed);
    model.record = c.record;
    model.loopbackBlocked = c.loopback;
    // The first callback belongs to the primary button and stays empty because only the help
    // button is pressed here.
    StartupFailureView view(model, {{}, [&](LocalRescueHelpReason k, std::optional<QString> d) {
                                      opened = {k, d};
                                    }});
    ASSERT_TRUE(find(&view, "errorPanelSolutions")) << c.name;
    find(&view, "errorPanelSolutions")->click();
    ASSERT_TRUE(opened) << c.name;
    EXPECT_EQ(opened->first, c.kind) << c.name;
    EXPECT_EQ(opened->second, c.detail) << c.name;
  }
}

TEST_F(FailureView, NoSolutionForACoreErrorOrTheSlot) {
  StartupFailureViewModel withError;
  withError.coreError = QStringLiteral("bad yaml");
  StartupFailureViewModel slot;
  slot.failedState = CoordinatorState::failed(StartupFailureReason::helperSlotNotSafelyFree);
  for (const auto& model : {withError, slot}) {
    // A help callback is passed on purpose: the buttons must be absent because of the model, not
    // because there is nothing to call.
    StartupFailureView view(model, {{}, [](LocalRescueHelpReason, std::optional<QString>) {}});
    EXPECT_FALSE(find(&view, "errorPanelSolutions"));
    EXPECT_FALSE(find(&view, "errorPanelHelp"));
  }
}

TEST_F(FailureView, PrimaryHandsOverTheDrawnActionWithReturnToLogin) {
  for (bool close : {true, false}) {
    std::optional<std::pair<bool, bool>> pressed;
    StartupFailureViewModel model;
    model.closeAction = close;
    StartupFailureView view(model, {[&](bool c, bool back) { pressed = {c, back}; }, {}});
    EXPECT_EQ(find(&view, "errorPanelPrimary")->text(),
              close ? "Close the app (reopen it by hand later)" : "Try again");
    find(&view, "errorPanelPrimary")->click();
    // The first flag follows the model's close action and the second, return to login, is true in
    // both rounds.
    EXPECT_EQ(pressed, std::make_optional(std::make_pair(close, true)));
  }
}

class Relaunch : public SigninScreenTest {
 protected:
  // The lambdas capture the fixture, so the ports may be used only while the test object lives.
  // Flags such as startWorks are read when a port is called, not when this is built.
  RelaunchPorts ports() {
    RelaunchPorts p;
    p.executablePath = QStringLiteral("/usr/share/Quorvex/Quorvex");
    // Counts the call before it can fail, so exits is 1 even when it throws. The throw comes
    // before the gate, so a failing exit needs no completed gate.
    p.handleExit = [this]() -> QCoro::Task<> {
      ++exits;
      if (exitThrows) throw std::runtime_error("exit broke");
      co_await exitGate.task();
    };
    // Reports failure the way the relaunch code reads it: false as the result, and the reason
    // through the error pointer.
    p.startAgain = [this](QString* error) {
      ++starts;
      if (!startWorks) *error = QStringLiteral("no such file");
      return startWorks;
    };
    // Records the code where the real port would end the process, and the test with it.
    p.exitProcess = [this](int code) { forced << code; };
    p.notice = [this](QString text) { notices << text; };
    return p;
  }
  Completer<void> exitGate;
  int exits = 0, starts = 0;
  bool exitThrows = false, startWorks = true;
  QList<int> forced;
  QStringList notices;
};

TEST_F(Relaunch, TwoQuickPressesStartOneRelaunch) {
  RelaunchButtonGuard guard(ports());
  QList<bool> busy;
  guard.press(false, [&](bool b) { busy << b; });
  // The first relaunch is still waiting at the uncompleted gate, so this press must be dropped.
  guard.press(false, [&](bool b) { busy << b; });
  clock->advance(std::chrono::milliseconds(100));
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(guard.busy());
  exitGate.complete();
  // Completing the gate may only queue the continuation; the events have to run before the busy
  // state is read.
  settle();
  EXPECT_FALSE(guard.busy());
  // One true and one false: the dropped press reported nothing to its own callback.
  EXPECT_EQ(busy, QList<bool>({true, false}));
}

TEST_F(Relaunch, RestartThatCannotStartStillExits) {
  startWorks = false;
  exitGate.complete();
  LogCapture logs;
  auto restart = restartDesktopApp(ports());
  // The task is held in a variable so the fake clock can move before the blocking wait; a delay on
  // that clock would not pass by itself during it.
  clock->advance(std::chrono::milliseconds(100));
  waitRethrow(std::move(restart));
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(logs.contains("[app-relauncher] Process.start failed: no such file", LogLevel::warning));
  EXPECT_EQ(notices, QStringList({"Restarting the app; if it does not start by itself, double-click the desktop icon"}));
}

TEST_F(Relaunch, FailingExitEndsTheProcess) {
  exitThrows = true;
  LogCapture logs;
  // The wait would rethrow, so getting past it also shows that closeOnly keeps the exit's
  // exception to itself, logs it and forces an exit with code 0.
  waitRethrow(closeOnly(ports()));
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(forced, QList<int>({0}));
  EXPECT_TRUE(logs.contains("[app-relauncher] close-only (no relaunch) requested"));
  EXPECT_TRUE(logs.contains("[app-relauncher] closeOnly handleExit threw: exit broke (forcing exit)", LogLevel::warning));
}

}  // namespace
}  // namespace quorvex::test
