// The LAN quota views over the real tracker, enforcer and pinned store:
// the time and size texts, the page's summary, rows and pin toggles, the
// banner's full, collapsed and gone forms, and the chip.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

#include "net_env/lan_services.h"
#include "platform/preferences_store.h"
#include "screens/net_env/lan_devices.h"
#include "support/dialog_probe.h"
#include "support/printing.h"
#include "support/screen_harness.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

// Each case builds its views as locals over the fixture's tracker, enforcer and pinned store, then
// sets a state or clicks a button and reads the texts back. The members stand in the order they
// need: the pinned store borrows the preferences of the home and reads the account, so both come
// before it, and destruction in reverse order drops the store first.
class LanDevicesTest : public ::testing::Test, public ScreenHarness {
 protected:
  void SetUp() override { installScreen(home.context(), "zh_CN", true); }
  void TearDown() override { uninstallScreen(home.context()); }
  LanViewSources sources() {
    // The sources carry raw pointers into the fixture, and the callback captures it. The views
    // built from them must end before the fixture does, which they do as locals of a test body.
    LanViewSources s;
    s.tracker = &tracker;
    s.enforcer = &enforcer;
    s.pins = &pins;
    s.clock = clock;
    s.openDevicesPage = [this] { ++pagesOpened; };
    return s;
  }
  // The byte total is split so that an odd one survives: 1023 becomes 511 up and 512 down, and a
  // row must add them again to show 1023B.
  LanClientRecord client(const char* address, qint64 secondsAgo, qint64 bytes = 0) {
    LanClientRecord r;
    r.address = QString::fromLatin1(address);
    r.firstSeen = clock->now().addSecs(-secondsAgo);
    r.lastSeen = clock->now();
    r.uploadBytes = bytes / 2;
    r.downloadBytes = bytes - bytes / 2;
    return r;
  }
  // The same local figure fills both LAN counts. The acknowledged flag is not set here and keeps
  // its default, so setting a new state also replaces an earlier acknowledgement.
  LanQuotaState quota(int limit, int total, int local, int allowed, QSet<QString> blocked = {}) {
    LanQuotaState q;
    q.planDeviceLimit = limit;
    q.totalDevices = total;
    q.lanTotal = local;
    q.localLanCount = local;
    q.allowedLanCount = allowed;
    q.blockedAddresses = std::move(blocked);
    return q;
  }

  TempHome home;
  std::optional<qint64> account = 7;
  LanClientTracker tracker;
  LanPinnedIpStore pins{&home.context().service<PreferencesStore>(), [this] { return account; }};
  LanQuotaEnforcer enforcer;
  int pagesOpened = 0;
};

TEST_F(LanDevicesTest, RelativeTimesAndByteCounts) {
  // A fixed noon makes the dated text exact: two days and 2 h 55 min earlier is 7 March, 09:05.
  // The other cases sit on the edges of a unit: 59 s is still "just now", and 3599 s is cut down
  // to 59 minutes.
  const QDateTime now = QDateTime(QDate(2027, 3, 9), QTime(12, 0));
  const QPair<qint64, QString> times[] = {
      {0, QStringLiteral("刚刚")},        {30, QStringLiteral("刚刚")},          {59, QStringLiteral("刚刚")},
      {60, QStringLiteral("1 分钟前")},   {59 * 60 + 59, QStringLiteral("59 分钟前")},
      {90 * 60, QStringLiteral("1 小时前")}, {23 * 3600 + 3599, QStringLiteral("23 小时前")},
      {2 * 86400 + 3 * 3600 - 5 * 60, QStringLiteral("3-7 09:05")},
  };
  for (const auto& [ago, text] : times) EXPECT_EQ(formatRelativeTime(now.addSecs(-ago), now), text) << ago;
  // The unit is chosen before rounding, so 1048575 bytes stay in KB and round up to 1024.0KB. GB
  // is the largest unit used: 5 shifted left by 40 bits gives 5120.0GB.
  const QPair<qint64, const char*> sizes[] = {{0, "0B"},           {1023, "1023B"},         {1024, "1.0KB"},
                                              {1536, "1.5KB"},     {1048575, "1024.0KB"},   {1048576, "1.0MB"},
                                              {1572864, "1.5MB"},  {1073741824, "1.0GB"},   {5LL << 40, "5120.0GB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(formatByteCount(bytes), QString::fromLatin1(text)) << bytes;
}

TEST_F(LanDevicesTest, PinTogglesStopAtTheAllowedCount) {
  tracker.snapshot.set({client("192.168.1.20", 30, 1023), client("192.168.1.21", 90 * 60, 1048576),
                        client("192.168.1.22", 120)});
  enforcer.state.set(quota(3, 3, 3, 1, {QStringLiteral("192.168.1.22")}));
  waitRethrow(pins.setPinned(QStringLiteral("192.168.1.21"), true));
  LanDevicesPage page(sources(), window.get());
  page.show();
  EXPECT_EQ(page.summaryText(), QStringLiteral("套餐 3 台 / 当前 3 台\n本机 LAN 3 台，所有客户端 LAN 合计 3 台。已阻断 1 台。"));
  EXPECT_EQ(page.rowTexts(), (QStringList{QStringLiteral("状态：活跃 · 首次出现 刚刚 · 流量 1023B"),
                                          QStringLiteral("状态：已保留 · 首次出现 1 小时前 · 流量 1.0MB"),
                                          QStringLiteral("状态：已阻断 · 首次出现 2 分钟前 · 流量 0B")}));
  auto enabled = [&] {
    QList<bool> out;
    for (QAbstractButton* b : page.pinToggles()) out << b->isEnabled();
    return out;
  };
  // With the one allowed place taken, further pinning is off, but the pinned row must stay enabled
  // or the place could not be freed.
  EXPECT_EQ(enabled(), (QList<bool>{false, true, false})) << "one allowed, one pinned";
  page.pinToggles()[1]->click();  // unpin
  settleEvents();
  EXPECT_TRUE(pins.pinned.value().isEmpty());
  // Unpinning frees the place for every row, the blocked one included.
  EXPECT_EQ(enabled(), (QList<bool>{true, true, true}));
  page.pinToggles()[0]->click();
  settleEvents();
  EXPECT_EQ(pins.pinned.value(), QSet<QString>{QStringLiteral("192.168.1.20")});
  // The preference key ends in the account number, 7 here, so the pins are kept per account.
  EXPECT_EQ(home.context().service<PreferencesStore>().getStringList(QStringLiteral("client_lan_pinned_ips_v1_7")),
            QStringList{QStringLiteral("192.168.1.20")});

  // The first sighting moves on by the minute while the page is open.
  clock->advance(std::chrono::minutes(1));
  // 30 s plus the minute makes 90 s, cut down to one minute. The status changed because the row
  // was pinned above.
  EXPECT_EQ(page.rowTexts()[0], QStringLiteral("状态：已保留 · 首次出现 1 分钟前 · 流量 1023B"));
}

TEST_F(LanDevicesTest, WithoutALimitNothingIsCountedAgainstThePlan) {
  LanDevicesPage page(sources(), window.get());
  LanStatusChip chip(sources(), window.get());
  // Visibility is asked relative to the window, so the answer is the chip's own state whether or
  // not the window is on screen.
  EXPECT_FALSE(chip.isVisibleTo(window.get())) << "no client, no block";
  EXPECT_TRUE(page.rowTexts().isEmpty());
  tracker.snapshot.set({client("fd00:1234:5678:9abc:def0:1234:5678:9abc", 10)});
  // A limit of 0 means that the plan sets none, so the chip counts devices without a ratio.
  enforcer.state.set(quota(0, 1, 1, 0));
  EXPECT_TRUE(page.summaryText().startsWith(QStringLiteral("当前套餐未设置设备上限\n")));
  EXPECT_EQ(chip.text(), QStringLiteral("LAN 设备 1 台"));
  EXPECT_TRUE(chip.isVisibleTo(window.get()));
  enforcer.state.set(quota(5, 6, 2, 1, {QStringLiteral("10.0.0.9")}));
  EXPECT_EQ(chip.text(), QStringLiteral("6 / 5 设备 · 已阻断 1"));
}

TEST_F(LanDevicesTest, TheBannerGoesFullCollapsedGoneAndFullAgain) {
  // The case never shows the banner itself; its visibility follows the enforcer's state alone.
  LanQuotaBanner banner(sources(), window.get());
  EXPECT_FALSE(banner.isVisible()) << "nobody blocked";
  const QSet<QString> blocked{QStringLiteral("10.0.0.8"), QStringLiteral("10.0.0.9")};
  // The figures differ on purpose: the headline must take the 2 blocked addresses, the detail the
  // limit of 3 and the total of 5.
  enforcer.state.set(quota(3, 5, 2, 0, blocked));
  ASSERT_TRUE(banner.isVisible());
  EXPECT_FALSE(banner.collapsed());
  EXPECT_EQ(banner.headline(), QStringLiteral("LAN 设备超额，已阻断 2 台"));
  EXPECT_EQ(banner.detail(), QStringLiteral("您的套餐支持 3 台设备，当前实际接入 5 台。被阻断的设备无法上网。"));
  banner.manageButton()->click();
  EXPECT_EQ(pagesOpened, 1);
  banner.acknowledgeButton()->click();
  // The acknowledgement is stored in the enforcer's state, not only in the widget.
  EXPECT_TRUE(enforcer.state.value().bannerAcknowledged);
  EXPECT_TRUE(banner.collapsed());
  EXPECT_TRUE(banner.detail().isEmpty());
  EXPECT_TRUE(banner.shortManageButton()->isVisible());
  banner.shortManageButton()->click();
  EXPECT_EQ(pagesOpened, 2);
  // The enforcer clears the flag once nobody is blocked any more.
  enforcer.state.set(quota(3, 3, 0, 0));
  EXPECT_FALSE(banner.isVisible());
  enforcer.state.set(quota(3, 4, 1, 0, {QStringLiteral("10.0.0.8")}));
  EXPECT_TRUE(banner.isVisible());
  // A new block after the quiet spell opens in full, since the earlier acknowledgement no longer
  // holds.
  EXPECT_FALSE(banner.collapsed());
  EXPECT_EQ(banner.headline(), QStringLiteral("LAN 设备超额，已阻断 1 台"));
}

}  // namespace
}  // namespace quorvex::test
