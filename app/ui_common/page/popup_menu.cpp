/*
 * Builds and runs a pop-up menu from a tree of item specs. openPopupMenu puts a PopupMenuCard
 * inside a PopupRoute, and the card's panel turns each spec into a row that paints itself and
 * reports clicks. A click on a parent entry swaps the panel to a child list; a click on a leaf
 * asks the route to close before its action runs. The route, in turn, keeps the card at its anchor
 * and within the window.
 */
#include "ui_common/page/popup_menu.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {
constexpr int kRowMinWidth = 200;
constexpr double kDisabledOpacity = 77.0 / 255.0;

// Shared by sizeHint() and paintEvent(), so the measured text and the drawn text agree. The size
// is rounded to whole pixels: a text scale of 1.25 gives 18.75, so 19.
QFont rowFont() {
  QFont f = Theme::current().font(TextRole::bodyMedium);
  f.setPixelSize(int(std::lround(15 * Theme::current().textScale())));
  return f;
}
}  // namespace

PopupMenuRow::PopupMenuRow(const PopupMenuItemSpec& spec, QWidget* parent) : QWidget(parent), spec_(spec) {
  setAttribute(Qt::WA_Hover);
  setCursor(spec_.isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setMinimumWidth(kRowMinWidth);
}

double PopupMenuRow::drawOpacity() const { return spec_.isEnabled() ? 1.0 : kDisabledOpacity; }

// The 64 after the label leaves room for the chevron, which takes 18 plus a margin of 16. A
// 100-wide label with an icon gives 16 + 35 + 100 + 64 = 215; without the icon it is 180, raised
// to the minimum of 200.
QSize PopupMenuRow::sizeHint() const {
  const QFontMetrics fm(rowFont());
  const int iconWidth = spec_.icon ? 19 + 16 : 0;
  return {std::max(kRowMinWidth, 16 + iconWidth + fm.horizontalAdvance(spec_.label) + 64), 16 + fm.height() + 16};
}

void PopupMenuRow::paintEvent(QPaintEvent*) {
  const ColorScheme& s = Theme::current().scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hovered_ && spec_.isEnabled()) p.fillRect(rect(), withAlpha(s.onSurface, 14));
  // Set after the hover fill, so the dimming of a disabled entry applies to its icon, label and
  // chevron.
  p.setOpacity(drawOpacity());
  const QColor fg = spec_.danger ? s.error : s.onSurface;
  int x = 16;
  if (spec_.icon) {
    p.drawPixmap(x, (height() - 19) / 2, iconPixmap(*spec_.icon, fg, 19, devicePixelRatioF()));
    x += 19 + 16;
  }
  p.setPen(fg);
  p.setFont(rowFont());
  p.drawText(QRect(x, 0, width() - x - 16, height()), Qt::AlignVCenter | Qt::AlignLeft, spec_.label);
  if (!spec_.children.isEmpty())
    p.drawPixmap(width() - 16 - 18, (height() - 18) / 2,
                 iconPixmap(IconName::chevronRight, s.onSurfaceVariant, 18, devicePixelRatioF()));
}

// QWidget ignores a press by default, which would pass it on to the parent widgets; accepting it
// ends it at the row.
void PopupMenuRow::mousePressEvent(QMouseEvent* event) { event->accept(); }

void PopupMenuRow::mouseReleaseEvent(QMouseEvent* event) {
  // A disabled row emits nothing, so clicking it leaves the menu open.
  if (event->button() == Qt::LeftButton && spec_.isEnabled()) emit activated();
}

void PopupMenuRow::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void PopupMenuRow::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

PopupMenuPanel::PopupMenuPanel(QList<PopupMenuItemSpec> items, QWidget* parent)
    : QWidget(parent), items_(std::move(items)) {
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 4, 0, 4);
  root_ = buildList(items_, nullptr);
  stack_->addWidget(root_);
}

// Makes one page of the stack. A null header means the root list; otherwise the page starts with a
// back button and the parent entry's label.
QWidget* PopupMenuPanel::buildList(const QList<PopupMenuItemSpec>& items, const QString* header) {
  auto* view = new QWidget(this);
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (header) {
    auto* head = new QWidget(view);
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(8, 6, 0, 2);
    row->setSpacing(4);
    auto* back = new QToolButton(head);
    back->setObjectName(QStringLiteral("subMenuBack"));
    back->setIcon(icon(IconName::arrowBack, Theme::current().scheme().onSurfaceVariant, 18));
    back->setIconSize(QSize(18, 18));
    back->setStyleSheet(QStringLiteral("padding: 8px;"));
    connect(back, &QToolButton::clicked, this, &PopupMenuPanel::backToRoot);
    auto* label = plainLabel(*header, head);
    label->setFont(Theme::current().font(TextRole::bodySmall));
    auto* opacity = new QGraphicsOpacityEffect(label);
    opacity->setOpacity(0.8);
    label->setGraphicsEffect(opacity);
    row->addWidget(back);
    row->addWidget(label, 1);
    column->addWidget(head);
  }
  for (const PopupMenuItemSpec& item : items) {
    auto* row = new PopupMenuRow(item, view);
    connect(row, &PopupMenuRow::activated, this, [this, row] {
      const PopupMenuItemSpec& spec = row->spec();
      if (!spec.children.isEmpty()) {
        openSubMenu(spec);
        return;
      }
      // Copied because `spec` refers into the row, and closing the menu may take the row with it.
      // The copy keeps the action callable after closeRequested.
      const auto onTap = spec.onTap;
      emit closeRequested();
      if (onTap) onTap();
    });
    column->addWidget(row);
  }
  return view;
}

// The fade effect belongs to the view and is removed when the animation ends, so the view then
// paints directly again. viewChanged goes out after the new page is current, which lets the route
// place the card for it.
void PopupMenuPanel::swapTo(QWidget* view) {
  stack_->setCurrentWidget(view);
  auto* fade = new QGraphicsOpacityEffect(view);
  view->setGraphicsEffect(fade);
  auto* anim = new QPropertyAnimation(fade, "opacity", view);
  anim->setDuration(250);
  anim->setStartValue(0.0);
  anim->setEndValue(1.0);
  anim->setEasingCurve(QEasingCurve::OutCubic);
  connect(anim, &QPropertyAnimation::finished, view, [view] { view->setGraphicsEffect(nullptr); });
  anim->start(QAbstractAnimation::DeleteWhenStopped);
  updateGeometry();
  emit viewChanged();
}

void PopupMenuPanel::openSubMenu(const PopupMenuItemSpec& parent) {
  // `parent` may live in a row of the sub-menu being replaced. Deferred deletion keeps it readable
  // while the new list is built from it below.
  if (subMenu_) subMenu_->deleteLater();
  subMenu_ = buildList(parent.children, &parent.label);
  stack_->addWidget(subMenu_);
  swapTo(subMenu_);
}

// Returns to the root from any depth, since only one sub-menu is kept at a time.
void PopupMenuPanel::backToRoot() {
  swapTo(root_);
  if (subMenu_) {
    stack_->removeWidget(subMenu_);
    // The back button that led here sits inside this view, so deletion waits for the event loop.
    // Until then the QPointer would stay set, hence the explicit reset: inSubMenu() and
    // visibleRows() must see the root at once.
    subMenu_->deleteLater();
    subMenu_ = nullptr;
  }
}

QList<PopupMenuRow*> PopupMenuPanel::visibleRows() const {
  QWidget* view = subMenu_ ? subMenu_.data() : root_;
  return view->findChildren<PopupMenuRow*>();
}

PopupMenuCard::PopupMenuCard(QList<PopupMenuItemSpec> items, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("menuCard"));
  // A plain QWidget subclass paints no style sheet background without this attribute.
  setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  panel_ = new PopupMenuPanel(std::move(items), this);
  layout->addWidget(panel_);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 6);
  shadow->setColor(QColor(0, 0, 0, 64));
  setGraphicsEffect(shadow);
}

// `anchor` must not be null here, as its window hosts the route. Later it may be destroyed: the
// QPointer then reads null and the timer stops moving the pop-up.
PopupRoute::PopupRoute(QWidget* anchor, QWidget* content, QPoint offset)
    : OverlayRoute(anchor->window()), anchor_(anchor), offset_(offset) {
  setObjectName(QStringLiteral("popupRoute"));
  setContent(content);
  // Once per frame while open: the pop-up follows an anchor that scrolls.
  follow_ = new QTimer(this);
  follow_->setObjectName(QStringLiteral("popupFollow"));
  follow_->setInterval(16);
  connect(follow_, &QTimer::timeout, this, [this] {
    if (anchor_ && anchor_->mapTo(parentWidget(), QPoint(0, 0)) != lastAnchor_) place();
  });
  follow_->start();
  show();
  raise();
  setFocus();
}

// Searches from the last child back, because raise() moves a widget to the end of its parent's
// children. The topmost route still open is found first; null means none is.
PopupRoute* PopupRoute::current(QWidget* window) {
  const auto routes = window->findChildren<PopupRoute*>(Qt::FindDirectChildrenOnly);
  for (auto it = routes.rbegin(); it != routes.rend(); ++it)
    if (!(*it)->isClosed()) return *it;
  return nullptr;
}

void PopupRoute::placeContent() {
  QWidget* w = parentWidget();
  QWidget* c = content();
  c->adjustSize();
  QPoint at = offset_;
  if (anchor_) {
    lastAnchor_ = anchor_->mapTo(w, QPoint(0, 0));
    at = lastAnchor_ + offset_;
  }
  const QSize size = c->sizeHint().expandedTo(c->minimumSizeHint());
  // Keeps 8 pixels free at the edges: in an 800-wide window a 200-wide card asked for at x = 750
  // lands at 592. The inner max keeps the upper bound from falling below 8, which std::clamp
  // requires, so a card too large for the window starts at 8.
  at.setX(std::clamp(at.x(), 8, std::max(8, w->width() - size.width() - 8)));
  at.setY(std::clamp(at.y(), 8, std::max(8, w->height() - size.height() - 8)));
  c->setGeometry(QRect(at, size));
}

PopupRoute* openPopupMenu(QWidget* anchor, QList<PopupMenuItemSpec> items, QPoint offset) {
  auto* card = new PopupMenuCard(std::move(items));
  auto* route = new PopupRoute(anchor, card, offset);
  QPointer<PopupRoute> r(route);
  // A direct call, so the route has been told to close by the time the panel goes on to run the
  // chosen action.
  QObject::connect(card->panel(), &PopupMenuPanel::closeRequested, route, [r] {
    if (r) r->closePopup();
  });
  QObject::connect(card->panel(), &PopupMenuPanel::viewChanged, route, [r] {
    if (r) r->relayout();
  });
  return route;
}

}  // namespace quorvex
