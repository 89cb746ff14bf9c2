// The LAN access address card: body by local address, the address form and
// the copy with its notice.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

#include "home_fixture.h"
#include "screens/home/items/lan_access_item.h"

namespace quorvex::test {
namespace {

// Checks which body LanAccessAddressItem shows and when it lets the address be copied, by changing
// the LAN switch, the local address and the port in the shared state. The item follows the state
// by itself: each check comes right after the change, with no settle(). The row is visible only
// when LAN access is on and an address is known, and a copy without one leaves no toast.
class LanAccessTest : public HomeTest {};

TEST_F(LanAccessTest, AddressForms) {
  EXPECT_EQ(lanAccessAddress(QStringLiteral("192.168.1.20"), 7890), QStringLiteral("192.168.1.20:7890"));
  // An IPv6 address has colons of its own, so it is bracketed to keep the port apart.
  EXPECT_EQ(lanAccessAddress(QStringLiteral("fe80::1"), 7890), QStringLiteral("[fe80::1]:7890"));
}

TEST_F(LanAccessTest, BodyFollowsTheLocalAddressAndThePort) {
  // Switched on first, since with LAN access off the body would speak of the switch and not of the
  // address.
  state.patchClashConfigProvider.update([](ClashConfig c) {
    c.allowLan = true;
    return c;
  });
  QWidget host;
  // The host owns the item through Qt parenting, so it is not deleted here. The host must also be
  // shown, because isVisible() is false under a hidden parent.
  auto* item = new LanAccessAddressItem(state, &host);
  host.show();
  EXPECT_EQ(item->bodyText(), QStringLiteral("正在获取本机地址…"));
  EXPECT_FALSE(item->addressRow()->isVisible());
  // Never set and set to empty are different states: the first reads as still looking, the second
  // as no network found.
  state.localIpProvider.set(QString());
  EXPECT_EQ(item->bodyText(), QStringLiteral("未检测到局域网连接，请确认本机已连接 Wi-Fi 或有线网络"));
  EXPECT_FALSE(item->addressRow()->isVisible());
  item->copyAddress();
  EXPECT_TRUE(toastTexts().isEmpty());
  state.localIpProvider.set(QStringLiteral("fe80::1"));
  EXPECT_TRUE(item->addressRow()->isVisible());
  EXPECT_EQ(item->bodyText(), QStringLiteral("[fe80::1]:7890"));
  // Only the port changes; the shown address and the later copy must both pick up 7999 and keep
  // the brackets.
  state.patchClashConfigProvider.update([](ClashConfig c) {
    c.mixedPort = 7999;
    return c;
  });
  EXPECT_EQ(item->bodyText(), QStringLiteral("[fe80::1]:7999"));
  item->copyAddress();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("[fe80::1]:7999"));
  ASSERT_EQ(toasts->shown().size(), 1);
  EXPECT_EQ(toasts->shown()[0].text, QStringLiteral("本机地址已复制，可粘贴到其他设备的代理设置"));
  EXPECT_EQ(toasts->shown()[0].duration, std::chrono::milliseconds(2000));
}

// With LAN access off the core answers on loopback only: no address is offered.
TEST_F(LanAccessTest, NoAddressIsOfferedWhileLanAccessIsOff) {
  // The address is known from the start, so only the switch can be the reason for hiding it.
  state.localIpProvider.set(QStringLiteral("192.168.1.20"));
  QWidget host;
  auto* item = new LanAccessAddressItem(state, &host);
  host.show();
  EXPECT_FALSE(item->addressRow()->isVisible());
  EXPECT_TRUE(item->bodyText().contains(QStringLiteral("「局域网代理」未开启"))) << item->bodyText().toStdString();
  QStringList shown;
  // Only visible labels count, because a hint may exist in the widget tree while hidden.
  for (QLabel* label : item->findChildren<QLabel*>())
    if (label->isVisible()) shown << label->text();
  EXPECT_FALSE(shown.join(u'|').contains(QStringLiteral("上面的地址"))) << "no hint about an address not offered";
  item->copyAddress();
  EXPECT_TRUE(toastTexts().isEmpty());
  state.patchClashConfigProvider.update([](ClashConfig c) {
    c.allowLan = true;
    return c;
  });
  EXPECT_TRUE(item->addressRow()->isVisible());
  EXPECT_EQ(item->bodyText(), QStringLiteral("192.168.1.20:7890"));
  state.patchClashConfigProvider.update([](ClashConfig c) {
    c.allowLan = false;
    return c;
  });
  EXPECT_FALSE(item->addressRow()->isVisible());
}

}  // namespace
}  // namespace quorvex::test
