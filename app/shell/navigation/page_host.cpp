#include "shell/navigation/page_host.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>

#include "foundation/logging/app_log.h"
#include "shell/navigation/page_navigator.h"

namespace quorvex {

QString joinLabels(const QList<PageLabel>& labels) {
  QStringList names;
  for (PageLabel label : labels) names << memberName(label);
  return u'[' + names.join(QStringLiteral(", ")) + u']';
}

PageHost::PageHost(PageFactory factory, QWidget* parent)
    : QStackedWidget(parent), factory_(std::move(factory)) {
  setObjectName(QStringLiteral("pageHost"));
}

std::optional<PageLabel> PageHost::labelValue() const {
  if (items_.isEmpty()) return std::nullopt;
  return items_[std::clamp(index_, 0, int(items_.size()) - 1)];
}

void PageHost::start(const QList<PageLabel>& items, PageLabel current) {
  items_ = items;
  const int index = int(items.indexOf(current));
  if (index < 0)
    appLog(QStringLiteral("[focus-nav] retained initial page ") + memberName(current) +
               QStringLiteral(" is absent; falling back to page zero (available=") +
               joinLabels(items) + u')',
           LogLevel::warning);
  showIndex(std::max(index, 0));
}

void PageHost::setItems(const QList<PageLabel>& items, PageLabel current) {
  if (items == items_) return;
  const std::optional<PageLabel> shown = labelValue();
  items_ = items;
  if (!items.isEmpty()) showIndex(std::max(shown ? int(items.indexOf(*shown)) : -1, 0));
  jump(current);
}

void PageHost::jump(PageLabel target) {
  const int p = int(items_.indexOf(target));
  const int ticket = ++ticketCounter_;
  if (p < 0) {
    const std::optional<PageLabel> origin = std::exchange(origin_, std::nullopt);
    activeTicket_.reset();
    appLog(QStringLiteral("[focus-nav] toPage target ") + memberName(target) +
               QStringLiteral(" is absent from current navigation items; restoring origin when "
                              "available, otherwise converging to the first available page (origin=") +
               (origin ? memberName(*origin) : QStringLiteral("null")) + u')',
           LogLevel::warning);
    QPointer<PageHost> self(this);
    QTimer::singleShot(0, this, [self, origin, ticket] {
      if (self) self->restore(origin, ticket);
    });
    return;
  }
  // Page changes are immediate here, so a jump ends where it starts.
  activeTicket_ = ticket;
  origin_ = labelValue();
  showIndex(p);
  if (activeTicket_ == ticket) {
    activeTicket_.reset();
    origin_.reset();
  }
}

void PageHost::restore(std::optional<PageLabel> origin, int ticket) {
  if (ticket != ticketCounter_ || activeTicket_ || items_.isEmpty()) return;
  const int originIndex = origin ? int(items_.indexOf(*origin)) : -1;
  showIndex(std::max(originIndex, 0));
}

PageNavigator* PageHost::navigatorFor(PageLabel label) {
  QPointer<PageNavigator>& slot = navigators_[label];
  if (!slot) {
    slot = new PageNavigator(this);
    slot->setObjectName(memberName(label) + QStringLiteral("_navigator"));
    QWidget* page = factory_ ? factory_(label) : nullptr;
    if (!page) page = new QWidget;
    page->setObjectName(page->objectName().isEmpty() ? memberName(label) + QStringLiteral("_page")
                                                     : page->objectName());
    slot->setRoot(page);
    addWidget(slot);
  }
  return slot;
}

QWidget* PageHost::pageFor(PageLabel label) const {
  const auto it = navigators_.constFind(label);
  return it != navigators_.cend() && *it ? (*it)->root() : nullptr;
}

PageNavigator* PageHost::currentNavigator() const {
  return qobject_cast<PageNavigator*>(currentWidget());
}

void PageHost::showIndex(int index) {
  if (items_.isEmpty()) return;
  index_ = std::clamp(index, 0, int(items_.size()) - 1);
  setCurrentWidget(navigatorFor(items_[index_]));
  emit indexChanged(index_);
}

}  // namespace quorvex
