#pragma once
// The shop's records as the service's answers become them: the plan
// catalogue, the upgrade offer, the seat price table, a split-payment intent
// and a custom-plan quote. Money is whole fen: the service's yuan amounts
// are turned into fen here, once, so no float reaches a sum or a comparison.
//
//   const ShopCatalog catalog = readShopCatalog(envelope.data);   // throws JsonReadError
//   if (const CatalogPlan* plan = catalog.findPlan(7)) show(formatYuan(plan->priceFen));
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "foundation/json/json.h"
#include "models/enums/service_enums.h"

namespace quorvex {

// A single payment may not exceed this; a larger order is paid in chunks.
inline constexpr qint64 kSinglePaymentLimitFen = 99'900;

struct CatalogPlan {
  qint64 id = 0;
  QString name;
  qint64 priceFen = 0;
  qint64 originalPriceFen = 0;
  qint64 transferGb = 0;
  qint64 durationDays = 0;
  qint64 userClass = 0;
  QString description;
  QString discountTag;
  bool isRecommended = false;
  bool isLegacy = false;
  QString planType = QStringLiteral("P");
  QString category = QStringLiteral("personal");
  bool operator==(const CatalogPlan&) const = default;
};

struct PlanCategory {
  QString key;
  QString tabLabel;
  QList<CatalogPlan> plans;
  bool operator==(const PlanCategory&) const = default;
};

struct UpsellConfig {
  bool enabled = false;
  bool qualified = false;
  Json rules = Json::array();
  qint64 userClass = 0;
  bool downgradeWarn = false;
  QString downgradeText;
  QString midtierText;
  bool promoEnabled = false;
  QString promoName;
  QString promoCoupon;
  QString promoCouponNote;
  qint64 planDays = 365;
  bool operator==(const UpsellConfig&) const = default;
};

struct LevelDisplayRow {
  QString label;
  QString desc;
  bool isHighlighted = false;
  bool operator==(const LevelDisplayRow&) const = default;
};

struct MarketingBlock {
  QList<LevelDisplayRow> levelDisplay;
  QString compareUrl;
  bool operator==(const MarketingBlock&) const = default;
};

struct UserSummary {
  QString planName;
  QString planType;
  // -1 when the service sent no class at all.
  qint64 userClass = -1;
  qint64 planExpire = 0;
  qint64 expireSeconds = 0;
  bool hasBought = false;
  QString accountStatus = QStringLiteral("active");
  qint64 balanceFen = 0;
  qint64 classExpireDays = 0;
  double trafficUsedGb = 0;
  double trafficTotalGb = 0;
  bool isUnlimited = false;
  bool operator==(const UserSummary&) const = default;
};

struct ShopCatalog {
  QList<PlanCategory> categories;
  UpsellConfig upsell;
  MarketingBlock marketing;
  UserSummary userSummary;
  bool balancePurchaseEnabled = false;
  bool operator==(const ShopCatalog&) const = default;

  const CatalogPlan* findPlan(qint64 id) const;
};

struct UpgradeNotice {
  bool show = false;
  QString level;
  QString message;
  bool operator==(const UpgradeNotice&) const = default;
};

struct UpgradePlan {
  QString name;
  qint64 upgradeAmountFen = 0;
  QString key;
  qint64 shopId = 0;
  qint64 priceFen = 0;
  qint64 originalPriceFen = 0;
  QString durationLabel;
  QString desc;
  bool hot = false;
  std::optional<bool> shouldStrikethrough;
  bool operator==(const UpgradePlan&) const = default;
};

struct UpgradeInfo {
  bool hasUpgrade = false;
  bool canUpgrade = false;
  qint64 remainingValueFen = 0;
  UpgradeNotice expireWarning;
  UpgradeNotice trafficWarning;
  QList<UpgradePlan> plans;
  qint64 pricingVersion = 0;
  bool operator==(const UpgradeInfo&) const = default;

  // The option that upgrades to this shop id, or none.
  const UpgradePlan* findByShopId(qint64 shopId) const;
};

struct SeatPriceTier {
  qint64 seats = 0;
  qint64 priceFen = 0;
  QString priceText;
  QString tier;
  bool operator==(const SeatPriceTier&) const = default;
};

struct SeatPriceTable {
  bool enabled = false;
  bool customEnabled = false;
  qint64 seatMin = 0;
  qint64 seatMax = 0;
  QList<SeatPriceTier> tiers;
  QList<qint64> replicaShopIds;
  QStringList benefits;
  qint64 splitThresholdFen = 0;
  bool operator==(const SeatPriceTable&) const = default;
};

struct PaymentOptions {
  bool balance = false;
  bool direct = false;
  bool split = false;
  bool operator==(const PaymentOptions&) const = default;
};

struct CustomPlanQuote {
  qint64 shopId = 0;
  qint64 seats = 0;
  qint64 priceFen = 0;
  QString name;
  SeatTransition transitionType = SeatTransition::unknown;
  qint64 forfeitedDays = 0;
  QString transitionToken;
  QString noticeMessage;
  qint64 minAllowedSeats = 1;
  qint64 devicePerSeat = 0;
  qint64 totalDevices = 0;
  qint64 expireDays = 0;
  qint64 quoteExpireInSeconds = 0;
  std::optional<PaymentOptions> paymentOptions;
  bool operator==(const CustomPlanQuote&) const = default;
};

// An enterprise coupon's answer. The charged amount stays none when the
// service sent none: a check without the price to pay is no valid check.
struct CustomPlanCouponCheck {
  bool valid = false;
  qint64 originalPriceFen = 0;
  std::optional<qint64> chargedAmountFen;
  QString message;
  std::optional<PaymentOptions> paymentOptions;
  bool operator==(const CustomPlanCouponCheck&) const = default;
};

// A split-payment intent; numbers may come as numeric texts.
struct PurchaseIntent {
  qint64 intentId = 0;
  QString shopName;
  qint64 targetAmountFen = 0;
  qint64 paidAmountFen = 0;
  qint64 remainingAmountFen = 0;
  qint64 paidCount = 0;
  qint64 chunksCreated = 0;
  qint64 chunkCount = 0;
  qint64 pendingAmountFen = 0;
  QString status = QStringLiteral("pending");
  qint64 expiresAt = 0;
  qint64 balanceDeficitFen = 0;
  bool needsBalanceTopup = false;
  bool needsManualIntervention = false;
  bool isBlocked = false;
  bool operator==(const PurchaseIntent&) const = default;

  bool isCompleted() const;
  // Paid and remaining make the target, nothing is negative and no more
  // payments are counted than planned: figures a payment may act on.
  bool figuresAddUp() const;
};

// What a seats upgrade costs: the current and the target size and the
// top-up to pay.
struct SeatUpgradePreview {
  qint64 currentSeats = 0;
  qint64 targetSeats = 0;
  QString targetPriceText;
  qint64 topupFen = 0;
  QString topupText;
  QString creditText;
  qint64 remainingDays = 0;
  qint64 seatMin = 0;
  qint64 seatMax = 0;
  PaymentOptions paymentOptions;
  bool operator==(const SeatUpgradePreview&) const = default;
};

// Each reader takes the data object of an answer and throws JsonReadError
// when a present value has the wrong JSON type.
ShopCatalog readShopCatalog(const Json& data);
UpgradeInfo readUpgradeInfo(const Json& data);
SeatPriceTable readSeatPriceTable(const Json& data);
PaymentOptions readPaymentOptions(const Json& data);
CustomPlanQuote readCustomPlanQuote(const Json& data);
CustomPlanCouponCheck readCustomPlanCouponCheck(const Json& data);
// Never throws: every field is read as leniently as the service sends it.
PurchaseIntent readPurchaseIntent(const Json& data);
// None unless the offer is whole: a top-up above 0, 0 < current < target,
// 0 < seat_min <= seat_max and at least one way to pay.
std::optional<SeatUpgradePreview> readSeatUpgradePreview(const Json& data);

// How a chosen pay type pays under the service's options: "balance" only
// from the balance, any other type by one checkout, else in chunks.
SeatPaymentLane resolvePaymentRoute(const std::optional<PaymentOptions>& options, const QString& payType);

bool isSeatPriceTableUsable(const SeatPriceTable& table);
// The lowest tier's price text ("25.00" from fen when the tier has none).
QString lowestSeatPriceText(const SeatPriceTable& table);

// Yuan as the service sends them, rounded to whole fen.
qint64 yuanToFen(double yuan);
// "1998.01" for 199801 fen.
QString formatYuan(qint64 fen);
// The same with the yuan sign: "¥1998.01".
QString yuanText(qint64 fen);
// The number of payments an amount needs under a limit, rounded up
// (0 when the limit is not positive).
qint64 chunkEstimate(qint64 amountFen, qint64 limitFen = kSinglePaymentLimitFen);

}  // namespace quorvex
