#pragma once
// Registration and password reset with a code sent by e-mail. The reset
// page answers the e-mail address through succeeded() and closes; a
// registration that signs the user in hands over to the gate.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/clock.h"
#include "screens/signin/login_page.h"

class QPushButton;

namespace quorvex {

class ErrorBox;
class FormField;
class PageScaffold;

// The e-mail, code and send button shared by both pages.
class EmailCodeForm : public QWidget {
  Q_OBJECT
 public:
  // `type` is "register" or "reset"; `tag` starts the log lines.
  EmailCodeForm(QString type, QString tag, SigninRequests requests, const QString& initialEmail,
                Clock* clock, QWidget* parent = nullptr);
  ~EmailCodeForm() override;

  FormField* email() const { return email_; }
  FormField* code() const { return code_; }
  QPushButton* sendButton() const { return send_; }
  int countdown() const { return countdown_; }
  bool sending() const { return sending_; }
  // Whether the page behind is busy submitting (blocks sending).
  void setLoading(bool loading, bool disableWhileLoading);
  void requestCode();

 signals:
  // The page's error text: set (message) or removed (none).
  void errorChanged(std::optional<QString> message);
  // Sending, the countdown or the enabled state changed.
  void stateChanged();

 private:
  static QCoro::Task<> runRequest(QPointer<EmailCodeForm> self, QString email);
  void startCountdown();
  void refresh();

  QString type_;
  QString tag_;
  SigninRequests requests_;
  Clock* clock_;
  FormField* email_;
  FormField* code_;
  QPushButton* send_;
  QWidget* spinner_;
  bool loading_ = false;
  bool disableWhileLoading_ = false;
  bool sending_ = false;
  int countdown_ = 0;
  std::unique_ptr<Timer> timer_;
};

class RegisterPage : public QWidget {
  Q_OBJECT
 public:
  RegisterPage(std::function<void()> onLoginSuccess, SigninRequests requests,
               std::function<void()> markJustRegistered, Clock* clock = nullptr, QWidget* parent = nullptr);

  EmailCodeForm* emailCode() const { return form_; }
  FormField* password() const { return password_; }
  FormField* confirmation() const { return confirm_; }
  FormField* invite() const { return invite_; }
  QPushButton* submitButton() const { return submit_; }
  QPushButton* loginLink() const { return login_; }
  QString errorText() const;
  bool loading() const { return loading_; }
  void submit();
  // Back while loading does nothing.
  void leave();

 signals:
  // Registered, but no session was established here: sign in with this.
  void signInWith(const QString& email);

 private:
  static QCoro::Task<> runSubmit(QPointer<RegisterPage> self, QString email, QString password, QString invite,
                                 QString code);
  void setLoading(bool loading);

  std::function<void()> onLoginSuccess_;
  SigninRequests requests_;
  std::function<void()> markJustRegistered_;
  EmailCodeForm* form_;
  FormField* password_;
  FormField* confirm_;
  FormField* invite_;
  ErrorBox* error_;
  QPushButton* submit_;
  QPushButton* login_;
  PageScaffold* scaffold_;
  bool loading_ = false;
};

class ResetPasswordPage : public QWidget {
  Q_OBJECT
 public:
  ResetPasswordPage(const QString& initialEmail, SigninRequests requests, Clock* clock = nullptr,
                    QWidget* parent = nullptr);

  EmailCodeForm* emailCode() const { return form_; }
  FormField* password() const { return password_; }
  FormField* confirmation() const { return confirm_; }
  QPushButton* submitButton() const { return submit_; }
  QString errorText() const;
  bool loading() const { return loading_; }
  void submit();
  void leave();

 signals:
  // The reset succeeded for this (trimmed) address; the page closes.
  void succeeded(const QString& email);

 private:
  static QCoro::Task<> runSubmit(QPointer<ResetPasswordPage> self, QString email, QString code, QString password);
  void setLoading(bool loading);

  SigninRequests requests_;
  EmailCodeForm* form_;
  FormField* password_;
  FormField* confirm_;
  ErrorBox* error_;
  QPushButton* submit_;
  PageScaffold* scaffold_;
  bool loading_ = false;
};

}  // namespace quorvex
