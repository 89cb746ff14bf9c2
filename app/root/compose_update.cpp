/*
 * Installs the update controller and the post-update notice in the application context and
 * connects them to the API client, the browser, the dialog and the account screens. Both
 * controllers share one state store and one revocation registry. composeUpdates comes first,
 * because the join functions that fetch either controller by type expect to find it installed. The
 * closures keep raw pointers to the context or its services, so they must not be called once those
 * are gone.
 */
#include "root/compose_update.h"

#include <QPropertyNotifier>
#include <stdexcept>

#include "foundation/port_audit.h"
#include "api/api_client.h"
#include "api/api_endpoint_settings.h"
#include "api/endpoint_service.h"
#include "account/session_start.h"
#include "account/account_refresh.h"
#include "account/auth_service.h"
#include "api/domain_resolver.h"
#include "account/sign_out_listener.h"
#include "foundation/app_context.h"
#include "foundation/app_version.h"
#include "foundation/logging/app_log.h"
#include "platform/browser_open.h"
#include "screens/account/account_page.h"
#include "screens/account/account_entries.h"
#include "screens/account/account_ports.h"
#include "screens/home/dashboard_cards.h"
#include "screens/home/post_update_banner.h"
#include "screens/signin/login_page.h"
#include "screens/update/update_dialog.h"
#include "secure_storage/secure_storage.h"
#include "shell/navigation/app_shell.h"
#include "state/app_lifecycle.h"
#include "ui_common/toast/toast_host.h"
#include "update/post_update_notice.h"
#include "update/update_check.h"
#include "update/update_services.h"
#include "update/update_state_store.h"
#include "update/update_status.h"

namespace quorvex {
namespace {

// Hands an offer to the user; this build downloads nothing.
QCoro::Task<DispatchOutcome> hintPush(UpdateController* updates, UpdateInfo info) {
  // dispatchOffer answers at once; the coroutine only gives that answer the task type which the
  // coordinator's callback returns. The info is taken by value and so lives in the coroutine's own
  // frame.
  co_return updates->dispatchOffer(info);
}

// The tools tile's, the account page's and the sign-in page's check: the
// account screens' guarded run around the update screens' check.
void runGuardedUpdateCheck() { runManualUpdateCheck(accountScreenPorts()); }

}  // namespace

void joinUpdateSessionStart(AppContext& context, SessionStartSteps& steps, std::function<bool()> windowVisible,
                            AccountRefresh* accountRefresh) {
  UpdateController* updates = &context.service<UpdateController>();
  AppContext* ctx = &context;
  // The sign-in state and the domain resolver are passed as closures, so they are read when a
  // check runs and not when this join does. accountRefresh is kept as a plain pointer and has to
  // outlive the controller's use of it.
  updates->refreshesBeforeCheck = [ctx, accountRefresh] {
    return refreshBeforeUpdateCheck(
        accountRefresh, [ctx] { return ctx->service<AuthService>().authState() == AuthState::authenticated; },
        [ctx]() -> QCoro::Task<> { co_await ctx->service<DomainResolver>().resolve(); });
  };
  UpdateRefreshCoordinator* hints = &context.service<UpdateRefreshCoordinator>();
  // Nothing starts here: the step is only recorded, and the coordinator starts when the session's
  // steps are run.
  steps.add(SessionStartStep::updateRefresh, QStringLiteral("UpdateRefreshCoordinator.start"),
            [updates, hints] {
              // toInt gives 0 for text that is not a whole number: "120" becomes 120, while "12a"
              // becomes 0, the same as the "0" passed in here.
              hints->start(applicationBuildNumber(QStringLiteral("0")).toInt(),
                           [updates](UpdateInfo info) { return hintPush(updates, std::move(info)); });
            });
  // Set before the audit below, as is refreshesBeforeCheck above, so the controller is checked
  // with both callbacks in place.
  updates->windowVisible = std::move(windowVisible);
  PortAudit& audit = context.service<PortAudit>();
  audit.check(QStringLiteral("UpdateController"), *updates);
  audit.check(QStringLiteral("UpdateRefreshCoordinator"), *hints);
}

void joinUpdateSignOut(AppContext& context, SignOutListener& listener) {
  UpdateRefreshCoordinator* hints = &context.service<UpdateRefreshCoordinator>();
  // The counterpart of the start step in joinUpdateSessionStart: without it the coordinator would
  // not be stopped at a sign-out.
  listener.add(SignOutStep::updateRefresh, QStringLiteral("UpdateRefreshCoordinator.stop"), [hints] { hints->stop(); });
}

void composeUpdates(AppContext& context) {
  AppContext* ctx = &context;
  // Shared ownership, because the notice, the controller and the registry are each given this same
  // store.
  auto store = std::make_shared<UpdateStateStore>(context.service<SecureStorage>().sharedBase());
  UpdateRevocationRegistry& registry = context.service<UpdateRevocationRegistry>();
  // Installed before the controller, whose joins carry a pointer to this notice.
  PostUpdateNoticeController* notice = &context.install<PostUpdateNoticeController>(
      std::make_unique<PostUpdateNoticeController>(store, &registry));
  UpdateControllerJoins joins;
  // The web domain is looked up on each call, so a domain that changed after start-up is followed.
  joins.supportUrl = [ctx] { return QStringLiteral("https://") + ctx->service<ApiEndpointSettings>().webDomain(); };
  joins.notice = [](QString text) { showToast(text); };
  joins.postUpdateNotice = notice;
  // Audited before the move below; afterwards the local joins no longer hold their callbacks.
  context.service<PortAudit>().check(QStringLiteral("UpdateControllerJoins"), joins);
  UpdateController& updates =
      context.install<UpdateController>(std::make_unique<UpdateController>(store, &registry, std::move(joins)));
  // No bearer token: the check works signed out as well.
  updates.setRequest([ctx](bool includeLatest) {
    // Without includeLatest the query stays empty; no include_latest=0 is sent.
    QList<QPair<QString, QString>> query;
    if (includeLatest) query.append({QStringLiteral("include_latest"), QStringLiteral("1")});
    return ctx->service<ApiClient>().get(QStringLiteral("/client-api/v1/system/update-check"), {}, false,
                                         std::move(query));
  });
  updates.setLauncher([](QString address) { return openInDesktopBrowser(std::move(address)); });
  // Asked anew on each call rather than copied once, so the hosts are those the endpoint service
  // gives at that moment.
  updates.setLinkHosts([ctx] { return ctx->service<EndpointService>().linkHosts(); });
  // Offers the hints and the start-up check find open the update dialog.
  updates.showUpdateDialog = [ctx](UpdateInfo info, bool openedFromCache) {
    // A check started from the dialog goes through the same guarded run as the tiles and pages,
    // not straight to the controller.
    showUpdateDialog(&ctx->service<UpdateController>(), std::move(info), openedFromCache,
                     [] { runGuardedUpdateCheck(); });
  };

  // Revoked builds: kept with the update state, latched from every answer's
  // meta, cleaned and taken off the badge.
  context.service<UpdateRefreshCoordinator>().controller = &updates;
  registry.attach(store);
  updates.attachRevocations(&context.service<UpdateStatus>());
  // The factory keeps the installed notice by pointer and makes a new banner per call, so banners
  // built from it share one notice.
  context.require<DashboardCards>().add(DashboardCardPlace::postUpdateBanner, QStringLiteral("update.postUpdateBanner"),
                                        [notice](QWidget* parent) { return new PostUpdateBanner(*notice, parent); });
  // Every answer's update hint ("normal" when the service gives none) and
  // its active revocations.
  addUpdateMetaOwners(context.service<ApiClient>().metaHooks(), context.service<UpdateRefreshCoordinator>(),
                      registry);
}

void joinAccountScreenUpdates(AppContext& context, AccountScreenPorts& account) {
  UpdateController* updates = &context.service<UpdateController>();
  account.manualUpdateCheck = [updates] { return checkForUpdatesAndTell(updates, [] { runGuardedUpdateCheck(); }); };
  context.require<AccountEntries>().add(AccountEntryPlace::checkUpdate, QStringLiteral("update.check"),
                                        [](QWidget* parent) { return accountUpdateEntry(parent); });
}

void joinSigninUpdates(SigninRequests& requests) { requests.checkForUpdate = [] { runGuardedUpdateCheck(); }; }

std::function<bool()> updateBadge(AppContext& context) {
  // The tools destination's dot: an update to install.
  UpdateStatus* updates = &context.service<UpdateStatus>();
  return [updates] {
    // The state is copied once, so both flags belong to the same moment. Either is enough:
    // available false with downloaded true still shows the dot.
    const UpdateState state = updates->state();
    return state.available || state.downloaded;
  };
}

std::shared_ptr<void> followUpdateBadge(AppContext& context, QPointer<AppShell> shell) {
  UpdateStatus* updates = &context.service<UpdateStatus>();
  // addNotifier reports later changes only and does not call back for the present value, so the
  // first drawing of the dot has to come from elsewhere. The returned handle owns the notifier,
  // and dropping its last copy ends the reports. The shell is guarded because it may be destroyed
  // while the handle is still held.
  return std::make_shared<QPropertyNotifier>(updates->bindableState().addNotifier([guard = shell] {
    if (guard) guard->refreshBadge();
  }));
}

void noteUpdateWindowVisibility(AppContext& context, bool visible) {
  // The notice hears of both showing and hiding; the coordinator below is told only when the
  // window is shown.
  context.service<PostUpdateNoticeController>().exposure().setWindowVisibility(visible);
  if (visible) context.service<UpdateRefreshCoordinator>().onWindowShown();
}

std::shared_ptr<void> followUpdateExposureLifecycle(AppContext& context, AppLifecycleHandler& lifecycle) {
  PostUpdateExposureTracker* exposure = &context.service<PostUpdateNoticeController>().exposure();
  // The present state is recorded by hand before listening, so the tracker does not have to wait
  // for a change to learn it.
  exposure->recordLifecycle(lifecycle.state());
  return lifecycle.listen([exposure](AppLifecycleState state) { exposure->recordLifecycle(state); });
}

}  // namespace quorvex
