#pragma once
// The customer-service chat and the in-app messages joined to the client:
// the chat the exit and the tray ask (its activity marker, its in-window
// opening), and the session boundary's reset of the chat, which has no web
// view on this desktop.
//
//   ports.support = &composeSupport(context);
//   joinSupportBoundary(hooks);
#include "account/account_boundary.h"

namespace quorvex {

class AppContext;
class SupportChatManager;

SupportChatManager& composeSupport(AppContext& context);

void joinSupportBoundary(AccountBoundaryHooks& hooks);

}  // namespace quorvex
