// Registration and password reset against the service double: the e-mailed
// code, the countdown, the service's refusals and the states each success
// leads to.
#include "screens/signin/account_forms.h"

#include <QLineEdit>
#include <QThread>

#include "account_test_support.h"
#include "l10n/localized_message.h"
#include "screens/signin/signin_widgets.h"
#include "shell/navigation/page_navigator.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex::test {
namespace {

// Runs the event loop until done() holds or 2000 rounds have passed. Each round also sleeps 2 ms,
// so a condition that never comes true ends the wait after at least four seconds instead of
// hanging the test. Giving up is not reported: the expectations after the call have to tell a
// timeout from success.
void pump(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

// Accepts a recorded body either as a string of JSON text, which is parsed here, or as a JSON
// value. The lookup is on a const value and cannot add the key, so the record must have a body.
Json bodyOf(const Json& recorded) {
  const auto& b = recorded["body"];
  return b.is_string() ? Json::parse(b.get<std::string>()) : b;
}

QStringList toastTexts(const ToastHost& host) {
  QStringList out;
  for (const ToastEntry& entry : host.shown()) out << entry.text;
  return out;
}

// Keeps a sign-in page at the root of the navigator and pushes the form under test above it, so
// closing the form leaves `login` on top. The callbacks given to the pages only count their calls.
class Forms : public AccountDoubleTest {
 protected:
  // The base set-up comes first because the following lines take services from context(). English
  // is loaded because the tests compare interface texts such as "Send code" literally.
  void SetUp() override {
    AccountDoubleTest::SetUp();
    loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
    toasts = std::make_unique<ToastHost>(&clock);
    context().service<ToastService>().setHost(toasts.get());
    navigator.resize(800, 700);
    login = new LoginPage([this] { ++successes; }, LoginPagePorts{accountSigninRequests(context())});
    navigator.setRoot(login);
  }
  // The service was given a plain pointer to a host this fixture owns, so the pointer is withdrawn
  // before the base tears down and before `toasts` is destroyed.
  void TearDown() override {
    context().service<ToastService>().setHost(nullptr);
    AccountDoubleTest::TearDown();
  }

  // The page gets the fake clock, so its countdown moves only when a test advances `clock`. The
  // test does not delete the page; popping it from the navigator ends its life.
  RegisterPage* openRegister() {
    auto* page = new RegisterPage([this] { ++successes; }, accountSigninRequests(context()),
                                  [this] { ++justRegistered; }, &clock);
    navigator.push(page);
    return page;
  }
  // Connects the page's success signal to the sign-in page before the page is shown, which is how
  // the address reaches the e-mail field there.
  ResetPasswordPage* openReset(const QString& email) {
    auto* page = new ResetPasswordPage(email, accountSigninRequests(context()), &clock);
    QObject::connect(page, &ResetPasswordPage::succeeded, login, &LoginPage::takeResetEmail);
    navigator.push(page);
    return page;
  }
  // Returns once sending() is false, which is also the case when the click started no request.
  // Callers therefore check the countdown or the error text to learn how it went.
  void sendCode(EmailCodeForm* form) {
    form->sendButton()->click();
    pump([&] { return !form->sending(); });
  }

  // A fake clock drives the countdown; requests run on real time.
  FakeClock clock;
  // Declared after `clock`, as is the navigator with its pages: members are destroyed in reverse
  // order, so the objects holding a pointer to the clock go first.
  std::unique_ptr<ToastHost> toasts;
  PageNavigator navigator;
  LoginPage* login = nullptr;
  int successes = 0, justRegistered = 0;
};

TEST_F(Forms, RegistrationWithTheMailedCodeSignsTheNewUserIn) {
  const QString email = QStringLiteral("new.user@quorvex.test");
  RegisterPage* page = openRegister();
  page->emailCode()->email()->setText(email);
  sendCode(page->emailCode());
  EXPECT_EQ(page->errorText(), QString());
  // The fake clock has not moved since the code was sent, so the countdown still stands at its
  // full 60.
  EXPECT_EQ(page->emailCode()->countdown(), 60);
  EXPECT_EQ(page->emailCode()->sendButton()->text(), QStringLiteral("60s"));
  EXPECT_FALSE(page->emailCode()->sendButton()->isEnabled());
  const QString code = mailedCode(email, "register");
  ASSERT_EQ(code.size(), 6);
  // The spaces around the code and the invite code must be gone in the request. The password is
  // eight spaces, so trimming it would leave nothing and the body check below would fail.
  page->emailCode()->code()->setText(" " + code + " ");
  page->password()->setText(QString(8, u' '));
  page->confirmation()->setText(QString(8, u' '));
  page->invite()->setText(QStringLiteral(" DEMO2024 "));
  LogCapture logs;
  page->submit();
  // submit() returns with the request still pending, so the locked controls can be checked before
  // the event loop runs again.
  EXPECT_FALSE(page->submitButton()->isEnabled());
  EXPECT_FALSE(page->loginLink()->isEnabled());
  // Also ends on an error text, so a refusal fails at once with its message instead of using up
  // the whole wait.
  pump([&] { return successes > 0 || !page->errorText().isEmpty(); });
  EXPECT_EQ(page->errorText(), QString());
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(justRegistered, 1);
  EXPECT_EQ(auth().authState(), AuthState::authenticated);
  // Sent trimmed, the password exactly as typed.
  const auto sent = service().requests("/client-api/v1/auth/register");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(bodyOf(sent[0])["email_code"], code.toStdString());
  EXPECT_EQ(bodyOf(sent[0])["invite_code"], "DEMO2024");
  EXPECT_EQ(bodyOf(sent[0])["password"], std::string(8, ' '));
  EXPECT_FALSE(logs.mentions(email));
}

TEST_F(Forms, ServiceRefusalsShowTheirMessageAndThePageStays) {
  const QString email = QStringLiteral("second@quorvex.test");
  RegisterPage* page = openRegister();
  page->emailCode()->email()->setText(email);
  sendCode(page->emailCode());
  // Six digits satisfy the form's own check, so the request goes out and the refusal comes from
  // the service.
  page->emailCode()->code()->setText(QStringLiteral("000000"));
  page->password()->setText(QStringLiteral("password1"));
  page->confirmation()->setText(QStringLiteral("password1"));
  page->invite()->setText(QStringLiteral("NOPE"));
  page->submit();
  pump([&] { return !page->loading(); });
  // The catalog is English, yet the Chinese text is expected: the service's message is shown as it
  // was sent.
  EXPECT_EQ(page->errorText(), QString::fromUtf8("邀请码无效"));
  EXPECT_EQ(navigator.top(), page);
  EXPECT_EQ(successes, 0);
  // The countdown survives the failure.
  EXPECT_EQ(page->emailCode()->countdown(), 60);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(page->emailCode()->sendButton()->text(), QStringLiteral("59s"));
  clock.advance(std::chrono::seconds(59));
  EXPECT_EQ(page->emailCode()->countdown(), 0);
  EXPECT_EQ(page->emailCode()->sendButton()->text(), QStringLiteral("Send code"));
  EXPECT_TRUE(page->emailCode()->sendButton()->isEnabled());
}

TEST_F(Forms, RefusedCodeRequestLeavesTheCountdownAtZero) {
  RegisterPage* page = openRegister();
  page->emailCode()->email()->setText(kDemoEmail);  // taken
  sendCode(page->emailCode());
  EXPECT_EQ(page->errorText(), QString::fromUtf8("该邮箱已注册"));
  EXPECT_EQ(page->emailCode()->countdown(), 0);
  EXPECT_TRUE(page->emailCode()->sendButton()->isEnabled());
  page->emailCode()->email()->setText(QStringLiteral("fresh@quorvex.test"));
  // The refusal started no countdown, so the same page can ask again at once for another address;
  // the accepted request also clears the old error.
  sendCode(page->emailCode());
  EXPECT_EQ(page->emailCode()->countdown(), 60);
  EXPECT_EQ(page->errorText(), QString());
}

TEST_F(Forms, InvalidAddressRequestsNoCode) {
  RegisterPage* page = openRegister();
  // 21 letters plus the 12 characters of "@example.com" make 33, one over the limit of 32.
  page->emailCode()->email()->setText(QString(21, u'a') + QStringLiteral("@example.com"));
  page->emailCode()->requestCode();
  EXPECT_FALSE(page->emailCode()->sending());
  EXPECT_EQ(page->emailCode()->email()->errorText(), QStringLiteral("Over the 32-character limit (now 33)"));
  EXPECT_TRUE(service().requests("/client-api/v1/auth/send-verify").empty());
}

TEST_F(Forms, RegistrationFormStopsAtItsValidators) {
  RegisterPage* page = openRegister();
  page->emailCode()->email()->setText(QStringLiteral("x@quorvex.test"));
  // Five digits instead of six, and the confirmation stays empty. Both fields must show their
  // error, so the check may not stop at the first bad one.
  page->emailCode()->code()->setText(QStringLiteral("12345"));
  page->password()->setText(QStringLiteral("password1"));
  page->invite()->setText(QStringLiteral("DEMO2024"));
  page->submit();
  EXPECT_FALSE(page->loading());
  EXPECT_EQ(page->emailCode()->code()->errorText(), QStringLiteral("The code has 6 digits"));
  EXPECT_EQ(page->confirmation()->errorText(), QStringLiteral("The passwords do not match"));
  EXPECT_TRUE(service().requests("/client-api/v1/auth/register").empty());
}

TEST_F(Forms, CodeAnsweredAfterThePageClosedChangesNothing) {
  QPointer<RegisterPage> page = openRegister();
  page->emailCode()->email()->setText(QStringLiteral("late@quorvex.test"));
  page->emailCode()->requestCode();
  navigator.pop();
  // processEvents() does not by itself deliver a deferred delete posted at this loop level, so it
  // is sent explicitly. The page is then gone before the answer is handled.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  pump([&] { return !service().requests("/client-api/v1/auth/send-verify").empty(); });
  // The request has reached the service by now; these rounds give its answer time to arrive with
  // no page left to take it.
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(page.isNull());
  EXPECT_EQ(navigator.top(), login);
}

TEST_F(Forms, ResetChangesThePasswordAndHandsTheAddressToSignIn) {
  const QString email = QStringLiteral("forgetful@quorvex.test");
  ASSERT_TRUE(registerNew(email, QStringLiteral("old-password")).signedIn);
  // registerNew() leaves the user signed in, and the reset is meant to start from a signed-out
  // state.
  waitRethrow(auth().logout());
  ResetPasswordPage* page = openReset("  " + email + " ");
  EXPECT_EQ(page->emailCode()->email()->text(), email);
  sendCode(page->emailCode());
  const QString code = mailedCode(email, "reset");
  ASSERT_EQ(code.size(), 6);
  page->emailCode()->code()->setText(code);
  page->password()->setText(QStringLiteral("new-password-1"));
  page->confirmation()->setText(QStringLiteral("new-password-1"));
  // Left in the sign-in page so that the check below proves that the reset empties the field, not
  // that it was empty all along.
  login->passwordField()->setText(QStringLiteral("typed before"));
  page->submit();
  EXPECT_FALSE(page->submitButton()->isEnabled());
  EXPECT_FALSE(page->emailCode()->sendButton()->isEnabled());
  pump([&] { return navigator.top() == login; });
  EXPECT_EQ(navigator.top(), login);
  EXPECT_EQ(toastTexts(*toasts), QStringList({"Your password has been reset; please sign in again"}));
  EXPECT_EQ(login->emailField()->text(), email);
  EXPECT_TRUE(login->passwordField()->text().isEmpty());
  // The new password signs in; the old one no longer does.
  EXPECT_EQ(signInAs(email, QStringLiteral("old-password")).code, 1010);
  EXPECT_EQ(signInAs(email, QStringLiteral("new-password-1")).code, 0);
}

TEST_F(Forms, ResetWithAWrongCodeShowsTheServiceMessage) {
  ResetPasswordPage* page = openReset({});
  EXPECT_TRUE(page->emailCode()->email()->text().isEmpty());
  page->emailCode()->email()->setText(kDemoEmail);
  sendCode(page->emailCode());
  page->emailCode()->code()->setText(QStringLiteral("000000"));
  page->password()->setText(QStringLiteral("new-password-1"));
  page->confirmation()->setText(QStringLiteral("new-password-1"));
  page->submit();
  pump([&] { return !page->loading(); });
  EXPECT_EQ(page->errorText(), QString::fromUtf8("验证码错误或已过期"));
  EXPECT_EQ(navigator.top(), page);
  // The old password still signs in, so the refused reset changed nothing in the account.
  EXPECT_EQ(signInAs(kDemoEmail, kDemoPassword).code, 0);
}

TEST_F(Forms, UnreachableServiceShowsTheNetworkTexts) {
  // The fault is set on each host, so no other host can answer in place of a refused one.
  for (const QString& h : service().hosts()) service().setFault(h, "refuse");
  RegisterPage* page = openRegister();
  page->emailCode()->email()->setText(QStringLiteral("nobody@quorvex.test"));
  sendCode(page->emailCode());
  EXPECT_FALSE(page->errorText().isEmpty());
  EXPECT_EQ(page->emailCode()->countdown(), 0);
}

}  // namespace
}  // namespace quorvex::test
