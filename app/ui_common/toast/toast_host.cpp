/*
 * Passes toasts from a waiting queue to the screen one by one. addToast puts an entry into
 * pending_, pumpToasts moves the front one to shown_ and starts its timer, and removeShown takes
 * it off and pumps again. busy_ is set while a toast is shown and holds the next one back;
 * shownChanged tells a view to read shown_ anew.
 */
#include "ui_common/toast/toast_host.h"

#include <QPointer>
#include <QRandomGenerator>

#include "foundation/app_context.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"

namespace quorvex {

QString newToastId() {
  quint8 bytes[16];
  for (auto& b : bytes) b = quint8(QRandomGenerator::global()->bounded(256));
  // The high half of byte 6 holds the version and the top two bits of byte 8 the variant: 0xAB
  // becomes 0x4B in byte 6, 0xFF becomes 0xBF in byte 8.
  bytes[6] = quint8((bytes[6] & 0x0F) | 0x40);
  bytes[8] = quint8((bytes[8] & 0x3F) | 0x80);
  QString hex;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += u'-';
    hex += QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0'));
  }
  return hex;
}

ToastHost::ToastHost(Clock* clock, QObject* parent) : QObject(parent), clock_(clock) {}
ToastHost::~ToastHost() = default;

void ToastHost::addToast(const QString& text, std::optional<ToastAction> action, bool silent,
                         std::chrono::milliseconds duration) {
  if (text.isEmpty()) return;
  pending_.push_back(ToastEntry{newToastId(), text, duration, std::move(action)});
  if (!silent) appLog(QStringLiteral("message: ") + text);
  pumpToasts();
}

void ToastHost::pumpToasts() {
  if (busy_ || pending_.empty()) return;
  busy_ = true;
  ToastEntry entry = std::move(pending_.front());
  pending_.pop_front();
  const QString id = entry.id;
  const auto duration = entry.duration;
  QList<ToastEntry> next = shown_;
  next.append(std::move(entry));
  shown_ = next;
  QPointer<ToastHost> self(this);
  timers_[id] = clock().startSingleShot(duration, [self, id] {
    if (self) self->removeShown(id);
  });
  emit shownChanged();
}

void ToastHost::removeShown(const QString& id) {
  // Timers may be destroyed from inside their own callback.
  timers_.erase(id);
  QList<ToastEntry> next;
  for (const auto& e : shown_)
    if (e.id != id) next.append(e);
  shown_ = next;
  // Cleared before the signal, so a slot that adds a toast here starts the next one at once; the
  // pumpToasts below then finds busy_ set and returns.
  busy_ = false;
  emit shownChanged();
  pumpToasts();
}

void ToastHost::removeToast(const QString& id) {
  const auto before = pending_.size();
  std::erase_if(pending_, [&](const ToastEntry& e) { return e.id == id; });
  if (pending_.size() != before) return;
  for (const auto& e : shown_)
    if (e.id == id) return removeShown(id);
}

void ToastHost::hideCurrent() {
  if (!shown_.isEmpty()) removeShown(shown_.first().id);
}

void ToastHost::pressAction(const QString& id) {
  // Copied before removeToast drops the entry, and run last so that the action may post toasts
  // itself. An id still in the queue is removed without running its action.
  std::function<void()> callback;
  for (const auto& e : shown_)
    if (e.id == id && e.action) callback = e.action->onPressed;
  removeToast(id);
  if (callback) callback();
}

QString notAvailableText() {
  return localizedMessage(QStringLiteral("Not available in this version yet"), QStringLiteral("featureNotAvailable"));
}

void showNotAvailable() { showToast(notAvailableText()); }

void showToast(const QString& text, std::optional<ToastAction> action, bool silent,
               std::chrono::milliseconds duration) {
  if (text.isEmpty() || !AppContext::hasCurrent()) return;
  if (ToastHost* host = AppContext::current().require<ToastService>().host())
    host->addToast(text, std::move(action), silent, duration);
}

}  // namespace quorvex
