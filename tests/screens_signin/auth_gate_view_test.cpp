// The gate's screen for each phase and coordinator state, the attach
// failure that takes over, the error panel and the login-first reports.
#include "screens/signin/auth_gate_view.h"

#include <QLabel>
#include <cerrno>
#include <QRegularExpression>

#include "account/post_login_boot.h"
#include "state/apply_notices.h"

#include "models/enums/screen_enums.h"
#include "screens/signin/boot_screens.h"
#include "screens/signin/login_page.h"
#include "platform/preferences_store.h"
#include "signin_fixture.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

// Builds gates whose ports record calls instead of acting. Tests drive a gate through phases,
// coordinator states and login-first reports, then read its screen, the shared `state` and the
// counters here.
class Gate : public SigninScreenTest {
 protected:
  // The port callbacks capture the fixture, so a gate must not outlive it. Gates made in one test
  // share `state` and the counters, so counts add up across them; a test that needs a clean state
  // replaces `state` before making the next gate.
  std::unique_ptr<AuthGateView> makeGate() {
    AuthGateViewPorts ports;
    // Finishes without touching the state, so after a retry the gate has no outcome to show and
    // stays on the splash. Tests that need an outcome supply their own runInit.
    ports.runInit = [this]() -> QCoro::Task<> {
      ++inits;
      co_return;
    };
    // The object name is what the tests expect back from screenName(), and the count tells a
    // rebuilt shell from one that is shown again.
    ports.shellFactory = [this] {
      ++shellsBuilt;
      auto* shell = new QWidget;
      shell->setObjectName("testShell");
      return shell;
    };
    // By default the success callback is kept in `loginSuccess`, and a test plays a sign-in by
    // calling it. With `realLogin` it moves into a real LoginPage instead and `loginSuccess` is
    // not set.
    ports.loginPageFactory = [this](std::function<void()> onSuccess) -> QWidget* {
      if (realLogin) return new LoginPage(std::move(onSuccess), LoginPagePorts{});
      loginSuccess = std::move(onSuccess);
      auto* page = new QWidget;
      page->setObjectName("testLogin");
      return page;
    };
    ports.loginFirstManualRetry = [this] { ++loginFirstRetries; };
    ports.closeOnly = [this] { ++closes; };
    ports.restartCore = [this] { ++coreRestarts; };
    ports.openStartupFailureHelp = [this](LocalRescueHelpReason kind, std::optional<QString>) { helpKinds << kind; };
    // Reads the member at the time of the call, so a test can still change the value after the
    // gate is made.
    ports.lastCoreExit = [this] { return lastCoreExit; };
    // Records the topic even when it answers false, which plays a help page that could not be
    // opened.
    ports.openHelp = [this](AuthGateHelpTopic topic) {
      helpTopics << int(topic);
      return helpOpens;
    };
    ports.resetLocalData = [] {};
    ports.clearJustRegistered = [this] { ++markerClears; };
    ports.back = [this](QString tag) { backTags << tag; };
    // Keeps the state it was asked about, so a test can check both that the panel was requested
    // and for which failure.
    ports.configFailurePanel = [this](const CoordinatorState& failed) -> QWidget* {
      panelsFor.push_back(failed);
      auto* panel = new QWidget;
      panel->setObjectName("testConfigPanel");
      return panel;
    };
    return std::make_unique<AuthGateView>(state, std::move(ports));
  }

  // Shared with the gate: tests read the phase, message and retry action from it, and can place a
  // message in it before a screen is built.
  std::shared_ptr<AuthGateState> state = std::make_shared<AuthGateState>();
  std::function<void()> loginSuccess;
  int inits = 0, shellsBuilt = 0, loginFirstRetries = 0, closes = 0, markerClears = 0, coreRestarts = 0;
  QList<LocalRescueHelpReason> helpKinds;
  std::optional<int> lastCoreExit;
  bool helpOpens = true;
  bool realLogin = false;
  QList<int> helpTopics;
  QStringList backTags;
  std::vector<CoordinatorState> panelsFor;
};

AttachFailureReport report() {
  AttachFailureReport r;
  r.error = QStringLiteral("attach exploded");
  r.analysis.title = QStringLiteral("Start-up failed");
  return r;
}

TEST_F(Gate, EveryPhaseHasItsScreen) {
  struct Case {
    AuthGatePhase phase;
    CoordinatorState coordinator;
    const char* screen;
  };
  // Only the home rows depend on the coordinator: ready gives the shell, failed the failure panel,
  // and starting or idle the progress view. The other rows keep the coordinator idle.
  const Case cases[] = {
      {AuthGatePhase::splash, CoordinatorState::idle(), "splashView"},
      {AuthGatePhase::fakeSignIn, CoordinatorState::idle(), "secureSplashView"},
      {AuthGatePhase::preparing, CoordinatorState::idle(), "preparingLinesView"},
      {AuthGatePhase::login, CoordinatorState::idle(), "testLogin"},
      {AuthGatePhase::hardCapWaiting, CoordinatorState::idle(), "preparingLinesActionsView"},
      {AuthGatePhase::configLoading, CoordinatorState::idle(), "firstRunView"},
      {AuthGatePhase::welcome, CoordinatorState::idle(), "welcomeScreen"},
      {AuthGatePhase::home, CoordinatorState::ready({}, std::nullopt), "testShell"},
      {AuthGatePhase::home, CoordinatorState::failed(StartupFailureReason::retryFailed), "coreStartFailurePanel"},
      {AuthGatePhase::home, CoordinatorState::starting(2), "bootProgressView"},
      {AuthGatePhase::home, CoordinatorState::idle(), "bootProgressView"},
      {AuthGatePhase::error, CoordinatorState::idle(), "gateErrorPanel"},
      {AuthGatePhase::disabled, CoordinatorState::idle(), "accountDisabledScreen"},
  };
  auto gate = makeGate();
  for (const Case& c : cases) {
    // Set before the phase, so that the screen for home is chosen from this row's coordinator
    // state and not from the previous row's. One gate walks through all rows, so each screen also
    // has to replace the one before it.
    gate->setCoordinatorState(c.coordinator);
    gate->setPhase(c.phase);
    EXPECT_EQ(gate->screenName(), QString::fromLatin1(c.screen)) << authGatePhaseName(c.phase).toStdString();
    EXPECT_EQ(gate->backTag(), "auth-gate:" + authGatePhaseName(c.phase));
  }
}

TEST_F(Gate, TheSignInPageSaysOnceWhyTheUserIsSignedOut) {
  // The placeholder page has no notice() to read, so this test needs the real sign-in page.
  realLogin = true;
  auto gate = makeGate();
  // Has to be in the state before the phase changes, because the sign-in page gets its notice when
  // the gate puts it up.
  state->message = QStringLiteral("Your session has ended. Please sign in again.");
  gate->setPhase(AuthGatePhase::login);
  auto* page = qobject_cast<LoginPage*>(gate->screen());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->notice(), QStringLiteral("Your session has ended. Please sign in again."));
  // A later visit of the page (a sign-out, say) starts without it.
  gate->setPhase(AuthGatePhase::splash);
  gate->setPhase(AuthGatePhase::login);
  // Asked for again because the earlier pointer belongs to the first visit, and the splash has
  // replaced that page since.
  page = qobject_cast<LoginPage*>(gate->screen());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->notice().isEmpty());
}

TEST_F(Gate, HomeWhileStartingShowsTheAttemptAsStage) {
  auto gate = makeGate();
  gate->setCoordinatorState(CoordinatorState::starting(2));
  gate->setPhase(AuthGatePhase::home);
  EXPECT_EQ(gate->screen()->findChild<QLabel*>("bootProgressText")->text(),
            QStringLiteral("The first start after an update may take a little longer, please wait"));
  // The phase stays home and only the coordinator changes, yet the text has to follow. The label
  // is looked up again through screen(), so the check holds whether the view is updated or
  // replaced.
  gate->setCoordinatorState(CoordinatorState::idle());
  EXPECT_EQ(gate->screen()->findChild<QLabel*>("bootProgressText")->text(), QStringLiteral("Preparing lines..."));
}

// The main shell waits for the core within a budget: a coordinator still
// idle or starting after it ends on the error panel, whose retry runs the
// initialisation again; a core that comes up later still opens the shell,
// and a core ready or failed in time never shows the panel.
TEST_F(Gate, HomeWaitsForTheCoreWithinABudgetThenOffersARetry) {
  for (const CoordinatorState& waiting : {CoordinatorState::idle(), CoordinatorState::starting(1)}) {
    SCOPED_TRACE(int(waiting.kind));
    auto gate = makeGate();
    gate->setCoordinatorState(waiting);
    gate->setPhase(AuthGatePhase::home);
    // One second short of the budget the gate still waits; the next second reaches it exactly and
    // brings the panel. The fake clock makes this boundary precise.
    clock->advance(kHomeWaitBudget - std::chrono::seconds(1));
    EXPECT_EQ(gate->state().phase, AuthGatePhase::home);
    clock->advance(std::chrono::seconds(1));
    ASSERT_EQ(gate->state().phase, AuthGatePhase::error);
    auto* panel = qobject_cast<ErrorActionPanel*>(gate->screen());
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->shownText().startsWith("The lines are not ready yet.")) << panel->shownText().toStdString();
    EXPECT_EQ(panel->buttonTexts(), QStringList({"Retry"}));
    // The core came up after all: the shell, not the panel.
    gate->setCoordinatorState(CoordinatorState::ready({}, std::nullopt));
    // A late ready state moves the phase itself from error back to home, so the state and the
    // screen agree again.
    EXPECT_EQ(gate->state().phase, AuthGatePhase::home);
    EXPECT_EQ(gate->screenName(), "testShell");
  }
  // The retry of the panel.
  auto gate = makeGate();
  gate->setCoordinatorState(CoordinatorState::idle());
  gate->setPhase(AuthGatePhase::home);
  clock->advance(kHomeWaitBudget);
  auto* panel = qobject_cast<ErrorActionPanel*>(gate->screen());
  ASSERT_TRUE(panel);
  // The retry starts runInit as a coroutine and settle() lets it finish. As the fixture's runInit
  // sets no phase, the splash of the retry is still up afterwards.
  find(panel, "errorPanelPrimary")->click();
  settle();
  EXPECT_EQ(inits, 1);
  EXPECT_EQ(gate->screenName(), "splashView");
  // Ready or failed within the budget: no panel, also long after.
  for (const CoordinatorState& settled :
       {CoordinatorState::ready({}, std::nullopt), CoordinatorState::failed(StartupFailureReason::retryFailed)}) {
    auto next = makeGate();
    next->setCoordinatorState(CoordinatorState::starting(1));
    next->setPhase(AuthGatePhase::home);
    // Half the budget passes while the core starts, then it settles, then twice the budget
    // follows. That is 2.5 budgets in all, so a wait that had not been cancelled would have ended
    // on the error panel.
    clock->advance(kHomeWaitBudget / 2);
    next->setCoordinatorState(settled);
    clock->advance(kHomeWaitBudget * 2);
    EXPECT_EQ(next->state().phase, AuthGatePhase::home);
  }
}

TEST_F(Gate, PublishedAttachFailureReplacesEveryScreenForGood) {
  auto gate = makeGate();
  gate->setCoordinatorState(CoordinatorState::ready({}, std::nullopt));
  gate->setPhase(AuthGatePhase::home);
  ASSERT_EQ(gate->screenName(), "testShell");
  // Empty at first: connecting a source that has no report must leave the shell in place.
  QProperty<std::optional<AttachFailureReport>> published;
  gate->setAttachFailureSource(QBindable<std::optional<AttachFailureReport>>(&published));
  EXPECT_EQ(gate->screenName(), "testShell");
  // The assignment alone has to reach the gate, which watches the property through its bindable;
  // no method of the gate is called in between.
  published = report();
  EXPECT_EQ(gate->screenName(), "startupErrorScreen");
  // Later phase changes must not bring another screen back, not even home with a ready
  // coordinator, which showed the shell a moment ago.
  for (AuthGatePhase phase : {AuthGatePhase::login, AuthGatePhase::home, AuthGatePhase::splash}) {
    gate->setPhase(phase);
    EXPECT_EQ(gate->screenName(), "startupErrorScreen");
  }
}

TEST_F(Gate, ShellIsBuiltOnceAcrossCoordinatorChanges) {
  auto gate = makeGate();
  gate->setCoordinatorState(CoordinatorState::ready({}, std::nullopt));
  gate->setPhase(AuthGatePhase::home);
  // Kept to compare identity: a second shell would carry the same object name, so screenName()
  // could not tell the two apart.
  QWidget* shell = gate->screen();
  // The progress view covers the shell without destroying it, so the next ready state can show the
  // same widget with whatever it holds.
  gate->setCoordinatorState(CoordinatorState::starting(1));
  EXPECT_EQ(gate->screenName(), "bootProgressView");
  gate->setCoordinatorState(CoordinatorState::ready(std::chrono::milliseconds(5), std::nullopt));
  settle();
  EXPECT_EQ(gate->screen(), shell);
  EXPECT_EQ(shellsBuilt, 1);
}

// Over a window that shows, entering the shell does not build it and show
// it in one turn: the sign-in page stays for the turn that builds the
// shell, and the shell shows on a later one.
TEST_F(Gate, OverAShownWindowTheShellIsBuiltOnOneTurnAndShownOnALaterOne) {
  auto gate = makeGate();
  gate->resize(800, 600);
  // Being shown is what makes the difference: in SignInSuccessEntersTheShell the gate is never
  // shown, and the same callback puts the shell up at once.
  gate->QWidget::show();
  gate->setCoordinatorState(CoordinatorState::ready({}, std::nullopt));
  gate->setPhase(AuthGatePhase::login);
  ASSERT_TRUE(loginSuccess);
  loginSuccess();
  EXPECT_EQ(state->phase, AuthGatePhase::home);
  // The phase has already moved to home, but building waits for a later turn of the event loop,
  // and until then the sign-in page remains the screen.
  EXPECT_EQ(shellsBuilt, 0);
  EXPECT_EQ(gate->screenName(), "testLogin");
  ASSERT_TRUE(test::eventually([&] { return shellsBuilt == 1; }));
  // The shell exists now but is not on screen yet. This is the state between the two turns that
  // the test is about.
  EXPECT_EQ(gate->screenName(), "testLogin");
  ASSERT_TRUE(test::eventually([&] { return gate->screenName() == "testShell"; }));
  EXPECT_EQ(shellsBuilt, 1);
  // A sign-out before the shell's turn builds none.
  gate.reset();
  // The first gate left its state at home, so the second one gets a fresh state. The shell counter
  // is kept and still stands at 1.
  state = std::make_shared<AuthGateState>();
  auto second = makeGate();
  second->resize(800, 600);
  second->QWidget::show();
  second->setCoordinatorState(CoordinatorState::ready({}, std::nullopt));
  second->setPhase(AuthGatePhase::home);
  // Follows home without a turn of the event loop in between, so the build is still pending when
  // the phase changes. It has to be dropped: the count stays at the first gate's 1.
  second->setPhase(AuthGatePhase::login);
  settle();
  EXPECT_EQ(shellsBuilt, 1);
  EXPECT_EQ(second->screenName(), "testLogin");
}

TEST_F(Gate, ErrorPanelWithoutHelpOffersOnlyRetry) {
  auto gate = makeGate();
  // Without a text the panel falls back to "Unknown error", and without the help arguments it
  // offers no button besides the retry.
  gate->showError({}, AuthGateRetryAction::initRedo);
  auto* panel = qobject_cast<ErrorActionPanel*>(gate->screen());
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->shownText(), "Unknown error");
  EXPECT_EQ(panel->buttonTexts(), QStringList({"Retry"}));
  find(panel, "errorPanelPrimary")->click();
  settle();
  EXPECT_EQ(inits, 1);
  // The retry marks the state as retrying and drops the old message, so the next screens do not
  // repeat an error that is being retried.
  EXPECT_TRUE(state->retrying);
  EXPECT_FALSE(state->message);
  EXPECT_EQ(gate->screenName(), "splashView");
}

TEST_F(Gate, ErrorPanelWithHelpOpensItsTopicOrTellsWhyNot) {
  auto gate = makeGate();
  // The flag adds the help and reset buttons, and the topic is what the help button hands to the
  // openHelp port.
  gate->showError(QStringLiteral("cannot write"), AuthGateRetryAction::initRedo, true,
                  AuthGateHelpTopic::localDataWriteFailure);
  auto* panel = qobject_cast<ErrorActionPanel*>(gate->screen());
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->buttonTexts(),
            QStringList({"Retry", "Having trouble? View help", "Reset local data (troubleshooting)"}));
  find(panel, "errorPanelHelp")->click();
  EXPECT_EQ(helpTopics, QList<int>({int(AuthGateHelpTopic::localDataWriteFailure)}));
  EXPECT_TRUE(toastTexts().isEmpty());
  // The same panel is pressed again with a help page that does not open. The press must end in a
  // toast, and the panel stays so that the user can still retry.
  helpOpens = false;
  find(panel, "errorPanelHelp")->click();
  EXPECT_EQ(toastTexts(), QStringList({"The solutions cannot be opened right now, please try again later"}));
  EXPECT_EQ(gate->screen(), panel);
}

TEST_F(Gate, RetryOfALoginFirstErrorRetriesTheFlow) {
  auto gate = makeGate();
  // The service's text is set into a longer frame which tells the user that the sign-in itself
  // succeeded, so that only the loading has to be retried.
  gate->applyLoginFirst({LoginFirstUpdate::Kind::failed, 500, QStringLiteral("nodes unavailable"), true});
  EXPECT_EQ(state->retryAction, AuthGateRetryAction::loginFirstRetry);
  EXPECT_EQ(state->message,
            QStringLiteral("You are signed in, but loading the node configuration failed: nodes unavailable.\n"
                           "Click \"Retry\" below; there is no need to sign in again."));
  // The retry action picks the port: loginFirstRetry runs the login-first flow again, and the
  // initialisation must not start as it would for initRedo.
  find(gate->screen(), "errorPanelPrimary")->click();
  EXPECT_EQ(loginFirstRetries, 1);
  EXPECT_EQ(inits, 0);
}

// The two failure texts after a sign-in, with a failed apply inside: in the
// English interface not one Chinese character; in the Chinese one the texts
// as they always read, the frame given once.
TEST_F(Gate, AFailedApplyAfterSignInReadsInTheInterfaceLanguage) {
  // Its text is English and comes from below the interface, so it appears unchanged inside the
  // sentence in both languages.
  const auto failure = std::make_exception_ptr(std::runtime_error("group Auto has no proxies"));
  struct Case {
    AppLocale locale;
    QString loginFirst;
    QString firstRun;
  };
  const Case cases[] = {
      {{QStringLiteral("en"), std::nullopt, std::nullopt},
       QStringLiteral("You are signed in, but loading the node configuration failed: Applying the "
                      "configuration failed: group Auto has no proxies.\n"
                      "Click \"Retry\" below; there is no need to sign in again."),
       QStringLiteral("You are signed in, but the first configuration load failed: Applying the "
                      "configuration failed: group Auto has no proxies.\n"
                      "Click \"Retry\" below; there is no need to sign in again.")},
      {{QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")},
       QStringLiteral("账号已登录成功，但加载节点配置失败：配置注入失败：group Auto has no proxies。\n"
                      "请点击下方「重试」，无需重新登录。"),
       QStringLiteral("账号已登录成功，但首次配置加载失败：配置注入失败：group Auto has no proxies。\n"
                      "请点击下方「重试」，无需重新登录。")},
  };
  // Matches one Chinese character anywhere in the text, so a single untranslated piece or
  // punctuated fragment with such a character is caught in the English run.
  const QRegularExpression han(QStringLiteral("\\p{Han}"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    // Loaded before the gates and the failure texts are made, because applyFailureText() words its
    // sentence from the catalog in force when it is called.
    loadMessageCatalog(c.locale);
    const bool english = c.locale.languageCode == QLatin1String("en");

    auto gate = makeGate();
    gate->applyLoginFirst({LoginFirstUpdate::Kind::failed, 500, applyFailureText(failure), true});
    auto* panel = qobject_cast<ErrorActionPanel*>(gate->screen());
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->shownText(), c.loginFirst);
    if (english) {
      EXPECT_FALSE(panel->shownText().contains(han)) << panel->shownText().toStdString();
    }

    // The first-run screen hands its failure to the gate as the root does.
    auto firstRunGate = makeGate();
    FirstRunPorts ports;
    // Plays a subscription fetch that ends with an apply error already put into words. The screen
    // must pass that text on without framing it a second time.
    ports.fetchSubscription = [&failure]() -> QCoro::Task<ConfigFetchOutcome> {
      ConfigFetchOutcome o;
      o.error = applyFailureText(failure);
      co_return o;
    };
    // The callback may be called when the gate is gone; the guarded pointer then reads as null and
    // the text is dropped.
    QPointer<AuthGateView> target = firstRunGate.get();
    ports.failure = [target](QString text) {
      if (target) target->configLoadFailed(std::move(text));
    };
    FirstRunProgress firstRun(ports);
    firstRun.open();
    // Moves the first-run screen past its timed steps, and the event round after it delivers what
    // is queued. decided() is asserted first, so a flow that has not ended is not mistaken for a
    // missing panel.
    clock->advance(std::chrono::seconds(60));
    QCoreApplication::processEvents();
    ASSERT_TRUE(firstRun.decided());
    auto* firstRunPanel = qobject_cast<ErrorActionPanel*>(firstRunGate->screen());
    ASSERT_TRUE(firstRunPanel);
    EXPECT_EQ(firstRunPanel->shownText(), c.firstRun);
    if (english) {
      EXPECT_FALSE(firstRunPanel->shownText().contains(han));
    }
  }
  // The catalog is not tied to this test, and the tests after it compare English texts.
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
}

TEST_F(Gate, LoginFirstReportsMoveThePhase) {
  struct Case {
    const char* name;
    LoginFirstUpdate update;
    AuthGatePhase phase;
  };
  // For a failure the code chooses the screen: 1005 leads to the disabled page, 2001 and 2002
  // still enter home, and another code such as 7 ends on the error panel. A failure without
  // details goes home as well.
  const Case cases[] = {
      {"waiting", {LoginFirstUpdate::Kind::waitingForLines}, AuthGatePhase::hardCapWaiting},
      {"preparing", {LoginFirstUpdate::Kind::preparing}, AuthGatePhase::preparing},
      {"loading", {LoginFirstUpdate::Kind::loadingConfig}, AuthGatePhase::configLoading},
      {"failure without details", {LoginFirstUpdate::Kind::failed, std::nullopt, {}, false}, AuthGatePhase::home},
      {"disabled", {LoginFirstUpdate::Kind::failed, 1005, QStringLiteral("x"), true}, AuthGatePhase::disabled},
      {"2001", {LoginFirstUpdate::Kind::failed, 2001, QStringLiteral("x"), true}, AuthGatePhase::home},
      {"2002", {LoginFirstUpdate::Kind::failed, 2002, QStringLiteral("x"), true}, AuthGatePhase::home},
      {"other", {LoginFirstUpdate::Kind::failed, 7, QStringLiteral("x"), true}, AuthGatePhase::error},
  };
  for (const Case& c : cases) {
    // A new gate is set to login for every row because the state is shared. Otherwise the 2002 row
    // would pass on the home phase left by the 2001 row, even if its update did nothing.
    auto gate = makeGate();
    gate->setPhase(AuthGatePhase::login);
    gate->applyLoginFirst(c.update);
    EXPECT_EQ(state->phase, c.phase) << c.name;
  }
}

TEST_F(Gate, SlowStartFailureShowsTheRelaunchPanel) {
  auto gate = makeGate();
  gate->setCoordinatorState(CoordinatorState::failed(StartupFailureReason::startupIpcTimeout));
  // The additional last flag turns what would be an ordinary login-first error into the relaunch
  // panel, with startupRelaunch as its retry action.
  gate->applyLoginFirst({LoginFirstUpdate::Kind::failed, 9, QStringLiteral("slow"), true, true});
  EXPECT_EQ(state->retryAction, AuthGateRetryAction::startupRelaunch);
  EXPECT_EQ(gate->screenName(), "startGateFailurePanel");
  // The action panel sits inside the start failure screen here and is not the screen itself, hence
  // the search among the children instead of a cast.
  auto* panel = gate->screen()->findChild<ErrorActionPanel*>();
  ASSERT_TRUE(panel);
  // The text comes from the coordinator's failure reason; the "slow" that was passed in the update
  // is not what the user reads.
  EXPECT_EQ(panel->shownText(), coreStartFailureMessage(StartupFailureReason::startupIpcTimeout));
  // The solution guide opens the rescue help for a core failure.
  find(panel, "errorPanelSolutions")->click();
  EXPECT_EQ(helpKinds, QList<LocalRescueHelpReason>({LocalRescueHelpReason::startupCoreFailure}));
  // Not ready: the primary closes the app.
  find(panel, "errorPanelPrimary")->click();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(loginFirstRetries, 0);
  // Ready: the redrawn panel retries the sign-in flow instead.
  gate->setCoordinatorState(CoordinatorState::ready({}, std::nullopt));
  // Looked up from the screen again, since the coordinator change has redrawn the panel and the
  // old `panel` pointer must not be used any more.
  find(gate->screen(), "errorPanelPrimary")->click();
  EXPECT_EQ(loginFirstRetries, 1);
  EXPECT_EQ(closes, 1);
}

// A core that exited while starting (a crash of its own) is named as such
// and restarted from the panel; only a core program that is missing or may
// not run points at security software.
TEST_F(Gate, ACoreThatExitedWhileStartingIsRestartedAndOnlyARefusedProgramBlamesSecuritySoftware) {
  struct Case {
    const char* what;
    StartupFailureReason reason;
    std::optional<int> osError;
    bool exited;
    std::optional<int> exit;  // how the last core ended
    const char* named;        // what the panel adds about it
  };
  // A negative exit is read as a signal, so -9 becomes "ended by signal 9", while 3 is reported as
  // an exit code. With no known exit nothing is added to the message. The two rows with a system
  // error stand for a program that never ran.
  const Case cases[] = {
      {"died again in its restart", StartupFailureReason::retryFailed, std::nullopt, true, -9,
       "The core was ended by signal 9."},
      {"disconnected while starting", StartupFailureReason::coreDisconnected, std::nullopt, true, 3,
       "The core's exit code: 3."},
      {"exit not known yet", StartupFailureReason::coreDisconnected, std::nullopt, true, std::nullopt, ""},
      {"the program is missing", StartupFailureReason::coreDisconnected, ENOENT, false, std::nullopt, ""},
      {"the program may not run", StartupFailureReason::coreDisconnected, EACCES, false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lastCoreExit = c.exit;
    auto gate = makeGate();
    gate->setPhase(AuthGatePhase::home);
    std::optional<CoreLaunchFailure> launch;
    // Only rows with a system error get launch details. Their absence is what lets the gate treat
    // the failure as a core that ran and then exited.
    if (c.osError) launch = CoreLaunchFailure{CoreLaunchFailureSource::directLaunch, c.osError, QStringLiteral("exec"), 1};
    gate->setCoordinatorState(CoordinatorState::failed(c.reason, launch));
    auto* panel = qobject_cast<ErrorActionPanel*>(gate->screen());
    ASSERT_TRUE(panel);
    const QString expected =
        *c.named ? coreExitedMessage() + QStringLiteral(" ") + QString::fromUtf8(c.named) : coreExitedMessage();
    // Both directions are checked: a core that exited must show exactly this text, and a program
    // that could not run must show a different one.
    EXPECT_EQ(panel->shownText() == expected, c.exited) << panel->shownText().toStdString();
    EXPECT_EQ(panel->findChild<QPushButton*>("errorPanelSolutions") != nullptr, !c.exited);
    // The counter runs on through all rows, so each row compares the difference its own press
    // makes.
    const int restarts = coreRestarts;
    find(panel, "errorPanelPrimary")->click();
    EXPECT_EQ(coreRestarts - restarts, c.exited ? 1 : 0);
  }
}

TEST_F(Gate, StalePressOfARelaunchPanelIsIgnored) {
  auto gate = makeGate();
  gate->setCoordinatorState(CoordinatorState::ready({}, std::nullopt));
  gate->showError(QStringLiteral("slow"), AuthGateRetryAction::startupRelaunch);
  // Drawn while the coordinator is ready, so a press on it means retrying the sign-in flow. The
  // guarded pointer shows whether the redraw below destroys the button.
  QPointer<QPushButton> drawnReady = find(gate->screen(), "errorPanelPrimary");
  ASSERT_TRUE(drawnReady);
  // The coordinator moves on while the press is on its way.
  gate->setCoordinatorState(CoordinatorState::failed(StartupFailureReason::retryFailed));
  // If the button survived the redraw, its press must do nothing: neither the retry it was drawn
  // for nor the closing that fits the new state. If it is gone, there is nothing left to press.
  if (drawnReady) drawnReady->click();
  EXPECT_EQ(loginFirstRetries, 0);
  EXPECT_EQ(closes, 0);
}

TEST_F(Gate, SignInSuccessEntersTheShell) {
  auto gate = makeGate();
  gate->setCoordinatorState(CoordinatorState::ready({}, std::nullopt));
  gate->setPhase(AuthGatePhase::login);
  ASSERT_TRUE(loginSuccess);
  loginSuccess();
  EXPECT_EQ(state->phase, AuthGatePhase::home);
  EXPECT_EQ(gate->screenName(), "testShell");
  // Entering the shell through a sign-in clears the registration marker through the port, exactly
  // once.
  EXPECT_EQ(markerClears, 1);
}

TEST_F(Gate, HeartbeatNoticeAndBlockedStatus) {
  int blocks = 0;
  AuthGateViewPorts ports;
  ports.showAccountBlockDialog = [&] { ++blocks; };
  AuthGateView gate(state, std::move(ports));
  // An absent notice shows nothing, so the single toast counted below belongs to the second call.
  gate.showHeartbeatNotice({});
  gate.showHeartbeatNotice(QStringLiteral("Plan renewed"));
  ASSERT_EQ(toasts->shown().size(), 1);
  EXPECT_EQ(toasts->shown().front().text, "Plan renewed");
  EXPECT_EQ(toasts->shown().front().duration, std::chrono::milliseconds(3000));
  // Three statuses and a count of one: the dialog opens for a single status among them, and the
  // absent status must be accepted without a crash.
  for (const std::optional<QString>& status :
       {std::optional<QString>(), std::optional<QString>("active"), std::optional<QString>("expired")})
    gate.applyAccountStatus(status);
  EXPECT_EQ(blocks, 1);
}

TEST_F(Gate, EnteringTheShellClearsTheRegistrationMarker) {
  TempHome home;
  auto& prefs = home.context().service<PreferencesStore>();
  // Waited for, so the marker is stored before the gate is asked to clear it.
  waitRethrow(prefs.setBool("client_just_registered", true));
  // Has no clearJustRegistered port, so it is the gate's own clearing that is tested here. The key
  // must be removed altogether, not merely set to false.
  AuthGateView gate(state, {});
  gate.enterMainShell();
  EXPECT_FALSE(prefs.containsKey("client_just_registered"));
  EXPECT_EQ(state->phase, AuthGatePhase::home);
}

TEST_F(Gate, StartRunsTheInitialisationAndShowsItsOutcome) {
  AuthGateViewPorts ports;
  // Writes the phase straight into the shared state, without setPhase(). The gate has to read the
  // outcome itself once the coroutine ends.
  ports.runInit = [this]() -> QCoro::Task<> {
    state->phase = AuthGatePhase::login;
    co_return;
  };
  AuthGateView gate(state, std::move(ports));
  gate.start();
  settle();
  // No login page factory was given, so this is the name of the gate's own page and not the
  // fixture's "testLogin".
  EXPECT_EQ(gate.screenName(), "loginPage");
}

// The splash the view was built with is the one start shows; from another
// phase start puts a splash up again.
TEST_F(Gate, StartKeepsTheSplashTheViewWasBuiltWith) {
  // No initialisation: its outcome would put up a screen of its own.
  AuthGateView gate(state, {});
  // Compared by address, because a second splash would answer to the same screen name.
  QWidget* built = gate.screen();
  ASSERT_EQ(gate.screenName(), "splashView");
  gate.start();
  EXPECT_EQ(gate.screen(), built);

  // Takes the first splash off the screen, so the start that follows has none to keep and must
  // build a new one.
  gate.setPhase(AuthGatePhase::disabled);
  gate.start();
  EXPECT_EQ(gate.screenName(), "splashView");
  EXPECT_NE(gate.screen(), built);
}

TEST_F(Gate, DisabledRetryReRunsTheInitialisation) {
  auto gate = makeGate();
  gate->setPhase(AuthGatePhase::disabled);
  // Takes the same way as the error panel's retry: the initialisation runs once and the state is
  // marked as retrying.
  find(gate->screen(), "disabledRetry")->click();
  settle();
  EXPECT_EQ(inits, 1);
  EXPECT_TRUE(state->retrying);
}


// A start the core refused names the refusal and carries the actions panel
// for exactly that failure; any other failure shows no panel.
TEST_F(Gate, ARefusedConfigurationShowsItsHeadlineTheCoresErrorAndThePanel) {
  auto gate = makeGate();
  gate->setPhase(AuthGatePhase::home);
  // A failure without a configuration error comes first, to show that the port is not even called
  // for it.
  gate->setCoordinatorState(CoordinatorState::failed(StartupFailureReason::startupIpcTimeout));
  EXPECT_EQ(gate->screen()->findChild<QWidget*>("testConfigPanel"), nullptr);
  EXPECT_TRUE(panelsFor.empty());

  CoordinatorState refused = CoordinatorState::failed(StartupFailureReason::retryFailed);
  // The recognised core message yields both the explanation for the user and the original text.
  // Only this field makes the failure a refused configuration; the reason alone would give the
  // ordinary failure panel.
  refused.configError = translateCoreConfigError("lan is not a valid value", 1, nullptr, 5)->error();
  gate->setCoordinatorState(refused);
  auto* panel = qobject_cast<ErrorActionPanel*>(gate->screen());
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->shownText(),
            "The configuration did not load; the core returned the error below.\nOne Hosts entry in the "
            "configuration is not accepted by the core. Where it can be fixed directly a button is shown below; "
            "otherwise keep the full error and contact support.");
  // The core's own words stay in a separate label, untranslated, so the user can pass them on to
  // support exactly as given.
  auto* detail = panel->findChild<QLabel*>("errorPanelDetail");
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->text(), "lan is not a valid value");
  EXPECT_NE(panel->findChild<QWidget*>("testConfigPanel"), nullptr);
  ASSERT_EQ(panelsFor.size(), 1u);
  // The port receives the whole failed state, including the configuration error, and is called
  // just once for it.
  EXPECT_EQ(panelsFor.front(), refused);
}

}  // namespace
}  // namespace quorvex::test
