#pragma once
// The client put together: the one staged exit every way out goes through,
// the application controller and its state once the settings are read, the
// shell and its pages in the main window, the tray, the global hotkeys, the
// autostart entry, the system proxy following the proxy state, and the
// service client with the signed-in session.
//
//   ClientRoot root(context, window);
//   StartupSequence sequence(context, root.windowPort(), ...);
//   root.setStartupSequence(&sequence);
//   ... SIGTERM:  root.exit().handleExit();
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QProperty>
#include <QString>
#include <functional>
#include <memory>

#include "lines/line_stand_in.h"
#include "shell/exit/staged_exit.h"
#include "shell/navigation/app_shell.h"
#include "startup/startup_sequence.h"

class QWidget;

namespace quorvex {

class AppContext;
class AccountRefresh;
class CoreProxySnapshot;
struct ControllerPorts;
class AccountScopeSwitch;
class AppController;
class AppLifecycleHandler;
class ResumeSteps;
class ToastOverlay;
class Autostart;
class AutostartFollower;
class ConnectionsSampler;
class GlobalHotkeys;
class HeartbeatSchedule;
class OnboardingTour;
class ProfileUpdateTimer;
struct HomeContext;
class HomeSources;
struct DiagnosticsComposition;
class MainWindow;
class SystemProxyFeeder;
struct NetEnvProxy;
class NetworkEnvironmentHost;
class RootGate;
class SignOutListener;
class StateObservers;
class StatusCardController;
struct RulesComposition;
struct TrafficComposition;
struct ProfilesComposition;
class LocalAddressWatch;
struct NetworkDetection;
struct NetworkWatch;
class AfterFirstWindow;
struct PaymentJoins;
struct PaymentJoinInputs;
class TrayBridge;
class PortAudit;
class ToastHost;
struct SettingsRootHooks;
class TrayService;
class WindowPositionCoordinator;
class WindowService;

// What the root builds in place of a page that has no screen of its own yet
// and the views that sit above the shell.
struct RootViews {
  // The page for a navigation label; none gives the shell's empty page.
  std::function<QWidget*(AppContext& context, AppController& controller, int label)> page;
  // The view in the window's root: the sign-in gate in front of the shell
  // by default. `shell` builds the signed-in shell on demand.
  std::function<QWidget*(AppContext& context, AppController& controller,
                         std::function<QWidget*()> shell)>
      gate;
};

class ClientRoot {
 public:
  ClientRoot(AppContext& context, MainWindow& window, RootViews views = {});
  ~ClientRoot();
  ClientRoot(const ClientRoot&) = delete;
  ClientRoot& operator=(const ClientRoot&) = delete;

  // The window as start-up sees it, with the root-view hook.
  StartupWindowPort windowPort();
  void showMainWindow();
  void hideMainWindow();
  // The start-up's own exit steps (core stop, dirty-exit marker) run inside
  // the staged exit's core stage.
  void setStartupSequence(StartupSequence* sequence) { sequence_ = sequence; }

  StagedExit& exit() { return *exit_; }
  // None until the settings are read.
  std::shared_ptr<AppController> controller() const { return controller_; }
  AppShell* shell() const { return shell_; }
  TrayService* tray() const { return tray_.get(); }
  // The profiles area's entries (the tools page's rows join them).
  ProfilesComposition* profiles() const { return profiles_.get(); }
  StatusCardController* statusCards() const { return statusCards_.get(); }
  TrafficComposition* traffic() const { return traffic_.get(); }
  // Opens the custom rules and added rules pages on the current navigator.
  RulesComposition* rules() const { return rules_.get(); }
  const LocalAddressWatch* localAddress() const { return localAddress_.get(); }
  const NetworkWatch* networkWatch() const { return network_.get(); }
  // The runner between the proxy state and the desktop's proxy write.
  const SystemProxyFeeder* systemProxyFeeder() const { return proxyHost_.get(); }
  // The ordered steps the subsystems registered (the session's start is the
  // context's `SessionStartSteps`, the answers' meta the service client's).
  const SignOutListener* signOutSteps() const { return signOut_.get(); }
  AppLifecycleHandler* lifecycle() const { return lifecycle_.get(); }

 private:
  void buildRoot();
  void buildController();
  void installProbes();
  void joinStartGate(ControllerPorts& ports);
  void plugProfiles();
  void plugTunAuthorization();
  void buildObservers();
  void buildRootView();
  void buildAutostart();
  void plugStartup();
  void plugAccount();
  void plugProfileImports();
  void afterAttach();
  void followProxyState();
  void followSettingsForStartup();
  void startSessionServices();
  void buildTray();
  void refreshTray();
  void followAccountInTray(const void* gateView);
  static QCoro::Task<> refreshTrayOrThrow(std::weak_ptr<bool> alive, ClientRoot* self);
  void buildHotkeys();
  void buildLifecycle();
  void buildHome();
  void plugDiagnostics();
  void buildAccountScreens();
  void buildStatusCards();
  void followUserWithStatusCards();
  void buildTour();
  void buildSignOutListener();
  void plugNetworkEnvironment();
  void plugUpdates();
  void plugLines();
  void plugMessages();
  void openShopWithIntent();
  void followLocale();
  void followWindowPosition();
  QWidget* makeShell();
  void paintShellOnNextPass(QWidget* shell);
  // Built inside `parent` when it is given (the shell's navigator).
  QWidget* pageFor(AppController& controller, PageLabel label, QWidget* parent = nullptr);
  SettingsRootHooks settingsHooks();
  PaymentJoinInputs paymentInputs();
  PortAudit& audit();

  AppContext* context_;
  MainWindow* window_;
  RootViews views_;
  StartupSequence* sequence_ = nullptr;
  std::unique_ptr<ToastHost> toasts_;
  ToastOverlay* toastOverlay_ = nullptr;
  std::shared_ptr<void> toastOffsetWatch_;
  // One watcher of the desktop's tray host: the exit asks it, the tray follows it.
  std::unique_ptr<class TrayHostWatcher> trayHost_;
  std::unique_ptr<StagedExit> exit_;
  std::unique_ptr<WindowService> windows_;
  std::unique_ptr<WindowPositionCoordinator> positions_;
  std::shared_ptr<AppController> controller_;
  std::unique_ptr<StateObservers> observers_;
  std::shared_ptr<ConnectionsSampler> sampler_;
  std::unique_ptr<TrafficComposition> traffic_;
  std::unique_ptr<RulesComposition> rules_;
  std::unique_ptr<ProfilesComposition> profiles_;
  std::unique_ptr<LocalAddressWatch> localAddress_;
  std::unique_ptr<NetworkWatch> network_;
  std::unique_ptr<NetworkDetection> detection_;
  // What waits for the first window; it goes first at the end.
  std::unique_ptr<AfterFirstWindow> afterFirstWindow_;
  std::unique_ptr<HomeSources> homeSources_;
  std::unique_ptr<HomeContext> home_;
  std::unique_ptr<DiagnosticsComposition> diagnostics_;
  std::unique_ptr<StatusCardController> statusCards_;
  // Filled by the subsystems as they are built; the lifecycle runs it.
  std::shared_ptr<ResumeSteps> resumeSteps_;
  std::unique_ptr<AppLifecycleHandler> lifecycle_;
  bool statusCardsAttached_ = false;
  QPropertyNotifier userWatch_;
  QPropertyNotifier recoveryMirror_;
  std::unique_ptr<SystemProxyFeeder> proxyHost_;
  // What the app's general HTTP clients read of the core.
  std::shared_ptr<CoreProxySnapshot> generalProxy_;
  std::unique_ptr<NetEnvProxy> netEnv_;
  QPointer<NetworkEnvironmentHost> netEnvHost_;
  std::unique_ptr<TrayService> tray_;
  std::unique_ptr<TrayBridge> trayBridge_;
  std::unique_ptr<GlobalHotkeys> hotkeys_;
  std::unique_ptr<Autostart> autostart_;
  std::unique_ptr<AutostartFollower> autostartFollower_;
  std::unique_ptr<SignOutListener> signOut_;
  std::shared_ptr<void> lines_;
  std::unique_ptr<RootGate> gate_;
  std::unique_ptr<AccountRefresh> accountRefresh_;
  std::unique_ptr<AccountScopeSwitch> scopeSwitch_;
  std::unique_ptr<HeartbeatSchedule> heartbeat_;
  std::unique_ptr<OnboardingTour> tour_;
  std::unique_ptr<ProfileUpdateTimer> profileUpdates_;
  std::unique_ptr<PaymentJoins> payment_;
  QPointer<AppShell> shell_;
  QList<std::shared_ptr<void>> watches_;
  // What the tray names as a failover's stand-in.
  LineStandIns trayStandIns_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvex
