// The dashboard's switch and figure items: what each shows for the state and
// what it writes, the options sheets, and the grid they sit in.
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include "home_fixture.h"
#include "support/wait.h"
#include "screens/home/dashboard_page.h"
#include "screens/home/items/dashboard_items.h"
#include "screens/home/items/info_items.h"
#include "screens/home/items/switch_items.h"
#include "screens/home/mode_cards.h"
#include "ui_common/page/sheets.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/rows/switch_control.h"
#include "ui_common/theme/theme.h"

namespace quorvex::test {
namespace {

class DashboardItemsTest : public HomeTest {
 protected:
  // The search includes nested children, and the tests compare the result as an ordered list, so
  // adding or moving a row in a sheet changes the expected titles.
  QStringList rowTitles(QWidget* sheetBody) const {
    QStringList out;
    for (ListItem* row : sheetBody->findChildren<ListItem*>()) out << row->titleLabel()->text();
    return out;
  }
};

TEST_F(DashboardItemsTest, SwitchItemsShowTheirTitlesAndOptionsLabel) {
  struct Case {
    SwitchItemKind kind;
    QString title;
  };
  const Case cases[] = {{SwitchItemKind::tun, QStringLiteral("虚拟网卡")},
                        {SwitchItemKind::systemProxy, QStringLiteral("系统代理")},
                        {SwitchItemKind::vpn, QStringLiteral("VPN")}};
  state.networkSettingProvider.update([](NetworkProps p) {
    p.systemProxy = false;  // the line then names the options (see the desktop test below)
    return p;
  });
  for (const Case& c : cases) {
    SwitchItem item(c.kind, home);
    EXPECT_EQ(item.titleText(), c.title);
    EXPECT_EQ(item.optionsLabel()->text(), QStringLiteral("选项"));
  }
  // The VPN title is not translated.
  for (const char* language : {"en", "ja", "ru"}) {
    loadMessageCatalog({QString::fromLatin1(language), std::nullopt, std::nullopt});
    // The item is built after the catalogue is loaded, so its title is made under the new
    // language.
    EXPECT_EQ(SwitchItem(SwitchItemKind::vpn, home).titleText(), QStringLiteral("VPN")) << language;
  }
}

TEST_F(DashboardItemsTest, TheSystemProxyLineSaysWhetherTheDesktopHoldsIt) {
  struct Case {
    const char* what;
    bool wish;
    bool running;
    bool writeFailed;
    const char* line;
    // The default lets the rows without a recovery leave this column out.
    CoreRecoveryUiState recovery = CoreRecoveryUiState::idle;
  };
  // The line reports the proxy as in use only when four things hold together: the wish is on, the
  // core runs, the write did not fail and the recovery is idle. The rows after the third break the
  // last two one at a time.
  const Case cases[] = {
      {"switched off", false, true, false, "选项"},
      {"on while disconnected", true, false, false, "桌面当前未使用"},
      {"on and connected", true, true, false, "桌面已在使用"},
      {"on, but the desktop write failed", true, true, true, "桌面当前未使用"},
      {"on, while a recovery restarts the core", true, true, false, "桌面当前未使用", CoreRecoveryUiState::recovering},
      {"on, after a recovery failed", true, true, false, "桌面当前未使用", CoreRecoveryUiState::failed},
  };
  // One item lives through all the rows, so each row checks that it follows its sources, not just
  // what it shows when built.
  SwitchItem item(SwitchItemKind::systemProxy, home);
  for (const Case& c : cases) {
    state.networkSettingProvider.update([&c](NetworkProps p) {
      p.systemProxy = c.wish;
      return p;
    });
    // Whether the core is running is told by the run time having a value; an empty one means
    // disconnected.
    state.runTimeProvider.set(c.running ? std::optional<qint64>(1) : std::nullopt);
    sources.setSystemProxyFailed(c.writeFailed);
    state.startupRecoveryStateProvider.set(c.recovery);
    // The switch is the wish; the line beside it is the desktop.
    EXPECT_EQ(item.switchControl()->isChecked(), c.wish) << c.what;
    EXPECT_EQ(item.optionsLabel()->text(), QString::fromUtf8(c.line)) << c.what;
  }
}

// Neither widget knows the other. Both go through the stored config, so the test flips each in
// turn and looks for the change in its counterpart.
TEST_F(DashboardItemsTest, TunSwitchItemAndTunTileShareTheValue) {
  QWidget window;
  auto* item = new SwitchItem(SwitchItemKind::tun, home, &window);
  auto* tile = new TunTile(home, &window);
  window.show();
  EXPECT_FALSE(item->switchControl()->isChecked());
  item->switchControl()->click();
  EXPECT_TRUE(state.patchClashConfigProvider.value().tun.enable);
  EXPECT_TRUE(tile->toggle()->isChecked());
  tile->toggle()->click();
  EXPECT_FALSE(state.patchClashConfigProvider.value().tun.enable);
  EXPECT_FALSE(item->switchControl()->isChecked());
}

TEST_F(DashboardItemsTest, SwitchesWriteOnlyTheirField) {
  state.networkSettingProvider.update([](NetworkProps p) {
    p.bypassDomain = {QStringLiteral("nas.local")};
    p.appendSystemDns = true;
    return p;
  });
  // The snapshot is taken after two unrelated fields were given values. A switch that wrote a
  // freshly built record would lose them and fail the whole-record comparison below.
  const NetworkProps before = state.networkSettingProvider.value();
  SwitchItem proxy(SwitchItemKind::systemProxy, home);
  EXPECT_TRUE(proxy.switchControl()->isChecked());
  proxy.switchControl()->click();
  NetworkProps expected = before;
  expected.systemProxy = false;
  EXPECT_EQ(state.networkSettingProvider.value(), expected);

  const VpnProps vpnBefore = state.vpnSettingProvider.value();
  SwitchItem vpn(SwitchItemKind::vpn, home);
  vpn.switchControl()->click();
  VpnProps vpnExpected = vpnBefore;
  // The expected value is derived from the stored one, so the test does not depend on whether the
  // VPN is on by default.
  vpnExpected.enable = !vpnBefore.enable;
  EXPECT_EQ(state.vpnSettingProvider.value(), vpnExpected);
}

// A click on the tile's "Options" line opens its sheet; the switch only flips.
TEST_F(DashboardItemsTest, ClickingTheOptionsLineOpensTheSheetAndTheSwitchOpensNone) {
  for (SwitchItemKind kind : {SwitchItemKind::tun, SwitchItemKind::systemProxy}) {
    QWidget window;
    window.resize(1000, 700);
    auto* item = new SwitchItem(kind, home, &window);
    item->resize(240, 120);
    window.show();
    // Lets the show and layout events run first, so that the simulated clicks land on widgets with
    // their final geometry.
    QCoreApplication::processEvents();
    QTest::mouseClick(item->switchControl(), Qt::LeftButton);
    QCoreApplication::processEvents();
    // This must be checked before the label is clicked, as the count afterwards could not tell
    // which click opened the sheet.
    EXPECT_TRUE(window.findChildren<SheetRoute*>().isEmpty()) << int(kind);
    QLabel* options = item->optionsLabel();
    QTest::mouseClick(options, Qt::LeftButton, {}, options->rect().center());
    QCoreApplication::processEvents();
    EXPECT_EQ(window.findChildren<SheetRoute*>().size(), 1) << int(kind);
  }
}

TEST_F(DashboardItemsTest, OptionsOpenAsSideSheetOnAWideWindowAndBottomSheetWhenNarrow) {
  QWidget window;
  window.resize(1000, 700);
  auto* item = new SwitchItem(SwitchItemKind::tun, home, &window);
  window.show();
  // The kind of sheet follows this provider, not the window: the window stays 1000 wide
  // throughout, and only the provider is changed to 500 further down.
  state.viewSizeProvider.set(QSizeF(1000, 700));
  SheetRoute* side = item->openOptions();
  ASSERT_NE(side, nullptr);
  EXPECT_EQ(side->type(), SheetType::sideSheet);
  EXPECT_LE(side->panel()->width(), 360);
  // The options body is found by its object name, so renaming it in the item breaks these tests.
  auto* body = side->findChild<QWidget*>(QStringLiteral("switchItemOptions"));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(rowTitles(body), (QStringList{QStringLiteral("虚拟网卡"), QStringLiteral("栈模式")}));
  // A change in the sheet reaches the card's switch.
  body->findChildren<ListItem*>().at(0)->tap();
  EXPECT_TRUE(state.patchClashConfigProvider.value().tun.enable);
  EXPECT_TRUE(item->switchControl()->isChecked());
  // The first sheet is closed before the second is opened from the same item.
  side->closeSheet();

  state.viewSizeProvider.set(QSizeF(500, 700));
  SheetRoute* bottom = item->openOptions();
  EXPECT_EQ(bottom->type(), SheetType::bottomSheet);
}

TEST_F(DashboardItemsTest, SystemProxyOptionsListTheProxyAndBypassRows) {
  QWidget window;
  window.resize(1000, 700);
  int bypassOpens = 0;
  // The port stands in for opening the bypass page, so the row is judged by the call it makes and
  // no page is needed.
  home.ports.openBypassDomains = [&] { ++bypassOpens; };
  auto* item = new SwitchItem(SwitchItemKind::systemProxy, home, &window);
  window.show();
  SheetRoute* sheet = item->openOptions();
  auto* body = sheet->findChild<QWidget*>(QStringLiteral("switchItemOptions"));
  EXPECT_EQ(rowTitles(body), (QStringList{QStringLiteral("系统代理"), QStringLiteral("排除域名")}));
  // Index 1 is the bypass row, as the title list just checked confirms.
  body->findChildren<ListItem*>().at(1)->tap();
  EXPECT_EQ(bypassOpens, 1);
}

TEST_F(DashboardItemsTest, SegmentedModeFollowsTheStoredMode) {
  SegmentedModeItem item(home);
  EXPECT_EQ(item.selected(), Mode::rule);
  setMode(Mode::direct);
  // Direct has no segment of its own, so nothing is selected and the colour falls back to the
  // tertiary container. The stored mode is not changed to fit the control.
  EXPECT_EQ(item.selected(), std::nullopt);
  EXPECT_EQ(item.modeColor(), Theme::current().scheme().tertiaryContainer);
  item.choose(Mode::global);
  EXPECT_EQ(state.patchClashConfigProvider.value().mode, Mode::global);
  EXPECT_EQ(item.selected(), Mode::global);
  EXPECT_EQ(item.modeColor(), darken3PrimaryContainer(Theme::current()));
  // A plain write to the config would satisfy the checks above as well; the recheck count is what
  // tells the two paths apart.
  EXPECT_EQ(ipRechecks, 1) << "the mode goes through setOutboundMode";
}

TEST_F(DashboardItemsTest, MixTowardsContrast) {
  // Half of the way from 100 to 255 is 177.5, which rounds to 178. With the flag false the mix
  // goes towards 0 and gives 50.
  EXPECT_EQ(mixTowardsContrast(QColor(100, 100, 100), 0.5, true), QColor(178, 178, 178));
  EXPECT_EQ(mixTowardsContrast(QColor(100, 100, 100), 0.5, false), QColor(50, 50, 50));
}

TEST_F(DashboardItemsTest, SpeedTextAndChartPoints) {
  struct Case {
    double up, down;
    const char* text;
  };
  // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays in KB
  // and its 1023.999 prints as 1024. TB is the largest unit, so 2048 of them are not carried
  // further. That row starts with a double because the product would overflow an int.
  const Case cases[] = {
      {1536, 0, "↑ 1.5KB/s   ↓ 0B/s"},
      {1048575, 1048576, "↑ 1024KB/s   ↓ 1MB/s"},
      {2048.0 * 1024 * 1024 * 1024 * 1024, 0, "↑ 2048TB/s   ↓ 0B/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(networkSpeedText({Traffic{c.up, c.down}}), QString::fromUtf8(c.text));
  }
  // No samples at all reads as zero speed, not as an empty text.
  EXPECT_EQ(networkSpeedText({}), QStringLiteral("↑ 0B/s   ↓ 0B/s"));

  QList<Traffic> ten;
  for (int i = 1; i <= 10; ++i) ten << Traffic{double(i), double(10 * i)};
  const QList<QPointF> points = networkSpeedPoints(ten);
  // Two zero points lead the ten samples, giving 12. Each sample is drawn as upload plus download:
  // the first is 1 + 10 = 11 at x = 2, the last 10 + 100 = 110 at x = 11. An empty list still
  // yields the two leading points, so the chart has a line to draw.
  ASSERT_EQ(points.size(), 12);
  EXPECT_EQ(points.at(0), QPointF(0, 0));
  EXPECT_EQ(points.at(1), QPointF(1, 0));
  EXPECT_EQ(points.at(2), QPointF(2, 11));
  EXPECT_EQ(points.at(11), QPointF(11, 110));
  EXPECT_EQ(networkSpeedPoints({}).size(), 2);
}

TEST_F(DashboardItemsTest, SpeedItemFollowsTheSamples) {
  NetworkSpeedItem item(home);
  EXPECT_EQ(item.speedText(), QStringLiteral("↑ 0B/s   ↓ 0B/s"));
  appendToListState(state.trafficsProvider, Traffic{1536, 0});
  EXPECT_EQ(item.speedText(), QStringLiteral("↑ 1.5KB/s   ↓ 0B/s"));
  // Two leading points and one sample.
  EXPECT_EQ(item.points().size(), 3);
  // Within the second only the last sample is kept, and shown when it ends.
  appendToListState(state.trafficsProvider, Traffic{2048, 0});
  appendToListState(state.trafficsProvider, Traffic{0, 1024});
  // Two more samples have arrived, but the second that began with the first one is not over, so
  // the text must not move yet.
  EXPECT_EQ(item.speedText(), QStringLiteral("↑ 1.5KB/s   ↓ 0B/s"));
  // The test clock ends the second without real waiting. The 2048 sample is never shown as text.
  clock->advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(item.speedText(), QStringLiteral("↑ 0B/s   ↓ 1KB/s"));
  // The points do include all three samples, besides the two leading ones, even though the text
  // skipped one of them.
  ASSERT_EQ(item.points().size(), 5);
  // Scaled into the unit square: the busiest second reaches the top.
  EXPECT_EQ(item.points().first(), QPointF(0, 0));
  // Five points span four steps, so index 3 lies at 3 / 4 = 0.75. It is the 2048 sample, the
  // largest of 1536, 2048 and 1024, and so has height 1.
  EXPECT_EQ(item.points().at(3), QPointF(0.75, 1));
}

TEST_F(DashboardItemsTest, MemoryFigureAndCoreAnswer) {
  struct Case {
    const char* answer;
    qint64 bytes;
  };
  // Surrounding blanks are accepted, but a unit suffix, a negative number or an empty answer
  // counts as 0, so a bad answer adds nothing to the total.
  const Case cases[] = {{"", 0}, {"2048", 2048}, {"12MB", 0}, {"-5", 0}, {" 77 ", 77}};
  for (const Case& c : cases) EXPECT_EQ(parseCoreMemory(QString::fromLatin1(c.answer)), c.bytes) << c.answer;

  MemoryInfoItem item(home);
  EXPECT_EQ(item.numberText(), QStringLiteral("0"));
  // The figure lives in a service of the context, not in the item; the item, already built, has to
  // follow it. 1536 / 1024 gives 1.5 KB.
  context.service<MemoryFigure>().set(1536);
  EXPECT_EQ(item.numberText(), QStringLiteral("1.5"));
  EXPECT_EQ(item.unitText(), QStringLiteral("KB"));
}

TEST_F(DashboardItemsTest, MemoryRefreshAddsTheCoreFigureAndTapCleansUp) {
  QString answer;
  int cleanUps = 0;
  // The answer is captured by reference, so assigning it between refreshes changes what the core
  // reports. It starts empty, which parses to 0 and leaves the client's own memory alone in the
  // first figure.
  home.ports.coreMemory = [&]() -> QCoro::Task<QString> { co_return answer; };
  home.ports.forceGc = [&]() -> QCoro::Task<> {
    ++cleanUps;
    co_return;
  };
  MemoryInfoItem item(home);
  auto first = item.refreshOnce();
  waitRethrow(std::move(first));
  const qint64 own = context.service<MemoryFigure>().value();
  EXPECT_GT(own, 0) << "the client's resident memory alone";
  answer = QStringLiteral("1073741824");
  auto second = item.refreshOnce();
  waitRethrow(std::move(second));
  // The answer is 1024 to the power of 3 bytes. The client's own memory is measured anew at each
  // refresh and may have shrunk, so only half of the first reading is demanded on top.
  EXPECT_GE(context.service<MemoryFigure>().value(), qint64(1073741824) + own / 2);
  item.tap();
  settle();
  EXPECT_EQ(cleanUps, 1);
}

TEST_F(DashboardItemsTest, OutboundModeItemChecksTheStoredMode) {
  OutboundModeItem item(home);
  EXPECT_EQ(item.titleText(), QStringLiteral("出站模式"));
  EXPECT_EQ(item.checked(), Mode::rule);
  setMode(Mode::direct);
  EXPECT_EQ(item.checked(), std::nullopt) << "direct is not turned into rule here";
  // Showing an unlisted mode must not write anything back; only a tap on a row does.
  EXPECT_EQ(state.patchClashConfigProvider.value().mode, Mode::direct);
  item.row(Mode::global)->tap();
  EXPECT_EQ(state.patchClashConfigProvider.value().mode, Mode::global);
  EXPECT_EQ(item.checked(), Mode::global);
}

TEST_F(DashboardItemsTest, TrafficRingAndLegend) {
  // One is added to each side, so zero totals give two equal sections instead of an empty ring,
  // and 3 and 1 become 4 and 2.
  EXPECT_EQ(trafficRingSections(Traffic{0, 0}), qMakePair(1.0, 1.0));
  EXPECT_EQ(trafficRingSections(Traffic{3, 1}), qMakePair(4.0, 2.0));
  // The limit is inclusive: for a second argument of 40, a first of 64 just fits and half a unit
  // less does not.
  EXPECT_TRUE(trafficLegendFits(64, 40));
  EXPECT_FALSE(trafficLegendFits(63.5, 40));

  QWidget window;
  auto* item = new TrafficUsageItem(home, &window);
  window.resize(400, 300);
  item->setFixedWidth(300);
  window.show();
  settle();
  state.totalTrafficProvider.set(Traffic{1536, 3.0 * 1024 * 1024});
  EXPECT_EQ(item->uploadText(), (ByteSizeText{QStringLiteral("1.5"), QStringLiteral("KB")}));
  EXPECT_EQ(item->downloadText(), (ByteSizeText{QStringLiteral("3"), QStringLiteral("MB")}));
  EXPECT_TRUE(item->legendShown());
  settle();
  // Matches the whole text of a label and returns null if there is none, hence the assertion
  // before the two labels are used.
  const auto labelShowing = [&](const QString& text) -> QLabel* {
    for (QLabel* label : item->findChildren<QLabel*>())
      if (label->text() == text) return label;
    return nullptr;
  };
  QLabel* figure = labelShowing(QStringLiteral("1.5"));
  QLabel* unit = labelShowing(QStringLiteral("KB"));
  ASSERT_TRUE(figure && unit);
  // A label may be wider than its text, so the end of the figure is measured from the font and
  // then mapped into the item's coordinates, where the unit's left edge can be compared with it.
  const int figureEnd = figure->mapTo(item, QPoint(figure->fontMetrics().horizontalAdvance(figure->text()), 0)).x();
  EXPECT_LE(unit->mapTo(item, QPoint(0, 0)).x() - figureEnd, space::sm) << "the unit sits beside its figure";
  // The same added ones as in the ring sections: 1536 + 1 for the upload, over both totals plus
  // two.
  EXPECT_DOUBLE_EQ(item->targetUploadShare(), 1537.0 / (1537.0 + 3.0 * 1024 * 1024 + 1));
  QVariantAnimation& move = item->shareAnimation();
  EXPECT_EQ(move.duration(), 300);
  EXPECT_DOUBLE_EQ(move.startValue().toDouble(), 0.5) << "from the two equal halves of zero totals";
  // Jumps the animation to its end, so the drawn share can be compared without waiting 300 ms.
  move.setCurrentTime(300);
  EXPECT_NEAR(item->drawnUploadShare(), item->targetUploadShare(), 1e-12);
  // Leaves only 30 pixels to the right of the ring. The width is taken from the ring's actual
  // place, so the case does not depend on the font or margins.
  item->setFixedWidth(item->ringRect().right() + 30);
  settle();
  EXPECT_FALSE(item->legendShown()) << "no room for the legend: the ring and totals remain";
}

TEST_F(DashboardItemsTest, GridPlacesTheItemsInOrder) {
  EXPECT_EQ(DashboardItemGrid(home).item(DashboardWidget::networkDetection), nullptr)
      << "the default list does not run the detection";
  // Detection is appended at the end of the stored list but comes first in the members below, so
  // the stored order does not decide the place in the grid.
  state.appSettingProvider.update([](AppSettingProps p) {
    p.dashboardWidgets << DashboardWidget::networkDetection;
    return p;
  });
  DashboardItemGrid without(home);
  // The mode and TUN controls live above the grid once; the grid does not repeat them.
  EXPECT_EQ(without.members(),
            (QList<DashboardWidget>{DashboardWidget::networkDetection, DashboardWidget::systemProxyButton,
                                    DashboardWidget::memoryInfo, DashboardWidget::networkSpeed,
                                    DashboardWidget::trafficUsage}));
  EXPECT_EQ(without.item(DashboardWidget::vpnButton), nullptr) << "the VPN switch is Android's";
  DashboardCards cards;
  // The card is supplied as a builder that receives its parent, so the grid's widget tree owns the
  // label it makes.
  cards.add(DashboardCardPlace::intranetIp, QStringLiteral("proxies.intranetIp"),
            [](QWidget* parent) { return new QLabel(QStringLiteral("ip"), parent); });
  home.cards = &cards;
  // A second grid is built because the cards were set after the first. The intranet address was
  // missing from the exact list above and appears only now that a card for it exists.
  DashboardItemGrid with(home);
  EXPECT_TRUE(with.members().contains(DashboardWidget::intranetIp));
}

}  // namespace
}  // namespace quorvex::test
