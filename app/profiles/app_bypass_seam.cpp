/*
 * Applies two settings changes in order: the dashboard widgets go back to their defaults, then the
 * listed apps join the VPN reject list. Errors in either step are logged, not passed to the
 * caller.
 */
#include "profiles/app_bypass_seam.h"

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "models/settings_props.h"
#include "state/app_controller.h"
#include "state/state_container.h"

namespace quorvex {

void resetDashboardWidgets(StateContainer& state) {
  AppSettingProps next = state.appSettingProvider.value();
  next.dashboardWidgets = defaultDashboardWidgets();
  state.appSettingProvider.set(std::move(next));
}

QCoro::Task<> runAppBypassSeam(StateContainer* state, std::function<bool()> cancelled, AppBypassPorts ports) {
  try {
    resetDashboardWidgets(*state);
    if (!ports.bypassApps) co_return;
    auto listing = ports.bypassApps();
    const QStringList apps = co_await std::move(listing);
    // Past the budget the start went on without us: no late write.
    if (apps.isEmpty() || (cancelled && cancelled())) co_return;
    // Read after the wait, so settings changed while the listing ran are kept. With rejectList [a]
    // and apps [a, b] the result is [a, b].
    VpnProps next = state->vpnSettingProvider.value();
    for (const QString& app : apps)
      if (!next.accessControlProps.rejectList.contains(app)) next.accessControlProps.rejectList << app;
    state->vpnSettingProvider.set(std::move(next));
  } catch (...) {
    appLog(QStringLiteral("[ChinaAppBypassInitializer] failed (fail-open, will retry next start): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<> runAppBypassSeamOf(std::weak_ptr<AppController> weak, std::shared_ptr<bool> cancelled) {
  // The strong reference lives in the coroutine frame and keeps the controller alive through the
  // wait, while the run uses a raw pointer to its state.
  std::shared_ptr<AppController> controller = weak.lock();
  if (!controller) co_return;
  auto running = runAppBypassSeam(&controller->state(), [cancelled] { return *cancelled; }, {});
  co_await std::move(running);
}

}  // namespace quorvex
