#pragma once
// The app updates joined to the client: the update controller with its
// service request, browser and dialog, the manual check of the tools tile,
// the account page and the sign-in page, and the tools destination's dot
// while an update waits to be installed.
//
//   composeUpdates(context);                         // before the attach
//   joinAccountScreenUpdates(context, account);
//   ports.updateBadge = updateBadge(context);
//   watches_ << followUpdateBadge(context, shell);
#include <QPointer>
#include <functional>
#include <memory>

namespace quorvex {

class AppContext;
class AppShell;
class AppLifecycleHandler;
class AccountRefresh;
struct AccountScreenPorts;
struct SigninRequests;
class SessionStartSteps;
class SignOutListener;

void composeUpdates(AppContext& context);
void joinAccountScreenUpdates(AppContext& context, AccountScreenPorts& account);
// The sign-in pages' update action runs the same guarded check.
void joinSigninUpdates(SigninRequests& requests);
// Hints are handled from each session's start until its sign-out.
// The start-up checks wait for the account refresh first.
void joinUpdateSessionStart(AppContext& context, SessionStartSteps& steps, std::function<bool()> windowVisible,
                            AccountRefresh* accountRefresh);
void joinUpdateSignOut(AppContext& context, SignOutListener& listener);

std::function<bool()> updateBadge(AppContext& context);

// The shell's window reports and the application's lifecycle reach the
// post-update notice's exposure count (held while the lifecycle stands).
void noteUpdateWindowVisibility(AppContext& context, bool visible);
std::shared_ptr<void> followUpdateExposureLifecycle(AppContext& context, AppLifecycleHandler& lifecycle);

// Redraws the shell's dot on every change of the update state while held.
std::shared_ptr<void> followUpdateBadge(AppContext& context, QPointer<AppShell> shell);

}  // namespace quorvex
