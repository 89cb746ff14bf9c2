#pragma once
// The enterprise views of the shop page: the custom plan entry and its
// sheets, the seat upgrade, the split-payment page and the sync progress.
#include <functional>

#include "screens/shop/shop_page_views.h"

namespace quorvex {

class AppContext;

// openMembers: the member management web page through the status card's
// guarded opener; without one the flows' own web opener is used.
void fillSeatViews(AppContext& context, ShopPageViews& views, std::function<void()> openMembers = {});

}  // namespace quorvex
