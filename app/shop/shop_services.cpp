#include "shop/shop_services.h"

#include "api/api_client.h"
#include "foundation/app_context.h"
#include "state/state_container.h"

namespace quorvex {

PurchaseIntentService::PurchaseIntentService(AppContext& context)
    : api_(&context.service<ApiClient>()) {}

bool isShopPageVisible(bool isShopTab, bool routeIsCurrent, const StateContainer& state) {
  if (!isShopTab) return routeIsCurrent;
  return routeIsCurrent && state.currentPageLabelProvider.value() == PageLabel::shop;
}

}  // namespace quorvex
