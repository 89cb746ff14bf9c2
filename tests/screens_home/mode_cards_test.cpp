// The proxy mode card and the TUN tile: what each writes and shows.
#include <QLabel>

#include "home_fixture.h"
#include "screens/home/mode_cards.h"
#include "ui_common/rows/switch_control.h"
#include "ui_common/views/small_items.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"

namespace quorvex::test {
namespace {

// Tests the proxy mode card, the function setOutboundMode and the TUN tile against the state
// container. The card and the tile write to the clash config and are read back through their
// labels, while profile writes and address checks are only recorded at the ports. The fixture's
// profile has id 7 and a group other than GLOBAL, so the first move to global has something to
// write.
class ModeCardsTest : public HomeTest {
 protected:
  void setTun(bool on) {
    state.patchClashConfigProvider.update([on](ClashConfig c) {
      c.tun.enable = on;
      return c;
    });
  }
  // Falls back to an empty string when there is no profile or no group, so a comparison fails
  // plainly.
  QString groupName() const { return state.profilesProvider.value().value(0).currentGroupName.value_or(QString()); }
};

TEST_F(ModeCardsTest, GlobalMovesTheProfileToTheGlobalGroupOnce) {
  std::vector<Profile> written;
  // The port records the profile but does not put it back into the state, so each write shows up
  // only in this vector.
  home.ports.upsertProfileAndPersist = [&](Profile p) { written.push_back(p); };
  ProxyModeCard card(home);
  card.choose(Mode::global);
  EXPECT_EQ(state.patchClashConfigProvider.value().mode, Mode::global);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].currentGroupName, QStringLiteral("GLOBAL"));
  EXPECT_EQ(written[0].id, 7);
  EXPECT_EQ(ipRechecks, 1);
  EXPECT_EQ(card.shownMode(), Mode::global);
  EXPECT_EQ(card.description()->text(), globalModeDescription());
  // Back to rule: the group stays, the address is checked again.
  card.choose(Mode::rule);
  // Leaving global changes the mode and asks for another address check, but writes no profile: the
  // vector still holds its one entry.
  EXPECT_EQ(state.patchClashConfigProvider.value().mode, Mode::rule);
  EXPECT_EQ(written.size(), 1u);
  EXPECT_EQ(ipRechecks, 2);
  EXPECT_EQ(card.description()->text(), ruleModeDescription());
}

// Selecting a segment recolours its texts; the "recommended" pill keeps its
// own colours in every language (it was told apart by its Chinese text).
TEST_F(ModeCardsTest, TheRecommendedPillKeepsItsColoursInEveryLanguage) {
  for (const char* language : {"zh_CN", "en"}) {
    SCOPED_TRACE(language);
    // The catalog is loaded before the card is built, so each round gets a new card with its texts
    // in that language.
    loadMessageCatalog(*parseLocaleSetting(QString::fromLatin1(language)));
    ProxyModeCard card(home);
    // Going to global and back recolours the segments in both directions before the pill's style
    // is read.
    card.choose(Mode::global);
    card.choose(Mode::rule);
    auto* pill = card.findChild<QLabel*>(QString::fromLatin1(kRecommendedBadgeName));
    ASSERT_NE(pill, nullptr);
    EXPECT_TRUE(pill->styleSheet().contains(QStringLiteral("background"))) << pill->styleSheet().toStdString();
  }
}

TEST_F(ModeCardsTest, GlobalWhenTheGroupIsAlreadyGlobalWritesNoProfile) {
  Profile p = state.profilesProvider.value()[0];
  p.currentGroupName = QStringLiteral("GLOBAL");
  state.profilesProvider.set({p});
  int writes = 0;
  home.ports.upsertProfileAndPersist = [&](Profile) { ++writes; };
  // Calls the function without a card, so the rule about profile writes is tested apart from the
  // widget.
  setOutboundMode(home, Mode::global);
  EXPECT_EQ(state.patchClashConfigProvider.value().mode, Mode::global);
  EXPECT_EQ(writes, 0);
  // Without a selected profile the mode still changes.
  state.currentProfileIdProvider.set(std::nullopt);
  // The mode was already global, so it goes to rule first; otherwise the last step would prove
  // nothing.
  setOutboundMode(home, Mode::rule);
  setOutboundMode(home, Mode::global);
  EXPECT_EQ(state.patchClashConfigProvider.value().mode, Mode::global);
  EXPECT_EQ(writes, 0);
}

TEST_F(ModeCardsTest, DirectIsShownAsRuleAndTurnedToRuleAfterTheFrame) {
  setMode(Mode::direct);
  int writes = 0;
  home.ports.upsertProfileAndPersist = [&](Profile) { ++writes; };
  ProxyModeCard card(home);
  EXPECT_EQ(card.shownMode(), Mode::rule);
  EXPECT_EQ(card.description()->text(), ruleModeDescription());
  // Building the card only displays rule; the stored mode is still direct until the event loop
  // runs. The correction is a plain mode write, with no profile write and no change of group.
  EXPECT_EQ(state.patchClashConfigProvider.value().mode, Mode::direct);
  settle();
  EXPECT_EQ(state.patchClashConfigProvider.value().mode, Mode::rule);
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(groupName(), QStringLiteral("节点选择"));
}

TEST_F(ModeCardsTest, TunTileStates) {
  struct Case {
    const char* what;
    bool tunSwitch;
    bool running;
    bool tunInEffect;
    bool authorized;
    TunTileState tile;
    const char* status;
  };
  // The rows show which input wins. With the switch off the tile is off even if TUN is in effect;
  // with it on but stopped, it waits for a connection. The two connected rows without effect
  // differ only in authorized, which picks the reason shown.
  const Case cases[] = {
      {"switch off, connected", false, true, true, true, TunTileState::off, nullptr},
      {"switch off, stopped", false, false, false, true, TunTileState::off, nullptr},
      {"switch on, stopped", true, false, false, true, TunTileState::pendingConnection, "等待连接"},
      {"switch on, connected, core refused", true, true, false, true, TunTileState::pendingCore,
       "尚未生效：内核没有接管虚拟网卡"},
      {"switch on, connected, not authorized", true, true, false, false, TunTileState::pendingAuthorization,
       "尚未生效：内核还没有授权"},
      {"switch on, in effect", true, true, true, true, TunTileState::on, "已开启"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy for each round, so the port's closure owns its value and does not refer to the loop's
    // case.
    const bool authorized = c.authorized;
    home.ports.tunAuthorized = [authorized] { return authorized; };
    setTun(c.tunSwitch);
    state.realTunEnableProvider.set(c.tunInEffect);
    if (c.running) {
      connected();
    } else {
      state.runTimeProvider.set(std::nullopt);
      state.coreStatusProvider.set(CoreStatus::disconnected);
    }
    TunTile tile(home);
    // isVisible() is true only under a shown parent, so without this the status checks would fail
    // for the rows that expect a text.
    tile.show();
    EXPECT_EQ(tile.state(), c.tile);
    EXPECT_EQ(tile.statusLabel()->isVisible(), c.status != nullptr);
    EXPECT_EQ(tile.statusDot()->isVisible(), c.status != nullptr);
    if (c.status) {
      EXPECT_EQ(tile.statusLabel()->text(), QString::fromUtf8(c.status));
    }
    // The toggle mirrors the wish in the config, not whether TUN works; the dot and the label tell
    // the latter.
    EXPECT_EQ(tile.toggle()->isChecked(), c.tunSwitch);
    const bool green = tile.statusLabel()->styleSheet().contains(QStringLiteral("#388e3c"));
    EXPECT_EQ(green, c.tile == TunTileState::on);
  }
}

TEST_F(ModeCardsTest, TunSwitchWritesOnlyTheEnableFlag) {
  ClashConfig before = state.patchClashConfigProvider.value();
  // Values are set next to the flag so that a tile that rebuilt the whole tun block, and lost
  // them, would be caught.
  before.tun.device = QStringLiteral("utun9");
  before.tun.autoRoute = true;
  state.patchClashConfigProvider.set(before);
  TunTile tile(home);
  tile.show();
  tile.toggle()->click();
  ClashConfig after = state.patchClashConfigProvider.value();
  EXPECT_TRUE(after.tun.enable);
  // Undoing the one expected change lets the whole config be compared in a single step, including
  // fields not named here.
  after.tun.enable = false;
  EXPECT_EQ(after, before);
  // The fixture starts with nothing running, so switching on leads to waiting and not to on.
  EXPECT_EQ(tile.state(), TunTileState::pendingConnection);
  tile.toggle()->click();
  EXPECT_EQ(tile.state(), TunTileState::off);
}

TEST_F(ModeCardsTest, MeteredAccountsReadTheTrafficWording) {
  TunTile tile(home);
  EXPECT_EQ(tile.subtitle()->text(), QStringLiteral("接管所有应用的流量，可能影响国内网站速度"));
  EXPECT_TRUE(tile.helpIcon()->toolTip().contains(QStringLiteral("可能影响国内网站速度。")));
  // Only the plan type differs from the fixture's default user, so "T" alone brings the traffic
  // wording. The subtitle and the tooltip both change on the tile already built.
  UserInfo metered = user(QStringLiteral("T"));
  sources.setUser(metered);
  EXPECT_EQ(tile.subtitle()->text(), QStringLiteral("接管所有应用的流量，可能增加流量消耗"));
  EXPECT_TRUE(tile.helpIcon()->toolTip().contains(QStringLiteral("可能增加流量消耗。")));
  EXPECT_TRUE(tile.helpIcon()->toolTip().contains(QStringLiteral("\n虚拟网卡借助本应用内核处理网络流量。")));
  // A large personal plan is not metered.
  UserInfo large = user(QStringLiteral("P"));
  // Class 3 with 200 GiB on plan "P" takes the wording back to the website one, so the traffic
  // text must not stick after a metered user.
  large.userClass = 3;
  large.transferTotal = 200LL << 30;
  sources.setUser(large);
  EXPECT_EQ(tile.subtitle()->text(), QStringLiteral("接管所有应用的流量，可能影响国内网站速度"));
}

}  // namespace
}  // namespace quorvex::test
