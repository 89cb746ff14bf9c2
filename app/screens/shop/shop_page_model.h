#pragma once
// What the shop page shows, as pure functions of the shop's data: which body,
// the three tabs with their plans, the more-plans entries, the banners, the
// account summary chips and the labels of plan cards. The widgets read these.
//
//   const QList<ShopTabDescriptor> tabs = shopTabDescriptors(catalog, rule, seatTable, preview.has_value());
//   const QList<MorePlansEntry> more = morePlansEntries(tabs, QStringLiteral("personal"));
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/enums/service_enums.h"
#include "shop/shop_records.h"

namespace quorvex {

// The three tabs, in their order.
inline const QStringList kShopTabKeys = {QStringLiteral("personal"), QStringLiteral("enterprise_traffic"),
                                         QStringLiteral("enterprise_custom")};
// The position of a tab key, or none when the key is not a tab.
std::optional<int> shopTabIndex(const QString& key);

enum class ShopBody { loading, error, upgradeOnly, tabs };
struct ShopBodyInputs {
  bool loading = false;
  std::optional<QString> errorText;
  bool upgradeOnlyActive = false;
  bool cardUsable = false;
};
ShopBody selectShopBody(const ShopBodyInputs& in);

struct ShopTabDescriptor {
  QString key;
  QString label;
  QList<CatalogPlan> plans;
  bool customPlanAvailable = false;
  bool seatUpgradeAvailable = false;
  bool operator==(const ShopTabDescriptor&) const = default;
};
// A plan sits on the tab of its own category, whatever category carries it.
QList<ShopTabDescriptor> shopTabDescriptors(const ShopCatalog& catalog, PaymentConfirmSurface rule,
                                            const std::optional<SeatPriceTable>& seats, bool seatPreviewHeld);
bool customPlanTableOpen(const std::optional<SeatPriceTable>& seats);

struct MorePlansEntry {
  QString key;
  QString title;
  std::optional<QString> subtitle;
  bool operator==(const MorePlansEntry&) const = default;
};
QList<MorePlansEntry> morePlansEntries(const QList<ShopTabDescriptor>& tabs, const QString& current);

struct ShopBanner {
  enum class Tone { danger, warning, upgrade };
  QString key;  // "expire", "traffic", "upgrade"
  Tone tone = Tone::warning;
  QString title;
  QString message;
  QString compareUrl;
  bool operator==(const ShopBanner&) const = default;
};
QList<ShopBanner> shopBanners(const std::optional<UpgradeInfo>& info, const std::optional<ShopCatalog>& catalog,
                              PaymentConfirmSurface rule, const QSet<QString>& dismissed);
// Only https and http addresses from the service are opened.
bool isOpenableServiceUrl(const QString& url);

// The account summary card from the catalogue's user summary.
struct ShopAccountChip {
  QString text;
  bool alert = false;
  bool operator==(const ShopAccountChip&) const = default;
};
struct ShopAccountSummary {
  QString title;
  QList<ShopAccountChip> chips;
  std::optional<QString> hint;
  bool blocked = false;
  bool operator==(const ShopAccountSummary&) const = default;
};
// The remaining seconds: expire_seconds, or class_expire_days when below 1.
qint64 summaryRemainingSeconds(const UserSummary& user);
// The class: class, or 3 for an unlimited account that sent none.
qint64 summaryUserClass(const UserSummary& user);
ShopAccountSummary shopAccountSummary(const UserSummary& user);
// The tab a plan code suggests: "EF" traffic, other enterprise codes custom.
int suggestedShopTab(const QString& planType);
bool isEnterpriseClassCode(const QString& planType);

// The plan card's texts.
// The name cut before a "【" that is not its first character.
QString planCardTitle(const QString& name);
// "升级 ¥12.40 · 30天": whole yuan only when whole, else two decimals.
QString upgradeLabel(qint64 upgradeAmountFen, const QString& durationLabel);
QStringList planFeatureChips(const QString& description);
QString planBadgeText(const CatalogPlan& plan);

}  // namespace quorvex
