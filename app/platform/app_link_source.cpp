/*
 * Picks links out of the command line and passes links on to one listener, holding up to eight
 * while there is none. `deliver` either calls the listener or stores the link, and `subscribe`
 * schedules `flushKept`, which sends the stored ones through `deliver` again.
 */
#include "platform/app_link_source.h"

#include <QTimer>

namespace quorvex {

namespace {

// A page can fire links at will; a handful waiting is plenty.
constexpr int kKeptLimit = 8;

}  // namespace

QList<QUrl> appLinksFromArguments(const QStringList& arguments) {
  QList<QUrl> links;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments.at(i);
    if (argument.startsWith(u'-') || !argument.contains(QStringLiteral("://"))) continue;
    const QUrl link(argument, QUrl::StrictMode);
    if (link.isValid() && !link.scheme().isEmpty() && !link.isLocalFile()) links << link;
  }
  return links;
}

int AppLinkSource::subscribe(Listener listener) {
  const int id = nextId_++;
  listener_ = Current{id, std::move(listener)};
  if (!kept_.isEmpty()) {
    // Never inside the caller's own set-up.
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, [this, id, alive] {
      if (!alive.expired() && listener_ && listener_->id == id) flushKept();
    });
  }
  return id;
}

void AppLinkSource::unsubscribe(int subscription) {
  if (listener_ && listener_->id == subscription) listener_.reset();
}

void AppLinkSource::deliver(const QUrl& link) {
  if (!listener_) {
    if (kept_.size() < kKeptLimit) kept_ << link;
    return;
  }
  // A copy, so the callback stays whole if it unsubscribes or replaces itself while running.
  const Listener listener = listener_->listener;
  listener(link);
}

void AppLinkSource::flushKept() {
  // Emptied first, since `deliver` puts links back into `kept_` if the listener leaves midway.
  const QList<QUrl> kept = std::exchange(kept_, {});
  for (const QUrl& link : kept) deliver(link);
}

}  // namespace quorvex
