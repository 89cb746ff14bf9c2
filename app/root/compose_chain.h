#pragma once
// The chained proxy and the internal network joined into the running
// client: the proxy-chain and internal-network services behind the
// subscription's chain injection, the apply, the account scope switch and
// sign-out's offer to clear a saved exit, and the two pages opened on the
// navigator of the page that asks.
#include <QWidget>
#include <functional>
#include <memory>

#include "account/scope_switch.h"
#include "screens/chain/chain_page_openers.h"

namespace quorvex {

class AppContext;
class AppController;
struct AccountScreenPorts;

// The two entries other pages call: `ChainPageOpeners`
// (screens/chain/chain_page_openers.h), installed in the context.

// The services' joins and the openers; `push` shows a sub-page.
void composeChain(AppContext& context, const std::shared_ptr<AppController>& controller,
                  std::function<void(QWidget*)> push);

// The account screens' chained-exit members (sign-out's offer to clear it).
void joinAccountScreenChain(AppContext& context, AccountScreenPorts& account);

// The scope switch's side of both services: loads in flight are dropped,
// the moved data is published, the wipe raises the generation and then
// clears in the service's lane.
void joinChainScopeSwitch(AppContext& context, ScopeSwitchPorts& ports);

}  // namespace quorvex
