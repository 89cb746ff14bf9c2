#pragma once
// The shop's services joined to the rest of the client: the account refresh
// loads the shop's data, the start and every return to the foreground ask
// after an open split payment, and a sign-in boundary resets the shop's data
// and drops the intent answers still on their way.
#include "account/account_boundary.h"
#include "account/account_refresh.h"
#include "startup/attach_sequence.h"
#include "state/app_lifecycle.h"

namespace quorvex {

class AppContext;

// The account refresh's plan data leg.
void composeShopRefresh(AppContext& context, AccountRefreshLegs& legs);
void composeShopAttach(AppContext& context, AttachPorts& ports);
void composeShopResume(AppContext& context, ResumeSteps& steps);
// Wraps the boundary hooks already set: the shop resets after them.
void joinShopBoundary(AppContext& context, AccountBoundaryHooks& hooks);
// The purchase flows' ports: the account refresh after a purchase, the
// session, the web host of checkout pages and the status card's rule.
// purchaseSynced: a paid purchase's account refresh answered (the status
// card refreshes).
void composeShopFlows(AppContext& context, AccountRefresh* refresh,
                      std::function<PaymentConfirmSurface()> purchaseSurface, std::function<void()> purchaseSynced);

}  // namespace quorvex
