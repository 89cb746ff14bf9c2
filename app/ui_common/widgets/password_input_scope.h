#pragma once
// Wraps a password field: while it has focus a listener on the global focus
// changes is registered (once) and the input-method adjustment is asked;
// when it loses focus the listener goes and the adjustment is asked again.
// On this platform the adjustment does nothing; the hook stays for
// platforms that switch the input method for password entry.
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace quorvex {

class PasswordInputScope : public QObject {
  Q_OBJECT
 public:
  explicit PasswordInputScope(QWidget* field, std::function<void()> adjustInputMethod = [] {});
  bool listening() const { return bool(listener_); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void stopListening();
  QPointer<QWidget> field_;
  std::function<void()> adjust_;
  QMetaObject::Connection listener_;
};

}  // namespace quorvex
