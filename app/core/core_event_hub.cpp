/*
 * Queues the core's events and delivers them one at a time. The outermost add() drains the queue,
 * while an add() made from inside a handler only appends to it. Delivery walks a copy of the
 * listener list whose entries share their live flag with the original, so handlers may add or
 * remove listeners. Nothing is locked, so calls must not overlap across threads.
 */
#include "core/core_event_hub.h"

#include "foundation/logging/app_log.h"

namespace quorvex {

CoreEventListener::~CoreEventListener() = default;

void CoreEventHub::addListener(CoreEventListener* listener) {
  if (!listener) return;
  listeners_.push_back(Entry{listener, std::make_shared<bool>(true)});
}

// Takes out the first entry for this pointer, so a listener added twice needs two removals. The
// flag is cleared as well because a running delivery may still hold the entry in its copy.
void CoreEventHub::removeListener(CoreEventListener* listener) {
  for (qsizetype i = 0; i < listeners_.size(); ++i) {
    if (listeners_[i].listener != listener) continue;
    *listeners_[i].live = false;
    listeners_.removeAt(i);
    return;
  }
}

void CoreEventHub::add(CoreEvent event) {
  queue_.push_back(std::move(event));
  if (delivering_) return;
  delivering_ = true;
  while (!queue_.empty()) {
    CoreEvent next = std::move(queue_.front());
    queue_.pop_front();
    deliver(next);
  }
  delivering_ = false;
}

namespace {

const Json& objectData(const CoreEvent& event) {
  if (!event.data.is_object())
    throw JsonReadError(QStringLiteral("data"),
                        QStringLiteral("expected map, got ") + jsonKindName(event.data));
  return event.data;
}

QString textData(const CoreEvent& event) {
  if (!event.data.is_string())
    throw JsonReadError(QStringLiteral("data"),
                        QStringLiteral("expected text, got ") + jsonKindName(event.data));
  return QString::fromStdString(event.data.get_ref<const std::string&>());
}

}  // namespace

void CoreEventHub::deliver(const CoreEvent& event) {
  const QList<Entry> snapshot = listeners_;
  for (const Entry& entry : snapshot) {
    if (!*entry.live) continue;
    // Reading the data and calling the handler both happen once per listener, so a failure skips
    // only that one. A malformed event met by three listeners gives three warnings.
    try {
      switch (event.type) {
        case CoreEventType::loaded:
          entry.listener->onLoaded(textData(event));
          break;
        case CoreEventType::crash:
          entry.listener->onCrash(textData(event));
          break;
        case CoreEventType::log:
          entry.listener->onLog(logFromJson(objectData(event)));
          break;
        case CoreEventType::delay:
          entry.listener->onDelay(Delay::fromJson(objectData(event)));
          break;
        case CoreEventType::request:
          entry.listener->onRequest(TrackerInfo::fromJson(objectData(event)));
          break;
      }
    } catch (const std::exception& e) {
      appLog(QStringLiteral("[core-ipc] %1 event not delivered: %2")
                 .arg(memberName(event.type), QString::fromUtf8(e.what())),
             LogLevel::warning);
    }
  }
}

}  // namespace quorvex
