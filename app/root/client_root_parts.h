#pragma once
// What the parts of the client root share: the headers they use and the
// small tasks several of them run.
#include "root/client_root.h"

#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTimer>
#include <QGuiApplication>
#include <QLocale>
#include <QRandomGenerator>
#include <QScreen>
#include <QUrl>

#include "account/account_refresh.h"
#include "account/auth_service.h"
#include "account/scope_switch.h"
#include "account/sign_out_listener.h"
#include "account/session_gate.h"
#include "account/session_start.h"
#include "api/api_client.h"
#include "api/api_endpoint_settings.h"
#include "api/status_card_fetch.h"
#include "apply/apply_pipeline.h"
#include "core/core_calls.h"
#include "profiles/profile_store_ops.h"
#include "secure_storage/secure_storage.h"
#include "core/core_port_probe.h"
#include "core/core_process.h"
#include "core/core_launch.h"
#include "core/core_memory.h"
#include "core/core_status.h"
#include "foundation/app_context.h"
#include "foundation/app_version.h"
#include "foundation/async/budget.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "foundation/logging/log_file_writer.h"
#include "l10n/localized_message.h"
#include "platform/app_paths.h"
#include "platform/preferences_store.h"
#include "profiles/profile_imports.h"
#include "profiles/profile_services.h"
#include "profiles/revision_coordinator.h"
#include "profiles/subscription_service.h"
#include "root/compose_account.h"
#include "root/compose_apply.h"
#include "root/compose_chain.h"
#include "root/compose_diagnostics.h"
#include "root/compose_rules.h"
#include "root/compose_shop.h"
#include "root/compose_shop_page.h"
#include "root/compose_profiles.h"
#include "net_env/local_address.h"
#include "startup/after_first_window.h"
#include "root/compose_net_env.h"
#include "root/compose_payment.h"
#include "screens/account/site_open_bridge.h"
#include "root/compose_settings.h"
#include "root/compose_lines.h"
#include "root/compose_support.h"
#include "root/compose_update.h"
#include "update/update_status.h"
#include "ui_common/page/list_editor_page.h"
#include "ui_common/page/unsaved_text.h"
#include "root/compose_traffic.h"
#include "root/interface_locale.h"
#include "root/root_gate.h"
#include "root/root_pages.h"
#include "screens/account/account_texts.h"
#include "screens/account/tun_authorization_dialog.h"
#include "screens/home/dashboard_page.h"
#include "screens/home/home_sources.h"
#include "screens/home/start_button.h"
#include "screens/home/status_card/status_card_controller.h"
#include "screens/profiles/profile_import_dialogs.h"
#include "screens/proxies/intranet_ip_tile.h"
#include "screens/signin/auth_gate_view.h"
#include "settings/config_store.h"
#include "shell/desktop/autostart.h"
#include "shop/shop_intent_bus.h"
#include "shell/desktop/global_hotkeys.h"
#include "shell/desktop/hot_actions.h"
#include "shell/exit/safe_exit_page.h"
#include "shell/exit/staged_exit.h"
#include "shell/main_window.h"
#include "shell/navigation/app_shell.h"
#include "shell/navigation/onboarding_tour.h"
#include "shell/navigation/page_navigator.h"
#include "shell/tray/tray_actions.h"
#include "shell/tray/tray_bridge.h"
#include "shell/tray/tray_menu.h"
#include "shell/tray/tray_service.h"
#include "shell/window/window_position.h"
#include "shell/window/window_restore.h"
#include "shell/window/window_service.h"
#include "shell/window/window_setup.h"
#include "startup/attach_sequence.h"
#include "secure_storage/vault/vault_read_coordinator.h"
#include "secure_storage/vault/legacy_plaintext.h"
#include "startup/start_gate.h"
#include "startup/startup_coordinator.h"
#include "diagnostics/recovery/core_recovery_manager.h"
#include "startup/core_restart.h"
#include "startup/heartbeat_schedule.h"
#include "startup/startup_control.h"
#include "state/app_controller.h"
#include "state/save_settings.h"
#include "state/app_lifecycle.h"
#include "platform/browser_open.h"
#include "shell/tray/tray_host.h"
#include "state/state_observers.h"
#include "support/support_services.h"
#include "traffic/connections_sampler.h"
#include "tun_proxy/proxy_owner_marker.h"
#include "tun_proxy/residual_proxy.h"
#include "tun_proxy/linux_core_authorizer.h"
#include "tun_proxy/tun_authorization.h"
#include "tun_proxy/system_proxy_lane.h"
#include "tun_proxy/proxy_ownership_tracker.h"
#include "tun_proxy/system_proxy_service.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/toast/toast_overlay.h"
#include "foundation/port_audit.h"


namespace quorvex::client_root_parts {

// The core restart the TUN authorization asks for; its outcome is the
// start-up's to show.
QCoro::Task<void> restartCoreForTun(std::optional<StartupAttemptLease> hint, bool start);










QString siteUrlFor(AppContext* context, const QString& path);

// The status card as the tray menu shows it: its title while it is shown,
// and where a purchase goes.
StartupFailureReason startupFailureOf(RecoveryFailureKind kind);

TrayStatusView trayStatusOf(const StatusCardView& card);

QCoro::Task<> refreshOnResume(AccountRefresh* refresh);



QCoro::Task<> clearSubscriptionsOf(SubscriptionService* subscriptions);


QCoro::Task<> switchScope(AccountScopeSwitch* scopes, QString email, std::optional<QString> last,
                          bool ownerUnknown);


QCoro::Task<> writeTourVersion(PreferencesStore* prefs, qint64 version);

QCoro::Task<> runTray(TrayAction action, std::shared_ptr<TrayActionDeps> deps);


}  // namespace quorvex::client_root_parts
