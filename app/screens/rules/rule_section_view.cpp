/*
 * Shows the rules of one section as hand-painted rows and turns mouse input into callbacks. The
 * delegate and the hit test take the switch and delete areas from the same two methods, so what is
 * drawn and what is pressed stay in step. Press, move and release share the pressed row, the drag
 * flag and the drop place to tell a tap from a drag. The view changes no rule itself: an edit,
 * switch, deletion or new order goes out through the actions, and the rows change when setRules is
 * called again.
 */
#include "screens/rules/rule_section_view.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "l10n/localized_message.h"
#include "profiles/user_rule_checks.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"

namespace quorvex {

// An out-of-range `from` returns the ids unchanged. With ids 1,2,3,4, from 0 to 3 gives 2,3,1,4,
// and from 3 to 1 gives 1,4,2,3.
std::vector<int64_t> reorderedIds(std::vector<int64_t> ids, int from, int to) {
  if (from < 0 || from >= static_cast<int>(ids.size())) return ids;
  const int64_t moved = ids[static_cast<size_t>(from)];
  ids.erase(ids.begin() + from);
  // Taking the row out moves every later place up by one, so a downward drag inserts one place
  // earlier than it was counted.
  int place = from < to ? to - 1 : to;
  place = std::clamp(place, 0, static_cast<int>(ids.size()));
  ids.insert(ids.begin() + place, moved);
  return ids;
}

void UserRuleListModel::setRules(QList<UserRule> rules) {
  beginResetModel();
  rules_ = std::move(rules);
  endResetModel();
}

int UserRuleListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a row, and rows of a flat list have no children.
  return parent.isValid() ? 0 : static_cast<int>(rules_.size());
}

QVariant UserRuleListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rules_.size()) return {};
  const UserRule& rule = rules_[index.row()];
  // Only the pattern is offered as text; the delegate reads the rest from the view's rules, not
  // through roles.
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return rule.pattern;
  return {};
}

namespace {

constexpr int kSwitchWidth = 44;
constexpr int kSwitchHeight = 24;
constexpr int kIconSize = 20;
constexpr int kAccentWidth = 3;

class RuleRowDelegate : public QStyledItemDelegate {
 public:
  RuleRowDelegate(RuleSectionView* view) : QStyledItemDelegate(view), view_(view) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {200, RuleSectionView::rowHeight()};
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const UserRule& rule = view_->rules()[index.row()];
    const Theme& theme = Theme::current();
    const ColorScheme& s = theme.scheme();
    const QRect r = option.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_MouseOver)
      p->fillRect(r, elevated(s, Elevation::level1));
    const bool erroring = rule.lastError.has_value();
    // A format error takes precedence: its bar is drawn at full strength, that of a working reject
    // rule at 55%.
    if (erroring || rule.target == UserRuleTarget::reject) {
      QColor bar = s.error;
      if (!erroring) bar.setAlphaF(0.55);
      p->fillRect(QRect(r.left(), r.top() + space::sm, kAccentWidth, r.height() - 2 * space::sm), bar);
    }
    const QRect toggle = view_->toggleRect(index.row());
    const QRect remove = view_->removeRect(index.row());
    // The width is worked out so that the text ends one medium space before the switch; longer
    // text is elided.
    const QRect text(r.left() + space::lg, r.top() + space::sm,
                     toggle.left() - space::md - r.left() - space::lg, r.height() - 2 * space::sm);
    QFont first = theme.font(TextRole::bodyLarge);
    first.setStrikeOut(!rule.enabled);
    p->setFont(first);
    p->setPen(erroring ? s.error : s.onSurface);
    const QFontMetrics fm(first);
    const QString pattern = fm.elidedText(rule.pattern, Qt::ElideRight, text.width());
    p->drawText(QRect(text.left(), text.top(), text.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                pattern);
    QFont second = theme.font(TextRole::bodySmall);
    p->setFont(second);
    p->setPen(erroring ? s.error : s.onSurfaceVariant);
    const QString line =
        erroring ? localizedMessage(QStringLiteral("Format error: {x}"), QStringLiteral("rulesRowFormatError"),
                                    {*rule.lastError})
                 : ruleMatchLabel(rule.match);
    const QFontMetrics sm(second);
    p->drawText(QRect(text.left(), text.top() + fm.height() + space::xxs, text.width(), sm.height()),
                Qt::AlignLeft | Qt::AlignVCenter, sm.elidedText(line, Qt::ElideRight, text.width()));
    // The switch, drawn as the kit's switch is: a track and a knob.
    const bool on = rule.enabled && !erroring;
    // The lock arrives through the property that setRules writes, so call setSwitchesLocked before
    // setRules for the dimming to show.
    const bool disabled = erroring || view_->property("locked").toBool();
    QColor track = on ? s.primary : s.surfaceContainerHighest;
    QColor knob = on ? s.onPrimary : s.outline;
    if (disabled) {
      track.setAlphaF(0.38);
      knob.setAlphaF(0.38);
    }
    p->setPen(on ? Qt::NoPen : QPen(s.outline, 1.5));
    p->setBrush(track);
    p->drawRoundedRect(QRectF(toggle).adjusted(1, 1, -1, -1), kSwitchHeight / 2.0, kSwitchHeight / 2.0);
    // The knob is 24 - 8 = 16 pixels across, which leaves 4 above and 4 below it.
    const int d = kSwitchHeight - 8;
    const QRectF k(on ? toggle.right() - d - 4 : toggle.left() + 4, toggle.top() + 4, d, d);
    p->setPen(Qt::NoPen);
    p->setBrush(knob);
    p->drawEllipse(k);
    p->drawPixmap(remove.center() - QPoint(kIconSize / 2, kIconSize / 2),
                  iconPixmap(IconName::remove, s.onSurfaceVariant, kIconSize, p->device()->devicePixelRatioF()));
    p->setPen(s.outlineVariant);
    p->drawLine(r.left() + space::lg, r.bottom(), r.right() - space::lg, r.bottom());
    p->restore();
  }

 private:
  RuleSectionView* view_;
};

}  // namespace

// Two text lines, the gap between them and the padding. It follows the current theme's fonts, and
// the fixed height, the drop place and the insertion line all multiply or divide by it, so every
// row must have exactly this height.
int RuleSectionView::rowHeight() {
  const Theme& theme = Theme::current();
  return QFontMetrics(theme.font(TextRole::bodyLarge)).height() +
         QFontMetrics(theme.font(TextRole::bodySmall)).height() + space::xxs + 2 * space::md;
}

RuleSectionView::RuleSectionView(QWidget* parent) : QListView(parent) {
  setModel(&model_);
  setItemDelegate(new RuleRowDelegate(this));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setUniformItemSizes(true);
  // Tracking also delivers moves with no button held, which is why mouseMoveEvent first checks for
  // a pressed row.
  setMouseTracking(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  viewport()->setAutoFillBackground(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RuleSectionView::setRules(QList<UserRule> rules) {
  model_.setRules(std::move(rules));
  setProperty("locked", locked_);
  fitHeight();
}

// The view is made as tall as all its rows together, so it needs no scroll bar of its own; with no
// rules the height is 0.
void RuleSectionView::fitHeight() {
  const int h = static_cast<int>(model_.rules().size()) * rowHeight();
  setFixedHeight(h);
  updateGeometry();
}

QSize RuleSectionView::sizeHint() const {
  return {QListView::sizeHint().width(), static_cast<int>(model_.rules().size()) * rowHeight()};
}

// Derived from the row's visual rectangle, so it is in viewport coordinates, as the mouse
// positions are. toggleRect is placed from this one, so a change here moves the switch too.
QRect RuleSectionView::removeRect(int row) const {
  const QRect r = visualRect(model_.index(row));
  const int size = kIconSize + space::md;
  return {r.right() - space::sm - size, r.center().y() - size / 2, size, size};
}

QRect RuleSectionView::toggleRect(int row) const {
  const QRect remove = removeRect(row);
  return {remove.left() - space::sm - kSwitchWidth, remove.center().y() - kSwitchHeight / 2, kSwitchWidth,
          kSwitchHeight};
}

RuleSectionView::Spot RuleSectionView::spotAt(QPoint pos) const {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid()) return Spot::none;
  // The switch accepts presses a little outside its drawn edge. It is tested before the delete
  // button and so wins any point they might share.
  if (toggleRect(index.row()).adjusted(-space::xs, -space::sm, space::xs, space::sm).contains(pos))
    return Spot::toggle;
  if (removeRect(index.row()).contains(pos)) return Spot::remove;
  return Spot::row;
}

void RuleSectionView::tapAt(QPoint pos) {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid()) return;
  // A copy, because an action may lead to setRules, which replaces the list a reference would
  // point into.
  const UserRule rule = model_.rules()[index.row()];
  switch (spotAt(pos)) {
    case Spot::toggle:
      // A tap on a blocked switch does nothing; it does not fall through to editing the row.
      if (!rule.lastError && !locked_ && actions_.setEnabled) actions_.setEnabled(rule, !rule.enabled);
      break;
    case Spot::remove:
      if (actions_.remove) actions_.remove(rule);
      break;
    case Spot::row:
      if (actions_.edit) actions_.edit(rule);
      break;
    case Spot::none:
      break;
  }
}

void RuleSectionView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Below the last row the index is invalid and its row is -1, which rules out both a drag and a
  // tap.
  pressRow_ = indexAt(event->position().toPoint()).row();
  pressPos_ = event->position().toPoint();
  dragging_ = false;
}

void RuleSectionView::mouseMoveEvent(QMouseEvent* event) {
  // Without a reorder action no drag can start, so a release on the same row still counts as a
  // tap.
  if (pressRow_ < 0 || !actions_.reorder) return;
  if (!dragging_ && (event->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance())
    return;
  dragging_ = true;
  // The insertion place: above the row under the pointer, or below it when
  // the pointer is in its lower half.
  const int y = std::clamp(static_cast<int>(event->position().y()), 0, height());
  // Adding half a row rounds to the nearest boundary: with rows of 60, y 80 gives place 1 and y
  // 100 gives place 2. The place after the last row equals the rule count.
  dropRow_ = std::clamp((y + rowHeight() / 2) / rowHeight(), 0, static_cast<int>(model_.rules().size()));
  viewport()->update();
}

void RuleSectionView::mouseReleaseEvent(QMouseEvent* event) {
  const int from = pressRow_;
  pressRow_ = -1;
  if (dragging_) {
    dragging_ = false;
    const int to = dropRow_;
    dropRow_ = -1;
    viewport()->update();
    // Places `from` and `from + 1` are the two edges of the dragged row itself: for row 2,
    // dropping at 2 or 3 changes nothing, so no action is called.
    if (from >= 0 && to >= 0 && to != from && to != from + 1 && actions_.reorder) {
      std::vector<int64_t> ids;
      for (const UserRule& r : model_.rules()) ids.push_back(r.id);
      actions_.reorder(reorderedIds(std::move(ids), from, to));
    }
    return;
  }
  // A tap must end on the row where it began; which spot it hits is decided by the release
  // position.
  if (from >= 0 && indexAt(event->position().toPoint()).row() == from) tapAt(event->position().toPoint());
}

void RuleSectionView::paintEvent(QPaintEvent* event) {
  QListView::paintEvent(event);
  if (!dragging_ || dropRow_ < 0) return;
  QPainter p(viewport());
  // The place after the last row would lie just below the view, so the line is pulled up by its
  // own thickness.
  const int y = std::min(dropRow_ * rowHeight(), height() - 2);
  p.fillRect(QRect(space::lg, y, width() - 2 * space::lg, 2), Theme::current().scheme().primary);
}

void RuleSectionView::wheelEvent(QWheelEvent* event) {
  // The page scrolls, not the section.
  event->ignore();
}

}  // namespace quorvex
