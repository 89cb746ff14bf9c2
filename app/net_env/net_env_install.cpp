/*
 * Connects the LAN services and the environment scanners to one controller's state, to session
 * start and to the resume steps. Installation has to come before the watcher list is built,
 * because that list requires the scanners from the context. Removal stops the LAN services and
 * clears the state pointer that the session step reads.
 */
#include "net_env/net_env_install.h"

#include "account/session_start.h"
#include "api/api_client.h"
#include "foundation/app_context.h"
#include "foundation/async/shared_task.h"
#include "net_env/clock_skew_notice.h"
#include "net_env/env_scanners.h"
#include "net_env/lan_services.h"
#include "platform/preferences_store.h"
#include "state/app_controller.h"
#include "state/app_lifecycle.h"
#include "tun_proxy/proxy_ownership_tracker.h"

namespace quorvex {

void installNetworkEnvironment(AppContext& context, NetworkEnvironmentDeps deps) {
  std::shared_ptr<AppController> controller = deps.controller;
  if (!context.has<LanServicesState>()) context.install<LanServicesState>(std::make_unique<LanServicesState>());
  // Set on each install, also when the holder already exists, so a later controller's state
  // replaces the earlier one. The pointer is raw and keeps nothing alive.
  context.require<LanServicesState>().state = &controller->state();
  installLanServices(context);
  // The scanners hold this controller's joins: a later root brings its own.
  auto& blockers =
      context.install<EnvBlockerScanner>(std::make_unique<EnvBlockerScanner>(context, std::move(deps.blockerScan)));
  auto& conflicts = context.install<ProxyConflictScanner>(
      std::make_unique<ProxyConflictScanner>(context, std::move(deps.conflictScan)));
  AppContext* ctx = &context;
  // The load takes the controller as a weak pointer, so a slow preference read does not prolong
  // its life; the install goes on without waiting for the result.
  SharedTask<>::start(loadLanShareConsent(&context.service<PreferencesStore>(), controller));

  // Each session's start makes sure the LAN services run (a sign-out stopped them).
  deps.sessionStart->add(SessionStartStep::lanQuota, QStringLiteral("LanQuotaServices.ensureRunning"), [ctx] {
    // The pointer is read when the step runs, not captured at install: after a removal it is null
    // and the step does nothing.
    if (StateContainer* state = ctx->require<LanServicesState>().state) ensureLanQuotaServicesRunning(*ctx, state);
  });
  addLanCountReport(context.service<ApiClient>().metaHooks(), context.require<LanClientTracker>());
  addLanPollers(*deps.resume, context.require<LanClientTracker>(), context.require<LanQuotaEnforcer>());
  addScannerResumes(*deps.resume, blockers, conflicts);
}

void removeNetworkEnvironment(AppContext& context) {
  // A root whose start failed before its steps installed nothing.
  if (!context.has<LanServicesState>()) return;
  // Stopping makes the tracker let go of its container; clearing the pointer afterwards keeps a
  // later session start from running the services on this controller's state.
  stopLanQuotaServices(context);
  context.require<LanServicesState>().state = nullptr;
}

std::vector<NetworkEnvironmentHost::Watcher> networkEnvironmentWatchers(AppContext& context,
                                                                        std::shared_ptr<AppController> controller) {
  ProxyOwnershipTracker* ownership = &context.service<ProxyOwnershipTracker>();
  ProxyConflictScanner* conflicts = &context.require<ProxyConflictScanner>();
  EnvBlockerScanner* blockers = &context.require<EnvBlockerScanner>();
  // The watchers hold the controller weakly, so keeping the list does not extend its life. Once it
  // is gone, the ownership tracker is not started, while the scanners' start is given a null
  // state.
  std::weak_ptr<AppController> weak = controller;
  auto stateOf = [weak]() -> StateContainer* {
    auto c = weak.lock();
    return c ? &c->state() : nullptr;
  };
  return {
      {QStringLiteral("ProxyOwnershipTracker"),
       [ownership, weak] {
         if (auto c = weak.lock()) ownership->start(c->state(), c->derived());
       },
       [ownership] { ownership->stop(); }},
      {QStringLiteral("ProxyConflictScanner"), [conflicts, stateOf] { conflicts->start(stateOf()); },
       [conflicts] { conflicts->dispose(); }},
      {QStringLiteral("EnvBlockerScanner"), [blockers, stateOf] { blockers->start(stateOf()); },
       [blockers] { blockers->dispose(); }},
  };
}

void scheduleClockSkewCheck(AppContext& context) {
  context.service<ClockSkewNoticeChecker>().schedule();
}

}  // namespace quorvex
