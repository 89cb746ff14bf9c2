// The proxies page on real widgets: a large group as one model, delay
// results touching their own rows, choosing nodes through the core port,
// the delay test button, view options, the menu per style and the empty
// views.
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTimer>

#include "foundation/async/shared_task.h"
#include "proxies_fixture.h"
#include "screens/proxies/proxies_display_sheet.h"
#include "screens/proxies/proxies_list_view.h"
#include "screens/proxies/proxies_page.h"
#include "screens/proxies/proxy_node_model.h"
#include "screens/proxies/proxy_view_options.h"
#include "ui_common/theme/theme.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/widgets/chips.h"

namespace quorvex::test {
namespace {

// Each page test sets the shared state first, builds the page over it, acts through the page or
// its widgets, calls settle(), and then reads the model, the toasts and the providers back.
// Choices leave through the changeProxy port, which records them and answers with coreTakes, so a
// test sees both what was sent and how the page takes a refusal. A test that swaps a port does so
// before makePage(), because the page is given the ports when it is built. The closing
// ProxyViewOptions tests need no page: they call the free functions for delay looks, scroll
// offsets and routing groups directly.
class ProxiesPageTest : public ScreenTest {
 protected:
  // The fixed size gives the geometry and click tests a laid-out page to measure. The caller owns
  // the page, so it is destroyed with the test body, before the fixture members it was built on.
  std::unique_ptr<ProxiesPage> makePage() {
    auto page = std::make_unique<ProxiesPage>(state, derived, ports, window.get(), clock);
    page->resize(900, 700);
    page->show();
    settle();
    return page;
  }
  // Reads the nodes in model order, so one comparison checks both which nodes pass the filter and
  // how they are sorted.
  QStringList shownNames(const ProxiesPage& page) const {
    QStringList names;
    for (const Proxy& node : page.model()->nodes()) names << node.name;
    return names;
  }
  QList<ChangeProxyParams> changes;
  // Read each time the port is called, so a test can change the answer between two choices. False
  // stands for a core that refuses.
  bool coreTakes = true;
  // The lambda holds the fixture's this pointer, so the ports must not be used once the fixture is
  // gone. It never awaits, so the change is recorded before the answer is given.
  ProxiesPorts ports{
      .changeProxy = [this](ChangeProxyParams params) -> QCoro::Task<bool> {
        changes.append(params);
        co_return coreTakes;
      },
  };
};

TEST_F(ProxiesPageTest, LargeGroupBuildsOneModelAndADelayResultTouchesOneRow) {
  state.groupsProvider.set({group(QStringLiteral("Main"), GroupType::Selector, 5000)});
  auto page = makePage();
  // Every node has its own row, which is what lets the widget bound below show that rows are
  // painted by a view and not built as widgets.
  ASSERT_EQ(page->model()->rowCount(), 5000);
  // One view, not one widget per node.
  EXPECT_LT(page->findChildren<QWidget*>().size(), 200);

  // The spy is attached after the page is built, so signals from filling the model are not
  // counted.
  QSignalSpy changed(page->model(), &QAbstractItemModel::dataChanged);
  // Delays are filed per test address and node. This is the address of group Main, the one its
  // cards look results up under.
  const QString url = QStringLiteral("https://probe.test/Main");
  state.setDelay(url, QStringLiteral("n-4242"), 120, DelaySource::manual);
  state.setDelay(url, QStringLiteral("n-4242"), 130, DelaySource::manual);  // same turn: one pass
  // Applies the waiting results now instead of leaving the moment to the event loop, which makes
  // the signal count below exact.
  page->flushDelays();
  ASSERT_EQ(changed.size(), 1);
  // The first argument of dataChanged is the top left index of the changed range, here the row of
  // n-4242.
  const QModelIndex row = changed.first().at(0).value<QModelIndex>();
  EXPECT_EQ(row.row(), 4242);
  // The later of the two results wins: 120 was overwritten by 130 before the pass ran.
  EXPECT_EQ(row.data(ProxyNodeModel::DelayRole).toInt(), 130);
  // A result for another address leaves the grid alone.
  state.setDelay(QStringLiteral("https://other.test"), QStringLiteral("n-1"), 50, DelaySource::manual);
  page->flushDelays();
  // Still the one signal from before. Node n-1 is in the group, so only the differing address
  // keeps its row from changing.
  EXPECT_EQ(changed.size(), 1);
}

TEST_F(ProxiesPageTest, ChoosingANodeGoesThroughTheCoreAndMarksIt) {
  // Keeps what goes to the core apart from what is stored afterwards, because the two differ when
  // the core refuses and when a fixed node is released.
  struct Case {
    const char* name;
    GroupType type;
    std::optional<QString> fixedBefore;
    bool coreTakes;
    QString tapped;
    std::optional<QString> sent;         // none: the core is not asked
    std::optional<QString> storedAfter;  // the profile's choice for the group
    bool tip;
  };
  // In the release case n-2 is already fixed and is tapped again: the core is sent an empty node
  // name and the stored entry goes away. In the refused case n-3 is sent but nothing is stored.
  const QList<Case> cases = {
      {"selector", GroupType::Selector, std::nullopt, true, "n-3", "n-3", "n-3", false},
      {"refused by the core", GroupType::Selector, std::nullopt, false, "n-3", "n-3", std::nullopt, false},
      {"automatic group fixes a node", GroupType::URLTest, std::nullopt, true, "n-2", "n-2", "n-2", false},
      {"fixed node again releases it", GroupType::Fallback, "n-2", true, "n-2", "", std::nullopt, false},
      {"load balance only tips", GroupType::LoadBalance, std::nullopt, true, "n-1", std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    changes.clear();
    coreTakes = c.coreTakes;
    // A fresh profile per case, so a choice stored by the case before does not leak into this one.
    Profile profile;
    profile.id = 7;
    // No choice is a missing entry, not an entry with empty text, so the map is left alone when
    // nothing is fixed.
    if (c.fixedBefore) profile.selectedMap.insert(QStringLiteral("G"), *c.fixedBefore);
    state.profilesProvider.set({profile});
    state.groupsProvider.set({group(QStringLiteral("G"), c.type, 5)});
    auto page = makePage();
    page->chooseNode(c.tapped);
    // The choice passes through a coroutine port, so its effects are only read after the event
    // loop has had its turn.
    settle();
    if (c.sent) {
      ASSERT_EQ(changes.size(), 1);
      EXPECT_EQ(changes.first().groupName, QStringLiteral("G"));
      EXPECT_EQ(changes.first().proxyName, *c.sent);
    } else {
      EXPECT_TRUE(changes.isEmpty());
    }
    // find() gives null for a missing entry. That tells a removed choice from one stored as empty
    // text, which matters for the release case, where empty text is what the core was sent.
    const QString* stored = derived.selectedMapProvider.value().find(QStringLiteral("G"));
    EXPECT_EQ(stored ? std::optional<QString>(*stored) : std::nullopt, c.storedAfter);
    if (c.storedAfter) {
      const int row = page->model()->rowOf(*c.storedAfter);
      EXPECT_TRUE(page->model()->index(row).data(ProxyNodeModel::SelectedRole).toBool());
      // The corner mark shows the stored choice, whatever the group's type.
      EXPECT_TRUE(page->model()->index(row).data(ProxyNodeModel::MarkedRole).toBool());
    }
    // Compared with the flag both ways, so the cases that should not tip also fail if the toast
    // appears.
    EXPECT_EQ(toastTexts().contains(QStringLiteral("The current proxy group cannot be selected.")), c.tip);
    // The toasts are shared by all cases of the loop, and one left on screen would be found by the
    // next case.
    toasts->hideCurrent();
    settle();
  }
}

// A failover's stand-in, heard through the port: the card in use is the
// stand-in, the stored choice keeps its mark, and the tab style's notice or
// the list style's header names the stand-in as the backup of that line;
// once the group is back, the page shows the stored choice alone again.
TEST_F(ProxiesPageTest, AFailoversStandInIsShownInUseAsTheBackupOfTheStoredChoice) {
  // Holds the listener the page registers, so the test can play the part of the failover. Each new
  // page replaces it, so it must only be called while the page built last is alive.
  std::function<void(LineStandIns)> tell;
  ports.watchLineStandIns = [&tell](std::function<void(LineStandIns)> listener) -> std::shared_ptr<void> {
    tell = std::move(listener);
    tell({});
    return nullptr;
  };
  Profile profile;
  profile.id = 7;
  profile.selectedMap.insert(QStringLiteral("Main"), QStringLiteral("n-1"));
  state.profilesProvider.set({profile});
  state.groupsProvider.set({group(QStringLiteral("Main"), GroupType::Selector, 3)});
  for (const ProxiesType type : {ProxiesType::tab, ProxiesType::list}) {
    SCOPED_TRACE(type == ProxiesType::tab ? "tab style" : "list style");
    ProxiesStyleProps style = state.proxiesStyleSettingProvider.value();
    style.type = type;
    state.proxiesStyleSettingProvider.set(style);
    // Main is unfolded so that the list style has a card model for it. In the tab style the page's
    // own model is read instead.
    OrderedSet<QString> unfolded;
    unfolded.insert(QStringLiteral("Main"));
    profile.unfoldSet = unfolded;
    state.profilesProvider.set({profile});
    auto page = makePage();
    ProxyNodeModel* model = type == ProxiesType::tab ? page->model() : page->listView()->modelOf(QStringLiteral("Main"));
    ASSERT_NE(model, nullptr);
    // Gives the name of the first card for which the role is true, or an empty name when there is
    // none, so a missing mark fails the comparison instead of crashing.
    auto cardWith = [&](ProxyNodeModel::Role role) {
      for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row).data(role).toBool()) return model->index(row).data(ProxyNodeModel::NameRole).toString();
      return QString();
    };
    // The tab style says it in a notice and the list style in the group header's subtitle. Reading
    // both through one lambda lets the same checks run for each style.
    auto named = [&] {
      return type == ProxiesType::tab ? page->standInNotice() : page->listView()->header(QStringLiteral("Main"))->subtitle();
    };
    EXPECT_EQ(cardWith(ProxyNodeModel::SelectedRole), QStringLiteral("n-1"));
    EXPECT_FALSE(named().contains(QStringLiteral("n-2")));

    tell({{QStringLiteral("Main"), {QStringLiteral("n-2"), QStringLiteral("n-1")}}});
    settle();
    EXPECT_EQ(cardWith(ProxyNodeModel::SelectedRole), QStringLiteral("n-2"));
    EXPECT_EQ(cardWith(ProxyNodeModel::MarkedRole), QStringLiteral("n-1"));
    EXPECT_TRUE(named().contains(QStringLiteral("n-2")) && named().contains(QStringLiteral("backup for"), Qt::CaseInsensitive) &&
                named().contains(QStringLiteral("n-1")))
        << named().toStdString();
    EXPECT_EQ(derived.selectedMapProvider.value().value(QStringLiteral("Main")), QStringLiteral("n-1"));

    tell({});
    settle();
    EXPECT_EQ(cardWith(ProxyNodeModel::SelectedRole), QStringLiteral("n-1"));
    EXPECT_EQ(cardWith(ProxyNodeModel::MarkedRole), QStringLiteral("n-1"));
    EXPECT_FALSE(named().contains(QStringLiteral("n-2"))) << named().toStdString();
  }
}

TEST_F(ProxiesPageTest, ClickingACardSelectsIt) {
  state.groupsProvider.set({group(QStringLiteral("G"), GroupType::Selector, 6)});
  auto page = makePage();
  // visualRect() is in viewport coordinates, so the click below goes to the viewport and not to
  // the view itself. The small offset from the corner lands inside the card rather than on its
  // edge.
  const QRect rect = page->grid()->visualRect(page->model()->index(4));
  QTest::mouseClick(page->grid()->viewport(), Qt::LeftButton, {}, rect.topLeft() + QPoint(20, 14));
  settle();
  ASSERT_EQ(changes.size(), 1);
  // Row 4 holds n-4, since the fixture numbers its nodes from zero in row order.
  EXPECT_EQ(changes.first().proxyName, QStringLiteral("n-4"));
}

TEST_F(ProxiesPageTest, GroupDelayTestStaysWithinTheLimitAndASecondPressStartsNothing) {
  state.groupsProvider.set({group(QStringLiteral("G"), GroupType::Selector, 120)});
  int calls = 0;
  // Each probe takes 5 ms of real time, so the run is still going when the test looks at it. The
  // captured counter is touched before the co_await, and after it only the proxy parameter is
  // used, which lives in the coroutine's own frame.
  joinDelays(ports, [&calls](QString proxy, QString) -> QCoro::Task<std::optional<int>> {
    ++calls;
    Completer<void> later;
    QTimer::singleShot(5, [later]() mutable { later.complete(); });
    co_await later.task();
    // One silent node exercises the retries. The others answer 100 plus their number, so n-9 gives
    // 109 and a result filed under the wrong node would show.
    if (proxy == QStringLiteral("n-7")) co_return std::nullopt;
    co_return 100 + proxy.mid(2).toInt();
  });
  auto page = makePage();
  // The button keeps its place and size through the run and inside the page.
  const QRect placed = page->delayTestButton()->geometry();
  // geometry() is relative to the button's parent, so the corner is mapped to the page before
  // asking whether the page contains it.
  EXPECT_TRUE(page->rect().contains(QRect(page->delayTestButton()->mapTo(page.get(), QPoint()), placed.size())));
  page->testShownGroup();
  settle();
  EXPECT_TRUE(page->delayTests()->isRunning(QStringLiteral("G"), QStringLiteral("https://probe.test/G")));
  // Disabled while the run lasts, which guards the button itself. The direct call further down
  // checks that the page refuses a second run too.
  EXPECT_FALSE(page->delayTestButton()->isEnabled());
  EXPECT_EQ(page->delayTestButton()->geometry(), placed);
  page->flushDelays();
  // Zero marks a node whose test is under way, as opposed to no value for an untested node and -1
  // for a timeout.
  EXPECT_EQ(page->model()->index(50).data(ProxyNodeModel::DelayRole).toInt(), 0);  // spinner
  page->testShownGroup();  // while running: nothing new
  // The silent node's retries wait on the fake clock.
  QTRY_VERIFY_WITH_TIMEOUT((clock->advance(std::chrono::milliseconds(100)),
                            !page->delayTests()->isRunning(QStringLiteral("G"), QStringLiteral("https://probe.test/G"))),
                           5000);
  // 119 nodes answer at the first try and n-7 is asked three times: 119 + 3 = 122. A second run
  // started by the extra press would push the count higher.
  EXPECT_EQ(calls, 122) << "every node once, the silent one three times";
  settle();
  page->flushDelays();
  EXPECT_EQ(page->model()->index(page->model()->rowOf("n-7")).data(ProxyNodeModel::DelayRole).toInt(), -1);
  // Results of a run are stored after shapeDelay(), which takes the node's name as well, so the
  // raw 109 cannot be compared directly.
  EXPECT_EQ(page->model()->index(page->model()->rowOf("n-9")).data(ProxyNodeModel::DelayRole).toInt(),
            shapeDelay(109, "n-9"));
  EXPECT_TRUE(page->delayTestButton()->isEnabled());
  EXPECT_EQ(page->delayTestButton()->geometry(), placed);
}

// Under the client's own style sheet, which gives every button a minimum
// height: a group arriving after the page shows gets the square button, and
// it keeps its size and corner through a run.
TEST_F(ProxiesPageTest, TheDelayTestButtonStaysSquareInsideThePage) {
  // The style sheet goes on the whole application, which outlives this test, so it has to be taken
  // off again at the end.
  Theme::current().apply(*qApp);
  // The 20 ms answer leaves time to measure the button while the run is going.
  joinDelays(ports, [](QString, QString) -> QCoro::Task<std::optional<int>> {
    Completer<void> later;
    QTimer::singleShot(20, [later]() mutable { later.complete(); });
    co_await later.task();
    co_return 80;
  });
  // The page is built before there is a group, so the button has to come in through an update and
  // not through construction.
  auto page = makePage();
  state.groupsProvider.set({group(QStringLiteral("G"), GroupType::Selector, 3)});
  settle();
  ASSERT_NE(page->delayTestButton(), nullptr);
  const QRect placed = page->delayTestButton()->geometry();
  EXPECT_EQ(placed.width(), placed.height());
  EXPECT_TRUE(page->rect().contains(QRect(page->delayTestButton()->mapTo(page.get(), QPoint()), placed.size())));
  page->testShownGroup();
  settle();
  EXPECT_EQ(page->delayTestButton()->geometry(), placed);
  QTRY_VERIFY_WITH_TIMEOUT(!page->delayTests()->isRunning(QStringLiteral("G"), QStringLiteral("https://probe.test/G")),
                           5000);
  settle();
  EXPECT_EQ(page->delayTestButton()->geometry(), placed);
  // A new seed colour repaints it in the new tones.
  Theme::current().configure(QColor(0x1e, 0x88, 0xe5), DynamicSchemeVariant::content, Brightness::light, 1.0);
  // Checked without settle(), so the button must take the new scheme during configure() itself.
  EXPECT_TRUE(page->delayTestButton()->styleSheet().contains(Theme::current().scheme().primaryContainer.name()));
  // The theme is shared by the whole process, so the default seed is put back for the tests that
  // follow.
  Theme::current().configure(QColor::fromRgba(kDefaultSeedColor), DynamicSchemeVariant::content, Brightness::light,
                             1.0);
  qApp->setStyleSheet(QString());
}

TEST_F(ProxiesPageTest, SortAndSearchShapeTheGrid) {
  // Starts from a group of no nodes, because the helper would number them and these cases need
  // real names in mixed case.
  Group g = group(QStringLiteral("G"), GroupType::Selector, 0);
  for (const char* name : {"Tokyo", "osaka", "HK", "Tokyo-2"}) g.all.append(Proxy{name, "Vless", {}});
  state.groupsProvider.set({g});
  const QString url = QStringLiteral("https://probe.test/G");
  state.setDelay(url, QStringLiteral("Tokyo"), 300, DelaySource::manual);
  state.setDelay(url, QStringLiteral("HK"), 40, DelaySource::manual);
  // osaka timed out and Tokyo-2 has no result at all, so the delay sort has to place both kinds of
  // missing value.
  state.setDelay(url, QStringLiteral("osaka"), -1, DelaySource::manual);
  auto page = makePage();
  EXPECT_EQ(shownNames(*page), QStringList({"Tokyo", "osaka", "HK", "Tokyo-2"}));

  struct Case {
    ProxiesSortType sort;
    QString query;
    QStringList expected;
  };
  // By delay, HK at 40 comes before Tokyo at 300, then the timeout of osaka, then the untested
  // Tokyo-2. By name, osaka falls between HK and Tokyo, which only holds when case is ignored.
  // Search ignores case too, and the last case sorts what it has filtered.
  const QList<Case> cases = {
      {ProxiesSortType::delay, "", {"HK", "Tokyo", "osaka", "Tokyo-2"}},
      {ProxiesSortType::name, "", {"HK", "osaka", "Tokyo", "Tokyo-2"}},
      {ProxiesSortType::none, "tok", {"Tokyo", "Tokyo-2"}},
      {ProxiesSortType::delay, "TOKYO", {"Tokyo", "Tokyo-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.toStdString());
    ProxiesStyleProps style = state.proxiesStyleSettingProvider.value();
    style.sortType = c.sort;
    state.proxiesStyleSettingProvider.set(style);
    page->scaffold()->startSearch();
    page->scaffold()->searchField()->setText(c.query);
    // The typed text may reach the provider later than setText() returns, so this polls for it
    // before the grid is read.
    QTRY_COMPARE(state.queryProvider.member(QueryTag::proxies).value(), c.query);
    settle();
    EXPECT_EQ(shownNames(*page), c.expected);
  }
}

TEST_F(ProxiesPageTest, MenuAndDelayButtonFollowTheStyle) {
  state.groupsProvider.set({group(QStringLiteral("A"), GroupType::Selector, 3), group(QStringLiteral("B"), GroupType::Selector, 2)});
  auto page = makePage();
  EXPECT_EQ(page->menuLabels(), QStringList({"Locate current line", "Display mode", "Routing settings"}));
  ASSERT_NE(page->delayTestButton(), nullptr);
  EXPECT_EQ(page->tabs()->count(), 2);
  // Moving to the second tab swaps the model's content to B, seen by its two nodes instead of
  // three.
  page->tabs()->setCurrentIndex(1);
  EXPECT_EQ(page->model()->rowCount(), 2);

  state.providersProvider.set({ExternalProvider{}});
  // Built from defaults rather than from the current style, so nothing but the type differs from a
  // fresh setting.
  ProxiesStyleProps style;
  style.type = ProxiesType::list;
  state.proxiesStyleSettingProvider.set(style);
  settle();
  EXPECT_EQ(page->menuLabels(), QStringList({"Display mode", "Providers"}));
  // Null rather than hidden: the list style has no such button, so callers must test the pointer
  // before using it.
  EXPECT_EQ(page->delayTestButton(), nullptr);
  EXPECT_FALSE(page->tabs()->isVisibleTo(page.get()));
  // B was the chosen tab, yet the list style reports the first group.
  EXPECT_EQ(page->shownGroup(), QStringLiteral("A"));
}

TEST_F(ProxiesPageTest, ListStyleCountsGroupsThatDoNotFollowTheMainOne) {
  listStyleWithAFollowerThatLeft();
  auto page = makePage();
  EXPECT_TRUE(page->notFollowingLink()->isVisibleTo(page.get()));
  // The count leads the text, and the trailing space keeps 10 or more from passing as 1.
  EXPECT_TRUE(page->notFollowingLink()->text().startsWith(QStringLiteral("1 "))) << page->notFollowingLink()->text().toStdString();
  ClashConfig patch = state.patchClashConfigProvider.value();
  patch.mode = Mode::global;
  state.patchClashConfigProvider.set(patch);
  ProxiesStyleProps style = state.proxiesStyleSettingProvider.value();
  state.proxiesStyleSettingProvider.set(style);  // any rebuild
  // A changed sort type makes the second write a real change of the setting.
  style.sortType = ProxiesSortType::name;
  state.proxiesStyleSettingProvider.set(style);
  settle();
  EXPECT_FALSE(page->notFollowingLink()->isVisibleTo(page.get()));
}

TEST_F(ProxiesPageTest, EmptyViews) {
  // The placeholder is looked up by object name on each call, and one that exists but is hidden
  // counts as no empty view.
  auto emptyLabel = [](ProxiesPage& page) {
    QWidget* placeholder = page.findChild<QWidget*>(QStringLiteral("proxiesEmpty"));
    return placeholder && placeholder->isVisibleTo(&page) ? placeholder->property("label").toString() : QString();
  };
  auto page = makePage();
  EXPECT_EQ(emptyLabel(*page), QStringLiteral("Loading lines…"));
  // With no groups, this flag alone decides between still loading and nothing there.
  state.initProvider.set(true);
  settle();
  EXPECT_EQ(emptyLabel(*page), QStringLiteral("No proxies yet"));
  state.groupsProvider.set({group(QStringLiteral("G"), GroupType::Selector, 3)});
  settle();
  EXPECT_EQ(emptyLabel(*page), QString());
  // Set on the provider directly, past the search field. The nodes are named n-0 to n-2, so
  // nothing matches.
  state.queryProvider.member(QueryTag::proxies).set(QStringLiteral("zzz"));
  settle();
  EXPECT_EQ(emptyLabel(*page), QStringLiteral("No matching lines"));
  // The keyword is said back as plain text.
  QLabel* hint = page->findChild<QWidget*>(QStringLiteral("proxiesEmpty"))->findChild<QLabel*>(QStringLiteral("linePlaceholderHint"));
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text(), QStringLiteral("No match for \"zzz\"; try another keyword"));
  EXPECT_EQ(hint->textFormat(), Qt::PlainText);
}

TEST_F(ProxiesPageTest, RefreshWithinHalfAMinuteOfASuccessOnlyTips) {
  state.groupsProvider.set({group(QStringLiteral("G"), GroupType::Selector, 1)});
  int refreshes = 0;
  // A default result counts as a success, which is what starts the half minute.
  ports.refreshLines = [&refreshes]() -> QCoro::Task<LineRefreshResult> {
    ++refreshes;
    co_return LineRefreshResult{};
  };
  auto page = makePage();
  page->refreshLines();
  settle();
  EXPECT_EQ(toastTexts(), QStringList({"Lines updated"}));
  // Clears the first toast so that the list below holds only the answer to the second refresh.
  toasts->hideCurrent();
  // The page gets the fake clock, so 29 seconds pass at once. That is one short of the limit, and
  // the port must not be called again.
  clock->advance(std::chrono::seconds(29));
  page->refreshLines();
  settle();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(toastTexts(), QStringList({"Just updated, please try again later"}));
}

TEST_F(ProxiesPageTest, DisplaySheetWritesOneFieldAndShowsIconStyleOnlyForLists) {
  auto sheet = std::make_unique<ProxiesDisplaySheet>(state);
  // Collected anew on each call, because the set of chips depends on the chosen style.
  auto chips = [&] {
    QStringList labels;
    for (OptionChip* chip : sheet->findChildren<OptionChip*>()) labels << chip->text();
    return labels;
  };
  EXPECT_FALSE(chips().contains(QStringLiteral("Icon")));
  for (OptionChip* chip : sheet->findChildren<OptionChip*>())
    if (chip->text() == QStringLiteral("List")) chip->click();
  settle();
  EXPECT_EQ(state.proxiesStyleSettingProvider.value().type, ProxiesType::list);
  // The card type keeps its value, which shows that the click changed the style type without
  // resetting its neighbour.
  EXPECT_EQ(state.proxiesStyleSettingProvider.value().cardType, ProxyCardType::expand);
  EXPECT_TRUE(chips().contains(QStringLiteral("Icon")));
}

TEST(ProxyViewOptions, DelayLook) {
  AppContext context;
  // The timeout text comes from the message catalog, so English is loaded before it is compared.
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  struct Case {
    std::optional<int> delay;
    DelayLook::Kind kind;
    QString text;
    // An invalid colour means that the case leaves the colour unchecked, as for looks that have no
    // text to paint.
    QColor color;
  };
  // No value, 0 and -1 are states rather than times. The pair 599 and 600 pins the border: 600
  // itself already counts as slow.
  const QList<Case> cases = {
      {std::nullopt, DelayLook::Kind::probe, "", QColor()},
      {0, DelayLook::Kind::running, "", QColor()},
      {-1, DelayLook::Kind::timeout, "Timeout", QColor(0xF44336)},
      {599, DelayLook::Kind::value, "599 ms", QColor(0x4CAF50)},
      // Slow answers take the kit's warning tone for text.
      {600, DelayLook::Kind::value, "600 ms", Theme::current().status().warning.onContainer},
  };
  for (const Case& c : cases) {
    const DelayLook look = delayLook(c.delay);
    EXPECT_EQ(look.kind, c.kind);
    EXPECT_EQ(look.text, c.text);
    if (c.color.isValid()) {
      EXPECT_EQ(look.color.rgb(), c.color.rgb());
    }
  }
}

TEST(ProxyViewOptions, SelectedScrollOffset) {
  QList<Proxy> nodes;
  for (int i = 0; i < 9; ++i) nodes.append(Proxy{QStringLiteral("n%1").arg(i), "Vless", {}});
  // A name not in the list gives an offset of -8, since adding 16 must yield 8.
  EXPECT_DOUBLE_EQ(selectedProxyScrollOffset(nodes, QStringLiteral("missing"), 3, 50) + 16, 8);
  // With three columns, n7 at index 7 sits in row 7 / 3 = 2, so the offset is two rows of 50 plus
  // 8, which is 108.
  EXPECT_DOUBLE_EQ(selectedProxyScrollOffset(nodes, QStringLiteral("n7"), 3, 50), 2 * 50 + 8);
}

TEST(ProxyViewOptions, RoutingGroupChecks) {
  auto g = [](QString name, QStringList members, bool hidden = false) {
    Group out;
    out.name = std::move(name);
    out.hidden = hidden;
    for (const QString& m : members) out.all.append(Proxy{m, "x", {}});
    return out;
  };
  // GLOBAL is never taken as the main group, even when it is the only one, and without a main
  // group nothing can fail to follow it.
  EXPECT_EQ(mainRoutingGroupName({g("GLOBAL", {"a"})}), std::nullopt);
  EXPECT_TRUE(notFollowingGroups({g("GLOBAL", {"a"})}, {}, ProxiesSortType::none).isEmpty());
  // GLOBAL is passed over by name and H because it is hidden, which leaves Main although it comes
  // last.
  EXPECT_EQ(mainRoutingGroupName({g("GLOBAL", {"a"}), g("H", {"a"}, true), g("Main", {"a"})}), "Main");

  const QList<Group> groups = {g("Main", {"a", "b"}), g("Video", {"Main", "a", "DIRECT"}),
                               g("Games", {"Main", "a"}), g("Solo", {"a"})};
  OrderedMap<QString, QString> selected;
  selected.insert("Video", "a");
  selected.insert("Games", "Main");
  selected.insert("Solo", "a");
  auto names = [](const QList<Group>& list) {
    QStringList out;
    for (const Group& group : list) out << group.name;
    return out;
  };
  // Video could follow Main but has picked a, so it is listed. Games has picked Main, and Solo
  // does not have Main among its members, so it has nothing to follow.
  EXPECT_EQ(names(notFollowingGroups(groups, selected, ProxiesSortType::none)), QStringList({"Video"}));
  selected.insert("Video", "DIRECT");
  // The sort type affects membership and not just order: with Video on DIRECT, the delay sort
  // leaves it out, while no sort lists it.
  EXPECT_EQ(names(notFollowingGroups(groups, selected, ProxiesSortType::delay)), QStringList());
  EXPECT_EQ(names(notFollowingGroups(groups, selected, ProxiesSortType::none)), QStringList({"Video"}));
}

}  // namespace
}  // namespace quorvex::test
