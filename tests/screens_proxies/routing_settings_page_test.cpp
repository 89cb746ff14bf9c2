// The routing settings page: which groups it lists and what each row says
// it follows, per mode, and that a row opens its group.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "proxies_fixture.h"
#include "screens/proxies/proxy_group_page.h"
#include "screens/proxies/routing_settings_page.h"
#include "support/printing.h"
#include "ui_common/rows/list_item.h"

namespace quorvex::test {
namespace {

// The first test feeds hand-built groups to the functions behind the page: which group is the main
// one, which groups are listed and what text a row carries. The second keeps one page open while
// the state changes under it, from no groups, through a profile with nothing to choose, to a
// listed group whose row is tapped. The page opens other pages through a callback, which here
// collects them instead of showing them.
class RoutingSettingsTest : public ScreenTest {};

TEST_F(RoutingSettingsTest, GroupsAndChoicesPerMode) {
  Group global = group("GLOBAL", GroupType::Selector, 2);
  // Set openly, so GLOBAL is passed over for its name and not for being hidden.
  global.hidden = false;
  Group main = group("Main", GroupType::Selector, 3);
  Group video = group("Video", GroupType::Selector, 0);
  // Main is itself a member of Video. That membership is what makes following possible.
  video.all = {Proxy{"Main", "Selector", {}}, Proxy{"n-1", "Vless", {}}};
  video.now = QStringLiteral("Main");
  Group single = group("Single", GroupType::Selector, 1);
  EXPECT_EQ(mainGroupName({global, main, video}), QStringLiteral("Main"));
  Group hidden = main;
  hidden.hidden = true;
  EXPECT_EQ(mainGroupName({hidden}), std::nullopt);
  // Main is left out as the group others follow, and Single because one member leaves nothing to
  // choose.
  const QList<Group> listed = routingGroups({main, video, single});
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].name, "Video");

  OrderedMap<QString, QString> none;
  OrderedMap<QString, QString> picked;
  picked.insert("Video", "n-1");
  OrderedMap<QString, QString> gone;
  // Names a node that Video does not have, as after a profile update dropped it.
  gone.insert("Video", "n-9");
  // Without a current node there is nothing to follow either, which leads to the text for no
  // choice.
  Group unset = video;
  unset.now.reset();
  const struct {
    const char* name;
    Group group;
    OrderedMap<QString, QString> selected;
    Mode mode;
    QString text;
  } cases[] = {
      {"follows in rule mode", video, none, Mode::rule, "Follows the Proxies page"},
      {"follows in global mode", video, none, Mode::global, "Follows Main"},
      {"a stored member", video, picked, Mode::rule, "n-1"},
      {"a stored node no longer a member", video, gone, Mode::rule, "Follows the Proxies page"},
      {"nothing chosen", unset, none, Mode::direct, "No choice yet"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(routingChoiceText(c.group, {main, c.group}, c.selected, QStringLiteral("Main"), c.mode), c.text) << c.name;
  // A group gone from the core's list still shows from its own node.
  EXPECT_EQ(routingChoiceText(video, {main}, none, QStringLiteral("Main"), Mode::global), "Follows Main");
}

TEST_F(RoutingSettingsTest, ThePageListsTheGroupsAndOpensOne) {
  // The callback takes over the opened pages, so the test deletes them at the end.
  QList<QWidget*> pushed;
  RoutingSettingsPage empty(state, derived, {}, [&](QWidget* page) { pushed << page; });
  EXPECT_NE(empty.findChild<QLabel*>("routingEmpty"), nullptr);
  // Looked up on each call, because the label may be replaced or gone after the state changes.
  auto why = [&] {
    auto* label = empty.findChild<QLabel*>("routingEmptyWhy");
    return label ? label->text() : QString();
  };
  EXPECT_EQ(why(), "The groups appear here once the profile has reached the core.");
  // The service's profile: one group to choose in, the others with one
  // line each. The page says where the choice is made.
  ProxiesStyleProps style;
  style.type = ProxiesType::list;
  state.proxiesStyleSettingProvider.set(style);
  // Only Pick offers a choice, and it is the main group, so the list stays empty. The text names
  // it to send the user to the right place.
  state.groupsProvider.set({group(QStringLiteral("Pick"), GroupType::Selector, 2),
                            group(QStringLiteral("Region"), GroupType::Selector, 1)});
  settle();
  EXPECT_EQ(why(), "Lines are chosen in “Pick” on the Proxies page. The profile's other groups hold one line each, "
                   "so there is nothing to choose here.");

  listStyleWithAFollowerThatLeft();
  settle();
  auto* video = empty.findChild<ListItem*>("routing_group_Video");
  ASSERT_NE(video, nullptr);
  // The stored choice is shown, since this group has left the main one.
  EXPECT_EQ(video->subtitleLabel()->text(), "n-1");
  // The callback runs within the tap, so the opened page is there without settle().
  video->tap();
  ASSERT_EQ(pushed.size(), 1);
  EXPECT_NE(qobject_cast<ProxyGroupPage*>(pushed[0]), nullptr);
  qDeleteAll(pushed);
}

}  // namespace
}  // namespace quorvex::test
