/*
 * Turns the shop's data into what the page displays, as free functions that keep no state and get
 * every input as a parameter. The catalogue becomes one tab descriptor per entry of kShopTabKeys,
 * and those descriptors in turn feed the entries that point to the other tabs. The upgrade info
 * becomes banners, and the user summary becomes a title, a hint and chips. The remaining functions
 * pick the page's body or a tab, or derive card texts. Missing optional data yields an empty list,
 * a closed option or a built-in label, not an error.
 */
#include "screens/shop/shop_page_model.h"

#include <QUrl>
#include <cmath>

#include "l10n/localized_message.h"

namespace quorvex {

namespace {

constexpr qint64 kDaySeconds = 86'400;
constexpr qint64 kExpirySoonSeconds = 7 * kDaySeconds;

// Used when the catalogue names no label for the tab. A key other than the two enterprise ones
// gets the personal label, so a new tab key needs its own branch here.
QString defaultTabLabel(const QString& key) {
  if (key == QStringLiteral("enterprise_traffic"))
    return localizedMessage(QStringLiteral("Traffic plans"), QStringLiteral("shopTabTraffic"));
  if (key == QStringLiteral("enterprise_custom"))
    return localizedMessage(QStringLiteral("Team plans"), QStringLiteral("shopTabCustom"));
  return localizedMessage(QStringLiteral("Personal plans"), QStringLiteral("shopTabPersonal"));
}

}  // namespace

// An unknown key gives nullopt, so the -1 of indexOf never reaches a caller as an index.
std::optional<int> shopTabIndex(const QString& key) {
  const qsizetype i = kShopTabKeys.indexOf(key);
  if (i < 0) return std::nullopt;
  return static_cast<int>(i);
}

// The order of the tests is the priority: loading hides an earlier error, and an error hides an
// upgrade-only request. An active request without a usable status card falls through to the normal
// tabs.
ShopBody selectShopBody(const ShopBodyInputs& in) {
  if (in.loading) return ShopBody::loading;
  if (in.errorText) return ShopBody::error;
  if (in.upgradeOnlyActive && in.cardUsable) return ShopBody::upgradeOnly;
  return ShopBody::tabs;
}

bool customPlanTableOpen(const std::optional<SeatPriceTable>& seats) {
  return seats && isSeatPriceTableUsable(*seats) && seats->customEnabled;
}

// Gives a descriptor for each key even when it has no plans, in the order of kShopTabKeys, so a
// position in the result equals what shopTabIndex returns for that key.
QList<ShopTabDescriptor> shopTabDescriptors(const ShopCatalog& catalog, PaymentConfirmSurface rule,
                                            const std::optional<SeatPriceTable>& seats, bool seatPreviewHeld) {
  // Without a purchase rule the plans are still listed; just the custom plan and the seat upgrade
  // are withheld.
  const bool canBuy = rule != PaymentConfirmSurface::none;
  QList<ShopTabDescriptor> tabs;
  for (const QString& key : kShopTabKeys) {
    ShopTabDescriptor tab;
    tab.key = key;
    // The first category with this key and a non-empty label wins; one with an empty label is
    // passed over, so a later duplicate can still supply it.
    for (const PlanCategory& category : catalog.categories) {
      if (category.key == key && !category.tabLabel.isEmpty()) {
        tab.label = category.tabLabel;
        break;
      }
    }
    if (tab.label.isEmpty()) tab.label = defaultTabLabel(key);
    // Plans are matched by their own category field, not by the category that holds them. A plan
    // listed under another category still lands in its tab, in catalogue order, and one whose
    // field matches no tab key appears nowhere.
    for (const PlanCategory& category : catalog.categories)
      for (const CatalogPlan& plan : category.plans)
        if (plan.category == key) tab.plans.append(plan);
    if (key == QStringLiteral("enterprise_custom")) {
      tab.customPlanAvailable = canBuy && customPlanTableOpen(seats);
      tab.seatUpgradeAvailable = canBuy && seatPreviewHeld;
    }
    tabs.append(tab);
  }
  return tabs;
}

// Builds the links to the tabs other than the current one. A tab without plans is left out, unless
// it is the custom tab with something to offer; that entry then has no subtitle.
QList<MorePlansEntry> morePlansEntries(const QList<ShopTabDescriptor>& tabs, const QString& current) {
  QList<MorePlansEntry> entries;
  for (const ShopTabDescriptor& tab : tabs) {
    if (tab.key == current) continue;
    const bool customOnly = tab.key == QStringLiteral("enterprise_custom") &&
                            (tab.customPlanAvailable || tab.seatUpgradeAvailable);
    if (tab.plans.isEmpty() && !customOnly) continue;
    MorePlansEntry entry{tab.key, tab.label, std::nullopt};
    if (!tab.plans.isEmpty()) {
      const QString count = localizedMessage(QStringLiteral("Plans: %1"), QStringLiteral("shopPlanCount")).arg(QString::number(tab.plans.size()));
      // With custom plans on offer the subtitle gives just the count, since a lowest price taken
      // from the listed plans would not cover them.
      if (tab.customPlanAvailable) {
        entry.subtitle = count;
      } else {
        // The list is not empty here, so its first price can seed the minimum: prices of 1990 and
        // 990 fen give 990.
        qint64 lowest = tab.plans.first().priceFen;
        for (const CatalogPlan& plan : tab.plans) lowest = std::min(lowest, plan.priceFen);
        entry.subtitle = localizedMessage(QStringLiteral("Plans: %1 · from ¥%2"), QStringLiteral("shopPlanCountFrom")).arg(QString::number(tab.plans.size()), formatYuan(lowest));
      }
    }
    entries.append(entry);
  }
  return entries;
}

bool isOpenableServiceUrl(const QString& url) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  return parsed.isValid() && (scheme == QStringLiteral("https") || scheme == QStringLiteral("http")) &&
         !parsed.host().isEmpty();
}

// Banners come out in a fixed order: expiry, traffic, upgrade. The key tested against the
// dismissed set must be the same string the banner carries, or dismissing it would not hide it.
// The purchase rule affects the upgrade banner alone; the two warnings show without it.
QList<ShopBanner> shopBanners(const std::optional<UpgradeInfo>& info, const std::optional<ShopCatalog>& catalog,
                              PaymentConfirmSurface rule, const QSet<QString>& dismissed) {
  QList<ShopBanner> banners;
  if (!info) return banners;
  const QString compare = catalog ? catalog->marketing.compareUrl : QString();
  if (info->expireWarning.show && !dismissed.contains(QStringLiteral("expire"))) {
    banners.append({QStringLiteral("expire"),
                    info->expireWarning.level == QStringLiteral("danger") ? ShopBanner::Tone::danger
                                                                          : ShopBanner::Tone::warning,
                    localizedMessage(QStringLiteral("Plan expires soon"), QStringLiteral("shopBannerExpireTitle")),
                    info->expireWarning.message, compare});
  }
  if (info->trafficWarning.show && !dismissed.contains(QStringLiteral("traffic"))) {
    banners.append({QStringLiteral("traffic"), ShopBanner::Tone::danger,
                    localizedMessage(QStringLiteral("Traffic running low"), QStringLiteral("shopBannerTrafficTitle")),
                    info->trafficWarning.message, QString()});
  }
  if (info->hasUpgrade && info->canUpgrade && rule != PaymentConfirmSurface::none &&
      !dismissed.contains(QStringLiteral("upgrade"))) {
    banners.append(
        {QStringLiteral("upgrade"), ShopBanner::Tone::upgrade,
         localizedMessage(QStringLiteral("Limited-time upgrade"), QStringLiteral("shopBannerUpgradeTitle")),
         localizedMessage(QStringLiteral("The remaining time is worth about ¥%1; an upgrade only costs the difference"),
                          QStringLiteral("shopBannerUpgradeText")).arg(formatYuan(info->remainingValueFen)),
         compare});
  }
  return banners;
}

// An exact count of seconds wins when it is at least 1; otherwise whole days are converted, so 0
// seconds with 3 days gives 259,200.
qint64 summaryRemainingSeconds(const UserSummary& user) {
  return user.expireSeconds >= 1 ? user.expireSeconds : user.classExpireDays * kDaySeconds;
}

// A negative class means it has to be derived: 3 for an unlimited account, 0 for others. Zero and
// above pass unchanged.
qint64 summaryUserClass(const UserSummary& user) {
  if (user.userClass < 0) return user.isUnlimited ? 3 : 0;
  return user.userClass;
}

// Settles the account's state first, then derives the title, hint and chips from it, so they all
// rest on the same flags.
ShopAccountSummary shopAccountSummary(const UserSummary& user) {
  ShopAccountSummary s;
  const bool hasPlan = user.hasBought || user.isUnlimited;
  const qint64 remaining = summaryRemainingSeconds(user);
  // An unlimited account counts as lasting only when no source gives it an end. With planExpire
  // set and no time remaining it is expired instead.
  const bool lasting = user.isUnlimited && user.planExpire <= 0 && remaining <= 0;
  const bool statusBlocked = user.accountStatus != QStringLiteral("active");
  const bool expired = hasPlan && !lasting && remaining <= 0;
  s.blocked = statusBlocked || expired || !hasPlan;

  QString remainingText;
  // Lasting must be tested first: its remaining time is also zero or less and would otherwise read
  // as expired. Days are rounded down, so 86,399 seconds reads as expiring today and 172,799 as 1
  // day left.
  if (lasting) {
    remainingText = localizedMessage(QStringLiteral("No expiry"), QStringLiteral("shopRemainingLasting"));
  } else if (remaining <= 0) {
    remainingText = localizedMessage(QStringLiteral("Expired"), QStringLiteral("shopRemainingExpired"));
  } else if (remaining < kDaySeconds) {
    remainingText = localizedMessage(QStringLiteral("Expires today"), QStringLiteral("shopRemainingToday"));
  } else {
    remainingText = localizedMessage(QStringLiteral("%1 days left"), QStringLiteral("shopRemainingDays")).arg(QString::number(remaining / kDaySeconds));
  }

  const QString planLabel =
      !user.planName.isEmpty() ? user.planName
                               : localizedMessage(QStringLiteral("No plan"), QStringLiteral("shopNoPlan"));
  // A restriction outranks a missing plan, which outranks expiry, so an account with several
  // problems shows the first. The hint is set in these three cases and not for an account in
  // order.
  if (statusBlocked) {
    s.title = localizedMessage(QStringLiteral("The account is restricted"), QStringLiteral("shopAccountRestricted"));
    s.hint = localizedMessage(QStringLiteral("The account card on the home page says why."),
                              QStringLiteral("shopAccountRestrictedHint"));
  } else if (!hasPlan) {
    s.title = localizedMessage(QStringLiteral("No plan bought yet"), QStringLiteral("shopAccountNoPlan"));
    s.hint = localizedMessage(QStringLiteral("Buy a plan below to unlock every line."), QStringLiteral("shopAccountNoPlanHint"));
  } else if (expired) {
    s.title = localizedMessage(QStringLiteral("The plan has expired"), QStringLiteral("shopAccountExpired"));
    s.hint = localizedMessage(QStringLiteral("Renew or buy a plan to keep using the service."),
                              QStringLiteral("shopAccountExpiredHint"));
  } else {
    s.title = planLabel + QStringLiteral(" · ") + remainingText;
  }

  s.chips.append({planLabel, false});
  if (!lasting) {
    // The limit is inclusive: 604,800 seconds still counts as soon, 604,801 does not.
    const bool soon = user.expireSeconds >= 1 && user.expireSeconds <= kExpirySoonSeconds;
    s.chips.append({remainingText, s.blocked || soon});
  }
  // Limited traffic is shown even for a blocked account, for example 12.34 of 100 as "12.3/100G".
  // The chips for unlimited or dedicated service appear only when the account is not blocked.
  const bool trafficLimited = user.trafficTotalGb > 0 && !user.isUnlimited;
  if (trafficLimited) {
    s.chips.append({QString::number(user.trafficUsedGb, 'f', 1) + QStringLiteral("/") +
                        QString::number(user.trafficTotalGb, 'f', 0) + QStringLiteral("G"),
                    false});
  } else if (!s.blocked) {
    s.chips.append({user.isUnlimited
                        ? localizedMessage(QStringLiteral("Unlimited traffic"), QStringLiteral("shopUnlimitedTraffic"))
                        : localizedMessage(QStringLiteral("Dedicated service"), QStringLiteral("shopDedicatedService")),
                    false});
  }
  return s;
}

// The match is exact and case-sensitive; an empty or unknown code is not an enterprise one.
bool isEnterpriseClassCode(const QString& planType) {
  static const QStringList codes = {QStringLiteral("EF"), QStringLiteral("ES"), QStringLiteral("EL"),
                                    QStringLiteral("CP"), QStringLiteral("CI"), QStringLiteral("CO")};
  return codes.contains(planType);
}

// EF is also among the enterprise codes, so it has to be tested before them or it would open tab
// 2. The results are fixed positions, so a change in the order of the tabs must be repeated here.
int suggestedShopTab(const QString& planType) {
  if (planType == QStringLiteral("EF")) return 1;
  if (isEnterpriseClassCode(planType)) return 2;
  return 0;
}

// Cuts the name at the first bracket. A name that begins with the bracket is kept whole, because
// cutting at 0 would leave an empty title.
QString planCardTitle(const QString& name) {
  const qsizetype cut = name.indexOf(QStringLiteral("【"));
  return cut > 0 ? name.left(cut) : name;
}

// 1200 fen shows as 12, while 1250 goes through formatYuan. An empty duration adds no separator.
QString upgradeLabel(qint64 upgradeAmountFen, const QString& durationLabel) {
  // Whole yuan only when whole: a rounded-down amount would show less than
  // the charge.
  const QString amount = upgradeAmountFen % 100 == 0 ? QString::number(upgradeAmountFen / 100)
                                                     : formatYuan(upgradeAmountFen);
  QString label = localizedMessage(QStringLiteral("Upgrade ¥%1"), QStringLiteral("shopUpgradeAmount")).arg(amount);
  if (!durationLabel.isEmpty()) label += QStringLiteral(" · ") + durationLabel;
  return label;
}

// Blank pieces are dropped, so "a | | b" gives two chips and an empty description none.
QStringList planFeatureChips(const QString& description) {
  QStringList chips;
  for (const QString& piece : description.split(QLatin1Char('|'))) {
    const QString trimmed = piece.trimmed();
    if (!trimmed.isEmpty()) chips.append(trimmed);
  }
  return chips;
}

// Each plan gets one of the two texts; whether it should carry a badge at all is not decided here.
// The marker is looked for in the plan's unshortened name.
QString planBadgeText(const CatalogPlan& plan) {
  if (plan.name.contains(QStringLiteral("热销")))
    return localizedMessage(QStringLiteral("Best seller"), QStringLiteral("shopBadgeHot"));
  return localizedMessage(QStringLiteral("Recommended"), QStringLiteral("shopBadgeRecommended"));
}

}  // namespace quorvex
