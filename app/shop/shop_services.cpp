#include "shop/shop_services.h"

#include "api/api_client.h"
#include "foundation/app_context.h"

namespace quorvex {

PurchaseIntentService::PurchaseIntentService(AppContext& context)
    : api_(&context.service<ApiClient>()) {}

}  // namespace quorvex
