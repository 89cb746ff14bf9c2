#pragma once
// The sign-in page the gate shows when no session is established: e-mail,
// password and, when the service asks for it, the two-factor code; the
// error card with its ways out; the busy text that follows the request's
// progress; cancel; and the links to registration and password reset.
// The password is read from its field only for the request and is never
// logged or kept.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "account/auth_service.h"
#include "api/api_client.h"
#include "api/api_envelope.h"
#include "api/cancel_token.h"
#include "foundation/port_audit.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvex {

class AppContext;
class ErrorBox;
class FormField;

// Consecutive sign-ins that ended in a transport failure; lives with the
// context so that it outlives the page.
struct LoginFailureStreak {
  int count = 0;
  // The last pre-login rediscovery; another one waits 30 s.
  std::optional<qint64> lastProbeMs;
};

struct SigninRequests {
  std::function<QCoro::Task<ApiEnvelope>(QString email, QString password, std::optional<CancelToken> cancel,
                                         std::optional<QString> code)>
      signIn;
  std::function<QCoro::Task<ApiEnvelope>(QString email, QString type)> sendVerifyCode;
  std::function<QCoro::Task<RegistrationResult>(QString email, QString password, QString invite, QString code)>
      registerAccount;
  std::function<QCoro::Task<ApiEnvelope>(QString email, QString code, QString newPassword)> resetPassword;
  std::function<QCoro::Task<std::optional<QString>>()> lastLoginEmail;
  // The manual update check the sign-in pages offer.
  std::function<void()> checkForUpdate;
  QV_PORTS(signIn, sendVerifyCode, registerAccount, resetPassword, lastLoginEmail, checkForUpdate)
};

// The account service's requests for the pages.
SigninRequests accountSigninRequests(AppContext& context);


struct LoginPagePorts {
  SigninRequests requests;
  // The request progress shown while busy; none: "正在登录…" throughout.
  QPointer<ApiClient> activitySource;
  // The proxy's running flag and its stop, for the pre-login teardown.
  std::function<bool()> proxyRunning;
  std::function<QCoro::Task<>()> stopProxy;
  // The rediscovery of a working domain after repeated transport failures
  // (at most once per 30 s).
  std::function<QCoro::Task<>()> extendedProbe;
  std::function<void()> openDiagnosis;
  // Default: the user-centre page through the link opener, which copies the
  // link and says so when no browser opens.
  std::function<void()> openWebsite;
  // Opens a link in the browser; false when that failed.
  std::function<QCoro::Task<bool>(QString url)> launchUrl;
  std::function<void(QString text)> copyToClipboard;
  std::function<void(QString tag)> back;
  // Writes the one-shot just-registered marker.
  std::function<void()> markJustRegistered;
  QV_PORTS(proxyRunning, stopProxy, extendedProbe, openDiagnosis, openWebsite, launchUrl, copyToClipboard, back, markJustRegistered)
};

class LoginPage : public QWidget {
  Q_OBJECT
 public:
  LoginPage(std::function<void()> onLoginSuccess, LoginPagePorts ports, QWidget* parent = nullptr);
  ~LoginPage() override;

  FormField* emailField() const { return email_; }
  FormField* passwordField() const { return password_; }
  FormField* codeField() const { return code_; }
  bool codeShown() const { return codeShown_; }
  bool busy() const { return busy_; }
  bool networkFailure() const { return networkFailure_; }
  std::optional<int> errorCode() const { return errorCode_; }
  QString errorMessage() const { return errorMessage_.value_or(QString()); }
  QString statusText() const;
  QString notice() const { return notice_.value_or(QString()); }
  // A line above the form, such as why the user is signed out.
  void setNotice(const QString& text);
  QPushButton* signInButton() const { return submit_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* diagnosisButton() const { return diagnosis_; }
  QPushButton* websiteButton() const { return website_; }
  QPushButton* forgotButton() const { return forgot_; }
  QPushButton* registerButton() const { return register_; }

  void submit();
  void cancelSignIn();
  // The e-mail the reset page answered with.
  void takeResetEmail(const QString& email);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  static QCoro::Task<> runSubmit(QPointer<LoginPage> self, QString email, QString password,
                                 std::optional<QString> code, CancelToken token);
  static QCoro::Task<> preLoginTeardown(QPointer<LoginPage> self);
  static QCoro::Task<> fillLastEmail(QPointer<LoginPage> self);
  void applyResult(const ApiEnvelope& result, const QString& email);
  void showFailure(const QString& message, bool network);
  void setBusy(bool busy);
  void refresh();
  void openDeviceLimitDialog();
  static QCoro::Task<> openDeviceManagementPage(QPointer<LoginPage> self, bool retry);
  void openReset();
  void openRegister();
  LoginFailureStreak& streak();

  std::function<void()> onLoginSuccess_;
  LoginPagePorts ports_;
  FormField* email_;
  FormField* password_;
  FormField* code_;
  QLabel* noticeLabel_;
  ErrorBox* errorCard_;
  QWidget* errorBox_;
  QPushButton* diagnosis_;
  QPushButton* website_;
  QPushButton* submit_;
  QPushButton* cancel_;
  QPushButton* forgot_;
  QPushButton* register_;
  QLabel* status_;
  class PageMessageBar* messageBar_;
  bool busy_ = false;
  bool probing_ = false;
  bool codeShown_ = false;
  std::optional<QString> codeAskedFor_;
  std::optional<QString> errorMessage_;
  std::optional<int> errorCode_;
  bool networkFailure_ = false;
  std::optional<QString> notice_;
  std::optional<CancelToken> cancelToken_;
  ApiActivity activity_;
};

}  // namespace quorvex
