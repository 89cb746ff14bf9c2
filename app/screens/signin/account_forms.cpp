/*
 * Builds the e-mail code form and the two password pages around it, and runs their requests as
 * coroutines. A submit checks the fields, turns loading on and hands copies of the texts to a
 * static coroutine, which sends them through sendForm. A thrown error or a non-zero code ends in
 * the error box; an accepted answer returns to the page's own coroutine. A page can close during a
 * wait, so the coroutines hold it as a QPointer and test that after the await. Page constructors
 * add their own fields before finishFrame, which creates the error box, submit button and title
 * bar.
 */
#include "screens/signin/account_forms.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "account/auth_service.h"
#include "api/api_errors.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/signin/signin_validation.h"
#include "screens/signin/signin_widgets.h"
#include "shell/exit/safe_exit_page.h"
#include "shell/navigation/page_navigator.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex {

namespace {

QString describeError(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The service's answer inside what a form's request returns.
const ApiEnvelope& envelopeOf(const ApiEnvelope& envelope) { return envelope; }
// The two overloads let sendForm read the code and message the same way whether a request returns
// a bare envelope or a registration.
const ApiEnvelope& envelopeOf(const RegistrationResult& registration) { return registration.result; }

QWidget* formBody(QWidget* content) {
  auto* capped = new CappedColumn(content, 400);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(space::xxl, space::lg, space::xxl, space::xxl);
  column->addWidget(capped);
  // The stretch takes the spare height, so short forms stay at the top of the scroll area.
  column->addStretch(1);
  return scrollPage(body, QStringLiteral("formScroll"));
}

// The check is copied into the click handler. An empty one shows the notice instead, because
// calling an empty std::function would throw.
QToolButton* updateAction(const std::function<void()>& check) {
  auto* b = new QToolButton;
  b->setObjectName(QStringLiteral("formCheckUpdate"));
  b->setToolTip(localizedMessage(QStringLiteral("Check for updates"), QStringLiteral("signinCheckUpdate")));
  b->setIcon(icon(IconName::refresh, Theme::current().scheme().onSurfaceVariant, 22));
  QObject::connect(b, &QToolButton::clicked, b, [check] {
    if (check)
      check();
    else
      showNotAvailable();
  });
  return b;
}

// Pops only when this page is on top, so an answer that arrives late cannot close a page opened
// over it.
void popPage(QWidget* page) {
  if (PageNavigator* navigator = PageNavigator::of(page); navigator && navigator->top() == page) navigator->pop();
}

}  // namespace

// A null clock is accepted here; startCountdown then falls back to appClock().
EmailCodeForm::EmailCodeForm(QString type, QString tag, SigninRequests requests, const QString& initialEmail,
                             Clock* clock, QWidget* parent)
    : QWidget(parent), type_(std::move(type)), tag_(std::move(tag)), requests_(std::move(requests)), clock_(clock) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::md);
  email_ = new FormField({localizedMessage(QStringLiteral("E-mail address"), QStringLiteral("signinEmailLabel")),
                          QStringLiteral("name@example.com"), kEmailLimit},
                         validateEmail);
  email_->setObjectName(QStringLiteral("formEmail"));
  email_->setText(initialEmail.trimmed());
  column->addWidget(email_);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(space::sm);
  code_ = new FormField({localizedMessage(QStringLiteral("Verification code"), QStringLiteral("signinEmailCodeLabel")),
                         std::nullopt, kCodeLimit, false, true},
                        validateEmailCode);
  code_->setObjectName(QStringLiteral("formCode"));
  row->addWidget(code_, 1);
  send_ = tonalButton({}, QStringLiteral("formSendCode"), [this] { requestCode(); });
  // The minimum width stops the button from shrinking when its text goes from "Send code" to
  // nothing or to "59s".
  send_->setMinimumWidth(112);
  // This layout belongs to the button itself, so the spinner sits in the middle of it, where the
  // text is blank while sending.
  auto* spinnerHost = new QHBoxLayout(send_);
  spinnerHost->setContentsMargins(0, 0, 0, 0);
  spinner_ = new SpinnerView(16);
  spinnerHost->addWidget(spinner_, 0, Qt::AlignCenter);
  row->addWidget(send_, 0, Qt::AlignBottom);
  column->addLayout(row);
  connect(email_, &FormField::submitted, this, [this] { code_->edit()->setFocus(); });
  // The button was created without a text and the spinner has not been hidden yet; this first
  // refresh settles both.
  refresh();
}

EmailCodeForm::~EmailCodeForm() = default;

// Both flags are kept because refresh() locks the fields only when the two are true. Registration
// passes false and stays editable during a submit, while the reset passes true and locks
// everything.
void EmailCodeForm::setLoading(bool loading, bool disableWhileLoading) {
  loading_ = loading;
  disableWhileLoading_ = disableWhileLoading;
  refresh();
}

void EmailCodeForm::requestCode() {
  // A press is dropped during a submit, during a running send and for the whole countdown. The
  // test is needed although the button can be disabled, because registration leaves it enabled
  // while loading.
  if (loading_ || sending_ || countdown_ != 0) return;
  if (!email_->validate()) {
    // An older page error is removed here too, so it does not stand beside the message of the
    // invalid address field.
    emit errorChanged(std::nullopt);
    return;
  }
  // Set before the coroutine starts, so a second press is turned away by the check above.
  sending_ = true;
  emit errorChanged(std::nullopt);
  refresh();
  QCoro::Task<> task = runRequest(QPointer<EmailCodeForm>(this), email_->text().trimmed());
  // Dropping the task does not stop the coroutine; it runs on and reports through the form if that
  // still exists.
  Q_UNUSED(task);
}

QCoro::Task<> EmailCodeForm::runRequest(QPointer<EmailCodeForm> self, QString email) {
  // The request, type and tag are copied before the wait because the form, and its members with
  // it, may be deleted meanwhile. The local copy also keeps the callable itself alive while its
  // task runs.
  auto send = self->requests_.sendVerifyCode;
  const QString type = self->type_;
  const QString tag = self->tag_;
  std::optional<ApiEnvelope> result;
  std::optional<QString> error;
  try {
    // A missing request takes the same way out as a network failure: it is logged and the general
    // sending error is shown.
    if (!send) throw std::runtime_error("no verification-code request");
    QCoro::Task<ApiEnvelope> t = send(email, type);
    result = co_await std::move(t);
  } catch (const std::exception& e) {
    error = describeError(e);
  }
  // With the form gone there is nothing to update, so the answer is dropped without a log line.
  if (!self) co_return;
  if (error) {
    appLog(QStringLiteral("[%1] sendVerifyCode failed for %2: %3").arg(tag, maskEmail(email), *error));
    emit self->errorChanged(
        localizedMessage(QStringLiteral("Sending failed; check the network"), QStringLiteral("signinSendFailed")));
  } else if (result->code != 0) {
    // A non-zero code is a refusal by the service, whose own text is shown. No countdown starts,
    // so the user can try again at once.
    emit self->errorChanged(result->message);
  } else {
    self->startCountdown();
  }
  // Cleared after startCountdown has set 60, so the refresh below goes from the spinner straight
  // to "60s" without showing "Send code" in between.
  self->sending_ = false;
  self->refresh();
}

// Locks the button for 60 ticks of one second: the first tick leaves 59, the 59th leaves 1, and
// the 60th stops the timer and sets 0, which brings "Send code" back.
void EmailCodeForm::startCountdown() {
  countdown_ = 60;
  if (timer_) timer_->stop();
  Clock& clock = clock_ ? *clock_ : appClock();
  timer_ = clock.createTimer();
  timer_->setSingleShot(false);
  timer_->setCallback([this] {
    if (countdown_ <= 1) {
      timer_->stop();
      countdown_ = 0;
    } else {
      --countdown_;
    }
    refresh();
  });
  timer_->start(std::chrono::seconds(1));
}

// Derives the whole look from sending_, countdown_ and the loading flags, so it must run after a
// change to any of them. With countdown_ at 42 and nothing being sent, the button reads "42s" and
// is disabled.
void EmailCodeForm::refresh() {
  spinner_->setVisible(sending_);
  send_->setText(sending_ ? QString()
                 : countdown_ == 0
                     ? localizedMessage(QStringLiteral("Send code"), QStringLiteral("signinSendCode"))
                     : QString::number(countdown_) + u's');
  send_->setEnabled(countdown_ == 0 && !sending_ && !(disableWhileLoading_ && loading_));
  const bool fieldsEnabled = !(disableWhileLoading_ && loading_);
  email_->edit()->setEnabled(fieldsEnabled);
  code_->edit()->setEnabled(fieldsEnabled);
  // The reset page listens to this to enable or disable its submit button while a code is being
  // sent.
  emit stateChanged();
}

// --- the frame of registration and reset ---

PasswordFormPage::PasswordFormPage(const Frame& frame, SigninRequests requests, Clock* clock, QWidget* parent)
    : QWidget(parent), requests_(std::move(requests)), name_(frame.name), content_(new QWidget) {
  setObjectName(frame.name + QStringLiteral("Page"));
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(space::md);
  // The name serves as the request type and as the log tag. The member requests_ is passed because
  // the parameter has already been moved from.
  form_ = new EmailCodeForm(frame.name, frame.name, requests_, frame.initialEmail, clock);
  column_->addWidget(form_);
  // The rule flag is captured by value: frame is a temporary of the derived constructor and is
  // gone when the field is checked later.
  password_ = new FormField({frame.passwordLabel, std::nullopt, std::nullopt, true},
                            [resetting = frame.resetting](const QString& t) { return validateNewPassword(t, resetting); });
  password_->setObjectName(frame.name + QStringLiteral("Password"));
  column_->addWidget(password_);
  // The password is read at each check, so the confirmation is compared with what the field holds
  // at that moment.
  confirm_ = new FormField({frame.confirmLabel, std::nullopt, std::nullopt, true},
                           [this](const QString& t) { return validateConfirmation(t, password_->text()); });
  confirm_->setObjectName(frame.name + QStringLiteral("Confirm"));
  column_->addWidget(confirm_);
  // error_ stays null until finishFrame has run, hence the test.
  connect(form_, &EmailCodeForm::errorChanged, this, [this](std::optional<QString> m) {
    if (error_) error_->setMessage(m);
  });
  connect(form_->code(), &FormField::submitted, this, [this] { password_->edit()->setFocus(); });
  connect(password_, &FormField::submitted, this, [this] { confirm_->edit()->setFocus(); });
}

// Call once, after the page's own fields have joined the column. Widgets added before it stand
// above the error box, and widgets added later, such as the sign-in link, stand below the submit
// button.
void PasswordFormPage::finishFrame(const QString& title, const QString& submitText, std::function<void()> onSubmit) {
  error_ = new ErrorBox;
  column_->addWidget(error_);
  submit_ = filledButton(submitText, name_ + QStringLiteral("Submit"), std::move(onSubmit));
  submit_->setMinimumHeight(44);
  column_->addSpacing(space::xs);
  column_->addWidget(submit_);
  scaffold_ = new PageScaffold(title, formBody(content_));
  scaffold_->setShowBack(true);
  connect(scaffold_, &PageScaffold::backRequested, this, [this] { leave(); });
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scaffold_);
}

// Each validate() comes before "&& valid", so it runs even after an earlier failure. With the
// operands swapped, the check would stop at the first bad field and the others would show no
// message.
bool PasswordFormPage::validateFrame() {
  bool valid = form_->email()->validate();
  valid = form_->code()->validate() && valid;
  valid = password_->validate() && valid;
  valid = confirm_->validate() && valid;
  return valid;
}

// A hidden box counts as no error, whatever text it still holds. Needs finishFrame to have created
// the box.
QString PasswordFormPage::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

void PasswordFormPage::leave() {
  if (loading_) return;
  popPage(this);
}

// The caller's lambda refers to variables in the caller's coroutine frame, so the caller has to
// await this task before it returns.
template <class Result, class Send>
QCoro::Task<std::optional<Result>> PasswordFormPage::sendForm(QPointer<PasswordFormPage> self, Send send,
                                                              QString password, QString email, QString failedLine) {
  std::optional<Result> result;
  std::optional<QString> error;
  // The send call is inside the try as well, so a throw before the first wait is handled like one
  // that arrives later.
  try {
    QCoro::Task<Result> t = send(password);
    // Cleared before the wait, so this frame does not hold the password while the answer is
    // pending. If send() throws, this line is skipped and the clear after the catch does it.
    password.clear();
    result = co_await std::move(t);
  } catch (const std::exception& e) {
    error = describeError(e);
  }
  password.clear();
  if (!self) co_return std::nullopt;
  if (error) {
    appLog(failedLine.arg(maskEmail(email), *error));
    self->error_->setMessage(localizedMessage(QStringLiteral("Network connection failed; check the network"),
                                              QStringLiteral("signinSubmitNetworkFailed")));
  } else if (result && envelopeOf(*result).code != 0) {
    self->error_->setMessage(envelopeOf(*result).message);
    // A refused result is emptied, so the caller cannot take it for an accepted one.
    result.reset();
  }
  // Loading ends here only on failure. After success the caller ends it once its own follow-up is
  // done.
  if (!result) self->setLoading(false);
  co_return result;
}

bool PasswordFormPage::beginSubmit(bool fieldsValid) {
  if (!fieldsValid) return false;
  setLoading(true);
  error_->setMessage(std::nullopt);
  return true;
}

// --- registration ---

RegisterPage::RegisterPage(std::function<void()> onLoginSuccess, SigninRequests requests,
                           std::function<void()> markJustRegistered, Clock* clock, QWidget* parent)
    : PasswordFormPage({QStringLiteral("register"), {},
                        localizedMessage(QStringLiteral("Password"), QStringLiteral("signinPasswordLabel")),
                        localizedMessage(QStringLiteral("Confirm password"), QStringLiteral("signinConfirmLabel")),
                        false},
                       std::move(requests), clock, parent),
      onLoginSuccess_(std::move(onLoginSuccess)),
      markJustRegistered_(std::move(markJustRegistered)) {
  invite_ = new FormField({localizedMessage(QStringLiteral("Invite code"), QStringLiteral("signinInviteLabel")),
                           std::nullopt, kInviteLimit},
                          validateInviteCode);
  invite_->setObjectName(QStringLiteral("registerInvite"));
  // Has to come before finishFrame to stand between the confirmation and the error box.
  column()->addWidget(invite_);
  finishFrame(localizedMessage(QStringLiteral("Sign up"), QStringLiteral("signinRegisterTitle")),
              localizedMessage(QStringLiteral("Sign up"), QStringLiteral("signinRegisterSubmit")), [this] { submit(); });
  login_ = textButton(localizedMessage(QStringLiteral("Have an account? Sign in"), QStringLiteral("signinLoginLink")),
                      QStringLiteral("registerLoginLink"), [this] { leave(); });
  column()->addWidget(login_, 0, Qt::AlignHCenter);
  // Enter leads from the confirmation to the invite code and from there to the submit.
  connect(confirm_, &FormField::submitted, this, [this] { invite_->edit()->setFocus(); });
  connect(invite_, &FormField::submitted, this, [this] { submit(); });
  scaffold_->setActions({updateAction(requests_.checkForUpdate)});
}

void RegisterPage::submit() {
  if (loading_) return;
  bool valid = validateFrame();
  // The invite code is not part of the shared frame, so it is checked here, again without skipping
  // it after an earlier failure.
  valid = invite_->validate() && valid;
  if (!beginSubmit(valid)) return;
  // The texts are copied now, so edits made during the request do not change what is sent. The
  // password is passed as typed, the others trimmed.
  QCoro::Task<> task = runSubmit(QPointer<RegisterPage>(this), form_->email()->text().trimmed(), password_->text(),
                                 invite_->text().trimmed(), form_->code()->text().trimmed());
  Q_UNUSED(task);
}

QCoro::Task<> RegisterPage::runSubmit(QPointer<RegisterPage> self, QString email, QString password, QString invite,
                                      QString code) {
  auto request = self->requests_.registerAccount;
  // The lambda captures by reference, which holds because this frame, with request, email, invite
  // and code in it, stays suspended until sendForm is done.
  auto sending = sendForm<RegistrationResult>(
      self.data(),
      [&](const QString& secret) {
        if (!request) throw std::runtime_error("no registration request");
        return request(email, secret, invite, code);
      },
      std::move(password), email, QStringLiteral("[register] register failed for %1: %2"));
  const std::optional<RegistrationResult> result = co_await std::move(sending);
  // An empty result means sendForm has already shown the error and ended the loading, or that the
  // page is gone.
  if (!self || !result) co_return;
  if (!result->signedIn) {
    // The account exists but holds no session here: back to sign-in with it.
    self->setLoading(false);
    // The address in the answer wins; without one, the address typed here is used.
    emit self->signInWith(result->signInEmail.value_or(email));
    popPage(self);
    co_return;
  }
  // Runs before onLoginSuccess_, which takes over from here; the page does not close itself on
  // this path.
  if (self->markJustRegistered_) self->markJustRegistered_();
  self->setLoading(false);
  if (self->onLoginSuccess_) self->onLoginSuccess_();
}

// The text fields stay enabled, since the running request works on copies. Needs submit_ and
// login_, so it must not run before the constructor has created both.
void RegisterPage::setLoading(bool loading) {
  loading_ = loading;
  form_->setLoading(loading, false);
  submit_->setEnabled(!loading);
  login_->setEnabled(!loading);
}

// --- password reset ---

ResetPasswordPage::ResetPasswordPage(const QString& initialEmail, SigninRequests requests, Clock* clock,
                                     QWidget* parent)
    : PasswordFormPage({QStringLiteral("reset"), initialEmail,
                        localizedMessage(QStringLiteral("New password"), QStringLiteral("signinNewPasswordLabel")),
                        localizedMessage(QStringLiteral("Confirm the new password"), QStringLiteral("signinConfirmNewLabel")),
                        true},
                       std::move(requests), clock, parent) {
  // Replaces the name "resetPage" that the base constructor derived from the frame name.
  setObjectName(QStringLiteral("resetPasswordPage"));
  finishFrame(localizedMessage(QStringLiteral("Reset password"), QStringLiteral("signinResetTitle")),
              localizedMessage(QStringLiteral("Reset password"), QStringLiteral("signinResetSubmit")), [this] { submit(); });
  connect(confirm_, &FormField::submitted, this, [this] { submit(); });
  // "重置密码" waits for a running code request too.
  connect(form_, &EmailCodeForm::stateChanged, this, [this] { submit_->setEnabled(!loading_ && !form_->sending()); });
}

void ResetPasswordPage::submit() {
  // Enter in the confirmation field reaches this without going through the button, so the button's
  // disabled state alone would not hold a submit back while a code is being sent.
  if (loading_ || form_->sending()) return;
  if (!beginSubmit(validateFrame())) return;
  QCoro::Task<> task = runSubmit(QPointer<ResetPasswordPage>(this), form_->email()->text().trimmed(),
                                 form_->code()->text().trimmed(), password_->text());
  Q_UNUSED(task);
}

QCoro::Task<> ResetPasswordPage::runSubmit(QPointer<ResetPasswordPage> self, QString email, QString code,
                                           QString password) {
  auto request = self->requests_.resetPassword;
  auto sending = sendForm<ApiEnvelope>(
      self.data(),
      [&](const QString& secret) {
        if (!request) throw std::runtime_error("no reset request");
        return request(email, code, secret);
      },
      std::move(password), email, QStringLiteral("[reset] resetPassword failed for %1: %2"));
  const std::optional<ApiEnvelope> result = co_await std::move(sending);
  // As in registration, an empty result has been dealt with by sendForm already.
  if (!self || !result) co_return;
  showToast(localizedMessage(QStringLiteral("Your password has been reset; please sign in again"),
                             QStringLiteral("signinResetDone")),
            std::nullopt, false, std::chrono::milliseconds(4000));
  self->setLoading(false);
  // The address is handed out before the page is popped.
  emit self->succeeded(email);
  popPage(self);
}

void ResetPasswordPage::setLoading(bool loading) {
  // Set first: form_->setLoading emits stateChanged, and the handler connected in the constructor
  // reads loading_ to set the submit button.
  loading_ = loading;
  form_->setLoading(loading, true);
  password_->edit()->setEnabled(!loading);
  confirm_->edit()->setEnabled(!loading);
  // The reveal buttons are locked along with their fields; a field may have none, hence the test.
  for (FormField* f : {password_, confirm_})
    if (f->revealButton()) f->revealButton()->setEnabled(!loading);
  submit_->setEnabled(!loading && !form_->sending());
}

}  // namespace quorvex
