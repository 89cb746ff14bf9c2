// One group on its own page: its own search and empty texts, choosing a
// node through the core port, the delay test of the group, locate, and the
// hand-over to the automatic tests after the first frame.
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include "proxies_fixture.h"
#include "screens/proxies/proxy_group_page.h"
#include "screens/proxies/proxy_node_model.h"
#include "ui_common/page/page_scaffold.h"

namespace quorvex::test {
namespace {

// These tests open the page for one named group, act on it and read back its model, its empty text
// and what reached the ports. Both default ports only record: a choice is noted and accepted, and
// an automatic test is noted as one line of text. Tests that need a refusal, a saved profile or
// real delay answers replace the port before the page is built. The group is looked up in the
// shared state by name, so it can change under an open page or not exist at all.
class ProxyGroupPageTest : public ScreenTest {
 protected:
  // The name need not match a group in the state, which is how the tests get a page for a missing
  // one.
  std::unique_ptr<ProxyGroupPage> makePage(const QString& name = QStringLiteral("G")) {
    auto page = std::make_unique<ProxyGroupPage>(name, state, derived, ports, window.get());
    page->resize(900, 700);
    page->show();
    settle();
    return page;
  }
  static QStringList shown(const ProxyGroupPage& page) {
    QStringList names;
    for (const Proxy& node : page.model()->nodes()) names << node.name;
    return names;
  }
  QList<ChangeProxyParams> changes;
  QStringList autoTests;
  // Designated initialisers must follow the order in which the members are declared, so a further
  // port has to be put in its right place.
  ProxiesPorts ports{
      .changeProxy = [this](ChangeProxyParams params) -> QCoro::Task<bool> {
        changes.append(params);
        co_return true;
      },
      .autoDelayTest = [this](QString group, QStringList nodes, QString url) {
        autoTests << group + ":" + QString::number(nodes.size()) + ":" + url;
      },
  };
};

TEST_F(ProxyGroupPageTest, OwnSearchNarrowsTheGroupAndPicksTheEmptyText) {
  Group g = group(QStringLiteral("G"), GroupType::Selector, 0);
  for (const char* name : {"Tokyo 1", "tokyo 2", "Osaka"}) g.all.append(Proxy{name, "Vless", {}});
  // The second group has no nodes, so an empty page can come from the group itself as well as from
  // the search.
  state.groupsProvider.set({g, group(QStringLiteral("Empty"), GroupType::Selector, 0)});
  auto page = makePage();
  EXPECT_EQ(shown(*page), (QStringList{"Tokyo 1", "tokyo 2", "Osaka"}));
  EXPECT_TRUE(page->emptyText().isEmpty());

  struct Case {
    const char* search;
    QStringList nodes;
    QString empty;
  };
  for (const Case& c : {Case{"TOKYO", {"Tokyo 1", "tokyo 2"}, ""},
                        Case{"Paris", {}, "No matching lines"},
                        Case{"", {"Tokyo 1", "tokyo 2", "Osaka"}, ""}}) {
    SCOPED_TRACE(c.search);
    // Takes effect at once: the nodes and the empty text are read without settle() in between.
    page->setSearchText(QString::fromUtf8(c.search));
    EXPECT_EQ(shown(*page), c.nodes);
    EXPECT_EQ(page->emptyText(), c.empty);
  }
  // The proxies page's search is left alone.
  EXPECT_TRUE(state.queryProvider.member(QueryTag::proxies).value().isEmpty());

  // A group without nodes, with and without a search.
  auto empty = makePage(QStringLiteral("Empty"));
  // The search decides the wording. Without one the group has no data, and with any text it is a
  // search without matches, even though there was nothing to search.
  EXPECT_EQ(empty->emptyText(), QStringLiteral("No data for this group yet"));
  empty->setSearchText(QStringLiteral("x"));
  EXPECT_EQ(empty->emptyText(), QStringLiteral("No matching lines"));
  empty->setSearchText(QString());
  EXPECT_EQ(empty->emptyText(), QStringLiteral("No data for this group yet"));
}

TEST_F(ProxyGroupPageTest, ChoosingANodeGoesThroughTheCoreAndIsRemembered) {
  state.groupsProvider.set({group(QStringLiteral("G"), GroupType::Selector, 4)});
  auto page = makePage();
  page->chooseNode(QStringLiteral("n-2"));
  settle();
  ASSERT_EQ(changes.size(), 1);
  EXPECT_EQ(changes[0].groupName, QStringLiteral("G"));
  EXPECT_EQ(changes[0].proxyName, QStringLiteral("n-2"));
  // The pointer is null when no choice is stored, so it is asserted before it is read.
  const QString* stored = derived.selectedMapProvider.value().find(QStringLiteral("G"));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored, QStringLiteral("n-2"));
  EXPECT_TRUE(page->model()->index(2).data(ProxyNodeModel::SelectedRole).toBool());

  // A group that takes no choice only tips.
  state.groupsProvider.set({group(QStringLiteral("G"), GroupType::LoadBalance, 4)});
  // The same page stays open while its group turns into a load balancing one, so the next choice
  // must be judged by the new type.
  settle();
  page->chooseNode(QStringLiteral("n-1"));
  settle();
  // The one change is still the first choice. The tap on n-1 did not reach the core.
  EXPECT_EQ(changes.size(), 1);
  EXPECT_TRUE(toastTexts().contains(QStringLiteral("The current proxy group cannot be selected.")));
}

TEST_F(ProxyGroupPageTest, AChoiceTheCoreTookIsSavedWithTheProfileAndARefusedOneIsNot) {
  Profile profile;
  profile.id = 7;
  profile.label = QStringLiteral("demo");
  // A choice for another group, there to show that saving one group's choice keeps the rest of the
  // map.
  profile.selectedMap.insert(QStringLiteral("Other"), QStringLiteral("x-1"));
  state.profilesProvider.set({profile});
  QList<Profile> saved;
  // Writes the profile back to the provider as well as recording it, so the stored choice the page
  // reads afterwards is the saved one.
  ports.saveProfile = [this, &saved](Profile p) -> QCoro::Task<> {
    saved << p;
    state.profilesProvider.set({p});
    co_return;
  };
  // Captured by reference in the port, so the answer can be switched while the page is open.
  bool takes = true;
  ports.changeProxy = [&takes](ChangeProxyParams) -> QCoro::Task<bool> { co_return takes; };
  state.groupsProvider.set({group(QStringLiteral("G"), GroupType::Selector, 4)});
  auto page = makePage();
  page->chooseNode(QStringLiteral("n-3"));
  settle();
  ASSERT_EQ(saved.size(), 1);
  // The port gets the whole profile, not just the change, so fields the page has no interest in
  // have to come through unharmed.
  EXPECT_EQ(saved[0].label, QStringLiteral("demo"));
  EXPECT_EQ(saved[0].selectedMap.value(QStringLiteral("G")), QStringLiteral("n-3"));
  EXPECT_EQ(saved[0].selectedMap.value(QStringLiteral("Other")), QStringLiteral("x-1"));

  takes = false;
  page->chooseNode(QStringLiteral("n-1"));
  settle();
  // The refused n-1 causes no second save, and n-3 stays the stored choice.
  EXPECT_EQ(saved.size(), 1);
  EXPECT_EQ(derived.selectedMapProvider.value().value(QStringLiteral("G")), QStringLiteral("n-3"));
}

TEST_F(ProxyGroupPageTest, DelayTestButtonTestsTheShownNodesAndAMissingGroupHasNone) {
  QStringList tested;
  joinDelays(ports, [&tested](QString proxy, QString url) -> QCoro::Task<std::optional<int>> {
    tested << proxy + "@" + url;
    co_return 90;
  });
  // Empties the port, so the page has to cope without one and the probes recorded below come from
  // the click alone.
  ports.autoDelayTest = nullptr;  // only the button's test
  state.groupsProvider.set({group(QStringLiteral("G"), GroupType::Selector, 3)});
  auto page = makePage();
  ASSERT_NE(page->delayTestButton(), nullptr);
  page->delayTestButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(!page->delayTests()->isRunning(QStringLiteral("G"), QStringLiteral("https://probe.test/G")),
                           5000);
  // The order in which the probes are started is not part of the check, so they are sorted before
  // comparing.
  tested.sort();
  EXPECT_EQ(tested, (QStringList{"n-0@https://probe.test/G", "n-1@https://probe.test/G", "n-2@https://probe.test/G"}));
  settle();
  page->flushDelays();
  // The stored value has gone through shapeDelay() together with the node's name, so the
  // expectation does the same with the raw 90.
  EXPECT_EQ(page->model()->index(1).data(ProxyNodeModel::DelayRole).toInt(), shapeDelay(90, "n-1"));

  auto missing = makePage(QStringLiteral("Gone"));
  // A page without a group has no button at all, so the pointer has to be tested before use.
  EXPECT_EQ(missing->delayTestButton(), nullptr);
  EXPECT_EQ(missing->emptyText(), QStringLiteral("No data for this group yet"));
}

TEST_F(ProxyGroupPageTest, HandsItsGroupToTheAutomaticTestsOnceAfterShowing) {
  // The hand-over waits for the page's first frame, so the window is shown here.
  window->show();
  state.groupsProvider.set({group(QStringLiteral("G"), GroupType::URLTest, 6)});
  auto page = makePage();
  EXPECT_EQ(autoTests, QStringList{"G:6:https://probe.test/G"});
  // Hiding and showing again must not repeat the hand-over, because it happens once per page and
  // not once per show.
  page->hide();
  page->show();
  settle();
  EXPECT_EQ(autoTests.size(), 1);

  // A page whose group does not exist hands nothing; one hidden before its
  // first frame neither.
  autoTests.clear();
  auto missing = makePage(QStringLiteral("Gone"));
  // Shown and hidden with no turn of the event loop in between, so no frame is drawn before
  // settle() runs. The group exists, so only the missing frame can hold the hand-over back.
  ProxyGroupPage hidden(QStringLiteral("G"), state, derived, ports, window.get());
  hidden.show();
  hidden.hide();
  settle();
  EXPECT_TRUE(autoTests.isEmpty());
}

TEST_F(ProxyGroupPageTest, LocateScrollsToTheSelectedNodesRow) {
  Profile profile;
  profile.id = 7;
  // Far down a group of 1000, so that the selected card is out of view when the page opens.
  profile.selectedMap.insert(QStringLiteral("G"), QStringLiteral("n-900"));
  state.profilesProvider.set({profile});
  state.groupsProvider.set({group(QStringLiteral("G"), GroupType::Selector, 1000)});
  auto page = makePage();
  QScrollBar* bar = page->grid()->verticalScrollBar();
  // Opening the page does not scroll by itself, so any later movement comes from the button.
  EXPECT_EQ(bar->value(), 0);
  page->locateButton()->click();
  // The scroll may take a while, so the position is polled. This only shows that it began, and the
  // check below waits for the card.
  QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, 3000);
  // The selected card's row is in view once the scroll ends.
  const int row = page->model()->rowOf(QStringLiteral("n-900"));
  // Touching the viewport is enough, so a card that is partly cut off still passes.
  QTRY_VERIFY_WITH_TIMEOUT(page->grid()->viewport()->rect().intersects(
                               page->grid()->visualRect(page->model()->index(row))),
                           3000);
}

}  // namespace
}  // namespace quorvex::test
