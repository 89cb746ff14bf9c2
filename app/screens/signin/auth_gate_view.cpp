/*
 * Shows one screen at a time for the sign-in and start-up, chosen from the phase in the shared
 * AuthGateState and the coordinator's state. Setters change that state and then call refresh(),
 * which builds the matching screen, swaps it into the stack and starts or stops the wait for a
 * ready core. A published attach failure overrides every phase. Screens are rebuilt on refresh and
 * the old one is deleted, except the main shell, which is kept once built. Delayed callbacks hold
 * the view as a QPointer, since they can run after it is gone.
 */
#include "screens/signin/auth_gate_view.h"

#include <algorithm>

#include <QLabel>

#include <QKeyEvent>
#include <QStackedLayout>
#include <QTimer>

#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "models/enums/screen_enums.h"
#include "foundation/app_context.h"
#include "platform/preferences_store.h"
#include "screens/signin/boot_screens.h"
#include "screens/signin/login_page.h"
#include "screens/signin/signin_links.h"
#include "screens/signin/startup_failure_view.h"
#include "screens/signin/startup_heal.h"
#include "screens/signin/welcome_screens.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex {

QString authGatePhaseName(AuthGatePhase phase) {
  switch (phase) {
    case AuthGatePhase::splash: return QStringLiteral("splash");
    case AuthGatePhase::login: return QStringLiteral("login");
    case AuthGatePhase::fakeSignIn: return QStringLiteral("fakeSignIn");
    case AuthGatePhase::preparing: return QStringLiteral("preparing");
    case AuthGatePhase::hardCapWaiting: return QStringLiteral("hardCapWaiting");
    case AuthGatePhase::configLoading: return QStringLiteral("configLoading");
    case AuthGatePhase::welcome: return QStringLiteral("welcome");
    case AuthGatePhase::home: return QStringLiteral("home");
    case AuthGatePhase::error: return QStringLiteral("error");
    case AuthGatePhase::disabled: return QStringLiteral("disabled");
  }
  // Reached only by a value outside the enum; the cases above cover the named phases.
  return QStringLiteral("splash");
}

namespace {

// Turns an empty port into a callable that does nothing, so a screen can call it without a test;
// calling an empty std::function would throw.
template <class F>
std::function<void()> orNothing(F f) {
  if (f) return f;
  return [] {};
}

}  // namespace

// Ports left empty get a default here where one exists. This has to happen before the refresh at
// the end, which builds the first screen and copies some ports into it.
AuthGateView::AuthGateView(std::shared_ptr<AuthGateState> state, AuthGateViewPorts ports, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), ports_(std::move(ports)), stack_(new QStackedLayout(this)) {
  setObjectName(QStringLiteral("authGate"));
  // Lets the view itself take the keyboard focus, so that keyPressEvent can receive Escape and
  // Alt+Left.
  setFocusPolicy(Qt::StrongFocus);
  stack_->setContentsMargins(0, 0, 0, 0);
  state_->mounted = true;
  // The context is taken at construction and not looked up again when the port is called. The same
  // holds for the website port below.
  if (!ports_.clearJustRegistered)
    ports_.clearJustRegistered = [context = &AppContext::current()] {
      // The one-shot marker of a fresh registration; its value is not used here.
      static const QString key = QStringLiteral("client_just_registered");
      auto& prefs = context->service<PreferencesStore>();
      // A marker that does not read as true leaves the store untouched.
      if (prefs.getBool(key) == true) {
        QCoro::Task<bool> removal = prefs.remove(key);
        Q_UNUSED(removal);
      }
    };
  if (!ports_.openWebsite)
    ports_.openWebsite = [context = &AppContext::current()] {
      QCoro::Task<> t = openUserCentre(context);
      Q_UNUSED(t);
    };
  if (!ports_.notice)
    ports_.notice = [](QString text, std::chrono::milliseconds duration) {
      showToast(text, std::nullopt, false, duration);
    };
  // The texts are fixed when a screen is built, so a language change rebuilds it.
  connectRetranslate(this, [this] { refresh(); });
  refresh();
}

// The state is shared and can outlive the view; mounted tells its other holders that no view is
// attached.
AuthGateView::~AuthGateView() { state_->mounted = false; }

void AuthGateView::setAttachFailureSource(QBindable<std::optional<AttachFailureReport>> source) {
  attachSource_ = source;
  // The notifier fires only on later changes, so the present value is read once below. The
  // returned handle has to be kept as a member, because its destruction ends the watch.
  attachWatch_ = attachSource_.addNotifier([this] { setAttachFailure(attachSource_.value()); });
  setAttachFailure(attachSource_.value());
}

void AuthGateView::setCoordinatorSource(QBindable<CoordinatorState> source) {
  coordinatorSource_ = source;
  // Same pattern as for the attach failure: watch for changes first, then take over the current
  // value.
  coordinatorWatch_ = coordinatorSource_.addNotifier([this] { setCoordinatorState(coordinatorSource_.value()); });
  setCoordinatorState(coordinatorSource_.value());
}

void AuthGateView::setAttachFailure(std::optional<AttachFailureReport> report) {
  // An empty report is ignored too, so the failure screen cannot be withdrawn once it is up.
  if (attachFailure_ || !report) return;  // the first published failure is final
  attachFailure_ = std::move(report);
  refresh();
}

void AuthGateView::setCoordinatorState(CoordinatorState state) {
  // An equal state is dropped, which saves rebuilding the screen for nothing.
  if (state == coordinator_) return;
  coordinator_ = std::move(state);
  // A core that comes up after the wait gave up still opens the shell.
  if (homeWaitOver_ && coordinator_.isReady() && state_->phase == AuthGatePhase::error &&
      state_->retryAction == AuthGateRetryAction::initRedo) {
    // Cleared before the phase changes, so this way back to the shell is used once for each wait
    // that ran out.
    homeWaitOver_ = false;
    setPhase(AuthGatePhase::home);
    return;
  }
  // Only these two screens depend on the coordinator. In other phases a refresh would replace the
  // screen without need, for instance asking for another login page while the user is typing.
  if (state_->phase == AuthGatePhase::home ||
      (state_->phase == AuthGatePhase::error && state_->retryAction == AuthGateRetryAction::startupRelaunch))
    refresh();
}

void AuthGateView::start() {
  // The splash built with the view stays: a second one is a second layout
  // of the first window's text before it shows.
  const bool splashShown = state_->phase == AuthGatePhase::splash && !attachFailure_ &&
                           qobject_cast<SplashView*>(screen_) != nullptr;
  // Set directly and not through setPhase, which would rebuild the splash even when it is already
  // showing.
  state_->phase = AuthGatePhase::splash;
  if (!splashShown) refresh();
  QCoro::Task<> task = runInit(QPointer<AuthGateView>(this));
  Q_UNUSED(task);
}

QCoro::Task<> AuthGateView::runInit(QPointer<AuthGateView> self) {
  if (!self || !self->ports_.runInit) co_return;
  // The callable is copied so that it lives as long as this coroutine, even if the view and its
  // ports are deleted during the wait.
  auto init = self->ports_.runInit;
  QCoro::Task<> run = init();
  co_await std::move(run);
  // Draws whatever phase the state holds once the init has finished.
  if (self) self->refresh();
}

// Goes back to the splash and runs the init port again. The old message is dropped first, so the
// login page cannot pick it up as a notice.
void AuthGateView::retryInit() {
  state_->phase = AuthGatePhase::splash;
  state_->message.reset();
  state_->retrying = true;
  refresh();
  QCoro::Task<> task = runInit(QPointer<AuthGateView>(this));
  Q_UNUSED(task);
}

// Does not compare with the current phase: setting the same one again rebuilds its screen. Callers
// that want to avoid that compare first, as applyLoginFirst does.
void AuthGateView::setPhase(AuthGatePhase phase) {
  if (!state_->mounted) return;
  state_->phase = phase;
  refresh();
}

// The error fields are written together before the refresh, since buildError reads the message,
// the action and the help flag from the state.
void AuthGateView::showError(QString message, AuthGateRetryAction action, bool showHelp, AuthGateHelpTopic topic) {
  if (!state_->mounted) return;
  state_->phase = AuthGatePhase::error;
  state_->message = std::move(message);
  state_->retryAction = action;
  state_->showHelp = showHelp;
  state_->helpTopic = topic;
  refresh();
}

namespace {

// A reason put before the next sentence ends as a sentence, with the full
// stop of the frame's language (a Chinese or Japanese frame has its own).
QString asSentence(QString text, const QString& frame) {
  text = text.trimmed();
  // Must come before text.back(), which needs a non-empty string.
  if (text.isEmpty()) return text;
  // Text that already ends a sentence is left alone, so "Timed out!" does not become "Timed
  // out!.".
  if (QStringLiteral(".!?。！？").contains(text.back())) return text;
  // Chinese characters and Japanese kana lie at U+3000 and above. The frame is tested rather than
  // the text, so an English reason inside a Chinese frame still gets "。".
  const bool wide = std::any_of(frame.begin(), frame.end(), [](QChar c) { return c.unicode() >= 0x3000; });
  return text + (wide ? QChar(u'。') : QChar(u'.'));
}

}  // namespace

// Progress updates only move the phase. A failure is sorted by its details: some lead into the
// shell, one to the disabled screen, and the rest to an error with a retry that fits the cause.
void AuthGateView::applyLoginFirst(const LoginFirstUpdate& update) {
  if (!state_->mounted) return;
  // Updates of the same kind can repeat; without the comparison each would rebuild the screen
  // already shown.
  auto move = [this](AuthGatePhase phase) {
    if (state_->phase != phase) setPhase(phase);
  };
  switch (update.kind) {
    case LoginFirstUpdate::Kind::waitingForLines: return move(AuthGatePhase::hardCapWaiting);
    case LoginFirstUpdate::Kind::preparing: return move(AuthGatePhase::preparing);
    case LoginFirstUpdate::Kind::loadingConfig: return move(AuthGatePhase::configLoading);
    case LoginFirstUpdate::Kind::failed: break;
  }
  // A failure without details opens the shell, as codes 2001 and 2002 do below. Tested first, so
  // the code is read only when there are details.
  if (!update.hasErrorDetails) return enterMainShell();
  if (update.errorCode == 1005) return setPhase(AuthGatePhase::disabled);
  if (update.errorCode == 2001 || update.errorCode == 2002) return enterMainShell();
  const bool slow = update.slowStart;
  // Dropped on each failure, because buildError prefers this text to the state's message and would
  // otherwise show the one from an earlier failure.
  relaunchFailureMessage_.reset();
  // Taken now, while the coordinator still holds the failure; buildError goes on showing it even
  // if the coordinator's state changes later.
  if (slow && coordinator_.isFailed())
    relaunchFailureMessage_ = coreExitedWhileStarting(coordinator_.reason, coordinator_.launchFailure)
                                  ? coreExitedMessage()
                                  : coreStartFailureMessage(coordinator_.reason);
  // A slow start shows the message as it came and offers the relaunch view. Any other failure is
  // put into the frame: "Timed out" gives "... configuration failed: Timed out.", followed by the
  // hint to click "Retry", which repeats only the login-first step.
  showError(slow ? update.errorMessage
                 : [&] {
                     const QString frame = localizedMessage(
                         QStringLiteral("You are signed in, but loading the node configuration failed: %1\n"
                                        "Click \"Retry\" below; there is no need to sign in again."),
                         QStringLiteral("gateLoginFirstFailed"));
                     return frame.arg(asSentence(update.errorMessage, frame));
                   }(),
            slow ? AuthGateRetryAction::startupRelaunch : AuthGateRetryAction::loginFirstRetry);
}

void AuthGateView::setFirstRunProgress(double progress) {
  firstRunProgress_ = progress;
  // An open first-run screen is updated in place. The stored value serves a screen built later,
  // which starts from it instead of from its beginning.
  if (auto* view = qobject_cast<FirstRunView*>(screen_.data())) view->setProgress(progress);
}

void AuthGateView::configLoadFailed(QString text) {
  const QString frame = localizedMessage(QStringLiteral("You are signed in, but the first configuration load failed: %1\n"
                                                        "Click \"Retry\" below; there is no need to sign in again."),
                                         QStringLiteral("gateFirstConfigFailed"));
  // With initRedo the "Retry" button runs the whole init again through retryInit.
  showError(frame.arg(asSentence(text, frame)), AuthGateRetryAction::initRedo);
}

void AuthGateView::enterMainShell() {
  if (!state_->mounted) return;
  // The marker and the policy port are dealt with before the phase changes, so both have been
  // called when the home screen is built.
  if (ports_.clearJustRegistered) ports_.clearJustRegistered();
  if (ports_.enforceSecurityPolicy) ports_.enforceSecurityPolicy();
  setPhase(AuthGatePhase::home);
  // After the first frame of the shell, then 800 ms more.
  QPointer<AuthGateView> self(this);
  // The zero timer lets the event loop take a turn before the 800 ms start. Both timers have the
  // view as context, so they do not fire once it is deleted.
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    QTimer::singleShot(800, self, [self] {
      if (self && self->state_->mounted && self->ports_.afterShellShown) self->ports_.afterShellShown();
    });
  });
}

void AuthGateView::showHeartbeatNotice(const QString& text) {
  if (!state_->mounted || text.isEmpty()) return;
  // Called without a test because the constructor fills this port when it is empty.
  ports_.notice(text, std::chrono::milliseconds(3000));
}

void AuthGateView::applyAccountStatus(const std::optional<QString>& status) {
  // An unknown status counts as no news. Any text other than "active" opens the dialog.
  if (!state_->mounted || !status || *status == QStringLiteral("active")) return;
  if (ports_.showAccountBlockDialog) ports_.showAccountBlockDialog();
}

// The one way from state to screen, to be called after a change that the screen shows. The wait is
// updated after the swap, so a queued shell build finds a screen already in the stack.
void AuthGateView::refresh() {
  show(buildScreen());
  followHomeWait();
}

// Runs on every refresh and keeps the timer in step with the state. Going from idle to starting
// does not restart it, so kHomeWaitBudget covers the whole wait and not one coordinator state.
void AuthGateView::followHomeWait() {
  // The mark left by homeWaitOver matters only while its error is shown; it goes as soon as the
  // phase is another one.
  if (state_->phase != AuthGatePhase::error) homeWaitOver_ = false;
  const bool waiting = state_->mounted && !attachFailure_ && state_->phase == AuthGatePhase::home &&
                       (coordinator_.kind == CoordinatorState::Kind::idle ||
                        coordinator_.kind == CoordinatorState::Kind::starting);
  if (!waiting) {
    // Dropping the handle gives up the running wait, so the next one starts with the full budget.
    homeWait_.reset();
    return;
  }
  prebuildShell();
  if (homeWait_) return;
  QPointer<AuthGateView> self(this);
  homeWait_ = appClock().startSingleShot(kHomeWaitBudget, [self] {
    if (self) self->homeWaitOver();
  });
}

// While the core gets ready the loop is mostly idle: the shell is built
// then, out of sight, so the turn that shows it only lays it out and
// paints, instead of building and painting it in one stall.
void AuthGateView::prebuildShell() {
  // prebuildQueued_ keeps repeated refreshes from queuing a second build before the first timer
  // has fired.
  if (shell_ || prebuildQueued_ || !ports_.shellFactory || coordinator_.kind != CoordinatorState::Kind::starting) return;
  prebuildQueued_ = true;
  QPointer<AuthGateView> self(this);
  QTimer::singleShot(1, Qt::PreciseTimer, this, [self] {
    if (!self) return;
    self->prebuildQueued_ = false;
    // Only while a core start is under way: an idle coordinator may be a
    // client that is stopping, whose shell must not be built.
    const bool stillWaiting = self->state_->mounted && !self->attachFailure_ &&
                              self->state_->phase == AuthGatePhase::home &&
                              self->coordinator_.kind == CoordinatorState::Kind::starting;
    if (self->shell_ || !stillWaiting) return;
    QWidget* shell = self->ports_.shellFactory();
    // A factory that returns nothing is left at that here; buildHome or buildShellAcrossTurns asks
    // it again when the core is ready.
    if (!shell) return;
    if (shell->objectName().isEmpty()) shell->setObjectName(QStringLiteral("mainShell"));
    self->shell_ = shell;
    // Joins the stack without becoming the current widget, so it stays hidden until show()
    // switches to it.
    self->stack_->addWidget(shell);
  });
}

// The build and the first show each take most of a frame: the show waits
// for a later turn, after the page's own later builds have run.
void AuthGateView::buildShellAcrossTurns() {
  if (shellBuildQueued_) return;
  shellBuildQueued_ = true;
  QPointer<AuthGateView> self(this);
  QTimer::singleShot(1, Qt::PreciseTimer, this, [self] {
    if (!self) return;
    self->shellBuildQueued_ = false;
    // Tested before the build and again before the show, since the user may sign out or the core
    // may stop between the two turns.
    const auto stillHome = [self] {
      return self && self->state_->mounted && self->state_->phase == AuthGatePhase::home &&
             self->coordinator_.isReady();
    };
    if (!stillHome()) return;
    // The shell may already exist by the time the timer fires, for example through a prebuild
    // queued earlier.
    if (!self->shell_) {
      QWidget* shell = self->ports_.shellFactory();
      // An empty widget stands in when the factory returns nothing. With shell_ still null, the
      // refresh below would have buildHome queue this build again, over and over.
      if (!shell) shell = new QWidget;
      if (shell->objectName().isEmpty()) shell->setObjectName(QStringLiteral("mainShell"));
      self->shell_ = shell;
      self->stack_->addWidget(shell);
    }
    // Three frames: the shell's first page builds the rest of itself a
    // frame at a time, and a show before that builds it all in one turn.
    QTimer::singleShot(48, Qt::PreciseTimer, self, [self, stillHome] {
      // shell_ is set by now, so buildHome returns it and the refresh shows it. Nothing is done if
      // another refresh has shown it already.
      if (stillHome() && self->screen_ != self->shell_) self->refresh();
    });
  });
}

void AuthGateView::homeWaitOver() {
  homeWait_.reset();
  // The state is tested again because the core may have become ready or failed by the time the
  // timer is handled; those states have their own screens.
  if (state_->phase != AuthGatePhase::home || coordinator_.isReady() || coordinator_.isFailed()) return;
  appLog(QStringLiteral("[auth-gate] home: no ready core %1 s after the sign-in (coordinator %2, attempt %3); "
                        "showing the retry")
             .arg(std::chrono::duration_cast<std::chrono::seconds>(kHomeWaitBudget).count())
             .arg(coordinator_.kind == CoordinatorState::Kind::idle ? QStringLiteral("idle") : QStringLiteral("starting"))
             .arg(coordinator_.attempt),
         LogLevel::warning);
  showError(localizedMessage(QStringLiteral("The lines are not ready yet.\nClick \"Retry\" below; there is no need to sign in again."),
                             QStringLiteral("gateLinesNotReady")),
            AuthGateRetryAction::initRedo);
  // Lets setCoordinatorState open the shell by itself if the core becomes ready while this error
  // is still on screen.
  homeWaitOver_ = true;
}

// Takes over a freshly built screen and disposes of the one before. Getting the current screen
// back, as buildHome returns it while the shell is being built, changes nothing.
void AuthGateView::show(QWidget* screen) {
  if (screen == screen_) return;
  QWidget* old = screen_;
  // A shell built ahead is already in the stack and must not be added twice.
  if (stack_->indexOf(screen) < 0) stack_->addWidget(screen);
  stack_->setCurrentWidget(screen);
  screen_ = screen;
  if (old && old != shell_) {
    stack_->removeWidget(old);
    // Deleted later and not at once, because a refresh can come from a button on the old screen
    // whose click handler is still running.
    old->deleteLater();
  }
}

QString AuthGateView::screenName() const { return screen_ ? screen_->objectName() : QString(); }

// In the login phase this gives "auth-gate:login".
QString AuthGateView::backTag() const { return QStringLiteral("auth-gate:") + authGatePhaseName(state_->phase); }

void AuthGateView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier)) {
    if (ports_.back) ports_.back(backTag());
    // Accepted even without a back port, so the key does not travel on to the parent widget.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Returns a new widget without a parent, which the stack takes over in show(). The exceptions are
// the kept shell and the current screen, which buildHome can return again.
QWidget* AuthGateView::buildScreen() {
  if (attachFailure_) {
    QWidget* screen = nullptr;
    if (ports_.attachFailureScreen)
      screen = ports_.attachFailureScreen(
          StartupErrorScreenInput{attachFailure_->error, attachFailure_->stackTrace, attachFailure_->analysis,
                                  attachFailure_->dataDir},
          orNothing(ports_.closeOnly));
    // Without a port, or when it returns nothing, the title of the analysis is still shown, so the
    // failure never ends in an empty window.
    if (!screen) screen = plainLabel(attachFailure_->analysis.title);
    // Set whatever name the port gave, so screenName() reports this failure the same way each
    // time.
    screen->setObjectName(QStringLiteral("startupErrorScreen"));
    return screen;
  }
  // The handlers below belong to screens that are deleted later, so they test the view before
  // using it.
  QPointer<AuthGateView> self(this);
  switch (state_->phase) {
    case AuthGatePhase::splash: return new SplashView(SplashVariant::preparing);
    case AuthGatePhase::fakeSignIn: return new SplashView(SplashVariant::secureConnection);
    case AuthGatePhase::preparing: return new PreparingLinesView(PreparingLinesView::Kind::passive);
    case AuthGatePhase::hardCapWaiting:
      // Retry here does not go through retryInit: it clears the old message and calls the manual
      // retry port, without changing the phase itself.
      return new PreparingLinesView(PreparingLinesView::Kind::withActions, std::nullopt,
                                    {[self] {
                                       if (!self) return;
                                       self->state_->retrying = true;
                                       self->state_->message.reset();
                                       if (self->ports_.loginFirstManualRetry) self->ports_.loginFirstManualRetry();
                                     },
                                     orNothing(ports_.openWebsite), orNothing(ports_.openDiagnosis),
                                     orNothing(ports_.signOut)});
    case AuthGatePhase::login: {
      // The port, when set, decides where to go after a sign-in; without one the gate opens the
      // shell directly.
      auto success = [self] {
        if (!self) return;
        if (self->ports_.onLoginSuccess) self->ports_.onLoginSuccess();
        else self->enterMainShell();
      };
      QWidget* page = ports_.loginPageFactory ? ports_.loginPageFactory(success) : nullptr;
      // An empty page stands in for a missing factory, so show() always gets a widget.
      if (!page) page = new QWidget;
      if (page->objectName().isEmpty()) page->setObjectName(QStringLiteral("loginPage"));
      // A message left in the state is passed on once as the notice and then removed, so a later
      // rebuild of the page does not repeat it.
      if (auto* login = qobject_cast<LoginPage*>(page); login && state_->message) {
        login->setNotice(*state_->message);
        state_->message.reset();
      }
      return page;
    }
    case AuthGatePhase::configLoading: return new FirstRunView(firstRunProgress_);
    case AuthGatePhase::welcome:
      return new WelcomeScreen(ports_.currentUser ? ports_.currentUser() : std::nullopt,
                               {[self] {
                                  if (self) self->enterMainShell();
                                },
                                orNothing(ports_.openShop), ports_.planSummaryCard});
    case AuthGatePhase::home: return buildHome();
    case AuthGatePhase::error: return buildError();
    case AuthGatePhase::disabled:
      return new AccountDisabledScreen({orNothing(ports_.openWebsite),
                                        [self] {
                                          if (self) self->retryInit();
                                        },
                                        orNothing(ports_.signOut)});
  }
  return new SplashView(SplashVariant::preparing);
}

// The home phase does not mean the shell is visible: the coordinator decides between the shell, a
// failure panel and the short waiting screen.
QWidget* AuthGateView::buildHome() {
  switch (coordinator_.kind) {
    case CoordinatorState::Kind::ready:
      // Over a window that shows, the shell is built on a turn of its own
      // and shown on a later one; the screen shown so far stays meanwhile.
      if (!shell_ && ports_.shellFactory && isVisible()) {
        buildShellAcrossTurns();
        return screen_ ? screen_.data() : static_cast<QWidget*>(new SplashView(SplashVariant::preparing));
      }
      // Reached with no shell yet only when the view is not visible or has no factory. The build
      // can then happen at once, as no visible window stalls.
      if (!shell_) {
        shell_ = ports_.shellFactory ? ports_.shellFactory() : nullptr;
        if (!shell_) shell_ = new QWidget;
        if (shell_->objectName().isEmpty()) shell_->setObjectName(QStringLiteral("mainShell"));
      }
      return shell_;
    case CoordinatorState::Kind::failed: {
      const std::optional<CoreConfigError>& refused = coordinator_.configError;
      // A core that exited while starting gets its own panel with a restart. A configuration error
      // takes precedence over it and goes to the general panel below.
      if (!refused && coreExitedWhileStarting(coordinator_.reason, coordinator_.launchFailure)) {
        const std::optional<int> exit = ports_.lastCoreExit ? ports_.lastCoreExit() : std::nullopt;
        auto* panel = new ErrorActionPanel(coreExitedPanel(ports_.restartCore, orNothing(ports_.closeOnly), exit),
                                           {orNothing(ports_.openWebsite), orNothing(ports_.openDiagnosis)});
        panel->setObjectName(QStringLiteral("coreStartFailurePanel"));
        return panel;
      }
      ErrorPanelModel model = attachFailurePanel(
          coordinator_.reason, refused ? std::optional(QString::fromStdString(refused->message)) : std::nullopt,
          orNothing(ports_.closeOnly), [self = QPointer<AuthGateView>(this)] {
            if (self && self->ports_.openStartupFailureHelp)
              self->ports_.openStartupFailureHelp(LocalRescueHelpReason::startupCoreFailure, std::nullopt);
          });
      // A refused configuration replaces the general text with a summary of the error, and the
      // port, when set, replaces the panel's buttons as well.
      if (refused) {
        model.message = coreErrorMessage(configLoadFailureSummary(*refused));
        if (ports_.configFailurePanel) model.actions = ports_.configFailurePanel(coordinator_);
      }
      auto* panel = new ErrorActionPanel(std::move(model), {orNothing(ports_.openWebsite), orNothing(ports_.openDiagnosis)});
      panel->setObjectName(QStringLiteral("coreStartFailurePanel"));
      return panel;
    }
    case CoordinatorState::Kind::starting:
      // The attempt number makes repeated starts visible; the idle case below has none to show.
      return new PreparingLinesView(PreparingLinesView::Kind::brief, coordinator_.attempt);
    case CoordinatorState::Kind::idle: return new PreparingLinesView(PreparingLinesView::Kind::brief);
  }
  return new PreparingLinesView(PreparingLinesView::Kind::brief);
}

QWidget* AuthGateView::buildError() {
  QPointer<AuthGateView> self(this);
  ErrorPanelLinks links{orNothing(ports_.openWebsite), orNothing(ports_.openDiagnosis)};
  // The relaunch action has a view of its own, built from the coordinator's state. The other
  // actions share the plain panel further down.
  if (state_->retryAction == AuthGateRetryAction::startupRelaunch) {
    StartupFailureViewModel model;
    // The text saved by applyLoginFirst names the cause of the core failure, so it is preferred to
    // the message of the update.
    model.ownerMessage = relaunchFailureMessage_ ? relaunchFailureMessage_ : state_->message;
    if (coordinator_.isFailed()) {
      model.failedState = coordinator_;
      model.coreExited = coreExitedWhileStarting(coordinator_.reason, coordinator_.launchFailure);
    }
    const bool ready = coordinator_.isReady();
    // Without a ready core the main button closes the program. With one it repeats the login-first
    // step, so the label and the handler below must follow the same flag.
    model.closeAction = !ready;
    StartupFailureViewPorts viewPorts;
    // A press drawn for a coordinator state that has changed since is ignored.
    viewPorts.primaryPressed = [self, ready](bool, bool) {
      if (!self || self->coordinator_.isReady() != ready) return;
      if (ready) {
        if (self->ports_.loginFirstManualRetry) self->ports_.loginFirstManualRetry();
      } else if (self->ports_.closeOnly) {
        self->ports_.closeOnly();
      }
    };
    viewPorts.openRescueHelp = ports_.openStartupFailureHelp;
    viewPorts.links = links;
    auto* view = new StartupFailureView(std::move(model), std::move(viewPorts));
    view->setObjectName(QStringLiteral("startGateFailurePanel"));
    return view;
  }
  ErrorPanelModel model;
  model.message = state_->message.value_or(QString());
  model.primaryLabel = localizedMessage(QStringLiteral("Retry"), QStringLiteral("gateRetry"));
  // The action is read from the state when the button is pressed. loginFirstRetry repeats only
  // that step; anything else runs the whole init again.
  model.primaryAction = [self] {
    if (!self) return;
    if (self->state_->retryAction == AuthGateRetryAction::loginFirstRetry) {
      if (self->ports_.loginFirstManualRetry) self->ports_.loginFirstManualRetry();
    } else {
      self->retryInit();
    }
  };
  // A running reset overrides the error text: the panel turns busy and names the current step
  // instead.
  if (state_->busyStep) {
    model.busy = true;
    model.message = localizedMessage(QStringLiteral("Resetting local data… (%1)"), QStringLiteral("gateResetBusy"))
                        .arg(*state_->busyStep);
  }
  // The reset and solution buttons get an action only when showError was called with showHelp.
  if (state_->showHelp) {
    model.resetAction = orNothing(ports_.resetLocalData);
    model.solutionAction = [self] {
      if (!self) return;
      // False when there is no help port or when the port could not open the topic; in both cases
      // the user gets a notice instead of a button that seems dead.
      const bool opened = self->ports_.openHelp && self->ports_.openHelp(self->state_->helpTopic);
      if (!opened && self->ports_.notice)
        self->ports_.notice(localizedMessage(QStringLiteral("The solutions cannot be opened right now, please try "
                                                            "again later"),
                                             QStringLiteral("gateHelpUnavailable")),
                            std::chrono::milliseconds(4000));
    };
  }
  auto* panel = new ErrorActionPanel(std::move(model), {});
  panel->setObjectName(QStringLiteral("gateErrorPanel"));
  return panel;
}

}  // namespace quorvex
