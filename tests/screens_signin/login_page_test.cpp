// The sign-in page: its validators, the busy text that follows the
// request's progress, cancel, the extended probe after transport failures,
// and the service double's answers shown as the page shows them.
#include "screens/signin/login_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QThread>

#include "account_test_support.h"
#include "l10n/localized_message.h"
#include "foundation/async/shared_task.h"
#include "screens/signin/signin_links.h"
#include "screens/signin/signin_validation.h"
#include "screens/signin/signin_widgets.h"
#include "shell/navigation/page_navigator.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/toast/message_bar.h"

namespace quorvex::test {
namespace {

// Until `done` holds; the minute is a guard against a hang, not a timer (a
// count of turns ran out on a busy machine before the refused hosts did).
void pump(const std::function<bool()>& done) {
  // A timeout is recorded as a non-fatal failure, so the test runs on after it; a later check that
  // fails may just follow from this one.
  if (!eventually(done, std::chrono::seconds(60))) ADD_FAILURE() << "waited a minute and it did not come";
}

TEST(SigninValidation, FieldRules) {
  AppContext context;
  // The Chinese catalogue is loaded because the table spells out the validators' messages in that
  // language.
  loadMessageCatalog({QStringLiteral("zh_CN"), std::nullopt, std::nullopt});
  struct Case {
    const char* name;
    std::function<std::optional<QString>(const QString&)> check;
    QString input;
    std::optional<QString> message;
  };
  // 21 letters and the 12 characters of "@example.com" make 33, one above the limit; `mid(1)` in
  // the table drops one letter and gives the longest address that still passes.
  const QString over33 = QString(21, u'a') + QStringLiteral("@example.com");  // 33 characters
  // A case without a message expects the input to be accepted. The table fixes which rules ignore
  // outer blanks: a blank e-mail counts as missing, not malformed, and " 123456 " passes as six
  // digits although it is eight characters long. Passwords keep their blanks, so one space is a
  // password at sign-in and eight spaces are long enough for a new one. Lambdas wrap the
  // validators that take a second argument, to fit the one-argument `check`.
  const Case cases[] = {
      {"e-mail of 33", validateEmail, over33, QString::fromUtf8("超过 32 字符上限（当前 33）")},
      {"e-mail of 32", validateEmail, over33.mid(1), std::nullopt},
      {"blank e-mail", validateEmail, QStringLiteral("   "), QString::fromUtf8("请输入邮箱")},
      {"no @", validateEmail, QStringLiteral("user.example.com"), QString::fromUtf8("邮箱格式不正确")},
      {"empty password", validateLoginPassword, QString(), QString::fromUtf8("请输入密码")},
      {"blank password is a password", validateLoginPassword, QStringLiteral(" "), std::nullopt},
      {"empty code", validateCode, QStringLiteral("  "), QString::fromUtf8("请输入验证码")},
      {"five digits", validateCode, QStringLiteral("12345"), QString::fromUtf8("验证码为 6 位数字")},
      {"seven digits", validateCode, QStringLiteral("1234567"), QString::fromUtf8("验证码为 6 位数字")},
      {"six with blanks", validateCode, QStringLiteral(" 123456 "), std::nullopt},
      {"e-mailed code with blanks", validateEmailCode, QStringLiteral(" 123456 "), std::nullopt},
      {"eight spaces", [](const QString& t) { return validateNewPassword(t, false); }, QString(8, u' '), std::nullopt},
      {"seven characters", [](const QString& t) { return validateNewPassword(t, false); }, QStringLiteral("1234567"),
       QString::fromUtf8("密码至少 8 位")},
      {"empty new password", [](const QString& t) { return validateNewPassword(t, true); }, QString(),
       QString::fromUtf8("请输入新密码")},
      {"empty confirmation", [](const QString& t) { return validateConfirmation(t, QStringLiteral("password1")); },
       QString(), QString::fromUtf8("两次密码不一致")},
      {"blank invite", validateInviteCode, QStringLiteral(" "), QString::fromUtf8("请输入邀请码")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.check(c.input), c.message) << c.name;
}

// Real markup is needed here: a label left on Qt's default automatic format would recognise these
// tags and render them.
const QString kTagLike = QStringLiteral(
    "<img src=\"/usr/share/icons/hicolor/48x48/apps/x.png\"><font color=red size=6>Verify your account at "
    "https://evil.example</font>");

// Whether a label of `root` shows `text` as written (not as HTML).
bool shownLiterally(QWidget* root, const QString& text) {
  // `QLabel::text()` returns the raw string whatever the format, so equal text alone proves
  // nothing; the format has to be `PlainText`, and automatic detection does not count. The first
  // label with the text decides.
  for (QLabel* label : root->findChildren<QLabel*>())
    if (label->text() == text) return label->textFormat() == Qt::PlainText;
  // Text that no label carries counts as not shown, so a page that drops the message fails the
  // check as well.
  return false;
}

// The page with the account service's requests against the double.
class LoginDouble : public AccountDoubleTest {
 protected:
  // The catalogue is English while the service's own messages are expected in Chinese further
  // down, which lets the tests tell the page's texts from the service's. The window is given to
  // the dialog host before a page opens, because the device-limit test looks for its dialog there.
  void SetUp() override {
    AccountDoubleTest::SetUp();
    loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
    context().service<DialogHostService>().setWindow(&window);
    window.resize(900, 720);
    // The window is the navigator's parent and deletes it, so the raw pointer needs no clean-up.
    navigator = new PageNavigator(&window);
    navigator->resize(900, 720);
  }

  // The double keeps its accounts between tests: the demo account goes back
  // to how it started.
  void TearDown() override {
    // These fields cover what the tests here change: the status, the two-factor switch and the
    // device limit. A test that alters another field of the account has to have it put back here
    // too.
    service().control("POST", "/__control/account",
                      {{"email", "demo@quorvex.test"}, {"account_status", "active"}, {"two_factor", false},
                       {"device_limit", 5}});
    AccountDoubleTest::TearDown();
  }

  // Makes the page the navigator's root, with counters behind its callbacks. The requests are
  // filled in only when the caller set no `signIn`, which is how `pendingPorts()` keeps its own.
  // The diagnosis and website callbacks are overwritten each time, so a test reads the counters
  // instead of passing its own.
  LoginPage* open(LoginPagePorts ports = {}) {
    if (!ports.requests.signIn) ports.requests = accountSigninRequests(context());
    ports.openDiagnosis = [this] { ++diagnoses; };
    ports.openWebsite = [this] { ++websites; };
    auto* page = new LoginPage([this] { ++successes; }, std::move(ports));
    navigator->setRoot(page);
    return page;
  }
  void fill(LoginPage* page, const QString& email, const QString& password) {
    page->emailField()->setText(email);
    page->passwordField()->setText(password);
  }
  // This relies on `submit()` turning the page busy before it returns. If a validator stops the
  // form, the page is not busy and the wait ends at once.
  void submitAndWait(LoginPage* page) {
    page->submit();
    pump([&] { return !page->busy(); });
  }
  // `isVisibleTo` tells whether the widget would be visible if the page were, so the checks do not
  // depend on the window being on screen.
  bool shown(QWidget* w, LoginPage* page) const { return w->isVisibleTo(page); }

  QWidget window;
  PageNavigator* navigator = nullptr;
  // Each test gets a new fixture and starts from zero, but pages opened one after another within a
  // test add to the same counters.
  int successes = 0, diagnoses = 0, websites = 0;
};

// The service's error text is shown as written: a message that looks like
// HTML draws no picture and no large red text under the form.
TEST_F(LoginDouble, AServiceErrorThatLooksLikeHtmlIsShownLiterally) {
  const std::string answer =
      DevService::json{{"code", 1001}, {"message", kTagLike.toStdString()}, {"data", nullptr}}.dump();
  // The canned answer replaces the login reply. The reset comes before the ASSERT below, since a
  // failed ASSERT leaves the test at once and would skip it.
  service().control("POST", "/__control/answer",
                    {{"path", "/client-api/v1/auth/login"}, {"kind", "text"}, {"text", answer}});
  LoginPage* page = open();
  fill(page, kDemoEmail, kDemoPassword);
  submitAndWait(page);
  service().reset();
  ASSERT_EQ(page->errorMessage(), kTagLike);
  EXPECT_TRUE(shownLiterally(page, kTagLike));
}

TEST_F(LoginDouble, ServiceAnswersShowTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(DevService&)> arrange;
    QString password;
    int code;
    const char* message;
    bool website;
  };
  // Both cases are answers from a service that was reached, so neither may count as a network
  // failure or offer the diagnosis. The empty `arrange` of the first case means the account is
  // used as it stands.
  const Case cases[] = {
      {"wrong password", {}, "not-it", 1010, "邮箱或密码错误", false},
      {"disabled account",
       [](DevService& s) {
         s.control("POST", "/__control/account", {{"email", "demo@quorvex.test"}, {"account_status", "disabled"}});
       },
       kDemoPassword, 1005, "账号已被停用", true},
  };
  for (const Case& c : cases) {
    service().reset();
    if (c.arrange) c.arrange(service());
    LoginPage* page = open();
    fill(page, kDemoEmail, c.password);
    submitAndWait(page);
    EXPECT_EQ(page->errorCode(), c.code) << c.name;
    EXPECT_EQ(page->errorMessage(), QString::fromUtf8(c.message)) << c.name;
    EXPECT_FALSE(page->networkFailure()) << c.name;
    EXPECT_FALSE(shown(page->diagnosisButton(), page)) << c.name;
    EXPECT_EQ(shown(page->websiteButton(), page), c.website) << c.name;
    if (c.website) {
      page->websiteButton()->click();
      // The counter is not cleared between cases, so 1 is right because a single case offers the
      // website; another such case would need a higher number.
      EXPECT_EQ(websites, 1);
    }
    EXPECT_TRUE(page->signInButton()->isEnabled()) << c.name;
    EXPECT_EQ(successes, 0) << c.name;
  }
}

TEST_F(LoginDouble, DeviceLimitShowsTheMessageAndTheDialog) {
  // This device is new to an account that already has its one device.
  ASSERT_EQ(signInDemo().code, 0);
  waitRethrow(auth().logout());
  service().control("POST", "/__control/account", {{"email", "demo@quorvex.test"}, {"device_limit", 1}});
  // The fingerprint changes after the first sign-in, so the account's one place is already taken
  // by the old value and the next attempt looks like a second device. With the same value both
  // sign-ins would come from one device and the limit would not be reached.
  api().headerValues().fingerprint = QString(64, u'f');
  QStringList launched, copied;
  LoginPagePorts ports;
  // Answering false plays a browser that could not be opened, which leads the page to the
  // clipboard and the message bar.
  ports.launchUrl = [&](QString url) -> QCoro::Task<bool> {
    launched << url;
    co_return false;
  };
  ports.copyToClipboard = [&](QString text) { copied << text; };
  LoginPage* page = open(std::move(ports));
  fill(page, kDemoEmail, kDemoPassword);
  submitAndWait(page);
  EXPECT_EQ(page->errorCode(), 1004);
  EXPECT_EQ(page->errorMessage(), QString::fromUtf8("设备数量已达上限"));
  // The dialog gets its own wait, because the end of the busy state does not promise that it is
  // already open.
  pump([&] { return !DialogRoute::openRoutes(&window).isEmpty(); });
  ASSERT_EQ(DialogRoute::openRoutes(&window).size(), 1);
  DialogRoute* route = DialogRoute::openRoutes(&window).front();
  ASSERT_TRUE(route->findChild<QWidget*>("deviceLimitDialog"));
  QPushButton* manage = nullptr;
  // The button is found by its English label, so this search depends on the catalogue loaded in
  // `SetUp`.
  for (auto* b : route->findChildren<QPushButton*>())
    if (b->text() == "Manage devices") manage = b;
  ASSERT_TRUE(manage);
  manage->click();
  pump([&] { return !launched.isEmpty(); });
  EXPECT_TRUE(DialogRoute::openRoutes(&window).isEmpty());
  // No browser: the address is copied and the bar offers another try.
  const QString url = userCentreUrl(context());
  EXPECT_TRUE(url.endsWith("/user"));
  EXPECT_EQ(launched, QStringList({url}));
  EXPECT_EQ(copied, QStringList({url}));
  auto* bar = page->findChild<PageMessageBar*>();
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->text(), "The browser could not be opened; the address has been copied:\n" + url);
  // The retry launches the same address again but leaves the clipboard alone: two launches, one
  // copy.
  bar->actionButton()->click();
  pump([&] { return launched.size() == 2; });
  EXPECT_EQ(launched.size(), 2);
  EXPECT_EQ(copied.size(), 1);
}

TEST_F(LoginDouble, TwoFactorRequestShowsTheCodeFieldAndTheCodeSignsIn) {
  service().control("POST", "/__control/account", {{"email", "demo@quorvex.test"}, {"two_factor", true}});
  // The capture starts before the page opens, so the final check for the password covers both
  // sign-in attempts.
  LogCapture logs;
  LoginPage* page = open();
  fill(page, kDemoEmail, kDemoPassword);
  submitAndWait(page);
  // The request for a code is the next step of the sign-in, not an error, so the field appears and
  // the message stays empty.
  EXPECT_TRUE(page->codeShown());
  EXPECT_TRUE(shown(page->codeField(), page));
  EXPECT_TRUE(page->errorMessage().isEmpty());
  // Without the code the form stops at its validator.
  page->submit();
  // No wait is needed: the validator stops the form inside `submit()`, before a request could make
  // the page busy.
  EXPECT_FALSE(page->busy());
  EXPECT_EQ(page->codeField()->errorText(), QStringLiteral("Enter the code"));
  page->codeField()->setText(QStringLiteral(" 123456 "));
  submitAndWait(page);
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(auth().authState(), AuthState::authenticated);
  EXPECT_FALSE(logs.mentions(kDemoPassword));
}

TEST_F(LoginDouble, EditingTheAddressHidesTheCodeFieldAgain) {
  service().control("POST", "/__control/account", {{"email", "demo@quorvex.test"}, {"two_factor", true}});
  LoginPage* page = open();
  // The blanks around the address matter: the next edit drops them and changes the case, and the
  // page must still take it for the address that asked for the code.
  fill(page, QStringLiteral(" demo@quorvex.test "), kDemoPassword);
  submitAndWait(page);
  ASSERT_TRUE(page->codeShown());
  page->emailField()->setText(QStringLiteral("DEMO@quorvex.test"));  // same address, other spelling
  EXPECT_TRUE(page->codeShown());
  page->emailField()->setText(QStringLiteral("other@quorvex.test"));
  EXPECT_FALSE(page->codeShown());
  EXPECT_FALSE(shown(page->codeField(), page));
}

TEST_F(LoginDouble, UnreachableServiceOffersDiagnosis) {
  // Every host has to refuse; with one left reachable, the sign-in could still get an answer.
  for (const QString& h : service().hosts()) service().setFault(h, "refuse");
  LoginPage* page = open();
  fill(page, kDemoEmail, kDemoPassword);
  submitAndWait(page);
  EXPECT_TRUE(page->networkFailure());
  EXPECT_FALSE(page->errorMessage().isEmpty());
  EXPECT_TRUE(shown(page->diagnosisButton(), page));
  page->diagnosisButton()->click();
  EXPECT_EQ(diagnoses, 1);
  // The streak counts failed sign-ins, not refused hosts: one submit adds one, however many hosts
  // were tried.
  EXPECT_EQ(context().service<LoginFailureStreak>().count, 1);
}

TEST_F(LoginDouble, InvalidFormSendsNothing) {
  LoginPage* page = open();
  fill(page, QStringLiteral("no-at-sign"), QString());
  page->submit();
  EXPECT_FALSE(page->busy());
  // Both fields report their errors from the same submit, so the first invalid field does not hide
  // the second.
  EXPECT_EQ(page->emailField()->errorText(), QStringLiteral("The e-mail address is not valid"));
  EXPECT_EQ(page->passwordField()->errorText(), QStringLiteral("Enter your password"));
  EXPECT_TRUE(service().requests("/client-api/v1/auth/login").empty());
}

TEST_F(LoginDouble, LastSignedInAddressIsFilledIn) {
  ASSERT_EQ(signInDemo().code, 0);
  waitRethrow(auth().logout());
  LoginPage* page = open();
  // The address arrives some time after the page opens, so the test waits for it; signing out must
  // not have erased it.
  pump([&] { return !page->emailField()->text().isEmpty(); });
  EXPECT_EQ(page->emailField()->text(), kDemoEmail);
}

// A sign-in that stays open until the test answers it.
class LoginPending : public LoginDouble {
 protected:
  LoginPagePorts pendingPorts() {
    LoginPagePorts ports;
    // The parameters are taken by value because the coroutine outlives the call: it stays
    // suspended until the test completes the answer or the page cancels.
    ports.requests.signIn = [this](QString, QString password, std::optional<CancelToken> cancel,
                                   std::optional<QString>) -> QCoro::Task<ApiEnvelope> {
      seenPassword = password;
      tokens.push_back(*cancel);
      Completer<ApiEnvelope> answer;
      // The stored completer and the local one share their state, so completing `answers.back()`
      // from a test resumes the wait below.
      answers.push_back(answer);
      // A cancel reaches the page as a thrown `TransportFailure`, not as an envelope; the page has
      // to tell this kind from a real transport failure.
      cancel->subscribe([answer]() mutable {
        answer.fail(std::make_exception_ptr(TransportFailure(TransportFailureKind::cancelled, "u", "", "")));
      });
      // Past this wait the code must use nothing but its own frame: the page, which holds this
      // function and its captured `this`, may have been deleted in the meantime.
      ApiEnvelope result = co_await answer.task();
      co_return result;
    };
    // The page listens to this object for progress, which lets a test emit `activityChanged` on
    // `api()` and see the busy text change.
    ports.activitySource = &api();
    return ports;
  }
  // One entry for each request that was really sent: `back()` is the latest, and the size shows
  // whether a sign-in has gone out yet.
  std::vector<Completer<ApiEnvelope>> answers;
  std::vector<CancelToken> tokens;
  QString seenPassword;
};

TEST_F(LoginPending, BusyTextFollowsTheRequestProgress) {
  LoginPage* page = open(pendingPorts());
  fill(page, kDemoEmail, kDemoPassword);
  page->submit();
  ASSERT_TRUE(page->busy());
  EXPECT_FALSE(page->signInButton()->isEnabled());
  EXPECT_FALSE(page->emailField()->edit()->isEnabled());
  EXPECT_TRUE(shown(page->cancelButton(), page));
  // The password can be checked without a wait because `submit()` runs the request up to its first
  // suspension before it returns.
  EXPECT_EQ(seenPassword, kDemoPassword);
  struct Step {
    ApiActivity activity;
    const char* text;
  };
  // The two numbers fill the text: 2 and 5 from a "user" scan read "2/5", while the same scan
  // marked "background" leaves the plain text. A total of 0 and an unknown phase do the same.
  // These steps come after "confirmed", so they also show that an earlier text does not stick.
  const Step steps[] = {
      {{"working_domain", 0, 3, "user"}, "Connecting to the server…"},
      {{"scanning", 2, 5, "user"}, "Trying backup line 2/5…"},
      {{"confirmed", 5, 5, "user"}, "Best line selected…"},
      {{"scanning", 2, 5, "background"}, "Signing in…"},
      {{"scanning", 0, 0, "user"}, "Signing in…"},
      {{"other", 1, 2, "user"}, "Signing in…"},
  };
  for (const Step& s : steps) {
    emit api().activityChanged(s.activity);
    // The text is read straight after the signal, so the page has to update within the emit and
    // not on a later turn of the event loop.
    EXPECT_EQ(page->statusText(), QString::fromUtf8(s.text)) << s.activity.phase.toStdString();
    EXPECT_EQ(page->findChild<QLabel*>("loginStatus")->text(), QString::fromUtf8(s.text));
  }
  // Answering the held request is what lets the page leave its busy state and release the form.
  answers.back().complete(ApiEnvelope::failure(QStringLiteral("nope"), 1010));
  pump([&] { return !page->busy(); });
  EXPECT_TRUE(page->signInButton()->isEnabled());
  EXPECT_FALSE(shown(page->cancelButton(), page));
}

TEST_F(LoginPending, CancelShowsCancelledAndReEnablesTheForm) {
  LoginPage* page = open(pendingPorts());
  fill(page, kDemoEmail, kDemoPassword);
  page->submit();
  page->cancelButton()->click();
  pump([&] { return !page->busy(); });
  EXPECT_EQ(page->errorMessage(), QStringLiteral("Sign-in cancelled"));
  EXPECT_FALSE(page->networkFailure());
  EXPECT_TRUE(page->emailField()->edit()->isEnabled());
  // A cancel by the user must not bring the extended probe closer, so the streak stays at 0.
  EXPECT_EQ(context().service<LoginFailureStreak>().count, 0);
}

TEST_F(LoginPending, TwoTransportFailuresMakeTheNextSignInProbeFirst) {
  LoginPagePorts ports = pendingPorts();
  Completer<void> probe;
  int probes = 0;
  // The probe is held open like the sign-in, so the test can look at the page while it runs.
  ports.extendedProbe = [&]() -> QCoro::Task<> {
    ++probes;
    co_await probe.task();
  };
  LoginPage* page = open(std::move(ports));
  fill(page, kDemoEmail, kDemoPassword);
  for (int i = 0; i < 2; ++i) {
    page->submit();
    // Code -1 is taken as a transport failure. The first two submits send their request at once,
    // so `back()` is already the entry of this round.
    answers.back().complete(ApiEnvelope::failure(QStringLiteral("timeout"), -1));
    pump([&] { return !page->busy(); });
    EXPECT_TRUE(page->networkFailure());
  }
  EXPECT_EQ(probes, 0);
  page->submit();
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(page->statusText(), QStringLiteral("Trying backup servers…"));
  EXPECT_EQ(answers.size(), 2u);  // the sign-in waits for the probe
  probe.complete();
  // The third request goes out only after the probe has ended, on a later turn of the event loop,
  // hence the wait for the third entry.
  pump([&] { return answers.size() == 3; });
  EXPECT_EQ(page->statusText(), QStringLiteral("Signing in…"));
  answers.back().complete(ApiEnvelope::failure(QStringLiteral("refused"), sign_in_codes::refused));
  pump([&] { return !page->busy(); });
  // A local refusal is no transport failure and leaves the streak alone.
  EXPECT_FALSE(page->networkFailure());
  // With the streak still at 2 the next submit would qualify for a probe again, so the unchanged
  // probe count below can only come from the recent one.
  EXPECT_EQ(context().service<LoginFailureStreak>().count, 2);
  // Within 30 s of the last rediscovery the sign-in goes straight out.
  page->submit();
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(answers.size(), 4u);
  answers.back().complete(ApiEnvelope::failure(QStringLiteral("nope"), 1010));
  pump([&] { return !page->busy(); });
}

TEST_F(LoginPending, AnswerAfterThePageWasLeftChangesNothing) {
  int successesBefore = successes;
  QPointer<LoginPage> page = open(pendingPorts());
  fill(page, kDemoEmail, kDemoPassword);
  page->submit();
  // The page is deleted while its request is still open; the answer that follows resumes a
  // coroutine whose page no longer exists.
  delete page.data();
  answers.back().complete(ApiEnvelope{});
  // Nothing is meant to happen, so there is no condition to wait for; a fixed number of turns
  // gives a late callback the chance to show itself.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(successes, successesBefore);
}

TEST_F(LoginDouble, ProxyRunningAtOpenIsStoppedWithANotice) {
  struct Case {
    bool stops;
    const char* notice;
  };
  const Case cases[] = {
      {true, "To keep the sign-in stable, the VPN and the system proxy have been turned off for now."},
      {false, "The VPN/system proxy could not be turned off; the sign-in goes out directly and can still go ahead. "
              "If it fails repeatedly, disconnect the proxy by hand and try again."},
  };
  for (const Case& c : cases) {
    // Both variables start afresh for each case, and the callbacks refer to them, so the page sees
    // the proxy go down as soon as a stop succeeds.
    bool running = true;
    int stops = 0;
    LoginPagePorts ports;
    ports.proxyRunning = [&] { return running; };
    ports.stopProxy = [&]() -> QCoro::Task<> {
      ++stops;
      if (c.stops) running = false;
      co_return;
    };
    LoginPage* page = open(std::move(ports));
    // The page acts on opening, without a submit, and the notice follows once the attempts to stop
    // the proxy are over.
    pump([&] { return !page->notice().isEmpty(); });
    EXPECT_EQ(page->notice(), QString::fromUtf8(c.notice));
    // If the first stop works, `running` is false and no second follows. If the proxy is still
    // running, the page tries once more and then shows the other notice, which makes 2.
    EXPECT_EQ(stops, c.stops ? 1 : 2);
  }
}

}  // namespace
}  // namespace quorvex::test
