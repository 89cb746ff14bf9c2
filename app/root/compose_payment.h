#pragma once
// The payment page of an order, for the shop page's views.
#include "screens/shop/shop_page_views.h"

namespace quorvex {

class AppContext;

void fillPaymentViews(AppContext& context, ShopPageViews& views);

}  // namespace quorvex
