/*
 * Runs the sign-in page: it builds the form, sends the sign-in request and turns the answer into
 * an error, a request for a verification code or the success callback. submit() validates and
 * starts runSubmit(), which may first probe for a better connection, then signs in and hands the
 * answer to applyResult(). What is visible or enabled follows from a few members, and refresh()
 * brings the widgets in line after they change. Work that waits is done in static coroutines
 * holding the page through a QPointer, since the page can be destroyed meanwhile. Outside effects
 * go through ports_, whose gaps the constructor partly fills, and the count of failed attempts
 * lives in the app context rather than in the page.
 */
#include "screens/signin/login_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "account/auth_service.h"
#include "api/api_errors.h"
#include "foundation/app_context.h"
#include "platform/preferences_store.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/signin/account_forms.h"
#include "screens/signin/signin_validation.h"
#include "screens/signin/signin_widgets.h"
#include "shell/exit/safe_exit_page.h"
#include "shell/navigation/page_navigator.h"
#include "screens/signin/signin_links.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/toast/toast_host.h"

#include <QClipboard>
#include <QGuiApplication>

namespace quorvex {

namespace {

// This and the next four functions are free coroutines with parameters by value, so their
// arguments live in the coroutine frame. The lambdas in accountSigninRequests() merely call them;
// were those lambdas coroutines themselves, a captured `auth` would be read through a lambda
// object that may already be gone.
QCoro::Task<std::optional<QString>> lastEmailOf(AuthService* auth) {
  const LastLoginEmailRead read = co_await auth->readLastLoginEmail();
  co_return read.email;
}

QCoro::Task<ApiEnvelope> signInThrough(AuthService* auth, QString email, QString password,
                                       std::optional<CancelToken> cancel, std::optional<QString> code) {
  ApiEnvelope result = co_await auth->signIn(std::move(email), std::move(password), std::move(cancel), std::move(code));
  co_return result;
}

QCoro::Task<ApiEnvelope> sendCodeThrough(AuthService* auth, QString email, QString type) {
  ApiEnvelope result = co_await auth->sendVerifyCode(std::move(email), std::move(type));
  co_return result;
}

QCoro::Task<RegistrationResult> registerThrough(AuthService* auth, QString email, QString password, QString invite,
                                                QString code) {
  RegistrationResult result =
      co_await auth->registerAccount(std::move(email), std::move(password), std::move(invite), std::move(code));
  co_return result;
}

// The code comes before the password here, while registerThrough() takes the password first. All
// are QStrings, so the compiler would not notice a swap.
QCoro::Task<ApiEnvelope> resetThrough(AuthService* auth, QString email, QString code, QString password) {
  ApiEnvelope result = co_await auth->resetPassword(std::move(email), std::move(code), std::move(password));
  co_return result;
}

}  // namespace

// Binds the request functions to the context's AuthService. They keep a raw pointer to it, so the
// context must outlive the returned object and any page that copies it.
SigninRequests accountSigninRequests(AppContext& context) {
  AuthService* auth = &context.service<AuthService>();
  SigninRequests r;
  r.signIn = [auth](QString email, QString password, std::optional<CancelToken> cancel, std::optional<QString> code) {
    return signInThrough(auth, std::move(email), std::move(password), std::move(cancel), std::move(code));
  };
  r.lastLoginEmail = [auth] { return lastEmailOf(auth); };
  r.sendVerifyCode = [auth](QString email, QString type) { return sendCodeThrough(auth, std::move(email), std::move(type)); };
  r.registerAccount = [auth](QString email, QString password, QString invite, QString code) {
    return registerThrough(auth, std::move(email), std::move(password), std::move(invite), std::move(code));
  };
  r.resetPassword = [auth](QString email, QString code, QString password) {
    return resetThrough(auth, std::move(email), std::move(code), std::move(password));
  };
  return r;
}

// Fills in missing ports, builds the form, connects it and starts two background tasks. Ports
// without a default here, such as openDiagnosis, stopProxy and extendedProbe, may stay empty and
// are tested where they are used.
LoginPage::LoginPage(std::function<void()> onLoginSuccess, LoginPagePorts ports, QWidget* parent)
    : QWidget(parent), onLoginSuccess_(std::move(onLoginSuccess)), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("loginPage"));
  AppContext* context = &AppContext::current();
  // A default is installed only where the caller left the port empty, so a function passed in
  // always wins.
  if (!ports_.openWebsite)
    ports_.openWebsite = [context] {
      QCoro::Task<> t = openUserCentre(context);
      Q_UNUSED(t);
    };
  if (!ports_.launchUrl)
    ports_.launchUrl = [context](QString url) { return launchViaWorkingDomain(context, std::move(url)); };
  if (!ports_.copyToClipboard)
    ports_.copyToClipboard = [](QString text) { QGuiApplication::clipboard()->setText(text); };
  if (!ports_.markJustRegistered)
    ports_.markJustRegistered = [context] {
      // Static, so the key is still there while the write that was started runs on after this
      // lambda has returned.
      static const QString key = QStringLiteral("client_just_registered");
      // A failed write is ignored: the marker only picks the first screen.
      QCoro::Task<bool> write = context->service<PreferencesStore>().setBool(key, true);
      Q_UNUSED(write);
    };
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Top bar: the update check at the end.
  auto* top = new QHBoxLayout;
  top->addStretch(1);
  auto* update = new QToolButton;
  update->setObjectName(QStringLiteral("loginCheckUpdate"));
  update->setToolTip(localizedMessage(QStringLiteral("Check for updates"), QStringLiteral("signinCheckUpdate")));
  update->setIcon(icon(IconName::refresh, Theme::current().scheme().onSurfaceVariant, 22));
  update->setCursor(Qt::PointingHandCursor);
  connect(update, &QToolButton::clicked, this, [this] {
    // checkForUpdate is optional; accountSigninRequests() leaves it unset, and the button then
    // says that the function is not available.
    if (ports_.requests.checkForUpdate)
      ports_.requests.checkForUpdate();
    else
      showNotAvailable();
  });
  top->addWidget(update);
  column->addLayout(top);

  column->addWidget(productMark(IconName::shield, 56), 0, Qt::AlignHCenter);
  column->addSpacing(space::roomy);
  auto* product = roleLabel(localizedMessage(QStringLiteral("Quorvex"), QStringLiteral("gateProductName")),
                            TextRole::headlineSmall);
  product->setAlignment(Qt::AlignHCenter);
  column->addWidget(product);
  column->addSpacing(space::loose);
  column->addWidget(roleLabel(localizedMessage(QStringLiteral("Welcome back"), QStringLiteral("signinWelcomeBack")),
                              TextRole::titleLarge));
  column->addSpacing(space::xs);
  column->addWidget(roleLabel(localizedMessage(QStringLiteral("Sign in to your account"), QStringLiteral("signinSubtitle")),
                              TextRole::bodyMedium, {}, true));
  column->addSpacing(space::md);
  // Stays hidden until setNotice() or preLoginTeardown() supplies a text.
  noticeLabel_ = roleLabel({}, TextRole::bodySmall, QStringLiteral("loginNotice"));
  noticeLabel_->setContentsMargins(space::md, space::sm, space::md, space::sm);
  // An outlined label: the kit outlines only buttons.
  noticeLabel_->setStyleSheet(QStringLiteral("border: 1px solid %1; border-radius: %2px;")
                                  .arg(Theme::current().scheme().outlineVariant.name())
                                  .arg(radius::sm));
  noticeLabel_->hide();
  column->addWidget(noticeLabel_);
  column->addSpacing(space::md);

  // The validator passed to each field is what submit() triggers through validate().
  email_ = new FormField({localizedMessage(QStringLiteral("E-mail address"), QStringLiteral("signinEmailLabel")),
                          QStringLiteral("name@example.com"), kEmailLimit},
                         validateEmail);
  email_->setObjectName(QStringLiteral("loginEmail"));
  column->addWidget(email_);
  column->addSpacing(space::md);
  password_ = new FormField({localizedMessage(QStringLiteral("Password"), QStringLiteral("signinPasswordLabel")),
                             std::nullopt, std::nullopt, true},
                            validateLoginPassword);
  password_->setObjectName(QStringLiteral("loginPassword"));
  column->addWidget(password_);
  forgot_ = textButton(localizedMessage(QStringLiteral("Forgot your password?"), QStringLiteral("signinForgot")),
                       QStringLiteral("loginForgot"), [this] { openReset(); });
  column->addWidget(forgot_, 0, Qt::AlignRight);
  code_ = new FormField({localizedMessage(QStringLiteral("Two-step verification code"), QStringLiteral("signinCodeLabel")),
                         localizedMessage(QStringLiteral("Enter the 6-digit code from Google Authenticator"),
                                          QStringLiteral("signinCodeHint")),
                         kCodeLimit, false, true},
                        validateCode);
  code_->setObjectName(QStringLiteral("loginCode"));
  // Hidden until the server answers that a code is needed; applyResult() then sets codeShown_.
  code_->hide();
  column->addWidget(code_);
  column->addSpacing(space::md);

  // Holds the message and its two buttons together. refresh() hides the whole box without an error
  // and picks the buttons by the kind of failure.
  errorBox_ = new QWidget;
  errorBox_->setObjectName(QStringLiteral("loginErrorCard"));
  auto* errorColumn = new QVBoxLayout(errorBox_);
  errorColumn->setContentsMargins(0, 0, 0, 0);
  errorColumn->setSpacing(space::tight);
  errorCard_ = new ErrorBox;
  errorColumn->addWidget(errorCard_);
  auto* errorActions = new QHBoxLayout;
  errorActions->addStretch(1);
  diagnosis_ = tonalButton(localizedMessage(QStringLiteral("Network diagnosis"), QStringLiteral("gateNetworkDiagnosis")),
                           QStringLiteral("loginDiagnosis"), [this] {
                             if (ports_.openDiagnosis) ports_.openDiagnosis();
                           });
  website_ = tonalButton(localizedMessage(QStringLiteral("Go to the website"), QStringLiteral("gateOpenWebsite")),
                         QStringLiteral("loginWebsite"), [this] {
                           if (ports_.openWebsite) ports_.openWebsite();
                         });
  errorActions->addWidget(diagnosis_);
  errorActions->addWidget(website_);
  errorActions->addStretch(1);
  errorColumn->addLayout(errorActions);
  errorBox_->hide();
  column->addWidget(errorBox_);
  column->addSpacing(space::md);

  // Created without a text because refresh() sets it, depending on whether a sign-in is running.
  submit_ = filledButton({}, QStringLiteral("loginSubmit"), [this] { submit(); });
  submit_->setMinimumHeight(44);
  column->addWidget(submit_);
  auto* busyRow = new QHBoxLayout;
  busyRow->addStretch(1);
  auto* spinner = new SpinnerView(18);
  spinner->setObjectName(QStringLiteral("loginSpinner"));
  busyRow->addWidget(spinner);
  status_ = roleLabel({}, TextRole::bodyMedium, QStringLiteral("loginStatus"), true);
  status_->setWordWrap(false);
  busyRow->addWidget(status_);
  busyRow->addStretch(1);
  auto* busyBox = new QWidget;
  // refresh() finds this row by its object name and uses the result without a null test, so the
  // name must be changed in both places or in neither.
  busyBox->setObjectName(QStringLiteral("loginBusyRow"));
  busyBox->setLayout(busyRow);
  column->addSpacing(space::sm);
  column->addWidget(busyBox);
  cancel_ = textButton(localizedMessage(QStringLiteral("Cancel sign-in"), QStringLiteral("signinCancel")),
                       QStringLiteral("loginCancel"), [this] { cancelSignIn(); });
  column->addWidget(cancel_, 0, Qt::AlignHCenter);
  column->addSpacing(space::xl);
  register_ = textButton(localizedMessage(QStringLiteral("No account? Sign up now"), QStringLiteral("signinRegisterLink")),
                         QStringLiteral("loginRegister"), [this] { openRegister(); });
  column->addWidget(register_, 0, Qt::AlignHCenter);

  // Enter walks down the form: from the e-mail to the password, then to the code if that field is
  // showing, and otherwise straight to submit().
  connect(email_, &FormField::submitted, this, [this] { password_->edit()->setFocus(); });
  connect(password_, &FormField::submitted, this, [this] {
    if (codeShown_) code_->edit()->setFocus();
    else submit();
  });
  connect(code_, &FormField::submitted, this, [this] { submit(); });
  // A code belongs to the account it was asked for. Typing a different address withdraws the field
  // and empties it, so an old code is not sent with another account; a change in case or outer
  // spaces does not count, as both sides are compared trimmed and in lower case.
  connect(email_, &FormField::edited, this, [this](const QString& text) {
    if (codeShown_ && text.trimmed().toLower() != codeAskedFor_.value_or(QString())) {
      codeShown_ = false;
      codeAskedFor_.reset();
      code_->setText({});
      refresh();
    }
  });
  if (ports_.activitySource) {
    // The current activity is read first because the signal reports later changes only.
    activity_ = ports_.activitySource->activity();
    connect(ports_.activitySource, &ApiClient::activityChanged, this, [this](ApiActivity a) {
      activity_ = a;
      refresh();
    });
  }

  auto* capped = new CappedColumn(content, 400);
  auto* body = new QWidget;
  auto* bodyColumn = new QVBoxLayout(body);
  bodyColumn->setContentsMargins(space::xxl, space::lg, space::xxl, space::xxl);
  bodyColumn->addWidget(capped);
  bodyColumn->addStretch(1);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scrollPage(body, QStringLiteral("loginScroll")));
  messageBar_ = new PageMessageBar(this);
  // The first refresh sets the visibility of everything built above, before the tasks below can
  // change any state.
  refresh();

  // Started last because a QCoro task runs at once up to its first wait, still inside this
  // constructor, and both tasks may use widgets created above.
  QPointer<LoginPage> self(this);
  QCoro::Task<> fill = fillLastEmail(self);
  Q_UNUSED(fill);
  QCoro::Task<> teardown = preLoginTeardown(self);
  Q_UNUSED(teardown);
}

LoginPage::~LoginPage() = default;

// preLoginTeardown() writes the same member, so whichever comes later replaces the other's text.
void LoginPage::setNotice(const QString& text) {
  notice_ = text;
  refresh();
}

// Kept in the app context so that the count survives a page being closed and opened again, and so
// that runSubmit() can go on using it after the page is gone.
LoginFailureStreak& LoginPage::streak() { return AppContext::current().service<LoginFailureStreak>(); }

// Offers the last used address as a starting value and does nothing when no such request was
// supplied.
QCoro::Task<> LoginPage::fillLastEmail(QPointer<LoginPage> self) {
  if (!self || !self->ports_.requests.lastLoginEmail) co_return;
  // Copied out of the page so that the callable stays alive during the wait even if the page does
  // not.
  auto read = self->ports_.requests.lastLoginEmail;
  QCoro::Task<std::optional<QString>> task = read();
  const std::optional<QString> email = co_await std::move(task);
  // The field is tested after the wait, so an address the user has typed in the meantime is kept.
  if (self && email && !email->isEmpty() && self->email_->text().isEmpty()) self->email_->setText(*email);
}

// Turns off a running proxy before the user signs in, with up to two attempts, and reports the
// result as a notice. If nothing is running it leaves at once and no notice appears.
QCoro::Task<> LoginPage::preLoginTeardown(QPointer<LoginPage> self) {
  if (!self || !self->ports_.proxyRunning || !self->ports_.proxyRunning()) co_return;
  // Both callables are copied because the loop does not need the page: the proxy is still stopped
  // if the page closes halfway.
  auto running = self->ports_.proxyRunning;
  auto stop = self->ports_.stopProxy;
  bool stopped = false;
  for (int attempt = 1; attempt <= 2 && !stopped; ++attempt) {
    try {
      if (stop) {
        QCoro::Task<> t = stop();
        co_await std::move(t);
      }
    } catch (const std::exception& e) {
      appLog(QStringLiteral("[LoginPage] pre-login VPN/proxy teardown attempt %1 failed (continuing to verify "
                            "isStart): %2")
                 .arg(attempt)
                 .arg(QString::fromUtf8(e.what())),
             LogLevel::warning);
    }
    if (!running()) {
      stopped = true;
      break;
    }
    // Gives the proxy a moment to go down before the stop is tried again.
    co_await appClock().sleep(std::chrono::milliseconds(300));
  }
  if (!self) co_return;
  // Failure to stop the proxy does not block the form; the user just gets a different notice.
  self->notice_ = stopped
                      ? localizedMessage(QStringLiteral("To keep the sign-in stable, the VPN and the system proxy have "
                                                        "been turned off for now."),
                                         QStringLiteral("signinProxyStopped"))
                      : localizedMessage(QStringLiteral("The VPN/system proxy could not be turned off; the sign-in goes "
                                                        "out directly and can still go ahead. If it fails repeatedly, "
                                                        "disconnect the proxy by hand and try again."),
                                         QStringLiteral("signinProxyNotStopped"));
  self->refresh();
}

// Picks the text beside the spinner, the most specific first: the probe, then the connection
// search, then the plain signing-in text. An unknown phase falls through to the last one.
QString LoginPage::statusText() const {
  if (probing_) return localizedMessage(QStringLiteral("Trying backup servers…"), QStringLiteral("signinProbing"));
  // Activity on other lanes is not about this sign-in, and requiring a total above zero avoids a
  // progress text such as "0/0".
  if (activity_.lane == QStringLiteral("user") && activity_.total > 0) {
    if (activity_.phase == QStringLiteral("working_domain"))
      return localizedMessage(QStringLiteral("Connecting to the server…"), QStringLiteral("signinConnecting"));
    if (activity_.phase == QStringLiteral("scanning"))
      return localizedMessage(QStringLiteral("Trying backup line %1…"), QStringLiteral("signinScanning"))
          .arg(QStringLiteral("%1/%2").arg(activity_.current).arg(activity_.total));
    if (activity_.phase == QStringLiteral("confirmed"))
      return localizedMessage(QStringLiteral("Best line selected…"), QStringLiteral("signinConfirmed"));
  }
  return localizedMessage(QStringLiteral("Signing in…"), QStringLiteral("signinSigningIn"));
}

// Checks the form, clears the last error and starts the request. The busy test keeps a second
// Enter or click from starting another one.
void LoginPage::submit() {
  if (busy_) return;
  bool valid = email_->validate();
  // validate() stands to the left of && so that it runs even when an earlier field has failed; the
  // other way round, the later fields would not show their errors.
  valid = password_->validate() && valid;
  if (codeShown_) valid = code_->validate() && valid;
  if (!valid) return;
  const QString email = email_->text().trimmed();
  // Left empty unless the code field is showing, so a first attempt goes out without a code.
  std::optional<QString> code;
  if (codeShown_) code = code_->text().trimmed();
  CancelToken token;
  // One copy stays in the page for cancelSignIn() and the other goes with the request.
  cancelToken_ = token;
  // All three error members are cleared together, otherwise the website or diagnosis button could
  // remain from the previous attempt.
  errorMessage_.reset();
  errorCode_.reset();
  networkFailure_ = false;
  setBusy(true);
  QCoro::Task<> task = runSubmit(QPointer<LoginPage>(this), email, password_->text(), code, token);
  Q_UNUSED(task);
}

// Asks the request to stop and returns. The page stays busy until runSubmit() receives the
// cancelled failure and clears the state.
void LoginPage::cancelSignIn() {
  if (cancelToken_) cancelToken_->cancel(QStringLiteral("user-cancel"));
}

// Optionally probes, signs in, then applies the outcome. It uses `self` before any wait without a
// test, which holds because submit() starts it from a live page.
QCoro::Task<> LoginPage::runSubmit(QPointer<LoginPage> self, QString email, QString password,
                                   std::optional<QString> code, CancelToken token) {
  LoginFailureStreak* streak = &self->streak();
  // Two counted failures in a row are needed: after the first the count is 1 and the next try goes
  // straight out, after the second it is 2 and the third try comes here.
  if (streak->count > 1) {
    self->probing_ = true;
    self->refresh();
    auto probe = self->ports_.extendedProbe;
    const qint64 now = appClock().monotonicMs();
    // At most one probe in 30 seconds, measured on the monotonic clock so that changing the system
    // time has no effect. With the last probe at 100000 ms, a try at 120000 skips it and one at
    // 130000 probes again.
    const bool recent = streak->lastProbeMs && now - *streak->lastProbeMs < 30'000;
    if (probe && !recent) {
      // Noted before the probe runs, so one that fails also starts the 30 second pause.
      streak->lastProbeMs = now;
      try {
        QCoro::Task<> t = probe();
        co_await std::move(t);
      } catch (const std::exception& e) {
        appLog(QStringLiteral("[LoginPage] pre-login extended probe failed; continuing normal login: %1")
                   .arg(QString::fromUtf8(e.what())),
               LogLevel::warning);
      }
    }
    // If the page closed during the probe, no sign-in is sent.
    if (!self) co_return;
    self->probing_ = false;
    self->refresh();
  }
  // After the try block one of these two is set. They are applied outside it, so an exception
  // raised while showing the answer is not mistaken for a failed request.
  std::optional<ApiEnvelope> result;
  std::optional<QString> failure;
  bool network = false;
  try {
    auto signIn = self->ports_.requests.signIn;
    QCoro::Task<ApiEnvelope> t = signIn(email, password, token, code);
    // The request has received its arguments by now, so this coroutine's copy of the password is
    // dropped before the wait rather than after it.
    password.clear();
    result = co_await std::move(t);
  } catch (const TransportFailure& e) {
    // The user's own cancel is neither counted as a failure nor treated as a network problem, so
    // no diagnosis button appears.
    if (e.kind() == TransportFailureKind::cancelled) {
      failure = localizedMessage(QStringLiteral("Sign-in cancelled"), QStringLiteral("signinCancelled"));
    } else {
      ++streak->count;
      failure = localizedMessage(QStringLiteral("Network connection failed; check the network and try again"),
                                 QStringLiteral("signinNetworkFailed"));
      network = true;
    }
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[LoginPage] login submit unexpected error: %1").arg(QString::fromUtf8(e.what())),
           LogLevel::warning);
    // Unexpected errors count towards the probe as well and are shown like network failures, with
    // the diagnosis button.
    ++streak->count;
    failure = localizedMessage(QStringLiteral("Sign-in went wrong, please try again later"),
                               QStringLiteral("signinUnexpected"));
    network = true;
  }
  // Covers the case where the request threw before the first clear was reached.
  password.clear();
  if (!self) co_return;
  if (result) self->applyResult(*result, email);
  else if (failure) self->showFailure(*failure, network);
  // Tested again because the success callback inside applyResult() may have destroyed the page.
  if (!self) co_return;
  self->cancelToken_.reset();
  self->setBusy(false);
}

// Turns the envelope's code into page state. An answer that shows the server was reached normally
// sets the failure count back to zero, negative codes raise it, and the three named codes leave it
// alone.
void LoginPage::applyResult(const ApiEnvelope& result, const QString& email) {
  LoginFailureStreak& s = streak();
  const int code = result.code;
  if (code == 0) {
    s.count = 0;
    QPointer<LoginPage> self(this);
    // The callback may replace or delete this page, so the method returns right after it without
    // touching a member.
    if (onLoginSuccess_) onLoginSuccess_();
    return;
  }
  if (code == 1004) {
    s.count = 0;
    showFailure(result.message, false);
    // Set after showFailure(), which does not store a code; the second refresh() is needed because
    // the buttons depend on it.
    errorCode_ = code;
    refresh();
    openDeviceLimitDialog();
    return;
  }
  // Not shown as an error. The code field appears with the focus in it, and the e-mail and
  // password stay filled in, so the user adds the code and submits again.
  if (code == 1011) {
    s.count = 0;
    codeShown_ = true;
    // Stored trimmed and in lower case, the form in which the edit handler and takeResetEmail()
    // compare it.
    codeAskedFor_ = email.trimmed().toLower();
    refresh();
    code_->edit()->setFocus();
    return;
  }
  // Tested before the negative check, so that whatever their values, these codes are not counted
  // as connection failures.
  if (code == sign_in_codes::refused || code == sign_in_codes::generationMoved ||
      code == sign_in_codes::restartRequired) {
    showFailure(result.message, false);
    return;
  }
  // Counted like a connection that failed, so repeated ones lead to the probe, and the diagnosis
  // button is offered.
  if (code < 0) {
    ++s.count;
    showFailure(result.message, true);
    return;
  }
  s.count = 0;
  // Remaining codes show the server's own message. Storing the code matters for 1005, which makes
  // the website button appear.
  showFailure(result.message, false);
  errorCode_ = code;
  refresh();
}

// Leaves errorCode_ as it is: submit() has cleared it, and a caller that has a code sets it
// afterwards and refreshes.
void LoginPage::showFailure(const QString& message, bool network) {
  errorMessage_ = message;
  networkFailure_ = network;
  refresh();
}

void LoginPage::setBusy(bool busy) {
  busy_ = busy;
  refresh();
}

// The one place where state becomes visible. It sets every dependent widget on each call, so
// callers change the members first and then call it, in any combination and as often as they like.
void LoginPage::refresh() {
  noticeLabel_->setText(notice_.value_or(QString()));
  noticeLabel_->setVisible(notice_.has_value());
  for (FormField* f : {email_, password_, code_}) f->edit()->setEnabled(!busy_);
  // A field may have no reveal button, hence the null test.
  if (password_->revealButton()) password_->revealButton()->setEnabled(!busy_);
  forgot_->setEnabled(!busy_);
  register_->setEnabled(!busy_);
  code_->setVisible(codeShown_);
  errorBox_->setVisible(errorMessage_.has_value());
  errorCard_->setMessage(errorMessage_);
  diagnosis_->setVisible(errorMessage_ && networkFailure_);
  // An empty errorCode_ compares unequal to 1005, so failures without a code do not offer the
  // website.
  website_->setVisible(errorMessage_ && errorCode_ == 1005);
  submit_->setEnabled(!busy_);
  // The button loses its text while busy; the spinner row below carries the status instead.
  submit_->setText(busy_ ? QString() : localizedMessage(QStringLiteral("Sign in"), QStringLiteral("signinSubmit")));
  status_->setText(statusText());
  findChild<QWidget*>(QStringLiteral("loginBusyRow"))->setVisible(busy_);
  cancel_->setVisible(busy_);
}

// Explains the device limit and offers to open the device page. The page stays usable underneath
// in state: the error set by applyResult() is still there when the dialog closes.
void LoginPage::openDeviceLimitDialog() {
  QPointer<LoginPage> self(this);
  auto build = [self](DialogRoute& route) -> QWidget* {
    auto* text = roleLabel(localizedMessage(QStringLiteral("Go to \"User centre → Devices\" on the website, remove the "
                                                           "devices you no longer use, then try again."),
                                            QStringLiteral("signinDeviceLimitText")),
                           TextRole::bodyMedium);
    auto* card = new DialogCard(localizedMessage(QStringLiteral("Device limit reached"), QStringLiteral("signinDeviceLimitTitle")),
                                text);
    card->setObjectName(QStringLiteral("deviceLimitDialog"));
    // The route and the page are both held through QPointer, since either may be gone by the time
    // a button is clicked.
    QPointer<DialogRoute> r(&route);
    card->addAction(localizedMessage(QStringLiteral("Got it"), QStringLiteral("signinGotIt")), [r] {
      if (r) r->close(QVariant(false));
    });
    auto* manage = card->addAction(
        localizedMessage(QStringLiteral("Manage devices"), QStringLiteral("signinManageDevices")), [r, self] {
          // The dialog is closed first and the page tested afterwards, so the dialog goes away
          // even if the page no longer exists.
          if (r) r->close(QVariant(true));
          if (!self) return;
          QCoro::Task<> opening = openDeviceManagementPage(self, false);
          Q_UNUSED(opening);
        });
    manage->setProperty("kind", QStringLiteral("filled"));
    return card;
  };
  // This lambda is a coroutine but captures nothing: what it needs comes in as parameters, which
  // the coroutine frame keeps after the lambda object is gone.
  auto dialog = [](std::function<QWidget*(DialogRoute&)> builder, QPointer<QWidget> at) -> QCoro::Task<> {
    co_await showAppDialogRoute(std::move(builder), at);
  };
  QCoro::Task<> task = dialog(build, QPointer<QWidget>(window()));
  Q_UNUSED(task);
}

// Opens the user centre in the browser and falls back to the clipboard. `self` must be live on
// entry; both callers test it just before.
QCoro::Task<> LoginPage::openDeviceManagementPage(QPointer<LoginPage> self, bool retry) {
  const QString url = userCentreUrl(AppContext::current());
  auto launch = self->ports_.launchUrl;
  QCoro::Task<bool> t = launch(url);
  const bool opened = co_await std::move(t);
  // A retry's failure says nothing more.
  if (opened || retry || !self) co_return;
  // The address is put on the clipboard before the message says so, and it is also printed in the
  // message for reading.
  self->ports_.copyToClipboard(url);
  QPointer<LoginPage> page = self;
  self->messageBar_->showMessage(
      localizedMessage(QStringLiteral("The browser could not be opened; the address has been copied:"),
                       QStringLiteral("signinBrowserCopied")) +
          u'\n' + url,
      MessageBarAction{localizedMessage(QStringLiteral("Retry"), QStringLiteral("gateRetry")),
                       [page] {
                         if (!page) return;
                         // Passes true for retry, so a second failure ends quietly instead of
                         // bringing up the same message again.
                         QCoro::Task<> again = openDeviceManagementPage(page, true);
                         Q_UNUSED(again);
                       }},
      std::chrono::milliseconds(6000));
}

// Opens the reset page with the address typed so far. Without a navigator around this widget the
// click does nothing.
void LoginPage::openReset() {
  PageNavigator* navigator = PageNavigator::of(this);
  if (!navigator) return;
  auto* page = new ResetPasswordPage(email_->text().trimmed(), ports_.requests);
  QPointer<LoginPage> self(this);
  // After a successful reset the address comes back here, and the form is prepared for signing in
  // with the new password.
  connect(page, &ResetPasswordPage::succeeded, this, [self](const QString& email) {
    if (self) self->takeResetEmail(email);
  });
  navigator->push(page);
}

void LoginPage::openRegister() {
  PageNavigator* navigator = PageNavigator::of(this);
  if (!navigator) return;
  // The new page shares this page's success callback and requests. If it asks for a normal sign-in
  // instead, the address returns through the signal below.
  auto* page = new RegisterPage(onLoginSuccess_, ports_.requests, ports_.markJustRegistered);
  QPointer<LoginPage> self(this);
  connect(page, &RegisterPage::signInWith, this, [self](const QString& email) {
    if (self) self->takeResetEmail(email);
  });
  navigator->push(page);
}

// Prepares the form for an address coming back from the reset or registration page; a blank one
// changes nothing.
void LoginPage::takeResetEmail(const QString& email) {
  const QString trimmed = email.trimmed();
  if (trimmed.isEmpty()) return;
  const bool sameCode = codeShown_ && codeAskedFor_ == trimmed.toLower();
  email_->setText(trimmed);
  password_->setText({});
  code_->setText({});
  codeShown_ = sameCode;
  if (!sameCode) codeAskedFor_.reset();
  // The old error belongs to an earlier attempt, so it goes together with its buttons.
  errorMessage_.reset();
  errorCode_.reset();
  networkFailure_ = false;
  password_->setHidden(true);
  refresh();
}

void LoginPage::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Back never leaves the sign-in page.
    if (ports_.back) ports_.back(QStringLiteral("login"));
    // Accepted even when no back port is set, so Escape does not travel on to a parent widget.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace quorvex
