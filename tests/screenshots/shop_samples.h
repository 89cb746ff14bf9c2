/*
 * Builds fixed shop data in memory, with money as whole fen (2500 is 25.00 yuan). loaded() joins
 * catalog() and upgradeInfo() into one finished state, while upsell() and splitOrder() stand apart
 * for the dialogs and banners. The samples refer to each other by number, such as shopId 2 for the
 * yearly plan, so ids and amounts have to be changed together. Each function returns a new value,
 * which a caller can alter without touching the next one.
 */
#pragma once
// A small catalogue as the service double sends it, for the shop's tests
// and screenshots: three tabs, a plan filed under another tab's category,
// an upgrade offer and a seat table.
#include "shop/shop_records.h"
#include "shop/shop_services.h"

namespace quorvex::samples {

// Gives plans a common base of class 3, 30 days and 200 GB; catalog() then sets only what differs.
// The category defaults to personal, whichever list the plan is later put in.
inline CatalogPlan plan(qint64 id, const QString& name, qint64 priceFen, const QString& category = QStringLiteral("personal")) {
  CatalogPlan p;
  p.id = id;
  p.name = name;
  p.priceFen = priceFen;
  p.category = category;
  p.userClass = 3;
  p.durationDays = 30;
  p.transferGb = 200;
  return p;
}

inline ShopCatalog catalog() {
  ShopCatalog c;
  CatalogPlan monthly = plan(1, QStringLiteral("标准月付【限时】"), 2500);
  monthly.originalPriceFen = 3000;
  // The bars separate the lines of the description. This one holds a blank piece and ends in a
  // bar, so a plain split gives five pieces, of which three carry text.
  monthly.description = QStringLiteral("200G 流量|3 台设备| |全部线路|");
  monthly.discountTag = QStringLiteral("限时 8 折");
  CatalogPlan yearly = plan(2, QStringLiteral("热销年付"), 19800);
  yearly.isRecommended = true;
  yearly.originalPriceFen = 30000;
  yearly.description = QStringLiteral("2400G 流量|5 台设备");
  CatalogPlan legacy = plan(3, QStringLiteral("老用户季付"), 6600);
  legacy.isLegacy = true;
  legacy.originalPriceFen = 9000;
  legacy.discountTag = QStringLiteral("老用户");
  CatalogPlan team = plan(4, QStringLiteral("团队流量包"), 199801, QStringLiteral("enterprise_traffic"));
  team.description = QStringLiteral("10T 流量|不限设备");
  team.planType = QStringLiteral("EF");
  // A personal plan filed under the traffic category sits on the personal tab.
  CatalogPlan stray = plan(5, QStringLiteral("个人加量包"), 1000);
  // The last category has neither a name nor plans, so a reader of the catalogue meets both empty
  // cases.
  c.categories = {PlanCategory{QStringLiteral("personal"), QStringLiteral("个人套餐"), {monthly, yearly, legacy}},
                  PlanCategory{QStringLiteral("enterprise_traffic"), QStringLiteral("企业流量"), {team, stray}},
                  PlanCategory{QStringLiteral("enterprise_custom"), QString(), {}}};
  c.userSummary.planName = QStringLiteral("标准月付");
  c.userSummary.planType = QStringLiteral("P");
  c.userSummary.userClass = 3;
  c.userSummary.hasBought = true;
  // Five days is 432000 seconds, in step with the five days named in the expiry warning of
  // upgradeInfo().
  c.userSummary.expireSeconds = 5 * 86400;
  c.userSummary.balanceFen = 2500;
  c.userSummary.trafficUsedGb = 38.46;
  c.userSummary.trafficTotalGb = 200;
  c.balancePurchaseEnabled = true;
  c.marketing.levelDisplay = {LevelDisplayRow{QStringLiteral("当前"), QStringLiteral("标准线路 · 3 台设备"), false},
                              LevelDisplayRow{QStringLiteral("升级"), QStringLiteral("全部高速线路 · 5 台设备"), true}};
  c.marketing.compareUrl = QStringLiteral("https://www.quorvex.example/compare");
  return c;
}

inline UpgradeInfo upgradeInfo() {
  UpgradeInfo u;
  u.hasUpgrade = true;
  u.canUpgrade = true;
  u.remainingValueFen = 1240;
  u.expireWarning = {true, QStringLiteral("warning"), QStringLiteral("套餐将在 5 天后到期，续费可叠加时长。")};
  u.trafficWarning = {true, QStringLiteral("danger"), QStringLiteral("本月流量已用 90%。")};
  UpgradePlan up;
  up.name = QStringLiteral("热销年付");
  up.key = QStringLiteral("yearly");
  // Points at the yearly plan, id 2 in catalog(), whose 19800 fen price returns below as the
  // original price.
  up.shopId = 2;
  up.upgradeAmountFen = 17440;
  up.originalPriceFen = 19800;
  up.durationLabel = QStringLiteral("365天");
  up.desc = QStringLiteral("剩余时长折算后补差价");
  up.hot = true;
  u.plans = {up};
  u.pricingVersion = 3;
  return u;
}

inline ShopDataState loaded() {
  ShopDataState s;
  s.catalog = catalog();
  s.upgradeInfo = upgradeInfo();
  // Set together with the info, so the state reads as a completed request.
  s.upgradeInfoStatus = UpgradeInfoStatus::succeeded;
  return s;
}

// The upsell of a member on level 3 whose catalogue is catalog(): plan days
// 30, a mid-tier text, a promotion with a coupon and a downgrade text.
inline UpsellConfig upsell() {
  UpsellConfig u;
  u.enabled = true;
  u.qualified = true;
  u.userClass = 3;
  u.downgradeWarn = true;
  u.downgradeText = QStringLiteral("低等级套餐不含高速线路，可用设备也会减少。");
  u.midtierText = QStringLiteral("多数用户选择年付，均摊到每天更划算。");
  u.promoEnabled = true;
  u.promoName = QStringLiteral("新春特惠");
  u.promoCoupon = QStringLiteral("SPRING20");
  u.promoCouponNote = QStringLiteral("结算时填写，年付立减 20 元");
  u.planDays = 30;
  return u;
}

// The remainder is computed, so the amounts always add up to the 199801 fen of the team plan:
// 99900 paid leaves 99901. paidFen is expected between 0 and that target; a larger value gives a
// negative remainder.
inline PurchaseIntent splitOrder(qint64 paidFen) {
  PurchaseIntent i;
  i.intentId = 31;
  i.shopName = QStringLiteral("团队流量包");
  i.targetAmountFen = 199801;
  i.paidAmountFen = paidFen;
  i.remainingAmountFen = 199801 - paidFen;
  i.chunkCount = 3;
  i.status = QStringLiteral("pending");
  return i;
}

}  // namespace quorvex::samples
