/*
 * Shows two pages of rule lines: one where rules are added, edited, reordered and deleted, and one
 * where the global rules are switched on or off for a profile. Neither page patches its widgets
 * after a change. Listeners on the stores call rebuild(), which reads the state again and resets
 * the list model. On the first page the list view turns mouse events into toggle, edit and move
 * callbacks, and the selection lives in the page as rule ids. The asynchronous steps check that
 * the page still exists before touching it after a wait.
 */
#include "screens/rules/added_rules_page.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "screens/rules/rule_editor_dialog.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

// The word for a rule is localized on its own and passed in as the argument for {x}.
QString noRulesYet() {
  return localizedMessage(QStringLiteral("No {x} yet"), QStringLiteral("nullTip"),
                          {localizedMessage(QStringLiteral("Rule"), QStringLiteral("rule"))});
}

constexpr int kCheckSize = 20;

// Both the height of a row and the unit for working out a drop position in mouseReleaseEvent, so
// the two must keep using the same value.
int lineHeight() {
  return QFontMetrics(Theme::current().font(TextRole::bodyMedium)).height() + 2 * space::md;
}

QFont monoBody() {
  QFont mono(QString::fromLatin1(kMonoFontFamily));
  // setPixelSize takes an int, so a fractional theme size is cut down: 14.6 would give 14.
  mono.setPixelSize(static_cast<int>(Theme::current().fontPixelSize(TextRole::bodyMedium)));
  return mono;
}

}  // namespace

// Holds a snapshot of the rules and the ticked ids, replaced only as a whole through reset(). It
// does not override setData, so a tick changes only when the page passes in a new set.
class RuleLinesView::Model : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  QList<Rule> rules;
  // Rule ids, not row numbers, so ticks stay with their rules when the order changes.
  QSet<qint64> selected;
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(rules.size()); }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const Rule& r = rules[index.row()];
    switch (role) {
      case Qt::DisplayRole:
        return r.value;
      case Qt::CheckStateRole:
        return selected.contains(r.id) ? Qt::Checked : Qt::Unchecked;
      case Qt::FontRole:
        return monoBody();
      // Every row reports the same height, which setUniformItemSizes and the drop arithmetic both
      // rely on.
      case Qt::SizeHintRole:
        return QSize(200, lineHeight());
      default:
        return {};
    }
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return QAbstractListModel::flags(index) | Qt::ItemIsUserCheckable;
  }
  void reset(QList<Rule> list, QSet<qint64> sel) {
    // Both fields change between begin and end, so the view never reads new rules against old
    // ticks.
    beginResetModel();
    rules = std::move(list);
    selected = std::move(sel);
    endResetModel();
  }
};

RuleLinesView::RuleLinesView(QWidget* parent) : QListView(parent), model_(new Model(this)) {
  setModel(model_);
  setFrameShape(QFrame::NoFrame);
  setUniformItemSizes(true);
  // The tick boxes carry the selection, so the view's own highlight is off. Without focus the list
  // also takes no key presses, such as the Escape the page handles.
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTextElideMode(Qt::ElideRight);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
}

void RuleLinesView::setRules(QList<Rule> rules, QSet<qint64> selected) {
  // The view keeps its own copy beside the model's, and tapAt looks up rows in it. Both must be
  // set together, or a row would name a different rule in each. The copy is taken before the list
  // is moved away.
  rules_ = rules;
  model_->reset(std::move(rules), std::move(selected));
}

// The area where a tap means tick instead of edit: the full row height, and the box's 20 pixels
// plus twice the medium spacing in width, from the row's left edge.
QRect RuleLinesView::checkRect(int row) const {
  const QRect r = visualRect(model_->index(row));
  // The item view draws the box at the leading edge; a generous area counts.
  return {r.left(), r.top(), kCheckSize + 2 * space::md, r.height()};
}

void RuleLinesView::tapAt(QPoint pos) {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid()) return;
  // Taken by value because the toggle callback leads back to setRules, which replaces rules_ while
  // this call is still running.
  const Rule rule = rules_[index.row()];
  if (checkRect(index.row()).contains(pos)) {
    if (onToggle) onToggle(rule.id);
  } else if (onEdit) {
    onEdit(rule);
  }
}

// Only remembers where the press began; whether it is a tap or a drag is settled on release. Below
// the last row indexAt gives an invalid index whose row is -1, and the later handlers read that as
// no press.
void RuleLinesView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressRow_ = indexAt(event->position().toPoint()).row();
  pressPos_ = event->position().toPoint();
  dragging_ = false;
}

void RuleLinesView::mouseMoveEvent(QMouseEvent* event) {
  if (pressRow_ < 0) return;
  // Once the pointer has gone the platform's drag distance, the gesture stays a drag even if it
  // returns to its starting point, so a shaky drag never opens the editor.
  if ((event->position().toPoint() - pressPos_).manhattanLength() >= QApplication::startDragDistance())
    dragging_ = true;
}

void RuleLinesView::mouseReleaseEvent(QMouseEvent* event) {
  const int from = pressRow_;
  // Cleared before any callback runs, so the next gesture starts fresh whatever the callback does
  // to the list.
  pressRow_ = -1;
  const QPoint pos = event->position().toPoint();
  if (dragging_) {
    dragging_ = false;
    const int h = lineHeight();
    // Gives the gap nearest the pointer, from 0 above the first row to the row count below the
    // last. With rows 40 high and no scrolling, y = 90 gives (90 + 20) / 40 = 2, the gap above row
    // 2, while y = 105 gives 3, the gap below it.
    const int to = std::clamp((pos.y() + verticalOffset() + h / 2) / h, 0, int(rules_.size()));
    // Gaps are counted with the dragged row still in place, so the gaps just above and just below
    // it both leave the order as it is. Dragging row 2 to gap 2 or 3 therefore reports nothing.
    if (from >= 0 && to != from && to != from + 1 && onMove) onMove(from, to);
    return;
  }
  // A tap counts only when press and release fall on the same row.
  if (from >= 0 && indexAt(pos).row() == from) tapAt(pos);
}

// The openGlobalSwitches callback also decides which kind of page this is. When set, the page
// describes a profile's own rules and gets a card leading to the global switches; when empty, it
// describes the global list. It is moved into the card only after both checks have used it.
AddedRulesPage::AddedRulesPage(std::shared_ptr<RuleListStore> store, std::function<void()> openGlobalSwitches,
                               QWidget* parent)
    : PageScaffold(localizedMessage(QStringLiteral("Added rules"), QStringLiteral("addedRules")), new QWidget, parent),
      store_(std::move(store)) {
  setObjectName(QStringLiteral("addedRulesPage"));
  setSearchEnabled(false);
  setShowBack(true);
  // Going back first drops a selection; the callback returns true only when there was one to drop.
  setInlineBack([this] { return clearSelectionOnBack(); });
  auto* column = new QVBoxLayout(body());
  column->setContentsMargins(space::lg, space::sm, space::lg, space::lg);
  column->setSpacing(space::md);
  // The global list is the device's, not the account's: the page says so.
  const QString scopeText =
      openGlobalSwitches
          ? localizedMessage("These rules apply to this profile only and go with it.", "addedRulesProfileScope")
          : localizedMessage("These rules apply to every profile and are kept on this device: every account that signs in here uses them.", "addedRulesGlobalScope");
  auto* scope = plainLabel(scopeText);
  scope->setObjectName(QStringLiteral("addedRulesScope"));
  scope->setWordWrap(true);
  scope->setFont(Theme::current().font(TextRole::bodySmall));
  scope->setStyleSheet(QStringLiteral("color:%1;").arg(Theme::current().scheme().onSurfaceVariant.name()));
  column->addWidget(scope);
  list_ = new RuleLinesView;
  list_->setObjectName(QStringLiteral("addedRulesList"));
  list_->onEdit = [this](Rule r) { edit(std::move(r)); };
  list_->onToggle = [this](qint64 id) { toggleSelection(id); };
  list_->onMove = [this](int from, int to) { store_->reorderRule(from, to); };
  column->addWidget(list_, 1);
  empty_ = plainLabel(noRulesYet());
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setStyleSheet(QStringLiteral("color:%1;").arg(Theme::current().scheme().onSurfaceVariant.name()));
  column->addWidget(empty_, 1);
  if (openGlobalSwitches) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(space::lg, space::md, space::md, space::md);
    auto* label = plainLabel(localizedMessage(QStringLiteral("Control global added rules"),
                                              QStringLiteral("controlGlobalAddedRules")));
    label->setFont(monoBody());
    line->addWidget(label, 1);
    auto* arrow = plainLabel();
    arrow->setPixmap(iconPixmap(IconName::chevronRight, Theme::current().scheme().onSurfaceVariant, 20,
                                devicePixelRatioF()));
    line->addWidget(arrow);
    auto* card = new SelectableCard(row, SelectableCard::Kind::filled, false, std::move(openGlobalSwitches));
    card->setObjectName(QStringLiteral("controlGlobalRules"));
    column->addWidget(card);
  }
  // Adding and editing both open the editor through this function. With no rule given, the
  // follower stays empty, as there is no stored line to watch yet.
  editor = [this](std::optional<Rule> rule) {
    RuleFollower follow;
    // A rule rewritten elsewhere while its editor is open: the editor starts
    // over from the stored line rather than saving over it.
    if (rule)
      follow = [store = store_, id = rule->id](std::function<void(Rule)> changed) -> std::shared_ptr<void> {
        // The listener holds the store and the rule's id, not the page, so it does not depend on
        // the page's lifetime.
        return store->holder().listen([store, id, changed](const auto&, const auto&) {
          // Runs on every store change, including changes to other rules. A rule that has been
          // deleted matches nothing, so the editor is not told.
          for (const Rule& r : store->rules())
            if (r.id == id) changed(r);
        });
      };
    return showRuleEditor(this, std::move(rule), std::move(follow));
  };
  confirm = [this](QString text) -> QCoro::Task<bool> {
    auto asking = showTipDialog(this, text, this);
    // A dialog closed without an answer counts as no.
    co_return (co_await std::move(asking)).value_or(false);
  };
  // Set up last, because rebuild() needs list_ and empty_ to exist. The direct call after it shows
  // what the store already holds.
  watch_ = store_->holder().listen([this](const auto&, const auto&) { rebuild(); });
  rebuild();
}

// Brings list, empty text and actions in line with the store and selected_. Whatever changes
// either must end up here, directly or through the store's listener.
void AddedRulesPage::rebuild() {
  const QList<Rule> rules = store_->rules();
  QSet<qint64> present;
  for (const Rule& r : rules) present.insert(r.id);
  // Drops ticks of rules that are gone, before the list and the actions use them. With 3 and 5
  // ticked and only 1 and 5 left in the store, 5 stays ticked; if none stay, the Add action
  // returns.
  selected_.intersect(present);
  list_->setRules(rules, selected_);
  list_->setVisible(!rules.isEmpty());
  empty_->setVisible(rules.isEmpty());
  QList<QWidget*> actions;
  if (!selected_.isEmpty()) {
    QToolButton* remove = iconButton(IconName::remove, localizedMessage("Delete", "rulesDelete"), [this] { deleteSelected(); });
    remove->setObjectName(QStringLiteral("deleteSelected"));
    actions << remove;
    actions << textButton(localizedMessage(QStringLiteral("Select all"), QStringLiteral("selectAll")),
                          QStringLiteral("selectAll"), [this] { toggleSelectAll(); });
  } else {
    actions << textButton(localizedMessage("Add", "rulesAdd"), QStringLiteral("addRule"), [this] { add(); });
  }
  setActions(actions);
}

void AddedRulesPage::toggleSelection(qint64 id) {
  // remove() returns false when the id was not in the set, and that is the case where it has to be
  // added.
  if (!selected_.remove(id)) selected_.insert(id);
  rebuild();
}

void AddedRulesPage::toggleSelectAll() {
  QSet<qint64> all;
  for (const Rule& r : store_->rules()) all.insert(r.id);
  // A partial selection grows to everything, and only a full one is cleared. With rules 1, 2 and 3
  // and only 1 ticked, the first call ticks all three and the second unticks them.
  selected_ = selected_ == all ? QSet<qint64>{} : all;
  rebuild();
}

// Returns whether it used up the back step; false lets the caller carry on with its normal
// handling.
bool AddedRulesPage::clearSelectionOnBack() {
  if (selected_.isEmpty()) return false;
  selected_.clear();
  rebuild();
  return true;
}

void AddedRulesPage::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && clearSelectionOnBack()) return;
  PageScaffold::keyPressEvent(event);
}

QCoro::Task<> AddedRulesPage::add() {
  QPointer<AddedRulesPage> self(this);
  auto asking = editor(std::nullopt);
  const std::optional<Rule> rule = co_await std::move(asking);
  // The page can be destroyed while the editor is open, so self is checked before store_ is read.
  // An empty result means there is nothing to save.
  if (!self || !rule) co_return;
  auto putting = store_->putRule(*rule);
  co_await std::move(putting);
}

// Takes the rule by value because the coroutine outlives the tap that started it, and the list may
// be reset meanwhile. Like add(), it does not redraw; the store's listener does that.
QCoro::Task<> AddedRulesPage::edit(Rule rule) {
  QPointer<AddedRulesPage> self(this);
  auto asking = editor(rule);
  const std::optional<Rule> changed = co_await std::move(asking);
  if (!self || !changed) co_return;
  auto putting = store_->putRule(*changed);
  co_await std::move(putting);
}

QCoro::Task<> AddedRulesPage::deleteSelected() {
  QPointer<AddedRulesPage> self(this);
  auto asking = confirm(localizedMessage(QStringLiteral("Are you sure you want to delete the selected {x}?"),
                                         QStringLiteral("deleteMultipTip"),
                                         {localizedMessage(QStringLiteral("Rule"), QStringLiteral("rule"))}));
  const bool yes = co_await std::move(asking);
  if (!self || !yes) co_return;
  // Read after the answer, so it covers the selection as it stands then, without rules that
  // vanished while the question was open. The ids are copied out before the selection is cleared.
  const QList<qint64> ids(selected_.begin(), selected_.end());
  selected_.clear();
  // A local owner keeps the store alive until the removal finishes, even if the page is destroyed
  // during the wait.
  std::shared_ptr<RuleListStore> store = store_;
  auto removing = store->removeRules(ids);
  co_await std::move(removing);
}

// Holds the global rules and the ids switched off for the profile. The tick is the reverse of that
// list: with 7 disabled, rule 7 is unticked and the others are ticked, so a rule not mentioned
// there counts as on.
class ProfileGlobalRulesPage::Model : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  QList<Rule> rules;
  QList<qint64> disabled;
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(rules.size()); }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const Rule& r = rules[index.row()];
    if (role == Qt::DisplayRole) return r.value;
    if (role == Qt::CheckStateRole) return disabled.contains(r.id) ? Qt::Unchecked : Qt::Checked;
    if (role == Qt::FontRole) return monoBody();
    if (role == Qt::SizeHintRole) return QSize(200, lineHeight());
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return QAbstractListModel::flags(index) | Qt::ItemIsUserCheckable;
  }
  void reset(QList<Rule> list, QList<qint64> off) {
    beginResetModel();
    rules = std::move(list);
    disabled = std::move(off);
    endResetModel();
  }
};

ProfileGlobalRulesPage::ProfileGlobalRulesPage(StateHolder<AsyncValue<QList<Rule>>>& globalRules,
                                               std::shared_ptr<GlobalRuleSwitches> switches, QWidget* parent)
    : PageScaffold(localizedMessage(QStringLiteral("Edit global rules"), QStringLiteral("editGlobalRules")),
                   new QWidget, parent),
      global_(globalRules),
      switches_(std::move(switches)),
      model_(new Model(this)) {
  setObjectName(QStringLiteral("profileGlobalRulesPage"));
  setSearchEnabled(false);
  setShowBack(true);
  auto* column = new QVBoxLayout(body());
  column->setContentsMargins(space::lg, space::lg, space::lg, space::lg);
  list_ = new QListView;
  list_->setObjectName(QStringLiteral("globalRulesList"));
  list_->setModel(model_);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
  // A click anywhere on the row flips it, not just on the box. The model accepts no edits from the
  // view, so this is the only way a click changes a switch.
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { flip(index.row()); });
  column->addWidget(list_, 1);
  empty_ = plainLabel(localizedMessage(QStringLiteral("No {x} yet"), QStringLiteral("nullTip"),
                                       {localizedMessage(QStringLiteral("Rule"), QStringLiteral("rule"))}));
  empty_->setAlignment(Qt::AlignCenter);
  column->addWidget(empty_, 1);
  // The rows combine two sources, the global rules and the profile's switches, so a change in
  // either has to redraw them.
  watches_.push_back(global_.listen([this](const auto&, const auto&) { rebuild(); }));
  watches_.push_back(switches_->holder().listen([this](const auto&, const auto&) { rebuild(); }));
  rebuild();
}

void ProfileGlobalRulesPage::rebuild() {
  // While the global list holds no value, the page looks the same as with an empty list.
  const QList<Rule> rules = global_.value().value.value_or(QList<Rule>{});
  model_->reset(rules, switches_->disabledIds());
  list_->setVisible(!rules.isEmpty());
  empty_->setVisible(rules.isEmpty());
}

void ProfileGlobalRulesPage::flip(int row) {
  // Also turns away the -1 of an invalid index.
  if (row < 0 || row >= model_->rules.size()) return;
  const qint64 id = model_->rules[row].id;
  // This is the state to switch to, not the present one: an id found among the disabled gives true
  // and is enabled, any other gives false and is disabled.
  const bool used = model_->disabled.contains(id);
  QPointer<ProfileGlobalRulesPage> self(this);
  // Everything is passed as a parameter and nothing captured, because parameters are copied into
  // the coroutine's frame while captures would die with the temporary lambda at its first
  // suspension.
  [](QPointer<ProfileGlobalRulesPage> page, std::shared_ptr<GlobalRuleSwitches> switches, qint64 ruleId,
     bool on) -> QCoro::Task<> {
    auto switching = switches->setEnabled(ruleId, on);
    // A QCoro task starts running when called, so this shows whatever setEnabled changed before
    // its first wait. The rebuild after the await shows the settled state. The page may be gone by
    // then, hence the second check.
    if (page) page->rebuild();
    co_await std::move(switching);
    if (page) page->rebuild();
  }(self, switches_, id, used);
}

}  // namespace quorvex
