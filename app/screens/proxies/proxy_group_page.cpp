/*
 * Shows one group, found by name, as a searchable node grid with a placeholder for when no node is
 * left. Changes of groups, style or search text run refresh, which rebuilds the node list, the
 * test address and the view; selection changes renew the marks alone, and new delays are gathered
 * into one later update. Taps, the test button and the locate action work on the nodes the last
 * refresh put into the model.
 */
#include "screens/proxies/line_placeholders.h"
#include "screens/proxies/proxy_group_page.h"

#include <QEasingCurve>
#include <QEvent>
#include <QListView>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "l10n/localized_message.h"
#include "screens/proxies/delay_test_button.h"
#include "screens/proxies/delay_test_link.h"
#include "screens/proxies/node_choice.h"
#include "screens/proxies/proxy_node_delegate.h"
#include "screens/proxies/proxy_node_model.h"
#include "screens/proxies/proxy_view_options.h"
#include "screens/proxies/state_access.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/text_metrics.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/views/illustration.h"
#include "ui_common/widgets/chips.h"

namespace quorvex {
namespace {


}  // namespace

// Order matters here: the widgets and the delay link must exist before the watches are set, and
// refresh comes last because it uses all of them.
ProxyGroupPage::ProxyGroupPage(QString groupName, StateContainer& state, DerivedState& derived, ProxiesPorts ports,
                               QWidget* parent)
    : QWidget(parent), name_(std::move(groupName)), state_(state), derived_(derived), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("proxyGroupPage"));
  stack_ = new QStackedWidget;
  model_ = new ProxyNodeModel(this);
  delegate_ = new ProxyNodeDelegate(this);
  grid_ = makeNodeGrid(this, model_, delegate_);
  connect(grid_, &QListView::clicked, this,
          [this](const QModelIndex& index) { chooseNode(index.data(ProxyNodeModel::NameRole).toString()); });
  stack_->addWidget(grid_);
  // This box must be the second page of the stack, as refresh fetches it by index 1.
  auto* emptyBox = new QWidget;
  new QVBoxLayout(emptyBox);
  stack_->addWidget(emptyBox);

  delayTests_ = new DelayTestLink(ports_, this);
  // The address is read at the time of the probe, so it is the one set by the latest refresh.
  delegate_->setOnProbe([this](const QString& node) { delayTests_->probe(node, url_); });
  connect(delayTests_, &DelayTestLink::runningChanged, this, [this] {
    updateFab();
    // New delays alone go through flushDelays, which doesn't call arrangeNodes; sorting by delay
    // is therefore renewed when the set of running tests changes.
    if (state_.proxiesStyleSettingProvider.value().sortType == ProxiesSortType::delay) refresh();
  });

  scaffold_ = new PageScaffold(name_, stack_);
  scaffold_->setShowBack(true);
  locate_ = compactIconButton(IconName::globe, localizedMessage("Locate current line", "proxiesLocateCurrent"),
                              [this] { locateSelected(); });
  locate_->setObjectName(QStringLiteral("groupLocate"));
  scaffold_->setActions({locate_});
  // The search text is this page's own, not the proxies page's.
  scaffold_->setSearchOptions(PageSearchOptions{[this](const QString& q) { setSearchText(q); }, {}});
  scaffold_->watchScrolling(grid_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scaffold_);

  QPointer<ProxyGroupPage> self(this);
  // Turns a method into a listener that queues the call, so the method runs after the notifying
  // code has returned to the event loop. The page is checked twice because it may be gone when the
  // listener fires or later, when the queued call runs.
  auto later = [self](void (ProxyGroupPage::*method)()) {
    return [self, method] {
      if (self)
        QMetaObject::invokeMethod(self, [self, method] { if (self) (self.data()->*method)(); }, Qt::QueuedConnection);
    };
  };
  auto onRefresh = later(&ProxyGroupPage::refresh);
  auto onMarks = later(&ProxyGroupPage::refreshMarks);
  // The first delay change sets the flag and starts a zero timer; later ones return early until
  // the flush. Fifty results arriving before the event loop turns thus cost one model update.
  watches_ << derived_.currentGroupsStateProvider.listen([onRefresh](const GroupsState&, const GroupsState&) { onRefresh(); })
           << state_.proxiesStyleSettingProvider.listen(
                  [onRefresh](const ProxiesStyleProps&, const ProxiesStyleProps&) { onRefresh(); })
           << state_.delayDataSourceProvider.listen([self](const DelayTable&, const DelayTable&) {
                if (!self || self->delaysPending_) return;
                self->delaysPending_ = true;
                QTimer::singleShot(0, self, [self] { if (self) self->flushDelays(); });
              })
           << derived_.selectedMapProvider.listen(
                  [onMarks](const OrderedMap<QString, QString>&, const OrderedMap<QString, QString>&) { onMarks(); })
           << state_.groupsProvider.listen([onMarks](const QList<Group>&, const QList<Group>&) { onMarks(); });
  // The port reports at once, so this can run inside the constructor, before the first refresh. An
  // unchanged value is ignored.
  if (ports_.watchLineStandIns)
    watches_ << ports_.watchLineStandIns([self](LineStandIns standIns) {
      if (!self || standIns == self->standIns_) return;
      self->standIns_ = std::move(standIns);
      self->refreshMarks();
    });
  refresh();
}

ProxyGroupPage::~ProxyGroupPage() = default;

// Looked up anew on each call, so callers see the current members and must handle a group that has
// disappeared.
std::optional<Group> ProxyGroupPage::group() const {
  for (const Group& g : derived_.currentGroupsStateProvider.value().value)
    if (g.name == name_) return g;
  return std::nullopt;
}

void ProxyGroupPage::setSearchText(const QString& text) {
  if (query_ == text) return;
  query_ = text;
  refresh();
}

// Without a group, the address and node list end up empty and the placeholder is shown.
void ProxyGroupPage::refresh() {
  const std::optional<Group> found = group();
  const ProxiesStyleProps style = state_.proxiesStyleSettingProvider.value();
  const DelayTable delays = state_.delayDataSourceProvider.value();
  QList<Proxy> nodes;
  url_.clear();
  if (found) {
    url_ = derived_.realTestUrlProvider.member(found->testUrl).value();
    // Matching ignores case and finds parts of names: "hk" keeps "Node HK 01".
    const QString needle = query_.toLower();
    for (const Proxy& member : found->all)
      if (needle.isEmpty() || member.name.toLower().contains(needle)) nodes.append(member);
    const QHash<QString, int> row = delays.value(url_);
    // A node with no entry for this address yields nullopt, which keeps "not measured" apart from
    // any stored number.
    nodes = arrangeNodes(std::move(nodes), style.sortType, [&row](const QString& name) -> std::optional<int> {
      const auto hit = row.constFind(name);
      return hit == row.cend() ? std::nullopt : std::optional<int>(*hit);
    });
  }
  delegate_->setCardType(style.cardType);
  model_->setNodes(std::move(nodes), delays, url_);
  // The model has just received the current delay table, so a flush still waiting on its timer has
  // nothing to do and returns.
  delaysPending_ = false;
  refreshMarks();
  relayout();

  const QString text = emptyText();
  QWidget* emptyBox = stack_->widget(1);
  if (text.isEmpty()) {
    stack_->setCurrentWidget(grid_);
  } else {
    if (!empty_ || empty_->property("label").toString() != text || empty_->property("keyword").toString() != query_) {
      // Deleting a widget also takes it out of its layout, so the old placeholder doesn't remain
      // beside the new one.
      delete empty_;
      if (query_.isEmpty()) {
        empty_ = new EmptyStatePlaceholder(text, EmptyIllustration::proxy);
        empty_->setProperty("label", text);
      } else {
        empty_ = linePlaceholder(LinePlaceholderKind::noMatch, query_);
      }
      empty_->setProperty("keyword", query_);
      empty_->setObjectName(QStringLiteral("groupEmpty"));
      emptyBox->layout()->addWidget(empty_);
    }
    stack_->setCurrentWidget(emptyBox);
  }
  // Needs the address set above, since the running state is looked up by group and address.
  updateFab();
}

// Judges by the model's rows, which are already filtered, so it must be called after setNodes. A
// missing group gets the same text as one without nodes.
QString ProxyGroupPage::emptyText() const {
  if (model_->rowCount() > 0) return {};
  return query_.isEmpty() ? localizedMessage("No data for this group yet", "proxiesGroupEmpty")
                          : localizedMessage("No matching lines", "proxiesNoMatch");
}

void ProxyGroupPage::refreshMarks() { markGroupNodes(model_, derived_, group(), standIns_); }

// Updates delays in place, without rebuilding the node list; does nothing if refresh got there
// first.
void ProxyGroupPage::flushDelays() {
  if (!delaysPending_) return;
  delaysPending_ = false;
  model_->applyDelays(state_.delayDataSourceProvider.value());
}

void ProxyGroupPage::relayout() {
  layoutNodeGrid(grid_, delegate_, state_.proxiesStyleSettingProvider.value().layout);
}

// The layout is redone when the viewport changes size. The event is passed on to the base class,
// not consumed.
bool ProxyGroupPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_->viewport() && event->type() == QEvent::Resize) relayout();
  return QWidget::eventFilter(watched, event);
}

// The button depends on the group existing, not on visible nodes: it stays when a search matches
// nothing, and testGroup then returns without testing.
void ProxyGroupPage::updateFab() {
  const std::optional<Group> found = group();
  if (!found) {
    if (fab_) scaffold_->setFloatingAction(nullptr);
    fab_ = nullptr;
    return;
  }
  if (!fab_) {
    fab_ = makeDelayTestButton();
    connect(fab_, &QPushButton::clicked, this, [this] { testGroup(); });
    scaffold_->setFloatingAction(fab_);
  }
  styleDelayTestButton(fab_, delayTests_->isRunning(name_, url_));
}

// The flag is set before the deferred call, so the page makes one attempt in its lifetime, however
// often it is shown.
void ProxyGroupPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (autoTestHanded_) return;
  autoTestHanded_ = true;
  // After the first frame, and only while the page is still shown.
  QPointer<ProxyGroupPage> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->isVisible() || !self->ports_.autoDelayTest) return;
    const std::optional<Group> found = self->group();
    if (!found) return;
    QStringList nodes;
    // Takes the whole group whatever the search text, unlike testGroup, which tests the nodes
    // shown.
    for (const Proxy& node : found->all) nodes << node.name;
    self->ports_.autoDelayTest(found->name, nodes, self->derived_.realTestUrlProvider.member(found->testUrl).value());
  });
}

// The callback renews the marks before emitting, so receivers of nodeChosen find the page already
// updated.
void ProxyGroupPage::chooseNode(const QString& node) {
  chooseNodeOfPage(this, &state_, &derived_, ports_, group(), node, [this](const QString& group, const QString& choice) {
    refreshMarks();
    emit nodeChosen(group, choice);
  });
}

// With a search active, the test covers the matching nodes alone: 3 matches out of 40 means 3
// names are handed over.
void ProxyGroupPage::testGroup() {
  const std::optional<Group> found = group();
  if (!found || model_->rowCount() == 0) return;
  delayTests_->testGroup(found->name, shownNodeNames(*model_), url_);
}

// Looks among the filtered nodes, so a selected line hidden by the search is not in the list
// handed over. No selection is passed on as an empty name.
void ProxyGroupPage::locateSelected() {
  if (model_->rowCount() == 0) return;
  const std::optional<QString> selected = derived_.getSelectedProxyNameProvider.member(name_).value();
  scrollToNode(grid_, *delegate_, model_->nodes(), selected.value_or(QString()));
}

}  // namespace quorvex
