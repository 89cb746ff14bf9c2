// The corner mark of the node a group uses, on real widgets: it follows the
// choice on every kind of group, on the proxies page and the group page; and
// the routing-groups link follows the outbound mode by itself.
#include <QListView>
#include <QPainterPath>
#include <QPushButton>

#include "proxies_fixture.h"
#include "screens/proxies/proxies_page.h"
#include "screens/proxies/proxy_group_page.h"
#include "screens/proxies/proxy_node_delegate.h"
#include "screens/proxies/proxy_node_model.h"
#include "ui_common/theme/theme.h"

namespace quorvex::test {
namespace {

// The changeProxy port records the request and answers true without touching the state, so a mark
// that moves after chooseNode() gets no help from the port.
class NodeMarkTest : public ScreenTest {
 protected:
  // Writes back a copy of the whole configuration with one field changed, so the other settings
  // stay as they were.
  void storeMode(Mode mode) {
    ClashConfig patch = state.patchClashConfigProvider.value();
    patch.mode = mode;
    state.patchClashConfigProvider.set(patch);
  }
  QList<ChangeProxyParams> changes;
  ProxiesPorts ports{
      .changeProxy = [this](ChangeProxyParams params) -> QCoro::Task<bool> {
        changes.append(params);
        co_return true;
      },
  };
  // Lists names in row order. Comparing with a one-name list therefore also fails when an old mark
  // is left behind beside the new one.
  static QStringList marked(const ProxyNodeModel& model) {
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
      if (model.index(row).data(ProxyNodeModel::MarkedRole).toBool())
        names << model.index(row).data(ProxyNodeModel::NameRole).toString();
    return names;
  }
  // The colour at the middle of the corner mark of a node's card.
  static QColor markPixel(QListView* grid, const QModelIndex& index) {
    const QImage shot = grid->viewport()->grab().toImage();
    // The card is the cell less 4 pixels on each side: a 200 by 60 cell at (0, 0) gives a 192 by
    // 52 card at (4, 4). This inset has to agree with what the delegate paints, or the sampled
    // point misses the mark.
    const QRect card = grid->visualRect(index).adjusted(4, 4, -4, -4);
    return shot.pixelColor(nodeMarkPath(card).boundingRect().center().toPoint());
  }
};

TEST_F(NodeMarkTest, TheMarkFollowsTheGroupsChoiceOnEveryKindOfGroup) {
  for (GroupType type : {GroupType::Selector, GroupType::URLTest, GroupType::Fallback}) {
    SCOPED_TRACE(memberName(type).toStdString());
    // A new profile with an empty selectedMap replaces the one from the previous round, which
    // ended with G set to n-0; otherwise the check for no mark would fail from the second group
    // type on.
    Profile profile;
    profile.id = 7;
    state.profilesProvider.set({profile});
    state.groupsProvider.set({group(QStringLiteral("G"), type, 4)});
    ProxiesPage page(state, derived, ports, window.get(), clock);
    // The pixel checks need a laid-out grid with the sampled cards inside the viewport, since the
    // grab covers nothing beyond it.
    page.resize(900, 700);
    page.show();
    settle();
    EXPECT_TRUE(marked(*page.model()).isEmpty()) << "nothing chosen yet";

    page.chooseNode(QStringLiteral("n-2"));
    settle();
    EXPECT_EQ(marked(*page.model()), QStringList{"n-2"});
    const QColor accent = Theme::current().scheme().tertiary;
    EXPECT_EQ(markPixel(page.grid(), page.model()->index(page.model()->rowOf("n-2"))), accent);
    // The counter-check on an unchosen node keeps the test from passing if every card showed the
    // accent at that point.
    EXPECT_NE(markPixel(page.grid(), page.model()->index(page.model()->rowOf("n-1"))), accent);

    page.chooseNode(QStringLiteral("n-3"));
    settle();
    EXPECT_EQ(marked(*page.model()), QStringList{"n-3"});

    // A choice made elsewhere (another page, a restored profile) moves it too.
    QList<Profile> profiles = state.profilesProvider.value();
    // Edits a copy; the page learns of it through set() below, without chooseNode() being
    // involved.
    profiles.first().selectedMap.insert(QStringLiteral("G"), QStringLiteral("n-0"));
    state.profilesProvider.set(profiles);
    settle();
    EXPECT_EQ(marked(*page.model()), QStringList{"n-0"});
  }
}

// Here the choice exists before the page opens, so the first check covers the initial reading and
// the second a change while the page is shown.
TEST_F(NodeMarkTest, TheGroupPageMarksTheSameNode) {
  Profile profile;
  profile.id = 7;
  profile.selectedMap.insert(QStringLiteral("G"), QStringLiteral("n-1"));
  state.profilesProvider.set({profile});
  state.groupsProvider.set({group(QStringLiteral("G"), GroupType::Selector, 3)});
  ProxyGroupPage page(QStringLiteral("G"), state, derived, ports, window.get());
  page.show();
  settle();
  EXPECT_EQ(marked(*page.model()), QStringList{"n-1"});
  QList<Profile> profiles = state.profilesProvider.value();
  // Removes the entry altogether, so the group has no choice and no row may stay marked.
  profiles.first().selectedMap.remove(QStringLiteral("G"));
  state.profilesProvider.set(profiles);
  settle();
  EXPECT_TRUE(marked(*page.model()).isEmpty());
}

TEST_F(NodeMarkTest, AModeChangeAloneUpdatesTheRoutingGroupsLink) {
  listStyleWithAFollowerThatLeft();
  ProxiesPage page(state, derived, {}, window.get(), clock);
  page.show();
  settle();
  // isVisibleTo() asks whether the link would show if the page did, so the answer does not depend
  // on the window around it being on screen.
  EXPECT_TRUE(page.notFollowingLink()->isVisibleTo(&page));
  // The dashboard's mode card writes only the mode.
  storeMode(Mode::global);
  settle();
  EXPECT_FALSE(page.notFollowingLink()->isVisibleTo(&page));
  // Going back to rule proves the link is hidden by the mode alone and returns without the page
  // being rebuilt.
  storeMode(Mode::rule);
  settle();
  EXPECT_TRUE(page.notFollowingLink()->isVisibleTo(&page));
}

}  // namespace
}  // namespace quorvex::test
