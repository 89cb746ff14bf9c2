/*
 * Builds the gate from a session that supplies the steps, an initialiser, a login-first
 * orchestrator and a view, and ties them together with callbacks. The session's flows reach the
 * view through screen(), while the view reaches the services and the host's callbacks through
 * viewPorts(). Callbacks into the core hold it weakly, so after the gate is gone they do nothing
 * or answer false or null. The order of construction matters: the session needs screen(), and
 * gatePorts() and viewPorts() need the session.
 */
#include "root/root_gate.h"

#include "root/compose_diagnostics.h"
#include "root/compose_update.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include "account/auth_service.h"
#include "api/api_client.h"
#include "apply/security_policy.h"
#include "api/api_endpoint_settings.h"
#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "screens/account/site_open_bridge.h"
#include "screens/signin/signin_links.h"
#include "ui_common/toast/toast_host.h"
#include "profiles/subscription_service.h"
#include "screens/home/account/plan_summary_card.h"
#include "screens/signin/auth_gate_view.h"
#include "screens/signin/login_page.h"
#include "startup/attach_sequence.h"
#include "startup/gate_session.h"
#include "root/compose_payment.h"
#include "startup/core_restart.h"
#include "startup/startup_coordinator.h"
#include "state/app_controller.h"

#include <QTimer>

namespace quorvex {

// Callbacks get their weak handle from weak_from_this, which works only once a shared_ptr owns the
// object. That is why the wiring is called from RootGate's constructor and not from a constructor
// of this struct.
struct RootGate::Core : std::enable_shared_from_this<RootGate::Core> {
  AppContext* context = nullptr;
  std::weak_ptr<AppController> controller;
  RootGatePorts ports;
  // One object shared with the initialiser and the view: the phase and the mounted flag read here
  // are the ones they hold.
  std::shared_ptr<AuthGateState> state = std::make_shared<AuthGateState>();
  // The core does not delete the view. The pointer clears itself when the widget is destroyed, so
  // it is tested before use.
  QPointer<AuthGateView> view;
  std::unique_ptr<AuthGateInit> init;
  std::unique_ptr<LoginFirstOrchestrator> loginFirst;
  std::unique_ptr<FirstRunProgress> firstRun;
  std::optional<QPropertyNotifier> statusWatch;
  // The status last handled by the watch. It starts empty, so a first notification without a user
  // counts as no change.
  std::optional<QString> lastStatus;

  // Optional because it is built from screen(), which needs an existing core. gatePorts(),
  // viewPorts() and openFirstRun() dereference it, so it must be filled before they run.
  std::optional<GateSession> session;

  AuthService& auth() { return context->service<AuthService>(); }
  SubscriptionService& subscriptions() { return context->service<SubscriptionService>(); }

  void wireSubscriptions();
  GateScreen screen();
  AuthGatePorts gatePorts();
  AuthGateViewPorts viewPorts();
  void showLoginFirst(const LoginFirstState& s);
  void openFirstRun();
};

namespace {

// A QCoro task starts at once and carries on when its task object is dropped. The view's signOut
// port relies on this, as it ignores the returned task.
QCoro::Task<> signOutThrough(AuthService* auth) {
  auto leaving = auth->logout();
  co_await std::move(leaving);
}

// Gives a plain callback the task type the sign-in page expects. There is no suspension, so the
// stop has already run when the call returns; an empty callback gives a finished task.
QCoro::Task<> stopThrough(std::function<void()> stop) {
  if (stop) stop();
  co_return;
}

void openWeb(AppContext* context, const QString& path) {
  ApiEndpointSettings& endpoints = context->service<ApiEndpointSettings>();
  // Nothing waits for the result; naming it and marking it unused only avoids a warning about a
  // discarded value.
  auto opening = openUrlOrCopy(endpoints.urlFor(endpoints.webDomain(), path));
  Q_UNUSED(opening);
}

}  // namespace

void RootGate::Core::wireSubscriptions() {
  // The profile list comes from the profile services and the apply's
  // dispatches from the apply's composition; what is left here are the
  // session and start-up answers.
  SubscriptionPorts& sp = subscriptions().ports();
  AuthService* a = &auth();
  std::weak_ptr<AppController> weak = controller;
  sp.authGeneration = [a] { return static_cast<qint64>(a->currentGeneration()); };
  // A controller that is gone answers false, the same as one that is not initialised yet.
  sp.isInitialised = [weak] {
    auto c = weak.lock();
    return c && c->state().initProvider.value();
  };
  AppContext* ctx = context;
  // Looked up when asked, so the wiring does not need the coordinator to exist yet.
  sp.coordinatorState = [ctx] { return ctx->require<StartupCoordinator>().state().text(); };
  sp.restartStartup = [](QString reason) { return restartStartup(std::move(reason)); };
  sp.getConfig = [ctx] {
    return ctx->service<ApiClient>().get(QStringLiteral("/client-api/v1/subscription/clash-config"));
  };
  context->require<PortAudit>().check(QStringLiteral("SubscriptionPorts"), sp);
}

// The gate's screen over its view, as the session flows see it.
GateScreen RootGate::Core::screen() {
  std::weak_ptr<Core> weak = weak_from_this();
  // Wraps an action so that it runs only while both the core and its view exist. The lock is held
  // for the whole call, so the core cannot vanish midway. The variadic arguments let one helper
  // serve actions with a value, such as setPhase, and without one, such as enterMainShell.
  auto withView = [weak](auto act) {
    return [weak, act](auto... args) {
      if (auto c = weak.lock(); c && c->view) act(*c, args...);
    };
  };
  GateScreen s;
  s.mounted = [weak] {
    auto c = weak.lock();
    return c && c->state->mounted;
  };
  // Stricter than mounted: the widget must exist too. If the view is destroyed while the flag is
  // still true, mounted answers true and shown answers false.
  s.shown = [weak] {
    auto c = weak.lock();
    return c && c->view && c->state->mounted;
  };
  s.setPhase = withView([](Core& c, AuthGatePhase phase) { c.view->setPhase(phase); });
  s.enterMainShell = withView([](Core& c) { c.view->enterMainShell(); });
  s.firstRunProgress = withView([](Core& c, double progress) { c.view->setFirstRunProgress(progress); });
  s.configLoadFailed = withView([](Core& c, QString text) { c.view->configLoadFailed(std::move(text)); });
  s.openFirstRun = [weak] {
    if (auto c = weak.lock()) c->openFirstRun();
  };
  // The orchestrator is created after this screen and from the session that holds it. This
  // callback and the retry below reach for it only when called, so neither may be called before
  // the constructor has built it.
  s.startLoginFirst = [weak] {
    if (auto c = weak.lock()) c->loginFirst->start();
  };
  s.retryLoginFirst = [weak] {
    if (auto c = weak.lock()) c->loginFirst->manualRetry();
  };
  s.closeRoutesAboveFirst = [weak] {
    if (auto c = weak.lock(); c && c->ports.closeRoutesAboveFirst) c->ports.closeRoutesAboveFirst();
  };
  s.exit = [weak] {
    if (auto c = weak.lock(); c && c->ports.exit) c->ports.exit();
  };
  context->require<PortAudit>().check(QStringLiteral("GateScreen"), s);
  return s;
}

// Translates the orchestrator's state into the view's own update type, so the view needs to know
// nothing of the orchestrator.
void RootGate::Core::showLoginFirst(const LoginFirstState& s) {
  if (!view) return;
  LoginFirstUpdate update;
  switch (s.phase) {
    // Idle sends no update: the view keeps whatever it was showing.
    case LoginFirstPhase::idle: return;
    case LoginFirstPhase::starting: update.kind = LoginFirstUpdate::Kind::loadingConfig; break;
    case LoginFirstPhase::preparing: update.kind = LoginFirstUpdate::Kind::preparing; break;
    case LoginFirstPhase::hardCapWaiting: update.kind = LoginFirstUpdate::Kind::waitingForLines; break;
    case LoginFirstPhase::finished:
      update.kind = LoginFirstUpdate::Kind::failed;
      // The code, message and slow-start flag are copied only from an outcome that is present and
      // not ok. An outcome without an error text gives an empty message, and hasErrorDetails still
      // becomes true.
      if (s.outcome && !s.outcome->ok()) {
        update.errorCode = s.outcome->code;
        update.errorMessage = s.outcome->error.value_or(QString());
        update.hasErrorDetails = true;
        update.slowStart = s.outcome->slowStart;
      }
      break;
  }
  view->applyLoginFirst(update);
}

void RootGate::Core::openFirstRun() {
  if (!view) return;
  view->setPhase(AuthGatePhase::configLoading);
  FirstRunPorts p = session->firstRunPorts();
  context->require<PortAudit>().check(QStringLiteral("FirstRunPorts"), p);
  // Opening again replaces the former progress object, which is destroyed at this assignment,
  // before the new one opens.
  firstRun = std::make_unique<FirstRunProgress>(std::move(p));
  firstRun->open();
}

AuthGatePorts RootGate::Core::gatePorts() {
  std::weak_ptr<Core> weak = weak_from_this();
  // Starts from the session's own ports; the two assignments below replace only what needs the
  // host's callbacks.
  AuthGatePorts p = session->gatePorts();
  // Offline, the stored configuration serves; the session's services start.
  p.startOfflineSession = [weak] {
    if (auto c = weak.lock(); c && c->ports.startSessionServices) c->ports.startSessionServices();
  };
  p.subscribeAuthState = [weak] {
    auto c = weak.lock();
    if (!c || !c->ports.subscribeSignOut) return;
    // The predicate handed out may outlive the gate. Capturing the strong pointer instead would
    // keep the core alive for as long as the subscription holds it.
    std::weak_ptr<Core> mounted = c;
    c->ports.subscribeSignOut([mounted] {
      auto gate = mounted.lock();
      return gate && gate->state->mounted;
    });
  };
  context->require<PortAudit>().check(QStringLiteral("AuthGatePorts"), p);
  return p;
}

AuthGateViewPorts RootGate::Core::viewPorts() {
  AppContext* ctx = context;
  AuthService* a = &auth();
  std::weak_ptr<Core> weak = weak_from_this();
  AuthGateViewPorts p;
  p.runInit = [weak]() -> QCoro::Task<> {
    auto c = weak.lock();
    // A gone core still gives a task, one already finished, so the caller can await the result in
    // either case.
    if (!c) return []() -> QCoro::Task<> { co_return; }();
    // This lambda is no coroutine: it returns the initialiser's task and releases its lock at
    // once, so it does not keep the core alive during the run.
    return c->init->run();
  };
  p.shellFactory = [weak]() -> QWidget* {
    auto c = weak.lock();
    return c && c->ports.shell ? c->ports.shell() : nullptr;
  };
  // Captures a copy of the session, so the page can mark a new registration without going through
  // the core. The ports are put together anew for each page built.
  p.loginPageFactory = [weak, ctx, gateSession = *session](std::function<void()> onLoginSuccess) -> QWidget* {
    auto c = weak.lock();
    LoginPagePorts lp;
    lp.requests = accountSigninRequests(*ctx);
    joinSigninUpdates(lp.requests);
    ctx->require<PortAudit>().check(QStringLiteral("SigninRequests"), lp.requests);
    lp.activitySource = &ctx->service<ApiClient>();
    if (c) {
      // The page receives copies of the host's callbacks and no longer depends on the core for
      // them. If the core is already gone, they stay unset.
      lp.proxyRunning = c->ports.proxyRunning;
      lp.stopProxy = [stop = c->ports.stopProxy] { return stopThrough(stop); };
    }
    lp.openWebsite = [ctx] { openWeb(ctx, QString()); };
    lp.launchUrl = [ctx](QString url) { return launchViaWorkingDomain(ctx, std::move(url)); };
    lp.copyToClipboard = [](QString text) { QGuiApplication::clipboard()->setText(text); };
    lp.markJustRegistered = [gateSession] { gateSession.markJustRegistered(); };
    lp.extendedProbe = [ctx] { return rediscoverServiceHost(ctx); };
    lp.openDiagnosis = diagnosisPageOpener(*ctx);
    if (c) lp.back = c->ports.back;
    ctx->require<PortAudit>().check(QStringLiteral("LoginPagePorts"), lp);
    return new LoginPage(std::move(onLoginSuccess), std::move(lp));
  };
  // The post-login ports are made at each sign-in, not once when the view is built.
  p.onLoginSuccess = [ctx, session = *session] { runPostLoginBoot(ctx, session.postLoginPorts()); };
  p.loginFirstManualRetry = session->loginFirstPorts().loginRetry;
  p.openWebsite = [ctx] { openWeb(ctx, QStringLiteral("/user")); };
  p.signOut = [a] { signOutThrough(a); };
  p.closeOnly = session->loginFirstPorts().closeOnlyExit;
  p.currentUser = [a] { return a->currentUser(); };
  p.planSummaryCard = [](const UserInfo& user) -> QWidget* { return new PlanSummaryCard(user); };
  p.afterShellShown = [weak] {
    if (auto c = weak.lock(); c && c->ports.afterShellShown) c->ports.afterShellShown();
  };
  p.back = [weak](QString tag) {
    if (auto c = weak.lock(); c && c->ports.back) c->ports.back(std::move(tag));
  };
  p.openShop = [weak] {
    if (auto c = weak.lock(); c && c->ports.openShop) c->ports.openShop();
  };
  p.configFailurePanel = [weak](const CoordinatorState& failed) -> QWidget* {
    auto c = weak.lock();
    return c && c->ports.configFailurePanel ? c->ports.configFailurePanel(failed) : nullptr;
  };
  p.notice = [](QString text, std::chrono::milliseconds duration) {
    showToast(text, std::nullopt, false, duration);
  };
  p.clearJustRegistered = [session = *session] { session.clearJustRegistered(); };
  p.showAccountBlockDialog = [weak, ctx] {
    if (auto c = weak.lock(); c && c->view) openAccountBlockDialog(*ctx, c->view, AccountBlockDialogOpener::authGate);
  };
  std::weak_ptr<AppController> ctrl = controller;
  p.enforceSecurityPolicy = [a, ctrl] {
    if (auto c = ctrl.lock()) enforceExternalControllerClosed(*a, *c);
  };
  // The view is passed as a getter because it is built from these very ports and does not exist
  // yet.
  joinRescueGateView(*ctx, p, state, [weak]() -> AuthGateView* {
    auto c = weak.lock();
    return c ? c->view.data() : nullptr;
  });
  context->require<PortAudit>().check(QStringLiteral("AuthGateViewPorts"), p);
  return p;
}

RootGate::RootGate(AppContext& context, std::shared_ptr<AppController> controller,
                   RootGatePorts ports)
    : core_(std::make_shared<Core>()) {
  core_->context = &context;
  core_->controller = controller;
  core_->ports = std::move(ports);
  // Needs the context and the controller set just above, since the closures copy both.
  core_->wireSubscriptions();
  core_->session.emplace(context, controller, core_->screen());
  PortAudit& audit = context.require<PortAudit>();
  audit.check(QStringLiteral("GateSessionPorts"), core_->session->sessionPorts());
  audit.check(QStringLiteral("PostLoginPorts"), core_->session->postLoginPorts());
  LoginFirstPorts loginFirstPorts = core_->session->loginFirstPorts();
  audit.check(QStringLiteral("LoginFirstPorts"), loginFirstPorts);
  core_->loginFirst = std::make_unique<LoginFirstOrchestrator>(std::move(loginFirstPorts));
  std::weak_ptr<Core> weak = core_;
  // Registered before anything can start the orchestrator, so its first state already reaches the
  // view.
  core_->loginFirst->onStateChanged([weak](const LoginFirstState& s) {
    if (auto c = weak.lock()) c->showLoginFirst(s);
  });
  core_->init = std::make_unique<AuthGateInit>(context, core_->state, core_->gatePorts());
  core_->view = new AuthGateView(core_->state, core_->viewPorts());
  core_->view->setAttachFailureSource(context.service<AttachSequence>().bindablePublished());
  core_->view->setCoordinatorSource(context.require<StartupCoordinator>().bindableState());
  // A change of the account's status to a blocked one asks the gate.
  AuthService* auth = &core_->auth();
  core_->statusWatch = auth->bindableCurrentUser().addNotifier([weak, auth] {
    // The block notice follows the record: read both on the next turn.
    QTimer::singleShot(0, [weak, auth] {
      // The user record also changes for reasons other than its status, and those are dropped by
      // the comparison. Going from no user to status A without a block notice only records A;
      // going on to B with a notice tells the view once, and a further change that leaves B alone
      // does nothing.
      auto c = weak.lock();
      if (!c || !c->view) return;
      const auto user = auth->currentUser();
      const std::optional<QString> status = user ? std::optional(user->accountStatus) : std::nullopt;
      if (status == c->lastStatus) return;
      c->lastStatus = status;
      if (auth->blockNotice()) c->view->applyAccountStatus(status);
    });
  });
}

RootGate::~RootGate() {
  // A callback may still hold the core for a moment. Clearing the shared flag makes the mounted
  // checks answer false even then.
  core_->state->mounted = false;
  if (core_->firstRun) core_->firstRun->close();
}

AuthGateView* RootGate::view() const { return core_->view; }

// Resets the orchestrator only; unlike showLoginAfterSignOut it leaves the view's phase as it is.
void RootGate::resetLoginFirst() {
  if (core_->loginFirst) core_->loginFirst->reset();
}

void RootGate::showLoginAfterSignOut() {
  if (!core_->view) return;
  // Ended by the service rather than the user: the sign-in page says so.
  const bool expired = core_->auth().takeSessionExpired();
  // The start-up check and the sign-in itself decide their own next page;
  // every screen after a sign-in (the first configuration's loading and
  // waiting screens, its failure, the disabled account) gives way to the
  // login page.
  switch (core_->state->phase) {
    case AuthGatePhase::splash:
    case AuthGatePhase::login:
    case AuthGatePhase::fakeSignIn:
      return;
    default:
      break;
  }
  core_->loginFirst->reset();
  // Written to the shared state before setPhase, so the text is already there when the login phase
  // begins. After an ordinary sign-out the state's message is left untouched.
  if (expired)
    core_->state->message = localizedMessage(QStringLiteral("Your session has ended. Please sign in again."),
                                             QStringLiteral("signinSessionEnded"));
  core_->view->setPhase(AuthGatePhase::login);
}

bool RootGate::showsLogin() const {
  // Read from the shared state, so the answer does not depend on the widget still existing.
  return core_->state->phase == AuthGatePhase::login;
}

void RootGate::start() {
  if (core_->view) core_->view->start();
}

}  // namespace quorvex
