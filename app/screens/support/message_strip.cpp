/*
 * Shows one unread message at a time and follows the coordinator's list. Each published list runs
 * follow(), which recounts the unread messages, picks the one to show and hides the strip when
 * there is none. The close button only calls markRead on the coordinator; the strip itself changes
 * when the next list notification arrives. A click elsewhere calls the openCentre callback.
 */
#include "screens/support/message_strip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "screens/support/message_center_page.h"
#include "support/support_services.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/small_items.h"

namespace quorvex {

HomeMessageStrip::HomeMessageStrip(AppMessageCoordinator& messages, std::function<void()> openCentre, QWidget* parent)
    : QWidget(parent), messages_(messages), openCentre_(std::move(openCentre)) {
  setObjectName(QStringLiteral("homeMessageStrip"));
  setCursor(Qt::PointingHandCursor);
  auto* body = new QWidget;
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(space::md, space::sm, space::sm, space::sm);
  row->setSpacing(space::md);
  bell_ = new BadgeIcon(IconName::info, 0);
  row->addWidget(bell_, 0, Qt::AlignVCenter);
  title_ = new ClampedLabel(QString(), 2);
  title_->setObjectName(QStringLiteral("messageStripTitle"));
  title_->setFont(Theme::current().font(TextRole::bodyMedium));
  row->addWidget(title_, 1);
  const ColorScheme& scheme = Theme::current().scheme();
  auto* arrow = plainLabel();
  arrow->setPixmap(iconPixmap(IconName::chevronRight, scheme.onSurfaceVariant, 20, devicePixelRatioF()));
  row->addWidget(arrow, 0, Qt::AlignVCenter);
  close_ = new QToolButton;
  close_->setObjectName(QStringLiteral("messageStripClose"));
  close_->setAutoRaise(true);
  close_->setIcon(icon(IconName::close, scheme.onSurfaceVariant, 18));
  close_->setToolTip(localizedMessage("Mark as read", "messageStripMarkRead"));
  connect(close_, &QToolButton::clicked, this, [this] {
    // Reads shown_ at click time, so the message marked is the one on display now, not the one
    // from construction.
    if (shown_) messages_.markRead(*shown_);
  });
  row->addWidget(close_, 0, Qt::AlignVCenter);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(space::lg, 0, space::lg, space::sm);
  outer->addWidget(new SharedCard(body));

  QPointer<HomeMessageStrip> self(this);
  listWatch_ = messages_.messages.subscribe([self](const QList<AppMessage>&) {
    if (self) self->follow();
  });
  // Fills the strip from the list already held, without waiting for a change.
  follow();
}

HomeMessageStrip::~HomeMessageStrip() { messages_.messages.unsubscribe(listWatch_); }

// Recomputes everything from the current list. With ids 5 (read), 7 and 9 (both unread), shown_
// becomes 7 and unread_ 2; the loop goes on past 7 because the count needs the whole list.
void HomeMessageStrip::follow() {
  // The service's order, not the centre's: the first unread as it came.
  shown_.reset();
  unread_ = 0;
  QString title;
  for (const AppMessage& message : messages_.messages.value()) {
    if (messages_.isRead(message.id)) continue;
    ++unread_;
    if (!shown_) {
      shown_ = message.id;
      title = messageTitle(message);
    }
  }
  bell_->setCount(unread_);
  title_->setFullText(title);
  setVisible(shown_.has_value());
}

void HomeMessageStrip::tap() {
  if (openCentre_) openCentre_();
}

void HomeMessageStrip::mouseReleaseEvent(QMouseEvent* event) {
  // A release outside the strip cancels the tap. The close button handles its own mouse events, so
  // clicking it does not also open the centre.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
  QWidget::mouseReleaseEvent(event);
}

}  // namespace quorvex
