#pragma once
// The shop tab's page joined to the client: the shop's services, the status
// card's purchase rule and upgrade offers, the sign-in, the shell's current
// page, and the views the payment and seat compositions fill.
#include <QtGlobal>
#include <functional>

class QWidget;

namespace quorvex {

class AccountRefresh;
class AppContext;
class AppController;
class AppLifecycleHandler;
struct HomeContext;

// The shop page over the shop's services, inside `parent`; `views` are the
// pages and sheets the payment and seats compositions fill.
QWidget* buildShopPage(AppContext& context, AppController& controller, HomeContext* home, AccountRefresh* refresh,
                       AppLifecycleHandler* lifecycle, struct ShopPageViews views, QWidget* parent = nullptr);
// The dashboard's pending order cards; a tap runs `openOrder` with the
// order's id.
QWidget* buildPendingOrderBanner(AppContext& context, QWidget* parent, std::function<void(qint64)> openOrder);

}  // namespace quorvex
