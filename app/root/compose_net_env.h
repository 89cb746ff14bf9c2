#pragma once
// The local address of the running client: looked up once the state
// exists, again on every network change, and again a while after a lookup
// that found nothing. The network's changes are followed once the first
// window is up (the bus need not delay it).
//
//   localAddress_ = composeLocalAddress(controller_->state(), afterFirstWindow_);
//   network_ = composeNetworkWatch(context, *controller_, *localAddress_, afterFirstWindow_);
#include <QList>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "net_env/network_detection.h"
#include "net_env/net_env_install.h"
#include "net_env/network_environment_host.h"
#include "screens/home/conflict/conflict_banner.h"
#include "screens/home/conflict/take_over_warning.h"

namespace quorvex {

class AppContext;
class MainWindow;
struct HomeContext;
class SessionStartSteps;
class AppController;
class ResumeSteps;
class AfterFirstWindow;
class LocalAddressWatch;
class AppDebouncer;
class DerivedState;
class NetworkDetectionNotifier;
class PublicIpLookup;
class StateContainer;
class AppController;
class NetworkStateSource;
class NetworkChangeListener;
class PluginRegistry;
class WifiNameReader;
class TrustedWifiSampler;
class RestrictedNetworkDetector;

std::unique_ptr<LocalAddressWatch> composeLocalAddress(StateContainer& state, AfterFirstWindow& afterFirstWindow);


// The network's kinds from the system bus, what a change of them sets off,
// and the native plug-ins (the Wi-Fi name).
struct NetworkWatch {
  NetworkWatch();
  ~NetworkWatch();
  std::unique_ptr<NetworkStateSource> source;
  std::unique_ptr<NetworkChangeListener> listener;
  std::unique_ptr<PluginRegistry> plugins;
  std::unique_ptr<WifiNameReader> wifiName;
  // Fills the current Wi-Fi name, which the trusted-network pause follows.
  std::unique_ptr<TrustedWifiSampler> trustedWifi;
  // Whether the network seems to restrict proxy traffic; started once the
  // first window is up (the region failover stands by then).
  std::unique_ptr<RestrictedNetworkDetector> restricted;
  // The trusted Wi-Fi page reaches the sampler for as long as this stands.
  std::shared_ptr<void> trustedWifiLink;
};
std::unique_ptr<NetworkWatch> composeNetworkWatch(AppContext& context, AppController& controller,
                                                  LocalAddressWatch& address, AfterFirstWindow& afterFirstWindow);
// The native plug-ins, the Wi-Fi name reader and the trusted-network
// sampler over them (the network watch runs it once the first window is up).
void loadNetworkPlugins(AppContext& context, AppController& controller, NetworkWatch& watch);
// The first switch to LAN access asks for the consent over `window`; the
// tracker's resend goes through the apply.
void composeLanConsent(AppContext& context, std::shared_ptr<AppController> controller, QPointer<QWidget> window);
// What the consent reads, asks and rolls back (the tests drive it too).
struct LanConsentPorts lanConsentPorts(AppContext& context, std::weak_ptr<AppController> controller,
                                       QPointer<QWidget> window);
// The panel under the allow-LAN row: the address other devices enter.
void installLanPanel(AppContext& context, StateContainer& state);
// The root's end: the services stop following its state.
void removeLanServices(AppContext& context);

// The conflict scan's result and the proxy service's take-over flags as the
// dashboard's banner and warning show them, and the scanners joined to the
// system proxy: its conflict state, its rescan, its warning's reset.
struct NetEnvProxy {
  ConflictSources conflicts;
  TakeOverSources takeOver;
  QList<std::shared_ptr<void>> watches;
  // The lane's read-back verdict changed.
  void applyFailedChanged(bool failed);
  std::weak_ptr<AppController> controller;
};
// The scanners' joins, handed to the network environment's install.
void joinEnvScanners(AppContext& context, std::weak_ptr<AppController> controller, NetworkEnvironmentDeps& deps);
std::unique_ptr<NetEnvProxy> composeNetEnvProxy(AppContext& context, std::shared_ptr<AppController> controller);
// The banner's and the warning's sources and actions on the dashboard.
void joinNetEnvHome(AppContext& context, NetEnvProxy& proxy, HomeContext& home, QPointer<MainWindow> window);


// The trusted Wi-Fi page over the network watch's sampler; none while no
// watch stands.
QWidget* newTrustedWifiPage(AppContext& context);
// What the LAN devices page, banner and chip read; the page opens as a sub-page.
struct LanViewSources lanViewSources(AppContext& context, std::function<void(QWidget*)> pushSubPage);
// The dashboard's trusted network card (its "管理可信网络" pushes the page),
// the LAN quota banner and the LAN chip.
void joinNetEnvHomeCards(AppContext& context, class DashboardCards& cards, std::function<void(QWidget*)> pushSubPage);
// Tools → account → "可信 Wi‑Fi".
void addNetEnvAccountEntries(AppContext& context);

// The shell's environment-blocker cards over the visible findings; a
// card's close dismisses its finding in the scanner.
std::function<QWidget*(QWidget* parent)> environmentBlockerCards(AppContext& context, StateContainer& state);


}  // namespace quorvex
