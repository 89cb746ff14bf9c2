/*
 * Builds the shop page and the dashboard's pending order banner by gathering services and wrapping
 * the rest of the client in port callbacks. The page reads the status card, the sign-in and the
 * web host through these callbacks at the moment it asks, so it sees current values and not those
 * of build time. The watch ports return a handle that stands for the subscription, and the page
 * has to keep that handle to go on being told. The home context, the status cards and the
 * lifecycle handler may each be null, and the ports that depend on them then do less or stay
 * unset.
 */
#include "root/compose_shop_page.h"

#include <QObject>

#include "account/auth_service.h"
#include "foundation/app_context.h"
#include "foundation/port_audit.h"
#include "foundation/async/clock.h"
#include "screens/home/home_sources.h"
#include "screens/home/status_card/status_card_controller.h"
#include "screens/home/status_card/status_card_view.h"
#include "screens/shop/pending_order_banner.h"
#include "screens/shop/shop_page.h"
#include "shop/shop_flows.h"
#include "shop/shop_intent_bus.h"
#include "shop/shop_services.h"
#include "state/app_controller.h"
#include "state/app_lifecycle.h"

namespace quorvex {

namespace {

// Turns the status card's current entry into the rule for buying. Without a status card the
// default rule applies, the same one the in-app shop case falls through to.
ShopPurchaseRule ruleOf(const StatusCardController* cards) {
  if (!cards) return {};
  const StatusCardView& view = cards->view();
  switch (purchaseEntry(view)) {
    case PurchaseEntry::none: return {PaymentConfirmSurface::none, {}};
    // A web entry without a path still yields the web rule, with an empty path.
    case PurchaseEntry::webPage: return {PaymentConfirmSurface::web, view.path.value_or(QString())};
    case PurchaseEntry::inAppShop: break;
  }
  return {};
}

// Collects what the shop needs from the status card. The plan key comes from the sign-in and is
// set even without a card; for example plan type "pro" with class 2 gives "pro|2", so a change in
// either part changes the key.
ShopCardView cardOf(const StatusCardController* cards, const AuthService* auth) {
  ShopCardView out;
  if (const auto user = auth->currentUser())
    out.accountPlanKey = user->planType + QLatin1Char('|') + QString::number(user->userClass);
  if (!cards) return out;
  const StatusCardView& view = cards->view();
  out.usable = view.active;
  // Appends the shop ids of every upgrade action and passes over other kinds of action. Nothing
  // removes duplicates, so an id offered by two notices appears twice.
  auto collect = [&out](const StatusNotice& notice) {
    for (const StatusAction& action : notice.actions)
      if (const auto* upgrade = std::get_if<UpgradeAction>(&action)) out.upgradeTargets.append(upgrade->shopIds);
  };
  // The primary notice goes first, so its targets lead the list.
  if (view.primary) collect(*view.primary);
  for (const StatusNotice& notice : view.notices) collect(notice);
  return out;
}

}  // namespace

QWidget* buildShopPage(AppContext& context, AppController& controller, HomeContext* home, AccountRefresh* refresh,
                       AppLifecycleHandler* lifecycle, ShopPageViews views, QWidget* parent) {
  AuthService* auth = &context.service<AuthService>();
  StatusCardController* cards = home ? home->statusCards : nullptr;

  ShopPageServices services;
  services.data = &context.service<ShopData>();
  services.flows = &context.service<ShopFlows>();
  services.intents = &context.service<ShopIntentBus>();
  services.purchases = &context.service<PurchaseIntentService>();
  services.clock = &context.service<ClockService>().clock();
  services.state = &controller.state();

  ShopPagePorts ports;
  ports.purchaseRule = [cards] { return ruleOf(cards); };
  ports.statusCard = [cards, auth] { return cardOf(cards, auth); };
  ports.watchStatusCard = [cards](std::function<void()> onChange) -> std::shared_ptr<void> {
    if (!cards) return nullptr;
    auto connection = std::make_shared<QMetaObject::Connection>(
        QObject::connect(cards, &StatusCardController::viewChanged, cards, std::move(onChange)));
    // The deleter holds its own copy of `connection`, which keeps the connection object alive
    // until the handle's last owner lets go; only then is the signal disconnected.
    return std::shared_ptr<void>(connection.get(), [connection](void*) { QObject::disconnect(*connection); });
  };
  ports.userId = [auth]() -> std::optional<qint64> {
    if (const auto user = auth->currentUser()) return user->id;
    return std::nullopt;
  };
  ports.authGeneration = [auth] { return auth->currentGeneration(); };
  if (home) {
    // The pointer is kept, not a copy of the ports, so a home port that is filled in after this
    // page was built is still found when the user taps.
    HomePorts* homePorts = &home->ports;
    // Through the status card: one open at a time, on the web host, and
    // only the paths its lists allow.
    ports.openPurchaseWeb = [cards, homePorts](QString path) {
      if (cards) cards->openWebPage(path, QStringLiteral("shop"));
      else if (homePorts->openWebPage) homePorts->openWebPage(path, QStringLiteral("shop"));
    };
    ports.openUserCenter = [homePorts] {
      if (homePorts->openUserSite) homePorts->openUserSite();
    };
    ports.openChat = [homePorts] {
      if (homePorts->openChat) homePorts->openChat();
    };
  }
  ShopFlows* flows = services.flows;
  ports.visibleRefresh = [flows, refresh](std::shared_ptr<ShopFlowHost> host) {
    // Started and not awaited: the page does not learn when the refresh ends.
    SharedTask<>::start(flows->refreshOnShopVisible(std::move(host), refresh));
  };
  ports.watchAccount = [auth](std::function<void()> onChange) -> std::shared_ptr<void> {
    // The notifier calls only on later changes of the user, not for the current one, and stops
    // when the handle is destroyed.
    return std::make_shared<QPropertyNotifier>(auth->bindableCurrentUser().addNotifier(std::move(onChange)));
  };
  ports.watchResume = [lifecycle](std::function<void()> onResume) -> std::shared_ptr<void> {
    if (!lifecycle) return nullptr;
    return lifecycle->listen([onResume](AppLifecycleState state) {
      if (state == AppLifecycleState::resumed) onResume();
    });
  };
  ports.openExternal = [flows](QString url) {
    if (flows->ports().openUrl) flows->ports().openUrl(url);
  };
  ports.webHost = [flows] { return probedWebHost(flows); };

  PortAudit& audit = context.require<PortAudit>();
  audit.check(QStringLiteral("ShopPagePorts"), ports);
  audit.check(QStringLiteral("ShopPageViews"), views);
  return new ShopPage(services, std::move(ports), std::move(views), parent);
}

QWidget* buildPendingOrderBanner(AppContext& context, QWidget* parent, std::function<void(qint64)> openOrder) {
  return new PendingOrderBanner(context.service<PurchaseIntentService>(),
                                [openOrder](qint64 intentId, bool) {
                                  // The banner's second argument is dropped; the opener needs only
                                  // the order's id.
                                  if (openOrder) openOrder(intentId);
                                },
                                parent);
}

}  // namespace quorvex
