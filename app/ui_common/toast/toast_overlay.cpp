/*
 * Draws the host's shown toast as a card at the top right of the window. Each shownChanged makes
 * the overlay drop its card, build a new one from the first shown entry and place it. The card
 * does not close itself: a click or a wide enough swipe goes to the host, whose signal then comes
 * back to the overlay. The overlay covers just the card and its shadow, and hides when there is no
 * card.
 */
#include "ui_common/toast/toast_overlay.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextLayout>

#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {
constexpr int kMaxCardWidth = 500;
constexpr int kSideMargin = 12;

// The text cut to `maxLines` lines of `width`, the last one with an ellipsis.
QString fitLines(const QString& text, const QFont& font, int width, int maxLines) {
  const QFontMetrics fm(font);
  QTextLayout layout(text, font);
  layout.beginLayout();
  QStringList lines;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // With maxLines 3 the first two lines keep their natural breaks, and the third takes all the
    // text that is left, cut with an ellipsis if it is too wide.
    if (lines.size() == maxLines - 1) {
      const QString rest = text.mid(line.textStart()).replace(u'\n', u' ');
      lines << fm.elidedText(rest, Qt::ElideRight, width);
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines.join(u'\n');
}
}  // namespace

ToastCard::ToastCard(ToastHost* host, const ToastEntry& entry, QWidget* parent)
    : QWidget(parent), host_(host), id_(entry.id), text_(entry.text) {
  setObjectName(QStringLiteral("toastCard"));
  setAttribute(Qt::WA_StyledBackground);
  setMinimumHeight(54);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(16);
  label_ = plainLabel(this);
  label_->setFont(Theme::current().font(TextRole::bodyMedium));
  // fitLines puts the line breaks in itself; wrapping again could go past its line limit.
  label_->setWordWrap(false);
  row->addWidget(label_, 1);
  if (entry.action) {
    action_ = new QPushButton(entry.action->label, this);
    action_->setProperty("kind", QStringLiteral("tonal"));
    action_->setFont(Theme::current().font(TextRole::labelLarge));
    action_->setCursor(Qt::PointingHandCursor);
    const QString id = id_;
    connect(action_, &QPushButton::clicked, this, [this, id] {
      if (host_) host_->pressAction(id);
    });
    row->addWidget(action_, 0, Qt::AlignVCenter);
  }
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 4);
  shadow->setColor(QColor(0, 0, 0, 60));
  setGraphicsEffect(shadow);
}

void ToastCard::layoutForWidth(int width) {
  const int actionWidth = action_ ? action_->sizeHint().width() + 16 : 0;
  // The 32 is the row's two side margins. A card 500 wide leaves 468 for the text, or 372 beside a
  // button 80 wide with its 16 gap.
  const int textWidth = std::max(40, width - 32 - actionWidth);
  label_->setText(fitLines(text_, label_->font(), textWidth, 3));
  setFixedWidth(width);
  adjustSize();
}

void ToastCard::mousePressEvent(QMouseEvent* event) {
  // Global positions, because the card moves under the pointer during the drag and local ones
  // would shift with it. A pressX_ of -1 means that no drag is under way.
  pressX_ = int(event->globalPosition().x());
  originX_ = x();
}

void ToastCard::mouseMoveEvent(QMouseEvent* event) {
  if (pressX_ < 0) return;
  move(originX_ + int(event->globalPosition().x()) - pressX_, y());
}

void ToastCard::mouseReleaseEvent(QMouseEvent* event) {
  if (pressX_ < 0) return;
  const int moved = int(event->globalPosition().x()) - pressX_;
  pressX_ = -1;
  // A card 500 wide goes away when moved more than 125 pixels to either side; at 125 or less it
  // slides back to originX_.
  if (std::abs(moved) > width() / 4 && host_) {
    host_->removeToast(id_);
    return;
  }
  move(originX_, y());
}

ToastOverlay::ToastOverlay(ToastHost* host, QWidget* window) : QWidget(window), host_(host) {
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  setAttribute(Qt::WA_NoSystemBackground);
  window->installEventFilter(this);
  connect(host, &ToastHost::shownChanged, this, &ToastOverlay::rebuild);
  rebuild();
}

void ToastOverlay::setTopOffset(int offset) {
  topOffset_ = offset;
  place();
}

bool ToastOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
  return QWidget::eventFilter(watched, event);
}

void ToastOverlay::rebuild() {
  // Deleted later because the change may come from this card's own click or release handler, which
  // is still running. The pointer is cleared by hand, since the QPointer stays set until the card
  // is really gone.
  if (card_) card_->deleteLater();
  card_ = nullptr;
  if (host_ && !host_->shown().isEmpty()) {
    card_ = new ToastCard(host_, host_->shown().first(), this);
    card_->show();
  }
  place();
}

void ToastOverlay::place() {
  QWidget* window = parentWidget();
  if (!window) return;
  if (!card_) {
    hide();
    return;
  }
  const int available = window->width() - 2 * kSideMargin;
  const int width = std::max(0, std::min(available, kMaxCardWidth));
  card_->layoutForWidth(width);
  const int top = topOffset_ + 8;
  // Room around the card for its shadow.
  const int pad = 16;
  // In a window 1000 wide the card is 500 wide: the overlay starts at x = 472 and the card inside
  // it at 488, so its right edge is 12 from the window's. The card's top comes out at topOffset_ +
  // 8, as half the pad is taken off here and added back by the move below.
  setGeometry(window->width() - kSideMargin - width - pad, top - pad / 2, width + 2 * pad, card_->height() + 2 * pad);
  card_->move(pad, pad / 2);
  show();
  raise();
}

}  // namespace quorvex
