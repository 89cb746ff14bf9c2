// The proxies page in list style on real widgets: a header per group with
// its texts and count, folding kept in the profile, the selection through
// folds and rebuilds, the keyboard on a header, the sticky header, and the
// offsets the list computes.
#include <QListView>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "proxies_fixture.h"
#include "screens/proxies/proxies_list_view.h"
#include "screens/proxies/proxies_page.h"
#include "screens/proxies/proxy_node_model.h"

namespace quorvex::test {
namespace {

// Tests the list style of the proxies page through real widgets and, at the end, the pure
// functions that compute its offsets. The fixture switches the style to list and supplies three
// groups, and its ports record each choice and write saved profiles back into the state. Clicks,
// keys and toggles therefore run the whole way round: from a widget through a port into the state,
// and from there back into the headers and cards. Events must be settled after each change before
// widgets are read, and headers, grids and models are best looked up anew, since folding takes the
// cards away.
class ProxiesListTest : public ScreenTest {
 protected:
  void SetUp() override {
    // Comes first because it installs the screen and puts profile 7 into the state, which the
    // tests later read and extend.
    ScreenTest::SetUp();
    ProxiesStyleProps style;
    style.type = ProxiesType::list;
    state.proxiesStyleSettingProvider.set(style);
    // Each group has its own node prefix, so a search for "v-1" can match in "Video" alone. Nodes
    // count from zero: "Main" holds n-0 to n-4.
    state.groupsProvider.set({group(QStringLiteral("Main"), GroupType::Selector, 5),
                              group(QStringLiteral("Auto"), GroupType::URLTest, 3, QStringLiteral("a-")),
                              group(QStringLiteral("Video"), GroupType::Selector, 2, QStringLiteral("v-"))});
  }
  // Sizes are set and both widgets shown before the events are settled, so the layout is done when
  // a test asks for a card's rectangle or a scroll range.
  std::unique_ptr<ProxiesPage> makePage(QSize size = {900, 700}) {
    auto page = std::make_unique<ProxiesPage>(state, derived, ports, window.get(), clock);
    page->resize(size);
    window->resize(size);
    window->show();
    page->show();
    settle();
    return page;
  }
  // Reads the folding as the profile in the state holds it, not as the widgets show it. Without a
  // current profile the set is empty.
  OrderedSet<QString> storedUnfold() const {
    const std::optional<Profile> profile = derived.currentProfileProvider.value();
    return profile ? profile->unfoldSet : OrderedSet<QString>();
  }
  static QStringList headerNames(const ProxiesListView& list) {
    QStringList names;
    for (ProxyGroupHeader* header : list.headers()) names << header->title();
    return names;
  }
  QList<ChangeProxyParams> changes;
  int saves = 0;
  ProxiesPorts ports{
      .changeProxy = [this](ChangeProxyParams params) -> QCoro::Task<bool> {
        changes.append(params);
        // True tells the page that the core took the choice. The fake changes no group, so any
        // change seen in the groups was made on the page's side of the port.
        co_return true;
      },
      .saveProfile = [this](Profile profile) -> QCoro::Task<> {
        ++saves;
        // The list is copied, the entry with the same id replaced, and the whole list set again,
        // so that what depends on the profiles sees the save. A profile whose id is not in the
        // list changes no entry.
        QList<Profile> profiles = state.profilesProvider.value();
        for (Profile& p : profiles)
          if (p.id == profile.id) p = profile;
        state.profilesProvider.set(profiles);
        co_return;
      },
  };
};

TEST_F(ProxiesListTest, EveryGroupHasAHeaderWithItsTypeChoiceAndCount) {
  // Dereferencing is fine here because SetUp made profile 7 the current one. The choice is stored
  // before the page is built, so the header shows it from the start.
  Profile profile = *derived.currentProfileProvider.value();
  profile.selectedMap.insert(QStringLiteral("Main"), QStringLiteral("n-3"));
  state.profilesProvider.set({profile});
  auto page = makePage();
  ProxiesListView* list = page->listView();
  ASSERT_TRUE(list->isVisibleTo(page.get()));
  EXPECT_EQ(headerNames(*list), QStringList({"Main", "Auto", "Video"}));
  struct Row {
    const char* group;
    const char* subtitle;
    const char* count;
  };
  // The chosen node follows the type only where there is one: "Main" has n-3 in the profile, while
  // "Video" is a Selector too but has no choice yet and shows its type alone.
  for (const Row& row : {Row{"Main", "Selector · n-3", "Lines: 5"}, Row{"Auto", "URLTest", "Lines: 3"},
                         Row{"Video", "Selector", "Lines: 2"}}) {
    SCOPED_TRACE(row.group);
    ProxyGroupHeader* header = list->header(QString::fromUtf8(row.group));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->subtitle(), QString::fromUtf8(row.subtitle));
    EXPECT_EQ(header->countText(), QString::fromUtf8(row.count));
    // Folded at first: no cards, no locate or test button.
    EXPECT_FALSE(header->unfolded());
    EXPECT_EQ(header->locateButton(), nullptr);
    EXPECT_EQ(list->gridOf(header->groupName()), nullptr);
  }
  // A search keeps the groups with a matching node, and counts what is left.
  state.queryProvider.member(QueryTag::proxies).set(QStringLiteral("v-1"));
  settle();
  // Only "v-1" matches, so the headers of "Main" and "Auto" go and "Video" counts 1 of its 2
  // nodes.
  EXPECT_EQ(headerNames(*list), QStringList({"Video"}));
  EXPECT_EQ(list->header(QStringLiteral("Video"))->countText(), QStringLiteral("Lines: 1"));
}

TEST_F(ProxiesListTest, UnfoldingShowsTheCardsAndTheProfileKeepsItThroughRebuilds) {
  auto page = makePage();
  ProxiesListView* list = page->listView();
  QTest::mouseClick(list->header(QStringLiteral("Auto")), Qt::LeftButton);
  settle();
  EXPECT_TRUE(storedUnfold().contains(QStringLiteral("Auto")));
  // A single click makes a single save; a second one would mean that the fold is stored twice.
  EXPECT_EQ(saves, 1);
  ASSERT_NE(list->modelOf(QStringLiteral("Auto")), nullptr);
  EXPECT_EQ(list->modelOf(QStringLiteral("Auto"))->rowCount(), 3);
  EXPECT_TRUE(list->header(QStringLiteral("Auto"))->unfolded());
  ASSERT_NE(list->header(QStringLiteral("Auto"))->testButton(), nullptr);
  // The groups arrive again (the core answered anew): still unfolded.
  state.groupsProvider.set(state.groupsProvider.value() + QList<Group>{group(QStringLiteral("Extra"), GroupType::Selector, 1)});
  settle();
  EXPECT_TRUE(list->header(QStringLiteral("Auto"))->unfolded());
  // Being unfolded is looked up by group name in the profile, so a group it has never seen starts
  // folded.
  EXPECT_FALSE(list->header(QStringLiteral("Extra"))->unfolded());
  // A page built anew (a restart reads the profile): still unfolded.
  page.reset();
  // The old page is gone by now, so the new one can know about the unfolded group only from the
  // profile in the state.
  page = makePage();
  EXPECT_TRUE(page->listView()->header(QStringLiteral("Auto"))->unfolded());
  EXPECT_FALSE(page->listView()->header(QStringLiteral("Main"))->unfolded());
  // The fold button folds it again and the profile forgets it.
  page->listView()->header(QStringLiteral("Auto"))->foldButton()->click();
  settle();
  EXPECT_FALSE(storedUnfold().contains(QStringLiteral("Auto")));
  EXPECT_FALSE(page->listView()->header(QStringLiteral("Auto"))->unfolded());
}

TEST_F(ProxiesListTest, FoldingAndUnfoldingKeepsTheChosenNode) {
  auto page = makePage();
  ProxiesListView* list = page->listView();
  // Groups start folded and have no grid, so this toggle is needed before gridOf() and modelOf()
  // give anything.
  list->toggle(QStringLiteral("Main"));
  settle();
  QListView* grid = list->gridOf(QStringLiteral("Main"));
  ProxyNodeModel* model = list->modelOf(QStringLiteral("Main"));
  ASSERT_NE(grid, nullptr);
  // visualRect() answers in viewport coordinates, which is why the click goes to the viewport and
  // not to the grid. The offset of (20, 14) moves it from the card's corner to a point inside the
  // card.
  const QRect card = grid->visualRect(model->index(2));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, card.topLeft() + QPoint(20, 14));
  settle();
  ASSERT_EQ(changes.size(), 1);
  EXPECT_EQ(changes.first().groupName, QStringLiteral("Main"));
  // Row 2 is "n-2", as the rows keep the order of the group's nodes.
  EXPECT_EQ(changes.first().proxyName, QStringLiteral("n-2"));
  EXPECT_TRUE(model->index(2).data(ProxyNodeModel::SelectedRole).toBool());
  list->toggle(QStringLiteral("Main"));
  settle();
  EXPECT_EQ(list->gridOf(QStringLiteral("Main")), nullptr);
  EXPECT_EQ(list->header(QStringLiteral("Main"))->subtitle(), QStringLiteral("Selector · n-2"));
  list->toggle(QStringLiteral("Main"));
  settle();
  // The model is fetched again because the cards were taken away by the fold; the pointer from
  // before it must not be used any more.
  model = list->modelOf(QStringLiteral("Main"));
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->index(2).data(ProxyNodeModel::SelectedRole).toBool());
  EXPECT_FALSE(model->index(0).data(ProxyNodeModel::SelectedRole).toBool());
  // find() gives a pointer that is null when the group has no stored choice, hence the check
  // before it is read.
  const QString* stored = derived.selectedMapProvider.value().find(QStringLiteral("Main"));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored, QStringLiteral("n-2"));
  EXPECT_EQ(changes.size(), 1);  // folding asks the core nothing
}

// The core last said "n-0"; a choice taken by the core shows in the header
// and in the groups at once, before the core's groups are read again.
TEST_F(ProxiesListTest, AChosenLineShowsInTheHeaderAndTheGroupsAtOnce) {
  QList<Group> groups = state.groupsProvider.value();
  groups[0].now = QStringLiteral("n-0");
  state.groupsProvider.set(groups);
  auto page = makePage();
  ProxiesListView* list = page->listView();
  list->toggle(QStringLiteral("Main"));
  settle();
  // The profile stores no choice for "Main", so the header falls back to the node the core
  // reported in the group.
  EXPECT_EQ(list->header(QStringLiteral("Main"))->subtitle(), QStringLiteral("Selector · n-0"));
  QListView* grid = list->gridOf(QStringLiteral("Main"));
  ProxyNodeModel* model = list->modelOf(QStringLiteral("Main"));
  ASSERT_NE(grid, nullptr);
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(model->index(3)).topLeft() + QPoint(20, 14));
  settle();
  ASSERT_EQ(changes.size(), 1);
  EXPECT_EQ(list->header(QStringLiteral("Main"))->subtitle(), QStringLiteral("Selector · n-3"));
  // The port only recorded the call and answered true, so this value did not come from the core's
  // groups being read again.
  EXPECT_EQ(state.groupsProvider.value().first().now, QStringLiteral("n-3"));
  // A line of a group that routes by itself is no fixed choice: untouched.
  EXPECT_EQ(state.groupsProvider.value().at(1).now, std::nullopt);
}

TEST_F(ProxiesListTest, TheKeyboardFoldsTheFocusedHeaderAndKeepsFocusOnIt) {
  auto page = makePage();
  ProxiesListView* list = page->listView();
  // A widget gets the keyboard focus only in the active window, so without this line the focus
  // check below could fail.
  QApplication::setActiveWindow(window.get());
  list->header(QStringLiteral("Video"))->setFocus();
  ASSERT_TRUE(list->header(QStringLiteral("Video"))->hasFocus());
  struct Press {
    Qt::Key key;
    bool unfoldedAfter;
  };
  // The presses build on each other, each starting from the state the last one left. Space, Return
  // and Enter toggle, while Right only unfolds and Left only folds: Right comes when the group is
  // already open and must leave it open.
  for (const Press& press : {Press{Qt::Key_Space, true}, Press{Qt::Key_Right, true}, Press{Qt::Key_Left, false},
                             Press{Qt::Key_Return, true}, Press{Qt::Key_Enter, false}}) {
    SCOPED_TRACE(int(press.key));
    ProxyGroupHeader* focused = list->header(QStringLiteral("Video"));
    QTest::keyClick(focused, press.key);
    settle();
    // Looked up again because folding may rebuild the headers. The focus has to be on whichever
    // header now stands for "Video", or the next key would go astray.
    ProxyGroupHeader* after = list->header(QStringLiteral("Video"));
    EXPECT_EQ(after->unfolded(), press.unfoldedAfter);
    EXPECT_EQ(storedUnfold().contains(QStringLiteral("Video")), press.unfoldedAfter);
    EXPECT_TRUE(after->hasFocus());
  }
}

TEST_F(ProxiesListTest, TheStickyHeaderNamesTheGroupScrolledPast) {
  QList<Group> many;
  // Six groups of twelve nodes, all unfolded through the profile below, make the content much
  // taller than the 500 pixel page, so there is something to scroll.
  for (int i = 0; i < 6; ++i) many << group(QStringLiteral("G%1").arg(i), GroupType::Selector, 12);
  state.groupsProvider.set(many);
  Profile profile = *derived.currentProfileProvider.value();
  for (int i = 0; i < 6; ++i) profile.unfoldSet.insert(QStringLiteral("G%1").arg(i));
  state.profilesProvider.set({profile});
  auto page = makePage({900, 500});
  ProxiesListView* list = page->listView();
  EXPECT_EQ(list->stickyHeader(), nullptr);  // nothing before the first scroll
  // The offsets come from the list itself, so the test does not depend on the real heights of
  // headers and cards.
  const QList<double> offsets = list->geometryNow().headerOffsets;
  ASSERT_EQ(offsets.size(), 6);
  QScrollBar* bar = list->verticalScrollBar();
  // setValue() clamps to the maximum. If the range ended before the third header, the scroll would
  // stop short and another group would be named.
  ASSERT_GT(bar->maximum(), int(offsets.at(2)));
  // Five pixels past the top of the third header, so "G2" is the last header scrolled past. The
  // next one is still far below, which leaves pushUp at 0.
  bar->setValue(int(offsets.at(2)) + 5);
  settle();
  ASSERT_NE(list->stickyHeader(), nullptr);
  EXPECT_EQ(list->stickyHeader()->groupName(), QStringLiteral("G2"));
  EXPECT_EQ(list->stickyInfo().pushUp, 0);
  // Its fold button folds the group it names.
  list->stickyHeader()->foldButton()->click();
  settle();
  EXPECT_FALSE(storedUnfold().contains(QStringLiteral("G2")));
  EXPECT_FALSE(list->header(QStringLiteral("G2"))->unfolded());
}

TEST(ProxiesListGeometry, HeaderOffsetsStickyHeaderAndFoldJumps) {
  // Headers 50 high, rows 60: a header and its gap take 58, a row and its gap 68.
  const ProxiesListGeometry geometry = proxiesListGeometry({0, 5, 3, 0}, 2, 50, 60);
  // With 2 columns, 5 nodes need 3 rows and 3 nodes need 2, since a part-filled row counts in
  // full. The offsets are 0, 58, 116 + 204 = 320 and 320 + 58 + 136 = 514; a group with no rows
  // adds only its header.
  EXPECT_EQ(geometry.headerOffsets, (QList<double>{0, 58, 58 + 58 + 3 * 68, 58 + 58 + 3 * 68 + 58 + 2 * 68}));
  // The last group shows no rows, so the height is 514 + 58 = 572.
  EXPECT_EQ(geometry.height, geometry.headerOffsets.last() + 58);

  struct Sticky {
    double scroll;
    StickyHeaderInfo expected;
  };
  // The expected pairs hold the push first and the index second. The push is 58 minus the distance
  // to the next header: at 243 that distance is 57, giving 1, and at 290 it is 10, giving 48. At
  // exactly 300 the second header takes over with no push, and at 500 no header follows the last
  // one.
  const QList<double> offsets = {0, 300, 400};
  for (const Sticky& c : {Sticky{0, {0, 0}}, Sticky{100, {0, 0}},
                          // Within header height + 8 of the next header: pushed up.
                          Sticky{243, {1, 0}}, Sticky{290, {48, 0}}, Sticky{300, {0, 1}},
                          Sticky{500, {0, 2}}}) {
    SCOPED_TRACE(c.scroll);
    EXPECT_EQ(stickyHeaderAt(offsets, c.scroll, 50), c.expected);
  }
  // With no headers at all the index is -1, so callers must check it before they use it to pick a
  // group.
  EXPECT_EQ(stickyHeaderAt({}, 10, 50).index, -1);

  // Both top and scroll are measured from the start of the content. The expected value is the new
  // scroll offset, and nullopt means the view stays where it is.
  struct Jump {
    const char* name;
    double top;
    double scroll;
    std::optional<double> expected;
  };
  // Seen from 100, a viewport 500 high ends at 600. A header at 300 to 350 fits; one at 900 ends
  // at 950 and needs 474; one at 560 ends at 610, only 10 too low, and needs 134. From 400, a
  // header at 20 lies above the view, so the offset becomes 20 without a margin.
  for (const Jump& c : {Jump{"in view", 300, 100, std::nullopt},
                        Jump{"below the viewport: its bottom 24 above the edge", 900, 100, 900 + 50 - 500 + 24},
                        Jump{"above the viewport: to its top", 20, 400, 20},
                        Jump{"cut by the bottom edge", 560, 100, 560 + 50 - 500 + 24}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(foldKeepInViewOffset(c.top, 50, c.scroll, 500), c.expected);
  }
}

}  // namespace
}  // namespace quorvex::test
