#include "root/compose_payment.h"

namespace quorvex {

void fillPaymentViews(AppContext& /*context*/, ShopPageViews& /*views*/) {}

}  // namespace quorvex
