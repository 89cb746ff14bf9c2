#include "root/compose_shop_seats.h"

namespace quorvex {

void fillSeatViews(AppContext& /*context*/, ShopPageViews& /*views*/) {}

}  // namespace quorvex
