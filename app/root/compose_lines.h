#pragma once
// The lines joined to the client: the fenced line selection, the region
// failover manager and its policy refresh installed with their ports; the
// failover boot at the session's start; the sign-out steps; the answers'
// meta owners ("failover" and the sniffer switches); the subscription's
// proxy renames; every applied configuration dropping the failed-over
// states; the delay store and tests with the core's own delay reports;
// the proxies pages choosing and testing delays through the lines, and
// naming a failover's stand-in; a selector without a stored choice taking
// the core's first line; leaving the lines page storing the current group.
//
//   lines_ = composeLines(context, controller, *signOut_);
//   joinLineSelection(context, proxiesPorts);
// The steps the lines register themselves are `installLines`
// (lines/lines_install.h).
//   joinAccountScreenLines(context, accountPorts);
#include <functional>
#include <memory>


namespace quorvex {

class AppContext;
class AppController;
class SignOutListener;
struct ProxiesPorts;
struct AccountScreenPorts;
class AppLifecycleHandler;

// What stays joined while held (the proxy state's and the page's watches,
// the core's delay reports into the store).
std::shared_ptr<void> composeLines(AppContext& context, std::shared_ptr<AppController> controller,
                                   SignOutListener& signOut);

// The proxies pages' choice goes through the line selection, their delay
// tests through the delay-test manager.
void joinLineSelection(AppContext& context, ProxiesPorts& ports);

// The account screens' status view and block come from the lines'
// account status.
void joinAccountScreenLines(AppContext& context, AccountScreenPorts& account);

// The line prompts wait while the app is in the background and for the
// quiet window after it returns; held while it should follow.
std::shared_ptr<void> followLinesLifecycle(AppContext& context, AppLifecycleHandler& lifecycle);

// The services composeLines installed, taken down again.
void removeLines(AppContext& context);

}  // namespace quorvex
