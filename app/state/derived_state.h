#pragma once
// The derived holders: pure functions of the container's holders, kept as
// bindings. Each reads only the fields it needs, through small projection
// holders, so a change elsewhere in a large record recomputes nothing, and
// each tells its watchers only of a new value.
//
//   DerivedState derived(state, {.isSignedIn = [&] { return auth.signedIn(); }});
//   auto watch = derived.currentGroupsStateProvider.listen(...);
//   int ms = derived.getDelayProvider.member({"HK-01", std::nullopt}).value().value_or(0);
#include <functional>
#include <optional>
#include <tuple>
#include <utility>

#include "models/enums/profiles_enums.h"
#include "state/state_container.h"

namespace quorvex {

struct DerivedStatePorts {
  // Read once per computation, never watched. Default: signed out.
  std::function<bool()> isSignedIn;
};

class DerivedState {
 public:
  DerivedState(StateContainer& state, DerivedStatePorts ports = {});
  DerivedState(const DerivedState&) = delete;
  DerivedState& operator=(const DerivedState&) = delete;

 private:
  StateContainer& s_;
  DerivedStatePorts ports_;

  // Projections first: the holders below read these.
  DerivedHolder<Mode> patchMode_;
  DerivedHolder<int> patchMixedPort_;
  DerivedHolder<bool> patchTunEnable_;
  DerivedHolder<UpdateParams> patchUpdateFields_;
  DerivedHolder<bool> networkSystemProxy_;
  DerivedHolder<QList<QString>> networkBypass_;
  DerivedHolder<RouteMode> networkRouteMode_;
  DerivedHolder<bool> networkAutoSetSystemDns_;
  DerivedHolder<QList<DashboardWidget>> dashboardWidgets_;
  DerivedHolder<QString> settingsTestUrl_;
  DerivedHolder<bool> openLogs_;
  DerivedHolder<std::tuple<bool, std::optional<QString>, bool>> traySettings_;
  DerivedHolder<ProxiesSortType> proxiesSortType_;
  DerivedHolder<ProxiesLayout> proxiesLayout_;
  DerivedHolder<ProxyCardType> proxiesCardType_;
  DerivedHolder<QList<Group>> groupsStructure_;
  DerivedHolder<bool> hasProfiles_;
  DerivedFamily<std::pair<QString, QString>, std::optional<int>> delayEntry_;

 public:
  // ---- view geometry ----------------------------------------------------
  DerivedHolder<double> viewWidthProvider;
  DerivedHolder<double> contentWidthProvider;
  DerivedHolder<ViewMode> viewModeProvider;
  DerivedHolder<bool> isMobileViewProvider;
  DerivedHolder<double> overlayTopOffsetProvider;

  // ---- run state, settings, core parameters ------------------------------
  DerivedHolder<bool> isStartProvider;
  DerivedHolder<bool> suspendProvider;
  DerivedHolder<Config> configProvider;
  DerivedFamily<HotAction, HotKeyBinding> getHotKeyActionProvider;
  DerivedHolder<UpdateParams> updateParamsProvider;
  DerivedHolder<SystemProxyIntent> systemProxyIntentProvider;
  // Always notApplicable on this desktop; recomputed with the guard and intent.
  DerivedHolder<OwnershipDecision> systemProxyWriteDecisionProvider;
  // What the system proxy follows: started and not suspended, the user's
  // switch and bypass entries, the mixed port, the ownership decision.
  DerivedHolder<ProxyState> proxyStateProvider;
  DerivedHolder<DashboardState> dashboardStateProvider;
  // (initialised, checkIpNum, network detection shown)
  DerivedHolder<std::tuple<bool, int, bool>> checkIpProvider;
  // (TUN really running while started, autoSetSystemDns)
  DerivedHolder<std::tuple<bool, bool>> autoSetSystemDnsStateProvider;
  // (on the proxies page, sortNum, sort type)
  DerivedHolder<std::tuple<bool, int, ProxiesSortType>> needUpdateGroupsProvider;

  // ---- groups, profiles, selections -------------------------------------
  DerivedHolder<GroupsState> currentGroupsStateProvider;
  DerivedFamily<QString, GroupsState> filterGroupsStateProvider;
  DerivedHolder<int> getProxiesColumnsProvider;
  DerivedHolder<ProfilesState> profilesStateProvider;
  DerivedHolder<std::optional<Profile>> currentProfileProvider;
  DerivedFamily<std::optional<qint64>, std::optional<Profile>> profileProvider;
  DerivedFamily<std::optional<qint64>, OverwriteType> overwriteTypeProvider;
  DerivedHolder<OrderedMap<QString, QString>> selectedMapProvider;
  DerivedHolder<OrderedSet<QString>> unfoldSetProvider;
  DerivedHolder<ProxiesListState> proxiesListStateProvider;
  // (group name, query)
  DerivedFamily<std::pair<QString, QString>, ProxyGroupSelectorState>
      proxyGroupSelectorStateProvider;
  DerivedFamily<QString, std::optional<QString>> getProxyNameProvider;
  DerivedFamily<QString, std::optional<QString>> getSelectedProxyNameProvider;
  DerivedFamily<QString, SelectedProxyState> realSelectedProxyStateProvider;
  DerivedFamily<std::optional<QString>, QString> realTestUrlProvider;
  // (proxy name, test address or none)
  DerivedFamily<std::tuple<QString, std::optional<QString>>, std::optional<int>> getDelayProvider;
  DerivedHolder<GroupsLoadStatus> groupsLoadStatusProvider;
  DerivedHolder<TrayState> trayStateProvider;

  // ---- navigation --------------------------------------------------------
 private:
  DerivedHolder<bool> hasGroups_;

 public:
  DerivedHolder<NavigationItemsState> navigationItemsStateProvider;
  DerivedHolder<NavigationItemsState> currentNavigationItemsStateProvider;
  DerivedHolder<NavigationState> navigationStateProvider;
  DerivedHolder<MoreToolsSelectorState> moreToolsSelectorStateProvider;

  // Read operations other code calls by name.
  bool readIsStartState() const { return isStartProvider.value(); }
  Config readConfigState() const { return configProvider.value(); }
  QList<Group> readCurrentGroupsState() const { return currentGroupsStateProvider.value().value; }
  std::optional<Profile> readCurrentProfileState() const { return currentProfileProvider.value(); }
};

inline constexpr double kDesktopOverlayTopOffset = 96;

}  // namespace quorvex
