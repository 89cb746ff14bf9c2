/*
 * Watches one field through an event filter and pairs each start of listening with one stop, so
 * the adjustment is asked on entry and on leaving.
 */
#include "ui_common/widgets/password_input_scope.h"

#include <QApplication>
#include <QEvent>

namespace quorvex {

PasswordInputScope::PasswordInputScope(QWidget* field, std::function<void()> adjustInputMethod)
    : QObject(field), field_(field), adjust_(std::move(adjustInputMethod)) {
  setObjectName(QStringLiteral("PasswordImeScope"));
  field->installEventFilter(this);
}

bool PasswordInputScope::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::FocusIn) {
    if (!listener_)
      listener_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Focus may reach another widget before or after FocusOut is seen; whichever comes first
        // stops the listening.
        if (field_ && now != field_) stopListening();
      });
    if (adjust_) adjust_();
  } else if (watched == field_ && event->type() == QEvent::FocusOut) {
    stopListening();
  }
  return QObject::eventFilter(watched, event);
}

void PasswordInputScope::stopListening() {
  // Makes the second stop do nothing, so the adjustment is not asked twice.
  if (!listener_) return;
  disconnect(listener_);
  listener_ = {};
  if (adjust_) adjust_();
}

}  // namespace quorvex
