/*
 * Paints the shell's page destinations as custom buttons and lays them out in a rail or a bottom
 * bar, with two small factories for the side panel and its header. setItems() rebuilds the buttons
 * when the labels or their places change and then calls setSelectedIndex(), which marks the
 * matching button. A click or an activation key ends in the button's clicked signal, which the bar
 * passes on as an index into the labels it was last given. The bar does not move the selection on
 * a click; that takes a call to setSelectedIndex() or setItems().
 */
#include "shell/navigation/navigation_bar.h"

#include <QBoxLayout>
#include <algorithm>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "l10n/localized_message.h"
#include "shell/window/shell_icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {
namespace {

// The switch has no default, so a compiler that checks enum switches can point out a label added
// later; a value outside the cases gives an empty string.
QString englishName(PageLabel label) {
  switch (label) {
    case PageLabel::dashboard: return QStringLiteral("Dashboard");
    case PageLabel::proxies: return QStringLiteral("Proxies");
    case PageLabel::profiles: return QStringLiteral("Profiles");
    case PageLabel::requests: return QStringLiteral("Requests");
    case PageLabel::connections: return QStringLiteral("Connections");
    case PageLabel::resources: return QStringLiteral("Resources");
    case PageLabel::logs: return QStringLiteral("Logs");
    case PageLabel::shop: return QStringLiteral("Shop");
    case PageLabel::tools: return QStringLiteral("Tools");
  }
  return {};
}

class SidePanel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::current().scheme().surfaceContainerLow);
  }
};

}  // namespace

QWidget* makeSidePanel(QWidget* parent) {
  auto* panel = new SidePanel(parent);
  panel->setObjectName(QStringLiteral("sidePanel"));
  return panel;
}

QLabel* makeSideHeader() {
  auto* header = plainLabel(QStringLiteral("Quorvex"));
  header->setObjectName(QStringLiteral("sideHeader"));
  header->setAlignment(Qt::AlignCenter);
  // Font and colour are read from the theme once, when the header is built, whereas SidePanel
  // reads its colour at each paint.
  QFont font = Theme::current().font(TextRole::titleMedium);
  font.setWeight(QFont::Bold);
  header->setFont(font);
  header->setFixedHeight(32);
  QPalette palette = header->palette();
  palette.setColor(QPalette::WindowText, Theme::current().scheme().primary);
  header->setPalette(palette);
  return header;
}

QString pageLabelText(PageLabel label) { return localizedMessage(englishName(label), memberName(label)); }

NavigationDestination::NavigationDestination(PageLabel label, bool vertical, QWidget* parent)
    : QAbstractButton(parent), label_(label), vertical_(vertical) {
  setObjectName(QStringLiteral("nav_") + memberName(label));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  retranslate();
}

// setSelectedIndex() calls this on every destination, so the early return limits repainting to the
// ones whose state really changes.
void NavigationDestination::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

void NavigationDestination::setBadge(bool badge) {
  if (badge_ == badge) return;
  badge_ = badge;
  update();
}

// Also run by the constructor, so the text is there before the first paint. paintEvent() draws
// text(), and the accessible name is kept equal to it.
void NavigationDestination::retranslate() {
  setText(pageLabelText(label_));
  setAccessibleName(text());
  updateGeometry();
  update();
}

// A fixed size that ignores the text: a long translation is elided in paintEvent() and never
// widens the bar. The hidden held places rely on this to take exactly the room of the real
// destination.
QSize NavigationDestination::sizeHint() const {
  return vertical_ ? QSize(80, 64) : QSize(72, 64);
}

void NavigationDestination::keyPressEvent(QKeyEvent* event) {
  // Any key counts, even one passed on below, so a destination focused by a click shows its ring
  // as soon as the keyboard is used on it.
  if (!keyboardFocus_) {
    keyboardFocus_ = true;
    update();
  }
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
      // The first key-down activates; repeats and the release do nothing.
      if (!event->isAutoRepeat()) click();
      // Repeats are accepted too; otherwise holding the key would send them on to the parent
      // widget. The later release reaches QAbstractButton, which clicks only while the button is
      // down, and click() has already left it up.
      event->accept();
      return;
    default: QAbstractButton::keyPressEvent(event);
  }
}

void NavigationDestination::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  // The selected destination stays silent, since its page is already the current one.
  if (!selected_) emit pointedAt();
  QAbstractButton::enterEvent(event);
}

void NavigationDestination::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void NavigationDestination::focusInEvent(QFocusEvent* event) {
  // A click hides the ring; Tab and shortcuts show it; focus handed back
  // by the page after a key keeps what the keyboard set.
  switch (event->reason()) {
    case Qt::MouseFocusReason: keyboardFocus_ = false; break;
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason: keyboardFocus_ = true; break;
    // Other reasons leave the flag alone, and losing the focus does not clear it either;
    // focusRingShown() also asks hasFocus(), so the ring vanishes meanwhile and can come back.
    default: break;
  }
  QAbstractButton::focusInEvent(event);
}

void NavigationDestination::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& scheme = Theme::current().scheme();
  // Everything else is placed from this pill. At a width of 80 it spans x 12 to 68 and y 6 to 36;
  // the 22-px icon then starts at (29, 10), the badge is centred on (50, 12) and the text begins
  // at y 39.
  const QRectF pill(width() / 2.0 - 28, 6, 56, 30);
  if (selected_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(scheme.secondaryContainer);
    painter.drawRoundedRect(pill, 15, 15);
  } else if (hovered_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(scheme.onSurface, 20));
    painter.drawRoundedRect(pill, 15, 15);
  }
  if (focusRingShown()) {
    painter.setPen(QPen(scheme.primary, 2));
    painter.setBrush(Qt::NoBrush);
    // Three pixels outside the pill, with the radius grown from 15 to 18 so both curves stay
    // parallel.
    painter.drawRoundedRect(pill.adjusted(-3, -3, 3, 3), 18, 18);
  }
  const QColor iconColor = selected_ ? scheme.onSurface : scheme.onSurfaceVariant;
  const QPixmap icon = pageIconPixmap(label_, iconColor, 22, devicePixelRatioF());
  painter.drawPixmap(QPointF(pill.center().x() - 11, pill.center().y() - 11), icon);
  if (badge_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(scheme.error);
    painter.drawEllipse(QPointF(pill.center().x() + 10, pill.top() + 6), 4, 4);
  }
  QFont font = Theme::current().font(TextRole::labelMedium);
  if (selected_) font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  painter.setPen(selected_ ? scheme.onSurface : scheme.onSurfaceVariant);
  const QRectF textRect(2, pill.bottom() + 3, width() - 4, height() - pill.bottom() - 3);
  painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                   painter.fontMetrics().elidedText(text(), Qt::ElideRight, int(textRect.width())));
}

NavigationBar::NavigationBar(Kind kind, QWidget* parent)
    : QWidget(parent),
      kind_(kind),
      box_(new QBoxLayout(kind == Kind::rail ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight,
                          this)) {
  setObjectName(kind == Kind::rail ? QStringLiteral("navigationRail")
                                   : QStringLiteral("bottomNavigationBar"));
  box_->setContentsMargins(kind == Kind::rail ? QMargins(4, 0, 4, 0) : QMargins(4, 8, 4, 8));
  box_->setSpacing(kind == Kind::rail ? 4 : 0);
  // 80 is the 64-high destination plus the 8-px margins above and below it.
  if (kind == Kind::bottomBar) setFixedHeight(80);
  // This stretch has to stay the last item, so the rail's destinations gather at the top;
  // setItems() inserts in front of it by slot number instead of appending.
  if (kind == Kind::rail) box_->addStretch(1);
}

// Two orders are in play: `order` decides where a widget stands, `labels` decides its index. With
// labels {dashboard, tools} and places {dashboard, shop, tools}, tools stands in slot 2 behind an
// empty shop place but reports index 1. Without places both orders are the same.
void NavigationBar::setItems(const QList<PageLabel>& labels, int selectedIndex, const QList<PageLabel>& places) {
  const QList<PageLabel> order = places.isEmpty() ? labels : places;
  if (labels != labels_ || order != places_) {
    // Out of the layout at once: a destination waiting for its deletion
    // would still take its place.
    auto drop = [this](QWidget* w) {
      box_->removeWidget(w);
      w->hide();
      // Deletion is deferred because a rebuild may be running inside the clicked signal of the
      // very button being dropped.
      w->deleteLater();
    };
    for (NavigationDestination* destination : destinations_) drop(destination);
    for (QWidget* held : heldPlaces_) drop(held);
    destinations_.clear();
    heldPlaces_.clear();
    labels_ = labels;
    places_ = order;
    int slot = 0;
    auto place = [&](QWidget* w) {
      if (kind_ == Kind::rail)
        box_->insertWidget(slot, w, 0, Qt::AlignHCenter);
      else
        box_->addWidget(w, 1);
      ++slot;
    };
    for (const PageLabel label : order) {
      const int i = static_cast<int>(labels.indexOf(label));
      if (i < 0) {
        // An empty place the size of the destination it waits for.
        auto* held = new NavigationDestination(label, kind_ == Kind::rail, this);
        held->setObjectName(QStringLiteral("heldPlace"));
        QSizePolicy policy = held->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        held->setSizePolicy(policy);
        held->setEnabled(false);
        place(held);
        // Hidden explicitly, so showing the bar does not show it as well; the size policy set
        // above still makes the layout reserve its room.
        held->hide();
        heldPlaces_.append(held);
        continue;
      }
      auto* destination = new NavigationDestination(label, kind_ == Kind::rail, this);
      place(destination);
      // The index is captured by value and belongs to this set of labels. That stays correct
      // because a change of labels replaces the buttons together with their connections.
      connect(destination, &QAbstractButton::clicked, this, [this, i] { emit destinationChosen(i); });
      connect(destination, &NavigationDestination::pointedAt, this, [this, i] { emit destinationPointedAt(i); });
      destinations_.append(destination);
    }
    // Labels outside the given order still get a destination, at the end.
    for (int i = 0; i < labels.size(); ++i) {
      if (order.contains(labels[i])) continue;
      auto* destination = new NavigationDestination(labels[i], kind_ == Kind::rail, this);
      place(destination);
      connect(destination, &QAbstractButton::clicked, this, [this, i] { emit destinationChosen(i); });
      connect(destination, &NavigationDestination::pointedAt, this, [this, i] { emit destinationPointedAt(i); });
      destinations_.append(destination);
    }
    // destinations_ follows the labels' order, as the indices do.
    std::sort(destinations_.begin(), destinations_.end(), [&labels](NavigationDestination* a, NavigationDestination* b) {
      return labels.indexOf(a->label()) < labels.indexOf(b->label());
    });
    // New buttons start without a badge, so the remembered one is applied again after a rebuild.
    setToolsBadge(toolsBadge_);
  }
  // Runs even without a rebuild, so a call that changes only the index still takes effect, and
  // fresh buttons get their selected state here.
  setSelectedIndex(selectedIndex);
}

// An index outside the list, such as -1, leaves no destination selected; it is stored all the same
// and returned by selectedIndex().
void NavigationBar::setSelectedIndex(int index) {
  selected_ = index;
  for (int i = 0; i < destinations_.size(); ++i) destinations_[i]->setSelected(i == index);
}

void NavigationBar::setToolsBadge(bool badge) {
  toolsBadge_ = badge;
  for (NavigationDestination* destination : destinations_)
    destination->setBadge(badge && destination->label() == PageLabel::tools);
}

// Held places are left out: they stay hidden and their size does not depend on the text.
void NavigationBar::retranslate() {
  for (NavigationDestination* destination : destinations_) destination->retranslate();
}

void NavigationBar::paintEvent(QPaintEvent*) {
  if (kind_ != Kind::bottomBar) return;  // the rail is transparent on its panel
  QPainter painter(this);
  painter.fillRect(rect(), Theme::current().scheme().surfaceContainer);
}

}  // namespace quorvex
