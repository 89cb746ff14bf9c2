#pragma once
// The enterprise views of the shop page: the custom plan entry and its
// sheets, the seat upgrade, the split-payment page and the sync progress.
#include "screens/shop/shop_page_views.h"

namespace quorvex {

class AppContext;

void fillSeatViews(AppContext& context, ShopPageViews& views);

}  // namespace quorvex
