/*
 * Builds the proxies page and keeps it in step with the app's state. The constructor lays out
 * tabs, notices and a stack that shows one of three things: the node grid (tab style), the list of
 * groups (list style) or an empty-state widget. It then registers watches that call back into the
 * page when the state changes. The fields tabMode_, shownGroup_ and shownUrl_ are shared by nearly
 * all the methods: the first is read from the style setting, the second picks the group, and the
 * third is the test URL its delays are looked up under. User actions go out through the ports,
 * which may be unset, so most calls check them first.
 */
#include "screens/proxies/line_placeholders.h"
#include "screens/proxies/proxies_page.h"

#include <QEasingCurve>
#include <QEvent>
#include <QLabel>
#include <QListView>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "foundation/app_context.h"
#include "foundation/files/local_storage_failure_tracker.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/proxies/core_error_cards.h"
#include "screens/proxies/delay_test_button.h"
#include "screens/proxies/delay_test_link.h"
#include "screens/proxies/node_choice.h"
#include "screens/proxies/proxies_display_sheet.h"
#include "screens/proxies/proxies_list_view.h"
#include "screens/proxies/proxy_node_delegate.h"
#include "screens/proxies/proxy_node_model.h"
#include "screens/proxies/proxy_view_options.h"
#include "screens/proxies/skipped_rules_notice.h"
#include "screens/proxies/state_access.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/page/popup_menu.h"
#include "ui_common/page/sheets.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/text_metrics.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/views/illustration.h"
#include "ui_common/widgets/chips.h"

namespace quorvex {
namespace {


// These three labels are used by both menuLabels() and openMenu(), so the reported labels and the
// popup cannot drift apart.
QString locateText() { return localizedMessage("Locate current line", "proxiesLocateCurrent"); }
QString displayText() { return localizedMessage("Display mode", "proxiesDisplayMode"); }
QString routingText() { return localizedMessage("Routing settings", "proxiesRoutingSettings"); }

// Adapts a listener that receives the old and new value to a callback that takes nothing. T
// appears only inside the lambda and cannot be deduced, so callers must name Holder and T
// themselves. The handle returned goes into watches_ and is held there by the page.
template <class Holder, class T, class F>
std::shared_ptr<void> watch(Holder& holder, F onChange) {
  return holder.listen([onChange](const T&, const T&) { onChange(); });
}

}  // namespace

// The order matters: widgets come first, then the connections and watches, and the first fill
// last, because that fill touches the tabs, grid, list, notices and floating button alike.
ProxiesPage::ProxiesPage(StateContainer& state, DerivedState& derived, ProxiesPorts ports, QWidget* parent,
                         Clock* clock)
    : QWidget(parent), state_(state), derived_(derived), ports_(std::move(ports)), clock_(clock ? *clock : appClock()) {
  setObjectName(QStringLiteral("proxiesPage"));
  // Unset failure ports fall back to the registered functions. This happens before ports_ is
  // handed to the delay tests and the list further down, so they are given the completed set.
  if (!ports_.lineConfigFailure) ports_.lineConfigFailure = registeredStartFailure;
  if (!ports_.clearLineConfigFailures) ports_.clearLineConfigFailures = clearRegisteredStartFailures;
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The body is in the page before it fills: under the theme's style sheet
  // each move of a built tree into another widget styles it again.
  scaffold_ = new PageScaffold(localizedMessage("Proxies", "proxies"), body);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scaffold_);

  tabs_ = new QTabBar;
  tabs_->setObjectName(QStringLiteral("proxyGroupTabs"));
  tabs_->setExpanding(false);
  tabs_->setDrawBase(false);
  tabs_->setUsesScrollButtons(true);
  tabs_->setElideMode(Qt::ElideRight);
  {
    const ColorScheme& scheme = Theme::current().scheme();
    // The first arg() call fills %1 to %3 together; each later call fills the lowest number left,
    // so snug lands in %4 and lg in %5. Swapping those two calls would swap the paddings. HexArgb
    // keeps the alpha of the hover colour, which a plain name() drops.
    tabs_->setStyleSheet(QStringLiteral("QTabBar{background:transparent;}"
                                        "QTabBar::tab{background:transparent;border:none;padding:%4px %5px;color:%1;}"
                                        "QTabBar::tab:selected{color:%2;border-bottom:3px solid %2;font-weight:600;}"
                                        "QTabBar::tab:hover{background:%3;}")
                             .arg(scheme.onSurfaceVariant.name(), scheme.primary.name(),
                                  withAlpha(scheme.onSurface, 20).name(QColor::HexArgb))
                             .arg(space::snug)
                             .arg(space::lg));
  }
  column->addWidget(tabs_);

  skippedCard_ = new SkippedRulesNoticeCard(AppContext::current().service<SkippedRulesNoticeHolder>(), state_);
  column->addWidget(skippedCard_);

  notFollowing_ = new QPushButton;
  notFollowing_->setObjectName(QStringLiteral("notFollowingLink"));
  notFollowing_->setFlat(true);
  notFollowing_->setCursor(Qt::PointingHandCursor);
  notFollowing_->setStyleSheet(QStringLiteral("QPushButton{color:%1;text-align:left;padding:%2px %3px;border:none;}")
                                   .arg(Theme::current().scheme().primary.name())
                                   .arg(space::sm)
                                   .arg(space::lg));
  // The port is tested because calling an empty std::function throws std::bad_function_call.
  connect(notFollowing_, &QPushButton::clicked, this, [this] {
    if (ports_.openRoutingSettings) ports_.openRoutingSettings();
  });
  column->addWidget(notFollowing_);

  standInNotice_ = new QLabel;
  standInNotice_->setObjectName(QStringLiteral("proxiesStandInNotice"));
  // The text carries line names. As plain text, a name with markup in it appears as written,
  // whereas QLabel's default would guess whether to render it.
  standInNotice_->setTextFormat(Qt::PlainText);
  standInNotice_->setWordWrap(true);
  standInNotice_->setFont(Theme::current().font(TextRole::bodySmall));
  standInNotice_->setStyleSheet(QStringLiteral("QLabel{color:%1;padding:%2px %3px;}")
                                    .arg(Theme::current().scheme().onSurfaceVariant.name())
                                    .arg(space::xs)
                                    .arg(space::lg));
  standInNotice_->hide();
  column->addWidget(standInNotice_);

  stack_ = new QStackedWidget;
  model_ = new ProxyNodeModel(this);
  delegate_ = new ProxyNodeDelegate(this);
  grid_ = makeNodeGrid(this, model_, delegate_);
  connect(grid_, &QListView::clicked, this, [this](const QModelIndex& index) {
    chooseNode(index.data(ProxyNodeModel::NameRole).toString());
  });
  stack_->addWidget(grid_);
  empty_ = new QWidget;
  // The layout belongs to empty_ and is not stored. updateEmptyState() fetches it with layout()
  // and casts it to QVBoxLayout, so the type here and the cast there must agree.
  new QVBoxLayout(empty_);
  stack_->addWidget(empty_);
  column->addWidget(stack_, 1);

  // Made before the list, which is given the pointer in its constructor and shares these tests
  // with the grid.
  delayTests_ = new DelayTestLink(ports_, this);
  list_ = new ProxiesListView(state_, derived_, ports_, delayTests_);
  connect(list_, &ProxiesListView::nodeChosen, this, &ProxiesPage::nodeChosen);
  stack_->addWidget(list_);
  // shownUrl_ is set together with the grid's nodes, so a probe runs against the same URL whose
  // delays the cards show.
  delegate_->setOnProbe([this](const QString& name) {
    if (!shownGroup_.isEmpty()) delayTests_->probe(name, shownUrl_);
  });

  refresh_ = compactIconButton(IconName::refresh, localizedMessage("Update lines", "proxiesRefreshLines"), [this] { refreshLines(); });
  refresh_->setObjectName(QStringLiteral("proxiesRefresh"));
  more_ = compactIconButton(IconName::moreVert, localizedMessage("More", "more"), [this] { openMenu(); });
  more_->setObjectName(QStringLiteral("proxiesMore"));
  scaffold_->setActions({refresh_, more_});
  // Typing only writes the query to the state; the watch on that same member refreshes the grid.
  // The second value gives the search field the query already stored when the page is built.
  scaffold_->setSearchOptions(PageSearchOptions{[this](const QString& q) {
    state_.queryProvider.member(QueryTag::proxies).set(q);
  }, state_.queryProvider.member(QueryTag::proxies).value()});
  scaffold_->watchScrolling(grid_);
  scaffold_->watchScrolling(list_);

  // The index is −1 when the bar has no tab left; the group then stays as it was. rebuildTabs()
  // blocks this signal, so the handler runs for tab changes made outside it.
  connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
    if (index >= 0) shownGroup_ = tabs_->tabData(index).toString();
    refreshGrid();
  });
  connect(delayTests_, &DelayTestLink::runningChanged, this, [this] {
    updateFab();
    list_->refreshTesting();
    // A finished batch settles the delay order once, not on every result.
    if (state_.proxiesStyleSettingProvider.value().sortType == ProxiesSortType::delay) refreshGrid();
  });

  QPointer<ProxiesPage> self(this);
  // Wraps a method in a callback that queues it, so it runs from the event loop and not in the
  // middle of a state change. The page is checked twice: once when the change arrives, because
  // invokeMethod needs a living context, and again in the queued call, because the page may be
  // gone by then. Calls are not merged: two changes queue two runs.
  auto later = [self](void (ProxiesPage::*method)()) {
    return [self, method] {
      if (self) QMetaObject::invokeMethod(self, [self, method] { if (self) (self.data()->*method)(); }, Qt::QueuedConnection);
    };
  };
  // Each watch does as little as its change needs: groups and style rebuild everything, the query
  // refills the nodes, and a selection renews the marks. Delays skip the queueing wrapper because
  // scheduleDelays() defers and merges them itself.
  watches_ << watch<decltype(derived_.currentGroupsStateProvider), GroupsState>(derived_.currentGroupsStateProvider,
                                                                              later(&ProxiesPage::rebuildAll))
           << watch<decltype(state_.proxiesStyleSettingProvider), ProxiesStyleProps>(
                  state_.proxiesStyleSettingProvider, later(&ProxiesPage::rebuildAll))
           << watch<StateHolder<QString>, QString>(state_.queryProvider.member(QueryTag::proxies),
                                                   later(&ProxiesPage::refreshGrid))
           << watch<decltype(state_.delayDataSourceProvider), DelayTable>(state_.delayDataSourceProvider,
                                                                          [self] { if (self) self->scheduleDelays(); })
           << watch<decltype(derived_.selectedMapProvider), OrderedMap<QString, QString>>(
                  derived_.selectedMapProvider, later(&ProxiesPage::refreshMarks))
           << watch<decltype(state_.groupsProvider), QList<Group>>(state_.groupsProvider,
                                                                   later(&ProxiesPage::refreshMarks))
           << state_.patchClashConfigProvider.listen([later](const ClashConfig& before, const ClashConfig& after) {
                // The routing-groups link counts only in rule mode.
                if (before.mode != after.mode) later(&ProxiesPage::rebuildTabs)();
              })
           << watch<decltype(state_.profilesProvider), QList<Profile>>(state_.profilesProvider,
                                                                      later(&ProxiesPage::checkAutoTest))
           << watch<decltype(derived_.groupsLoadStatusProvider), GroupsLoadStatus>(
                  derived_.groupsLoadStatusProvider, later(&ProxiesPage::updateEmptyState));
  if (ports_.watchLineStandIns)
    watches_ << ports_.watchLineStandIns([self](LineStandIns standIns) {
      // The comparison comes before the move, and an equal set ends here. A new set is stored
      // before refreshMarks(), which reads standIns_ for the marks and for the notice above the
      // grid.
      if (!self || standIns == self->standIns_) return;
      self->standIns_ = std::move(standIns);
      self->list_->setStandIns(self->standIns_);
      self->refreshMarks();
    });
  // A failure registered or resolved shows or takes away the failure card.
  watches_ << std::make_shared<QPropertyNotifier>(
      localStorageFailureTracker().revision().addNotifier(later(&ProxiesPage::updateEmptyState)));
  // Called directly and not queued, so the page is already filled when the constructor returns.
  rebuildAll();
}

ProxiesPage::~ProxiesPage() = default;

// Looks the group up in the current state on each call and returns a copy, so callers hold no
// reference into a list that may be replaced. An empty or vanished name gives none, which callers
// have to handle.
std::optional<Group> ProxiesPage::groupNamed(const QString& name) const {
  for (const Group& group : derived_.currentGroupsStateProvider.value().value)
    if (group.name == name) return group;
  return std::nullopt;
}

// The resolved URL, not group.testUrl itself, is the key refreshGrid() reads the delay table with.
// Tests and look-ups both have to go through here, or results would land under a key the grid does
// not read.
QString ProxiesPage::testUrlOf(const Group& group) const {
  return derived_.realTestUrlProvider.member(group.testUrl).value();
}

void ProxiesPage::rebuildAll() {
  // Set first, because the three calls below all branch on it. rebuildTabs() then settles
  // shownGroup_, from which refreshGrid() takes its nodes.
  tabMode_ = state_.proxiesStyleSettingProvider.value().type == ProxiesType::tab;
  rebuildTabs();
  refreshGrid();
  checkAutoTest();
}

// Tab style tests the first group, whichever tab is shown; list style tests the group the profile
// names as current. An empty name means there is nothing to test, and scheduleAutoTest() then
// returns.
QString ProxiesPage::autoTestGroup() const {
  if (tabMode_) {
    const QList<Group> groups = derived_.currentGroupsStateProvider.value().value;
    return groups.isEmpty() ? QString() : groups.first().name;
  }
  const std::optional<Profile> profile = derived_.currentProfileProvider.value();
  return profile ? profile->currentGroupName.value_or(QString()) : QString();
}

void ProxiesPage::checkAutoTest() {
  // Again when the style changes, when the groups change in tab style, and
  // when the profile's current group changes in list style.
  const QList<Group> groups = derived_.currentGroupsStateProvider.value().value;
  const QString first = groups.isEmpty() ? QString() : groups.first().name;
  const std::optional<Profile> profile = derived_.currentProfileProvider.value();
  const std::optional<QString> current = profile ? profile->currentGroupName : std::nullopt;
  // Worked out before the remembered values are overwritten below. Only the value that belongs to
  // the present style counts: in list style, a first group going from A to B starts no test.
  const bool changed = autoTabMode_ != tabMode_ || (tabMode_ && first != autoFirstGroup_) ||
                       (!tabMode_ && current != autoCurrentGroup_);
  // All three are stored even when no test starts, so a change made under one style is not taken
  // for a new one under the other later.
  autoTabMode_ = tabMode_;
  autoFirstGroup_ = first;
  autoCurrentGroup_ = current;
  if (changed) scheduleAutoTest();
}

void ProxiesPage::scheduleAutoTest() {
  const QString name = autoTestGroup();
  if (name.isEmpty() || !ports_.autoDelayTest) return;
  QPointer<ProxiesPage> self(this);
  // Changes within 300 ms start one test.
  autoTest_ = clock_.startSingleShot(std::chrono::milliseconds(300), [self, name] {
    // The name is fixed when the timer starts, but the group is looked up when it fires. A group
    // dropped within the 300 ms is skipped, and one that changed is tested with its present nodes.
    // The whole group is passed, whatever the search shows.
    if (!self) return;
    const std::optional<Group> group = self->groupNamed(name);
    if (!group) return;
    QStringList nodes;
    for (const Proxy& node : group->all) nodes << node.name;
    self->ports_.autoDelayTest(group->name, nodes, self->testUrlOf(*group));
  });
}

void ProxiesPage::rebuildTabs() {
  const QList<Group> groups = derived_.currentGroupsStateProvider.value().value;
  // Removing and adding tabs moves the current index, and the currentChanged handler would
  // overwrite shownGroup_ and refresh the grid from a half-built bar. With signals blocked,
  // shownGroup_ is set by hand below, and rebuildAll() refreshes the grid afterwards.
  const QSignalBlocker block(tabs_);
  const QString keep = shownGroup_;
  while (tabs_->count() > 0) tabs_->removeTab(0);
  // The shown tab is kept by name, not by position. With B shown and the groups now C, A, B,
  // current becomes 2; if B is gone it stays 0 and the first group is shown.
  int current = 0;
  for (const Group& group : groups) {
    const int i = tabs_->addTab(group.name);
    tabs_->setTabData(i, group.name);
    if (group.name == keep) current = i;
  }
  tabs_->setVisible(tabMode_ && !groups.isEmpty());
  if (groups.isEmpty()) {
    shownGroup_.clear();
  } else if (tabMode_) {
    tabs_->setCurrentIndex(current);
    shownGroup_ = groups.at(current).name;
  } else {
    // List style shows the main group's line list.
    shownGroup_ = groups.first().name;
  }
  // The count stays 0 in tab style and outside rule mode, which hides the link. Tab style offers
  // the routing settings in the menu instead.
  int notFollowing = 0;
  if (!tabMode_ && state_.patchClashConfigProvider.value().mode == Mode::rule)
    notFollowing = int(notFollowingGroups(state_.groupsProvider.value(), derived_.selectedMapProvider.value(),
                                          state_.proxiesStyleSettingProvider.value().sortType)
                           .size());
  notFollowing_->setVisible(notFollowing > 0);
  notFollowing_->setText(localizedMessage("{x} groups do not follow the line here · View", "proxiesNotFollowing", {QString::number(notFollowing)}));
}

// Runs in both styles. Nodes are filtered, then arranged, then given to the model together with
// the delays and the URL they belong to. If the group is not found, the model gets an empty list,
// so no nodes of an earlier group remain.
void ProxiesPage::refreshGrid() {
  const QString query = state_.queryProvider.member(QueryTag::proxies).value();
  const std::optional<Group> group = groupNamed(shownGroup_);
  QList<Proxy> nodes;
  // Cleared before the look-up, so that without a group no earlier URL is left for a later probe
  // or test.
  shownUrl_.clear();
  const ProxiesStyleProps style = state_.proxiesStyleSettingProvider.value();
  const DelayTable delays = state_.delayDataSourceProvider.value();
  if (group) {
    shownUrl_ = testUrlOf(*group);
    // Both sides are lowered, so the query "Hk" finds "HK 01" and "my-hk". An empty needle lets
    // every node through.
    const QString needle = query.toLower();
    for (const Proxy& member : group->all)
      if (needle.isEmpty() || member.name.toLower().contains(needle)) nodes.append(member);
    nodes = arrangeNodes(std::move(nodes), style.sortType, delays.value(shownUrl_));
  }
  // Set before relayoutGrid() below, which passes this delegate on to lay out the cards.
  delegate_->setCardType(style.cardType);
  model_->setNodes(std::move(nodes), delays, shownUrl_);
  // The model has just received the whole delay table, so a flush still waiting in the event loop
  // has nothing to add; it finds the flag down and returns.
  delaysPending_ = false;
  // The list has to be rebuilt before the calls below: refreshMarks() marks its blocks, and
  // updateEmptyState() asks for its group count.
  if (!tabMode_) list_->rebuild();
  refreshMarks();
  relayoutGrid();
  updateEmptyState();
  updateFab();
}

// Renews the marks while leaving the filter and the order of the nodes alone, so choosing a line
// does not make the cards jump.
void ProxiesPage::refreshMarks() {
  markGroupNodes(model_, derived_, groupNamed(shownGroup_), standIns_);
  if (!tabMode_) list_->refreshMarks();
  updateStandInNotice();
}

void ProxiesPage::updateStandInNotice() {
  // List style names it in the group's header.
  const auto standIn = standIns_.constFind(shownGroup_);
  if (!tabMode_ || standIn == standIns_.constEnd()) {
    standInNotice_->clear();
    standInNotice_->hide();
    return;
  }
  standInNotice_->setText(localizedMessage("In use: {x}, the backup for your line {y}; back to it once it answers again",
                                           "proxiesStandInNotice", {standIn->inUse, standIn->userLine}));
  standInNotice_->show();
}

// isHidden() tells whether the label itself was hidden. isVisible() would also be false while the
// page is not on screen, and the notice would then read as empty.
QString ProxiesPage::standInNotice() const { return standInNotice_->isHidden() ? QString() : standInNotice_->text(); }

void ProxiesPage::scheduleDelays() {
  if (delaysPending_) return;
  delaysPending_ = true;
  // Results that land in one turn of the event loop cost one pass.
  QTimer::singleShot(0, this, [this] { flushDelays(); });
}

void ProxiesPage::flushDelays() {
  if (!delaysPending_) return;
  delaysPending_ = false;
  // Only the values change here. Even when sorting by delay, the cards keep their places until the
  // running tests report a change and the grid is arranged again.
  model_->applyDelays(state_.delayDataSourceProvider.value());
  if (!tabMode_) list_->applyDelays();
}

void ProxiesPage::relayoutGrid() {
  layoutNodeGrid(grid_, delegate_, state_.proxiesStyleSettingProvider.value().layout);
}

// A new viewport width calls for a new layout of the cards. The event goes on to the base class
// and is not swallowed, so the viewport still handles its own resize.
bool ProxiesPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_->viewport() && event->type() == QEvent::Resize) relayoutGrid();
  return QWidget::eventFilter(watched, event);
}

// Chooses the page of the stack and, when there is nothing to show, what the empty page says. The
// order is the priority: an unreachable core, then a failed line configuration, then a search
// without a match, and last the loading state. The first two are considered only without a query.
void ProxiesPage::updateEmptyState() {
  const bool empty = tabMode_ ? model_->rowCount() == 0 : list_->groupCount() == 0;
  // In tab style this counts the nodes left after the search, so a query without a match counts as
  // empty. The cast gives the two branches a common type, as neither view's pointer converts to
  // the other's.
  stack_->setCurrentWidget(empty ? empty_ : tabMode_ ? static_cast<QWidget*>(grid_) : list_);
  if (!empty) return;
  auto* box = static_cast<QVBoxLayout*>(empty_->layout());
  const QString query = state_.queryProvider.member(QueryTag::proxies).value();
  const GroupsLoadStatus status = derived_.groupsLoadStatusProvider.value();
  // A card already shown stays, with the rest of its button.
  const bool coreDown = query.isEmpty() && status == GroupsLoadStatus::coreUnreachable;
  // The "label" property set below tells which card is in the box; the box holds one widget at a
  // time.
  if (coreDown && box->count() == 1 && box->itemAt(0)->widget() &&
      box->itemAt(0)->widget()->property("label") == QStringLiteral("coreConnectionError"))
    return;
  // takeAt() hands over the layout item but not its widget, so both are deleted. It returns null
  // once the box is empty, which ends the loop.
  while (QLayoutItem* item = box->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (coreDown) {
    auto* card = new CoreConnectionErrorCard(ports_.restartCore, clock_);
    card->setProperty("label", QStringLiteral("coreConnectionError"));
    box->addWidget(card);
    return;
  }
  // The failure is asked for only in states where no lines are loaded. While loading is under way
  // the loading placeholder is shown, even if a failure is registered.
  const bool unloaded = status == GroupsLoadStatus::configNotPushed || status == GroupsLoadStatus::empty ||
                        status == GroupsLoadStatus::idle;
  if (query.isEmpty() && unloaded && ports_.lineConfigFailure) {
    if (const std::optional<LineConfigFailure> failure = ports_.lineConfigFailure()) {
      auto* card = new LineConfigFailureCard(*failure, ports_.reloadLineConfig, ports_.clearLineConfigFailures, clock_);
      card->setProperty("label", QStringLiteral("lineConfigFailure"));
      box->addWidget(card);
      return;
    }
  }
  QWidget* placeholder = nullptr;
  if (!query.isEmpty()) {
    placeholder = linePlaceholder(LinePlaceholderKind::noMatch, query);
  } else if (status == GroupsLoadStatus::loading) {
    placeholder = linePlaceholder(LinePlaceholderKind::loading);
  } else if (status == GroupsLoadStatus::configNotPushed) {
    placeholder = linePlaceholder(LinePlaceholderKind::preparing);
  } else {
    // A shown group means that groups exist and this one has no nodes; without one there is no
    // group at all, and the general message is used.
    const QString label = !shownGroup_.isEmpty() ? localizedMessage("No data for this group yet", "proxiesGroupEmpty")
                                                 : nothingYetMessage(localizedMessage("Proxies", "proxies"));
    placeholder = new EmptyStatePlaceholder(label, EmptyIllustration::proxy);
    placeholder->setProperty("label", label);
  }
  placeholder->setObjectName(QStringLiteral("proxiesEmpty"));
  box->addWidget(placeholder);
}

// Only tab style has the floating button, as list style has a test button in the group headers.
// This runs after each grid refresh and whenever the running tests change, so the button's look
// follows the shown group.
void ProxiesPage::updateFab() {
  const std::optional<Group> group = groupNamed(shownGroup_);
  const bool show = tabMode_ && group.has_value();
  if (!show) {
    // The frame owns its floating action and deletes the one it lets go.
    if (fab_) scaffold_->setFloatingAction(nullptr);
    fab_ = nullptr;
    return;
  }
  // Made once and restyled on later calls. A test counts as running for the pair of group and URL,
  // so switching to another tab can change the button's look.
  if (!fab_) {
    fab_ = makeDelayTestButton();
    connect(fab_, &QPushButton::clicked, this, [this] { testShownGroup(); });
    scaffold_->setFloatingAction(fab_);
  }
  styleDelayTestButton(fab_, delayTests_->isRunning(group->name, shownUrl_));
}

// Repeats the conditions of openMenu() and has to change along with it. Tab style with providers
// gives four labels: locate, display, routing, providers. List style without providers gives just
// the display one.
QStringList ProxiesPage::menuLabels() const {
  QStringList labels;
  if (tabMode_) labels << locateText();
  labels << displayText();
  if (tabMode_) labels << routingText();
  if (!state_.providersProvider.value().isEmpty()) labels << localizedMessage("Providers", "providers");
  return labels;
}

void ProxiesPage::openMenu() {
  QList<PopupMenuItemSpec> items;
  // The menu may outlive the page, so each action checks this pointer before it touches a member.
  QPointer<ProxiesPage> self(this);
  if (tabMode_) items.append({locateText(), std::nullopt, [self] { if (self) self->locateSelected(); }});
  items.append({displayText(), std::nullopt, [self] {
                  if (!self) return;
                  openSheet(self, SheetType::sideSheet, displayText(), new ProxiesDisplaySheet(self->state_));
                }});
  if (tabMode_)
    items.append({routingText(), std::nullopt, [self] {
                    if (!self) return;
                    appLog(QStringLiteral("[proxy-routing] open notFollowing=%1")
                               .arg(notFollowingGroups(self->state_.groupsProvider.value(),
                                                       self->derived_.selectedMapProvider.value(),
                                                       self->state_.proxiesStyleSettingProvider.value().sortType)
                                        .size()));
                    if (self->ports_.openRoutingSettings) self->ports_.openRoutingSettings();
                  }});
  if (!state_.providersProvider.value().isEmpty())
    items.append({localizedMessage("Providers", "providers"), std::nullopt, [self] {
                    if (self && self->ports_.openProviders) self->ports_.openProviders();
                  }});
  openPopupMenu(more_, items);
}

void ProxiesPage::chooseNode(const QString& name) {
  chooseNodeOfPage(this, &state_, &derived_, ports_, groupNamed(shownGroup_), name,
                   [this](const QString& group, const QString& choice) {
                     // The marks are renewed at once, without waiting for the queued watch on the
                     // selection, and before the signal goes out. A choice made in the list
                     // arrives at the same signal through the connection in the constructor.
                     refreshMarks();
                     emit nodeChosen(group, choice);
                   });
}

// The names come from the model, so a search narrows the test: with "hk" typed, just the matching
// nodes are tested. With no node shown, nothing starts.
void ProxiesPage::testShownGroup() {
  const std::optional<Group> group = groupNamed(shownGroup_);
  if (!group || model_->rowCount() == 0) return;
  delayTests_->testGroup(group->name, shownNodeNames(*model_), shownUrl_);
}

void ProxiesPage::locateSelected() {
  if (model_->rowCount() == 0) return;
  // With no selection, an empty name is passed on as the one to scroll to.
  const std::optional<QString> selected = derived_.getSelectedProxyNameProvider.member(shownGroup_).value();
  scrollToNode(grid_, *delegate_, model_->nodes(), selected.value_or(QString()));
}

// The task is not awaited: the click handler returns while the refresh goes on. The coroutine gets
// a QPointer and not this, because the page may be deleted before it resumes.
void ProxiesPage::refreshLines() { runRefresh(QPointer<ProxiesPage>(this)); }

QCoro::Task<> ProxiesPage::runRefresh(QPointer<ProxiesPage> self) {
  // refreshing_ keeps a second refresh from starting while one is under way; without the port
  // there is nothing to run.
  if (!self || self->refreshing_ || !self->ports_.refreshLines) co_return;
  const qint64 now = self->clock_.monotonicMs();
  // The wait counts from the last successful update, since lastRefreshMs_ is set in that case
  // alone; after a failure the user can try again at once. With an update at 10000 and now at
  // 12000, the 2000 between is compared with the limit, and a gap equal to the limit is let
  // through. The monotonic clock keeps changes of the system time out of this.
  if (self->lastRefreshMs_ && now - *self->lastRefreshMs_ < kLineRefreshCooldownMs) {
    showToast(localizedMessage("Just updated, please try again later", "lineRefreshTooSoon"));
    co_return;
  }
  self->refreshing_ = true;
  self->refresh_->setEnabled(false);
  LineRefreshResult result{LineRefreshOutcome::networkError, {}};
  // Covers both the call and the wait. An exception leaving the coroutine here would skip the
  // reset below, with refreshing_ still set and the button still disabled.
  try {
    QCoro::Task<LineRefreshResult> running = self->ports_.refreshLines();
    result = co_await std::move(running);
  } catch (const std::exception& error) {
    result = {LineRefreshOutcome::failed, QString::fromUtf8(error.what())};
  }
  // The page may have been deleted during the wait, so this check has to come before any member is
  // used. In that case no toast is shown either.
  if (!self) co_return;
  self->refreshing_ = false;
  self->refresh_->setEnabled(true);
  switch (result.outcome) {
    case LineRefreshOutcome::updated:
      self->lastRefreshMs_ = self->clock_.monotonicMs();
      showToast(localizedMessage("Lines updated", "lineRefreshUpdated"));
      break;
    case LineRefreshOutcome::downloadedNotApplied:
      showToast(localizedMessage("The line configuration was downloaded but could not be applied this time; please try again later", "lineRefreshNotApplied"));
      break;
    case LineRefreshOutcome::savedPending:
      showToast(localizedMessage("The line configuration was saved; whether it applied is not yet confirmed", "lineRefreshPending"));
      break;
    case LineRefreshOutcome::failed:
      showToast(localizedMessage("Update failed: ", "lineRefreshFailed") + result.error);
      break;
    case LineRefreshOutcome::networkError:
      showToast(localizedMessage("Update failed, please check the network", "lineRefreshNetwork"));
      break;
  }
}

}  // namespace quorvex
