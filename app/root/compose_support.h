#pragma once
// The customer-service chat and the in-app messages joined to the client:
// the chat page in the window and its way to the service's web site, every
// "contact us" of the screens, the chat the exit and the tray ask, and the
// session boundary's end of the chat.
//
//   composeSupportChat(context, &window);
//   ports.support = &composeSupport(context);
//   joinSupportBoundary(context, hooks);
#include <qcoro/qcorotask.h>

#include <QWidget>
#include <functional>

#include "account/account_boundary.h"

namespace quorvex {

class AppContext;
class SignOutListener;
class SupportChatManager;
struct AccountScreenPorts;
struct HomePorts;
class ToolsRows;

SupportChatManager& composeSupport(AppContext& context);

// The chat page and the messages' pop-up go over `window`; the site opens
// through the endpoint service.
void composeSupportChat(AppContext& context, QWidget* window);

// The messages: started with the session, stopped at sign-out, fetched
// when an answer's meta names a new revision.
void composeSupportMessages(AppContext& context, SignOutListener& signOut);

// Home is shown: once `tour` is done, the pending forced message pops up,
// and from then on every new list is checked for one until sign-out.
QCoro::Task<> showMessagesAfterTour(AppContext* context, QCoro::Task<> tour);

void joinSupportBoundary(AppContext& context, AccountBoundaryHooks& hooks);

// The chat of the dashboard, the tools page and the account screens; the
// tools page's message centre and its unread badge.
// The dashboard's "使用帮助" pushes the help page through `pushPage`.
void joinSupportHome(AppContext& context, HomePorts& ports, std::function<void(QWidget* page)> pushPage);
void joinSupportTools(AppContext& context, ToolsRows& rows, std::function<void(QWidget* page)> pushPage);
void joinAccountScreenSupport(AppContext& context, AccountScreenPorts& ports);

}  // namespace quorvex
