// The client as main() puts it together, against the development core and
// the service double: signed in and connected, every port the composition
// hands over is joined except the ones still waiting for the subsystems that
// fill them, and the window carries the toasts, the message bar and dialogs.
#include <QThreadPool>
#include <algorithm>
#include <QElapsedTimer>
#include <QPointer>
#include <gtest/gtest.h>

#include <QNetworkProxy>
#include <QNetworkProxyFactory>

#include "config_build/build_preferences.h"
#include "update/update_services.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTabBar>
#include <QToolButton>
#include <QMouseEvent>
#include <QTcpServer>
#include <QTcpSocket>

#include "account/auth_service.h"
#include "account/account_refresh.h"
#include "account/session_gate.h"
#include "fake_desktop_tools.h"
#include "screens/home/conflict/conflict_banner.h"
#include "tun_proxy/conflict_resolve.h"
#include "tun_proxy/system_proxy_service.h"
#include "tun_proxy/system_proxy_lane.h"
#include "net_env/lan_services.h"
#include <QNetworkInterface>
#include "api/api_client.h"
#include "diagnostics/upload/log_upload_service.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/crypto/installation_identity.h"
#include "secure_storage/secure_storage.h"
#include "settings/controller_secret.h"
#include <QUrl>
#include <QUrlQuery>
#include <QPushButton>
#include <QTemporaryDir>

#include "api/api_endpoint_settings.h"
#include "core/core_status.h"
#include "dev_service.h"
#include "failover_policy.h"
#include "foundation/port_audit.h"
#include "core/core_status.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "profiles/revision_coordinator.h"
#include "profiles/subscription_service.h"
#include "root/client_root.h"
#include "client_run.h"
#include "core/core_log_events.h"
#include "root/compose_account.h"
#include "screens/proxies/traffic_source_page.h"
#include "root/compose_diagnostics.h"
#include "screens/diagnostics/network_diagnosis_page.h"
#include "root/compose_rules.h"
#include "diagnostics/recovery/core_recovery_manager.h"
#include "diagnostics/diagnosis/diagnostic_runner.h"
#include "diagnostics/diagnosis/env_guards.h"
#include "screens/rules/added_rules_page.h"
#include "screens/rules/custom_rules_page.h"
#include "root/compose_profiles.h"
#include "screens/profiles/profiles_page.h"
#include "database/app_database.h"
#include "screens/profiles/override_page.h"
#include "screens/profiles/scripts_page.h"
#include "screens/profiles/text_editor_page.h"
#include "screens/account/account_block_dialog.h"
#include "screens/account/account_page.h"
#include "shop/payment_confirm.h"
#include "screens/proxies/routing_settings_page.h"
#include "screens/proxies/proxy_group_page.h"
#include "screens/home/dashboard_page.h"
#include "screens/home/line_status_strip.h"
#include "screens/proxies/proxy_node_model.h"
#include "profiles/profile_services.h"
#include "profiles/profile_store_ops.h"
#include "screens/settings/advanced_settings_page.h"
#include "screens/settings/dns_settings_page.h"
#include "screens/settings/resources_page.h"
#include "screens/settings/tools_page.h"
#include "shell/exit/safe_exit_page.h"
#include "screens/support/chat_overlay_page.h"
#include "screens/support/help_page.h"
#include "screens/support/message_center_page.h"
#include "screens/support/message_strip.h"
#include "support/printing.h"
#include "support/support_services.h"
#include "ui_common/rows/list_item.h"
#include "local_origin.h"
#include "lines/delay_tests.h"
#include "lines/line_health_check.h"
#include "screens/proxies/proxies_page.h"
#include "screens/proxies/proxies_list_view.h"
#include "screens/proxies/proxy_node_model.h"
#include "profiles/profile_services.h"
#include "profiles/profile_store_ops.h"
#include "screens/proxies/connection_view.h"
#include "screens/proxies/connections_page.h"
#include "shell/navigation/app_shell.h"
#include "shell/navigation/page_host.h"
#include "shell/navigation/navigation_bar.h"
#include "screens/account/sign_out.h"
#include "screens/update/update_dialog.h"
#include "screens/net_env/lan_consent.h"
#include "screens/net_env/lan_devices.h"
#include "screens/net_env/trusted_wifi_page.h"
#include "update/update_check.h"
#include "update/update_services.h"
#include "update/update_state_store.h"
#include "update/update_status.h"
#include "screens/signin/auth_gate_view.h"
#include "screens/signin/boot_screens.h"
#include "screens/signin/failure_rule_section.h"
#include "settings/config_store.h"
#include "support/dialog_probe.h"
#include "screens/signin/login_page.h"
#include "screens/signin/signin_widgets.h"
#include "shell/main_window.h"
#include "shell/tray/tray_service.h"
#include "tun_proxy/system_proxy_service.h"
#include "tun_proxy/tun_authorization.h"
#include "shell/navigation/page_navigator.h"
#include "startup/startup_control.h"
#include "startup/startup_runner.h"
#include "startup/startup_sequence.h"
#include "state/app_controller.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "secure_storage/crypto/installation_identity.h"
#include "support/local_ports.h"
#include "support/own_network.h"
#include "platform/app_paths.h"
#include "platform/preferences_store.h"
#include "startup/startup_coordinator.h"
#include "apply/apply_pipeline.h"
#include "secure_storage/vault/vault_read_coordinator.h"
#include <QFile>
#include "profiles/user_rule_service.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/toast/message_bar.h"
#include "shop/pending_purchase.h"
#include "shop/shop_services.h"
#include "ui_common/toast/toast_overlay.h"
#include <QDir>
#include <QPlainTextEdit>
#include <QElapsedTimer>
#include <QLineEdit>
#include "api/endpoint_service.h"
#include "foundation/async/shared_task.h"
#include "root/compose_diagnostics_parts.h"
#include "support/scoped_env.h"
#include <QApplication>
#include <QClipboard>
#include <QTabBar>
#include "ui_common/page/sheets.h"
#include <QTest>
#include "screens/shop/custom_plan_confirm_sheet.h"
#include "screens/shop/payment_page.h"
#include "screens/shop/plan_card.h"
#include "screens/shop/purchase_confirm_sheet.h"
#include "screens/shop/seat_entry_cards.h"
#include "screens/shop/seat_purchase_page.h"
#include "screens/shop/shop_page.h"
#include "screens/shop/split_order_page.h"
#include "shop/shop_texts.h"
#include "shop/shop_intent_bus.h"
#include <QTcpServer>
#include <QTcpSocket>
#include <httplib.h>
#include <iostream>
#include <thread>
#include "core/core_launch.h"
#include "lines/line_selection.h"
#include "lines/line_services.h"
#include "screens/lines/failover_diagnostics_page.h"
#include "ui_common/dialogs/run_guarded.h"
#include "foundation/files/managed_temp.h"
#include "lines/region_failover.h"
#include "root/compose_lines.h"
#include "proxy_chain/proxy_chain_service.h"
#include "root/compose_chain.h"
#include "support/dialog_probe.h"
#include "screens/chain/proxy_chain_page.h"
#include <QFileDialog>
#include "config_build/handoff_channel.h"
#include "config_build/chain_injection.h"
#include "screens/account/invite_page.h"
#include "screens/settings/ports_dialog.h"
#include "ui_common/page/list_editor_page.h"
#include "screens/chain/internal_network_page.h"
#include "proxy_chain/internal_network_service.h"
#include "ui_common/dialogs/input_dialog.h"
#include "screens/account/account_ports.h"
#include "screens/proxies/proxies_ports.h"
#include "ui_common/rows/switch_control.h"
#include "platform/app_link_source.h"
#include "profiles/profile_imports.h"
#include "screens/settings/system_dns_row.h"
#include <atomic>
#include "screens/home/connection_state.h"
#include "screens/home/start_button.h"
#include "core/core_process.h"
#include <signal.h>
#include "support/local_http.h"

namespace quorvex::test {
namespace {

// Waits for `done`; the deadline is a guard against a hang, never a
// timer: one asked for below 20 s is raised to it, as a machine with every
// core busy needs. (A wait that is to run out uses eventually() itself.)
bool spin(const std::function<bool()>& done, int ms = 20000) {
  return eventually(done, std::chrono::milliseconds(std::max(ms, 20000)));
}

// The ports no subsystem of the client fills yet, each with what fills it:
// every one is joined now, so a composition line that goes missing shows
// up here as a new entry.
const QStringList kOpenPorts = {};

class ComposedClientTest : public TempHomeTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.ok());
    run_.start(context(), service_.localRun());
  }
  void TearDown() override { run_.stop(context()); }
  static void settleBackground(std::chrono::milliseconds least) { ClientRun::settleBackground(least); }
  AppContext& context() { return home_.context(); }

  void signIn(const QString& email = QStringLiteral("demo@quorvex.test"),
              const QString& password = QStringLiteral("demo-password")) {
    run_.signIn(context(), email, password);
  }
  bool connected() { return run_.connected(); }
  // The tools page shown and its row `name` tapped; null when either is missing.
  ToolsPage* tapToolsRow(const char* name) {
    AppShell* shell = root_->shell();
    shell->toPage(PageLabel::tools);
    ToolsPage* tools = nullptr;
    if (!spin([&] { return (tools = shell->findChild<ToolsPage*>()) != nullptr && tools->isVisible(); })) return nullptr;
    auto* row = tools->findChild<ListItem*>(QString::fromLatin1(name));
    if (!row) return nullptr;
    row->tap();
    return tools;
  }
  void signOut() {
    auto signingOut = context().service<AuthService>().logout();
    ASSERT_TRUE(spin([&] {
      auto* gate = qobject_cast<AuthGateView*>(window_->rootNavigator()->top());
      return gate && gate->state().phase == AuthGatePhase::login && signingOut.isReady();
    }));
  }

  // A connection to a local listener through the mixed port is let
  // through, and the connections page shows it going direct by the range
  // 127.0.0.1/32.
  void expectALocalConnectionGoesDirectByTheRange() {
    QTcpServer destination;
    ASSERT_TRUE(destination.listen(QHostAddress::LocalHost));
    QTcpSocket tunnel;
    tunnel.connectToHost(QStringLiteral("127.0.0.1"),
                         quint16(root_->controller()->state().patchClashConfigProvider.value().mixedPort));
    ASSERT_TRUE(tunnel.waitForConnected(5000));
    tunnel.write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(destination.serverPort()).toLatin1());
    ASSERT_TRUE(spin([&] { return tunnel.bytesAvailable() > 0 || tunnel.waitForReadyRead(50); }));
    EXPECT_TRUE(tunnel.readAll().contains(" 200 "));
    root_->shell()->toPage(PageLabel::connections);
    const QString port = QString::number(destination.serverPort());
    std::optional<TrackerInfo> shown;
    ASSERT_TRUE(spin(
        [&] {
          auto* page = root_->shell()->findChild<ConnectionsPage*>();
          if (!page) return false;
          for (const TrackerInfo& r : page->model()->records())
            if (r.metadata.destinationPort == port) shown = r;
          return shown.has_value();
        },
        15000));
    EXPECT_EQ(shown->chains, QList<QString>{"DIRECT"});
    QStringList details;
    for (const DetailRow& row : connectionDetails(*shown, true)) details << row.label + "=" + row.value;
    EXPECT_TRUE(details.contains(localizedMessage("Rule", "rule") + "=IPCIDR(127.0.0.1/32)"))
        << details.join(", ").toStdString();
  }

  // A ready pack in the vault with its sealed file on disk.
  std::shared_ptr<SecretBytes> stageReadyPack(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("sealed");
    file.close();
    ReadyRegistry& registry = context().service<VaultReadCoordinator>().registry();
    const ReadySlot slot = registry.makeSlot(1, 1);
    const auto start = registry.startProducer(slot, VaultReadyProducerKind::packPlaintext);
    auto cipher = std::make_shared<SecretBytes>(QByteArrayView("sealed-bytes"));
    EXPECT_TRUE(start.token.has_value());
    if (start.token) {
      EXPECT_EQ(registry.fillReadyPack(*start.token, ReadyPack{slot, path, {}, cipher}).kind,
                VaultReadyFillKind::published);
    }
    return cipher;
  }

  DevService service_;
  ClientRun run_;
  std::unique_ptr<MainWindow>& window_ = run_.window;
  std::unique_ptr<ClientRoot>& root_ = run_.root;
};

// A client stopped as soon as it stands (the fixture starts it and ends it
// again) ends cleanly: the gate's start, still waiting on the service client,
// touched the context after it was gone.
TEST_F(ComposedClientTest, AClientStoppedAsItStartsEndsCleanly) {
  EXPECT_TRUE(root_ != nullptr);
}

TEST_F(ComposedClientTest, SignedInEveryPortIsJoinedButTheOpenOnes) {
  signIn();
  ASSERT_TRUE(spin([&] {
    return root_->controller()->state().coreStatusProvider.value() == CoreStatus::connected;
  }));
  QStringList expected = kOpenPorts;
  expected.sort();
  EXPECT_EQ(context().service<PortAudit>().unset().join('\n').toStdString(),
            expected.join('\n').toStdString());
}

// Showing the window again is a resume: a TUN switch the running core's
// adapter disagrees with is handed to the core; in agreement nothing is sent.
TEST_F(ComposedClientTest, AResumeHandsADisagreeingTunSwitchToTheCore) {
  signIn();
  ASSERT_TRUE(spin([&] {
    return root_->controller()->state().coreStatusProvider.value() == CoreStatus::connected;
  }));
  StateContainer& state = root_->controller()->state();
  ASSERT_FALSE(state.patchClashConfigProvider.value().tun.enable);
  ASSERT_FALSE(state.realTunEnableProvider.value());
  LogCapture logs;
  root_->windowPort().show();

  // The adapter stayed up though the switch is off (a sleep, say).
  state.realTunEnableProvider.set(true);
  root_->windowPort().show();
  EXPECT_TRUE(spin([&] { return logs.contains("[tun] resume: switch off, adapter on; handing the switch to the core"); },
                   5000));
  // The first resume ran before this one: in agreement it sent nothing.
  EXPECT_EQ(logs.count("[tun] resume:"), 1) << logs.lines().filter("[tun]").join('\n').toStdString();
  EXPECT_TRUE(spin([&] { return !state.realTunEnableProvider.value(); }, 5000)) << "the core was told the switch";
}

TEST_F(ComposedClientTest, TheStartAndEveryReturnAskAfterAnOpenSplitPaymentAndASignOutResetsTheShop) {
  const std::string path = "/client-api/v1/shop/pending-intent";
  // A start with a session kept from an earlier run: its attach step asks.
  // (One right after a sign-in asks only when the sign-in won the race
  // against the end of the attach.)
  signIn();
  run_.stop(context());
  home_.restartContext();
  const std::size_t before = service_.requests(path).size();
  run_.start(context(), service_.localRun());
  ASSERT_TRUE(spin([&] { return root_->shell() != nullptr && service_.requests(path).size() == before + 1; }, 30000))
      << "asked " << service_.requests(path).size() - before << " times at the start";
  // Minimized until the rendering pauses, then back: the return asks.
  emit window_->windowEvent(QStringLiteral("minimize"));
  ASSERT_TRUE(spin([&] { return root_->controller()->renderPause().paused(); }, 30000)) << "the rendering never paused";
  emit window_->windowEvent(QStringLiteral("restore"));
  EXPECT_TRUE(spin([&] { return service_.requests(path).size() == before + 2; }))
      << "asked " << service_.requests(path).size() - before << " times";
  // The sign-out resets the shop's data and drops intent answers still due.
  ShopData& shop = context().service<ShopData>();
  const int epoch = context().service<PurchaseIntentService>().authEpoch;
  const int plans = shop.plansGeneration;
  signOut();
  EXPECT_GT(context().service<PurchaseIntentService>().authEpoch, epoch);
  EXPECT_GT(shop.plansGeneration, plans);
  EXPECT_EQ(shop.state.value(), ShopDataState{});
  EXPECT_TRUE(shop.stale);
}

TEST_F(ComposedClientTest, RefreshingTheLinesFetchesTheProfileAndSaysSoInAToast) {
  signIn();
  ASSERT_TRUE(spin([&] {
    return root_->controller()->state().coreStatusProvider.value() == CoreStatus::connected;
  }));
  root_->shell()->toPage(PageLabel::proxies);
  auto* page = root_->shell()->findChild<ProxiesPage*>();
  ASSERT_NE(page, nullptr);
  const std::size_t before = service_.requests("/client-api/v1/subscription/clash-config").size();
  page->refreshLines();
  ToastHost* toasts = context().require<ToastService>().host();
  const QString updated = localizedMessage(QStringLiteral("Lines updated"), QStringLiteral("lineRefreshUpdated"));
  auto shownOrPending = [&] {
    for (const ToastEntry& entry : toasts->shown())
      if (entry.text == updated) return true;
    return false;
  };
  EXPECT_TRUE(spin(shownOrPending)) << toasts->pendingCount();
  EXPECT_GT(service_.requests("/client-api/v1/subscription/clash-config").size(), before);
}

// The proxies page's delay test runs through the lines' delay tests against
// the development core: the shown group's lines end with the delays it
// measured, and sign-out forgets the tests' bookkeeping.
TEST_F(ComposedClientTest, TheProxiesPagesDelayTestShowsTheCoresDelaysAndSignOutForgetsThem) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  // The current line's latency record follows the signed-in client.
  CurrentProxyLatencyMonitor& latency = context().service<CurrentProxyLatencyMonitor>();
  ASSERT_TRUE(spin([&] { return latency.started && !latency.latency.value().lineName.isEmpty(); }));
  EXPECT_FALSE(latency.latency.value().lineName.isEmpty());
  // Tested against the double's own plain-HTTP answer, reached through the
  // service's node.
  DelayAutoManager& delays = context().service<DelayAutoManager>();
  const int measured = run_.measureShownLines(context(), service_.testUrl());
  EXPECT_TRUE(delays.attached) << "the lines page is shown";
  EXPECT_GE(measured, 1) << "the service's lines answer through the core";
  EXPECT_FALSE(delays.latestTokenByLine.isEmpty());
  signOut();
  EXPECT_TRUE(delays.latestTokenByLine.isEmpty() && delays.lastSuccessAt.isEmpty() && delays.batches.isEmpty());
  EXPECT_FALSE(latency.started);
  EXPECT_EQ(latency.latency.value(), CurrentLineLatency{});
}

// The guarded actions of the pages tell a busy store as a configuration not
// ready yet, without a retry; other classified failures retry the apply.
TEST_F(ComposedClientTest, AGuardedFailureOfABusyStoreIsToldWithoutARetry) {
  signIn();
  const GuardFeedbackService& guard = context().service<GuardFeedbackService>();
  const std::optional<GuardFeedback> busy =
      guard.classifyPreparationError(std::make_exception_ptr(ManagedTempWriteTimeout(QStringLiteral("profile.yaml"), std::chrono::milliseconds(3000))));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->text, preparationFeedback().text);
  EXPECT_FALSE(busy->retry);
  EXPECT_FALSE(guard.classifyPreparationError(std::make_exception_ptr(std::runtime_error("disk full"))));
  EXPECT_NE(guard.applyPort(), nullptr) << "a retry re-applies through the controller";
  // The client's teardown takes the controller's retry with it.
  run_.stop(context());
  EXPECT_FALSE(context().has<GuardFeedbackService>());
}

// The failover page behind the account page's developer entries reads the
// running manager: the double's policy revision once fetched.
TEST_F(ComposedClientTest, TheFailoverDiagnosticsPageShowsTheRunningManager) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  RegionFailoverManager& manager = context().require<RegionFailoverManager>();
  ASSERT_TRUE(spin([&] { return manager.status.value().policyRevision > 0; }));
  // The account page from the tools page, its developer entries after
  // seven taps on the version.
  ASSERT_NE(tapToolsRow("tools-account"), nullptr);
  AccountPage* account = nullptr;
  ASSERT_TRUE(spin([&] { return (account = root_->shell()->findChild<AccountPage*>()) != nullptr; }));
  for (int tap = 0; tap < 7; ++tap) account->onVersionTapped();
  ASSERT_TRUE(account->developerMode());
  auto* entry = account->findChild<ListItem*>(QStringLiteral("account-failover-diagnostics"));
  ASSERT_NE(entry, nullptr);
  entry->tap();
  FailoverDiagnosticsPage* failover = nullptr;
  ASSERT_TRUE(spin([&] { return (failover = root_->shell()->findChild<FailoverDiagnosticsPage*>()) != nullptr; }));
  EXPECT_EQ(failover->headlineText(), failoverHeadline(manager.status.value()).headline);
  EXPECT_FALSE(failover->eventTexts().isEmpty());
}

// "网络诊断" from the login page covers the gate; signed in, the tools row
// opens the same page beside the rail, and a run there ends in results.
TEST_F(ComposedClientTest, TheLoginAndToolsEntriesOpenTheDiagnosisPage) {
  AuthGateView* gate = nullptr;
  ASSERT_TRUE(spin([&] {
    gate = qobject_cast<AuthGateView*>(window_->rootNavigator()->top());
    return gate && gate->findChild<LoginPage*>() != nullptr;
  }));
  auto* entry = gate->findChild<LoginPage*>()->findChild<QPushButton*>(QStringLiteral("loginDiagnosis"));
  ASSERT_NE(entry, nullptr);
  entry->click();
  ASSERT_TRUE(spin([&] { return window_->rootNavigator()->top()->objectName() == "networkDiagnosisPage"; }));
  window_->rootNavigator()->pop();

  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  AppShell* shell = root_->shell();
  ToolsPage* tools = tapToolsRow("tools-diagnosis");
  ASSERT_NE(tools, nullptr);
  QWidget* found = nullptr;
  ASSERT_TRUE(spin([&] { return (found = shell->findChild<QWidget*>(QStringLiteral("networkDiagnosisPage"))) != nullptr; }));
  EXPECT_FALSE(window_->rootNavigator()->canPop()) << "a sub-page of the shell";
  auto* page = static_cast<NetworkDiagnosisPage*>(found);
  page->startDiagnosis();
  EXPECT_EQ(page->bodyKind(), "running");
  ASSERT_TRUE(spin([&] { return page->bodyKind() == "results"; }, 100000));
  EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("diagnosisSummary")), nullptr);
  EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("diagnosisSystemDns")), nullptr);
}

// The diagnosis page's "使用系统 DNS" card, signed in to a subscription with
// name servers of its own: once confirmed, the profile is rebuilt with the
// system resolver in place of the service's servers and the core takes it;
// turned off again, the service's servers are back.
TEST_F(ComposedClientTest, TheDiagnosisPagesSystemDnsSwitchRebuildsTheProfileForTheSystemResolver) {
  service_.control("POST", "/__control/account",
                   {{"email", "demo@quorvex.test"}, {"dns_nameservers", DevService::json::array({"223.5.5.5", "119.29.29.29"})}});
  struct Restore {
    DevService& service;
    ~Restore() {
      service.control("POST", "/__control/account", {{"email", "demo@quorvex.test"}, {"dns_nameservers", DevService::json::array()}});
    }
  } restore{service_};
  LogCapture logs;
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  const std::optional<qint64> profile = context().service<SubscriptionService>().profileId();
  ASSERT_TRUE(profile.has_value());
  auto stored = [&] { return QString::fromUtf8(waitRethrow(readStoredProfileText(*profile)).value_or(QByteArray())); };
  ASSERT_TRUE(stored().contains(QStringLiteral("223.5.5.5"))) << stored().toStdString();

  AppShell* shell = root_->shell();
  ToolsPage* tools = tapToolsRow("tools-diagnosis");
  ASSERT_NE(tools, nullptr);
  NetworkDiagnosisPage* page = nullptr;
  ASSERT_TRUE(spin([&] {
    return (page = static_cast<NetworkDiagnosisPage*>(shell->findChild<QWidget*>(QStringLiteral("networkDiagnosisPage")))) != nullptr;
  }));
  page->startDiagnosis();
  ASSERT_TRUE(spin([&] { return page->bodyKind() == "results"; }, 100000));
  SystemDnsRow* row = nullptr;
  ASSERT_TRUE(spin([&] {
    QWidget* card = page->findChild<QWidget*>(QStringLiteral("diagnosisSystemDns"));
    return card && (row = card->findChild<SystemDnsRow*>()) != nullptr && row->state().value.has_value();
  }));
  EXPECT_FALSE(*row->state().value);

  row->item()->switchControl()->click();
  QPushButton* confirm = nullptr;
  ASSERT_TRUE(spin([&] {
    DialogRoute* route = topDialog(window_.get());
    return route && (confirm = route->findChild<QPushButton*>(QStringLiteral("systemDnsConfirm"))) != nullptr;
  }));
  confirm->click();
  ASSERT_TRUE(spin([&] { return logs.contains("[user-action] system_dns_rescue false→true"); }, 60000))
      << logs.lines().join('\n').toStdString();
  EXPECT_TRUE(logs.contains("[user-action] system_dns_rescue false→true apply=applied"));
  EXPECT_TRUE(spin([&] { return !row->state().busy && row->state().value == true; }));
  const QString rescued = stored();
  EXPECT_FALSE(rescued.contains(QStringLiteral("223.5.5.5"))) << rescued.toStdString();
  EXPECT_TRUE(rescued.contains(QStringLiteral("system"))) << rescued.toStdString();
  EXPECT_EQ(context().service<PreferencesStore>().getBool(QStringLiteral("client_strip_dns_rescue")), true);

  // Off needs no question.
  row->item()->switchControl()->click();
  ASSERT_TRUE(spin([&] { return logs.contains("[user-action] system_dns_rescue true→false"); }, 60000));
  EXPECT_TRUE(spin([&] { return !row->state().busy && row->state().value == false; }));
  EXPECT_TRUE(stored().contains(QStringLiteral("223.5.5.5"))) << stored().toStdString();
}

// The diagnosis run of the signed-in client reads the running client: the
// core answers over its link, and the mixed port is not probed while the
// connection is on.
TEST_F(ComposedClientTest, TheDiagnosisRunReadsTheRunningClient) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  ASSERT_TRUE(startedThroughGate(context(), root_->controller()));
  // The start's desktop proxy write has settled (written and read back, or
  // failed), so the run and this case read the same verdict.
  const SystemProxyFeeder* feeder = root_->systemProxyFeeder();
  ASSERT_NE(feeder, nullptr);
  ASSERT_TRUE(spin([&] { return feeder->lane().runs() > 0 && !feeder->draining(); }, 30000));
  DiagnosticRunner& runner = context().require<DiagnosticRunner>();
  const DiagnosticReport report = waitRethrow(runner.runDiagnosis());
  QHash<QString, DiagnosticFinding> byId;
  for (const DiagnosticFinding& item : report.items) byId.insert(item.id, item);
  ASSERT_TRUE(byId.contains("core_ipc_liveness"));
  EXPECT_EQ(byId["core_ipc_liveness"].status, DiagnosticStatus::passed) << byId["core_ipc_liveness"].title.toStdString();
  EXPECT_FALSE(byId.contains("port_conflict"));
  // The row reads the verified write the dashboard reads: without a desktop
  // that keeps the proxy (this case has none) it is not "managed by this app".
  const bool restricted = context().service<SystemProxyService>().systemProxyApplyFailed();
  EXPECT_EQ(byId["system_proxy"].status, restricted ? DiagnosticStatus::warning : DiagnosticStatus::passed)
      << byId["system_proxy"].title.toStdString();
  if (!restricted) {
    EXPECT_EQ(byId["system_proxy"].detail, QStringLiteral("核心运行中，代理由本应用管理"));
  }
  EXPECT_EQ(byId["vpn_conflict"].status, DiagnosticStatus::passed);
  // The double answers directly and through the development core's proxy.
  EXPECT_EQ(byId["api_connectivity"].status, DiagnosticStatus::passed)
      << byId["api_connectivity"].title.toStdString() << " " << byId["api_connectivity"].detail.toStdString();
  EXPECT_TRUE(runner.cachedReport().has_value());
  // The scans and the run share the seven guards, in their fixed order, and
  // the rival row's guide is the dashboard's.
  QStringList guards;
  for (const auto& guard : environmentGuards(context())) guards << guard->id();
  EXPECT_EQ(guards, (QStringList{"env_core_integrity", "env_rival_proxy_app", "env_bank_security_plugin",
                                 "env_enterprise_vpn", "env_network_restricted", "env_security_software",
                                 "env_core_binary_mutation"}));
  EXPECT_TRUE(context().service<EnvGuardInputs>().openRivalGuide);
}

// One figure per line: the diagnosis run's node row and the line health
// check name the delay the proxies page then shows for the line they
// measured, not raw figures of their own beside it.
TEST_F(ComposedClientTest, TheDiagnosisRowsNameTheFigureTheProxiesPageShowsForTheLine) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  ASSERT_TRUE(startedThroughGate(context(), root_->controller()));
  // The page has measured its lines against the double's own answer.
  ASSERT_GE(run_.measureShownLines(context(), service_.testUrl()), 1);
  ProxiesPage* page = root_->shell()->findChild<ProxiesPage*>();
  ASSERT_NE(page, nullptr);
  const QString line = QStringLiteral("🇭🇰 香港 01");
  auto shownOnThePage = [&]() -> int {
    page->flushDelays();
    const int row = page->model()->rowOf(line);
    return row < 0 ? -1 : page->model()->index(row).data(ProxyNodeModel::DelayRole).toInt();
  };

  const DiagnosticReport report = waitRethrow(context().require<DiagnosticRunner>().runDiagnosis());
  std::optional<DiagnosticFinding> node;
  for (const DiagnosticFinding& item : report.items)
    if (item.id == QStringLiteral("node_connectivity")) node = item;
  ASSERT_TRUE(node);
  ASSERT_EQ(node->status, DiagnosticStatus::passed) << node->title.toStdString() << " " << node->detail.toStdString();
  const QRegularExpression figure(QStringLiteral("(\\d+)ms"));
  const QRegularExpressionMatch nodeFigure = figure.match(node->detail);
  ASSERT_TRUE(nodeFigure.hasMatch()) << node->detail.toStdString();
  EXPECT_TRUE(spin([&] { return shownOnThePage() == nodeFigure.captured(1).toInt(); }, 5000))
      << node->detail.toStdString() << " beside " << shownOnThePage();

  const LineHealthResult check = waitRethrow(context().require<LineHealthChecker>().runLineHealthCheck({}, {}));
  ASSERT_EQ(check.currentLine, line) << check.title.toStdString();
  ASSERT_TRUE(check.currentAverageMs) << check.title.toStdString() << " " << check.message.toStdString();
  EXPECT_TRUE(spin([&] { return shownOnThePage() == *check.currentAverageMs; }, 5000))
      << *check.currentAverageMs << " beside " << shownOnThePage();
  if (check.kind == LineHealthKind::normal) {
    // The figure, in whichever language the answer is written.
    EXPECT_TRUE(check.message.contains(QRegularExpression(QStringLiteral("\\b%1 ?ms").arg(*check.currentAverageMs))))
        << check.message.toStdString();
  }
}

TEST_F(ComposedClientTest, TheProfilesPageOpensOnTheToolsTabWithOnlyTheManagedCard) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  ASSERT_NE(root_->profiles(), nullptr);
  root_->profiles()->openProfiles();
  ProfilesPage* page = nullptr;
  ASSERT_TRUE(spin([&] {
    page = root_->shell()->findChild<ProfilesPage*>();
    return page && page->isVisible() && !page->cards().isEmpty();
  }));
  const std::optional<qint64> managed = context().service<SubscriptionService>().profileId();
  ASSERT_TRUE(managed);
  EXPECT_EQ(page->visibleIds(), QList<qint64>{*managed});
  EXPECT_FALSE(page->cards().front()->hasMenu());
  EXPECT_FALSE(page->hasAddButton());
}

TEST_F(ComposedClientTest, SigningOutRunsTheGatesClearingAndEndsOnTheSignInPage) {
  signIn();
  StateContainer& state = root_->controller()->state();
  ASSERT_TRUE(spin([&] { return connected(); }));
  StartupCoordinator& startup = context().service<StartupCoordinator>();
  ASSERT_TRUE(startup.state().isReady());
  // The session's applied configuration is the coordinator's record.
  EXPECT_TRUE(spin([&] {
    const auto fact = startup.state().configFact;
    return fact && fact->kind == StartupConfigDisposition::applied;
  }));
  const int epoch = startup.epoch();
  PreferencesStore& prefs = context().service<PreferencesStore>();
  ASSERT_TRUE(prefs.containsKey(QStringLiteral("client_user_info")));
  ASSERT_TRUE(prefs.containsKey(QStringLiteral("client_profile_id")));
  // A hand-off file nobody uses any more, as a crash mid-send leaves it.
  const QString residue = waitRethrow(AppPaths::instance().supportDirPath().wait()) +
                          QStringLiteral("/.handoff-0123456789abcdef01234567.bin");
  QFile file(residue);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("sealed");
  file.close();
  // The double's subscription declares a provider: the core lists it.
  ASSERT_TRUE(spin([&] {
    for (const ExternalProvider& provider : state.providersProvider.value())
      if (provider.name == QStringLiteral("spare")) return true;
    return false;
  }));
  LogCapture logs;

  signOut();
  EXPECT_TRUE(state.groupsProvider.value().isEmpty());
  EXPECT_TRUE(state.providersProvider.value().isEmpty());
  EXPECT_FALSE(context().service<AuthService>().currentUser().has_value());
  // The start-up coordinator starts the next session from scratch.
  EXPECT_EQ(startup.state(), CoordinatorState::idle());
  EXPECT_GT(startup.epoch(), epoch);
  // The account's stored state and the plaintext residue are gone.
  EXPECT_FALSE(prefs.containsKey(QStringLiteral("client_user_info")));
  EXPECT_FALSE(prefs.containsKey(QStringLiteral("client_profile_id")));
  EXPECT_TRUE(state.profilesProvider.value().isEmpty());
  EXPECT_FALSE(QFile::exists(residue));
  // Signed out, nothing is applied for the old account.
  ApplyOptions forced;
  forced.force = true;
  EXPECT_EQ(waitRethrow(context().service<ApplyPipeline>().applyProfile(forced)).reason, "unauthenticated");
  // The support chat has no view here; its reset says so.
  EXPECT_TRUE(logs.contains("[auth] reset-cs-session: no support chat view on this desktop"));
}

// The service ends the session (its refresh refused): the user lands on the
// sign-in page told why, and a sign-out of their own later says nothing.
TEST_F(ComposedClientTest, ASessionTheServiceEndsSaysSoOnTheSignInPage) {
  signIn();
  service_.control("POST", "/__control/expire-tokens");
  service_.control("POST", "/__control/revoke-refresh");
  auto fetch = context().service<AuthService>().fetchUserInfo();
  QPointer<LoginPage> login;
  ASSERT_TRUE(spin([&] {
    auto* gate = qobject_cast<AuthGateView*>(window_->rootNavigator()->top());
    login = gate ? gate->findChild<LoginPage*>() : nullptr;
    return login && fetch.isReady();
  }, 30000));
  EXPECT_EQ(login->notice(), QStringLiteral("Your session has ended. Please sign in again."));

  signIn();
  signOut();
  auto* gate = qobject_cast<AuthGateView*>(window_->rootNavigator()->top());
  ASSERT_TRUE(gate && gate->findChild<LoginPage*>());
  EXPECT_EQ(gate->findChild<LoginPage*>()->notice(), QString()) << "the user signed out themselves";
}

// Sign-out clears the groups the core sent while the proxies and dashboard
// views that watched them were built, dropped by a change of language and
// built again, in both layouts of the proxies page and with the group and
// routing pages left open: only live watchers hear it (the suite also runs
// under the address sanitizer).
TEST_F(ComposedClientTest, SigningOutAfterTheProxiesAndDashboardViewsWereBuiltAndDroppedIsClean) {
  const QString group = QStringLiteral("节点选择");
  // Sessions one after another.
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE(session);
    signIn();
    ASSERT_TRUE(spin([&] { return connected(); }));
    StateContainer& state = root_->controller()->state();
    AppShell* shell = root_->shell();
    QPointer<ProxiesPage> dropped;
    // The client starts in English here: each round changes the language.
    for (const auto& [type, locale] : {std::pair{ProxiesType::tab, QStringLiteral("zh_CN")},
                                       std::pair{ProxiesType::list, QStringLiteral("en")}}) {
      state.proxiesStyleSettingProvider.update([type](ProxiesStyleProps style) {
        style.type = type;
        return style;
      });
      for (PageLabel label : {PageLabel::proxies, PageLabel::dashboard, PageLabel::connections, PageLabel::proxies}) {
        shell->toPage(label);
        spinFor(std::chrono::milliseconds(50));
      }
      ASSERT_TRUE(spin([&] { return (dropped = shell->findChild<ProxiesPage*>()) != nullptr; }));
      ASSERT_TRUE(spin([&] { return shell->findChild<DashboardPage*>() != nullptr; }));
      DerivedState& derived = root_->controller()->derived();
      shell->pushSubPage(new ProxyGroupPage(group, state, derived, ProxiesPorts{}));
      // A new language builds every page again; the old views go.
      state.appSettingProvider.update([locale](AppSettingProps props) {
        props.locale = locale;
        return props;
      });
      // The views dropped go as the running client's event loop lets them go.
      EXPECT_TRUE(spin([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dropped.isNull();
      })) << "the old proxies page went";
      ASSERT_TRUE(spin([&] { return shell->findChild<ProxiesPage*>() != nullptr; }));
      // The core's groups read again reach the views built anew.
      waitRethrow(root_->controller()->updateGroups());
      EXPECT_FALSE(state.groupsProvider.value().isEmpty());
      shell->pushSubPage(new RoutingSettingsPage(state, derived, ProxiesPorts{}, [](QWidget*) {}));
      spinFor(std::chrono::milliseconds(50));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    signOut();
    EXPECT_TRUE(state.groupsProvider.value().isEmpty());
    spinFor(std::chrono::milliseconds(100));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Two accounts on one machine, one process: the rules service that loaded
// the first account's rules hands the second account none of them, and
// gives them back when the first signs in again.
TEST_F(ComposedClientTest, ASecondAccountsConfigurationHasNoneOfTheFirstAccountsRules) {
  service_.control("POST", "/__control/user", {{"email", "second@quorvex.test"}, {"password", "second-password"}});
  UserRuleService& rules = context().service<UserRuleService>();
  auto patternsForCore = [&] {
    QStringList out;
    for (const UserRule& rule : rules.rulesForCore().rules.value_or(std::vector<UserRule>{})) out << rule.pattern;
    return out;
  };
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  ASSERT_TRUE(waitRethrow(rules.addRule(true, UserRuleMatch::suffix, QStringLiteral("first-account.example"),
                                        UserRuleTarget::direct))
                  .has_value());
  ASSERT_EQ(patternsForCore(), QStringList{QStringLiteral("first-account.example")});
  signOut();

  // A hand-off staged between the sessions is the old account's: the new
  // session's grant cancels it.
  const QString staged = waitRethrow(AppPaths::instance().supportDirPath().wait()) +
                         QStringLiteral("/.handoff-00000000000000000000abcd.bin");
  std::shared_ptr<SecretBytes> cipher = stageReadyPack(staged);
  signIn(QStringLiteral("second@quorvex.test"), QStringLiteral("second-password"));
  EXPECT_FALSE(QFile::exists(staged));
  EXPECT_TRUE(cipher->empty());
  ASSERT_TRUE(spin([&] { return connected(); }));
  EXPECT_EQ(patternsForCore(), QStringList{});
  EXPECT_TRUE(rules.rules.value().isEmpty());
  signOut();

  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  EXPECT_EQ(patternsForCore(), QStringList{QStringLiteral("first-account.example")});
}

// Two accounts on one machine: a message the first account read is unread
// for the second, and still read when the first comes back.
TEST_F(ComposedClientTest, EachAccountKeepsItsOwnMessageReadMarks) {
  service_.control("POST", "/__control/user", {{"email", "second@quorvex.test"}, {"password", "second-password"}});
  AppMessageCoordinator& messages = context().service<AppMessageCoordinator>();
  const auto listed = [&](int unread) {
    return spin([&] { return messages.messages.value().size() == 1 && messages.unreadCount.value() == unread; }, 15000);
  };
  signIn();
  ASSERT_TRUE(listed(1)) << "the first account's list";
  messages.markAllRead();
  ASSERT_EQ(messages.unreadCount.value(), 0);
  signOut();

  signIn(QStringLiteral("second@quorvex.test"), QStringLiteral("second-password"));
  EXPECT_TRUE(listed(1)) << "the second account has not read it: unread " << messages.unreadCount.value();
  signOut();

  signIn();
  EXPECT_TRUE(listed(0)) << "the first account's mark came back: unread " << messages.unreadCount.value();
}

// The rules pages open on the current navigator; a rule added on the
// custom rules page reaches the core when the page is left, not at some
// later apply.
TEST_F(ComposedClientTest, TheRulesPagesOpenAndARuleChangeIsAppliedOnLeaving) {
  LogCapture logs;
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  ASSERT_NE(root_->rules(), nullptr);
  root_->rules()->openAddedRules();
  ASSERT_TRUE(spin([&] { return root_->shell()->findChild<AddedRulesPage*>() != nullptr; }));
  root_->rules()->openCustomRules();
  // Built a card a turn, it is pushed once whole.
  CustomRulesPage* page = nullptr;
  ASSERT_TRUE(spin([&] {
    page = root_->shell()->findChild<CustomRulesPage*>();
    return page && PageNavigator::of(page) && PageNavigator::of(page)->top() == page;
  }));
  PageNavigator* navigator = PageNavigator::of(page);
  EXPECT_TRUE(page->isWhole());

  page->ruleDialog = [](UserRuleDialogSpec spec) -> QCoro::Task<std::optional<UserRule>> {
    UserRule rule;
    rule.pattern = QStringLiteral("intranet.example");
    rule.target = spec.target;
    co_return rule;
  };
  const int setupsBefore = logs.count(QStringLiteral("setup ===>"));
  waitRethrow(page->addToTarget(UserRuleTarget::direct));
  ASSERT_TRUE(page->applyPending());
  navigator->pop();
  EXPECT_TRUE(spin([&] { return logs.count(QStringLiteral("setup ===>")) > setupsBefore; }));
  const auto forCore = context().service<UserRuleService>().rulesForCore().rules.value_or(std::vector<UserRule>{});
  ASSERT_EQ(forCore.size(), 1u);
  EXPECT_EQ(forCore.front().pattern, QStringLiteral("intranet.example"));
}

// A global rule added on its page reaches the core's configuration when the
// page is left, whether or not a profile's rules page was ever opened, and
// the profile's switch that turns it off takes it out again.
TEST_F(ComposedClientTest, AGlobalAddedRuleRoutesTrafficUntilTheProfileSwitchesItOff) {
  LogCapture logs;
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  AppController* controller = root_->controller().get();
  ASSERT_TRUE(startedThroughGate(context(), controller));
  QTcpServer destination;
  ASSERT_TRUE(destination.listen(QHostAddress::LocalHost));
  // Whether a tunnel through the mixed port to the destination is opened.
  auto tunnelOpens = [&] {
    QTcpSocket tunnel;
    tunnel.connectToHost(QStringLiteral("127.0.0.1"),
                         quint16(controller->state().patchClashConfigProvider.value().mixedPort));
    if (!tunnel.waitForConnected(5000)) return false;
    tunnel.write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(destination.serverPort()).toLatin1());
    spin([&] { return tunnel.bytesAvailable() > 0 || tunnel.state() != QAbstractSocket::ConnectedState; }, 5000);
    return tunnel.readAll().contains(" 200 ");
  };
  ASSERT_TRUE(tunnelOpens()) << "before any rule";
  const auto applied = [&](int before) {
    return spin([&] { return logs.count(QStringLiteral("setup ===>")) > before; });
  };

  root_->rules()->openAddedRules();
  AddedRulesPage* page = nullptr;
  ASSERT_TRUE(spin([&] { return (page = root_->shell()->findChild<AddedRulesPage*>()) != nullptr; }));
  constexpr qint64 kRuleId = 424242;
  page->editor = [](std::optional<Rule>) -> QCoro::Task<std::optional<Rule>> {
    Rule rule;
    rule.id = kRuleId;
    rule.value = QStringLiteral("IP-CIDR,127.0.0.1/32,REJECT");
    co_return rule;
  };
  waitRethrow(page->add());
  waitRethrow(page->store().settled());
  int setups = logs.count(QStringLiteral("setup ===>"));
  PageNavigator::of(page)->pop();
  // The running loop deletes the page it let go; here that is done by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(applied(setups));
  EXPECT_TRUE(spin([&] { return !tunnelOpens(); }, 15000)) << "the rule refuses the destination";

  const qint64 profileId = controller->state().currentProfileIdProvider.value().value_or(0);
  ASSERT_GT(profileId, 0);
  root_->rules()->openProfileAddedRules(profileId);
  QWidget* card = nullptr;
  ASSERT_TRUE(spin([&] {
    return (card = root_->shell()->findChild<QWidget*>(QStringLiteral("controlGlobalRules"))) != nullptr;
  }));
  const QPointF centre = QRectF(card->rect()).center();
  QMouseEvent press(QEvent::MouseButtonPress, centre, card->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, centre, card->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(card, &press);
  QCoreApplication::sendEvent(card, &release);
  ProfileGlobalRulesPage* switches = nullptr;
  ASSERT_TRUE(spin([&] { return (switches = root_->shell()->findChild<ProfileGlobalRulesPage*>()) != nullptr; }));
  switches->flip(0);
  RulesAccessor& stored = context().service<AppDatabase>().rulesAccessor();
  ASSERT_TRUE(spin([&] {
    for (const Rule& rule : waitRethrow(stored.rulesForScope(profileId, RuleScene::disabled)))
      if (rule.id == kRuleId) return true;
    return false;
  }));
  setups = logs.count(QStringLiteral("setup ===>"));
  PageNavigator::of(switches)->pop();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(applied(setups));
  EXPECT_TRUE(spin([&] { return tunnelOpens(); }, 15000)) << "switched off for this profile";
}

// A start-up run whose configuration the core refuses over a hosts entry
// ends on the failure page with the hosts headline and the repair; the
// repair saves the settings without that entry, and the next run connects.
TEST_F(ComposedClientTest, ARefusedHostsEntryEndsTheStartOnTheFailurePageAndItsRepairLetsTheNextStartConnect) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  AppController* controller = root_->controller().get();
  StateContainer& state = controller->state();
  // The user had started the proxy: the next start-up run starts it again.
  ASSERT_TRUE(startedThroughGate(context(), controller));
  state.patchClashConfigProvider.update([](ClashConfig c) {
    c.hosts.insert(QStringLiteral("nas.test"), QStringLiteral("192.0.2.1"));
    c.hosts.insert(QStringLiteral("router.test"), QStringLiteral("lan"));
    return c;
  });
  StartupCoordinator& coordinator = context().service<StartupCoordinator>();
  coordinator.invalidate(QStringLiteral("test"), QStringLiteral("start again"));
  EXPECT_FALSE(waitRethrow(coordinator.ensureReady().wait()));
  const CoordinatorState failed = coordinator.state();
  ASSERT_TRUE(failed.isFailed());
  ASSERT_TRUE(failed.configError);
  EXPECT_EQ(failed.configError->message, "lan is not a valid value");

  auto* gate = window_->findChild<AuthGateView*>();
  ASSERT_NE(gate, nullptr);
  FailureRuleSection* panel = nullptr;
  ASSERT_TRUE(spin([&] { return (panel = gate->findChild<FailureRuleSection*>()) != nullptr; }))
      << gate->screenName().toStdString() << " phase=" << int(gate->state().phase);
  auto* failurePage = gate->findChild<ErrorActionPanel*>();
  ASSERT_NE(failurePage, nullptr);
  EXPECT_TRUE(failurePage->shownText().contains(
      localizedMessage("One Hosts entry in the configuration is not accepted by the core.", "gateRejectedHosts")));
  auto* repair = panel->findChild<QPushButton*>("ruleSectionDns");
  ASSERT_NE(repair, nullptr);
  EXPECT_EQ(repair->text(), localizedMessage("Delete the refused Hosts entries", "dnsRepairRemoveHosts"));
  repair->click();
  QPushButton* confirm = nullptr;
  ASSERT_TRUE(spin([&] {
    return (confirm = dialogButton(window_.get(), localizedMessage("Delete", "localRulesConfirmDelete"))) != nullptr;
  }));
  confirm->click();
  ASSERT_TRUE(spin([&] { return !panel->busy() && !panel->statusText().isEmpty(); }));
  EXPECT_TRUE(panel->statusText().startsWith(localizedMessage("Deleted and saved. ", "dnsRepairRemovedSaved")))
      << panel->statusText().toStdString();
  const std::optional<Json> stored = waitRethrow(loadStoredConfigMap());
  ASSERT_TRUE(stored);
  const Json& hosts = (*stored)["patchClashConfig"]["hosts"];
  EXPECT_TRUE(hosts.contains("nas.test")) << hosts.dump();
  EXPECT_FALSE(hosts.contains("router.test")) << hosts.dump();

  coordinator.invalidate(QStringLiteral("test"), QStringLiteral("start again"));
  EXPECT_TRUE(waitRethrow(coordinator.ensureReady().wait()));
  EXPECT_TRUE(spin([&] { return connected(); }));
}

// A direct rule added on the custom rules page decides a request through the
// mixed port: the connections page lists it with that rule and DIRECT.
TEST_F(ComposedClientTest, ADirectRuleShowsWithItsRuleAndDirectOnTheConnectionsPage) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  AppController* controller = root_->controller().get();
  ASSERT_TRUE(startedThroughGate(context(), controller));
  UserRuleService& rules = context().service<UserRuleService>();
  ASSERT_TRUE(waitRethrow(rules.addRule(true, UserRuleMatch::ipcidr, QStringLiteral("127.0.0.1/32"),
                                        UserRuleTarget::direct)));
  ApplyOptions options;
  options.force = true;
  waitRethrow(controller->applyProfile(options));
  expectALocalConnectionGoesDirectByTheRange();
}

// The app's own downloads (geodata, images) go through the core while it
// runs and directly once it stops; the local machine is never proxied.
TEST_F(ComposedClientTest, TheGeneralHttpClientsGoThroughTheRunningCoreOnly) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  AppController* controller = root_->controller().get();
  ASSERT_TRUE(startedThroughGate(context(), controller));
  const int port = controller->state().patchClashConfigProvider.value().mixedPort;
  auto choice = [](const char* url) {
    return QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(QString::fromLatin1(url)))).value(0);
  };
  const QNetworkProxy running = choice("https://geodata.example.com/country.mmdb");
  EXPECT_EQ(running.type(), QNetworkProxy::HttpProxy);
  EXPECT_EQ(running.port(), port);
  EXPECT_EQ(choice("http://127.0.0.1:9/x").type(), QNetworkProxy::NoProxy);
  EXPECT_EQ(waitRethrow(controller->stop()), StartRequestOutcome::stopRequested);
  ASSERT_TRUE(spin([&] { return choice("https://geodata.example.com/country.mmdb").type() == QNetworkProxy::NoProxy; }));
}

// The scripts page behind the advanced settings' row (shown once a script
// is stored), and a profile's override page: its standard section is the
// rules composition's added-rules view, its preview is built from the
// development core's read, and leaving it applies once.
TEST_F(ComposedClientTest, TheScriptsRowAndTheOverridePageAreReachedAndJoined) {
  LogCapture logs;
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  StateContainer& state = root_->controller()->state();
  waitRethrow(context().service<AppDatabase>().insertOrUpdate(
      scriptToCompanion(Script{42, QStringLiteral("stored"), QDateTime::currentDateTime()})));
  ASSERT_TRUE(spin([&] { return state.scriptsProvider.value().value.value_or(QList<Script>{}).size() == 1; }));
  AppShell* shell = root_->shell();
  ToolsPage* tools = tapToolsRow("tools-advanced");
  ASSERT_NE(tools, nullptr);
  AdvancedSettingsPage* advanced = nullptr;
  ASSERT_TRUE(spin([&] { return (advanced = shell->findChild<AdvancedSettingsPage*>()) != nullptr; }));
  ListItem* scriptsRow = nullptr;
  ASSERT_TRUE(spin([&] { return (scriptsRow = advanced->findChild<ListItem*>("advanced-scripts")) != nullptr; }));
  scriptsRow->tap();
  ScriptsPage* scripts = nullptr;
  ASSERT_TRUE(spin([&] { return (scripts = shell->findChild<ScriptsPage*>()) != nullptr; }));
  EXPECT_EQ(scripts->rows().size(), 1);

  const std::optional<qint64> managed = context().service<SubscriptionService>().profileId();
  ASSERT_TRUE(managed);
  root_->profiles()->openOverride(*managed);
  OverridePage* override = nullptr;
  ASSERT_TRUE(spin([&] { return (override = shell->findChild<OverridePage*>()) != nullptr; }));
  EXPECT_NE(override->findChild<AddedRulesPage*>(), nullptr);
  waitRethrow(override->preview());
  TextEditorPage* preview = nullptr;
  ASSERT_TRUE(spin([&] {
    for (TextEditorPage* p : shell->findChildren<TextEditorPage*>())
      if (p->objectName() == QStringLiteral("configPreview")) preview = p;
    return preview != nullptr;
  }));
  EXPECT_TRUE(preview->readOnly());
  EXPECT_TRUE(preview->editor()->text().contains(QStringLiteral("rules:"))) << preview->editor()->text().left(200).toStdString();
  PageNavigator* navigator = PageNavigator::of(preview);
  ASSERT_NE(navigator, nullptr);
  navigator->pop();
  ASSERT_TRUE(spin([&] { return PageNavigator::of(override) && PageNavigator::of(override)->top() == override; }));
  const int appliesBefore = logs.count(QStringLiteral("start force=false silence=false"));
  PageNavigator::of(override)->pop();
  // The popped page goes as the running client's event loop would take it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(spin([&] { return logs.count(QStringLiteral("start force=false silence=false")) > appliesBefore; }));
}

// A sign-out while the session's first configuration still loads ends on
// the login page, not on the loading screen of a session that is gone.
TEST_F(ComposedClientTest, SigningOutWhileTheFirstConfigurationLoadsEndsOnTheSignInPage) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  signOut();
  signIn();
  signOut();
  EXPECT_TRUE(root_->controller()->state().groupsProvider.value().isEmpty());
}

TEST_F(ComposedClientTest, NoticesAndDialogsAppearOverTheMainWindow) {
  ASSERT_TRUE(spin([&] { return root_->controller() != nullptr; }));
  EXPECT_EQ(context().require<DialogHostService>().window(), window_.get());

  showToast(QStringLiteral("配置已更新"));
  auto* overlay = window_->findChild<ToastOverlay*>();
  ASSERT_NE(overlay, nullptr);
  ASSERT_TRUE(spin([&] { return overlay->card() != nullptr; }, 2000));
  EXPECT_EQ(overlay->card()->label()->text(), QStringLiteral("配置已更新"));

  // The controller's notices are toasts too, not log lines.
  root_->controller()->ports().showToast(QStringLiteral("second"));
  EXPECT_TRUE(spin(
      [&] {
        for (const ToastEntry& entry : context().require<ToastService>().host()->shown())
          if (entry.text == QStringLiteral("second")) return true;
        return context().require<ToastService>().host()->pendingCount() > 0;
      },
      2000));

  // The system proxy's and the TUN authorization's notices too.
  context().service<SystemProxyService>().ports().showNotice(QStringLiteral("proxy notice"),
                                                             std::chrono::seconds(1));
  context().service<TunAuthorizationService>().ports().showGlobalNotice(QStringLiteral("tun notice"),
                                                                        std::nullopt, {});
  // Toasts come one at a time; the ones before are sent off.
  auto heard = [&](const QString& text) {
    ToastHost* host = context().require<ToastService>().host();
    for (const ToastEntry& entry : host->shown())
      if (entry.text == text) return true;
    host->hideCurrent();
    return false;
  };
  EXPECT_TRUE(spin([&] { return heard(QStringLiteral("proxy notice")); }, 5000));
  EXPECT_TRUE(spin([&] { return heard(QStringLiteral("tun notice")); }, 5000));

  // The core link's crash notice speaks the interface's language.
  loadMessageCatalog(*parseLocaleSetting(QStringLiteral("en")));
  EXPECT_EQ(context().service<CoreHostHooks>().connectionOptimizingText(),
            QStringLiteral("Optimizing your network connection…"));

  showPageMessage(QStringLiteral("message"));
  PageMessageBar* bar = context().require<MessageBarService>().bar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->parentWidget(), window_.get());
  EXPECT_EQ(bar->text(), QStringLiteral("message"));
}

TEST_F(ComposedClientTest, EveryStartIsJudgedByTheStartGateAndTheFirstPushIsLatched) {
  signIn();
  AppController* controller = root_->controller().get();
  ASSERT_TRUE(spin([&] {
    return controller->state().coreStatusProvider.value() == CoreStatus::connected &&
           controller->state().initProvider.value();
  }));
  StartupControl& control = context().service<StartupControl>();
  // Signed in without auto-start, the first push only applied: the latch
  // stands until an initialising start passes the gate.
  EXPECT_TRUE(control.needInit);
  StatusOptions init;
  init.isInit = true;
  init.lease = context().service<StartupCoordinator>().lease();
  EXPECT_TRUE(startedThroughGate(context(), controller, init));
  EXPECT_FALSE(control.needInit);
  EXPECT_TRUE(spin([&] { return controller->derived().readIsStartState(); }));
  // A later start-up run finds it cleared and does not push the status again.
  const InitStatusResult again =
      waitRethrow(initStatus(context().service<StartupCoordinator>().lease()));
  EXPECT_EQ(again.configFact.detail, QStringLiteral("need-init-status-latched"));
  EXPECT_EQ(waitRethrow(controller->stop()), StartRequestOutcome::stopRequested);

  const std::optional<qint64> profile = controller->state().currentProfileIdProvider.value();
  ASSERT_TRUE(profile);
  const qint64 gen = context().service<AuthService>().currentGeneration();
  using O = ConfigApplyOutcome;
  using R = StartRequestOutcome;
  struct Case {
    const char* what;
    O outcome;
    std::optional<qint64> profileId;
    qint64 authGen;
    bool desired;
    std::optional<R> expected;
  };
  const Case cases[] = {
      {"applied, the profile selected, wanted", O::appliedHandoff, profile, gen, true, std::nullopt},
      {"superseded", O::superseded, profile, gen, true, R::blockedConfigNotApplied},
      {"indeterminate", O::indeterminate, profile, gen, true, R::blockedConfigNotApplied},
      {"another profile selected since", O::appliedHandoff, *profile + 1, gen, true,
       R::startSkippedConfigApplied},
      {"an older sign-in's apply", O::appliedHandoff, profile, gen - 1, true,
       R::startSkippedConfigApplied},
      {"no start intent any more", O::appliedLegacy, profile, gen, false,
       R::startSkippedConfigApplied},
      {"applied without a profile", O::appliedHandoff, std::nullopt, gen, true,
       R::blockedNoProfileIdentity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller->desiredState().set(c.desired, QStringLiteral("test"));
    ConfigApplyReceipt receipt;
    receipt.outcome = c.outcome;
    receipt.profileId = c.profileId;
    receipt.authGen = c.authGen;
    EXPECT_EQ(context().service<StartGate>().verdict(receipt, QStringLiteral("live")), c.expected);
  }

  // The start button's start goes through the same gate and starts; the
  // listener is our core's, so the system proxy may point at it.
  EXPECT_TRUE(startedThroughGate(context(), controller));
  EXPECT_TRUE(spin([&] { return controller->derived().readIsStartState(); }));
  const int port = controller->state().patchClashConfigProvider.value().mixedPort;
  EXPECT_TRUE(context().service<SystemProxyService>().ports().coreHoldsPort(port));
  EXPECT_EQ(waitRethrow(controller->stop()), R::stopRequested);
}


// A SOCKS5 server standing in for the user's own exit: it records every
// target it is asked for and carries the stream there.
class RecordingSocksExit : public QObject {
 public:
  RecordingSocksExit() {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* in = server_.nextPendingConnection()) serve(in);
    });
  }
  quint16 port() const { return server_.serverPort(); }
  QStringList targets;

 private:
  void serve(QTcpSocket* in) {
    auto buffer = std::make_shared<QByteArray>();
    auto stage = std::make_shared<int>(0);
    connect(in, &QTcpSocket::readyRead, in, [this, in, buffer, stage] {
      *buffer += in->readAll();
      if (*stage == 0 && buffer->size() >= 3) {
        buffer->remove(0, 2 + static_cast<unsigned char>(buffer->at(1)));
        in->write(QByteArray("\x05\x00", 2));
        *stage = 1;
      }
      if (*stage == 1 && buffer->size() >= 5 && buffer->at(3) == '\x03') {
        const int n = static_cast<unsigned char>(buffer->at(4));
        if (buffer->size() < 5 + n + 2) return;
        const QString host = QString::fromLatin1(buffer->mid(5, n));
        const quint16 port = quint16((static_cast<unsigned char>(buffer->at(5 + n)) << 8) |
                                     static_cast<unsigned char>(buffer->at(6 + n)));
        buffer->remove(0, 7 + n);
        targets << host + ':' + QString::number(port);
        *stage = 2;
        auto* out = new QTcpSocket(in);
        connect(out, &QTcpSocket::connected, in, [in, out, buffer] {
          in->write(QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
          if (!buffer->isEmpty()) out->write(*buffer);
          buffer->clear();
        });
        connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
        connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
        out->connectToHost(QStringLiteral("127.0.0.1"), port);
        return;
      }
      if (*stage == 2) {
        if (auto* out = in->findChild<QTcpSocket*>(); out && out->state() == QAbstractSocket::ConnectedState) {
          out->write(*buffer);
          buffer->clear();
        }
      }
    });
    connect(in, &QTcpSocket::disconnected, in, &QObject::deleteLater);
  }
  QTcpServer server_;
};

// Writes one request through the mixed port and reads until the answer holds `want`.
QByteArray throughMixedPort(quint16 mixed, const QByteArray& request, const QByteArray& want) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, mixed);
  QByteArray out;
  spin([&] { return s.state() == QAbstractSocket::ConnectedState; }, 5000);
  s.write(request);
  spin([&] {
    out += s.readAll();
    return out.contains(want) || s.state() != QAbstractSocket::ConnectedState;
  }, 8000);
  return out + s.readAll();
}

// One CONNECT through the mixed port to a listener of this process: true
// when the proxy answers 200 (the core is up with its listener).
bool carriesTraffic(quint16 mixed) {
  QTcpServer destination;
  if (!destination.listen(QHostAddress::LocalHost)) return false;
  QTcpSocket tunnel;
  tunnel.connectToHost(QHostAddress::LocalHost, mixed);
  if (!spin([&] { return tunnel.state() == QAbstractSocket::ConnectedState ||
                         tunnel.state() == QAbstractSocket::UnconnectedState; }, 3000) ||
      tunnel.state() != QAbstractSocket::ConnectedState)
    return false;
  tunnel.write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(destination.serverPort()).toLatin1());
  QByteArray answer;
  spin([&] {
    answer += tunnel.readAll();
    return answer.contains("\r\n") || tunnel.state() != QAbstractSocket::ConnectedState;
  }, 3000);
  return answer.contains(" 200 ");
}

bool processGone(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

quint16 freePortBelowTheEphemeralRange() {
  const int base = 20000 + int(QCoreApplication::applicationPid() % 9000);
  for (int port = base; port < 32000; ++port) {
    QTcpServer probe;
    if (probe.listen(QHostAddress::Any, quint16(port))) return quint16(port);
  }
  return freePort();
}

class CoreRecoveryCompositionTest : public ComposedClientTest {
 protected:
  void connectWithTraffic() {
    signIn();
    ASSERT_TRUE(spin([&] { return connected(); }));
    AppController* controller = root_->controller().get();
    // A port of its own: other clients on this machine may hold the
    // default, and one of the kernel's ephemeral range may be taken by a
    // test socket while the core is down.
    const quint16 port = freePortBelowTheEphemeralRange();
    controller->state().patchClashConfigProvider.update([port](ClashConfig c) {
      c.mixedPort = port;
      return c;
    });
    ASSERT_TRUE(startedThroughGate(context(), controller));
    ASSERT_EQ(mixedPort(), port);
    ASSERT_TRUE(spin([&] { return carriesTraffic(mixedPort()); }));
  }
  quint16 mixedPort() {
    return quint16(root_->controller()->state().patchClashConfigProvider.value().mixedPort);
  }
  qint64 corePid() {
    const auto attempt = context().service<CoreLauncher>().currentAttempt();
    return attempt && attempt->process() ? attempt->process()->pid() : -1;
  }
  // Until a core other than `old` carries traffic again, with no click.
  // Generous: a loaded machine is slow, the client's own budgets bound it.
  bool backAfter(qint64 old, QElapsedTimer& since, qint64* tookMs, std::function<void()> eachTurn = {}) {
    const bool back = spin([&] {
      if (eachTurn) eachTurn();
      const qint64 now = corePid();
      return now > 0 && now != old && carriesTraffic(mixedPort()) &&
             root_->controller()->state().startupRecoveryStateProvider.value() ==
                 CoreRecoveryUiState::idle;
    }, 90000);
    *tookMs = since.elapsed();
    return back;
  }
  QStringList pillTexts() {
    QStringList texts;
    for (StatusPill* pill : window_->findChildren<StatusPill*>()) texts << pill->text();
    return texts;
  }
};

// A core stopped with SIGSTOP keeps its socket and port and answers nothing:
// it is marked unreachable, ended with SIGKILL and replaced, and traffic
// comes back without the user; no "Connected" is shown in between and the
// client's own old core is never called another program.
TEST_F(CoreRecoveryCompositionTest, AStoppedCoreIsReplacedAndTrafficComesBackWithoutTheUser) {
  LogCapture logs;
  connectWithTraffic();
  const qint64 stopped = corePid();
  ASSERT_GT(stopped, 0);
  StateContainer& state = root_->controller()->state();
  const QString connectedText = connectionPhaseLabel(ConnectionPhase::connected);
  ASSERT_TRUE(spin([&] { return pillTexts().contains(connectedText); })) << pillTexts().join(", ").toStdString();
  // What the dashboard shows, looked at on every turn of the event loop
  // while the core is marked unreachable.
  QStringList shownWhileUnreachable;
  int unreachableTurns = 0;
  auto look = [&] {
    if (!state.coreIpcUnreachableProvider.value()) return;
    ++unreachableTurns;
    shownWhileUnreachable << pillTexts();
  };
  QElapsedTimer since;
  since.start();
  ASSERT_EQ(::kill(pid_t(stopped), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGKILL); }
  } resume{pid_t(stopped)};
  qint64 took = 0;
  ASSERT_TRUE(backAfter(stopped, since, &took, look)) << logs.lines().join('\n').toStdString();
  RecordProperty("sigstop_to_traffic_ms", std::to_string(took));
  EXPECT_GT(unreachableTurns, 0);
  std::cout << "[ measure ] SIGSTOP to traffic through the mixed port: " << took << " ms\n";
  EXPECT_TRUE(logs.contains("[core-health] the core is not answering"));
  EXPECT_TRUE(processGone(stopped)) << "the stopped core " << stopped << " is still there";
  EXPECT_FALSE(shownWhileUnreachable.contains(connectedText)) << shownWhileUnreachable.join(", ").toStdString();
  EXPECT_FALSE(logs.contains("[vpn-start] the core refused its listener"));
  EXPECT_FALSE(logs.contains("sending SIGKILL") && logs.contains("still running 5000 ms after SIGTERM"));
  EXPECT_TRUE(root_->controller()->derived().proxyStateProvider.value().isStart);
}

// Every crash of the core while connected ends with the configuration
// applied and the port held again, not only the first one.
TEST_F(CoreRecoveryCompositionTest, ThreeKillsInARowEachGetTrafficBack) {
  LogCapture logs;
  connectWithTraffic();
  for (int kill = 1; kill <= 3; ++kill) {
    SCOPED_TRACE(kill);
    const qint64 old = corePid();
    ASSERT_GT(old, 0);
    QElapsedTimer since;
    since.start();
    ASSERT_EQ(::kill(pid_t(old), SIGKILL), 0);
    qint64 took = 0;
    ASSERT_TRUE(backAfter(old, since, &took)) << logs.lines().join('\n').toStdString();
    std::cout << "[ measure ] kill " << kill << " to traffic: " << took << " ms\n";
    EXPECT_TRUE(connected());
    EXPECT_EQ(root_->controller()->state().startupRecoveryStateProvider.value(), CoreRecoveryUiState::idle);
  }
  EXPECT_EQ(logs.count("[recovery] success — all state cleared"), 3);
  EXPECT_FALSE(logs.contains("[recovery] auto-retry quota exhausted"));
}

// The dashboard follows the recovery: a killed core shows as being brought
// back, then connected; a success the dashboard asked to hear of is told as
// "Connection restored". Two quick taps on the core restart restart it once.
TEST_F(CoreRecoveryCompositionTest, TheDashboardFollowsTheRecoveryAndARestartTapIsTakenOnce) {
  LogCapture logs;
  connectWithTraffic();
  const QString recovering = connectionPhaseLabel(ConnectionPhase::autoRecovering);
  const QString connectedText = connectionPhaseLabel(ConnectionPhase::connected);
  ToastHost* toasts = context().require<ToastService>().host();
  const QString restored = localizedMessage(QStringLiteral("Connection restored"), QStringLiteral("homeConnectionRestored"));
  auto toldRestored = [&] {
    for (const ToastEntry& entry : toasts->shown())
      if (entry.text == restored) return true;
    return false;
  };
  CoreRecoveryManager& recovery = context().service<CoreRecoveryManager>();
  const qint64 old = corePid();
  ASSERT_GT(old, 0);
  QElapsedTimer since;
  since.start();
  ASSERT_EQ(::kill(pid_t(old), SIGKILL), 0);
  ASSERT_TRUE(spin([&] { return pillTexts().contains(recovering); }, 30000)) << pillTexts().join(", ").toStdString();
  recovery.requestSuccessAnnouncement();
  qint64 took = 0;
  ASSERT_TRUE(backAfter(old, since, &took)) << logs.lines().join('\n').toStdString();
  EXPECT_TRUE(spin([&] { return pillTexts().contains(connectedText); })) << pillTexts().join(", ").toStdString();
  EXPECT_TRUE(spin(toldRestored));

  std::function<QCoro::Task<>()> restart = manualCoreRestart(context());
  auto first = restart();
  auto second = restart();
  EXPECT_TRUE(logs.contains("[recovery] manual retry suppressed by cooldown"));
  waitRethrow(std::move(first));
  waitRethrow(std::move(second));
  EXPECT_EQ(logs.count("[recovery] user manual retry"), 1);
  EXPECT_TRUE(spin([&] { return corePid() > 0 && carriesTraffic(mixedPort()); }, 60000));
  EXPECT_EQ(recovery.snapshot().state, CoreRecoveryUiState::idle);
  EXPECT_TRUE(root_->controller()->desiredState().desired);
}

// With the log switch on, a core the recovery brings back streams its lines
// too: the switch need not be turned off and on again.
TEST_F(CoreRecoveryCompositionTest, ACoreBroughtBackStreamsItsLogWhileTheSwitchIsOn) {
  connectWithTraffic();
  StateContainer& state = root_->controller()->state();
  // Routed connections are logged at info.
  state.patchClashConfigProvider.update([](ClashConfig c) {
    c.logLevel = LogLevel::info;
    return c;
  });
  state.appSettingProvider.update([](AppSettingProps p) {
    p.openLogs = true;
    return p;
  });
  auto coreLineSince = [&](quint64 added) {
    const CappedList<Log> logs = state.logsProvider.value();
    const qsizetype fresh = qsizetype(std::min<quint64>(logs.addedCount() - added, quint64(logs.size())));
    for (qsizetype i = logs.size() - fresh; i < logs.size(); ++i)
      if (logs.at(i).payload.startsWith(QStringLiteral("[TCP] "))) return true;
    return false;
  };
  quint64 added = state.logsProvider.value().addedCount();
  ASSERT_TRUE(spin([&] { return carriesTraffic(mixedPort()) && coreLineSince(added); }, 15000)) << "before";
  const qint64 old = corePid();
  ASSERT_GT(old, 0);
  QElapsedTimer since;
  since.start();
  ASSERT_EQ(::kill(pid_t(old), SIGKILL), 0);
  qint64 took = 0;
  ASSERT_TRUE(backAfter(old, since, &took));
  added = state.logsProvider.value().addedCount();
  EXPECT_TRUE(spin([&] { return carriesTraffic(mixedPort()) && coreLineSince(added); }, 15000))
      << "the new core's lines";
}

// A core that can no longer be started (its file lost its execute bit): the
// crash retry fails, the dashboard's start button opens the recovery dialog,
// each "再次尝试" fails again until the fourth reaches the hard cap, whose
// copy button puts the diagnostic text on the clipboard. With the core runnable
// again, "继续重试" brings traffic back and the dialog is gone.
TEST_F(CoreRecoveryCompositionTest, ACoreThatCannotStartLeadsThroughTheDialogToTheHardCapAndBack) {
  LogCapture logs;
  connectWithTraffic();
  CoreLauncher& launcher = context().service<CoreLauncher>();
  CoreRecoveryManager& recovery = context().service<CoreRecoveryManager>();
  const QString runnable = launcher.executablePath();
  const QString broken = home_.root() + QStringLiteral("/install/QuorvexCore");
  ASSERT_TRUE(QDir().mkpath(QFileInfo(broken).path()));
  ASSERT_TRUE(QFile::copy(runnable, broken));
  ASSERT_TRUE(QFile::setPermissions(broken, QFile::ReadOwner | QFile::WriteOwner));
  launcher.setExecutableResolver([broken] { return broken; });
  QGuiApplication::clipboard()->clear();

  const qint64 old = corePid();
  ASSERT_GT(old, 0);
  ASSERT_EQ(::kill(pid_t(old), SIGKILL), 0);
  ASSERT_TRUE(spin([&] { return recovery.snapshot().state == CoreRecoveryUiState::failed; }, 90000))
      << logs.lines().join('\n').toStdString();
  EXPECT_TRUE(logs.contains("[recovery] scheduling auto-retry in 5s"));

  StartButton* button = window_->findChild<StartButton*>();
  ASSERT_NE(button, nullptr);
  auto openDialog = [&]() -> DialogRoute* {
    DialogRoute* route = nullptr;
    spin([&] {
      route = topDialog(window_.get());
      if (route && route->findChild<QWidget*>(QStringLiteral("coreRecoveryDialog"))) return true;
      if (!route && !button->helpBusy() && recovery.snapshot().state == CoreRecoveryUiState::failed) button->onTap();
      return false;
    }, 30000);
    return route && route->findChild<QWidget*>(QStringLiteral("coreRecoveryDialog")) ? route : nullptr;
  };
  auto shown = [](DialogRoute* route, const char* name) {
    for (QLabel* label : route->findChildren<QLabel*>(QString::fromLatin1(name)))
      if (label->isVisibleTo(route)) return label->text();
    return QString();
  };
  auto actions = [](DialogRoute* route) {
    QList<QPushButton*> out;
    for (QWidget* row : route->findChildren<QWidget*>(QStringLiteral("recoveryActions")))
      for (QPushButton* b : row->findChildren<QPushButton*>())
        if (b->isVisibleTo(route)) out << b;
    return out;
  };
  auto press = [&](DialogRoute* route, const QString& text) {
    for (QPushButton* b : actions(route))
      if (b->text() == text) {
        QTest::mouseClick(b, Qt::LeftButton);
        return true;
      }
    return false;
  };

  // Four manual retries, each against the same unrunnable file. A press
  // inside the manual cool-down is refused without counting, so each round
  // waits for the streak to grow.
  for (int streak = 1; streak <= 4; ++streak) {
    SCOPED_TRACE(streak);
    DialogRoute* route = openDialog();
    ASSERT_NE(route, nullptr) << logs.lines().join('\n').toStdString();
    EXPECT_EQ(shown(route, "recoveryTitle"), localizedMessage("The connection dropped", "recoveryDroppedTitle"));
    spinFor(kManualRetryCooldown + std::chrono::milliseconds(200));
    ASSERT_TRUE(press(route, localizedMessage("Try again", "recoveryRetry"))) << [&] {
      QStringList texts{shown(route, "recoveryTitle")};
      for (QPushButton* b : actions(route)) texts << b->text();
      return texts.join(u'|').toStdString();
    }();
    ASSERT_TRUE(spin([&] {
      return recovery.manualFailureStreak() == streak && recovery.snapshot().state == CoreRecoveryUiState::failed;
    }, 90000)) << logs.lines().join('\n').toStdString();
  }

  DialogRoute* capped = openDialog();
  ASSERT_NE(capped, nullptr);
  EXPECT_EQ(shown(capped, "recoveryTitle"), localizedMessage("The connection keeps dropping", "recoveryDroppedCapTitle"));
  QStringList texts;
  for (QPushButton* b : actions(capped)) texts << b->text();
  EXPECT_EQ(texts, (QStringList{localizedMessage("Close", "recoveryClose"), localizedMessage("Keep retrying", "recoveryKeepRetrying"),
                           localizedMessage("Contact support", "recoveryContact"),
                           localizedMessage("Copy diagnostic information", "recoveryCopy"),
                           localizedMessage("Restart the app now", "recoveryRestartNow")}));
  EXPECT_TRUE(spin([&] { return logs.contains("[recovery] hard-cap surfaced (streak=4"); }));
  // The user's clipboard is theirs until they ask for the copy.
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
  ASSERT_TRUE(press(capped, localizedMessage("Copy diagnostic information", "recoveryCopy")));
  const QString copied = QGuiApplication::clipboard()->text();
  // What is copied is for the support staff: Chinese in every language.
  EXPECT_TRUE(copied.startsWith(QStringLiteral("客户端诊断信息（请发送给客服）"))) << copied.toStdString();
  EXPECT_TRUE(copied.contains(QStringLiteral("失败原因: retryFailed"))) << copied.toStdString();
  EXPECT_TRUE(copied.contains(QStringLiteral("手动重试连续失败: 4"))) << copied.toStdString();

  // Reopened: the same form, surfaced once in the episode.
  ASSERT_TRUE(press(capped, localizedMessage("Close", "recoveryClose")));
  ASSERT_TRUE(spin([&] { return topDialog(window_.get()) == nullptr; }));
  capped = openDialog();
  ASSERT_NE(capped, nullptr);
  EXPECT_EQ(shown(capped, "recoveryTitle"), localizedMessage("The connection keeps dropping", "recoveryDroppedCapTitle"));
  EXPECT_EQ(logs.count("[recovery] hard-cap surfaced"), 1);

  launcher.setExecutableResolver([runnable] { return runnable; });
  spinFor(kManualRetryCooldown + std::chrono::milliseconds(200));
  ASSERT_TRUE(press(capped, localizedMessage("Keep retrying", "recoveryKeepRetrying")));
  EXPECT_TRUE(spin([&] {
    return corePid() > 0 && carriesTraffic(mixedPort()) &&
           recovery.snapshot().state == CoreRecoveryUiState::idle;
  }, 90000)) << logs.lines().join('\n').toStdString();
  EXPECT_EQ(topDialog(window_.get()), nullptr);
  EXPECT_EQ(recovery.manualFailureStreak(), 0);
}

// A YAML alias bomb: a few hundred bytes that expand to well over the
// reader's bound (ten to the seventh power times a short text).
std::string aliasBomb() {
  std::string text = "a0: &a0 \"lol-lol-lol-lol-lol-lol-lol\"\n";
  for (int level = 1; level <= 7; ++level) {
    text += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) text += (i ? ", *a" : "*a") + std::to_string(level - 1);
    text += "]\n";
  }
  return text + "proxies: *a7\n";
}

qint64 statusKb(const QString& path, const char* field) {
  QFile status(path);
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

class SignedOutImportTest : public ComposedClientTest {
 protected:
  void SetUp() override {
    ComposedClientTest::SetUp();
    origin_.Get("/bomb", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(aliasBomb(), "text/yaml");
    });
    port_ = origin_.bind_to_any_port("127.0.0.1");
    serving_ = quorvex::test::serveOnThread(origin_);
    // Signed out, attached: links are listened to and imports are open.
    ASSERT_TRUE(spin([&] {
      auto* gate = window_->rootNavigator() ? qobject_cast<AuthGateView*>(window_->rootNavigator()->top()) : nullptr;
      return gate && gate->findChild<LoginPage*>() && logs_.contains("initAppLinksListen");
    }));
  }
  void TearDown() override {
    origin_.stop();
    if (serving_.joinable()) serving_.join();
    ComposedClientTest::TearDown();
  }
  QString url(const char* path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }
  // The error dialog each refused import opens.
  void closeDialogs() {
    spinFor(std::chrono::milliseconds(50));
    while (DialogRoute* route = topDialog(window_.get())) {
      route->close(QVariant());
      settleEvents();
    }
  }
  LogCapture logs_;
  httplib::Server origin_;
  std::thread serving_;
  int port_ = 0;
};

TEST_F(SignedOutImportTest, AnAliasBombByEveryWayInNeverReachesTheCore) {
  const auto attempt = context().service<CoreLauncher>().currentAttempt();
  ASSERT_TRUE(attempt && attempt->process());
  const QString coreStatus = QStringLiteral("/proc/%1/status").arg(attempt->process()->pid());
  ProfileImports& imports = context().service<ProfileImports>();
  const QByteArray bomb = QByteArray::fromStdString(aliasBomb());
  const int before = int(root_->controller()->state().profilesProvider.value().size());

  struct Way {
    const char* name;
    std::function<void()> offer;
  };
  // An install-config link is refused before anything is fetched.
  context().service<AppLinkSource>().deliver(
      QUrl(QStringLiteral("quorvex://install-config?url=") + QString::fromLatin1(QUrl::toPercentEncoding(url("/bomb")))));
  ASSERT_TRUE(spin([&] { return logs_.contains("[app-link] install-config refused while signed out"); }));
  EXPECT_EQ(logs_.count("addProfile ===>"), 0);
  const Way ways[] = {
      {"address", [&] { EXPECT_FALSE(waitRethrow(imports.addProfileFromUrl(url("/bomb")))); }},
      {"file", [&] { EXPECT_FALSE(waitRethrow(imports.importProfileFromFile("bomb.yaml", bomb))); }},
      {"clipboard", [&] { EXPECT_FALSE(waitRethrow(imports.importProfileFromClipboard(url("/bomb")))); }},
  };
  int refused = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.offer();
    closeDialogs();
    EXPECT_EQ(logs_.count("addProfile ===>"), ++refused);
  }
  EXPECT_EQ(int(root_->controller()->state().profilesProvider.value().size()), before);
  // The core never had the text to expand: its peak stays small.
  const qint64 corePeakKb = statusKb(coreStatus, "VmHWM:");
  std::cout << "[ measure ] core peak after the alias bombs: " << corePeakKb / 1024 << " MB\n";
  EXPECT_GT(corePeakKb, 0);
  EXPECT_LT(corePeakKb, 100 * 1024);
}

// Two gigabytes without a declared length, made as they are sent, on a
// connection that closes to end them.
class EndlessBody : public QObject {
 public:
  // `declared`: the answer says its length (two gigabytes) up front.
  explicit EndlessBody(bool declared) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this, declared] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, s, [this, s, declared] {
          if (!s->readAll().contains("\r\n\r\n") || started_.contains(s)) return;
          started_ << s;
          s->write("HTTP/1.1 200 OK\r\nContent-Type: text/yaml\r\nConnection: close\r\n");
          s->write(declared ? "Content-Length: 2147483648\r\n\r\n" : "\r\n");
          feed(s);
        });
        connect(s, &QTcpSocket::bytesWritten, s, [this, s] { feed(s); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  quint16 port() const { return server_.serverPort(); }
  qint64 sent = 0;

 private:
  void feed(QTcpSocket* s) {
    static const QByteArray chunk(256 * 1024, '#');
    if (!started_.contains(s) || s->bytesToWrite() > chunk.size()) return;
    if (sent >= (qint64(2) << 30)) {
      s->disconnectFromHost();
      return;
    }
    s->write(chunk);
    sent += chunk.size();
  }
  QTcpServer server_;
  QList<QTcpSocket*> started_;
};

TEST_F(SignedOutImportTest, AnEndlessBodyIsCutAtTheCapWithTheClientsMemoryNearIt) {
  for (const bool declared : {false, true}) {
    SCOPED_TRACE(declared ? "a declared length of 2 GB" : "no declared length");
    EndlessBody endless(declared);
    // The peak is measured from here (writing 5 resets the high-water mark).
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    ASSERT_TRUE(clear.open(QIODevice::WriteOnly));
    clear.write("5");
    clear.close();
    const qint64 startKb = statusKb(QStringLiteral("/proc/self/status"), "VmRSS:");
    const int refusedBefore = logs_.count("addProfile ===> profile larger than");
    EXPECT_FALSE(waitRethrow(context().service<ProfileImports>().addProfileFromUrl(
        QStringLiteral("http://127.0.0.1:%1/endless").arg(endless.port()))));
    closeDialogs();
    const qint64 peakKb = statusKb(QStringLiteral("/proc/self/status"), "VmHWM:");
    std::cout << "[ measure ] " << (declared ? "declared" : "undeclared")
              << " 2 GB body: client peak over its start " << (peakKb - startKb) / 1024 << " MB; sent before the cut "
              << endless.sent / (1024 * 1024) << " MB\n";
    EXPECT_EQ(logs_.count("addProfile ===> profile larger than"), refusedBefore + 1);
    EXPECT_LT(peakKb - startKb, 100 * 1024);
    // A declared length is refused before its body is read; one without is
    // read no further than the cap.
    EXPECT_LT(endless.sent, declared ? qint64(16) << 20 : qint64(64) << 20);
  }
}

TEST_F(ComposedClientTest, TheChainedExitCarriesTrafficBehindAServiceNodeAndLeavesNothingWhenCleared) {
  httplib::Server origin;
  origin.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello chain", "text/plain"); });
  origin.Get("/gen204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  const int originPort = origin.bind_to_any_port("127.0.0.1");
  std::thread serving = quorvex::test::serveOnThread(origin);
  struct Stop {
    httplib::Server& s;
    std::thread& t;
    ~Stop() {
      s.stop();
      t.join();
    }
  } stop{origin, serving};
  RecordingSocksExit exit;
  ChainProbeSettings probe;
  probe.addresses = {QStringLiteral("http://localhost:%1/gen204").arg(originPort)};
  probe.ipInfoHost = QStringLiteral("ip.test");
  // The probe asks the local server instead of the public addresses.
  context().install<ChainProbeSettings>(std::make_unique<ChainProbeSettings>(probe));

  signIn();
  std::shared_ptr<AppController> controller = root_->controller();
  ASSERT_TRUE(spin([&] { return connected(); }));
  ASSERT_TRUE(startedThroughGate(context(), controller));
  ASSERT_TRUE(spin([&] { return controller->derived().readIsStartState(); }));
  const quint16 mixed = quint16(controller->state().patchClashConfigProvider.value().mixedPort);

  context().require<ChainPageOpeners>().openProxyChain();
  ProxyChainPage* page = nullptr;
  ASSERT_TRUE(spin([&] { return (page = window_->findChild<ProxyChainPage*>()) && page->isLoaded(); }));
  page->yamlBox()->setPlainText(QStringLiteral("proxies:\n  - {name: home, type: socks5, server: 127.0.0.1, port: %1}")
                                    .arg(exit.port()));
  page->saveExitNodeFromPaste();
  ProxyChainService& chain = context().service<ProxyChainService>();
  ASSERT_TRUE(spin([&] { return isComplete(chain.current()) && !page->isBusy(); })) << page->yamlErrorLabel()->text().toStdString();
  page->chainSwitch()->click();
  QPushButton* yes = nullptr;
  ASSERT_TRUE(spin([&] {
    for (DialogRoute* route : DialogRoute::openRoutes())
      for (QPushButton* b : route->findChildren<QPushButton*>())
        if (b->objectName() == QLatin1String("yesButton")) yes = b;
    return yes != nullptr;
  })) << page->messageBar()->text().toStdString() << " routes " << DialogRoute::openRoutes().size();
  yes->click();
  ASSERT_TRUE(spin([&] { return chain.current().enabled && !page->isBusy(); }));
  // The rebuilt configuration reached the core: its groups now offer the exit.
  ASSERT_TRUE(spin([&] {
    for (const Group& g : controller->state().groupsProvider.value())
      if (g.name == QString::fromUtf8("🏠 自定义出口")) return true;
    return false;
  }, 30000));
  ProxiesPorts core = coreProxiesPorts(context().service<CoreLauncher>().connectionPtr());
  ASSERT_TRUE(waitRethrow(core.changeProxy(ChangeProxyParams{QString::fromUtf8("节点选择"), QString::fromUtf8("🏠 自定义出口")})));

  // A name only the exit resolves (it dials 127.0.0.1 for every target).
  const QByteArray request = "GET http://origin.test:" + QByteArray::number(originPort) +
                             "/hello HTTP/1.1\r\nHost: origin.test\r\nConnection: close\r\n\r\n";
  const QByteArray answer = throughMixedPort(mixed, request, "hello chain");
  EXPECT_TRUE(answer.contains("hello chain")) << answer.toStdString();
  EXPECT_TRUE(exit.targets.contains(QStringLiteral("origin.test:%1").arg(originPort)))
      << "exit saw: " << exit.targets.join(',').toStdString();

  // The probe goes through the chain too.
  page->testChain();
  ASSERT_TRUE(spin([&] { return !page->isTesting(); }));
  EXPECT_TRUE(page->statusLabel()->text().startsWith(QStringLiteral("The chain is reachable"))) << page->statusLabel()->text().toStdString();
  EXPECT_TRUE(spin([&] { return chain.current().lastTestEpochMs.has_value(); }));

  // Switched off, the exit sees nothing more.
  page->chainSwitch()->click();
  ASSERT_TRUE(spin([&] { return !chain.current().enabled && !page->isBusy(); }));
  ASSERT_TRUE(spin([&] {
    for (const Group& g : controller->state().groupsProvider.value())
      if (g.name == QString::fromUtf8("🏠 自定义出口")) return false;
    return true;
  }, 30000));
  const qsizetype seen = exit.targets.size();
  // The line alone cannot reach a name only the exit knows; what matters is
  // that the exit is not asked.
  throughMixedPort(mixed, request, "hello chain");
  EXPECT_EQ(exit.targets.size(), seen);

  // Cleared: no file, copy or switch is left.
  page->deleteExitNode();
  QPushButton* remove = nullptr;
  ASSERT_TRUE(spin([&] {
    for (DialogRoute* route : DialogRoute::openRoutes())
      for (QPushButton* b : route->findChildren<QPushButton*>())
        if (b->objectName() == QLatin1String("yesButton")) remove = b;
    return remove != nullptr;
  }));
  remove->click();
  ASSERT_TRUE(spin([&] { return !isComplete(chain.current()) && !page->isBusy(); }));
  const QString path = waitRethrow(chain.chainFilePath());
  for (const QString& suffix : {QString(), QStringLiteral(".tmp"), QStringLiteral(".bak")})
    EXPECT_FALSE(QFile::exists(path + suffix)) << (path + suffix).toStdString();
  EXPECT_FALSE(context().service<PreferencesStore>().containsKey(kChainEnabledKey));
}

TEST_F(ComposedClientTest, SignOutIsOfferedToClearASavedExitAndClearsIt) {
  signIn();
  AccountScreenPorts account = context().service<AccountScreenServices>().ports();
  EXPECT_FALSE(waitRethrow(account.chainedExitConfigured()));
  ProxyChainService& chain = context().service<ProxyChainService>();
  waitRethrow(chain.saveNode("home", "socks5", "127.0.0.1", 1080,
                             ConfigValue{{"type", "socks5"}, {"server", "127.0.0.1"}, {"port", 1080}, {"udp", true}}, false));
  EXPECT_TRUE(waitRethrow(account.chainedExitConfigured()));
  waitRethrow(account.wipeChainedExit(std::nullopt));
  EXPECT_FALSE(waitRethrow(account.chainedExitConfigured()));
  const QString path = waitRethrow(chain.chainFilePath());
  EXPECT_FALSE(QFile::exists(path));
}

// The tools tab of the running client: its rows reach the account page, the
// The development core started with a test script of its own.
class ScriptedCoreClientTest : public ComposedClientTest {
 protected:
  void SetUp() override {
    const QString path = home_.root() + QStringLiteral("/core-script.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script());
    file.close();
    qputenv("QUORVEX_DEVCORE_SCRIPT", QFile::encodeName(path));
    ComposedClientTest::SetUp();
  }
  void TearDown() override {
    ComposedClientTest::TearDown();
    qunsetenv("QUORVEX_DEVCORE_SCRIPT");
  }
  virtual QByteArray script() const = 0;
};

class ResourcesSyncWithoutAnswerTest : public ScriptedCoreClientTest {
  QByteArray script() const override { return R"([{"method": "updateGeoData", "crash": "exit"}])"; }
};

// A sync the core never answers (here it goes away on the request) says it
// did not complete; it is never taken for a finished download.
TEST_F(ResourcesSyncWithoutAnswerTest, SaysTheSyncDidNotComplete) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  AppShell* shell = root_->shell();
  ToolsPage* tools = tapToolsRow("tools-advanced");
  ASSERT_NE(tools, nullptr);
  AdvancedSettingsPage* advanced = nullptr;
  ASSERT_TRUE(spin([&] { return (advanced = shell->findChild<AdvancedSettingsPage*>()) != nullptr; }));
  advanced->findChild<ListItem*>("advanced-tool-resources")->tap();
  ResourcesPage* page = nullptr;
  ASSERT_TRUE(spin([&] { return (page = shell->findChild<ResourcesPage*>()) != nullptr; }));
  LogCapture logs;
  ResourcesPage::sync(page, geoDataFiles()[0]);
  EXPECT_TRUE(spin([&] { return logs.contains("failed: The sync did not complete"); }, 20000));
}

// The diagnostic upload of the running client, with the development core
// answering its runtime snapshot with grouped stacks.
class LogUploadClientTest : public ScriptedCoreClientTest {
 protected:
  using json = DevService::json;
  QByteArray script() const override {
    return R"([{"method": "getRuntimeSnapshot", "answer": {"schema": 1, "status": "ok", "uptime_s": 9,
      "process_cpu_user_ms": 10, "process_cpu_kernel_ms": 2, "window_ms": 60000, "window_cpu_ms": 3,
      "window_conns_start": 1, "window_conns_end": 2, "window_up_bytes": 10, "window_down_bytes": 20,
      "capture_cpu_ms": 1, "capture_wall_ms": 2, "handler_elapsed_ms": 3, "goroutines": 12, "threads_created": 8,
      "groups_total": 1, "groups_omitted": 0, "goroutines_omitted": 0, "stacks_status": "ok",
      "stacks": "1 goroutines top=running\n  main.serve serve.go:42"}}])";
  }
  // Sends through the diagnosis page's action, every dialog answering yes.
  QStringList sendToSupport() {
    QStringList shown;
    SupportSendDialogs dialogs;
    StateContainer* state = &root_->controller()->state();
    dialogs.logs = [state] { return state->logsProvider.value().toFixedList(); };
    dialogs.confirm = [](bool) -> QCoro::Task<bool> { co_return true; };
    dialogs.stillShown = [] { return true; };
    dialogs.showProgress = [] {};
    dialogs.hideProgress = [] {};
    dialogs.showLogNumber = [&shown](QString number, qint64) -> QCoro::Task<> {
      shown << number;
      co_return;
    };
    dialogs.notice = [&shown](QString text) { shown << text; };
    DiagnosticReport report;
    report.createdAt = QDateTime::currentDateTimeUtc();
    report.items.push_back(DiagnosticFinding{});
    waitRethrow(context().require<LogUploadService>().sendToSupport(report, dialogs));
    return shown;
  }
  std::vector<json> uploads(const std::string& kind) {
    std::vector<json> out;
    for (const json& upload : service_.control("GET", "/__control/uploads"))
      if (upload.value("kind", "") == kind) out.push_back(upload);
    return out;
  }
};

// Every shape a secret can take in an upload.
QStringList secretForms(const QString& secret) {
  const std::string json = Json(secret.toStdString()).dump();
  const QString escaped = QString::fromStdString(json.substr(1, json.size() - 2));
  return {secret, QString::fromLatin1(QUrl::toPercentEncoding(secret)), escaped,
          QString(escaped).replace("/", "\\/"), QString::fromLatin1(secret.toUtf8().toBase64()),
          QString::fromLatin1(secret.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))};
}

TEST_F(LogUploadClientTest, ASignedInUploadCarriesTheWholeBundleAndNoSecret) {
  const QString email = QStringLiteral("canary.user@quorvex.test");
  const QString password = QStringLiteral("Canary-Pass-93x7");
  service_.control("POST", "/__control/user", {{"email", email.toStdString()}, {"password", password.toStdString()}});
  signIn(email, password);
  ASSERT_TRUE(spin([&] { return connected(); }));
  SecureStorage& storage = context().service<SecureStorage>();
  const QString access = waitRethrow(storage.getAccessToken()).value_or(QString());
  const QString refresh = waitRethrow(storage.getRefreshToken()).value_or(QString());
  ASSERT_FALSE(access.isEmpty());
  ASSERT_FALSE(refresh.isEmpty());
  // A profile imported from an address of its own beside the managed one.
  const QString subscriptionToken = QStringLiteral("Sub-CANARY-token-11");
  const QString subscription = QStringLiteral("https://sub.example.test/link/x?token=") + subscriptionToken;
  QList<Profile> profiles = root_->controller()->state().profilesProvider.value();
  Profile imported;
  imported.id = 990001;
  imported.label = QStringLiteral("imported");
  imported.url = subscription;
  profiles << imported;
  root_->controller()->state().profilesProvider.set(profiles);
  const QString dav = QStringLiteral("Dav-CANARY-pass-5");
  ASSERT_TRUE(waitRethrow(storage.saveDavPassword(dav)));
  const QString exitPassword = QStringLiteral("Exit-CANARY-pass-7");
  waitRethrow(context().service<ProxyChainService>().saveNode(
      "home", "socks5", "127.0.0.1", 1080,
      ConfigValue{{"type", "socks5"}, {"server", "127.0.0.1"}, {"port", 1080}, {"username", "me"},
                  {"password", exitPassword.toStdString()}},
      false));
  const QString controllerSecret = waitRethrow(context().service<ControllerSecret>().ensure());
  const QString installation = waitRethrow(context().service<InstallationIdentity>().readInstallationId()).value_or("");
  ASSERT_FALSE(installation.isEmpty());
  const QString fingerprint = context().service<ApiClient>().headerValues().fingerprint.value_or(QString());
  // What careless log lines carry.
  appLog(QStringLiteral("[subscription] fetch failed: ") + subscription);
  appLog(QStringLiteral("[subscription] retry ") + QString::fromLatin1(QUrl::toPercentEncoding(subscription)));
  appLog(QStringLiteral("[login] body {\"email\":\"%1\",\"password\":\"%2\"}").arg(email, password));
  appLog(QStringLiteral("[http] Authorization: Bearer ") + access);
  appLog(QStringLiteral("[debug] refresh=%1 id %2 secret %3 dav %4 exit %5 fp %6")
             .arg(refresh, installation, controllerSecret, dav, exitPassword, fingerprint));

  const QStringList shown = sendToSupport();
  const std::vector<json> logs = uploads("log");
  ASSERT_EQ(logs.size(), 1u);
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown.front().startsWith("LOG-")) << shown.front().toStdString();
  const json& body = logs.front()["body"];
  ASSERT_TRUE(logs.front().value("log_decoded", false));
  const QString text = QString::fromStdString(logs.front()["log_text"].get<std::string>());

  // The header lines in their order, the core's line last among them, its
  // stacks before the logs.
  QStringList heads;
  for (const QString& line : text.split('\n')) {
    if (line.isEmpty()) break;
    heads << line.section(':', 0, 0);
  }
  EXPECT_EQ(heads, (QStringList{"=== Quorvex Diagnostic Log Bundle v2 ===", "Upload-Time", "Platform", "App-Version",
                                "App-Brand", "App-CommitHash", "App-InstallationId", "Client-Configured-Mode",
                                "Core-IPC-Snapshot", "Core-Runtime"}));
  const qsizetype stacks = text.indexOf("=== Core Runtime Snapshot ===");
  EXPECT_GT(stacks, text.indexOf("Core-Runtime: ipc=ok core=ok"));
  EXPECT_TRUE(text.contains("main.serve serve.go:42"));
  EXPECT_LT(stacks, text.indexOf("=== In-Memory Logs (last "));
  EXPECT_TRUE(text.contains("App-Brand: quorvex\n"));

  // The snapshot's keys in their order, with the core and the sampler.
  const QStringList order{"platform", "os_version_raw", "collected_at", "app_version", "app_build",
                          "fingerprint_masked", "mode", "selected_line", "selected_leaf_proxy",
                          "selected_has_backup", "current_route", "routed_lines", "routed_lines_count",
                          "routed_lines_truncated", "failover_tracked", "failover_last_no_candidate_at",
                          "failover_active", "failover_inactive_reason", "policy_revision", "policy_fetched_at",
                          "failover_kill_switch", "failover_global_pause", "failover_read_only", "failover_monitored",
                          "failover_monitored_count", "tun_configured", "tun_real", "tun_stack", "tun_device",
                          "system_proxy_enabled", "system_proxy_failed", "mixed_port",
                          "macos_system_proxy_needs_privilege", "macos_system_proxy_clear_needs_privilege",
                          "system_proxy_needs_privilege_offer_active", "system_proxy_elevated_unconfirmed",
                          "mixed_port_probe", "system_dns_rescue_enabled", "is_running", "core_status",
                          "core_ipc_health", "core_startup", "profile_label", "group_count", "local_storage",
                          "update_revocations", "traffic_sample", "core_runtime"};
  const json& snapshot = body["snapshot"];
  int at = -1;
  for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
    const int place = int(order.indexOf(QString::fromStdString(it.key())));
    EXPECT_GT(place, at) << it.key();
    at = place;
  }
  for (const char* key : {"mode", "selected_line", "core_status", "traffic_sample", "core_runtime", "local_storage"})
    EXPECT_TRUE(snapshot.contains(key)) << key;
  EXPECT_EQ(snapshot["core_runtime"]["ipc_status"], "ok");
  EXPECT_EQ(snapshot["core_runtime"]["stacks_bytes"], 49);
  EXPECT_EQ(snapshot["traffic_sample"]["v"], 1);
  EXPECT_TRUE(snapshot["traffic_sample"].contains("hydrate_state")) << snapshot["traffic_sample"].dump();
  EXPECT_EQ(snapshot["core_status"], "connected");

  // None of the secrets in any form; the e-mail and the fingerprint only masked.
  const QString sent = text + QString::fromStdString(snapshot.dump()) +
                       QString::fromStdString(body.value("diagnostic_report", json()).dump());
  const QStringList canaries{password, access, refresh, subscription, subscriptionToken, email,
                             dav,      exitPassword, controllerSecret, installation};
  for (const QString& canary : canaries)
    for (const QString& form : secretForms(canary)) EXPECT_FALSE(sent.contains(form)) << form.toStdString();
  // The e-mail keeps its first character; its domain is a tag.
  EXPECT_TRUE(text.contains("c***@<host-")) << "masked e-mail";
  EXPECT_FALSE(text.contains("@quorvex.test"));
  if (fingerprint.size() >= 8) {
    EXPECT_FALSE(sent.contains(fingerprint));
    EXPECT_TRUE(text.contains(" fp " + fingerprint.left(4) + "****" + fingerprint.right(4)));
    EXPECT_EQ(snapshot["fingerprint_masked"], (fingerprint.left(4) + "****" + fingerprint.right(4)).toStdString());
  }
  // The bearer went with it.
  const std::vector<json> requests = service_.requests("/client-api/v1/support/upload-log");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front()["headers"].value("authorization", ""), "Bearer " + access.toStdString());
}

// The tools tab's upload row in the running client: its confirm button
// ends on the double's number.
TEST_F(LogUploadClientTest, TheToolsRowsConfirmShowsTheServicesNumber) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  ToolsPage* tools = tapToolsRow("tools-upload-log");
  ASSERT_NE(tools, nullptr);
  const QString confirm = localizedMessage("Upload", "uploadLogConfirm");
  ASSERT_TRUE(spin([&] { return dialogButton(window_.get(), confirm) != nullptr; }, 5000));
  dialogButton(window_.get(), confirm)->click();
  QLabel* text = nullptr;
  ASSERT_TRUE(spin([&] {
    DialogRoute* route = topDialog(window_.get());
    text = route ? route->findChild<QLabel*>(QStringLiteral("uploadResultText")) : nullptr;
    return text != nullptr;
  }));
  const std::vector<json> logs = uploads("log");
  ASSERT_EQ(logs.size(), 1u);
  const std::vector<json> answers = service_.requests("/client-api/v1/support/upload-log");
  ASSERT_EQ(answers.size(), 1u);
  const QString number =
      QString::fromStdString(json::parse(answers.front()["response"].get<std::string>())["data"]["log_id"].get<std::string>());
  EXPECT_TRUE(number.startsWith("LOG-"));
  EXPECT_TRUE(text->text().contains(number)) << text->text().toStdString();
  auto* done = topDialog(window_.get())->findChild<QPushButton*>(QStringLiteral("uploadResultDone"));
  ASSERT_NE(done, nullptr);
  done->click();
  EXPECT_TRUE(spin([&] { return topDialog(window_.get()) == nullptr; }, 5000));
}

TEST_F(LogUploadClientTest, TheServicesRefusalsBecomeWhatTheUserReads) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  struct Case {
    const char* mode;
    QString shown;
  };
  for (const Case& c : {Case{"503", "上传失败：失败"}, Case{"no_log_id", "上传失败：未知"}, Case{"hang", {}}}) {
    service_.control("POST", "/__control/path-fault", {{"path", "/client-api/v1/support/upload-log"}, {"mode", c.mode}});
    const QStringList shown = sendToSupport();
    ASSERT_EQ(shown.size(), 1) << c.mode;
    // An answer that never comes ends in the client's own time-out.
    if (c.shown.isEmpty()) {
      EXPECT_TRUE(shown.front().startsWith("上传失败：") && shown.front().size() > 5) << shown.front().toStdString();
    } else {
      EXPECT_EQ(shown.front(), c.shown) << c.mode;
    }
  }
  EXPECT_TRUE(uploads("log").empty());
}

// The snapshot's port, DNS and revocation keys carry what the running
// client holds: the mixed port observed before the core bound it, the
// user's system-only DNS switch, and a build the service withdrew.
TEST_F(LogUploadClientTest, TheSnapshotCarriesThePortObservationTheDnsSwitchAndTheRevokedBuilds) {
  service_.control("POST", "/__control/meta",
                   {{"active_revocations",
                     {{"schema", 2}, {"site", "quorvex"}, {"platform", "linux"}, {"issued_at", 1},
                      {"revoked", json::array({{{"version_code", 3}, {"version_name", "0.0.1+3"}, {"revoked_at", 9}}})}}}});
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  ASSERT_TRUE(spin([&] { return context().service<UpdateRevocationRegistry>().isRevokedInMemory(3); }))
      << "no answer's meta latched the withdrawn build";
  ASSERT_TRUE(waitRethrow(writeStripDnsRescue(true)));
  const int port = root_->controller()->state().patchClashConfigProvider.value().mixedPort;

  ASSERT_EQ(sendToSupport().size(), 1);
  const std::vector<json> logs = uploads("log");
  ASSERT_EQ(logs.size(), 1u);
  const json& snapshot = logs.front()["body"]["snapshot"];
  ASSERT_TRUE(snapshot.contains("mixed_port_probe")) << snapshot.dump();
  const json& probe = snapshot["mixed_port_probe"];
  EXPECT_EQ(probe["observed_port"], port);
  EXPECT_EQ(probe["pre_bind_verdict"], "free") << probe.dump();
  EXPECT_EQ(probe["is_current"], true);
  EXPECT_EQ(snapshot.value("system_dns_rescue_enabled", json()), true);
  const json& revocations = snapshot["update_revocations"];
  EXPECT_EQ(revocations["schema_version"], 1);
  EXPECT_EQ(revocations["diskState"], "loaded");
  EXPECT_EQ(revocations["entryCount"], 1);
  ASSERT_EQ(revocations["entries"].size(), 1u);
  EXPECT_EQ(revocations["entries"][0]["version_code"], 3);
  EXPECT_EQ(revocations["lastPersistOk"], true);
  EXPECT_EQ(revocations["resetCount"], 0);
}

TEST_F(LogUploadClientTest, SignedOutOnlyTheReportGoesWithoutTheBearer) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  signOut();
  const QStringList shown = sendToSupport();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown.front().startsWith("报告已发送，编号: RPT-")) << shown.front().toStdString();
  EXPECT_TRUE(uploads("log").empty());
  const std::vector<json> reports = uploads("report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports.front()["body"].contains("log_data"));
  const std::vector<json> requests = service_.requests("/client-api/v1/system/diagnostic-report");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests.front()["headers"].contains("authorization"));
}

// advanced settings and their DNS page, and the resources page, whose sync
// has the development core download GEOIP from a local HTTP origin.
TEST_F(ComposedClientTest, TheToolsTabReachesItsPagesAndTheResourcesSyncDownloads) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  AppShell* shell = root_->shell();
  ToolsPage* tools = tapToolsRow("tools-account");
  ASSERT_NE(tools, nullptr);
  EXPECT_TRUE(spin([&] { return shell->findChild<AccountPage*>() != nullptr; }));
  // An update found puts the dot on the tools destination.
  auto toolsBadge = [&] {
    for (NavigationDestination* d : shell->rail()->destinations())
      if (d->label() == PageLabel::tools) return d->hasBadge();
    return false;
  };
  EXPECT_FALSE(toolsBadge());
  // The dot while an offer is pending or a download ready, without a page change.
  struct DotCase {
    bool downloaded, available, dot;
  };
  for (const DotCase& c : {DotCase{false, true, true}, DotCase{true, false, true}, DotCase{true, true, true},
                           DotCase{false, false, false}}) {
    context().service<UpdateStatus>().setFound(c.downloaded, c.available);
    EXPECT_EQ(toolsBadge(), c.dot) << c.downloaded << c.available;
  }
  tools->findChild<ListItem*>("tools-advanced")->tap();
  AdvancedSettingsPage* advanced = nullptr;
  ASSERT_TRUE(spin([&] { return (advanced = shell->findChild<AdvancedSettingsPage*>()) != nullptr; }));
  advanced->findChild<ListItem*>("advanced-dns")->tap();
  DnsSettingsPage* dns = nullptr;
  ASSERT_TRUE(spin([&] { return (dns = shell->findChild<DnsSettingsPage*>()) != nullptr; }));
  EXPECT_NE(dns->findChild<ListItem*>("switch-dns-overrideDns"), nullptr);

  devcore::test::Origin origin;
  // 排障工具 lists the navigation's further pages: Resources among them.
  ListItem* tool = advanced->findChild<ListItem*>("advanced-tool-resources");
  ASSERT_NE(tool, nullptr);
  tool->tap();
  ResourcesPage* page = nullptr;
  ASSERT_TRUE(spin([&] { return (page = shell->findChild<ResourcesPage*>()) != nullptr; }));
  // The address dialog's answer: the core takes it with the apply it asks.
  page->applyAddress(geoDataFiles()[0], QString::fromStdString(origin.url("/hello")));
  EXPECT_EQ(root_->controller()->state().patchClashConfigProvider.value().geoXUrl.geoip,
            QString::fromStdString(origin.url("/hello")));
  const QString file = waitRethrow(AppPaths::instance().supportDirPath().wait()) + QStringLiteral("/GEOIP.dat");
  // The core takes the new address with the next apply; sync until it has.
  ASSERT_TRUE(spin(
      [&] {
        if (!page->syncing(QStringLiteral("geoip"))) ResourcesPage::sync(page, geoDataFiles()[0]);
        QFile written(file);
        return written.open(QIODevice::ReadOnly) && written.readAll() == "hello world";
      },
      60000))
      << "the resource was never written from the new address";
  ASSERT_TRUE(spin([&] { return !page->syncing(QStringLiteral("geoip")); }));
  QLabel* line = nullptr;
  ASSERT_TRUE(spin([&] {
    QWidget* tile = page->findChild<QWidget*>(QStringLiteral("geo-geoip"));
    line = tile ? tile->findChild<QLabel*>(QStringLiteral("geoFileLine")) : nullptr;
    return line && line->text().trimmed().size() > 0;
  })) << page->findChildren<QWidget*>(QStringLiteral("geo-geoip")).size() << " "
      << (line ? line->text().toStdString() : std::string("none"));
  EXPECT_TRUE(line->text().startsWith(QStringLiteral("11 B"))) << line->text().toStdString();
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

AccountBlockDialog* openBlockDialog(QWidget* window) {
  for (AccountBlockDialog* d : window->findChildren<AccountBlockDialog*>())
    if (d->isVisible()) return d;
  return nullptr;
}

TEST_F(ComposedClientTest, AnExpiredAccountOpensTheBlockDialogAndIHavePaidSeesTheRenewal) {
  service_.control("POST", "/__control/account", {{"email", "demo@quorvex.test"}, {"account_status", "expired"},
                                                  {"plan_expire", 1000}});
  // The demo account is the suite's: it leaves active, whatever happens here.
  struct Restore {
    DevService& service;
    ~Restore() {
      service.control("POST", "/__control/account",
                      {{"email", "demo@quorvex.test"}, {"account_status", "active"}, {"renew_after_info", -1},
                       {"plan_expire", QDateTime::currentSecsSinceEpoch() + 30LL * 86400}});
    }
  } restore{service_};
  signIn();
  AccountBlockDialog* dialog = nullptr;
  ASSERT_TRUE(spin([&] { return (dialog = openBlockDialog(window_.get())) != nullptr; }, 15000));
  EXPECT_EQ(dialog->confirmButton()->text(), "I have paid");
  // The first check finds the account as it was; the plan renews before the second.
  service_.control("POST", "/__control/account", {{"email", "demo@quorvex.test"}, {"renew_after_info", 1}});
  dialog->confirmButton()->click();
  PaymentConfirmController& confirm = context().require<PaymentConfirmController>();
  ASSERT_TRUE(spin([&] { return confirm.state().phase == PaymentConfirmStatus::checking; }));
  ASSERT_TRUE(spin([&] { return confirm.state().phase == PaymentConfirmStatus::updated; }, 30000));
  EXPECT_GE(confirm.state().attempts, 2);
  ASSERT_TRUE(spin([&] { return dialog->updated(); }));
  EXPECT_EQ(dialog->title(), "Account updated");
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

TEST_F(ComposedClientTest, ARenewalShowsTheImprovementNoticeOnlyWithTheDashboardInFront) {
  LogCapture logs;
  signIn();
  AuthService& auth = context().service<AuthService>();
  StateContainer& state = root_->controller()->state();
  ASSERT_TRUE(spin([&] { return state.currentPageLabelProvider.value() == PageLabel::dashboard; }));
  struct Case {
    PageLabel page;
    QString line;
  };
  const Case cases[] = {
      {PageLabel::dashboard, "[AccountImproved] kind=extended shown"},
      {PageLabel::shop, "[AccountImproved] kind=extended dropped(inactive_dashboard)"},
  };
  qint64 expire = auth.currentUser()->planExpire;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    state.currentPageLabelProvider.set(c.page);
    expire += 30LL * 86400;
    service_.control("POST", "/__control/account", {{"email", "demo@quorvex.test"}, {"plan_expire", expire}});
    auto fetching = auth.fetchUserInfo();
    ASSERT_TRUE(spin([&] { return auth.currentUser()->planExpire == expire; }));
    ASSERT_TRUE(spin([&] { return logs.contains(c.line); }));
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(logs.count(c.line), 1);
  }
  EXPECT_EQ(logs.count("[AccountImproved] kind=extended shown"), 1);

  // A sub-page over the dashboard covers it.
  state.currentPageLabelProvider.set(PageLabel::dashboard);
  ASSERT_FALSE(root_->controller()->derived().isMobileViewProvider.value()) << "a wide window";
  root_->shell()->pushSubPage(new QWidget);
  expire += 30LL * 86400;
  service_.control("POST", "/__control/account", {{"email", "demo@quorvex.test"}, {"plan_expire", expire}});
  auto covered = auth.fetchUserInfo();
  EXPECT_TRUE(spin([&] { return logs.contains("[AccountImproved] kind=extended dropped(covered_dashboard)"); }));
  service_.control("POST", "/__control/account", {{"email", "demo@quorvex.test"},
                                                  {"plan_expire", QDateTime::currentSecsSinceEpoch() + 30LL * 86400}});
}

// A plan change on the service owes the configuration: one refresh for two
// changes within a minute, and the next heartbeat finds the debt paid by the
// download that refresh committed.
TEST_F(ComposedClientTest, APlanChangeRefreshesTheConfigurationOnceAndTheHeartbeatSettlesTheDebt) {
  signIn();
  AuthService& auth = context().service<AuthService>();
  ASSERT_TRUE(spin([&] {
    return root_->controller()->state().coreStatusProvider.value() == CoreStatus::connected;
  }));
  struct Restore {
    DevService& service;
    qint64 cls;
    qint64 expire;
    ~Restore() {
      service.control("POST", "/__control/account",
                      {{"email", "demo@quorvex.test"}, {"class", cls}, {"plan_expire", expire}});
    }
  } restore{service_, auth.currentUser()->userClass, auth.currentUser()->planExpire};
  LogCapture logs;
  const char* config = "/client-api/v1/subscription/clash-config";
  const std::size_t before = service_.requests(config).size();
  service_.control("POST", "/__control/account", {{"email", "demo@quorvex.test"}, {"class", restore.cls + 1}});
  auto first = auth.fetchUserInfo();
  ASSERT_TRUE(spin([&] { return logs.contains("[config-debt] owed since"); }));
  ASSERT_TRUE(spin([&] { return service_.requests(config).size() > before; }, 15000));
  auto& subscriptions = context().service<SubscriptionService>();
  auto& coordinator = context().service<SubscriptionRevisionCoordinator>();
  const QDateTime owed = *coordinator.debtOwedSince();
  ASSERT_TRUE(spin([&] { return subscriptions.lastDownloadCommit() && *subscriptions.lastDownloadCommit() > owed; },
                   15000));

  service_.control("POST", "/__control/account",
                   {{"email", "demo@quorvex.test"}, {"plan_expire", restore.expire + 86400}});
  auto second = auth.fetchUserInfo();
  ASSERT_TRUE(spin([&] { return logs.contains("[auth] business-change config refresh throttled"); }));
  EXPECT_EQ(logs.count("[auth] business-change config refresh triggered"), 1);
  EXPECT_EQ(logs.count("[config-debt] owed since"), 1);

  AccountRefresh idle(context());
  waitRethrow(heartbeatTick(&context(), composeHeartbeatPorts(context(), &idle)));
  EXPECT_TRUE(logs.contains("[config-debt] settled by a download committed at"));
  EXPECT_FALSE(coordinator.debtOwedSince());
  EXPECT_EQ(coordinator.accountStatus.value(), QStringLiteral("active"));
  EXPECT_EQ(logs.count("[config-debt] retrying once"), 0);
}

// The browser as the double's checkout sees it: each address the client
// hands it is kept, and a checkout is paid at once through the double's
// control port.
struct BrowserAtTheDouble {
  BrowserAtTheDouble(AppContext& context, DevService& service) : context_(&context) {
    auto open = [this, &service](const QUrl& url) {
      opened << url;
      if (url.path().startsWith(QLatin1String("/checkout/")))
        service.control("POST", "/__control/order-paid", {{"tradeno", url.path().section('/', -1).toStdString()}});
      return true;
    };
    context.service<EndpointService>().setBrowserLauncher(open);
    context.require<PaymentPageServices>().ports.launch = [open](QString url) {
      return SharedTask<bool>::ready(open(QUrl(url))).wait();
    };
  }
  ~BrowserAtTheDouble() {
    context_->service<EndpointService>().setBrowserLauncher({});
    context_->require<PaymentPageServices>().ports.launch = {};
  }
  QList<QUrl> opened;

 private:
  AppContext* context_;
};

// A user's click: a press and release in the middle of a shown widget.
void click(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

template <class T>
T* shownChild(QWidget* root, const QString& name = {}) {
  for (T* w : root->findChildren<T*>(name))
    if (w->isVisible()) return w;
  return nullptr;
}

// The Done-when purchases, clicked through the running client's shop
// against the double; only the browser's part is scripted.
class ShopClickThroughTest : public ComposedClientTest {
 protected:
  ShopPage* openShop() {
    // The shell settles on the dashboard first; its navigation is rebuilt
    // while the account's rules arrive, so the item is looked up afresh and
    // clicked again if a rebuild took the click.
    StateContainer& state = root_->controller()->state();
    // A sign-in after a sign-out comes back to the page the shell kept.
    EXPECT_TRUE(spin([&] {
      const PageLabel now = state.currentPageLabelProvider.value();
      return now == PageLabel::dashboard || now == PageLabel::shop;
    }));
    QElapsedTimer sinceClick;
    EXPECT_TRUE(spin([&] {
      if (state.currentPageLabelProvider.value() == PageLabel::shop) return true;
      if (sinceClick.isValid() && sinceClick.elapsed() < 2000) return false;
      QWidget* nav = root_->shell() ? shownChild<QWidget>(root_->shell(), QStringLiteral("nav_shop")) : nullptr;
      if (!nav || !nav->isEnabled()) return false;
      QTest::mouseClick(nav, Qt::LeftButton, {}, nav->rect().center());
      sinceClick.start();
      return false;
    }));
    ShopPage* shop = nullptr;
    EXPECT_TRUE(spin([&] {
      shop = shownChild<ShopPage>(window_.get());
      return shop && shop->findChild<QTabBar*>(QStringLiteral("shopTabBar"));
    }));
    return shop;
  }
  void clickTab(ShopPage* shop, int index) {
    auto* bar = shop->findChild<QTabBar*>(QStringLiteral("shopTabBar"));
    ASSERT_NE(bar, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    ASSERT_EQ(bar->currentIndex(), index);
  }
  // Each dialog that stands is answered with its last (filled) button until
  // `done` holds; the titles seen are kept.
  bool clickDialogsUntil(const std::function<bool()>& done) {
    return spin([&] {
      if (done()) return true;
      if (DialogRoute* route = topDialog(window_.get())) {
        if (auto* card = route->findChild<DialogCard*>()) {
          const QString title = card->titleLabel()->text();
          if (titles.isEmpty() || titles.last() != title) titles << title;
        }
        QList<QPushButton*> buttons;
        for (QPushButton* b : route->findChildren<QPushButton*>())
          if (b->isVisible() && b->isEnabled()) buttons << b;
        if (!buttons.isEmpty()) QTest::mouseClick(buttons.last(), Qt::LeftButton);
      }
      return false;
    });
  }
  std::vector<DevService::json> ledger() {
    const auto j = service_.control("GET", "/__control/ledger");
    return std::vector<DevService::json>(j.begin(), j.end());
  }

  QStringList titles;
};

TEST_F(ShopClickThroughTest, AStandardPlanWithACouponIsPaidOnTheDoublesCheckout) {
  signIn();
  LogCapture logs;
  BrowserAtTheDouble browser(context(), service_);
  ShopPage* shop = openShop();
  ASSERT_NE(shop, nullptr);
  clickTab(shop, 0);
  PlanCard* card = nullptr;
  ASSERT_TRUE(spin([&] {
    card = shownChild<PlanCard>(shop, QStringLiteral("planCard-1"));
    return card && card->buyButton()->isVisible();
  }));
  click(card->buyButton());
  PurchaseConfirmSheet* sheet = nullptr;
  ASSERT_TRUE(clickDialogsUntil([&] { return (sheet = shownChild<PurchaseConfirmSheet>(window_.get())) != nullptr; }));

  click(shownChild<QWidget>(sheet, QStringLiteral("couponToggle")));
  auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("couponField"));
  click(field);
  QTest::keyClicks(field, QStringLiteral("DEV10"));
  click(sheet->verifyButton());
  ASSERT_TRUE(spin([&] { return !sheet->checking() && sheet->amountFen() == 2250; }));
  // The rows are rebuilt after the check: the one shown now, once it is.
  QWidget* alipay = nullptr;
  ASSERT_TRUE(spin([&] { return (alipay = shownChild<QWidget>(sheet, QStringLiteral("payMethod-alipay"))) != nullptr; }));
  click(alipay);
  EXPECT_TRUE(sheet->confirmButton()->text().endsWith(QStringLiteral("¥22.50")));
  click(sheet->confirmButton());

  // The checkout opens in the browser, which pays it; "我已支付" reads it.
  PaymentPage* payment = nullptr;
  ASSERT_TRUE(spin([&] { return (payment = shownChild<PaymentPage>(window_.get())) != nullptr && !browser.opened.isEmpty(); }));
  EXPECT_TRUE(browser.opened[0].path().startsWith(QLatin1String("/checkout/")));
  QPointer<PaymentPage> paying = payment;
  click(payment->paidButton());
  ASSERT_TRUE(spin([&] { return !paying || !paying->isVisible(); })) << "the reading closes the checkout";
  ASSERT_TRUE(clickDialogsUntil([&] { return titles.contains(shopText("shopPurchaseDone")) && !topDialog(window_.get()); }))
      << titles.join(QStringLiteral(" | ")).toStdString();
  const auto charges = ledger();
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_EQ(charges[0]["kind"], "order");
  EXPECT_EQ(charges[0]["amount_fen"], 2250);
  EXPECT_EQ(DevService::json::parse(service_.requests("/client-api/v1/shop/prepare-order").at(0)["body"].get<std::string>())["coupon"],
            "DEV10");
  // The synced purchase tells the home status card, which asks again.
  EXPECT_TRUE(logs.contains(QStringLiteral("[status-card] user action purchaseSynced")));
}

// One machine, two accounts: the next session opens on the dashboard, and
// the shop then shows the second account its own shop, with none of the
// first one's offers.
TEST_F(ShopClickThroughTest, TheNextAccountSeesItsOwnShop) {
  service_.control("POST", "/__control/user", {{"email", "second@quorvex.test"}, {"password", "second-password"}});
  service_.control("POST", "/__control/account", {{"email", "demo@quorvex.test"}, {"plan_type", "ES"}});
  signIn();
  QPointer<ShopPage> shop = openShop();
  ASSERT_NE(shop, nullptr);
  clickTab(shop, 2);
  ASSERT_TRUE(spin([&] { return shop && shop->findChild<SeatUpgradeEntryCard*>() != nullptr; }))
      << "the first account, a team, is offered more seats";
  signOut();
  const std::size_t plansBefore = service_.requests("/client-api/v1/shop/plans").size();
  signIn(QStringLiteral("second@quorvex.test"), QStringLiteral("second-password"));
  // A session opens on the dashboard; the shop tab then shows the new account's shop.
  ASSERT_EQ(root_->controller()->state().currentPageLabelProvider.value(), PageLabel::dashboard);
  ASSERT_NE(openShop(), nullptr);
  ASSERT_TRUE(spin([&] {
    ShopPage* now = shownChild<ShopPage>(window_.get());
    return now && now->body() == ShopBody::tabs &&
           service_.requests("/client-api/v1/shop/plans").size() > plansBefore;
  })) << "the shop loads for the new account";
  ShopPage* now = shownChild<ShopPage>(window_.get());
  EXPECT_EQ(now->findChild<SeatUpgradeEntryCard*>(), nullptr) << "none of the first account's offers";
}

// The status card's purchase rule, as the service sends it, decides what
// the running client's shop offers.
TEST_F(ShopClickThroughTest, ThePurchaseRuleTheServiceSendsDecidesWhatTheShopOffers) {
  struct Case {
    const char* mode;
    bool buys;
    bool webButton;
  };
  const Case cases[] = {{"in_app", true, false}, {"web", true, true}, {"none", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // An account of its own each: the card of one account is kept for it.
    const std::string email = std::string("rule-") + c.mode + "@quorvex.test";
    service_.control("POST", "/__control/user", {{"email", email}, {"password", "rule-password"}});
    service_.control("POST", "/__control/account",
                     {{"email", email}, {"purchase_mode", c.mode}, {"purchase_path", "/user/shop"}});
    signIn(QString::fromStdString(email), QStringLiteral("rule-password"));
    BrowserAtTheDouble browser(context(), service_);
    ShopPage* shop = openShop();
    ASSERT_NE(shop, nullptr);
    clickTab(shop, 0);
    // The card's rule arrives after the sign-in; the page follows it.
    ASSERT_TRUE(spin([&] {
      PlanCard* card = shop->findChild<PlanCard*>(QStringLiteral("planCard-1"));
      const bool web = shownChild<QWidget>(shop, QStringLiteral("purchaseRuleWeb")) != nullptr;
      return card && (card->buyButton() != nullptr) == c.buys && web == c.webButton &&
             (c.buys || shownChild<QLabel>(shop, QStringLiteral("purchaseRuleText")) != nullptr);
    }));
    if (c.webButton) {
      click(shownChild<QWidget>(shop, QStringLiteral("purchaseRuleWeb")));
      ASSERT_TRUE(spin([&] { return !browser.opened.isEmpty(); }));
      EXPECT_EQ(browser.opened[0].path(), QStringLiteral("/user/shop"));
    }
    signOut();
  }
}

// A balance payment whose answer was lost is looked for each time the
// shop comes into view, and the same again when the client comes back to
// the foreground with the shop shown.
TEST_F(ShopClickThroughTest, EachShopVisitAndReturnToTheForegroundLooksForALostPayment) {
  signIn();
  const qint64 uid = context().service<AuthService>().currentUser()->id;
  PendingCustomPurchase record;
  record.userId = uid;
  record.idemKey = QStringLiteral("0123456789abcdef0123456789abcdef");
  record.shopId = 11;
  record.transitionToken = QStringLiteral("t");
  record.expectedAmountFen = 100000;
  record.requestHash = purchaseRequestHash(record.shopId, record.coupon, record.transitionToken, record.expectedAmountFen);
  record.createdAtMs = QDateTime::currentMSecsSinceEpoch();
  ASSERT_EQ(waitRethrow(context().service<PendingPurchaseStore>().save(record)), PendingSaveOutcome::ok);
  const std::string status = "/client-api/v1/shop/custom-plan/purchase-status/" + record.idemKey.toStdString();
  // Still processing at the service: the records stay for the next look.
  service_.control("POST", "/__control/path-fault",
                   {{"path", status},
                    {"mode", "status:processing"},
                    {"count", 5}});
  ShopPage* shop = openShop();
  ASSERT_NE(shop, nullptr);
  ASSERT_TRUE(spin([&] { return service_.requests(status).size() == 1; })) << "the visit's recovery check";
  const std::size_t before = service_.requests(status).size();
  root_->lifecycle()->backgrounded();
  root_->lifecycle()->resumed();
  EXPECT_TRUE(spin([&] { return service_.requests(status).size() > before; }))
      << "the foreground feeds the shop's visible refresh";
}

// The tools tab's website row opens the user centre the way the status card
// does: on the service's web host, one launch at a time.
TEST_F(ShopClickThroughTest, TheToolsWebsiteRowOpensTheUserCentreThroughTheStatusCard) {
  signIn();
  BrowserAtTheDouble browser(context(), service_);
  LogCapture logs;
  ToolsPage* tools = tapToolsRow("tools-user-centre");
  ASSERT_NE(tools, nullptr);
  ASSERT_TRUE(spin([&] { return !browser.opened.isEmpty(); }));
  EXPECT_EQ(browser.opened[0].scheme(), QStringLiteral("https"));
  EXPECT_EQ(browser.opened[0].path(), QStringLiteral("/user"));
  EXPECT_TRUE(logs.contains(QStringLiteral("[status-card] open web /user on tools")));
}

// Without a browser the website row copies the user-centre link, with the
// local double's port, and says so in a toast.
TEST_F(ShopClickThroughTest, WithoutABrowserTheWebsiteRowCopiesTheLinkWithItsPortAndSaysSo) {
  signIn();
  context().service<EndpointService>().setBrowserLauncher([](const QUrl&) { return false; });
  struct NoBrowser {
    AppContext& context;
    ~NoBrowser() { context.service<EndpointService>().setBrowserLauncher({}); }
  } restore{context()};
  QGuiApplication::clipboard()->clear();
  ToolsPage* tools = tapToolsRow("tools-user-centre");
  ASSERT_NE(tools, nullptr);
  const QString copied = localizedMessage(
      QStringLiteral("Could not open the browser; the website link was copied, paste it into your browser"),
      QStringLiteral("apiBrowserLinkCopied"));
  ToastHost* toasts = context().require<ToastService>().host();
  EXPECT_TRUE(spin([&] {
    for (const ToastEntry& entry : toasts->shown())
      if (entry.text == copied) return true;
    return false;
  }));
  const QUrl link(QGuiApplication::clipboard()->text());
  EXPECT_EQ(link.scheme(), QStringLiteral("https"));
  EXPECT_EQ(link.port(), service_.port()) << link.toString().toStdString();
  EXPECT_EQ(link.path(), QStringLiteral("/user"));
}

// A control whose part is not joined in this client yet says so when
// tapped instead of doing nothing: the dashboard's Help tile and the account
// page's Trusted Wi-Fi row, until its page came.
TEST_F(ShopClickThroughTest, ControlsWhosePartIsNotJoinedYetSaySoWhenTapped) {
  signIn();
  LogCapture logs;
  // One toast more than `before` says the control is not available.
  const QString notice = QStringLiteral("message: ") + notAvailableText();
  AppShell* shell = root_->shell();
  shell->toPage(PageLabel::dashboard);
  QWidget* help = nullptr;
  ASSERT_TRUE(spin([&] {
    auto* dashboard = shownChild<DashboardPage>(window_.get());
    return dashboard && (help = shownChild<QWidget>(dashboard, QStringLiteral("Help"))) != nullptr;
  }));
  // The Help tile opens the help page; its diagnosis opens the diagnosis
  // page, its support button the chat page.
  click(help);
  HelpPage* helpPage = nullptr;
  ASSERT_TRUE(spin([&] { return (helpPage = shownChild<HelpPage>(window_.get())) != nullptr; }));
  EXPECT_EQ(helpPage->cards().size(), 13);
  int before = 0;
  click(helpPage->findChild<QPushButton*>(QStringLiteral("helpDiagnosis")));
  EXPECT_TRUE(spin([&] { return shownChild<QWidget>(window_.get(), QStringLiteral("networkDiagnosisPage")) != nullptr; }))
      << "the help page's diagnosis";
  shell->handleBack();
  ASSERT_TRUE(spin([&] { return (helpPage = shownChild<HelpPage>(window_.get())) != nullptr; }));
  click(helpPage->findChild<QPushButton*>(QStringLiteral("helpContactSupport")));
  EXPECT_TRUE(spin([&] { return shownChild<ChatOverlayPage>(window_.get()) != nullptr; })) << "the chat page";

  ToolsPage* tools = tapToolsRow("tools-account");
  ASSERT_NE(tools, nullptr);
  AccountPage* account = nullptr;
  ASSERT_TRUE(spin([&] { return (account = shownChild<AccountPage>(window_.get())) != nullptr; }));
  auto* wifi = account->findChild<ListItem*>("account-trusted-wifi-entry");
  ASSERT_NE(wifi, nullptr);
  // The Trusted Wi-Fi row opens its page over the sampler; a name added
  // there is the state's trusted list.
  before = logs.count(notice);
  wifi->tap();
  TrustedWifiPage* trusted = nullptr;
  ASSERT_TRUE(spin([&] { return (trusted = shownChild<TrustedWifiPage>(window_.get())) != nullptr; }));
  EXPECT_EQ(logs.count(notice), before) << "the Trusted Wi-Fi row";
  trusted->manualInput()->setText(QStringLiteral("  Home-5G  "));
  trusted->manualAdd();
  EXPECT_EQ(root_->controller()->state().excludeSSIDsProvider.value(), QStringList{QStringLiteral("Home-5G")});
  EXPECT_EQ(trusted->listTitle()->text(), localizedMessage("Trusted networks ({x}/{y})", "twListTitle", {"1", "16"}));
}

// A core error reaches the user as a toast; a noisy kind only once in its
// ten minutes.
TEST_F(ComposedClientTest, ACoreErrorIsShownAsAToastAndANoisyOneOnlyOnce) {
  signIn();
  ToastHost* toasts = context().require<ToastService>().host();
  auto shown = [&](const QString& text) {
    int n = 0;
    for (const ToastEntry& entry : toasts->shown()) n += entry.text == text ? 1 : 0;
    return n;
  };
  Log first;
  first.logLevel = LogLevel::error;
  first.payload = QStringLiteral("update interface: eth0 down");
  onCoreLog(first);
  Log again = first;
  again.payload = QStringLiteral("update interface: wlan0 down");
  onCoreLog(again);
  EXPECT_TRUE(spin([&] { return shown(first.payload) == 1; })) << toasts->pendingCount();
  spinFor(std::chrono::milliseconds(200));
  EXPECT_EQ(shown(again.payload), 0) << "within the window";
  EXPECT_EQ(toasts->pendingCount(), 0) << "nor queued";
}

// While the pipeline prepares an apply, the dashboard's start button knows.
TEST_F(ComposedClientTest, TheDashboardFollowsAnApplyBeingPrepared) {
  signIn();
  StartButton* button = nullptr;
  ASSERT_TRUE(spin([&] { return (button = window_->findChild<StartButton*>()) != nullptr; }));
  StateContainer& state = root_->controller()->state();
  ASSERT_TRUE(spin([&] { return !state.applyPreparingProvider.value(); }, 15000));
  EXPECT_FALSE(button->inputs().applying);
  state.applyPreparingProvider.set(true);
  EXPECT_TRUE(button->inputs().applying);
  state.applyPreparingProvider.set(false);
  EXPECT_FALSE(button->inputs().applying);
}

// Seven taps on the version show the diagnostic entries; the traffic source
// one opens its page over the running sampler.
TEST_F(ComposedClientTest, SevenVersionTapsOpenTheTrafficSourcePageOverTheSampler) {
  signIn();
  ToolsPage* tools = tapToolsRow("tools-account");
  ASSERT_NE(tools, nullptr);
  AccountPage* account = nullptr;
  ASSERT_TRUE(spin([&] { return (account = shownChild<AccountPage>(window_.get())) != nullptr; }));
  for (int i = 0; i < 7; ++i) account->onVersionTapped();
  ListItem* entry = nullptr;
  ASSERT_TRUE(spin([&] { return (entry = account->findChild<ListItem*>("account-traffic-source")) != nullptr; }));
  entry->tap();
  TrafficSourcePage* page = nullptr;
  ASSERT_TRUE(spin([&] { return (page = shownChild<TrafficSourcePage>(window_.get())) != nullptr; }));
  ASSERT_TRUE(spin([&] { return page->shownGeneration() > 0; }, 10000));
  EXPECT_TRUE(page->report()) << "the signed-in account's history is loaded";
  EXPECT_TRUE(page->switchValue());
}

// The tools rows a user taps to leave a page or the account: custom rules
// opens its page, sign-out asks first and then lands on the sign-in page.
TEST_F(ComposedClientTest, TheToolsRowsOpenCustomRulesAndSignOutAfterTheQuestion) {
  signIn();
  ToolsPage* tools = tapToolsRow("tools-custom-rules");
  ASSERT_NE(tools, nullptr);
  EXPECT_TRUE(spin([&] { return shownChild<CustomRulesPage>(window_.get()) != nullptr; })) << "the custom rules page";

  tools->findChild<ListItem*>("tools-sign-out")->tap();
  QPushButton* confirm = nullptr;
  const QString signOutText = localizedMessage("Sign out", "acctConfirmSignOut");
  ASSERT_TRUE(spin([&] { return (confirm = dialogButton(window_.get(), signOutText)) != nullptr; }));
  EXPECT_TRUE(context().service<AuthService>().currentUser().has_value()) << "nothing happens before the answer";
  click(confirm);
  EXPECT_TRUE(spin([&] {
    auto* gate = qobject_cast<AuthGateView*>(window_->rootNavigator()->top());
    return gate && gate->state().phase == AuthGatePhase::login;
  }));
  EXPECT_FALSE(context().service<AuthService>().currentUser().has_value());
  // The sign-out's own clean-up runs on; it ends before this client does.
  EXPECT_TRUE(waitRethrow(context().service<AuthService>().awaitTeardownDrain(QStringLiteral("test"))));
}

// A groups refresh asked just before the sign-out (a core event, a page)
// runs after the sign-out has emptied the groups, while the core still
// holds the old account's configuration: it is dropped, the groups stay empty.
TEST_F(ComposedClientTest, AGroupsRefreshAskedBeforeTheSignOutLeavesTheGroupsEmpty) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  AppController* controller = root_->controller().get();
  LogCapture logs;
  controller->scheduleUpdateGroups();
  signOut();
  EXPECT_TRUE(waitRethrow(context().service<AuthService>().awaitTeardownDrain(QStringLiteral("test"))));
  EXPECT_TRUE(spin([&] { return logs.contains("[ui-refresh] groups refresh asked in an ended session; dropped"); }, 5000));
  EXPECT_FALSE(controller->debouncer().isPending(FunctionTag::updateGroups));
  EXPECT_TRUE(controller->state().groupsProvider.value().isEmpty());
}

// The tools page's quit row asks first; once answered the whole exit runs
// to its end: the safe-exit screen, the core stopped, the clean-exit marker
// gone and the event loop asked to end with status 0, in time for the
// fallback's hard exit to stay unused.
TEST_F(ComposedClientTest, TheToolsQuitRowEndsTheClientAfterTheQuestion) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  struct Ends {
    std::optional<int> exited;
    std::optional<int> hard;
  };
  // Shared: the fallback stays armed past this case's end.
  auto ends = std::make_shared<Ends>();
  root_->exit().endProcessWith([ends](int status) { ends->exited = status; },
                               [ends](int status) { ends->hard = status; });
  const QString marker = home_.supportDir() + "/runtime_logs/last_run.alive";
  ASSERT_TRUE(QFile::exists(marker)) << "the running client's clean-exit marker";
  CoreLauncher& launcher = context().service<CoreLauncher>();
  ASSERT_FALSE(launcher.ownCorePids().empty());
  LogCapture logs;

  ToolsPage* tools = tapToolsRow("tools-quit");
  ASSERT_NE(tools, nullptr);
  QPushButton* confirm = nullptr;
  ASSERT_TRUE(spin([&] { return (confirm = dialogButton(window_.get(), localizedMessage("Quit", "acctConfirmQuit"))) != nullptr; }));
  EXPECT_FALSE(root_->exit().exitInFlight()) << "nothing happens before the answer";
  click(confirm);
  ASSERT_TRUE(spin([&] { return ends->exited || ends->hard; }, 20000));
  EXPECT_EQ(ends->exited, 0);
  EXPECT_FALSE(ends->hard) << "the exit finished by itself";
  EXPECT_TRUE(root_->exit().exitInFlight());
  EXPECT_TRUE(shownChild<SafeExitPage>(window_.get()));
  EXPECT_TRUE(logs.contains("[exit] core stopped"));
  EXPECT_TRUE(launcher.ownCorePids().empty()) << "no core of this client is left running";
  EXPECT_FALSE(QFile::exists(marker));
}

// The custom rules page's internal-network card opens its page; a range
// added there reaches the configuration the core runs, so a connection to
// the range goes direct by that range's rule.
TEST_F(ComposedClientTest, ARangeAddedOnTheInternalNetworkPageGoesDirectInTheCore) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  AppController* controller = root_->controller().get();
  ASSERT_TRUE(startedThroughGate(context(), controller));
  ToolsPage* tools = tapToolsRow("tools-custom-rules");
  ASSERT_NE(tools, nullptr);
  QWidget* entry = nullptr;
  ASSERT_TRUE(spin([&] { return (entry = shownChild<QWidget>(window_.get(), "internalNetworkEntry")) != nullptr; }));
  click(entry);
  InternalNetworkPage* page = nullptr;
  ASSERT_TRUE(spin([&] { return (page = shownChild<InternalNetworkPage>(window_.get())) != nullptr; }));
  LogCapture logs;
  click(page->findChild<QWidget*>("addCidr"));
  InputDialogView* dialog = nullptr;
  ASSERT_TRUE(spin([&] {
    for (DialogRoute* route : DialogRoute::openRoutes())
      if (auto* d = route->findChild<InputDialogView*>()) dialog = d;
    return dialog != nullptr;
  }));
  dialog->field()->setText(QStringLiteral("127.0.0.1/32"));
  dialog->submit();
  ASSERT_TRUE(spin([&] {
    return context().service<InternalNetworkService>().current().cidrs == QStringList{"127.0.0.1/32"};
  }));
  ASSERT_TRUE(spin([&] { return logs.contains(QStringLiteral("setup ===>")); })) << "the page applies again";
  ASSERT_TRUE(spin([&] { return !context().require<ApplyPipeline>().isLockHeld(); }));

  expectALocalConnectionGoesDirectByTheRange();
}

// The dashboard's invite tile opens the invite page; the network page's
// bypass row opens its editor, and a domain saved there is the desktop
// proxy's bypass setting.
TEST_F(ComposedClientTest, TheInviteTileAndTheBypassRowOpenTheirPagesAndTheBypassIsSaved) {
  signIn();
  AppShell* shell = root_->shell();
  shell->toPage(PageLabel::dashboard);
  QWidget* invite = nullptr;
  ASSERT_TRUE(spin([&] {
    return (invite = shownChild<QWidget>(window_.get(), localizedMessage("Invite & earn", "homeInvite"))) != nullptr;
  }));
  click(invite);
  EXPECT_TRUE(spin([&] { return shownChild<InvitePage>(window_.get()) != nullptr; })) << "the invite page";
  PageNavigator::of(shownChild<InvitePage>(window_.get()))->pop();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  ToolsPage* tools = tapToolsRow("tools-advanced");
  ASSERT_NE(tools, nullptr);
  ListItem* network = nullptr;
  ASSERT_TRUE(spin([&] { return (network = shownChild<ListItem>(window_.get(), "advanced-network")) != nullptr; }));
  network->tap();
  ListItem* bypass = nullptr;
  ASSERT_TRUE(spin([&] { return (bypass = shownChild<ListItem>(window_.get(), "network-bypass")) != nullptr; }));
  bypass->tap();
  ListEditorPage* editor = nullptr;
  ASSERT_TRUE(spin([&] { return (editor = shownChild<ListEditorPage>(window_.get())) != nullptr; }));
  StateContainer& state = root_->controller()->state();
  const QStringList before = state.networkSettingProvider.value().bypassDomain;
  ASSERT_FALSE(before.contains("nas.home.test"));
  editor->addEntry();
  InputDialogView* dialog = nullptr;
  ASSERT_TRUE(spin([&] {
    for (DialogRoute* route : DialogRoute::openRoutes())
      if (auto* d = route->findChild<InputDialogView*>()) dialog = d;
    return dialog != nullptr;
  }));
  dialog->field()->setText(QStringLiteral("nas.home.test"));
  dialog->submit();
  ASSERT_TRUE(spin([&] { return editor->entries().contains(QVariant(QStringLiteral("nas.home.test"))); }));
  editor->save();
  EXPECT_TRUE(spin([&] { return state.networkSettingProvider.value().bypassDomain == before + QStringList{"nas.home.test"}; }));
}

// The basic configuration's port row opens the ports dialog; a mixed port
// saved there is the one the running core then listens on.
TEST_F(ComposedClientTest, ThePortRowsDialogMovesTheCoresMixedPort) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  AppController* controller = root_->controller().get();
  ASSERT_TRUE(startedThroughGate(context(), controller));
  ASSERT_TRUE(spin([&] { return controller->derived().readIsStartState(); }));
  const int before = controller->state().patchClashConfigProvider.value().mixedPort;
  int wanted = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    wanted = probe.serverPort();
  }
  ASSERT_NE(wanted, before);
  ToolsPage* tools = tapToolsRow("tools-advanced");
  ASSERT_NE(tools, nullptr);
  ListItem* basic = nullptr;
  ASSERT_TRUE(spin([&] { return (basic = shownChild<ListItem>(window_.get(), "advanced-basic-config")) != nullptr; }));
  basic->tap();
  ListItem* port = nullptr;
  ASSERT_TRUE(spin([&] { return (port = shownChild<ListItem>(window_.get(), "basic-port")) != nullptr; }));
  port->tap();
  PortsDialog* dialog = nullptr;
  ASSERT_TRUE(spin([&] {
    for (DialogRoute* route : DialogRoute::openRoutes())
      if (auto* d = route->findChild<PortsDialog*>()) dialog = d;
    return dialog != nullptr;
  }));
  dialog->fields().front()->setText(QString::number(wanted));
  ASSERT_TRUE(dialog->submit());
  EXPECT_EQ(controller->state().patchClashConfigProvider.value().mixedPort, wanted);
  // The core listens on the new port and carries a request through it.
  QTcpServer destination;
  ASSERT_TRUE(destination.listen(QHostAddress::LocalHost));
  EXPECT_TRUE(spin([&] {
    QTcpSocket tunnel;
    tunnel.connectToHost(QStringLiteral("127.0.0.1"), quint16(wanted));
    if (!tunnel.waitForConnected(1000)) return false;
    tunnel.write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(destination.serverPort()).toLatin1());
    spin([&] { return tunnel.bytesAvailable() > 0 || tunnel.state() != QAbstractSocket::ConnectedState; }, 5000);
    return tunnel.readAll().contains(" 200 ");
  }));
}

// The hand-off's owner check follows the session's phase as well as its
// generation: after the tools row's sign-out the new generation is not yet
// anyone's, so nothing is handed to the core under it until the next
// sign-in makes a session of it.
TEST_F(ComposedClientTest, AfterTheToolsSignOutNoGenerationOwnsTheHandOffUntilTheNextSignIn) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  AuthService& auth = context().service<AuthService>();
  const HandoffChannel& channel = context().service<HandoffChannel>();
  const qint64 signedIn = qint64(auth.currentGeneration());
  EXPECT_TRUE(channel.isHandoffOwnerCurrent(signedIn));

  ToolsPage* tools = tapToolsRow("tools-sign-out");
  ASSERT_NE(tools, nullptr);
  QPushButton* confirm = nullptr;
  ASSERT_TRUE(spin([&] {
    return (confirm = dialogButton(window_.get(), localizedMessage("Sign out", "acctConfirmSignOut"))) != nullptr;
  }));
  click(confirm);
  ASSERT_TRUE(spin([&] {
    auto* gate = qobject_cast<AuthGateView*>(window_->rootNavigator()->top());
    return gate && gate->state().phase == AuthGatePhase::login;
  }));
  EXPECT_TRUE(waitRethrow(auth.awaitTeardownDrain(QStringLiteral("test"))));
  const qint64 after = qint64(auth.currentGeneration());
  EXPECT_GT(after, signedIn);
  EXPECT_FALSE(channel.isHandoffOwnerCurrent(signedIn)) << "the signed-out session's";
  EXPECT_FALSE(channel.isHandoffOwnerCurrent(after)) << "the generation the sign-out moved to";

  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  EXPECT_TRUE(channel.isHandoffOwnerCurrent(qint64(auth.currentGeneration())));
  EXPECT_FALSE(channel.isHandoffOwnerCurrent(after));
}

// A profile exported through the profiles page's port lands, byte for byte
// as stored, where the file chooser was pointed.
TEST_F(ComposedClientTest, AnExportedProfileIsWrittenWhereTheChooserPoints) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  const std::optional<qint64> managed = context().service<SubscriptionService>().profileId();
  ASSERT_TRUE(managed);
  std::optional<Profile> profile;
  for (const Profile& p : root_->controller()->state().profilesProvider.value())
    if (p.id == *managed) profile = p;
  ASSERT_TRUE(profile);
  const std::optional<QByteArray> stored = waitRethrow(exportProfileBytes(*managed));
  ASSERT_TRUE(stored && !stored->isEmpty());
  ProfilesPagePorts ports = composeProfilesPagePorts(context(), root_->controller(), window_.get(), {}, {});
  const QString target = home_.root() + QStringLiteral("/exported.yaml");
  bool done = false;
  [](ProfilesPagePorts p, Profile chosen, bool* finished) -> QCoro::Task<> {
    auto exporting = p.exportProfile(std::move(chosen));
    co_await std::move(exporting);
    *finished = true;
  }(ports, *profile, &done);
  // No desktop portal here: the client's own dialog asks.
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(spin([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
    return dialog != nullptr;
  }));
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setText(target);
  QMetaObject::invokeMethod(dialog, "done", Q_ARG(int, QDialog::Accepted));
  ASSERT_TRUE(spin([&] { return done; }));
  QFile written(target);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), *stored);
}

// The tools page's message centre row: its badge counts the double's
// message, the row opens the centre, and the message's detail marks it
// read, which empties the badge.
TEST_F(ComposedClientTest, TheToolsMessageCentreShowsTheServicesMessageAndReadingItClearsTheBadge) {
  signIn();
  AppMessageCoordinator& messages = context().service<AppMessageCoordinator>();
  ASSERT_TRUE(spin([&] { return messages.unreadCount.value() == 1; }, 15000));
  AppShell* shell = root_->shell();
  shell->toPage(PageLabel::tools);
  ToolsPage* tools = nullptr;
  ASSERT_TRUE(spin([&] { return (tools = shell->findChild<ToolsPage*>()) != nullptr; }));
  auto badge = [&]() -> QString {
    auto* row = tools->findChild<ListItem*>("tools-messages");
    auto* mark = row ? row->findChild<QLabel*>("unreadBadge") : nullptr;
    return mark ? mark->text() : QString();
  };
  EXPECT_EQ(badge(), QStringLiteral("1"));
  tools->findChild<ListItem*>("tools-messages")->tap();
  MessageCenterPage* centre = nullptr;
  ASSERT_TRUE(spin([&] { return (centre = shell->findChild<MessageCenterPage*>()) != nullptr; }));
  ASSERT_EQ(centre->tiles().size(), 1);
  MessageTile* tile = centre->tiles().first();
  EXPECT_EQ(tile->titleLabel()->fullText(), QStringLiteral("欢迎使用 Quorvex"));
  EXPECT_TRUE(tile->unread());
  tile->tap();
  MessageDetailPage* detail = nullptr;
  ASSERT_TRUE(spin([&] { return (detail = shell->findChild<MessageDetailPage*>()) != nullptr; }));
  EXPECT_EQ(detail->findChild<QLabel*>("messageDetailContent")->text(), QStringLiteral("这是开发服务的消息。"));
  EXPECT_EQ(messages.unreadCount.value(), 0);
  EXPECT_TRUE(spin([&] { return badge().isEmpty(); })) << "the tools row follows the read mark";
  EXPECT_FALSE(centre->markAllButton()->isVisible());
}

// The dashboard's strip points to the double's unread message, opens the
// centre, and its close marks the message read, after which it takes no room.
TEST_F(ComposedClientTest, TheDashboardStripPointsToTheUnreadMessageUntilItIsMarkedRead) {
  signIn();
  AppMessageCoordinator& messages = context().service<AppMessageCoordinator>();
  ASSERT_TRUE(spin([&] { return messages.unreadCount.value() == 1; }, 15000));
  AppShell* shell = root_->shell();
  shell->toPage(PageLabel::dashboard);
  HomeMessageStrip* strip = nullptr;
  ASSERT_TRUE(spin([&] {
    strip = shell->findChild<HomeMessageStrip*>();
    return strip && strip->isVisible();
  }));
  EXPECT_EQ(strip->titleLabel()->fullText(), QStringLiteral("欢迎使用 Quorvex"));
  strip->tap();
  EXPECT_TRUE(spin([&] { return shownChild<MessageCenterPage>(window_.get()) != nullptr; }));
  QPointer<HomeMessageStrip> watched(strip);
  strip->closeButton()->click();
  EXPECT_EQ(messages.unreadCount.value(), 0);
  EXPECT_TRUE(watched && !watched->isVisible());
}

// Hostile links in the service's messages: only an https page of the
// service's own web host becomes a button; the rest are no button and the
// log names them without their query. Titles lose their bidirectional
// controls on the way.
TEST_F(ComposedClientTest, MessageActionsOpenOnlyTheServicesOwnPages) {
  const std::string site =
      QStringLiteral("https://%1:%2").arg(service_.localRun().hosts.first()).arg(service_.port()).toStdString();
  DevService::json list = DevService::json::array();
  const std::pair<int, std::string> links[] = {{51, "http://evil.example/phish?u=1"},
                                               {52, "https://www.quorvex.com@evil.example/login"},
                                               {53, "HTTP://127.0.0.1:631/admin"},
                                               {54, site + "/user"}};
  for (const auto& [id, url] : links)
    list.push_back({{"id", id}, {"title", "\u202Egnp.exe m" + std::to_string(id)}, {"action_url", url}});
  service_.control("POST", "/__control/answer",
                   {{"path", "/client-api/v1/system/messages"},
                    {"kind", "text"},
                    {"text", DevService::json{{"code", 0}, {"message", ""}, {"data", list}}.dump()}});
  LogCapture logs;
  signIn();
  AppMessageCoordinator& messages = context().service<AppMessageCoordinator>();
  ASSERT_TRUE(spin([&] { return messages.messages.value().size() == 4; }, 15000));
  QStringList openable;
  for (const AppMessage& m : messages.messages.value()) {
    EXPECT_FALSE(m.title.contains(QChar(0x202E))) << m.id;
    if (hasOpenableAction(m)) openable << m.actionUrl;
  }
  EXPECT_EQ(openable, QStringList{QString::fromStdString(site + "/user")});
  for (const char* id : {"51", "52", "53"})
    EXPECT_TRUE(logs.contains(QStringLiteral("message %1: action link refused").arg(QLatin1String(id)))) << id;
  EXPECT_FALSE(logs.contains("message 54: action link refused"));
  EXPECT_FALSE(logs.contains("u=1")) << "no query in the log";
  EXPECT_FALSE(logs.contains("www.quorvex.com@")) << "no user information in the log";
}

// A forced message from the service pops up once home is shown (the tour
// already seen), and closing it records it as shown and read.
TEST_F(ComposedClientTest, AForcedMessagePopsUpAfterSignInAndClosingRecordsIt) {
  waitRethrow(context().service<PreferencesStore>().setInt(QStringLiteral("client_onboarding_version"), 1));
  service_.control("POST", "/__control/answer",
                   {{"path", "/client-api/v1/system/messages"},
                    {"kind", "text"},
                    {"text", R"({"code":0,"message":"","data":[{"id":41,"title":"维护通知","content":"今晚维护",)"
                             R"("level":"maintenance","is_force_popup":true}],"meta":{"app_messages_revision":5}})"}});
  signIn();
  AppMessageCoordinator& messages = context().service<AppMessageCoordinator>();
  QLabel* title = nullptr;
  ASSERT_TRUE(spin(
      [&] {
        DialogRoute* route = topDialog(window_.get());
        title = route ? route->findChild<QLabel*>("messagePopupTitle") : nullptr;
        return title != nullptr;
      },
      15000));
  EXPECT_EQ(title->text(), QStringLiteral("维护通知"));
  QPushButton* gotIt = dialogButton(window_.get(), localizedMessage("Got it", "messagePopupGotIt"));
  ASSERT_TRUE(gotIt);
  gotIt->click();
  ASSERT_TRUE(spin([&] { return messages.popupShownIds.contains(41); }));
  EXPECT_TRUE(messages.isRead(41));
  EXPECT_EQ(context().service<PreferencesStore>().getStringList(QStringLiteral("app_messages_popup_shown_ids_v1")),
            QStringList({"41"}));
  settleEvents();
  EXPECT_EQ(topDialog(window_.get()), nullptr) << "shown once";
}


// The dashboard's card of an unfinished split order opens that order.
TEST_F(ShopClickThroughTest, TheDashboardsSplitOrderCardOpensTheOrder) {
  signIn();
  ApiClient& api = context().service<ApiClient>();
  const ApiEnvelope e = waitRethrow(api.post(QStringLiteral("/client-api/v1/shop/prepare-split"),
                                             Json{{"shop_id", 3}, {"pay_type", "alipay"}, {"coupon", ""}}));
  const qint64 id = readPurchaseIntent(e.data).intentId;
  ASSERT_GT(id, 0);
  waitRethrow(context().service<PurchaseIntentService>().refreshPendingIntent());
  QWidget* card = nullptr;
  ASSERT_TRUE(spin([&] { return (card = shownChild<QWidget>(window_.get(), QStringLiteral("splitOrderCard"))) != nullptr; }));
  click(card);
  SplitOrderPage* order = nullptr;
  ASSERT_TRUE(spin([&] { return (order = shownChild<SplitOrderPage>(window_.get())) != nullptr; }));
  EXPECT_EQ(root_->controller()->state().currentPageLabelProvider.value(), PageLabel::shop);
  ASSERT_TRUE(spin([&] { return order->record().has_value(); }));
  EXPECT_EQ(order->record()->intentId, id);
  waitRethrow(api.post(QStringLiteral("/client-api/v1/shop/intent-cancel/") + QString::number(id), Json::object()));
}

// Esc and the back arrow go one step back and never end the client: a page
// of the navigation has nothing behind it (no tray host here to hide into),
// the split order and seat pages go back to the shop they were opened over.
TEST_F(ShopClickThroughTest, EscAndBackGoOneStepOnEveryPageAndNeverEndTheClient) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  StateContainer& state = root_->controller()->state();
  LogCapture logs;
  // A key goes to the window the user is in.
  auto esc = [&] {
    window_->activateWindow();
    QApplication::setActiveWindow(window_.get());
    QTest::keyClick(window_.get(), Qt::Key_Escape);
  };
  const QString nothingBehind = QStringLiteral("[back-nav] home-root: nothing behind the first page");
  auto stays = [&](const std::string& where) {
    EXPECT_FALSE(root_->exit().exitInFlight()) << where;
    EXPECT_FALSE(logs.contains("closing quits")) << where;
    EXPECT_FALSE(logs.contains("[exit] core stopped")) << where;
    EXPECT_TRUE(window_->isVisible()) << where;
    EXPECT_TRUE(connected()) << where;
  };
  for (const NavigationItem& item : root_->controller()->derived().navigationStateProvider.value().navigationItems) {
    const std::string where = memberName(item.label).toStdString();
    state.currentPageLabelProvider.set(item.label);
    spinFor(std::chrono::milliseconds(50));
    const int before = logs.count(nothingBehind);
    esc();
    EXPECT_TRUE(spin([&] { return logs.count(nothingBehind) > before; }, 5000)) << where;
    EXPECT_EQ(state.currentPageLabelProvider.value(), item.label) << where;
    stays(where);
  }

  // The split order page's arrow, then Esc on the shop it went back to.
  ApiClient& api = context().service<ApiClient>();
  const ApiEnvelope e = waitRethrow(api.post(QStringLiteral("/client-api/v1/shop/prepare-split"),
                                             Json{{"shop_id", 3}, {"pay_type", "alipay"}, {"coupon", ""}}));
  const qint64 id = readPurchaseIntent(e.data).intentId;
  ASSERT_GT(id, 0);
  waitRethrow(context().service<PurchaseIntentService>().refreshPendingIntent());
  state.currentPageLabelProvider.set(PageLabel::dashboard);
  QWidget* card = nullptr;
  ASSERT_TRUE(spin([&] { return (card = shownChild<QWidget>(window_.get(), QStringLiteral("splitOrderCard"))) != nullptr; }));
  click(card);
  SplitOrderPage* order = nullptr;
  ASSERT_TRUE(spin([&] { return (order = shownChild<SplitOrderPage>(window_.get())) != nullptr; }));
  click(order->leadingButton());
  EXPECT_TRUE(spin([&] { return !shownChild<SplitOrderPage>(window_.get()) && shownChild<ShopPage>(window_.get()); }));
  EXPECT_EQ(state.currentPageLabelProvider.value(), PageLabel::shop);
  stays("split order back arrow");
  const int before = logs.count(nothingBehind);
  esc();
  EXPECT_TRUE(spin([&] { return logs.count(nothingBehind) > before; }, 5000));
  EXPECT_TRUE(shownChild<ShopPage>(window_.get()));
  stays("Esc on the shop after the split order");
  waitRethrow(api.post(QStringLiteral("/client-api/v1/shop/intent-cancel/") + QString::number(id), Json::object()));

  // The seat page, opened from the enterprise tab's preset plan: its arrow
  // and Esc each leave only the seat page.
  for (const bool byArrow : {true, false}) {
    SCOPED_TRACE(byArrow ? "arrow" : "Esc");
    ShopIntentAction action;
    action.kind = ShopIntentAction::Kind::shop;
    action.category = QStringLiteral("enterprise_custom");
    ASSERT_TRUE(context().service<ShopIntentBus>().postShopIntentForAction(action));
    ShopPage* shop = openShop();
    ASSERT_NE(shop, nullptr);
    PlanCard* plan = nullptr;
    ASSERT_TRUE(spin([&] { return (plan = shownChild<PlanCard>(shop, QStringLiteral("planCard-11"))) != nullptr; }));
    click(plan->buyButton());
    SeatPurchasePage* seats = nullptr;
    ASSERT_TRUE(spin([&] { return (seats = shownChild<SeatPurchasePage>(window_.get())) != nullptr; }));
    if (byArrow)
      click(seats->leadingButton());
    else
      esc();
    EXPECT_TRUE(spin([&] { return !shownChild<SeatPurchasePage>(window_.get()) && shownChild<ShopPage>(window_.get()); }));
    stays(byArrow ? "seat page back arrow" : "Esc on the seat page");
  }
}

// The status card's shop action names the enterprise tab; its preset seat
// plan opens the seat page on that item, bought from the balance, and the
// ES team's result dialog opens the member page on the web site.
TEST_F(ShopClickThroughTest, EnterpriseSeatsByBalanceFromTheEnterpriseTabsPresetPlan) {
  signIn();
  service_.control("POST", "/__control/account", {{"email", "demo@quorvex.test"}, {"balance_fen", 500000}});
  BrowserAtTheDouble browser(context(), service_);
  ShopIntentAction action;
  action.kind = ShopIntentAction::Kind::shop;
  action.category = QStringLiteral("enterprise_custom");
  ASSERT_TRUE(context().service<ShopIntentBus>().postShopIntentForAction(action));
  ShopPage* shop = openShop();
  ASSERT_NE(shop, nullptr);
  // The tab stands once the seat table is in: its entry card heads it.
  PlanCard* card = nullptr;
  ASSERT_TRUE(spin([&] {
    card = shop->findChild<PlanCard*>(QStringLiteral("planCard-11"));
    return card && card->isVisible() && shownChild<CustomPlanEntryCard>(shop);
  })) << "the intent opened the enterprise tab";
  click(card->buyButton());

  SeatPurchasePage* seats = nullptr;
  ASSERT_TRUE(spin([&] {
    seats = shownChild<SeatPurchasePage>(window_.get());
    return seats && seats->buyButton()->isEnabled();
  }));
  EXPECT_FALSE(seats->seatCountCard()->isVisible()) << "a preset item has no team size";
  EXPECT_EQ(DevService::json::parse(service_.requests("/client-api/v1/shop/custom-plan/quote").back()["body"].get<std::string>()),
            (DevService::json{{"shop_id", 11}}));
  click(seats->buyButton());
  CustomPlanConfirmSheet* sheet = nullptr;
  ASSERT_TRUE(spin([&] { return (sheet = shownChild<CustomPlanConfirmSheet>(window_.get())) != nullptr; }));
  EXPECT_EQ(sheet->payType(), QStringLiteral("balance"));
  click(sheet->confirmButton());

  QPushButton* members = nullptr;
  ASSERT_TRUE(spin([&] {
    DialogRoute* route = topDialog(window_.get());
    members = route ? route->findChild<QPushButton*>(QStringLiteral("shopDialog-manageMembers")) : nullptr;
    return members && members->isVisible();
  }));
  click(members);
  ASSERT_TRUE(spin([&] { return !browser.opened.isEmpty() && !topDialog(window_.get()); }));
  EXPECT_EQ(browser.opened[0].path(), QStringLiteral("/user"));
  const auto charges = ledger();
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_EQ(charges[0]["kind"], "custom");
  EXPECT_EQ(charges[0]["amount_fen"], 100000);
  EXPECT_EQ(context().service<AuthService>().currentUser()->planType, QStringLiteral("ES"));
}


// A page opened in the narrow layout goes beside the rail once the window
// widens, and what it opens then has the rail and its back arrow; each
// arrow goes one page back.
TEST_F(ShopClickThroughTest, APageOpenedNarrowKeepsTheRailAndItsWayBackOnceTheWindowWidens) {
  signIn();
  AppShell* shell = root_->shell();
  DerivedState& derived = root_->controller()->derived();
  window_->resize(560, 720);
  ASSERT_TRUE(spin([&] { return derived.isMobileViewProvider.value(); }));
  shell->toPage(PageLabel::tools);
  ToolsPage* tools = nullptr;
  ASSERT_TRUE(spin([&] { return (tools = shownChild<ToolsPage>(window_.get())) != nullptr; }));
  tools->findChild<ListItem*>("tools-advanced")->tap();
  AdvancedSettingsPage* advanced = nullptr;
  ASSERT_TRUE(spin([&] { return (advanced = shownChild<AdvancedSettingsPage>(window_.get())) != nullptr; }));
  EXPECT_FALSE(shell->rail()->isVisible());

  window_->resize(1100, 760);
  ASSERT_TRUE(spin([&] { return !derived.isMobileViewProvider.value(); }));
  PageNavigator* toolsNavigator = shell->pageHost()->navigatorFor(PageLabel::tools);
  EXPECT_TRUE(spin([&] { return shell->isVisible() && shell->rail()->isVisible() && advanced->isVisible(); }));
  EXPECT_EQ(PageNavigator::of(advanced), toolsNavigator);
  EXPECT_TRUE(advanced->leadingButton()->isVisible());

  advanced->findChild<ListItem*>("advanced-dns")->tap();
  DnsSettingsPage* dns = nullptr;
  ASSERT_TRUE(spin([&] { return (dns = shownChild<DnsSettingsPage>(window_.get())) != nullptr; }));
  EXPECT_EQ(PageNavigator::of(dns), toolsNavigator);
  EXPECT_TRUE(shell->rail()->isVisible());
  ASSERT_TRUE(dns->leadingButton()->isVisible());
  click(dns->leadingButton());
  EXPECT_TRUE(spin([&] { return !shownChild<DnsSettingsPage>(window_.get()) && advanced->isVisible(); }));
  click(advanced->leadingButton());
  EXPECT_TRUE(spin([&] { return !shownChild<AdvancedSettingsPage>(window_.get()) && tools->isVisible(); }));
  EXPECT_FALSE(root_->exit().exitInFlight());
}

// The proxies page's choice goes to the development core through the
// fence: taken with the core's epoch, withdrawn when the core refuses it;
// the failover boots with the session and goes with the sign-out.
TEST_F(ComposedClientTest, ALineChoiceReachesTheCoreThroughTheFence) {
  LogCapture boot;
  signIn();
  // The sign-in's apply (the fetch's dispatch joins the first configuration's) has ended.
  ASSERT_TRUE(spin([&] {
    const QStringList applies = boot.lines().filter("[apply cid=");
    const qsizetype started = applies.filter("] start force=").size();
    return connected() && started >= 1 && applies.filter("] complete in ").size() == started;
  }));
  StateContainer& state = root_->controller()->state();
  RegionFailoverManager& failover = context().require<RegionFailoverManager>();
  // The line map came with the configuration's meta, under the service's
  // names; the subscription's renames carried it over to the shown ones.
  const QString japan = QStringLiteral("🇯🇵 日本 01");
  const QString hongKong = QStringLiteral("🇭🇰 香港 01");
  EXPECT_TRUE(spin([&] { return failover.started() && failover.lineIdByProxy().contains(japan); }))
      << "booted with the session";
  LineSelectionService& lines = context().require<LineSelectionService>();
  ProxiesPorts ports;
  joinLineSelection(context(), ports);
  const QString group = QStringLiteral("节点选择");
  auto selected = [&]() -> QString {
    for (const Profile& p : state.profilesProvider.value())
      if (p.id == state.currentProfileIdProvider.value()) return p.selectedMap.value(group);
    return {};
  };
  auto now = [&]() -> QString {
    for (const Group& g : state.groupsProvider.value())
      if (g.name == group) return g.now.value_or(QString());
    return {};
  };

  LogCapture logs;
  EXPECT_TRUE(waitRethrow(ports.changeProxy(ChangeProxyParams{group, japan, std::nullopt})))
      << logs.lines().filter("line-select").join("\n").toStdString();
  EXPECT_TRUE(logs.contains("[line-select] reply group=节点选择 proxy=🇯🇵 日本 01 seq="));
  EXPECT_EQ(selected(), japan);
  EXPECT_TRUE(spin([&] { return now() == japan; })) << "the core routes through it";
  const QString epoch = lines.epoch();
  EXPECT_FALSE(epoch.isEmpty());

  // The core refuses a line its group lacks: the profile keeps the choice before.
  EXPECT_FALSE(waitRethrow(ports.changeProxy(ChangeProxyParams{group, QStringLiteral("不存在"), std::nullopt})));
  EXPECT_EQ(selected(), japan);

  // Sign-out takes the failover down; the next sign-in boots it once more.
  signOut();
  EXPECT_FALSE(failover.started());
  EXPECT_TRUE(failover.lineIdByProxy().isEmpty());
  signIn();
  EXPECT_TRUE(spin([&] { return failover.started(); }));
}


// A line chosen on the list's node cards is what the group's header names
// as soon as the choice is taken, not after the core's groups are read again.
TEST_F(ComposedClientTest, TheListsGroupHeaderNamesTheChosenLineOnceTheChoiceIsTaken) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  StateContainer& state = root_->controller()->state();
  state.proxiesStyleSettingProvider.update([](ProxiesStyleProps style) {
    style.type = ProxiesType::list;
    return style;
  });
  root_->shell()->toPage(PageLabel::proxies);
  ProxiesListView* list = nullptr;
  const QString group = QStringLiteral("节点选择");
  ASSERT_TRUE(spin([&] {
    auto* page = root_->shell()->findChild<ProxiesPage*>();
    list = page ? page->listView() : nullptr;
    return list && list->header(group);
  }));
  if (!list->gridOf(group)) list->toggle(group);
  ASSERT_TRUE(spin([&] { return list->gridOf(group) && list->modelOf(group)->rowCount() > 1; }));
  auto now = [&]() -> QString {
    for (const Group& g : state.groupsProvider.value())
      if (g.name == group) return g.now.value_or(QString());
    return {};
  };
  auto selected = [&]() -> QString {
    for (const Profile& p : state.profilesProvider.value())
      if (p.id == state.currentProfileIdProvider.value()) return p.selectedMap.value(group);
    return {};
  };
  // Each line of the group in turn, away from the one the core has now.
  for (int round = 0; round < 2; ++round) {
    ProxyNodeModel* model = list->modelOf(group);
    QModelIndex other;
    for (int row = 0; row < model->rowCount(); ++row)
      if (model->index(row, 0).data(ProxyNodeModel::NameRole).toString() != now()) other = model->index(row, 0);
    ASSERT_TRUE(other.isValid());
    const QString choice = other.data(ProxyNodeModel::NameRole).toString();
    SCOPED_TRACE(choice.toStdString());
    QListView* grid = list->gridOf(group);
    emit grid->clicked(other);
    ASSERT_TRUE(spin([&] { return selected() == choice; }));
    spinFor(std::chrono::milliseconds(100));
    ProxyGroupHeader* header = list->header(group);
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->subtitle().endsWith(QStringLiteral(" · ") + choice)) << header->subtitle().toStdString();
    EXPECT_EQ(now(), choice);
  }
}

// The service turns the kill switch on: the next answers announce a newer
// policy revision, the refresh fetches it once, and the failover status
// carries the switch (its reason names the proxy first while it is off).
TEST_F(ComposedClientTest, TheServicesKillSwitchReachesTheFailoverThroughOneFetch) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  RegionFailoverManager& failover = context().require<RegionFailoverManager>();
  ASSERT_TRUE(spin([&] { return failover.policy().fetched(); }));
  const qint64 before = failover.policy().policyRevision;
  service_.control("POST", "/__control/failover-policy",
                   {{"kill_switch", true}, {"global", {{"enabled", true}, {"probe_urls", DevService::json::array()}}}});
  const int fetches = int(service_.requests("/client-api/v1/subscription/failover-policy").size());
  // Two answers announce the new revision, the second while the first's
  // fetch may still run: one fetch.
  auto asking = context().service<ApiClient>().get(QStringLiteral("/client-api/v1/user/info"));
  auto askingAgain = context().service<ApiClient>().get(QStringLiteral("/client-api/v1/user/info"));
  ASSERT_TRUE(spin([&] { return failover.policy().policyRevision > before && asking.isReady() && askingAgain.isReady(); }));
  EXPECT_EQ(failover.status.value().reason, QStringLiteral("VPN 未启动"));
  EXPECT_FALSE(failover.status.value().active);
  EXPECT_TRUE(failover.status.value().killSwitch);
  // A second fetch started by the second announcement would have reached the double by now.
  spinFor(std::chrono::milliseconds(300));
  EXPECT_EQ(int(service_.requests("/client-api/v1/subscription/failover-policy").size()), fetches + 1);
}

// The account page's check asks the double with the running build: a
// higher release is found and shown on the dot; a lagging replica keeps the
// dot; a failed answer goes back to the screen's guard; a revocation in the
// meta takes the build back everywhere.
TEST_F(ComposedClientTest, TheManualCheckFindsAHigherReleaseALaggingServiceKeepsTheDotAndARevocationTakesItBack) {
  const std::string path = "/client-api/v1/system/update-check";
  // A released build: one of 0 never counts as knowing a higher one.
  const QString version = QCoreApplication::applicationVersion();
  QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0+7"));
  const std::shared_ptr<void> restore(nullptr, [version](void*) { QCoreApplication::setApplicationVersion(version); });
  signIn();
  const std::function<QCoro::Task<>()> check = context().service<AccountScreenServices>().ports().manualUpdateCheck;
  ASSERT_TRUE(check);
  UpdateStatus& status = context().service<UpdateStatus>();
  service_.control("POST", "/__control/update-release",
                   {{"version", "99.0.0+990"},
                    {"version_code", 990},
                    {"update_type", "recommended"},
                    {"fallback_page", "https://quorvex.test/download"}});
  service_.control("POST", "/__control/requests/clear");
  waitRethrow(check());
  EXPECT_TRUE(status.state().available);
  const auto asked = service_.requests(path);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["headers"].value("x-app-build", ""),
            context().service<ApiClient>().headerValues().appBuild.value_or("").toStdString())
      << "the service sees the running build";
  EXPECT_FALSE(asked[0]["headers"].contains("authorization"));
  EXPECT_EQ(context().service<UpdateController>().latestConfirmedVersionCode(), 990);

  service_.control("POST", "/__control/update-release", {{"version", "99.0.0+990"}, {"version_code", 990}, {"lagging", true}});
  waitRethrow(check());
  EXPECT_TRUE(status.state().available) << "a lagging answer keeps the dot";
  EXPECT_EQ(context().service<UpdateController>().latestConfirmedVersionCode(), 990);

  service_.control("POST", "/__control/path-fault", {{"path", path}, {"mode", "5003"}});
  EXPECT_THROW(waitRethrow(check()), std::exception);
  EXPECT_TRUE(status.state().available);

  // The service withdraws the build: the answer's meta latches it, the hint
  // and the dot go, and the gates refuse it from then on.
  service_.control("POST", "/__control/update-release", {{"version", "99.0.0+990"}, {"version_code", 990}});
  service_.control("POST", "/__control/meta",
                   {{"active_revocations",
                     {{"schema", 2},
                      {"site", "quorvex"},
                      {"platform", "linux"},
                      {"revoked", {{{"version_code", 990}, {"version_name", "99.0.0+990"}, {"revoked_at", 1}}}}}}});
  waitRethrow(check());
  UpdateRevocationRegistry& registry = context().service<UpdateRevocationRegistry>();
  EXPECT_TRUE(registry.isRevokedInMemory(990));
  EXPECT_TRUE(spin([&] { return !status.state().available; }));
  EXPECT_EQ(waitRethrow(context().service<UpdateController>().store()->loadPendingUpdateHint()), std::nullopt);
  EXPECT_EQ(context().service<UpdateController>().latestConfirmedVersionCode(), 0);
  EXPECT_EQ(waitRethrow(context().service<UpdateController>().checkForUpdateOutcome()).kind, UpdateCheckKind::noUpdate)
      << "the offer of a revoked build is no update";
  waitRethrow(context().service<UpdateController>().store()->savePendingUpdateHint("critical", 990));
  EXPECT_EQ(waitRethrow(context().service<UpdateController>().store()->loadPendingUpdateHint()), std::nullopt)
      << "the hint store refuses it too";
}

// LAN sharing against the development core, which plays machines on the
// LAN from 127.0.0.N; a LAN peer and an outside one reach it from the
// test's own addresses.
class ComposedLanTest : public ComposedClientTest {
 protected:
  void SetUp() override {
    // Before any client starts: one stopped while still attaching is no
    // part of this case.
    net_ = ownNetwork();
    if (!net_) GTEST_SKIP() << ownNetworkMissing().toStdString();
    qputenv("QUORVEX_DEVCORE_LAN_SOURCE_PREFIX", "192.168.77.");
    ASSERT_TRUE(destination_.listen(QHostAddress::LocalHost));
    ComposedClientTest::SetUp();
  }
  void TearDown() override {
    for (QTcpSocket* s : {older_, newer_}) delete s;
    ComposedClientTest::TearDown();
    qunsetenv("QUORVEX_DEVCORE_LAN_SOURCE_PREFIX");
  }
  static bool reachable(const QHostAddress& host, int port) {
    QTcpSocket socket;
    socket.connectToHost(host, quint16(port));
    const bool ok = socket.waitForConnected(1000);
    socket.abort();
    return ok;
  }
  // A client at 127.0.0.<n> with one tunnel open through the mixed port.
  QTcpSocket* lanClient(const char* from, int port) {
    auto* socket = new QTcpSocket;
    EXPECT_TRUE(socket->bind(QHostAddress(QString::fromLatin1(from))));
    socket->connectToHost(QHostAddress::LocalHost, quint16(port));
    EXPECT_TRUE(socket->waitForConnected(3000));
    socket->write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(destination_.serverPort()).toLatin1());
    QByteArray answer;
    EXPECT_TRUE(spin([&] {
      answer += socket->readAll();
      return answer.contains("\r\n\r\n");
    }));
    EXPECT_TRUE(answer.contains(" 200")) << answer.toStdString();
    return socket;
  }
  QString lanCountSent() {
    const auto beats = service_.requests("/client-api/v1/system/heartbeat");
    if (beats.empty()) return QStringLiteral("(none)");
    return QString::fromStdString(beats.back()["headers"].value("x-lan-count", std::string("(absent)")));
  }
  std::optional<OwnNetwork> net_;
  QTcpSocket* older_ = nullptr;
  QTcpSocket* newer_ = nullptr;
  // Where the LAN clients' tunnels lead.
  QTcpServer destination_;
};

TEST_F(ComposedLanTest, LanClientsAreAdmittedAfterTheConsentAndKeptWithinTheDeviceLimit) {
  const std::optional<OwnNetwork>& net = net_;
  LogCapture lanLogs;
  service_.control("POST", "/__control/account",
                   {{"email", "demo@quorvex.test"}, {"device_limit", 3}, {"device_count", 2}});
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }, 30000));
  AppController* controller = root_->controller().get();
  ASSERT_TRUE(startedThroughGate(context(), controller));
  StateContainer& state = controller->state();
  const int port = state.patchClashConfigProvider.value().mixedPort;
  ASSERT_TRUE(spin([&] { return reachable(QHostAddress::LocalHost, port); }, 10000));
  const QString target = QStringLiteral("127.0.0.1:%1").arg(destination_.serverPort());
  auto servedFrom = [&](const QHostAddress& peer) { return proxiedFrom(peer, net->lanPeer, port, target); };

  // LAN access switched on: the question over the window, the limit and
  // the signed-in count from the account.
  const QString acknowledgedKey = QStringLiteral("client_lan_share_acknowledged_v1");
  PreferencesStore& prefs = context().service<PreferencesStore>();
  auto switchLan = [&](bool on) {
    state.patchClashConfigProvider.update([on](ClashConfig c) {
      c.allowLan = on;
      return c;
    });
  };
  auto consent = [&] {
    DialogRoute* route = topDialog(window_.get());
    return route ? route->findChild<LanConsentDialog*>() : nullptr;
  };
  switchLan(true);
  ASSERT_TRUE(spin([&] { return consent() != nullptr; }));
  EXPECT_EQ(consent()->paragraphs().last(), lanConsentQuotaNotice(3, 2));
  EXPECT_TRUE(consent()->paragraphs().last().contains(QStringLiteral("Device slots in your plan: 3; signed in now: 2")));
  // Cancelled: the switch goes back off and nothing is remembered.
  consent()->cancelButton()->click();
  EXPECT_TRUE(spin([&] { return !state.patchClashConfigProvider.value().allowLan; }));
  EXPECT_FALSE(prefs.containsKey(acknowledgedKey));
  EXPECT_FALSE(state.lanShareAcknowledgedProvider.value());

  // Asked again; while it stands the core is not told (no push is due)
  // and nothing listens beyond loopback.
  switchLan(true);
  ASSERT_TRUE(spin([&] { return consent() != nullptr; }));
  EXPECT_FALSE(root_->controller()->derived().updateParamsProvider.value().allowLan);
  EXPECT_FALSE(reachable(net->lanPeer, port)) << "before the consent";

  // Confirmed: remembered, and the core hears of LAN access and serves the
  // LAN, but no peer from outside its ranges.
  consent()->checkBox()->click();
  consent()->confirmButton()->click();
  EXPECT_TRUE(spin([&] { return reachable(net->lanPeer, port) && servedFrom(net->lanPeer); }, 30000))
      << "after the consent";
  EXPECT_FALSE(servedFrom(net->outsidePeer)) << "a peer from outside the LAN";
  // The client found the core's listener where the setting asks.
  EXPECT_TRUE(spin([&] { return lanLogs.contains(QStringLiteral(", as LAN sharing on asks")); }, 15000))
      << lanLogs.lines().filter("[allow-lan]").join('\n').toStdString();
  EXPECT_EQ(prefs.getBool(acknowledgedKey), std::optional<bool>(true));
  EXPECT_TRUE(state.patchClashConfigProvider.value().allowLan);

  // Limit 3, two devices signed in: one LAN client fits. The newer one is
  // pinned; the older one's connections are closed once the first minute
  // is over (its grace set to have passed).
  LanClientTracker& tracker = context().service<LanClientTracker>();
  LanQuotaEnforcer& enforcer = context().service<LanQuotaEnforcer>();
  older_ = lanClient("127.0.0.2", port);
  ASSERT_TRUE(spin([&] { return tracker.snapshot.value().size() == 1; }, 15000));
  newer_ = lanClient("127.0.0.3", port);
  ASSERT_TRUE(spin([&] { return tracker.snapshot.value().size() == 2; }, 15000));
  waitRethrow(context().service<LanPinnedIpStore>().setPinned(QStringLiteral("192.168.77.3"), true));
  ASSERT_TRUE(spin([&] { return enforcer.state.value().blockedAddresses == QSet<QString>{"192.168.77.2"}; }))
      << "limit " << enforcer.state.value().planDeviceLimit << " total " << enforcer.state.value().totalDevices
      << " local " << enforcer.state.value().localLanCount << " blocked "
      << QStringList(enforcer.state.value().blockedAddresses.cbegin(), enforcer.state.value().blockedAddresses.cend())
             .join(',')
             .toStdString()
      << " running " << enforcer.running;
  EXPECT_EQ(enforcer.state.value().allowedLanCount, 1);
  EXPECT_EQ(older_->state(), QAbstractSocket::ConnectedState) << "nothing is closed in the first minute";

  // The dashboard's banner and chip say so; the chip opens the LAN devices
  // page with both clients, the pinned one kept.
  root_->shell()->toPage(PageLabel::dashboard);
  LanStatusChip* chip = nullptr;
  ASSERT_TRUE(spin([&] { return (chip = shownChild<LanStatusChip>(window_.get())) != nullptr; }));
  EXPECT_TRUE(chip->text().endsWith(QStringLiteral("1 blocked"))) << chip->text().toStdString();
  EXPECT_TRUE(shownChild<LanQuotaBanner>(window_.get()));
  click(chip);
  LanDevicesPage* lanPage = nullptr;
  ASSERT_TRUE(spin([&] { return (lanPage = shownChild<LanDevicesPage>(window_.get())) != nullptr; }));
  ASSERT_EQ(lanPage->rowTexts().size(), 2);
  EXPECT_TRUE(lanPage->rowTexts()[0].contains(localizedMessage("blocked", "lanStatusBlocked")));
  EXPECT_TRUE(lanPage->rowTexts()[1].contains(localizedMessage("kept", "lanStatusPinned")));
  EXPECT_TRUE(lanPage->pinToggles()[1]->isChecked());
  EXPECT_FALSE(lanPage->pinToggles()[0]->isEnabled()) << "one allowed, one pinned";
  enforcer.kickNotBefore = QDateTime::currentDateTime().addSecs(-1);
  EXPECT_TRUE(spin([&] { return older_->state() == QAbstractSocket::UnconnectedState; }, 10000));
  // One more kick of its own, once the timer's is over.
  ASSERT_TRUE(spin([&] { return !enforcer.kicking; }));
  waitRethrow(enforcer.kick());
  eventually([&] { return newer_->state() != QAbstractSocket::ConnectedState; }, std::chrono::milliseconds(1000));
  EXPECT_EQ(newer_->state(), QAbstractSocket::ConnectedState) << "the pinned client stays";

  // The heartbeat reports the count, then 0 once after the clients left.
  waitRethrow(heartbeatTick(&context(), HeartbeatPorts{}));
  EXPECT_EQ(lanCountSent(), QStringLiteral("2"));
  state.patchClashConfigProvider.update([](ClashConfig c) {
    c.allowLan = false;
    return c;
  });
  ASSERT_TRUE(tracker.snapshot.value().isEmpty());
  // Unshared while connected: the port closes to the LAN.
  EXPECT_TRUE(spin([&] { return !reachable(net->lanPeer, port); }, 15000)) << "the LAN listener stays open";
  EXPECT_TRUE(reachable(QHostAddress::LocalHost, port));
  EXPECT_TRUE(spin([&] { return lanLogs.contains(QStringLiteral(", as LAN sharing off asks")); }, 15000))
      << lanLogs.lines().filter("[allow-lan]").join('\n').toStdString();
  waitRethrow(heartbeatTick(&context(), HeartbeatPorts{}));
  EXPECT_EQ(lanCountSent(), QStringLiteral("0"));
  waitRethrow(heartbeatTick(&context(), HeartbeatPorts{}));
  EXPECT_EQ(lanCountSent(), QStringLiteral("(absent)"));

  // Sign-out: the zero state.
  signOut();
  EXPECT_EQ(enforcer.state.value(), LanQuotaState{});
  EXPECT_FALSE(enforcer.running || tracker.running);
  EXPECT_TRUE(context().service<LanPinnedIpStore>().pinned.value().isEmpty());
}

// Another program's desktop proxy at a loopback port nobody listens on: the
// dashboard shows the conflict banner, and its clean takes the setting away.
// The desktop's proxy tools are stand-ins from the client's start on.
class ComposedDesktopTest : public ComposedClientTest {
 protected:
  void SetUp() override {
    tools.setDesktop(QStringLiteral("GNOME"));
    ComposedClientTest::SetUp();
  }
  // The start button in system-proxy mode, as a user presses it.
  void startWithTheSystemProxy() {
    AppController* controller = root_->controller().get();
    controller->state().networkSettingProvider.update([](NetworkProps p) {
      p.systemProxy = true;
      return p;
    });
    ASSERT_TRUE(startedThroughGate(context(), controller));
  }
  // Another program's desktop proxy, left pointing at a loopback port
  // nothing listens on.
  void pointTheDesktopAtADeadLoopbackProxy() {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QString deadPort = QString::number(probe.serverPort());
    probe.close();
    const QString schema = QStringLiteral("org.gnome.system.proxy");
    tools.setGnome(schema, QStringLiteral("mode"), QStringLiteral("manual"));
    tools.setGnome(schema + QStringLiteral(".http"), QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    tools.setGnome(schema + QStringLiteral(".http"), QStringLiteral("port"), deadPort);
  }
  FakeDesktopTools tools{home_.root() + "/fake-desktop"};
};

// The diagnosis page as a user meets it with another program's dead
// desktop proxy: the row's fix clears it and the next run passes that row;
// the send gives the double's number, which the dialog copies.
TEST_F(ComposedDesktopTest, TheDiagnosisPagesFixClearsADeadDesktopProxyAndItsSendGivesTheNumber) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }, 30000));
  const QString schema = QStringLiteral("org.gnome.system.proxy");
  ASSERT_NO_FATAL_FAILURE(pointTheDesktopAtADeadLoopbackProxy());

  AppShell* shell = root_->shell();
  shell->toPage(PageLabel::tools);
  ToolsPage* toolsPage = nullptr;
  ASSERT_TRUE(spin([&] { return (toolsPage = shell->findChild<ToolsPage*>()) != nullptr; }));
  toolsPage->findChild<ListItem*>("tools-diagnosis")->tap();
  NetworkDiagnosisPage* page = nullptr;
  ASSERT_TRUE(spin([&] {
    page = static_cast<NetworkDiagnosisPage*>(shell->findChild<QWidget*>(QStringLiteral("networkDiagnosisPage")));
    return page != nullptr;
  }));
  const auto fixButton = [&]() -> QPushButton* {
    for (QPushButton* b : page->findChildren<QPushButton*>(QStringLiteral("diagnosisFindingAction")))
      if (b->text() == localizedMessage("Release the proxy", "findingResidualAction") && b->isVisibleTo(page)) return b;
    return nullptr;
  };
  // A view added under the shown page shows on the loop's next pass; an
  // earlier run's view waits hidden for its deletion.
  const auto resultsShown = [&] {
    if (page->bodyKind() != "results") return false;
    for (QWidget* results : page->findChildren<QWidget*>(QStringLiteral("diagnosisResults")))
      if (results->isVisibleTo(page)) return true;
    return false;
  };
  const auto systemProxyRow = [&]() -> std::optional<DiagnosticFinding> {
    const std::optional<DiagnosticReport> report = context().require<DiagnosticRunner>().cachedReport();
    if (!report) return std::nullopt;
    for (const DiagnosticFinding& item : report->items)
      if (item.id == QStringLiteral("system_proxy")) return item;
    return std::nullopt;
  };
  page->startDiagnosis();
  ASSERT_TRUE(spin(resultsShown, 100000));
  ASSERT_TRUE(systemProxyRow());
  EXPECT_EQ(systemProxyRow()->status, DiagnosticStatus::warning) << systemProxyRow()->title.toStdString();
  ASSERT_NE(fixButton(), nullptr);
  fixButton()->click();
  ASSERT_TRUE(spin([&] { return tools.gnome(schema, QStringLiteral("mode")) != QStringLiteral("manual"); }, 10000));

  page->findChild<QPushButton*>(QStringLiteral("diagnosisRerun"))->click();
  ASSERT_TRUE(spin(resultsShown, 100000));
  ASSERT_TRUE(systemProxyRow());
  EXPECT_EQ(systemProxyRow()->status, DiagnosticStatus::passed) << systemProxyRow()->title.toStdString();
  EXPECT_EQ(fixButton(), nullptr);

  page->sendToSupport();
  QPushButton* ok = nullptr;
  ASSERT_TRUE(spin([&] {
    DialogRoute* route = topDialog(window_.get());
    ok = route ? route->findChild<QPushButton*>(QStringLiteral("sendConfirmOk")) : nullptr;
    return ok != nullptr;
  }, 5000));
  ok->click();
  QPushButton* copy = nullptr;
  ASSERT_TRUE(spin([&] {
    DialogRoute* route = topDialog(window_.get());
    copy = route ? route->findChild<QPushButton*>(QStringLiteral("logNumberCopy")) : nullptr;
    return copy != nullptr;
  }, 20000));
  using json = DevService::json;
  const std::vector<json> answers = service_.requests("/client-api/v1/support/upload-log");
  ASSERT_EQ(answers.size(), 1u);
  const QString number = QString::fromStdString(
      json::parse(answers.front()["response"].get<std::string>())["data"]["log_id"].get<std::string>());
  EXPECT_TRUE(number.startsWith("LOG-"));
  QGuiApplication::clipboard()->clear();
  copy->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), number);
  topDialog(window_.get())->findChild<QPushButton*>(QStringLiteral("logNumberOk"))->click();
  EXPECT_TRUE(spin([&] { return topDialog(window_.get()) == nullptr; }, 5000));
  EXPECT_TRUE(spin([&] { return page->sentReportId().value_or(QString()) == number; }, 5000));
}

TEST_F(ComposedDesktopTest, AnotherProgramsDeadDesktopProxyShowsTheBannerWhoseCleanRemovesIt) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }, 30000));
  const QString schema = QStringLiteral("org.gnome.system.proxy");
  ASSERT_NO_FATAL_FAILURE(pointTheDesktopAtADeadLoopbackProxy());

  // A rescan joins a scan still running from before the desktop changed;
  // the next one reads the dead proxy.
  StateContainer& state = root_->controller()->state();
  EXPECT_TRUE(spin([&] {
    waitRethrow(requestConflictRescan(&context().service<SystemProxyService>()));
    return state.proxyConflictResultProvider.value().kind == ConflictState::residualThirdParty;
  }));
  ProxyConflictBanner* banner = nullptr;
  ASSERT_TRUE(spin([&] {
    banner = window_->findChild<ProxyConflictBanner*>();
    return banner && conflictBannerVisible(ConflictState::residualThirdParty) && !banner->buttonLabels().isEmpty();
  }));
  const QString clean = banner->buttonLabels().first();
  banner->press(clean);
  EXPECT_TRUE(spin([&] { return state.proxyConflictResultProvider.value().kind == ConflictState::clean; }, 10000));
  EXPECT_NE(tools.gnome(schema, QStringLiteral("mode")), std::optional<QString>(QStringLiteral("manual")));
  EXPECT_TRUE(banner->buttonLabels().isEmpty() || !conflictBannerVisible(root_->controller()->state().proxyConflictResultProvider.value().kind));
}


// Another program's desktop proxy at a loopback port it listens on: the
// banner offers "我已处理". Pressed while that program still holds the
// setting, the client writes nothing and says so; pressed once the program
// let go, the client's proxy is written back and the banner goes.
TEST_F(ComposedDesktopTest, TheBannersResolveTakesTheDesktopProxyBackOnceTheOtherProgramLetGo) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }, 30000));
  ASSERT_NO_FATAL_FAILURE(startWithTheSystemProxy());
  StateContainer& state = root_->controller()->state();
  const QString ours = QString::number(state.patchClashConfigProvider.value().mixedPort);
  const QString schema = QStringLiteral("org.gnome.system.proxy");
  const auto desktopPort = [&] { return tools.gnome(schema + QStringLiteral(".http"), QStringLiteral("port")); };
  // The start's write is read back on the lane: the rival comes after that.
  SystemProxyService& systemProxy = context().service<SystemProxyService>();
  ASSERT_TRUE(spin([&] { return desktopPort() == std::optional<QString>(ours) && !systemProxy.laneBusy(); }, 15000))
      << desktopPort().value_or("none").toStdString();

  QTcpServer rival;
  ASSERT_TRUE(rival.listen(QHostAddress::LocalHost));
  const QString theirs = QString::number(rival.serverPort());
  tools.setGnome(schema + QStringLiteral(".http"), QStringLiteral("port"), theirs);
  EXPECT_TRUE(spin([&] {
    waitRethrow(requestConflictRescan(&systemProxy));
    return state.proxyConflictResultProvider.value().kind == ConflictState::coexisting;
  })) << memberName(state.proxyConflictResultProvider.value().kind).toStdString();
  const QString resolved = localizedMessage(QStringLiteral("I've fixed it"), QStringLiteral("homeConflictResolved"));
  ProxyConflictBanner* banner = nullptr;
  ASSERT_TRUE(spin([&] {
    banner = window_->findChild<ProxyConflictBanner*>();
    return banner && banner->isVisible() && banner->buttonLabels().contains(resolved) && !banner->busy();
  }));

  // Toasts come one at a time; the ones before are sent off.
  ToastHost* toasts = context().require<ToastService>().host();
  const auto heard = [&](const QString& text) {
    for (const ToastEntry& entry : toasts->shown())
      if (entry.text == text) return true;
    toasts->hideCurrent();
    return false;
  };
  const QString stillTaken = bannerResolveNotice(ResolveOutcome::stillConflict).first;
  banner->press(resolved);
  EXPECT_TRUE(spin([&] { return heard(stillTaken) && !banner->busy(); }, 15000));
  EXPECT_EQ(desktopPort(), std::optional<QString>(theirs));

  // The other program quits and clears its setting; the user presses again
  // before any scan saw it.
  LogCapture logs;
  rival.close();
  tools.setGnome(schema, QStringLiteral("mode"), QStringLiteral("none"));
  ASSERT_TRUE(banner->buttonLabels().contains(resolved));
  banner->press(resolved);
  const QString restored = bannerResolveNotice(ResolveOutcome::success).first;
  EXPECT_TRUE(spin([&] { return heard(restored); }, 15000)) << toasts->pendingCount();
  EXPECT_EQ(tools.gnome(schema, QStringLiteral("mode")), std::optional<QString>(QStringLiteral("manual")));
  EXPECT_EQ(desktopPort(), std::optional<QString>(ours));
  EXPECT_TRUE(logs.contains("[proxy-write] linux(conflict-fix)"));
  EXPECT_TRUE(spin([&] { return !banner->isVisible(); }));
}

// The failover running over the double's two lines: line 101 (香港 01)
// falls back to 102 (日本 01), probed through the double's own plain-HTTP
// answer, the revert after the shortest back-off; the proxy started and the
// user's choice of 香港 01 in "节点选择" taken, with their applies ended.
class ComposedFailoverTest : public ComposedDesktopTest {
 protected:
  const QString group = QStringLiteral("节点选择");
  const QString hongKong = QStringLiteral("🇭🇰 香港 01");
  const QString japan = QStringLiteral("🇯🇵 日本 01");

  RegionFailoverManager& failover() { return context().require<RegionFailoverManager>(); }

  // Until the group's revert probe is due on the engine's clock: a tick
  // before it probes nothing.
  bool revertDue() {
    const std::optional<GroupFailoverState> state = failover().stateOf(group);
    const qint64 now = context().require<ClockService>().clock().nowMs();
    return !state || !state->nextRevertProbeAtMs || *state->nextRevertProbeAtMs <= now;
  }

  // `choose`: the user picks 香港 01 first; else the group keeps the line
  // the core reported first.
  void startFailingOverBetweenTheTwoLines(bool choose = true) {
    signIn();
    ASSERT_TRUE(spin([&] { return connected(); }, 30000));
    ASSERT_TRUE(spin([&] { return failover().policy().fetched(); }));
    const qint64 before = failover().policy().policyRevision;
    service_.control("POST", "/__control/failover-policy", failoverBetweenTheTwoLines(service_, 10));
    auto asking = context().service<ApiClient>().get(QStringLiteral("/client-api/v1/user/info"));
    ASSERT_TRUE(spin([&] { return failover().policy().policyRevision > before; }));
    ASSERT_NO_FATAL_FAILURE(startWithTheSystemProxy());
    ASSERT_TRUE(spin([&] { return failover().status.value().active; }, 15000))
        << failover().status.value().reason.toStdString();
    // The user's own choice is the group's line: the engine switches away
    // from it and back to it, and a re-apply puts the group on it again.
    if (choose) {
      ProxiesPorts ports;
      joinLineSelection(context(), ports);
      ASSERT_TRUE(waitRethrow(ports.changeProxy(ChangeProxyParams{group, hongKong, std::nullopt})));
    }
    // The start's and the choice's applies end first: one arriving later
    // would put the group back on its stored line under the test's feet.
    LogCapture applies;
    auto started = [&] { return applies.count(QStringLiteral("] start force=")); };
    QElapsedTimer quiet;
    quiet.start();
    int seen = started();
    ASSERT_TRUE(spin(
        [&] {
          if (started() != seen || context().require<ApplyPipeline>().isLockHeld()) {
            seen = started();
            quiet.restart();
          }
          return quiet.elapsed() > 2000;
        },
        30000));
    ASSERT_EQ(now(), hongKong);
  }

  // What the core routes the group through, read from the core each time:
  // an automatic switch leaves the shown groups to their next refresh.
  QString now() {
    AppController* controller = root_->controller().get();
    waitRethrow(controller->updateGroups());
    for (const Group& g : controller->state().groupsProvider.value())
      if (g.name == group) return g.now.value_or(QString());
    return {};
  }
};

// A line whose node stops is left for the group's other line, as the core's
// groups then say, also after a re-apply; once the node answers again the
// group goes back to its own line.
TEST_F(ComposedFailoverTest, AStoppedLinesGroupMovesToTheLiveLineAndBackOnceItAnswers) {
  ASSERT_NO_FATAL_FAILURE(startFailingOverBetweenTheTwoLines());
  LogCapture logs;
  service_.setNodeRunning("香港 01", false);
  waitRethrow(failover().runTick(QStringLiteral("test"), {}));
  EXPECT_TRUE(spin([&] { return now() == japan; }, 15000)) << logs.lines().filter("failover").join("\n").toStdString();
  // A re-apply while failed over puts the group on its stored line again;
  // the engine leaves the dead line once more instead of staying there.
  ApplyOptions again;
  again.force = true;
  again.silence = true;
  waitRethrow(root_->controller()->applyProfile(again));
  EXPECT_TRUE(spin([&] { return now() == japan; }, 15000)) << "no group stays on the dead line after a re-apply";

  // Back once a revert probe after the back-off finds the line again.
  service_.setNodeRunning("香港 01", true);
  EXPECT_TRUE(spin(
      [&] {
        if (now() == hongKong) return true;
        waitRethrow(failover().runTick(QStringLiteral("test"), {}));
        spin([&] { return revertDue(); }, 30000);
        return now() == hongKong;
      },
      45000))
      << logs.lines().filter("failover").join("\n").toStdString();
  EXPECT_TRUE(logs.contains(QStringLiteral("failover_revert"))) << "the revert pass took it back, not a re-apply";
}

// What the user reads after a failover: the strip under the start button,
// the proxies page and the tray name the backup in use as the backup of
// the user's line, while the profile keeps that line; once it answers
// again the group returns to it and the marks go. The group's line is the
// one the core reported first: the profile took it as the user's choice,
// so the failover's switch is not read as the user's.
TEST_F(ComposedFailoverTest, AfterAFailoverTheStripAndTheProxiesPageNameTheBackupUntilTheUsersLineIsBack) {
  ASSERT_NO_FATAL_FAILURE(startFailingOverBetweenTheTwoLines(false));
  auto stored = [&] { return root_->controller()->derived().selectedMapProvider.value().value(group); };
  EXPECT_EQ(stored(), hongKong) << "the core's first line is kept as the user's choice";
  AppShell* shell = root_->shell();
  shell->toPage(PageLabel::proxies);
  ProxiesPage* page = nullptr;
  ASSERT_TRUE(spin([&] { return (page = shell->findChild<ProxiesPage*>()) != nullptr && page->shownGroup() == group; }));
  auto* strip = window_->findChild<LineStatusStrip*>();
  ASSERT_NE(strip, nullptr);
  // The node card filled as in use, and the one with the stored choice's mark.
  auto cardWith = [&](ProxyNodeModel::Role role) {
    const ProxyNodeModel* model = page->model();
    for (int row = 0; row < model->rowCount(); ++row)
      if (model->index(row).data(role).toBool()) return model->index(row).data(ProxyNodeModel::NameRole).toString();
    return QString();
  };
  auto trayLine = [&]() -> QString {
    if (!root_->tray()) return {};
    const QList<TrayMenuItem>& items = root_->tray()->installedItems();
    return items.isEmpty() ? QString() : items.first().label;
  };
  auto shows = [&] {
    return QStringLiteral("strip: %1 [%2]; page: %3 in use %4 marked %5; tray: %6")
        .arg(strip->lineText(), strip->standInText(), page->standInNotice(), cardWith(ProxyNodeModel::SelectedRole),
             cardWith(ProxyNodeModel::MarkedRole), trayLine())
        .toStdString();
  };
  ASSERT_TRUE(spin([&] { return strip->lineText().contains(hongKong) && strip->standInText().isEmpty(); }, 15000))
      << shows();

  LogCapture logs;
  service_.setNodeRunning("香港 01", false);
  waitRethrow(failover().runTick(QStringLiteral("test"), {}));
  EXPECT_TRUE(spin([&] {
    return strip->lineText().contains(japan) && strip->standInText().contains(hongKong) &&
           page->standInNotice().contains(japan) && page->standInNotice().contains(hongKong);
  }, 15000)) << shows() << "\n" << logs.lines().filter("failover").join("\n").toStdString();
  EXPECT_EQ(cardWith(ProxyNodeModel::SelectedRole), japan) << shows();
  EXPECT_EQ(cardWith(ProxyNodeModel::MarkedRole), hongKong) << shows();
  ASSERT_NE(root_->tray(), nullptr);
  EXPECT_TRUE(spin([&] { return trayLine().contains(japan) && trayLine().contains(hongKong); }, 5000)) << shows();
  EXPECT_EQ(now(), japan);
  EXPECT_EQ(stored(), hongKong) << "the failover's switch is not the user's";

  service_.setNodeRunning("香港 01", true);
  EXPECT_TRUE(spin(
      [&] {
        if (strip->lineText().contains(hongKong) && page->standInNotice().isEmpty()) return true;
        waitRethrow(failover().runTick(QStringLiteral("test"), {}));
        spin([&] { return revertDue(); }, 30000);
        return strip->lineText().contains(hongKong) && page->standInNotice().isEmpty();
      },
      45000))
      << shows() << "\n" << logs.lines().filter("failover").join("\n").toStdString();
  EXPECT_TRUE(strip->standInText().isEmpty()) << shows();
  EXPECT_EQ(cardWith(ProxyNodeModel::SelectedRole), hongKong) << shows();
  EXPECT_EQ(cardWith(ProxyNodeModel::MarkedRole), hongKong) << shows();
  EXPECT_TRUE(spin([&] { return trayLine().contains(hongKong) && !trayLine().contains(japan); }, 5000)) << shows();
  EXPECT_EQ(now(), hongKong);
  EXPECT_EQ(stored(), hongKong);
}

// A line switch the core confirmed asks again where the traffic leaves
// from: the network detection checks the public address once more.
TEST_F(ComposedFailoverTest, AConfirmedLineSwitchChecksTheExitAddressAgain) {
  ASSERT_NO_FATAL_FAILURE(startFailingOverBetweenTheTwoLines());
  StateContainer& state = root_->controller()->state();
  LogCapture logs;
  // The dashboard shows the network item, whose check has ended before the switch.
  state.appSettingProvider.update([](AppSettingProps settings) {
    if (!settings.dashboardWidgets.contains(DashboardWidget::networkDetection))
      settings.dashboardWidgets.append(DashboardWidget::networkDetection);
    return settings;
  });
  state.checkIpNumProvider.increment();
  ASSERT_TRUE(spin([&] {
    return logs.count(QStringLiteral("checkIp res")) > 0 && !state.networkDetectionProvider.value().isLoading;
  }, 30000)) << logs.lines().filter("checkIp").join("\n").toStdString();
  const int asked = state.checkIpNumProvider.value();
  const int checks = logs.count(QStringLiteral("checkIp start"));
  ProxiesPorts ports;
  joinLineSelection(context(), ports);
  ASSERT_TRUE(waitRethrow(ports.changeProxy(ChangeProxyParams{group, japan, std::nullopt})));
  EXPECT_TRUE(spin([&] { return state.checkIpNumProvider.value() > asked; }, 5000));
  EXPECT_TRUE(spin([&] { return logs.count(QStringLiteral("checkIp start")) > checks; }, 5000))
      << logs.lines().filter("checkIp").join("\n").toStdString();
}

// Leaving the lines page makes the first group it shows the profile's
// current group, in the state and in the database.
TEST_F(ComposedClientTest, LeavingTheLinesPageStoresTheFirstGroupAsTheCurrentOne) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }, 30000));
  AppController* controller = root_->controller().get();
  ASSERT_TRUE(spin([&] { return !controller->derived().currentGroupsStateProvider.value().value.isEmpty(); }, 15000));
  const QString first = controller->derived().currentGroupsStateProvider.value().value.first().name;
  auto currentGroup = [&]() -> std::optional<QString> {
    const std::optional<Profile> profile = controller->derived().currentProfileProvider.value();
    return profile ? profile->currentGroupName : std::nullopt;
  };
  // Another group stored before: leaving the page replaces it.
  {
    std::optional<Profile> profile = controller->derived().currentProfileProvider.value();
    ASSERT_TRUE(profile);
    profile->currentGroupName = QStringLiteral("GLOBAL");
    waitRethrow(connectedProfileList(context())->upsertProfileAndPersist(*profile));
  }
  ASSERT_EQ(currentGroup(), std::optional<QString>(QStringLiteral("GLOBAL")));
  AppShell* shell = root_->shell();
  shell->toPage(PageLabel::proxies);
  EXPECT_EQ(currentGroup(), std::optional<QString>(QStringLiteral("GLOBAL"))) << "showing the page changes nothing";
  shell->toPage(PageLabel::dashboard);
  EXPECT_TRUE(spin([&] { return currentGroup() == std::optional<QString>(first); }, 5000));
  EXPECT_TRUE(spin([&] {
    for (const Profile& stored : waitRethrow(context().service<AppDatabase>().profilesAccessor().profilesInOrder()))
      if (stored.id == controller->derived().currentProfileProvider.value()->id) return stored.currentGroupName == first;
    return false;
  }, 5000)) << "stored in the database";
}

// A sign-out while the engine verifies a dead line switches nothing later:
// no line choice reaches the core after it, and the next sign-in starts
// the failover once, with no state of the first session.
TEST_F(ComposedFailoverTest, ASignOutAmidAVerifyBurstSwitchesNothingLater) {
  ASSERT_NO_FATAL_FAILURE(startFailingOverBetweenTheTwoLines());
  service_.setNodeRunning("香港 01", false);
  LogCapture logs;
  auto ticking = failover().runTick(QStringLiteral("test"), {});
  signOut();
  const int choicesAtSignOut = logs.count(QStringLiteral("[line-select] reply"));
  const int switchesAtSignOut = logs.count(QStringLiteral(" failover line_id="));
  waitRethrow(std::move(ticking));
  waitRethrow(context().service<AuthService>().awaitTeardownDrain("test"));
  spinFor(std::chrono::milliseconds(500));
  EXPECT_EQ(logs.count(QStringLiteral("[line-select] reply")), choicesAtSignOut) << "nothing switched after the sign-out";
  EXPECT_EQ(logs.count(QStringLiteral(" failover line_id=")), switchesAtSignOut);
  EXPECT_FALSE(failover().started());
  EXPECT_TRUE(failover().groupStatesView.value().isEmpty());
  service_.setNodeRunning("香港 01", true);
  signIn();
  EXPECT_TRUE(spin([&] { return failover().started(); }));
  EXPECT_EQ(logs.count(QStringLiteral("[latency-monitor] started")), 1) << "the failover stack starts once";
}

// While connected, the tray's status line names the line the user just
// chose as soon as the choice is taken, not after the next groups read.
TEST_F(ComposedDesktopTest, TheTrayNamesTheChosenLineOnceTheChoiceIsTaken) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }, 30000));
  ASSERT_NO_FATAL_FAILURE(startWithTheSystemProxy());
  ASSERT_NE(root_->tray(), nullptr);
  auto statusLine = [&]() -> QString {
    const QList<TrayMenuItem>& items = root_->tray()->installedItems();
    return items.isEmpty() ? QString() : items.first().label;
  };
  const QString hongKong = QStringLiteral("🇭🇰 香港 01");
  const QString japan = QStringLiteral("🇯🇵 日本 01");
  ASSERT_TRUE(spin([&] { return statusLine().contains(hongKong); }, 15000)) << statusLine().toStdString();
  ProxiesPorts ports;
  joinLineSelection(context(), ports);
  ASSERT_TRUE(waitRethrow(ports.changeProxy(ChangeProxyParams{QStringLiteral("节点选择"), japan, std::nullopt})));
  EXPECT_TRUE(spin([&] { return statusLine().contains(japan); }, 3000)) << statusLine().toStdString();
}

// A desktop proxy write that fails shows the take-over warning under the
// start button; once the desktop takes writes again, its retry sets the
// client's proxy and the warning goes.
TEST_F(ComposedDesktopTest, AFailingDesktopProxyWriteShowsTheTakeOverWarning) {
  tools.failWhen(QStringLiteral("set org.gnome.system.proxy mode"));
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }, 30000));
  ASSERT_NO_FATAL_FAILURE(startWithTheSystemProxy());
  AppController* controller = root_->controller().get();
  EXPECT_TRUE(spin([&] { return controller->state().systemProxyUnconfirmedProvider.value(); }, 15000));
  StartButton* button = nullptr;
  EXPECT_TRUE(spin([&] {
    button = window_->findChild<StartButton*>();
    return button && button->takeOverWarning() && button->takeOverWarning()->shown();
  }));
  EXPECT_TRUE(context().service<SystemProxyService>().systemProxyApplyFailed());

  tools.clearRules();
  TakeOverWarningCard* card = button->takeOverWarning();
  const QString retry = localizedMessage(QStringLiteral("Try again"), QStringLiteral("homeTakeOverRetry"));
  ASSERT_TRUE(spin([&] { return card->actions().contains(retry) && !card->busy(); }))
      << card->actions().join('|').toStdString();
  LogCapture logs;
  card->press(retry);
  const QString ours = QString::number(controller->state().patchClashConfigProvider.value().mixedPort);
  const QString schema = QStringLiteral("org.gnome.system.proxy");
  EXPECT_TRUE(spin([&] { return !card->shown(); }, 15000)) << card->messageText().toStdString();
  EXPECT_EQ(tools.gnome(schema, QStringLiteral("mode")), std::optional<QString>(QStringLiteral("manual")));
  EXPECT_EQ(tools.gnome(schema + QStringLiteral(".http"), QStringLiteral("port")), std::optional<QString>(ours));
  EXPECT_TRUE(logs.contains("[proxy-write] linux(retry-card)"));
}

// The check from the screens against the double: the sign-in page's action
// asks and tells "latest"; the tools tile finds a release, its dialog
// shows the double's changelog and size and hands the page to the browser;
// a revocation while it is open turns it expired, and "check again" asks
// again; a required release keeps its dialog after the page opened.
TEST_F(ComposedClientTest, TheToolsTileChecksTheDoubleAndTheDialogOpensTheDownloadPageUntilTheBuildIsWithdrawn) {
  const std::string path = "/client-api/v1/system/update-check";
  const QString version = QCoreApplication::applicationVersion();
  QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0+7"));
  const std::shared_ptr<void> restore(nullptr, [version](void*) { QCoreApplication::setApplicationVersion(version); });
  UpdateController& updates = context().service<UpdateController>();
  QStringList opened;
  updates.setLauncher([&opened](QString address) -> QCoro::Task<bool> {
    opened << address;
    co_return true;
  });
  auto tipShown = [&](const QString& text) {
    for (DialogRoute* route : DialogRoute::openRoutes(window_.get()))
      if (auto* label = route->findChild<QLabel*>("tipMessage"); label && label->text() == text) return route;
    return static_cast<DialogRoute*>(nullptr);
  };
  const QString latest = localizedMessage(QStringLiteral("You are on the latest version"), QStringLiteral("updTipLatest"));

  // Signed out: the login page's update action runs the real check.
  LoginPage* login = nullptr;
  ASSERT_TRUE(spin([&] { return (login = window_->findChild<LoginPage*>()) != nullptr && login->isVisible(); }));
  service_.control("POST", "/__control/requests/clear");
  login->findChild<QToolButton*>("loginCheckUpdate")->click();
  ASSERT_TRUE(spin([&] { return tipShown(latest) != nullptr; }));
  EXPECT_EQ(service_.requests(path).size(), 1u);
  tipShown(latest)->closeRoute();

  signIn();
  // The download page is on the service's own web host: pages elsewhere never open.
  const QString site =
      QStringLiteral("https://%1:%2").arg(service_.localRun().hosts.first()).arg(service_.port());
  service_.control("POST", "/__control/update-release",
                   {{"version", "2.4.1"},
                    {"version_code", 990},
                    {"update_type", "recommended"},
                    {"changelog", "  修复连接问题  \n新增线路"},
                    {"download", {{"url", "https://cdn.quorvex.test/q.deb"}, {"file_size", 1536}}},
                    {"fallback_page", (site + "/download").toStdString()}});
  AppShell* shell = root_->shell();
  shell->toPage(PageLabel::tools);
  UpdateCheckTile* tile = nullptr;
  ASSERT_TRUE(spin([&] { return (tile = shell->findChild<UpdateCheckTile*>()) != nullptr && tile->isVisible(); }));
  auto toolsDot = [&] {
    for (NavigationDestination* d : shell->rail()->destinations())
      if (d->label() == PageLabel::tools) return d->hasBadge();
    return false;
  };
  tile->row()->tap();
  UpdateDialog* dialog = nullptr;
  ASSERT_TRUE(spin([&] { return (dialog = openUpdateDialog(window_.get())) != nullptr; }));
  EXPECT_EQ(dialog->findChild<QLabel*>("updateChangelog")->text(), QString::fromUtf8("修复连接问题\n新增线路"));
  EXPECT_TRUE(dialog->findChild<QLabel*>("updateFileSize")->text().endsWith("1.5 KB"));
  EXPECT_TRUE(spin([&] {
    return tile->subtitle() == localizedMessage(QStringLiteral("A new version is available"), QStringLiteral("acctUpdateAvailable"));
  }));
  EXPECT_TRUE(toolsDot());
  dialog->findChild<QPushButton*>("updateGoDownload")->click();
  ASSERT_TRUE(spin([&] { return openUpdateDialog(window_.get()) == nullptr; }));
  EXPECT_EQ(opened, QStringList{site + "/download"});

  // Tools → account → "检查更新" runs the same check.
  shell->findChild<ToolsPage*>()->findChild<ListItem*>("tools-account")->tap();
  AccountPage* account = nullptr;
  ASSERT_TRUE(spin([&] { return (account = shell->findChild<AccountPage*>()) != nullptr; }));
  const size_t before = service_.requests(path).size();
  account->findChild<ListItem*>("account-check-update")->tap();
  ASSERT_TRUE(spin([&] { return (dialog = openUpdateDialog(window_.get())) != nullptr; }));
  EXPECT_EQ(service_.requests(path).size(), before + 1);
  dialog->closeUpdateDialog(false);
  ASSERT_TRUE(spin([&] { return openUpdateDialog(window_.get()) == nullptr; }));

  // The service withdraws the build while its dialog is open.
  tile->row()->tap();
  ASSERT_TRUE(spin([&] { return (dialog = openUpdateDialog(window_.get())) != nullptr; }));
  QPointer<UpdateDialog> watched(dialog);
  service_.control("POST", "/__control/meta",
                   {{"active_revocations",
                     {{"schema", 2},
                      {"site", "quorvex"},
                      {"platform", "linux"},
                      {"revoked", {{{"version_code", 990}, {"version_name", "2.4.1+990"}, {"revoked_at", 1}}}}}}});
  auto asking = context().service<ApiClient>().get(QStringLiteral("/client-api/v1/user/info"));
  ASSERT_TRUE(spin([&] { return watched && watched->promptExpired(); }));
  EXPECT_EQ(watched->findChild<QLabel*>("updateExpiredNoticeText")->text(),
            localizedMessage(QStringLiteral("This version was withdrawn. Please check for updates again."), QStringLiteral("updRevoked")));
  EXPECT_EQ(watched->buttonLabels(), QStringList({localizedMessage(QStringLiteral("Close"), QStringLiteral("updClose")),
                                                  localizedMessage(QStringLiteral("Check again"), QStringLiteral("updRecheck"))}));
  EXPECT_TRUE(spin([&] { return !toolsDot(); })) << "the withdrawn build takes the dot with it";
  const size_t asked = service_.requests(path).size();
  watched->findChild<QPushButton*>("updateRecheck")->click();
  EXPECT_TRUE(spin([&] { return service_.requests(path).size() == asked + 1; })) << "check again asks the service";
  ASSERT_TRUE(spin([&] { return tipShown(latest) != nullptr; })) << "the withdrawn build is no update";
  tipShown(latest)->closeRoute();

  // A required release stays after its page opened.
  service_.control("POST", "/__control/update-release",
                   {{"version", "2.5.0"},
                    {"version_code", 991},
                    {"update_type", "required"},
                    {"fallback_page", (site + "/download/required").toStdString()}});
  tile->row()->tap();
  ASSERT_TRUE(spin([&] { return (dialog = openUpdateDialog(window_.get())) != nullptr; }));
  EXPECT_EQ(dialog->findChild<QPushButton*>("updateSkip"), nullptr);
  dialog->findChild<QPushButton*>("updateGoDownload")->click();
  ASSERT_TRUE(spin([&] { return opened.size() == 2; }));
  EXPECT_EQ(opened.last(), site + "/download/required");
  spinFor(std::chrono::milliseconds(200));
  EXPECT_EQ(openUpdateDialog(window_.get()), dialog) << "a required update's dialog stays";
}
}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

// Every text a widget of the window shows: labels, buttons, tabs, fields'
// hints and tooltips, of the visible widgets only.
QStringList shownTexts(QWidget* window) {
  QStringList out;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) out << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) out << button->text();
    if (auto* field = qobject_cast<QLineEdit*>(w)) out << field->placeholderText();
    if (auto* tabs = qobject_cast<QTabBar*>(w))
      for (int i = 0; i < tabs->count(); ++i) out << tabs->tabText(i);
    out << w->toolTip() << w->accessibleName();
  }
  out.removeAll(QString());
  return out;
}

bool holdsChinese(const QString& text) {
  static const QRegularExpression han(QStringLiteral("[\\x{3400}-\\x{9fff}]"));
  return han.match(text).hasMatch();
}

// Every text value of a JSON answer.
void collectTexts(const DevService::json& value, QStringList& into) {
  if (value.is_string()) into << QString::fromStdString(value.get<std::string>());
  if (value.is_array() || value.is_object())
    for (const auto& member : value) collectTexts(member, into);
}

// Each Chinese text shown, less what the service sent and the
// configuration's group, line and profile names: none of it may be left.
// Answers how many shown texts held Chinese before that.
int expectNoChineseOfTheClients(DevService& service, const StateContainer& state,
                                const QMap<QString, QStringList>& shown) {
  QStringList outside;
  for (const auto& request : service.requests())
    if (request.contains("response") && request["response"].is_string()) {
      const auto answer = DevService::json::parse(request["response"].get<std::string>(), nullptr, false);
      if (!answer.is_discarded()) collectTexts(answer, outside);
    }
  for (const Group& group : state.groupsProvider.value()) {
    outside << group.name;
    for (const Proxy& proxy : group.all) outside << proxy.name;
  }
  for (const Profile& profile : state.profilesProvider.value()) outside << profile.label;
  // The service's messages as the client holds them (their answer may have
  // come after the double's record of it was read).
  if (AppContext& context = AppContext::current(); context.has<AppMessageCoordinator>())
    for (const AppMessage& message : context.require<AppMessageCoordinator>().held())
      outside << message.title << message.content << message.actionLabel;
  // The chained exit's group as the proxies page lists it, named in its hints.
  outside << QString::fromUtf8(kExitGroupName);
  outside.removeAll(QString());
  // Longest first, so a name inside a longer one does not leave a part behind.
  std::sort(outside.begin(), outside.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
  int checked = 0;
  for (auto it = shown.cbegin(); it != shown.cend(); ++it)
    for (QString text : it.value()) {
      if (!holdsChinese(text)) continue;
      ++checked;
      for (const QString& theirs : outside) text.replace(theirs, QString());
      EXPECT_FALSE(holdsChinese(text)) << it.key().toStdString() << ": " << text.toStdString();
    }
  return checked;
}

// The English interface shows no Chinese text of its own on any top-level
// page; what the service sent (plan names, the status card, the shop's
// catalogue) and the configuration's group and line names are shown as
// they come.
TEST_F(ComposedClientTest, TheEnglishInterfaceShowsNoChineseOfItsOwnOnAnyPage) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  StateContainer& state = root_->controller()->state();
  const QList<NavigationItem> items = root_->controller()->derived().navigationStateProvider.value().navigationItems;
  QMap<QString, QStringList> shown;
  for (const NavigationItem& item : items) {
    state.currentPageLabelProvider.set(item.label);
    spinFor(std::chrono::milliseconds(600));
    shown[memberName(item.label)] = shownTexts(window_.get());
  }
  EXPECT_GT(expectNoChineseOfTheClients(service_, state, shown), 0)
      << "the double's Chinese plan and line names are on the pages";
}

// The same for the pages the tools tab, the advanced settings and the
// custom rules page open.
TEST_F(ComposedClientTest, TheEnglishSubPagesShowNoChineseOfTheirOwn) {
  signIn();
  ASSERT_TRUE(spin([&] { return connected(); }));
  AppShell* shell = root_->shell();
  auto tap = [&](const QString& row) {
    ListItem* item = nullptr;
    if (!spin([&] { return (item = shownChild<ListItem>(window_.get(), row)) != nullptr; }, 10000)) return false;
    item->tap();
    return true;
  };
  QMap<QString, QStringList> shown;
  auto visit = [&](const QString& name, const QStringList& rows, const QString& card = {}) {
    shell->handleNavigationTap(PageLabel::tools);
    spinFor(std::chrono::milliseconds(200));
    for (const QString& row : rows) ASSERT_TRUE(tap(row)) << name.toStdString() << ": " << row.toStdString();
    if (!card.isEmpty()) {
      QWidget* entry = nullptr;
      ASSERT_TRUE(spin([&] { return (entry = shownChild<QWidget>(window_.get(), card)) != nullptr; }))
          << card.toStdString();
      click(entry);
    }
    spinFor(std::chrono::milliseconds(600));
    shown[name] = shownTexts(window_.get());
  };
  for (const char* row : {"tools-account", "tools-custom-rules", "tools-messages", "tools-profiles", "tools-chat",
                          "tools-advanced"})
    visit(QString::fromLatin1(row), {QString::fromLatin1(row)});
  for (const char* row : {"advanced-proxy-chain", "advanced-added-rules", "advanced-basic-config", "advanced-network",
                          "advanced-dns", "advanced-access", "advanced-application", "advanced-hotkey"})
    visit(QString::fromLatin1(row), {QStringLiteral("tools-advanced"), QString::fromLatin1(row)});
  visit(QStringLiteral("internal network"), {QStringLiteral("tools-custom-rules")}, QStringLiteral("internalNetworkEntry"));
  expectNoChineseOfTheClients(service_, root_->controller()->state(), shown);
}


// "重置本地数据" from the gate's error screen: confirmed, the signed-in
// account's local data is gone, the installation and its runtime log stay,
// the sign-in page follows and the account signs in again.
TEST_F(ComposedClientTest, TheResetFromTheErrorScreenEndsSignedOutWithTheAccountsDataGone) {
  signIn();
  ASSERT_TRUE(spin([&] { return !root_->controller()->state().profilesProvider.value().isEmpty(); }));
  PreferencesStore& prefs = context().service<PreferencesStore>();
  ASSERT_TRUE(waitRethrow(prefs.setString(QStringLiteral("client_user_rules_v2"), QStringLiteral("[]"))));
  ASSERT_TRUE(waitRethrow(prefs.setString(QStringLiteral("client_user_rules_v2.0123456789abcdef0123456789abcdef"),
                                          QStringLiteral("[]"))));
  ASSERT_TRUE(waitRethrow(prefs.setString(QStringLiteral("client_pending_update_hint"), QStringLiteral("{}"))));
  const std::optional<QString> installation = prefs.getString(QString::fromLatin1(kInstallationIdKey));
  ASSERT_TRUE(installation);
  const QString support = home_.supportDir();
  // What the account's traffic history keeps, with a link out of it.
  QDir().mkpath(support + "/traffic_sample");
  QDir().mkpath(home_.root() + "/outside");
  QFile keep(home_.root() + "/outside/keep.txt");
  ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
  keep.write("keep");
  keep.close();
  ASSERT_TRUE(QFile::link(home_.root() + "/outside", support + "/traffic_sample/link"));
  // A build the service withdrew, latched and stored.
  UpdateRevocationRegistry& registry = context().service<UpdateRevocationRegistry>();
  auto withdrawn = [](qint64 code) {
    return Json{{"schema", 2}, {"site", "quorvex"}, {"platform", "linux"}, {"issued_at", 1},
                {"revoked", Json::array({{{"version_code", code}, {"version_name", "0.0.1"}, {"revoked_at", 1}}})}};
  };
  waitRethrow(registry.onEnvelope(withdrawn(5)));
  ASSERT_TRUE(registry.isRevokedInMemory(5));

  auto* gate = qobject_cast<AuthGateView*>(window_->rootNavigator()->top());
  ASSERT_NE(gate, nullptr);
  gate->showError(QStringLiteral("stuck"), AuthGateRetryAction::initRedo, true, AuthGateHelpTopic::localConfigUnknown);
  QPushButton* reset = nullptr;
  ASSERT_TRUE(spin([&] { return (reset = gate->findChild<QPushButton*>("errorPanelReset")) != nullptr; }));
  LogCapture logs;
  reset->click();
  QPushButton* confirm = nullptr;
  ASSERT_TRUE(spin([&] { return (confirm = dialogButton(window_.get(), localizedMessage("Confirm reset", "localRescueResetConfirm"))) != nullptr; }));
  confirm->click();
  ASSERT_TRUE(spin([&] { return gate->state().phase == AuthGatePhase::login && !gate->state().busyStep; }, 30000))
      << "phase=" << int(gate->state().phase);
  EXPECT_FALSE(logs.contains("[local-rescue] critical destruction incomplete"));
  EXPECT_EQ(context().service<AuthService>().authState(), AuthState::unauthenticated);

  // Nothing of the account is left in the preferences, the database or the profiles folder.
  for (const char* key : {"client_access_token", "client_refresh_token", "client_user_info", "client_user_rules_v2",
                          "client_user_rules_v2.0123456789abcdef0123456789abcdef", "client_pending_update_hint"})
    EXPECT_FALSE(prefs.containsKey(QString::fromLatin1(key))) << key;
  EXPECT_TRUE(waitRethrow(context().service<AppDatabase>().profilesAccessor().profilesInOrder()).isEmpty());
  EXPECT_TRUE(QDir(support + "/profiles").entryList({"*.bin", "*.yaml"}, QDir::Files).isEmpty());
  EXPECT_TRUE(root_->controller()->state().profilesProvider.value().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(support + "/traffic_sample"));
  EXPECT_TRUE(QFileInfo::exists(home_.root() + "/outside/keep.txt")) << "a link is removed, never followed";
  EXPECT_FALSE(QFileInfo::exists(support + "/local_rescue_pending.json"));
  EXPECT_FALSE(QFileInfo::exists(support + "/local_rescue_completed.json"));
  // The installation and its runtime log stay.
  EXPECT_EQ(prefs.getString(QString::fromLatin1(kInstallationIdKey)), installation);
  EXPECT_TRUE(QFileInfo::exists(support + "/runtime_logs"));
  // The withdrawn build is forgotten in memory as on disk: a later latch
  // writes only its own build.
  EXPECT_TRUE(logs.contains("[update-revoke] local reset epoch=1 clearOk=true"));
  EXPECT_FALSE(registry.isRevokedInMemory(5));
  EXPECT_EQ(registry.summary()["resetCount"], 1);
  waitRethrow(registry.onEnvelope(withdrawn(6)));
  const std::optional<QString> stored = prefs.getString(QStringLiteral("client_update_revocation_registry"));
  ASSERT_TRUE(stored);
  const std::optional<Json> set = parseJson(*stored);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->at("entries").size(), 1u) << stored->toStdString();
  EXPECT_EQ(set->at("entries")[0]["version_code"], 6);

  signIn();
}

// A hint an earlier run stored for the build that runs now.
class ComposedClientWithStoredHintTest : public ComposedClientTest {
 protected:
  void SetUp() override {
    // A released build: one of 0 never counts as having reached a hint.
    version_ = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0+7"));
    PreferencesStore& prefs = context().service<PreferencesStore>();
    waitRethrow(prefs.open());
    ASSERT_TRUE(waitRethrow(prefs.setString(QStringLiteral("client_pending_update_hint"),
                                            QStringLiteral(R"({"version_code":7,"urgency":"normal","received_at":1})"))));
    ComposedClientTest::SetUp();
  }
  void TearDown() override {
    ComposedClientTest::TearDown();
    QCoreApplication::setApplicationVersion(version_);
  }
  QString version_;
};

TEST_F(ComposedClientWithStoredHintTest, AHintOfTheRunningBuildIsClearedAtStartAndLeavesNoDot) {
  PreferencesStore& prefs = context().service<PreferencesStore>();
  ASSERT_TRUE(spin([&] { return !prefs.containsKey(QStringLiteral("client_pending_update_hint")); }))
      << "the installed build's hint is still stored";
  EXPECT_FALSE(context().service<UpdateStatus>().state().available);
  EXPECT_EQ(service_.requests("/client-api/v1/system/update-check").size(), 0u) << "nothing to ask about";
}

// A start that finds the pending marker of an interrupted reset resumes it
// and lands on the sign-in page.
class ComposedClientWithPendingRescueTest : public ComposedClientTest {
 protected:
  void SetUp() override {
    QDir().mkpath(home_.supportDir());
    QFile marker(home_.supportDir() + "/local_rescue_pending.json");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write(R"({"schemaVersion":1,"phase":"cleaning","attempt":0,"startedAtMs":1700000000000})");
    marker.close();
    logs_ = std::make_unique<LogCapture>();
    ComposedClientTest::SetUp();
  }
  std::unique_ptr<LogCapture> logs_;
};

TEST_F(ComposedClientWithPendingRescueTest, AnInterruptedResetIsResumedAtStartAndEndsOnTheSignInPage) {
  AuthGateView* gate = nullptr;
  ASSERT_TRUE(spin([&] {
    gate = window_->rootNavigator() ? qobject_cast<AuthGateView*>(window_->rootNavigator()->top()) : nullptr;
    return gate && gate->state().phase == AuthGatePhase::login && gate->findChild<LoginPage*>() != nullptr;
  }, 30000));
  EXPECT_TRUE(logs_->contains("[local-rescue] resuming interrupted rescue (attempt 0 → 1"));
  EXPECT_FALSE(logs_->contains("critical destruction incomplete"));
  EXPECT_FALSE(QFileInfo::exists(home_.supportDir() + "/local_rescue_pending.json"));
  signIn();
}


// "重新下载安装包" of the start-up failure's help opens the latest build's
// installer in the browser (the Debian package the release names), and the
// support page once the release names none. The browser is a
// stand-in xdg-open on the PATH that notes the address it was given.
TEST_F(ComposedClientTest, TheHelpsRedownloadOpensTheLatestInstallerElseTheSupportPage) {
  QTemporaryDir bin;
  ASSERT_TRUE(bin.isValid());
  const QString noted = bin.path() + "/opened";
  {
    QFile browser(bin.path() + "/xdg-open");
    ASSERT_TRUE(browser.open(QIODevice::WriteOnly));
    browser.write("#!/bin/sh\necho \"$1\" >> '" + noted.toUtf8() + "'\n");
    browser.close();
    browser.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  test::ScopedEnv path("PATH", bin.path().toUtf8() + ":" + qgetenv("PATH"));
  const auto opened = [&] {
    QFile file(noted);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                          : QStringList();
  };
  // The release as the service publishes it: the Debian package of the build.
  service_.control("POST", "/__control/update-release",
                   {{"version", "1.0.0+1"},
                    {"version_code", 1},
                    {"arch_downloads",
                     {{"linux-x64",
                       {{"url", "https://dl.quorvex.net/linux/quorvex_1.0.0_amd64.deb"},
                        {"mirrors", {"https://dl2.quorvex.net/linux/quorvex_1.0.0_amd64.deb"}}}}}},
                    {"fallback_page", "/user"}});
  SharedTask<LocalRescueHelpOutcome>::start(diagnostics_parts::showLocalRescueHelp(
      &context(), QPointer<QWidget>(window_.get()), LocalRescueHelpReason::startupCoreFailure, {}));
  QPushButton* redownload = nullptr;
  ASSERT_TRUE(spin([&] { return (redownload = window_->findChild<QPushButton*>("helpRedownload")) != nullptr; }))
      << "the help has no re-download button";

  redownload->click();
  ASSERT_TRUE(spin([&] { return opened().size() == 1; }, 15000)) << opened().join(", ").toStdString();
  EXPECT_EQ(opened().front(), "https://dl.quorvex.net/linux/quorvex_1.0.0_amd64.deb");

  service_.control("POST", "/__control/update-release", {{"version", "1.0.0+1"}, {"version_code", 1}});
  redownload->click();
  ASSERT_TRUE(spin([&] { return opened().size() == 2; }, 15000)) << opened().join(", ").toStdString();
  EXPECT_EQ(opened().back(), "https://" + context().service<ApiEndpointSettings>().webDomain());
}

}  // namespace
}  // namespace quorvex::test
