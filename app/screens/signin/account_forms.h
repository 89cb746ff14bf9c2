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

// The frame of the registration and the password reset: the address and
// code, a new password with its confirmation, the error box and the submit
// button in a capped column under a title bar with a back arrow.
class PasswordFormPage : public QWidget {
  Q_OBJECT
 public:
  EmailCodeForm* emailCode() const { return form_; }
  FormField* password() const { return password_; }
  FormField* confirmation() const { return confirm_; }
  QPushButton* submitButton() const { return submit_; }
  QString errorText() const;
  bool loading() const { return loading_; }
  // Back while loading does nothing.
  void leave();

 protected:
  struct Frame {
    QString name;  // "register", "reset": the prefix of the widgets' names
    QString initialEmail;
    QString passwordLabel;
    QString confirmLabel;
    bool resetting = false;  // the password rules of a reset
  };
  PasswordFormPage(const Frame& frame, SigninRequests requests, Clock* clock, QWidget* parent);
  // The column the page's own fields join, after the confirmation.
  QVBoxLayout* column() const { return column_; }
  // Adds the error box and the submit button, and the title bar over it all.
  void finishFrame(const QString& title, const QString& submitText, std::function<void()> onSubmit);
  // Every field of the frame checked (each shows its own message).
  bool validateFrame();
  // The page's own fields and buttons while a submit runs.
  virtual void setLoading(bool loading) = 0;
  // With every field valid: the page loads and the error box clears, and
  // the caller sends. False (nothing changed) otherwise.
  bool beginSubmit(bool fieldsValid);
  // Awaits `send(password)`, the password wiped once it is handed over. A
  // thrown failure is logged as `failedLine` ("… for %1: %2", the masked
  // address and the error) and shows the network error; a refusal by the
  // service shows its message. The result only when the service accepted
  // it; otherwise none, the page loading no more (and none when the page
  // is gone).
  template <class Result, class Send>
  static QCoro::Task<std::optional<Result>> sendForm(QPointer<PasswordFormPage> self, Send send, QString password,
                                                     QString email, QString failedLine);

  SigninRequests requests_;
  EmailCodeForm* form_;
  FormField* password_;
  FormField* confirm_;
  ErrorBox* error_ = nullptr;
  QPushButton* submit_ = nullptr;
  PageScaffold* scaffold_ = nullptr;
  bool loading_ = false;

 private:
  QString name_;
  QWidget* content_;
  QVBoxLayout* column_;
};

class RegisterPage : public PasswordFormPage {
  Q_OBJECT
 public:
  RegisterPage(std::function<void()> onLoginSuccess, SigninRequests requests,
               std::function<void()> markJustRegistered, Clock* clock = nullptr, QWidget* parent = nullptr);

  FormField* invite() const { return invite_; }
  QPushButton* loginLink() const { return login_; }
  void submit();

 signals:
  // Registered, but no session was established here: sign in with this.
  void signInWith(const QString& email);

 private:
  static QCoro::Task<> runSubmit(QPointer<RegisterPage> self, QString email, QString password, QString invite,
                                 QString code);
  void setLoading(bool loading) override;

  std::function<void()> onLoginSuccess_;
  std::function<void()> markJustRegistered_;
  FormField* invite_;
  QPushButton* login_;
};

class ResetPasswordPage : public PasswordFormPage {
  Q_OBJECT
 public:
  ResetPasswordPage(const QString& initialEmail, SigninRequests requests, Clock* clock = nullptr,
                    QWidget* parent = nullptr);

  void submit();

 signals:
  // The reset succeeded for this (trimmed) address; the page closes.
  void succeeded(const QString& email);

 private:
  static QCoro::Task<> runSubmit(QPointer<ResetPasswordPage> self, QString email, QString code, QString password);
  void setLoading(bool loading) override;
};

}  // namespace quorvex
