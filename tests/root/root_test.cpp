// The assembled client without its start-up run: what the root puts in the
// window, what it hands start-up, and which interface language it picks.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>

#include <QCoreApplication>
#include <QFile>
#include <QLayout>
#include <QProcess>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include "account/auth_service.h"
#include "account/session_start.h"
#include "account/sign_out_listener.h"
#include "api/api_client.h"
#include "api/api_endpoint_settings.h"
#include "api/entry_pool.h"
#include "apply/apply_pipeline.h"
#include "dev_service.h"
#include "l10n/localized_message.h"
#include "profiles/profile_imports.h"
#include "profiles/revision_coordinator.h"
#include "profiles/subscription_service.h"
#include "net_env/env_scanners.h"
#include "net_env/trusted_wifi_sampler.h"
#include "screens/account/account_page.h"
#include "screens/account/tun_authorization_card.h"
#include "screens/account/tun_authorization_dialog.h"
#include "support/eventually.h"
#include "screens/account/account_entries.h"
#include "screens/home/dashboard_cards.h"
#include "screens/home/dashboard_page.h"
#include "screens/home/post_update_banner.h"
#include "screens/net_env/lan_devices.h"
#include "screens/support/message_strip.h"
#include "screens/net_env/environment_cards.h"
#include "screens/net_env/trusted_wifi_page.h"
#include "screens/settings/tools_page.h"
#include "shell/navigation/settings_recovery_notice.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/views/notice_card.h"
#include "root/client_root.h"
#include "root/compose_net_env.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/toast/toast_overlay.h"
#include "root/interface_locale.h"
#include "screens/home/dashboard_page.h"
#include "screens/home/items/switch_items.h"
#include "screens/proxies/proxy_group_page.h"
#include "screens/proxies/routing_settings_page.h"
#include "screens/home/status_card/status_card_controller.h"
#include "screens/home/status_card/status_card.h"
#include "screens/signin/auth_gate_view.h"
#include "screens/signin/login_page.h"
#include "screens/signin/signin_widgets.h"
#include "shell/exit/staged_exit.h"
#include "shell/main_window.h"
#include "shell/navigation/app_shell.h"
#include "shell/navigation/page_host.h"
#include "shell/navigation/page_navigator.h"
#include "startup/startup_control.h"
#include "state/app_controller.h"
#include "state/app_lifecycle.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "state/render_pause.h"
#include "fake_desktop_tools.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/net_daemons.h"
#include "support/wait.h"
#include "tun_proxy/system_proxy_service.h"
#include "tun_proxy/tun_authorization.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

TEST(InterfaceLocale, SettingFirstThenTheSystemMatchedToWhatIsOffered) {
  struct Case {
    std::optional<QString> setting;
    QString system;
    QString expected;
  };
  const Case cases[] = {
      {std::nullopt, "zh_CN", "zh_CN"},
      {std::nullopt, "zh_TW", "zh_CN"},  // same language, country not offered
      {std::nullopt, "ja_JP", "ja"},
      {std::nullopt, "ru_RU", "ru"},
      {std::nullopt, "en_GB", "en"},
      {std::nullopt, "de_DE", "en"},  // language not offered
      {std::nullopt, "C", "en"},
      {QString("ja"), "zh_CN", "ja"},
      {QString("zh_CN"), "en_US", "zh_CN"},
      {QString("a_b_c_d"), "ru_RU", "ru"},  // unreadable setting follows the system
  };
  for (const Case& c : cases)
    EXPECT_EQ(interfaceLocale(c.setting, c.system).name(), c.expected)
        << c.setting.value_or("(none)").toStdString() << " / " << c.system.toStdString();
}

class RootTest : public TempHomeTest {
 protected:
  void build() {
    window_ = std::make_unique<MainWindow>();
    RootViews views;
    if (!withGate_)
      views.gate = [](AppContext&, AppController&, std::function<QWidget*()> shell) { return shell(); };
    root_ = std::make_unique<ClientRoot>(home_.context(), *window_, views);
    root_->windowPort().buildRoot();
    // As start-up shows it: what waits for the first window runs then.
    root_->windowPort().show();
    QCoreApplication::processEvents();
  }
  StartupControl& control() { return home_.context().service<StartupControl>(); }

  bool withGate_ = false;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<ClientRoot> root_;
};

TEST_F(RootTest, TheShellWithTheDashboardStandsInTheWindowAndStartUpHasTheController) {
  control().config.appSettingProps.locale = QStringLiteral("zh_CN");
  build();
  ASSERT_NE(root_->controller(), nullptr);
  ASSERT_NE(root_->shell(), nullptr);
  EXPECT_EQ(window_->rootNavigator()->top(), root_->shell());
  EXPECT_NE(root_->shell()->findChild<DashboardPage*>(), nullptr);
  EXPECT_TRUE(control().controllerPlugged());
  EXPECT_EQ(currentLocaleName(), "zh_CN");
  // Nothing asked for the proxy yet.
  EXPECT_FALSE(control().ports().desired());
  EXPECT_FALSE(control().ports().isStart());
}

// Each moment several subsystems wait for runs their steps in the order of
// the moment's own list; a subsystem whose composition step went missing
// leaves a hole here.
TEST_F(RootTest, EachRegistryHoldsTheBuiltSubsystemsStepsInTheirOrder) {
  build();
  AppContext& context = home_.context();
  ASSERT_NE(root_->signOutSteps(), nullptr);
  // Smart selection and the latency monitor are not built: their places
  // stay empty.
  EXPECT_EQ(root_->signOutSteps()->steps(),
            QStringList({"LineSelectionService.reset", "heartbeat.stop", "UpdateRefreshCoordinator.stop",
                         "RegionFailoverManager.resetForSignOut", "SmartSelectionManager.stop", "CurrentProxyLatencyMonitor.stop", "LineHealthChecker.reset",
                         "PolicyRefreshCoordinator.reset",
                         "CoreRecoveryManager.reset", "AppMessageCoordinator.stop",
                         "AppMessagePopupGate.detachListener", "closePages",
                         "clearProxyUiStateForLogout", "loginPage"}));
  // The start-up a sign-out left, heartbeat, update refresh, LAN quota,
  // messages, failover boot.
  EXPECT_EQ(context.require<SessionStartSteps>().steps(),
            QStringList({"startup.resume", "heartbeat.start", "UpdateRefreshCoordinator.start", "LanQuotaServices.ensureRunning",
                         "AppMessageCoordinator.start", "failover.boot"}));
  // The LAN tracker, the quota enforcer, the other pollers, then the
  // conflict and the environment scans; after the account's refresh, the
  // shop's pending purchases.
  ASSERT_NE(root_->lifecycle(), nullptr);
  EXPECT_EQ(root_->lifecycle()->steps().steps(),
            QStringList({"LanClientTracker", "LanQuotaEnforcer", "ConnectionsSampler",
                         "ProxyConflictScanner.resumeScan", "EnvBlockerScanner.resumeScan",
                         "pending purchases refresh"}));
  EXPECT_EQ(context.service<ApiClient>().metaHooks().steps(),
            QStringList({"LanClientTracker.lanCountAcknowledged", "update.revocations", "update.hint", "failover",
                         "sniffer", "AppMessageCoordinator.revision"}));
  // A change of the managed configuration: the failover's renamed proxies,
  // then the delay tests' reset.
  EXPECT_EQ(context.service<SubscriptionService>().changeListeners().names(),
            QStringList({"RegionFailoverManager.applyProxyRename", "DelayAutoManager.invalidateSession"}));
}

// The shared screens show what each subsystem's composition added, at its
// place: a composition that stopped adding its card leaves a hole here.
TEST_F(RootTest, EachSharedScreenHoldsTheSubsystemsViewsInItsOrder) {
  build();
  AppContext& context = home_.context();
  EXPECT_EQ(context.require<DashboardCards>().names(),
            QStringList({"tun.authorizationPrompt", "lan.quotaBanner", "shop.pendingOrders", "update.postUpdateBanner",
                         "messages.strip", "lan.statusChip", "trustedWifi.statusCard", "proxies.intranetIp"}));
  // The dashboard the shell shows holds them.
  auto* dashboard = root_->shell()->findChild<DashboardPage*>();
  ASSERT_NE(dashboard, nullptr);
  for (const char* name : {"tunAuthorizationCard", "pendingOrderBanner"})
    EXPECT_NE(dashboard->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  EXPECT_NE(dashboard->findChild<LanQuotaBanner*>(), nullptr);
  EXPECT_NE(dashboard->findChild<LanStatusChip*>(), nullptr);
  EXPECT_NE(dashboard->findChild<PostUpdateBanner*>(), nullptr);
  EXPECT_NE(dashboard->findChild<HomeMessageStrip*>(), nullptr);
  EXPECT_EQ(context.require<ToolsRows>().names(),
            QStringList({"account.page", "account.userCentre", "rules.custom", "support.chat", "messages.centre",
                         "diagnostics.diagnosis", "diagnostics.upload", "update.check", "account.signOut",
                         "account.quit", "profiles.page", "settings.advanced"}));
  EXPECT_EQ(context.require<AccountEntries>().names(),
            QStringList({"trustedWifi.page", "update.check", "failover.diagnostics", "traffic.source"}));
}

// The dashboard's TUN prompt reads the switch from the controller's state
// and the core's authorization from the TUN service: with the switch on and
// the development core never authorized it shows, and its button opens the
// authorization dialog.
TEST_F(RootTest, TheDashboardsTunPromptShowsAnUnauthorizedCoreAndOpensTheDialog) {
  build();
  auto* dashboard = root_->shell()->findChild<DashboardPage*>();
  ASSERT_NE(dashboard, nullptr);
  auto* card = dashboard->findChild<TunAuthorizationCard*>();
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(card->shown()) << "the switch is off";
  StateContainer& state = root_->controller()->state();
  ClashConfig patch = state.patchClashConfigProvider.value();
  patch.tun.enable = true;
  state.patchClashConfigProvider.set(patch);
  ASSERT_TRUE(card->shown()) << "the switch on, the core unauthorized";
  auto dialog = [] {
    for (QWidget* w : QApplication::allWidgets())
      if (auto* d = qobject_cast<TunAuthorizationDialog*>(w)) return d;
    return static_cast<TunAuthorizationDialog*>(nullptr);
  };
  ASSERT_EQ(dialog(), nullptr);
  card->authorizeButton()->click();
  EXPECT_TRUE(eventually([&] { return dialog() != nullptr; }, std::chrono::seconds(20)))
      << "no authorization dialog after the tap";
}

// What the composition installs exists only once it did: asked for before,
// it fails loudly instead of handing out an unwired object.
TEST_F(RootTest, AServiceTheCompositionInstallsIsNotMadeBeforeIt) {
  AppContext& context = home_.context();
  EXPECT_FALSE(context.has<SessionStartSteps>());
  EXPECT_FALSE(context.has<ApplyPipeline>());
#ifndef NDEBUG
  EXPECT_DEATH(context.service<SessionStartSteps>(), "required service not installed by the composition");
#else
  EXPECT_THROW(context.service<SessionStartSteps>(), std::logic_error);
#endif
  build();
  EXPECT_TRUE(context.has<SessionStartSteps>());
  EXPECT_TRUE(context.has<ApplyPipeline>());
}

TEST_F(RootTest, TheApplyIsJoinedToItsNeighbours) {
  build();
  AppContext& context = home_.context();
  AppController& controller = *root_->controller();
  // The controller starts an apply on the context's pipeline, with no hop between.
  EXPECT_EQ(controller.applyRunner(), &context.service<ApplyPipeline>());
  EXPECT_EQ(context.service<ApplyPipeline>().neighbours().controller().get(), &controller);
  // The subscription service dispatches into the apply.
  const SubscriptionPorts& subs = context.service<SubscriptionService>().ports();
  EXPECT_TRUE(subs.applyDispatch && subs.reapplyDispatch && subs.selectStoredProfile);
  // TUN authorization works on the controller's holders.
  TunAuthorizationPorts& tun = context.service<TunAuthorizationService>().ports();
  tun.setRealTunEnabled(true);
  EXPECT_TRUE(controller.state().realTunEnableProvider.value());
  tun.setTunSwitch(true);
  EXPECT_TRUE(controller.state().patchClashConfigProvider.value().tun.enable);
  // Signing in closes an open external controller.
  ClashConfig patch = controller.state().patchClashConfigProvider.value();
  patch.externalController = ExternalControllerStatus::open;
  controller.state().patchClashConfigProvider.set(patch);
  context.service<AuthService>().setAuthState(AuthState::authenticated);
  EXPECT_EQ(controller.state().patchClashConfigProvider.value().externalController,
            ExternalControllerStatus::close);
}

TEST_F(RootTest, StartUpsCopyOfTheSettingsFollowsTheState) {
  build();
  StateContainer& state = root_->controller()->state();
  state.currentProfileIdProvider.set(42);
  auto clash = state.patchClashConfigProvider.value();
  clash.mixedPort = 17890;
  state.patchClashConfigProvider.set(clash);
  EXPECT_EQ(control().config.currentProfileId, 42);
  EXPECT_EQ(control().config.patchClashConfig.mixedPort, 17890);
  // The attach sequence's corrections reach the state.
  Config corrected = control().config;
  corrected.patchClashConfig.mode = Mode::global;
  control().ports().settingsCorrected(corrected);
  EXPECT_EQ(state.patchClashConfigProvider.value().mode, Mode::global);
}

TEST_F(RootTest, ChangingTheLanguageSettingReloadsTheTables) {
  control().config.appSettingProps.locale = QStringLiteral("en");
  build();
  EXPECT_EQ(currentLocaleName(), "en");
  StateContainer& state = root_->controller()->state();
  auto settings = state.appSettingProvider.value();
  settings.locale = QStringLiteral("ru");
  state.appSettingProvider.set(settings);
  EXPECT_EQ(currentLocaleName(), "ru");
}

bool spinUntil(const std::function<bool()>& done, int ms = 10000);

TEST_F(RootTest, AMinimizedWindowStopsDrawingAfterFiveSecondsAndDrawsAgainWhenRestored) {
  auto& clock = FakeClock::install(home_.context());
  build();
  RenderPause& pause = root_->controller()->renderPause();
  emit window_->windowEvent(QStringLiteral("minimize"));
  clock.advance(std::chrono::seconds(4));
  EXPECT_FALSE(pause.paused());
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(pause.paused());
  EXPECT_FALSE(window_->updatesEnabled());
  emit window_->windowEvent(QStringLiteral("restore"));
  EXPECT_FALSE(pause.paused());
  EXPECT_TRUE(window_->updatesEnabled());
}

TEST_F(RootTest, OnATrustedWiFiTheClientTakesItsSystemProxyBack) {
  // The Wi-Fi name comes through the plug-in from a fake NetworkManager.
  FakeNetDaemons* net = FakeNetDaemons::shared();
  if (!net) GTEST_SKIP() << "no dbus-daemon";
  net->reset();
  const QString device = QStringLiteral("/org/freedesktop/NetworkManager/Devices/3");
  const QString ap = QStringLiteral("/org/freedesktop/NetworkManager/AccessPoint/1");
  net->nmDevices({device});
  net->nmDevice(device, 2, 100, ap);
  net->nmAccessPoint(ap, "home");
  ASSERT_TRUE(net->own(kNetworkManager));
  FakeDesktopTools tools(home_.root() + "/fake");
  tools.setDesktop(QStringLiteral("GNOME"));
  const QString schema = QStringLiteral("org.gnome.system.proxy");
  build();
  StateContainer& state = root_->controller()->state();
  auto& proxyState = home_.context().service<SystemProxyService>().ports().proxyState;
  // The proxy only plays running here: no core listens on its port.
  home_.context().service<SystemProxyService>().ports().coreHoldsPort = [](int) { return true; };
  state.runTimeProvider.set(1000);
  EXPECT_TRUE(proxyState().isStart);
  ASSERT_TRUE(spinUntil([&] { return tools.gnome(schema, "mode") == QStringLiteral("manual"); }));

  TrustedWifiSampler& sampler = *root_->networkWatch()->trustedWifi;
  auto sampleNow = [&] {
    EXPECT_TRUE(spinUntil([&] { return !sampler.readInFlight(); }));
    EXPECT_TRUE(waitRethrow(sampler.sample(SampleTrigger::manual)));
  };
  state.excludeSSIDsProvider.set({QStringLiteral("home")});
  sampleNow();
  EXPECT_EQ(state.currentSSIDProvider.value(), QStringLiteral("home"));
  EXPECT_FALSE(proxyState().isStart);
  EXPECT_TRUE(spinUntil([&] { return tools.gnome(schema, "mode") == QStringLiteral("none"); }));

  net->nmAccessPoint(ap, "cafe");
  sampleNow();
  EXPECT_EQ(state.currentSSIDProvider.value(), QStringLiteral("cafe"));
  EXPECT_TRUE(proxyState().isStart);
  EXPECT_TRUE(spinUntil([&] { return tools.gnome(schema, "mode") == QStringLiteral("manual"); }));
}

// The way a user takes: tools → 账户 → "可信 Wi‑Fi" opens the page, which
// shows the name NetworkManager gives and follows its change; once that
// network is trusted the dashboard's card names it.
TEST_F(RootTest, TheTrustedWifiPageFromTheAccountPageAndTheDashboardCardShowTheNameOnTheBus) {
  FakeNetDaemons* net = FakeNetDaemons::shared();
  if (!net) GTEST_SKIP() << "no dbus-daemon";
  net->reset();
  const QString device = QStringLiteral("/org/freedesktop/NetworkManager/Devices/3");
  const QString ap = QStringLiteral("/org/freedesktop/NetworkManager/AccessPoint/1");
  net->nmDevices({device});
  net->nmDevice(device, 2, 100, ap);
  net->nmAccessPoint(ap, "home");
  ASSERT_TRUE(net->own(kNetworkManager));
  FakeDesktopTools tools(home_.root() + "/fake");
  tools.setDesktop(QStringLiteral("GNOME"));
  control().config.appSettingProps.locale = QStringLiteral("zh_CN");
  build();
  StateContainer& state = root_->controller()->state();
  home_.context().service<SystemProxyService>().ports().coreHoldsPort = [](int) { return true; };
  state.runTimeProvider.set(1000);
  TrustedWifiSampler& sampler = *root_->networkWatch()->trustedWifi;
  auto sampleNow = [&] {
    EXPECT_TRUE(spinUntil([&] { return !sampler.readInFlight(); }));
    EXPECT_TRUE(waitRethrow(sampler.sample(SampleTrigger::manual)));
  };
  sampleNow();

  // The account page shows its rows to a signed-in user.
  UserInfo user;
  user.id = 42;
  user.email = QStringLiteral("mei@example.com");
  AuthService& auth = home_.context().service<AuthService>();
  auth.setAuthState(AuthState::authenticated);
  auth.setCurrentUser(user);
  AppShell* shell = root_->shell();
  shell->toPage(PageLabel::tools);
  ToolsPage* toolsPage = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (toolsPage = shell->findChild<ToolsPage*>()) != nullptr; }));
  toolsPage->findChild<ListItem*>(QStringLiteral("tools-account"))->tap();
  AccountPage* account = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (account = window_->findChild<AccountPage*>()) != nullptr; }));
  ListItem* entry = account->findChild<ListItem*>(QStringLiteral("account-trusted-wifi-entry"));
  ASSERT_NE(entry, nullptr);
  entry->tap();
  TrustedWifiPage* page = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (page = window_->findChild<TrustedWifiPage*>()) != nullptr; }));
  EXPECT_TRUE(spinUntil([&] { return page->currentNetworkText().contains(QStringLiteral("home")); }))
      << page->currentNetworkText().toStdString();

  net->nmAccessPoint(ap, "cafe");
  sampleNow();
  EXPECT_TRUE(spinUntil([&] { return page->currentNetworkText().contains(QStringLiteral("cafe")); }))
      << page->currentNetworkText().toStdString();

  // The proxy plays connected; trusting the network pauses it.
  state.initProvider.set(true);
  state.coreStatusProvider.set(CoreStatus::connected);
  state.excludeSSIDsProvider.set({QStringLiteral("cafe")});
  sampleNow();
  auto* dashboard = shell->findChild<DashboardPage*>();
  ASSERT_NE(dashboard, nullptr);
  TrustedNetworkStatusCard* card = nullptr;
  EXPECT_TRUE(spinUntil([&] {
    card = dashboard->findChild<TrustedNetworkStatusCard*>();
    return card && card->isVisibleTo(dashboard) && card->headline().contains(QStringLiteral("cafe"));
  })) << (card ? card->headline().toStdString() : std::string("no card"));
  ASSERT_NE(card, nullptr);
  ASSERT_NE(card->diagnosisButton(), nullptr);
  EXPECT_FALSE(card->diagnosisButton()->isVisibleTo(card)) << "a confirmed pause offers no diagnosis";

  // The system did not confirm the clear: the card says so and its
  // "查看诊断" opens the network diagnosis page.
  home_.context().service<SystemProxyService>().setSystemProxyApplyFailed(true);
  EXPECT_TRUE(spinUntil([&] { return card->diagnosisButton()->isVisibleTo(card); })) << card->headline().toStdString();
  card->diagnosisButton()->click();
  EXPECT_TRUE(spinUntil([&] {
    for (QWidget* page : window_->findChildren<QWidget*>(QStringLiteral("networkDiagnosisPage")))
      if (page->isVisible()) return true;
    return false;
  }));
}

// A process on the enterprise-VPN list: its card stands under the
// settings-recovery banner; closed, it stays away at the next scan.
TEST_F(RootTest, AnEnterpriseVpnProcessShowsItsCardUnderTheBannerUntilItIsClosed) {
  build();
  const QString vpn = home_.root() + QStringLiteral("/forticlient");
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), vpn));
  QProcess running;
  running.start(vpn, {QStringLiteral("60")});
  ASSERT_TRUE(running.waitForStarted());
  auto stop = qScopeGuard([&] {
    running.kill();
    running.waitForFinished();
  });

  EnvBlockerScanner& scanner = home_.context().service<EnvBlockerScanner>();
  AppShell* shell = root_->shell();
  auto* list = shell->findChild<EnvironmentBlockerCardList*>();
  ASSERT_NE(list, nullptr);
  // The card speaks the running client's language.
  const QString title =
      localizedMessage(QStringLiteral("Enterprise VPN client found"), QStringLiteral("findingEnterpriseVpnTitle"));
  auto vpnCard = [&]() -> NoticeCard* {
    for (NoticeCard* card : list->cards())
      if (card->title() == title) return card;
    return nullptr;
  };
  // A manual scan joins one already running (the start's own scans), which
  // may have begun before the process did: scan again until one sees it.
  SharedTask<> scanning = scanner.scanManually();
  ASSERT_TRUE(spinUntil([&] {
    if (vpnCard()) return true;
    if (scanning.isReady()) scanning = scanner.scanManually();
    return false;
  }));
  EXPECT_TRUE(vpnCard()->message().contains(QStringLiteral("FortiClient"))) << vpnCard()->message().toStdString();
  EXPECT_TRUE(list->isVisibleTo(shell));
  auto* banner = shell->findChild<SettingsRecoveryNoticeBanner*>();
  ASSERT_NE(banner, nullptr);
  QLayout* column = list->parentWidget()->layout();
  EXPECT_EQ(column->indexOf(list), column->indexOf(banner) + 1);

  vpnCard()->dismissButton()->click();
  EXPECT_EQ(vpnCard(), nullptr);
  waitRethrow(scanner.scanManually());
  EXPECT_EQ(vpnCard(), nullptr);
}

bool spinUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return done();
}

TEST_F(RootTest, WithoutAStoredSessionTheGateEndsOnTheSignInPage) {
  withGate_ = true;
  build();
  auto* gate = qobject_cast<AuthGateView*>(window_->rootNavigator()->top());
  ASSERT_NE(gate, nullptr);
  ASSERT_TRUE(spinUntil([&] { return gate->state().phase == AuthGatePhase::login; }))
      << gate->screenName().toStdString();
  EXPECT_NE(gate->findChild<LoginPage*>(), nullptr);
  EXPECT_EQ(root_->shell(), nullptr);  // the shell waits for a session
}

TEST_F(RootTest, SigningInBringsTheAccountsStatusCardAndSigningOutDropsIt) {
  // The heartbeat's answers count only while the revision coordinator runs:
  // it must start with the session and end with it.
  DevService service;
  ASSERT_TRUE(service.ok());
  home_.context().service<ApiEndpointSettings>().setLocalRun(service.localRun());
  withGate_ = true;
  build();
  StatusCardController* cards = root_->statusCards();
  ASSERT_NE(cards, nullptr);
  EXPECT_FALSE(cards->view().active);  // nobody signed in yet
  // Manual imports follow the account: refused only while signed in.
  ProfileImportPorts& imports = home_.context().service<ProfileImports>().ports();
  ASSERT_TRUE(imports.isSignedIn);
  EXPECT_FALSE(imports.isSignedIn());

  auto* gate = qobject_cast<AuthGateView*>(window_->rootNavigator()->top());
  ASSERT_NE(gate, nullptr);
  ASSERT_TRUE(spinUntil([&] { return gate->findChild<LoginPage*>() != nullptr; }));
  LoginPage* login = gate->findChild<LoginPage*>();
  login->emailField()->setText(QStringLiteral("demo@quorvex.test"));
  login->passwordField()->setText(QStringLiteral("demo-password"));
  login->submit();

  ASSERT_TRUE(spinUntil([&] { return cards->card().has_value(); }, 20000))
      << login->errorMessage().toStdString();
  EXPECT_FALSE(service.requests("/client-api/v1/user/status-card").empty());
  ASSERT_TRUE(cards->view().primary.has_value());
  EXPECT_EQ(cards->view().primary->key, "plan-active");
  // The card is the signed-in account's, as the session the card holds names it.
  const std::optional<UserInfo>& signedIn = home_.context().service<AuthService>().currentUser();
  ASSERT_TRUE(signedIn.has_value());
  EXPECT_EQ(signedIn->email, QStringLiteral("demo@quorvex.test"));
  EXPECT_EQ(cards->card()->basis, localCardBasis(*signedIn));
  EXPECT_TRUE(cards->view().active);
  auto& coordinator = home_.context().service<SubscriptionRevisionCoordinator>();
  EXPECT_TRUE(spinUntil([&] { return coordinator.started(); }));
  EXPECT_TRUE(home_.context().service<Coordinator>().started);
  EXPECT_TRUE(imports.isSignedIn());

  auto signingOut = home_.context().service<AuthService>().logout();
  spinUntil([&] { return !home_.context().service<AuthService>().currentUser().has_value(); });
  EXPECT_FALSE(cards->card().has_value());
  EXPECT_FALSE(cards->view().active);
  EXPECT_TRUE(spinUntil([&] { return !coordinator.started(); }));
  // The teardown's last steps finish while this client stands.
  EXPECT_TRUE(spinUntil([&] { return signingOut.isReady(); }));
}

// Esc on a page of the navigation has nothing to go back to: the client
// stays, connection and all (no tray host here to hide into).
TEST_F(RootTest, EscapeOnEveryTopLevelPageKeepsTheClient) {
  build();
  AppShell* shell = root_->shell();
  ASSERT_NE(shell, nullptr);
  const QList<NavigationItem> items = root_->controller()->derived().navigationStateProvider.value().navigationItems;
  ASSERT_FALSE(items.isEmpty());
  for (const NavigationItem& item : items) {
    root_->controller()->state().currentPageLabelProvider.set(item.label);
    QCoreApplication::processEvents();
    LogCapture logs;
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return logs.contains("[back-nav] home-root: nothing behind the first page"); }))
        << memberName(item.label).toStdString();
    EXPECT_FALSE(logs.contains("closing quits")) << memberName(item.label).toStdString();
    EXPECT_FALSE(root_->exit().exitInFlight()) << memberName(item.label).toStdString();
    EXPECT_TRUE(window_->isVisible()) << memberName(item.label).toStdString();
  }
}

// A toast sits below the page header: the actions at the top end of every
// page stay in sight and under the pointer.
TEST_F(RootTest, AToastLeavesThePagesTopActionsClear) {
  build();
  root_->controller()->state().currentPageLabelProvider.set(PageLabel::requests);
  QCoreApplication::processEvents();
  showToast(QStringLiteral("A rather long notice that takes the whole width a toast may have on this window"));
  ToastOverlay* overlay = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    overlay = window_->findChild<ToastOverlay*>();
    return overlay && overlay->isVisible();
  }));
  const QRect toast(overlay->mapTo(window_.get(), QPoint(0, 0)), overlay->size());
  // The window's own controls and each page header's actions: every button
  // in the window's top band.
  int checked = 0;
  for (QAbstractButton* button : window_->findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || overlay->isAncestorOf(button)) continue;
    const QRect at(button->mapTo(window_.get(), QPoint(0, 0)), button->size());
    if (at.bottom() > 100) continue;
    EXPECT_FALSE(toast.intersects(at)) << "toast from " << toast.y() << ", " << button->objectName().toStdString()
                                       << " " << button->toolTip().toStdString() << " at " << at.x() << "," << at.y();
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// The system proxy tile says what the lane found: held only while the
// last write was verified and no recovery has the core down.
TEST_F(RootTest, TheSystemProxyTileFollowsTheLanesVerdictAndTheRecovery) {
  control().config.appSettingProps.dashboardWidgets = {DashboardWidget::systemProxyButton};
  control().config.appSettingProps.locale = QStringLiteral("en");
  build();
  auto* tile = root_->shell()->findChild<SwitchItem*>(QStringLiteral("systemProxyButtonItem"));
  ASSERT_NE(tile, nullptr);
  StateContainer& state = root_->controller()->state();
  state.networkSettingProvider.update([](NetworkProps p) {
    p.systemProxy = true;
    return p;
  });
  state.runTimeProvider.set(1);
  SystemProxyService& proxy = home_.context().service<SystemProxyService>();
  const QString held = QStringLiteral("Set on the desktop");
  proxy.setSystemProxyApplyFailed(false);
  EXPECT_EQ(tile->optionsLabel()->text(), held);
  proxy.setSystemProxyApplyFailed(true);
  EXPECT_NE(tile->optionsLabel()->text(), held);
  proxy.setSystemProxyApplyFailed(false);
  EXPECT_EQ(tile->optionsLabel()->text(), held);
  state.startupRecoveryStateProvider.set(CoreRecoveryUiState::recovering);
  EXPECT_NE(tile->optionsLabel()->text(), held);
  state.startupRecoveryStateProvider.set(CoreRecoveryUiState::idle);
  EXPECT_EQ(tile->optionsLabel()->text(), held);
}

// Sign-out clears the groups while views that watched them were built and
// dropped before: every observer ended with its view, so the clear reaches
// only live ones (run under the address sanitizer as well).
TEST_F(RootTest, SigningOutAfterTheProxiesAndDashboardViewsWereDroppedReachesNoGoneObserver) {
  DevService service;
  ASSERT_TRUE(service.ok());
  home_.context().service<ApiEndpointSettings>().setLocalRun(service.localRun());
  withGate_ = true;
  build();
  // Start-up's part, which this fixture runs without: the controller has
  // read its settings, so the first configuration may be applied.
  root_->controller()->state().initProvider.set(true);
  AuthService& auth = home_.context().service<AuthService>();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto* gate = qobject_cast<AuthGateView*>(window_->rootNavigator()->root());
    ASSERT_NE(gate, nullptr);
    ASSERT_TRUE(spinUntil([&] { return gate->findChild<LoginPage*>() != nullptr; }, 20000));
    LoginPage* login = gate->findChild<LoginPage*>();
    login->emailField()->setText(QStringLiteral("demo@quorvex.test"));
    login->passwordField()->setText(QStringLiteral("demo-password"));
    login->submit();
    ASSERT_TRUE(spinUntil([&] { return root_->shell() != nullptr && auth.currentUser().has_value(); }, 20000));
    StateContainer& state = root_->controller()->state();
    Group main;
    main.name = QStringLiteral("节点选择");
    main.type = GroupType::Selector;
    main.all = {Proxy{QStringLiteral("香港 01"), QStringLiteral("Socks5"), {}},
                Proxy{QStringLiteral("日本 01"), QStringLiteral("Socks5"), {}}};
    main.now = QStringLiteral("日本 01");
    Group video;
    video.name = QStringLiteral("视频");
    video.type = GroupType::Selector;
    video.all = {Proxy{main.name, QStringLiteral("Selector"), {}}, main.all.first()};
    video.now = main.name;
    // Both layouts of the proxies page, the dashboard, and each of them
    // built again (a new language drops the old views).
    for (ProxiesType type : {ProxiesType::tab, ProxiesType::list}) {
      state.proxiesStyleSettingProvider.update([type](ProxiesStyleProps style) {
        style.type = type;
        return style;
      });
      state.groupsProvider.set({main, video});
      for (PageLabel label : {PageLabel::proxies, PageLabel::dashboard}) {
        state.currentPageLabelProvider.set(label);
        spinUntil([] { return false; }, 20);
      }
      root_->shell()->pageHost()->rebuildPages();
      spinUntil([] { return false; }, 20);
      // The dropped views go, as the running client's event loop lets them.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      state.groupsProvider.set({main, video});
      // The routing pages over the proxies page, left open at sign-out.
      state.currentPageLabelProvider.set(PageLabel::proxies);
      DerivedState& derived = root_->controller()->derived();
      root_->shell()->pushSubPage(new RoutingSettingsPage(state, derived, ProxiesPorts{}, [](QWidget*) {}));
      root_->shell()->pushSubPage(new ProxyGroupPage(video.name, state, derived, ProxiesPorts{}));
      spinUntil([] { return false; }, 20);
      state.groupsProvider.set({main, video});
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto signingOut = auth.logout();
    ASSERT_TRUE(spinUntil([&] { return signingOut.isReady(); }, 20000));
    EXPECT_TRUE(state.groupsProvider.value().isEmpty());
    spinUntil([] { return false; }, 50);
  }
}

// A sign-out still clearing when the client root goes (the window closed
// meanwhile): the clean-up runs to its end and reaches none of the root's
// parts that went with it (run under the address sanitizer as well).
TEST_F(RootTest, ASignOutThatOutlivesTheClientRootReachesNoneOfItsParts) {
  DevService service;
  ASSERT_TRUE(service.ok());
  home_.context().service<ApiEndpointSettings>().setLocalRun(service.localRun());
  withGate_ = true;
  build();
  root_->controller()->state().initProvider.set(true);
  AuthService& auth = home_.context().service<AuthService>();
  auto* gate = qobject_cast<AuthGateView*>(window_->rootNavigator()->root());
  ASSERT_NE(gate, nullptr);
  ASSERT_TRUE(spinUntil([&] { return gate->findChild<LoginPage*>() != nullptr; }, 20000));
  LoginPage* login = gate->findChild<LoginPage*>();
  login->emailField()->setText(QStringLiteral("demo@quorvex.test"));
  login->passwordField()->setText(QStringLiteral("demo-password"));
  login->submit();
  ASSERT_TRUE(spinUntil([&] { return root_->shell() != nullptr && auth.currentUser().has_value(); }, 20000));
  auto signingOut = auth.logout();
  ASSERT_FALSE(signingOut.isReady()) << "the clean-up waits on its first step";
  root_.reset();
  window_.reset();
  EXPECT_TRUE(spinUntil([&] { return signingOut.isReady(); }, 20000));
  EXPECT_FALSE(auth.currentUser().has_value());
  EXPECT_TRUE(waitRethrow(auth.awaitTeardownDrain(QStringLiteral("test"))));
}

// The end of main while the first fetches after a sign-in still wait: the
// root and the window go first, the context after them, and what those
// fetches waited on that ends afterwards resumes nothing of what is gone.
TEST(ClientEnd, EndingWhileTheFirstFetchesWaitResumesNothingGone) {
  DevService service;
  ASSERT_TRUE(service.ok());
  auto home = std::make_unique<TempHome>();
  home->context().service<ApiEndpointSettings>().setLocalRun(service.localRun());
  auto window = std::make_unique<MainWindow>();
  auto root = std::make_unique<ClientRoot>(home->context(), *window, RootViews{});
  root->windowPort().buildRoot();
  window->show();
  auto* gate = qobject_cast<AuthGateView*>(window->rootNavigator()->top());
  ASSERT_NE(gate, nullptr);
  ASSERT_TRUE(spinUntil([&] { return gate->findChild<LoginPage*>() != nullptr; }));
  LoginPage* login = gate->findChild<LoginPage*>();
  login->emailField()->setText(QStringLiteral("demo@quorvex.test"));
  login->passwordField()->setText(QStringLiteral("demo-password"));
  login->submit();
  AuthService& auth = home->context().service<AuthService>();
  ASSERT_TRUE(spinUntil([&] { return auth.currentUser().has_value(); }, 20000));
  for (const QString& host : service.hosts()) service.setFault(host, "hang");
  spinUntil([] { return false; }, 800);
  root.reset();
  window.reset();
  home.reset();
  // The held requests are let go and every short wait runs out meanwhile.
  for (const QString& host : service.hosts()) service.setFault(host, "none");
  spinUntil([] { return false; }, 1500);
}

}  // namespace
}  // namespace quorvex::test
