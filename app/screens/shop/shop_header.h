#pragma once
// The views above the shop's tabs: the purchase rule notice, the account
// summary card, the level display card and the dismissible status banners.
#include <QWidget>
#include <functional>

#include "models/enums/service_enums.h"
#include "screens/shop/shop_page_model.h"
#include "shop/shop_records.h"

namespace quorvex {

// None for in-app; the web rule's button runs onOpenWeb.
QWidget* purchaseRuleNotice(PaymentConfirmSurface rule, std::function<void()> onOpenWeb);
QWidget* accountSummaryCard(const UserSummary& user);
// None when the list is empty.
QWidget* levelDisplayCard(const QList<LevelDisplayRow>& rows);
QWidget* statusBanner(const ShopBanner& banner, std::function<void()> onCompare, std::function<void()> onClose);

}  // namespace quorvex
