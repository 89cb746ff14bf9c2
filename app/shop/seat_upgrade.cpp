/*
 * Opens the seats sheet with the known balance and reloads the shop only after an upgrade, if the
 * page still stands.
 */
#include "shop/seat_upgrade.h"

#include "shop/shop_services.h"

namespace quorvex {

QCoro::Task<> runSeatUpgrade(ShopData* shop, std::function<QCoro::Task<bool>(qint64 balanceFen)> openSheet,
                             std::function<bool()> pageStands) {
  if (!pageStands()) co_return;
  const auto& catalog = shop->state.value().catalog;
  // Copied before the first wait; 0 without a catalogue.
  const qint64 balanceFen = catalog ? catalog->userSummary.balanceFen : 0;
  auto opening = openSheet(balanceFen);
  const bool upgraded = co_await std::move(opening);
  if (!upgraded || !pageStands()) co_return;
  auto refreshing = shop->refresh(true);
  co_await std::move(refreshing);
}

}  // namespace quorvex
