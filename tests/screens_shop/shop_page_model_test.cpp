// What the shop page shows, as tables over its pure rules: the body, the
// tabs and their plans, the more-plans summaries, the banners, the account
// chips and the plan cards' texts.
#include "screens/shop/shop_page_model.h"
#include "shop_fixture.h"

namespace quorvex::test {
namespace {

using samples::catalog;
using samples::plan;

// Adds nothing to the shop fixture but a suite name of its own. The inherited SetUp installs the
// zh_CN tables before each test, which is why the labels expected below are Chinese.
class ShopModelTest : public ShopScreenTest {};

// The order of precedence is loading, error, upgrade only, tabs. The first three rows leave the
// later conditions true as well, so each proves that its state wins over those behind it, not
// merely that it can occur.
TEST_F(ShopModelTest, TheBodyIsTheFirstThatHolds) {
  struct Case {
    ShopBodyInputs in;
    ShopBody body;
  } cases[] = {
      {{true, QStringLiteral("x"), true, true}, ShopBody::loading},
      {{false, QStringLiteral("网络异常"), true, true}, ShopBody::error},
      {{false, std::nullopt, true, true}, ShopBody::upgradeOnly},
      // An unusable card shows the normal shop meanwhile.
      {{false, std::nullopt, true, false}, ShopBody::tabs},
      {{false, std::nullopt, false, true}, ShopBody::tabs},
  };
  for (const Case& c : cases) EXPECT_EQ(selectShopBody(c.in), c.body);
}

TEST_F(ShopModelTest, TabsTakeTheirLabelFromTheCatalogueAndPlansFromTheirOwnCategory) {
  // A local catalogue, so the category appended below stays within this test.
  ShopCatalog c = catalog();
  // A category outside the three tabs gives no tab; its plans appear only
  // where their own category names a tab.
  c.categories.append(PlanCategory{QStringLiteral("gift"), QStringLiteral("礼品"),
                                   {plan(9, QStringLiteral("礼品卡"), 500, QStringLiteral("gift")),
                                    plan(10, QStringLiteral("礼品流量"), 800, QStringLiteral("enterprise_traffic"))}});
  // Of the two gift plans, 9 names "gift" as its own category and lands in no tab, while 10 names
  // "enterprise_traffic" and joins plan 4 there, although it is listed under gift.
  const QList<ShopTabDescriptor> tabs = shopTabDescriptors(c, PaymentConfirmSurface::inApp, std::nullopt, false);
  // Stops the test on a wrong count, since the loop below indexes three tabs.
  ASSERT_EQ(tabs.size(), 3);
  struct Row {
    QString key, label;
    QList<qint64> ids;
  } rows[] = {
      {QStringLiteral("personal"), QStringLiteral("个人套餐"), {1, 2, 3, 5}},
      {QStringLiteral("enterprise_traffic"), QStringLiteral("企业流量"), {4, 10}},
      {QStringLiteral("enterprise_custom"), QStringLiteral("企业套餐"), {}},  // empty label: the default
  };
  // Ids are compared as ordered lists, so the right plans in another sequence fail too.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tabs[i].key, rows[i].key);
    EXPECT_EQ(tabs[i].label, rows[i].label);
    QList<qint64> ids;
    for (const CatalogPlan& p : tabs[i].plans) ids << p.id;
    EXPECT_EQ(ids, rows[i].ids) << rows[i].key.toStdString();
  }
}

// Custom plans are expected under both the inApp and the web rule as long as the table enables
// them; the rule none withholds them even with everything else on. A seat upgrade is expected in
// just the row that has inApp, an enabled table and the preview flag together.
TEST_F(ShopModelTest, TheCustomTabIsOfferedOnlyWithAUsableTableAndARuleThatBuys) {
  SeatPriceTable table;
  table.enabled = true;
  table.customEnabled = true;
  table.seatMin = 2;
  table.seatMax = 50;
  table.tiers = {SeatPriceTier{2, 5000, QStringLiteral("50.00"), QStringLiteral("基础")}};
  struct Case {
    PaymentConfirmSurface rule;
    bool customEnabled;
    bool preview;
    bool custom, seat;
  } cases[] = {
      {PaymentConfirmSurface::inApp, true, true, true, true},
      {PaymentConfirmSurface::web, true, false, true, false},
      {PaymentConfirmSurface::none, true, true, false, false},
      {PaymentConfirmSurface::inApp, false, false, false, false},
  };
  for (const Case& c : cases) {
    // Each row works on its own copy, so the shared table keeps the values set above.
    SeatPriceTable t = table;
    t.customEnabled = c.customEnabled;
    const auto tabs = shopTabDescriptors(catalog(), c.rule, t, c.preview);
    // Index 2 is the enterprise_custom tab, by the fixed order personal, traffic, custom.
    EXPECT_EQ(tabs[2].customPlanAvailable, c.custom);
    EXPECT_EQ(tabs[2].seatUpgradeAvailable, c.seat);
    // A usable table must not leak either offer into the personal tab.
    EXPECT_FALSE(tabs[0].customPlanAvailable || tabs[0].seatUpgradeAvailable);
  }
}

TEST_F(ShopModelTest, MorePlansNameTheOtherTabsWithCountAndLowestPrice) {
  ShopCatalog c = catalog();
  // One list serves the whole test and is changed step by step further down, so the order of the
  // checks matters.
  QList<ShopTabDescriptor> tabs = shopTabDescriptors(c, PaymentConfirmSurface::inApp, std::nullopt, false);
  // From personal: traffic (one plan), the empty custom tab is skipped.
  EXPECT_EQ(morePlansEntries(tabs, QStringLiteral("personal")),
            (QList<MorePlansEntry>{{QStringLiteral("enterprise_traffic"), QStringLiteral("企业流量"),
                                    QStringLiteral("1 个套餐 · ¥1998.01 起")}}));
  // From traffic: the lowest of four personal prices, two decimals.
  EXPECT_EQ(morePlansEntries(tabs, QStringLiteral("enterprise_traffic")).value(0).subtitle,
            QStringLiteral("4 个套餐 · ¥10.00 起"));
  // An empty custom tab with its custom plan on offer stays, without a summary;
  // with plans it says only the count.
  tabs[2].customPlanAvailable = true;
  // Traffic still holds entry 0, so the custom tab is entry 1. value() yields a default entry when
  // the index is out of range, which turns a missing entry into a failed comparison instead of a
  // crash.
  EXPECT_EQ(morePlansEntries(tabs, QStringLiteral("personal")).value(1),
            (MorePlansEntry{QStringLiteral("enterprise_custom"), QStringLiteral("企业套餐"), std::nullopt}));
  // The custom plan offer set above is still on here. Both plans carry a price, 100 and 50, yet
  // the summary expected next names neither of them.
  tabs[2].plans = {plan(20, QStringLiteral("A"), 100, QStringLiteral("enterprise_custom")),
                   plan(21, QStringLiteral("B"), 50, QStringLiteral("enterprise_custom"))};
  EXPECT_EQ(morePlansEntries(tabs, QStringLiteral("personal")).value(1).subtitle, QStringLiteral("2 个套餐"));
}

TEST_F(ShopModelTest, BannersFollowTheOfferTheRuleAndTheDismissedSet) {
  const UpgradeInfo info = samples::upgradeInfo();
  const ShopCatalog c = catalog();
  // Reduces banners to their keys in display order, so the checks below cover order as well as
  // presence.
  auto keys = [](const QList<ShopBanner>& banners) {
    QStringList out;
    for (const ShopBanner& b : banners) out << b.key;
    return out;
  };
  EXPECT_EQ(keys(shopBanners(info, c, PaymentConfirmSurface::inApp, {})),
            (QStringList{"expire", "traffic", "upgrade"}));
  EXPECT_TRUE(shopBanners(std::nullopt, c, PaymentConfirmSurface::inApp, {}).isEmpty());
  // Without a way to buy, the upgrade banner goes, but the two warnings stay.
  EXPECT_EQ(keys(shopBanners(info, c, PaymentConfirmSurface::none, {})), (QStringList{"expire", "traffic"}));
  // Dismissal works by key: the named banner drops out and the others keep their order.
  EXPECT_EQ(keys(shopBanners(info, c, PaymentConfirmSurface::inApp, {QStringLiteral("traffic")})),
            (QStringList{"expire", "upgrade"}));
  // Positions follow the key order checked above: 0 is expire, 1 traffic, 2 upgrade. The compare
  // link comes from the catalogue's marketing data and belongs to the expiry banner, not the
  // traffic one.
  const QList<ShopBanner> shown = shopBanners(info, c, PaymentConfirmSurface::inApp, {});
  EXPECT_EQ(shown[0].tone, ShopBanner::Tone::warning);
  EXPECT_EQ(shown[0].compareUrl, c.marketing.compareUrl);
  EXPECT_TRUE(shown[1].compareUrl.isEmpty());
  EXPECT_EQ(shown[2].message, QStringLiteral("剩余时长可折算约 ¥12.40，升级仅需补差价"));
  // Only the level differs from the offer above, so the change of tone can come from nothing else.
  UpgradeInfo danger = info;
  danger.expireWarning.level = QStringLiteral("danger");
  EXPECT_EQ(shopBanners(danger, c, PaymentConfirmSurface::inApp, {})[0].tone, ShopBanner::Tone::danger);
}

TEST_F(ShopModelTest, OnlyWebAddressesAreOpened) {
  struct Case {
    const char* url;
    bool open;
  } cases[] = {{"https://www.quorvex.example/compare", true}, {"http://a.example/x", true},
               {"javascript:alert(1)", false},                {"file:///etc/passwd", false},
               {"", false},                                   {"https:///nohost", false}};
  for (const Case& c : cases) EXPECT_EQ(isOpenableServiceUrl(QString::fromLatin1(c.url)), c.open) << c.url;
}

// Seven days are 7 × 86400 = 604800 seconds, and that limit still counts as red. One second more
// is no longer red but reads the same, because 604801 / 86400 is cut down to 7 whole days.
TEST_F(ShopModelTest, TheExpiryChipTurnsRedWithinSevenDays) {
  struct Case {
    qint64 expireSeconds;
    qint64 classExpireDays;
    bool alert;
    QString text;
  } cases[] = {
      {604800, 0, true, QStringLiteral("剩余 7 天")},
      {604801, 0, false, QStringLiteral("剩余 7 天")},
      {86400 * 30, 0, false, QStringLiteral("剩余 30 天")},
      // 0 seconds: the time comes from the class's days, and the chip is not red.
      {0, 20, false, QStringLiteral("剩余 20 天")},
  };
  for (const Case& c : cases) {
    UserSummary u = catalog().userSummary;
    u.expireSeconds = c.expireSeconds;
    u.classExpireDays = c.classExpireDays;
    const ShopAccountSummary s = shopAccountSummary(u);
    // Guards the access to chips[1], where the expiry chip stands after the plan's name.
    ASSERT_GE(s.chips.size(), 2);
    EXPECT_EQ(s.chips[1], (ShopAccountChip{c.text, c.alert})) << c.expireSeconds;
  }
}

TEST_F(ShopModelTest, AccountChipsSayTrafficOrWhatStandsInsteadOfIt) {
  UserSummary u = catalog().userSummary;
  EXPECT_EQ(shopAccountSummary(u).chips.value(2).text, QStringLiteral("38.5/200G"));
  // The account is altered cumulatively from here: the total stays 0 when the unlimited flag is
  // set next, which shows that the flag outranks a zero total.
  u.trafficTotalGb = 0;
  EXPECT_EQ(shopAccountSummary(u).chips.value(2).text, QStringLiteral("专属服务"));
  u.isUnlimited = true;
  EXPECT_EQ(shopAccountSummary(u).chips.value(2).text, QStringLiteral("不限流量"));
  // A lasting account shows no expiry chip at all.
  UserSummary lasting;
  // Everything but this flag and the name keeps its default, so no expiry time is given. The whole
  // list is compared afterwards, and the traffic text moves up to second place.
  lasting.isUnlimited = true;
  lasting.planName = QStringLiteral("终身");
  const ShopAccountSummary s = shopAccountSummary(lasting);
  EXPECT_EQ(s.chips, (QList<ShopAccountChip>{{QStringLiteral("终身"), false}, {QStringLiteral("不限流量"), false}}));
  // No class sent and unlimited: class 3.
  EXPECT_EQ(summaryUserClass(lasting), 3);
  // With the flag off the same account falls to class 0, so the 3 came from the flag alone.
  lasting.isUnlimited = false;
  EXPECT_EQ(summaryUserClass(lasting), 0);
}

TEST_F(ShopModelTest, PlanCardTexts) {
  // A bracketed note is cut from the end of a name, while one at the front stays, as the next
  // check shows.
  EXPECT_EQ(planCardTitle(QStringLiteral("标准月付【限时】")), QStringLiteral("标准月付"));
  EXPECT_EQ(planCardTitle(QStringLiteral("【新】年付")), QStringLiteral("【新】年付"));
  // Features are split at the bars; the blank piece in the middle and the empty one after the last
  // bar give no chip.
  EXPECT_EQ(planFeatureChips(QStringLiteral("200G 流量| |3 台设备|")), (QStringList{"200G 流量", "3 台设备"}));
  // Whole yuan only when whole: 12.40 never shows as 12.
  struct Case {
    // Amounts are in fen: 1200 prints as 12, while 17440 keeps its last zero as 174.40. An empty
    // duration also drops the dot that would separate it.
    qint64 fen;
    const char* duration;
    QString label;
  } cases[] = {{1240, "", QStringLiteral("升级 ¥12.40")},
               {1200, "", QStringLiteral("升级 ¥12")},
               {17440, "365天", QStringLiteral("升级 ¥174.40 · 365天")},
               {1, "", QStringLiteral("升级 ¥0.01")}};
  // The duration literals hold Chinese text, so they are read as UTF-8; Latin-1 would garble them.
  for (const Case& c : cases) EXPECT_EQ(upgradeLabel(c.fen, QString::fromUtf8(c.duration)), c.label);
  CatalogPlan p = plan(1, QStringLiteral("年付"), 100);
  EXPECT_EQ(planBadgeText(p), QStringLiteral("推荐"));
  // The new name still contains the old one, so the hot-seller wording has to win over the earlier
  // badge.
  p.name = QStringLiteral("热销年付");
  EXPECT_EQ(planBadgeText(p), QStringLiteral("热销"));
}

TEST_F(ShopModelTest, ThePlanCodeSuggestsATab) {
  // The results are tab positions: 0 personal, 1 traffic, 2 custom. EF is the one E code here that
  // leads to traffic.
  EXPECT_EQ(suggestedShopTab(QStringLiteral("EF")), 1);
  for (const char* code : {"ES", "EL", "CP", "CI", "CO"}) EXPECT_EQ(suggestedShopTab(QString::fromLatin1(code)), 2);
  EXPECT_EQ(suggestedShopTab(QStringLiteral("P")), 0);
  // Keys must match in full: "enterprise" begins two of the tab keys but names no tab, and the
  // answer is then empty rather than a fallback index.
  EXPECT_EQ(shopTabIndex(QStringLiteral("enterprise")), std::nullopt);
}

}  // namespace
}  // namespace quorvex::test
