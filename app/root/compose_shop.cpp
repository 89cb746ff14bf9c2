/*
 * Connects the shop's services to the account refresh, the start, the resume and the session
 * boundary, and gives the purchase flows the ports they call out through. Each composing function
 * looks its services up once and stores callbacks that keep raw pointers to them, so the services
 * must outlive those callbacks. The small coroutines at the top turn a service's answer into the
 * yes or no, or the plain completion, that the registering side takes.
 */
#include "root/compose_shop.h"

#include "account/auth_service.h"
#include "api/session_generation.h"
#include "api/endpoint_service.h"
#include "foundation/app_context.h"
#include "foundation/port_audit.h"
#include "foundation/logging/app_log.h"
#include "shop/shop_flows.h"
#include "shop/shop_services.h"

namespace quorvex {
namespace {

QCoro::Task<bool> refreshShopData(ShopData* shop, bool force) {
  auto awaited1 = shop->refresh(force);
  const std::optional<ShopCatalog> catalog = co_await std::move(awaited1);
  // Only the presence of a catalog counts: a catalog with nothing in it still reports true, an
  // empty optional reports false.
  co_return catalog.has_value();
}

QCoro::Task<> refreshPendingPurchases(PurchaseIntentService* intents) {
  auto awaited3 = intents->refreshPendingIntent();
  const std::optional<PurchaseIntent> pending = co_await std::move(awaited3);
  // The answer is dropped on purpose: a found intent and none at all end this step the same way.
  Q_UNUSED(pending);
}

QCoro::Task<bool> refreshAfterPurchase(AccountRefresh* refresh) {
  auto awaited4 = refresh->refresh(AccountRefreshSource::purchaseSuccess, true, true, true);
  const AccountRefreshResult r = co_await std::move(awaited4);
  co_return r.ok;
}

}  // namespace

void composeShopFlows(AppContext& context, AccountRefresh* refresh,
                      std::function<PaymentConfirmSurface()> purchaseSurface, std::function<void()> purchaseSynced) {
  AuthService* auth = &context.service<AuthService>();
  EndpointService* endpoints = &context.service<EndpointService>();
  ShopFlowPorts& ports = context.service<ShopFlows>().ports();
  ports.refreshAfterPurchase = [refresh] { return refreshAfterPurchase(refresh); };
  ports.purchaseSurface = std::move(purchaseSurface);
  ports.purchaseSynced = std::move(purchaseSynced);
  ports.webHost = [endpoints] { return endpoints->reachableWebHost(); };
  // 0 stands for nobody signed in, so callers must not take it for a real id.
  ports.cachedUserId = [auth]() -> qint64 { return auth->currentUser() ? auth->currentUser()->id : 0; };
  ports.authGeneration = [auth] { return auth->currentGeneration(); };
  ports.generationActive = [auth](quint64 generation) { return isAuthGenerationActive(*auth, generation); };
  ports.openUrl = [endpoints](QString url) { endpoints->launchExternal(url, true); };
  // Runs after the assignments above, and on the flows' own ports, since `ports` is a reference.
  context.require<PortAudit>().check(QStringLiteral("ShopFlowPorts"), ports);
}

void composeShopRefresh(AppContext& context, AccountRefreshLegs& legs) {
  ShopData* shop = &context.service<ShopData>();
  legs.add(AccountRefreshLeg::plans, QStringLiteral("ShopData.refresh"),
           [shop](bool force) { return refreshShopData(shop, force); });
}

void composeShopAttach(AppContext& context, AttachPorts& ports) {
  AuthService* auth = &context.service<AuthService>();
  PurchaseIntentService* intents = &context.service<PurchaseIntentService>();
  ports.pendingPurchase = [auth, intents] {
    // The sign-in is read when the probe runs, not when it is composed.
    return probePendingIntentAtStart(intents, auth->currentUser().has_value());
  };
}

void composeShopResume(AppContext& context, ResumeSteps& steps) {
  PurchaseIntentService* intents = &context.service<PurchaseIntentService>();
  steps.addAfterAccountRefresh(QStringLiteral("pending purchases refresh"),
                               [intents] { return refreshPendingPurchases(intents); });
}

void joinShopBoundary(AppContext& context, AccountBoundaryHooks& hooks) {
  ShopData* shop = &context.service<ShopData>();
  PurchaseIntentService* intents = &context.service<PurchaseIntentService>();
  ShopFlows* flows = &context.service<ShopFlows>();
  // Copied before the assignment below replaces the hook; it may be empty, hence the test inside.
  // Joining twice on the same hooks would run the shop's resets twice, and a later plain
  // assignment to the hook would drop them.
  auto before = hooks.resetAuthBoundaryServices;
  hooks.resetAuthBoundaryServices = [before, shop, flows, intents] {
    if (before) before();
    shop->reset();
    flows->resetForAccount();
    intents->resetForAuthBoundary();
  };
}

}  // namespace quorvex
