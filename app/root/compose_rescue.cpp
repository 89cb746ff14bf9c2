// The local rescue: its steps, the gate's reset and help, and the rescue help
// dialog that the dashboard and the start-up failure screen open.
#include "root/compose_diagnostics.h"
#include "root/compose_diagnostics_parts.h"

#include <QPropertyNotifier>

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <QSysInfo>

#include "account/auth_service.h"
#include "api/api_endpoint_settings.h"
#include "api/domain_resolver.h"
#include "config_build/handoff_channel.h"
#include "core/core_connection.h"
#include "core/core_launch.h"
#include "diagnostics/diagnosis/diagnostic_runner.h"
#include "diagnostics/recovery/recovery_diagnosis.h"
#include "api/api_client.h"
#include "diagnostics/local_rescue.h"
#include "diagnostics/rescue/local_rescue_help.h"
#include "diagnostics/rescue/local_rescue_steps.h"
#include "diagnostics/diagnosis/env_guards.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "profiles/subscription_service.h"
#include "profiles/user_rule_service.h"
#include "proxy_chain/internal_network_service.h"
#include "proxy_chain/proxy_chain_service.h"
#include "net_env/lan_services.h"
#include "screens/diagnostics/local_data_help_dialog.h"
#include "foundation/async/shared_task.h"
#include "startup/core_restart.h"
#include "screens/diagnostics/reset_local_data_dialog.h"
#include "screens/signin/auth_gate_view.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/toast/toast_host.h"
#include "tun_proxy/residual_proxy.h"
#include "net_env/local_address.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "state/state_container.h"
#include "tun_proxy/system_proxy_service.h"
#include "update/update_check.h"
#include "update/update_services.h"
#include "diagnostics/recovery/core_recovery_manager.h"
#include "account/auth_service.h"
#include "api/api_client.h"
#include "foundation/logging/app_log.h"
#include "lines/line_services.h"
#include "proxy_chain/proxy_chain_service.h"
#include "screens/settings/tools_page.h"
#include "secure_storage/crypto/installation_identity.h"
#include "secure_storage/secure_storage.h"
#include "settings/controller_secret.h"
#include "startup/startup_coordinator.h"
#include <QTimeZone>
#include <QUrlQuery>
#include "foundation/app_context.h"
#include "foundation/port_audit.h"
#include "root/client_root_parts.h"
#include "screens/home/home_sources.h"
#include "state/app_controller.h"

namespace quorvex {

using namespace client_root_parts;

using diagnostics_parts::showLocalRescueHelp;

namespace {


LocalAccountCleanerPorts localAccountCleanerPorts(std::weak_ptr<AppController> weak, const LocalRescueJoin& join) {
  LocalAccountCleanerPorts cleaner;
  cleaner.state = [weak]() -> StateContainer* {
    auto controller = weak.lock();
    return controller ? &controller->state() : nullptr;
  };
  cleaner.purgeTrafficSamples = join.purgeTraffic;
  return cleaner;
}

// The error screen's reset over the gate's state and view.
ErrorScreenResetView errorScreenReset(std::shared_ptr<AuthGateState> state, std::function<AuthGateView*()> view) {
  std::weak_ptr<AuthGateState> weak = state;
  ErrorScreenResetView screen;
  screen.stands = [weak, view] {
    auto standing = weak.lock();
    return standing && standing->mounted && view && view();
  };
  screen.showStep = [weak, view](const QString& label) {
    auto standing = weak.lock();
    if (!standing) return;
    if (label.isEmpty()) standing->busyStep.reset();
    else standing->busyStep = label;
    if (AuthGateView* gate = view ? view() : nullptr; gate && standing->phase == AuthGatePhase::error) gate->refresh();
  };
  screen.clearStep = [state] { state->busyStep.reset(); };
  // Signed out: the sign-in page, also when the state was signed out already.
  screen.showSignIn = [state, view] {
    if (state->phase != AuthGatePhase::login) view()->setPhase(AuthGatePhase::login);
  };
  screen.showIncomplete = [view] {
    view()->showError(localizedMessage(QStringLiteral("The local data could not be reset completely. Restart the app "
                                                      "first; if you still cannot get in, use \"Reset local data\" "
                                                      "again or view the help."),
                                       QStringLiteral("localRescueIncomplete")),
                      AuthGateRetryAction::initRedo, true, AuthGateHelpTopic::localConfigUnknown);
  };
  return screen;
}

// What the local-data help's buttons do: open or copy a folder, tell, and
// open the latest build's installer (else the support page).
LocalDataHelpActions localDataHelpActions(AppContext* context) {
  LocalDataHelpActions actions;
  actions.openFolder = [](QString path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
  actions.copyPath = [](QString path) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(path);
    return true;
  };
  actions.notice = [](QString text, int ms) { showToast(text, std::nullopt, false, std::chrono::milliseconds(ms)); };
  actions.downloadInstaller = [context] {
    auto opening = context->require<UpdateController>().recoveryOpenLatestInstaller();
    Q_UNUSED(opening);
  };
  return actions;
}

QCoro::Task<> openLocalDataHelp(AppContext* context, QPointer<QWidget> host, LocalRescueHelpReason kind) {
  auto resolving = supportFolderOf(context);
  LocalDataFolders folders{QCoreApplication::applicationDirPath(), co_await std::move(resolving)};
  auto showing = showLocalDataHelpDialog(host, kind, folders, localDataHelpActions(context));
  co_await std::move(showing);
}

}  // namespace

// The rescue help for one kind over `host`, its run the diagnostics'.
QCoro::Task<LocalRescueHelpOutcome> diagnostics_parts::showLocalRescueHelp(AppContext* context, QPointer<QWidget> host,
                                                                          LocalRescueHelpReason kind,
                                                                          std::function<bool()> stillRelevant) {
  return runLocalRescueHelp(
      context, [host] { return !host.isNull(); }, std::move(stillRelevant),
      [context, host, kind](QString installation, QString data) {
        return showLocalDataHelpDialog(host, kind, LocalDataFolders{installation, data}, localDataHelpActions(context));
      });
}

void joinLocalRescue(AppContext& context, std::weak_ptr<AppController> controller, LocalRescueJoin join) {
  AppContext* ctx = &context;
  LocalRescuePorts ports;
  ports.steps = [ctx, controller, join] {
    return localRescueSteps(ctx, localAccountCleanerPorts(controller, join), join.stopTraffic);
  };
  ports.reinitApiClient = [ctx] { return ctx->service<ApiClient>().initialize(); };
  ports.confirmClearCache = [window = join.window] { return askToClearCorruptCache(window ? window() : nullptr); };
  ports.confirmReset = [window = join.window] { return showResetLocalDataDialog(window ? window() : nullptr); };
  ports.exit = join.exit;
  context.service<PortAudit>().check(QStringLiteral("LocalRescuePorts"), ports);
  context.service<PortAudit>().check(QStringLiteral("LocalAccountCleanerPorts"), localAccountCleanerPorts(controller, join));
  context.service<PortAudit>().check(QStringLiteral("LocalDataHelpActions"), localDataHelpActions(ctx));
  context.install<LocalRescue>(std::make_unique<LocalRescue>(context, std::move(ports)));
}

void joinRescueGateView(AppContext& context, AuthGateViewPorts& ports, std::shared_ptr<AuthGateState> state,
                        std::function<AuthGateView*()> view) {
  AppContext* ctx = &context;
  ports.resetLocalData = [ctx, state, view] {
    resetFromErrorScreen(&ctx->service<LocalRescue>(), errorScreenReset(state, view));
  };
  context.service<PortAudit>().check(QStringLiteral("ErrorScreenResetView"), errorScreenReset(state, view));
  ports.openHelp = [ctx, view](AuthGateHelpTopic topic) {
    AuthGateView* gate = view ? view() : nullptr;
    if (!gate) return false;
    const LocalRescueHelpReason kind = topic == AuthGateHelpTopic::localDataWriteFailure
                                           ? LocalRescueHelpReason::localDataWriteFailure
                                           : LocalRescueHelpReason::localConfigUnknown;
    openLocalDataHelp(ctx, QPointer<QWidget>(gate), kind);
    return true;
  };
  ports.attachFailureScreen = [ctx](StartupErrorScreenInput input, std::function<void()> onExit) {
    return makeStartupErrorScreen(*ctx, std::move(input), std::move(onExit));
  };
  ports.openDiagnosis = diagnosisPageOpener(context);
  ports.restartCore = [] { SharedTask<bool>::start(restartStartup(QStringLiteral("user-restart-after-failure"))); };
  ports.lastCoreExit = [ctx] { return ctx->service<CoreLauncher>().lastLaunchFailure().lastExit(); };
  // The help dialog names the folders, not the failure's detail.
  ports.openStartupFailureHelp = [ctx, view](LocalRescueHelpReason kind, std::optional<QString>) {
    AuthGateView* gate = view ? view() : nullptr;
    if (!gate) return;
    SharedTask<LocalRescueHelpOutcome>::start(showLocalRescueHelp(ctx, QPointer<QWidget>(gate), kind, {}));
  };
}


}  // namespace quorvex
