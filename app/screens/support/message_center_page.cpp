/*
 * Shows the coordinator's messages as a list of tiles, and a chosen one on a page of its own. The
 * list page subscribes to the coordinator's list, unread count and fetch state, and a published
 * list replaces all tiles. A tap builds the detail page, whose constructor marks the message read
 * through the same coordinator. The coordinator is held by reference and has to outlive the list
 * page, which unsubscribes in its destructor. Titles and times come from shared helpers, so both
 * pages word them alike.
 */
#include "screens/support/message_center_page.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "l10n/localized_message.h"
#include "l10n/relative_time.h"
#include "support/support_services.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

namespace {

constexpr int kBadgeSize = space::xxl + space::md;
constexpr int kDotSize = space::sm;
constexpr int kEmptyIconSize = space::xxxl * 2;
constexpr qint64 kWeek = 7 * 86400;

// Cut to `lines` lines of `width`, the last one ending in an ellipsis.
QString elideToLines(const QString& text, const QFont& font, int width, int lines) {
  // Before a label has a width there is nothing to measure against, so the text comes back whole.
  if (width <= 0 || lines <= 0 || text.isEmpty()) return text;
  QString laid = text;
  // QTextLayout breaks at a line separator but not at a newline. One character replaces one, so
  // positions in the layout stay valid for `laid`.
  laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(laid, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QString out;
  for (int n = 1;; ++n) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    const int end = line.textStart() + line.textLength();
    if (n == lines && end < laid.size()) {
      QString rest = laid.mid(line.textStart());
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      out += QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
      break;
    }
    // No break is added where the layout wrapped; the label wraps again by itself. Text that fits
    // thus comes out unchanged, which ClampedLabel::relayout() relies on when it compares the
    // result with the full text.
    out += laid.mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  out.replace(QChar::LineSeparator, QLatin1Char('\n'));
  return out;
}

// The level's icon on a circle tinted in its colour.
class LevelBadge : public QWidget {
 public:
  explicit LevelBadge(const QString& level, QWidget* parent = nullptr) : QWidget(parent), look_(messageLevelLook(level)) {
    setFixedSize(kBadgeSize, kBadgeSize);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(look_.tone.container);
    p.drawEllipse(rect());
    const int glyph = kBadgeSize - space::md;
    const QPixmap pix = iconPixmap(look_.icon, look_.tone.onContainer, glyph, devicePixelRatioF());
    p.drawPixmap((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph, pix);
  }

 private:
  MessageLevelLook look_;
};

class UnreadDot : public QWidget {
 public:
  explicit UnreadDot(QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("messageUnreadDot"));
    setFixedSize(kDotSize, kDotSize);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::current().scheme().error);
    p.drawEllipse(rect());
  }
};

QLabel* pinnedMark() {
  const ColorScheme& s = Theme::current().scheme();
  auto* mark = plainLabel(localizedMessage("Pinned", "messagePinned"));
  mark->setObjectName(QStringLiteral("messagePinned"));
  mark->setFont(Theme::current().font(TextRole::labelSmall));
  mark->setContentsMargins(space::xs, 0, space::xs, 0);
  mark->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: %3px;")
                          .arg(s.primaryContainer.name(), s.onPrimaryContainer.name())
                          .arg(radius::xs));
  return mark;
}

QLabel* mutedLabel(const QString& text, TextRole role, const QString& name) {
  auto* label = plainLabel(text);
  label->setObjectName(name);
  label->setFont(Theme::current().font(role));
  label->setProperty("textRole", QStringLiteral("muted"));
  return label;
}

QWidget* emptyView() {
  auto* view = new QWidget;
  // showsEmptyView() finds the view by this name, so the two have to change together.
  view->setObjectName(QStringLiteral("messageCenterEmpty"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(space::xxl, space::xxxl * 2, space::xxl, space::xxl);
  auto* mark = plainLabel();
  mark->setPixmap(iconPixmap(IconName::info, Theme::current().scheme().onSurfaceVariant, kEmptyIconSize,
                             view->devicePixelRatioF()));
  column->addWidget(mark, 0, Qt::AlignHCenter);
  column->addSpacing(space::lg);
  auto* title = plainLabel(localizedMessage("No new messages", "messageCenterEmpty"));
  title->setFont(Theme::current().font(TextRole::titleMedium));
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  column->addSpacing(space::xs);
  auto* hint = mutedLabel(localizedMessage("Pull down to refresh", "messageCenterPullHint"), TextRole::bodySmall,
                          QStringLiteral("messageCenterPullHint"));
  hint->setAlignment(Qt::AlignCenter);
  column->addWidget(hint);
  column->addStretch(1);
  return view;
}

}  // namespace

// Takes seconds since the epoch; zero or less counts as no time and gives an empty string, for
// which the callers add no label. The age decides the form: 604,799 seconds still give the
// relative text, 604,800 (seven days) the local date. A time ahead of `now` has a negative age and
// so also goes to the relative text.
QString formatMessageTime(qint64 createdAt, const QDateTime& now) {
  if (createdAt < 1) return {};
  const QDateTime at = QDateTime::fromSecsSinceEpoch(createdAt).toLocalTime();
  if (at.secsTo(now) >= kWeek) return at.date().toString(QStringLiteral("yyyy-MM-dd"));
  return relativeTimeText(at, now);
}

// Pinned first, then newest, then by id. A pinned message from second 100 comes before unpinned
// ones from 300 and 200, which follow in that order. The list is taken by value, so the caller's
// own keeps its order.
QList<AppMessage> centreOrder(QList<AppMessage> messages) {
  std::stable_sort(messages.begin(), messages.end(), [](const AppMessage& a, const AppMessage& b) {
    if (a.isPinned != b.isPinned) return a.isPinned;
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    // The same second: a fixed order, whatever order the answer had.
    return a.id < b.id;
  });
  return messages;
}

// The match is exact and case-sensitive: an unknown, empty or differently written level falls
// through to the info look.
MessageLevelLook messageLevelLook(const QString& level) {
  const StatusColors& status = Theme::current().status();
  if (level == QLatin1String("security")) return {IconName::shield, status.danger};
  if (level == QLatin1String("maintenance")) return {IconName::warning, status.warning};
  if (level == QLatin1String("promo")) return {IconName::gift, status.success};
  return {IconName::info, status.info};
}

QString messageTitle(const AppMessage& message) {
  return message.title.isEmpty() ? localizedMessage("System notice", "messageDefaultTitle") : message.title;
}

// Shows the full text until the first resize gives a width to cut to. Plain text is set because a
// QLabel otherwise guesses the format and could take a message for markup.
ClampedLabel::ClampedLabel(QString text, int lines, QWidget* parent)
    : QLabel(parent), full_(std::move(text)), lines_(lines) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setText(full_);
}

void ClampedLabel::setFullText(QString text) {
  full_ = std::move(text);
  setText(full_);
  // Cleared first because relayout() returns early when the new text fits and is already shown,
  // which would leave the old text's tooltip.
  setToolTip(QString());
  relayout();
}

void ClampedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  relayout();
}

void ClampedLabel::relayout() {
  const QString shown = elideToLines(full_, font(), contentsRect().width(), lines_);
  // Ends the cycle in which setText() changes the size hint, causes a resize and comes back here.
  // The tooltip needs no update then: with the same full text, the same shown text means the same
  // tooltip.
  if (shown == text()) return;
  setText(shown);
  setToolTip(shown == full_ ? QString() : wrappedToolTip(full_));
}

// A snapshot: read state and age are fixed at construction, and a change shows only when rebuild()
// makes a new tile. An unread message stands out by its heavier title and by the dot.
MessageTile::MessageTile(const AppMessage& message, bool unread, const QDateTime& now, std::function<void()> onTap,
                         QWidget* parent)
    : QWidget(parent), id_(message.id), unread_(unread), onTap_(std::move(onTap)) {
  setObjectName(QStringLiteral("messageTile"));
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(space::lg, space::md, space::lg, space::md);
  row->setSpacing(space::md);
  row->addWidget(new LevelBadge(message.level), 0, Qt::AlignTop);

  auto* text = new QVBoxLayout;
  text->setSpacing(space::xs);
  auto* head = new QHBoxLayout;
  head->setSpacing(space::tight);
  if (message.isPinned) head->addWidget(pinnedMark(), 0, Qt::AlignTop);
  title_ = new ClampedLabel(wrappableText(messageTitle(message)), 2);
  title_->setObjectName(QStringLiteral("messageTitle"));
  QFont f = Theme::current().font(TextRole::titleSmall);
  f.setWeight(unread ? QFont::DemiBold : QFont::Normal);
  title_->setFont(f);
  if (!unread) title_->setProperty("textRole", QStringLiteral("muted"));
  head->addWidget(title_, 1);
  if (unread) head->addWidget(new UnreadDot, 0, Qt::AlignTop);
  text->addLayout(head);
  if (!message.content.isEmpty()) {
    auto* content = new ClampedLabel(wrappableText(message.content), 4);
    content->setObjectName(QStringLiteral("messageContent"));
    content->setFont(Theme::current().font(TextRole::bodyMedium));
    text->addWidget(content);
  }
  const QString time = formatMessageTime(message.createdAt, now);
  if (!time.isEmpty()) text->addWidget(mutedLabel(time, TextRole::labelSmall, QStringLiteral("messageTime")));
  row->addLayout(text, 1);
}

void MessageTile::tap() {
  if (onTap_) onTap_();
}

void MessageTile::mouseReleaseEvent(QMouseEvent* event) {
  // Acts on release inside the tile, so pressing and then dragging off it cancels the tap.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
  QWidget::mouseReleaseEvent(event);
}

void MessageTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(elevated(Theme::current().scheme(), Elevation::level1));
  p.drawRoundedRect(rect(), radius::md, radius::md);
}

MessageCenterPage::MessageCenterPage(AppMessageCoordinator& messages, MessageCenterPorts ports, QWidget* parent)
    : PageScaffold(localizedMessage("Message centre", "toolsMessages"), new QWidget, parent),
      messages_(messages),
      ports_(std::move(ports)) {
  setObjectName(QStringLiteral("messageCenterPage"));
  setSearchEnabled(false);
  setShowBack(true);
  markAll_ = textButton(localizedMessage("Mark all read", "messageMarkAllRead"), QStringLiteral("messageMarkAllRead"),
                        [this] { messages_.markAllRead(); });
  setActions({markAll_, iconButton(IconName::refresh, localizedMessage("Refresh", "messageRefresh"),
                                   [this] { refresh(); })});
  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
  f5->setContext(Qt::WidgetWithChildrenShortcut);
  connect(f5, &QShortcut::activated, this, [this] { refresh(); });
  auto* frame = new QVBoxLayout(body());
  frame->setContentsMargins(0, 0, 0, 0);
  area_ = new QScrollArea;
  area_->setObjectName(QStringLiteral("messageCenterList"));
  // A scroll area's wheel events arrive at its viewport, so the filter sits there and not on the
  // area itself.
  area_->viewport()->installEventFilter(this);
  frame->addWidget(area_);
  QPointer<MessageCenterPage> self(this);
  listWatch_ = messages_.messages.subscribe([self](const QList<AppMessage>&) {
    if (self) self->rebuild();
  });
  // The count is published after the list.
  countWatch_ = messages_.unreadCount.subscribe([self](int unread) {
    if (self) self->markAll_->setVisible(unread >= 1);
  });
  // Only the end of a fetch is acted on: one that refresh() did not start shows no loading state
  // through this watch.
  fetchWatch_ = messages_.fetchInFlight.subscribe([self](bool running) {
    if (self && !running) self->setLoading(false);
  });
  rebuild();
}

MessageCenterPage::~MessageCenterPage() {
  messages_.messages.unsubscribe(listWatch_);
  messages_.unreadCount.unsubscribe(countWatch_);
  messages_.fetchInFlight.unsubscribe(fetchWatch_);
}

void MessageCenterPage::refresh() {
  if (isLoading()) return;
  messages_.refreshNow();
  // Skipped while cooling down: then there is nothing to wait for.
  setLoading(messages_.fetchInFlight.value());
}

bool MessageCenterPage::eventFilter(QObject* watched, QEvent* event) {
  // The wheel past the list's top is this desktop's pull to refresh.
  if (watched == area_->viewport() && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    QScrollBar* bar = area_->verticalScrollBar();
    // A positive delta is the wheel turned up. A list too short to scroll sits at its minimum as
    // well, so it can be refreshed the same way. The event goes on to the base class in either
    // case.
    if (wheel->angleDelta().y() > 0 && bar->value() == bar->minimum()) refresh();
  }
  return PageScaffold::eventFilter(watched, event);
}

QList<MessageTile*> MessageCenterPage::tiles() const { return area_->findChildren<MessageTile*>(); }

bool MessageCenterPage::showsEmptyView() const {
  return area_->findChild<QWidget*>(QStringLiteral("messageCenterEmpty")) != nullptr;
}

void MessageCenterPage::openMessage(const AppMessage& message) {
  // Without the port no page is built and the message is not marked read, as that happens in the
  // detail page's constructor.
  if (ports_.pushPage) ports_.pushPage(new MessageDetailPage(messages_, message, ports_));
}

void MessageCenterPage::rebuild() {
  markAll_->setVisible(messages_.unreadCount.value() >= 1);
  const QList<AppMessage> shown = centreOrder(messages_.messages.value());
  const int scroll = area_->verticalScrollBar()->value();
  QWidget* old = area_->takeWidget();
  // Deferred because rebuild() can run inside a tile's own mouse handler: the tap opens the detail
  // page, that marks the message read, and a list published in answer ends up here. Deleting at
  // once would destroy the tile whose code is still running.
  if (old) old->deleteLater();
  column_ = scrollingColumn(area_, QMargins(space::lg, space::md, space::lg, space::lg), space::sm);
  if (shown.isEmpty()) {
    column_->addWidget(emptyView());
    return;
  }
  const QDateTime now = QDateTime::currentDateTime();
  QPointer<MessageCenterPage> self(this);
  // Each callback holds its own copy of the message, since `shown` ends with this function.
  for (const AppMessage& m : shown)
    column_->addWidget(new MessageTile(m, !messages_.isRead(m.id), now, [self, m] {
      if (self) self->openMessage(m);
    }));
  column_->addStretch(1);
  area_->verticalScrollBar()->setValue(scroll);
}

MessageDetailPage::MessageDetailPage(AppMessageCoordinator& messages, const AppMessage& message,
                                     MessageCenterPorts ports, QWidget* parent)
    : PageScaffold(localizedMessage("Message details", "messageDetailTitle"), new QWidget, parent),
      ports_(std::move(ports)) {
  setObjectName(QStringLiteral("messageDetailPage"));
  setSearchEnabled(false);
  setShowBack(true);
  auto* frame = new QVBoxLayout(body());
  frame->setContentsMargins(0, 0, 0, 0);
  auto* area = new QScrollArea;
  frame->addWidget(area);
  QVBoxLayout* column = scrollingColumn(area, QMargins(space::xxl, space::lg, space::xxl, space::xxl), space::md);
  auto* title = plainLabel(wrappableText(messageTitle(message)));
  title->setObjectName(QStringLiteral("messageDetailHeading"));
  title->setFont(Theme::current().font(TextRole::titleLarge));
  title->setWordWrap(true);
  title->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(title);
  const QString time = formatMessageTime(message.createdAt, QDateTime::currentDateTime());
  if (!time.isEmpty()) column->addWidget(mutedLabel(time, TextRole::labelMedium, QStringLiteral("messageDetailTime")));
  auto* content = plainLabel(wrappableText(message.content));
  content->setObjectName(QStringLiteral("messageDetailContent"));
  content->setFont(Theme::current().font(TextRole::bodyLarge));
  content->setWordWrap(true);
  content->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(content);
  if (hasOpenableAction(message)) {
    actionUrl_ = message.actionUrl;
    const QString label =
        message.actionLabel.isEmpty() ? localizedMessage("View now", "messageActionDefault") : message.actionLabel;
    action_ = filledButton(label, QStringLiteral("messageAction"), [this] { openAction(); });
    column->addSpacing(space::sm);
    column->addWidget(action_, 0, Qt::AlignLeft);
  }
  column->addStretch(1);
  // Opening the page counts as reading. It comes last, after everything shown was taken from
  // `message`, because a list published in answer rebuilds the page the tap came from.
  messages.markRead(message.id);
}

void MessageDetailPage::openAction() {
  // Does nothing unless the constructor stored a link and the port for opening it is set.
  if (actionUrl_ && ports_.openLink) ports_.openLink(*actionUrl_);
}

}  // namespace quorvex
