// Every way a session begins after a sign-out ends on the dashboard with the
// start-up done: a sign-in, a registration (its first-run view and
// welcome), a sign-in with a password just reset, and the stored session
// of the next start. The sign-out leaves the start-up idle; nothing but the
// new session brings it back.
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "account/auth_service.h"
#include "client_run.h"
#include "dev_service.h"
#include "screens/home/dashboard_page.h"
#include "screens/signin/account_forms.h"
#include "screens/signin/signin_widgets.h"
#include "screens/signin/welcome_screens.h"
#include "startup/startup_coordinator.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// The reset case changes this account's password, but each pass of the test starts its own service
// in a new folder, so the pair holds again in the next pass.
const QString kDemo = QStringLiteral("demo@quorvex.test");
const QString kDemoPassword = QStringLiteral("demo-password");

// Null when there is no root navigator or when another page lies on top of the gate. Polling
// callers look it up anew each time and test it for null.
AuthGateView* gateOf(ClientRun& run) {
  PageNavigator* root = run.window->rootNavigator();
  return root ? qobject_cast<AuthGateView*>(root->top()) : nullptr;
}

// Searches all descendants of the window but skips hidden ones, so a page that is built and not
// yet shown doesn't count. Null means "not yet", which lets callers poll it with eventually().
template <class Page>
Page* shownPage(ClientRun& run) {
  for (Page* page : run.window->findChildren<Page*>())
    if (page->isVisible()) return page;
  return nullptr;
}

// Asks the service double for the mailed code. An empty string means no code is there yet, so
// callers repeat the call until it isn't empty. The type, "register" or "reset", keeps the two
// kinds of mail apart.
QString mailedCode(DevService& service, const QString& email, const QString& type) {
  const auto answer =
      service.control("GET", "/__control/mail?email=" + email.toStdString() + "&type=" + type.toStdString());
  return answer.contains("code") ? QString::fromStdString(answer["code"].get<std::string>()) : QString();
}

// What the user sees and what stands behind it once a session has begun.
std::string sessionState(ClientRun& run, AppContext& context) {
  AuthGateView* gate = gateOf(run);
  const CoordinatorState coordinator = context.service<StartupCoordinator>().state();
  std::string text = "gate=" + (gate ? gate->screenName().toStdString() : std::string("(none)")) +
                     " coordinator=" + coordinator.typeName().toStdString();
  // The page is added only once there is a shell, so the text can also be built while the login
  // page is up. On the tools page it would end in " page=" and that label's name.
  if (run.root->shell())
    text += " page=" + memberName(run.root->controller()->state().currentPageLabelProvider.value()).toStdString();
  return text;
}

// Asks for every layer in the same poll: the gate in its home phase with a shell, the start-up
// ready, and a visible dashboard that is also the current label. One of them alone could hold
// while the others are still on their way. The shell is checked before the controller's state is
// read.
bool onTheDashboard(ClientRun& run, AppContext& context) {
  AuthGateView* gate = gateOf(run);
  if (!gate || gate->state().phase != AuthGatePhase::home || !run.root->shell()) return false;
  if (!context.service<StartupCoordinator>().state().isReady()) return false;
  auto* dashboard = shownPage<DashboardPage>(run);
  return dashboard && run.root->controller()->state().currentPageLabelProvider.value() == PageLabel::dashboard;
}

// Leaves the dashboard before signing out, so a current label left over from the old session would
// be tools and couldn't satisfy onTheDashboard() later.
void signOutFromTheToolsPage(ClientRun& run, AppContext& context) {
  run.root->shell()->toPage(PageLabel::tools);
  ASSERT_TRUE(eventually([&] {
    return run.root->controller()->state().currentPageLabelProvider.value() == PageLabel::tools;
  }, 10s));
  // The task is kept so the wait can cover its end as well as the gate's phase. The login page
  // must exist too, because the registration and reset helpers look it up right away and use it.
  auto leaving = context.service<AuthService>().logout();
  ASSERT_TRUE(eventually([&] {
    AuthGateView* gate = gateOf(run);
    return gate && gate->state().phase == AuthGatePhase::login && leaving.isReady() &&
           gate->findChild<LoginPage*>() != nullptr;
  }, 30s)) << sessionState(run, context);
  EXPECT_TRUE(context.service<StartupCoordinator>().idleSinceAuthBoundary())
      << "the sign-out ends the start-up: " << sessionState(run, context);
}

// Expects the gate on its login page, as signOutFromTheToolsPage() leaves it. It returns void
// because ASSERT_ macros leave the function with a plain return.
void registerThroughThePage(ClientRun& run, AppContext& context, DevService& service, const QString& email) {
  LoginPage* login = gateOf(run)->findChild<LoginPage*>();
  ASSERT_NE(login, nullptr);
  login->registerButton()->click();
  RegisterPage* page = nullptr;
  // The lambda assigns as it polls, so page is set once the wait succeeds. The waits for the code
  // and the welcome work the same way.
  ASSERT_TRUE(eventually([&] { return (page = shownPage<RegisterPage>(run)) != nullptr; }, 10s));
  page->emailCode()->email()->setText(email);
  page->emailCode()->requestCode();
  QString code;
  ASSERT_TRUE(eventually([&] { return !(code = mailedCode(service, email, "register")).isEmpty(); }, 20s))
      << "no code mailed";
  page->emailCode()->code()->setText(code);
  page->password()->setText(QStringLiteral("fresh-secret-1"));
  page->confirmation()->setText(QStringLiteral("fresh-secret-1"));
  page->invite()->setText(QStringLiteral("DEMO2024"));
  // The mail can be readable at the service before the page's own request has ended, so the form
  // is submitted only after sending() turns false.
  ASSERT_TRUE(eventually([&] { return !page->emailCode()->sending(); }, 20s));
  page->submit();
  // The first-run view runs its whole animation before the welcome.
  WelcomeScreen* welcome = nullptr;
  ASSERT_TRUE(eventually([&] { return (welcome = shownPage<WelcomeScreen>(run)) != nullptr; }, 120s))
      << sessionState(run, context) << " error=" << (page ? page->errorText().toStdString() : "");
  welcome->startButton()->click();
}

void resetThroughThePage(ClientRun& run, DevService& service, const QString& email, const QString& password) {
  LoginPage* login = gateOf(run)->findChild<LoginPage*>();
  ASSERT_NE(login, nullptr);
  // The address is typed on the login page only. The reset page isn't given one here, so the wait
  // for a code mailed to this address also shows that it was carried over.
  login->emailField()->setText(email);
  login->forgotButton()->click();
  // A QPointer, because the page may be deleted after the submit. It then turns null, and the last
  // wait accepts a page that is gone as well as one that is hidden.
  QPointer<ResetPasswordPage> page;
  ASSERT_TRUE(eventually([&] { return (page = shownPage<ResetPasswordPage>(run)) != nullptr; }, 10s));
  page->emailCode()->requestCode();
  QString code;
  ASSERT_TRUE(eventually([&] { return !(code = mailedCode(service, email, "reset")).isEmpty(); }, 20s))
      << "no code mailed";
  page->emailCode()->code()->setText(code);
  page->password()->setText(password);
  page->confirmation()->setText(password);
  ASSERT_TRUE(eventually([&] { return !page->emailCode()->sending(); }, 20s));
  page->submit();
  ASSERT_TRUE(eventually([&] { return !page || !page->isVisible(); }, 20s))
      << (page ? page->errorText().toStdString() : std::string());
}

enum class Begin { signIn, registration, resetPassword, storedSession };

TEST(SessionBegin, EveryWayASessionBeginsAfterASignOutReachesTheDashboard) {
  for (const Begin begin : {Begin::signIn, Begin::registration, Begin::resetPassword, Begin::storedSession}) {
    SCOPED_TRACE(begin == Begin::signIn           ? "sign-in"
                 : begin == Begin::registration   ? "registration"
                 : begin == Begin::resetPassword  ? "sign-in after a password reset"
                                                  : "stored session at the next start");
    // A new folder and home for each pass, so an account registered or a password changed in one
    // case isn't there in the next.
    QTemporaryDir kept(QDir::tempPath() + QStringLiteral("/session-begin-double-XXXXXX"));
    ASSERT_TRUE(kept.isValid());
    TempHome home;
    // Declared outside the inner block, so the same service keeps running while the stored-session
    // case stops its first client and starts the second.
    DevService service({"127.0.0.2", "127.0.0.3"}, {"--keep-state"}, kept.path() + QStringLiteral("/service"));
    ASSERT_TRUE(service.ok());
    {
      ClientRun run;
      run.start(home.context(), service.localRun());
      run.signIn(home.context(), kDemo, kDemoPassword);
      ASSERT_TRUE(eventually([&] { return onTheDashboard(run, home.context()); }, 30s))
          << sessionState(run, home.context());
      signOutFromTheToolsPage(run, home.context());
      switch (begin) {
        case Begin::signIn:
        // The stored-session case signs in here as well, since the sign-out ended the first
        // session and the next start needs a new one to find.
        case Begin::storedSession:
          run.signIn(home.context(), kDemo, kDemoPassword);
          break;
        case Begin::registration:
          registerThroughThePage(run, home.context(), service, QStringLiteral("new-user@quorvex.test"));
          break;
        case Begin::resetPassword:
          resetThroughThePage(run, service, kDemo, QStringLiteral("renewed-secret-1"));
          // The reset itself begins no session in this test. Signing in with the new password
          // does, and it also shows that the service took the change.
          run.signIn(home.context(), kDemo, QStringLiteral("renewed-secret-1"));
          break;
      }
      // The stored-session case is judged after the restart below, not here.
      if (begin != Begin::storedSession) {
        EXPECT_TRUE(eventually([&] { return onTheDashboard(run, home.context()); }, 60s))
            << sessionState(run, home.context());
        // Either a connection or a non-empty group list is enough, so the check doesn't depend on
        // the client having connected yet.
        EXPECT_TRUE(eventually([&] { return run.connected() || !run.root->controller()->state().groupsProvider.value().isEmpty(); }, 30s))
            << "the new session's lines reach the core";
      }
      run.stop(home.context());
    }
    if (begin != Begin::storedSession) continue;
    // The first client is stopped and destroyed by now, so nothing of it still uses the context
    // being replaced.
    home.restartContext();
    ClientRun again;
    // No signIn() follows, so only the session kept in the home can bring this client to the
    // dashboard.
    again.start(home.context(), service.localRun());
    EXPECT_TRUE(eventually([&] { return onTheDashboard(again, home.context()); }, 60s))
        << sessionState(again, home.context());
    again.stop(home.context());
  }
}

}  // namespace
}  // namespace quorvex::test
