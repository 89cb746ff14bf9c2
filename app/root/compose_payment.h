#pragma once
// The payment confirmation ("我已支付") joined to the client: the one
// controller with its account refresh and the lifecycle, the account
// screens' shop and status-card members, the dashboard's confirmation flags,
// the account status panel of the placeholder and the account card, the
// block dialog's openers and the improvement notice's questions; and the
// payment page of an order, for the shop page's views.
#include <QPropertyNotifier>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "screens/account/account_ports.h"
#include "screens/home/home_sources.h"
#include "screens/shop/shop_page_views.h"

namespace quorvex {

class AccountImprovedHost;
class AccountRefresh;
class AppContext;
class AppLifecycleHandler;
class StatusCardController;

// What the joins hold for as long as the client stands.
struct PaymentJoins {
  std::vector<std::shared_ptr<void>> holds;
  std::vector<QPropertyNotifier> notifiers;
  ~PaymentJoins();
};

struct PaymentJoinInputs {
  AccountRefresh* refresh = nullptr;
  AppLifecycleHandler* lifecycle = nullptr;
  HomeSources* sources = nullptr;
  StatusCardController* cards = nullptr;
  // The dashboard's improvement notice, when the dashboard is built.
  std::function<AccountImprovedHost*()> improvementHost;
  // "inactive_dashboard", "covered_dashboard", "root_route" or none.
  std::function<std::optional<QString>()> coverReason;
  // The widget the block dialog opens over.
  std::function<QWidget*()> dialogHost;
  // The shell's shop page, with no intent of its own.
  std::function<void()> showShop;
  // Whether the dashboard has a profile (the account card's panel).
  std::function<bool()> hasProfile;
};

std::unique_ptr<PaymentJoins> composePayment(AppContext& context, PaymentJoinInputs inputs, HomePorts& home,
                                             AccountImprovedPorts& improvement);

// The block dialog over `opener` for the current reason; nothing unblocked.
void openAccountBlockDialog(AppContext& context, QWidget* opener, AccountBlockDialogOpener entry);

void fillPaymentViews(AppContext& context, ShopPageViews& views);

// The account screens' shop and status-card members: the payment
// confirmation (installed by composePayment), the status card, the shop.
void joinAccountScreenShop(AppContext& context, AccountScreenPorts& account, AccountRefresh* refresh,
                           StatusCardController* cards, std::function<void()> showShop);

}  // namespace quorvex
