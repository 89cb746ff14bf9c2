/*
 * Builds a graph of computed values over the state container, from view widths and core parameters
 * to the tray and the navigation. The first holders project single fields out of large settings
 * records; the later ones combine those projections with container values and with each other. A
 * read made inside a lambda also ties the holder to what it read, so a change travels down the
 * graph and stops where a recomputed value comes out equal. Holders are declared after the ones
 * they read, and a new one has to keep to that order. Family holders do the same work once per
 * key, such as a profile id, a group name or a query.
 */
#include "state/derived_state.h"

#include "state/group_rules.h"

namespace quorvex {

namespace {

// Gives none both for an absent id and for an id that no profile in the list carries, so callers
// can't tell the two apart. The profile is returned as a copy, which stays valid when the list
// changes.
std::optional<Profile> profileWithId(const QList<Profile>& profiles, std::optional<qint64> id) {
  if (!id) return std::nullopt;
  for (const Profile& profile : profiles)
    if (profile.id == *id) return profile;
  return std::nullopt;
}

}  // namespace

// The lambdas capture this, so the object must stay at one address; that is why copying is
// deleted. The container is held by reference and must outlive the object. A change of the mixed
// port, for example, reruns the mode projection as well, but the mode comes out equal and nothing
// that reads only the mode is woken.
DerivedState::DerivedState(StateContainer& state, DerivedStatePorts ports)
    : s_(state),
      ports_(std::move(ports)),
      patchMode_(QStringLiteral("patch.mode"),
                 [this] { return s_.patchClashConfigProvider.value().mode; }),
      patchMixedPort_(QStringLiteral("patch.mixed-port"),
                      [this] { return s_.patchClashConfigProvider.value().mixedPort; }),
      patchTunEnable_(QStringLiteral("patch.tun.enable"),
                      [this] { return s_.patchClashConfigProvider.value().tun.enable; }),
      patchUpdateFields_(QStringLiteral("patch.update"),
                         [this] {
                           // Route mode and sign-in are applied by updateParamsProvider.
                           return updateParamsOf(s_.patchClashConfigProvider.value(),
                                                 RouteMode::config, false);
                         }),
      networkSystemProxy_(QStringLiteral("network.systemProxy"),
                          [this] { return s_.networkSettingProvider.value().systemProxy; }),
      networkBypass_(QStringLiteral("network.bypassDomain"),
                     [this] { return s_.networkSettingProvider.value().bypassDomain; }),
      networkRouteMode_(QStringLiteral("network.routeMode"),
                        [this] { return s_.networkSettingProvider.value().routeMode; }),
      networkAutoSetSystemDns_(
          QStringLiteral("network.autoSetSystemDns"),
          [this] { return s_.networkSettingProvider.value().autoSetSystemDns; }),
      dashboardWidgets_(QStringLiteral("settings.dashboardWidgets"),
                        [this] { return s_.appSettingProvider.value().dashboardWidgets; }),
      settingsTestUrl_(QStringLiteral("settings.testUrl"),
                       [this] { return s_.appSettingProvider.value().testUrl; }),
      openLogs_(QStringLiteral("settings.openLogs"),
                [this] { return s_.appSettingProvider.value().openLogs; }),
      traySettings_(QStringLiteral("settings.tray"),
                    [this] {
                      // The tray builder unpacks this tuple by position, so the order here must
                      // match the one there. The first and last elements are both bool, and
                      // swapping them on one side would still compile.
                      const AppSettingProps props = s_.appSettingProvider.value();
                      return std::make_tuple(props.autoLaunch, props.locale, props.showTrayTitle);
                    }),
      proxiesSortType_(QStringLiteral("proxiesStyle.sortType"),
                       [this] { return s_.proxiesStyleSettingProvider.value().sortType; }),
      proxiesLayout_(QStringLiteral("proxiesStyle.layout"),
                     [this] { return s_.proxiesStyleSettingProvider.value().layout; }),
      proxiesCardType_(QStringLiteral("proxiesStyle.cardType"),
                       [this] { return s_.proxiesStyleSettingProvider.value().cardType; }),
      groupsStructure_(QStringLiteral("groups.structure"),
                       [this] { return groupsStructure(s_.groupsProvider.value()); }),
      hasProfiles_(QStringLiteral("profiles.notEmpty"),
                   [this] { return !s_.profilesProvider.value().isEmpty(); }),
      delayEntry_(QStringLiteral("delay.entry"),
                  [this](const std::pair<QString, QString>& key) -> std::optional<int> {
                    // The local table keeps the data alive while the two iterators point into it.
                    // The lookup goes by test address first and proxy name second. None means that
                    // there is no entry for the pair, which differs from a stored delay of 0.
                    const DelayTable table = s_.delayDataSourceProvider.value();
                    const auto inner = table.constFind(key.first);
                    if (inner == table.cend()) return std::nullopt;
                    const auto entry = inner->constFind(key.second);
                    if (entry == inner->cend()) return std::nullopt;
                    return *entry;
                  }),
      viewWidthProvider(QStringLiteral("viewWidthProvider"),
                        [this] { return s_.viewSizeProvider.value().width(); }),
      contentWidthProvider(
          QStringLiteral("contentWidthProvider"),
          [this] { return viewWidthProvider.value() - s_.sideWidthProvider.value(); }),
      viewModeProvider(QStringLiteral("viewModeProvider"),
                       [this] { return viewModeForWidth(viewWidthProvider.value()); }),
      isMobileViewProvider(QStringLiteral("isMobileViewProvider"),
                           [this] { return viewModeProvider.value() == ViewMode::mobile; }),
      overlayTopOffsetProvider(QStringLiteral("overlayTopOffsetProvider"),
                               [this] {
                                 (void)isMobileViewProvider.value();
                                 (void)s_.versionProvider.value();
                                 (void)s_.viewSizeProvider.value();
                                 // The result is 96 whatever the three reads above return. They
                                 // only tie the holder to those values, and since the number stays
                                 // equal its watchers are not told.
                                 return kDesktopOverlayTopOffset;
                               }),
      isStartProvider(QStringLiteral("isStartProvider"),
                      [this] { return s_.runTimeProvider.value().has_value(); }),
      suspendProvider(QStringLiteral("suspendProvider"),
                      [this] {
                        // Suspension concerns the system proxy alone. It is ruled out when that
                        // switch is off, when TUN is set on, or when TUN is really running even
                        // though the setting says otherwise.
                        if (!networkSystemProxy_.value() || patchTunEnable_.value() ||
                            s_.realTunEnableProvider.value())
                          return false;
                        // Without a known network name nothing is suspended. With the name
                        // "Office" and "Office" in the excluded list the result is true; the
                        // comparison is exact, so "office" in the list would not match.
                        const std::optional<QString> ssid = s_.currentSSIDProvider.value();
                        return ssid.has_value() && s_.excludeSSIDsProvider.value().contains(*ssid);
                      }),
      configProvider(QStringLiteral("configProvider"), [this] { return s_.readConfigState(); }),
      getHotKeyActionProvider(QStringLiteral("getHotKeyActionProvider"),
                              [this](const HotAction& action) {
                                // The first binding stored for the action wins; a later duplicate
                                // is never reached.
                                for (const HotKeyBinding& binding : s_.hotKeyActionsProvider.value())
                                  if (binding.action == action) return binding;
                                // An action without a stored binding still gets a record that
                                // names it, with the other fields at their defaults, so a caller
                                // can edit and store the result directly.
                                HotKeyBinding fresh;
                                fresh.action = action;
                                return fresh;
                              }),
      updateParamsProvider(QStringLiteral("updateParamsProvider"),
                           [this] {
                             // The projection was computed with a fixed route mode and as signed
                             // out, so its result is not ready for the core until the steps below
                             // have run on this copy.
                             UpdateParams params = patchUpdateFields_.value();
                             // Nothing listens beyond this machine before the
                             // user agreed to share.
                             params.allowLan = params.allowLan && s_.lanShareAcknowledgedProvider.value();
                             // The route mode lives in the network settings and not in the patch
                             // configuration, so it is read through its own projection and worked
                             // into the TUN part here.
                             params.tun =
                                 applyRouteModeToTun(params.tun, networkRouteMode_.value());
                             // Being signed in closes the external controller whatever the
                             // settings say. An unset port counts as signed out. Signing in does
                             // not by itself rerun this computation; the answer is taken anew when
                             // one of the watched inputs changes.
                             if (ports_.isSignedIn && ports_.isSignedIn())
                               params.externalController = ExternalControllerStatus::close;
                             return params;
                           }),
      systemProxyIntentProvider(
          QStringLiteral("systemProxyIntent"),
          [this] {
            const bool started = isStartProvider.value();
            const bool systemProxy = networkSystemProxy_.value();
            // The two wanted flags differ only during a suspension. Started, with the switch on
            // and an excluded network joined, gives wanted false and wantedIgnoringSuspension
            // true; with the switch off both are false. A reader can thus tell a pause from the
            // user's own choice.
            SystemProxyIntent intent;
            intent.wanted = started && !suspendProvider.value() && systemProxy;
            intent.wantedIgnoringSuspension = started && systemProxy;
            // Only the connected status counts; a core in any other status reads as not connected.
            intent.coreConnected = s_.coreStatusProvider.value() == CoreStatus::connected;
            intent.port = patchMixedPort_.value();
            return intent;
          }),
      systemProxyWriteDecisionProvider(QStringLiteral("systemProxyWriteDecision"),
                                       [this] {
                                         (void)s_.systemProxyWriteGuardProvider.value();
                                         (void)systemProxyIntentProvider.value();
                                         return OwnershipDecision{};
                                       }),
      proxyStateProvider(QStringLiteral("proxyStateProvider"),
                         [this] {
                           ProxyState state;
                           // A core gone while recovery restarts it or gave up
                           // on it, or one running without the configuration
                           // it refused, is no place for the desktop's traffic.
                           const bool coreGone =
                               s_.startupRecoveryStateProvider.value() !=
                                   CoreRecoveryUiState::idle &&
                               s_.coreStatusProvider.value() != CoreStatus::connected;
                           // Both conditions are needed for the core to count as gone. Recovery
                           // running with the core not connected gives false here; recovery
                           // running with the core connected gives true unless the configuration
                           // was not pushed. With recovery idle, a core that is not connected does
                           // not by itself turn this off.
                           const bool coreServes = !coreGone && !s_.configNotPushedProvider.value();
                           // This isStart is narrower than isStartProvider: a suspended start, or
                           // a core that does not serve, reads as not started. The user's switch
                           // is still passed on unchanged in systemProxy, so the two must be read
                           // together.
                           state.isStart = isStartProvider.value() && !suspendProvider.value() &&
                                           coreServes;
                           state.systemProxy = networkSystemProxy_.value();
                           state.bypass = networkBypass_.value();
                           state.port = patchMixedPort_.value();
                           state.ownership = systemProxyWriteDecisionProvider.value();
                           return state;
                         }),
      dashboardStateProvider(
          QStringLiteral("dashboardStateProvider"),
          [this] {
            // The width itself is part of the state, so each change of the content width gives the
            // dashboard's watchers a new value.
            return DashboardState{dashboardWidgets_.value(), contentWidthProvider.value()};
          }),
      checkIpProvider(QStringLiteral("checkIpProvider"),
                      [this] {
                        // Raising checkIpNum is enough to wake the watchers: (true, 3, true)
                        // becomes (true, 4, true). A change of width reruns this through the
                        // dashboard state but leaves the tuple equal, so it triggers nothing.
                        return std::make_tuple(
                            s_.initProvider.value(), s_.checkIpNumProvider.value(),
                            dashboardStateProvider.value().dashboardWidgets.contains(
                                DashboardWidget::networkDetection));
                      }),
      autoSetSystemDnsStateProvider(
          QStringLiteral("autoSetSystemDnsStateProvider"),
          [this] {
            // Uses the TUN that really runs and not the setting. If it is still reported running
            // after a stop, the first element is already false.
            return std::make_tuple(isStartProvider.value() && s_.realTunEnableProvider.value(),
                                   networkAutoSetSystemDns_.value());
          }),
      needUpdateGroupsProvider(QStringLiteral("needUpdateGroupsProvider"),
                               [this] {
                                 // Any of the three parts can wake the watchers, leaving the
                                 // proxies page included, so a watcher has to look at the first
                                 // element before it acts on the others.
                                 return std::make_tuple(
                                     s_.currentPageLabelProvider.value() == PageLabel::proxies,
                                     s_.sortNumProvider.value(), proxiesSortType_.value());
                               }),
      currentGroupsStateProvider(
          QStringLiteral("currentGroupsStateProvider"),
          [this] {
            // Reads the structure projection and not groupsProvider, so an update of the groups
            // that leaves their structure equal does not reach the lists, the tray or the load
            // status built on this holder.
            return GroupsState{shownGroups(patchMode_.value(), groupsStructure_.value())};
          }),
      filterGroupsStateProvider(
          QStringLiteral("filterGroupsStateProvider"),
          [this](const QString& query) {
            // The filter works on the groups already chosen for the current mode, so a query can't
            // bring back a group that the mode hides.
            return GroupsState{filterGroups(currentGroupsStateProvider.value().value, query)};
          }),
      getProxiesColumnsProvider(
          QStringLiteral("getProxiesColumnsProvider"),
          [this] { return proxiesColumns(contentWidthProvider.value(), proxiesLayout_.value()); }),
      profilesStateProvider(QStringLiteral("profilesStateProvider"),
                            [this] {
                              // The column count goes in and the width does not: a resize that
                              // keeps the same number of columns leaves the state equal and
                              // redraws nothing.
                              return ProfilesState{s_.profilesProvider.value(),
                                                   s_.currentProfileIdProvider.value(),
                                                   profilesColumns(contentWidthProvider.value())};
                            }),
      currentProfileProvider(QStringLiteral("currentProfileProvider"),
                             [this] {
                               // While the current id names a profile that is not in the list, the
                               // result is none, and it fills in by itself once the list contains
                               // that profile.
                               return profileWithId(s_.profilesProvider.value(),
                                                    s_.currentProfileIdProvider.value());
                             }),
      profileProvider(QStringLiteral("profileProvider"),
                      [this](const std::optional<qint64>& id) {
                        return profileWithId(s_.profilesProvider.value(), id);
                      }),
      overwriteTypeProvider(QStringLiteral("overwriteTypeProvider"),
                            [this](const std::optional<qint64>& id) {
                              // Goes through the family member for the same id, so the search is
                              // shared with other readers of that profile. An absent or unknown id
                              // falls back to the standard type.
                              const std::optional<Profile> profile =
                                  profileProvider.member(id).value();
                              return profile ? profile->overwriteType : OverwriteType::standard;
                            }),
      selectedMapProvider(QStringLiteral("selectedMapProvider"),
                          [this] {
                            // Without a current profile the map is empty, so later lookups simply
                            // find no stored choice and need no check of their own.
                            const std::optional<Profile> profile = currentProfileProvider.value();
                            return profile ? profile->selectedMap : OrderedMap<QString, QString>();
                          }),
      unfoldSetProvider(QStringLiteral("unfoldSetProvider"),
                        [this] {
                          const std::optional<Profile> profile = currentProfileProvider.value();
                          return profile ? profile->unfoldSet : OrderedSet<QString>();
                        }),
      proxiesListStateProvider(
          QStringLiteral("proxiesListStateProvider"),
          [this] {
            // The query selects which family member is read: typing "hk" makes this holder follow
            // the member for "hk", and its result is shared with other readers of the same query.
            const QString query = s_.queryProvider.member(QueryTag::proxies).value();
            return ProxiesListState{filterGroupsStateProvider.member(query).value().value,
                                    unfoldSetProvider.value(), proxiesCardType_.value(),
                                    getProxiesColumnsProvider.value()};
          }),
      proxyGroupSelectorStateProvider(
          QStringLiteral("proxyGroupSelectorStateProvider"),
          [this](const std::pair<QString, QString>& key) {
            // The style, the sort number and the columns are filled in before the group is looked
            // for, so an unknown group name still gives a usable state, only with no proxies in
            // it.
            ProxyGroupSelectorState out;
            const ProxiesStyleProps style = s_.proxiesStyleSettingProvider.value();
            out.proxiesSortType = style.sortType;
            out.proxyCardType = style.cardType;
            out.sortNum = s_.sortNumProvider.value();
            out.columns = getProxiesColumnsProvider.value();
            for (const Group& group : currentGroupsStateProvider.value().value) {
              if (group.name != key.first) continue;
              out.testUrl = group.testUrl;
              out.groupType = group.type;
              // The query is lowered once and each name as it is compared, so "hk" finds "HK-01".
              // An empty query keeps all members. They stay in the group's own order; the sort
              // type is only handed on in the state.
              const QString needle = key.second.toLower();
              for (const Proxy& member : group.all)
                if (needle.isEmpty() || member.name.toLower().contains(needle))
                  out.proxies.append(member);
              // Group names are matched exactly and the first match ends the search, so members of
              // a second group with the same name are not mixed in.
              break;
            }
            return out;
          }),
      getProxyNameProvider(QStringLiteral("getProxyNameProvider"),
                           [this](const QString& group) -> std::optional<QString> {
                             // The local map must live until the return, because find gives a
                             // pointer into it; the value is copied out before the map goes away.
                             const OrderedMap<QString, QString> map = selectedMapProvider.value();
                             const QString* stored = map.find(group);
                             if (!stored) return std::nullopt;
                             return *stored;
                           }),
      getSelectedProxyNameProvider(QStringLiteral("getSelectedProxyNameProvider"),
                                   [this](const QString& name) -> std::optional<QString> {
                                     // Only the stored choice is fetched here; the group itself
                                     // decides below which member counts as selected, and it is
                                     // also asked when nothing was stored.
                                     const std::optional<QString> stored =
                                         getProxyNameProvider.member(name).value();
                                     for (const Group& group : s_.groupsProvider.value())
                                       if (group.name == name)
                                         return selectedMemberOf(group, stored.value_or(QString()));
                                     // A name that belongs to no group gives none, even if the
                                     // profile still stores a choice for it.
                                     return std::nullopt;
                                   }),
      realSelectedProxyStateProvider(QStringLiteral("realSelectedProxyStateProvider"),
                                     [this](const QString& name) {
                                       // Takes the full group list and the stored choices
                                       // together, so a change in either one resolves the name
                                       // again.
                                       return resolveSelectedProxy(name, s_.groupsProvider.value(),
                                                                   selectedMapProvider.value());
                                     }),
      realTestUrlProvider(QStringLiteral("realTestUrlProvider"),
                          [this](const std::optional<QString>& url) {
                            return firstNonBlankText(url, {settingsTestUrl_.value()});
                          }),
      getDelayProvider(
          QStringLiteral("getDelayProvider"),
          [this](const std::tuple<QString, std::optional<QString>>& key) -> std::optional<int> {
            // The test address is settled in order: the one of the resolved proxy, then the one in
            // the key, then the one from the settings. For {"HK-01", none} with no address of its
            // own, the settings' address is used.
            const SelectedProxyState resolved =
                realSelectedProxyStateProvider.member(std::get<0>(key)).value();
            const QString url = realTestUrlProvider.member(std::get<1>(key)).value();
            const QString address = firstNonBlankText(resolved.testUrl, {url});
            // The lookup uses the resolved name and not the name asked for, so asking for a group
            // gives the delay of the proxy it resolves to. The pair must be address first, as the
            // delay table is nested that way.
            return delayEntry_.member({address, resolved.proxyName}).value();
          }),
      groupsLoadStatusProvider(QStringLiteral("groupsLoadStatus"),
                               [this] {
                                 // The checks run from the most basic cause to the least, and the
                                 // first that applies decides, so their order is part of the
                                 // result. With no profile chosen, nothing about the core matters.
                                 if (!s_.currentProfileIdProvider.value())
                                   return GroupsLoadStatus::profileMissing;
                                 if (!s_.initProvider.value() || s_.applyPreparingProvider.value())
                                   return GroupsLoadStatus::loading;
                                 // Recovery is looked at before the groups: a list left over from
                                 // before the core was lost shows as loading or unreachable, not
                                 // as ready. Idle decides nothing and lets the checks below go on.
                                 switch (s_.startupRecoveryStateProvider.value()) {
                                   case CoreRecoveryUiState::recovering:
                                     return GroupsLoadStatus::loading;
                                   case CoreRecoveryUiState::failed:
                                     return GroupsLoadStatus::coreUnreachable;
                                   case CoreRecoveryUiState::idle:
                                     break;
                                 }
                                 // From here on an existing list wins: a refresh in progress or an
                                 // unreachable core does not replace groups that can already be
                                 // shown.
                                 if (!currentGroupsStateProvider.value().value.isEmpty())
                                   return GroupsLoadStatus::ready;
                                 // The remaining checks explain an empty list. Unreachable comes
                                 // before loading, so with both flags set the result is
                                 // coreUnreachable; loading in turn comes before a configuration
                                 // that was not pushed.
                                 if (s_.coreIpcUnreachableProvider.value())
                                   return GroupsLoadStatus::coreUnreachable;
                                 if (s_.groupsLoadingProvider.value())
                                   return GroupsLoadStatus::loading;
                                 if (s_.configNotPushedProvider.value())
                                   return GroupsLoadStatus::configNotPushed;
                                 // Reached only when no flag explains the missing groups, so the
                                 // list really is empty.
                                 return GroupsLoadStatus::empty;
                               }),
      trayStateProvider(QStringLiteral("trayStateProvider"),
                        [this] {
                          TrayState tray;
                          tray.mode = patchMode_.value();
                          tray.port = patchMixedPort_.value();
                          tray.tunEnable = patchTunEnable_.value();
                          // Unpacks by position and must keep the order in which the projection
                          // packed the three fields.
                          std::tie(tray.autoLaunch, tray.locale, tray.showTrayTitle) =
                              traySettings_.value();
                          tray.systemProxy = networkSystemProxy_.value();
                          // The tray shows the plain run state: during a suspension it still reads
                          // as started, unlike the state that the system proxy follows. Its TUN
                          // flag likewise comes from the setting and not from the TUN that really
                          // runs.
                          tray.isStart = isStartProvider.value();
                          tray.brightness = s_.systemBrightnessProvider.value();
                          tray.groups = currentGroupsStateProvider.value().value;
                          tray.selectedMap = selectedMapProvider.value();
                          return tray;
                        }),
      hasGroups_(QStringLiteral("groups.notEmpty"),
                 [this] { return !currentGroupsStateProvider.value().value.isEmpty(); }),
      navigationItemsStateProvider(
          QStringLiteral("navigationItemsStateProvider"),
          [this] {
            const bool initialised = s_.initProvider.value();
            // Until initialisation is done only the profiles count. With no profiles but some
            // groups present, the result is false before it and true after it.
            const bool hasProxies =
                initialised ? (hasProfiles_.value() || hasGroups_.value()) : hasProfiles_.value();
            return NavigationItemsState{buildNavigationItems(hasProxies, openLogs_.value())};
          }),
      currentNavigationItemsStateProvider(
          QStringLiteral("currentNavigationItemsStateProvider"),
          [this] {
            // Cuts the full item list down for the view width. The full list stays in its own
            // holder, because the tools list below needs it whole.
            return NavigationItemsState{itemsForViewWidth(
                navigationItemsStateProvider.value().value, viewWidthProvider.value())};
          }),
      navigationStateProvider(
          QStringLiteral("navigationStateProvider"),
          [this] {
            NavigationState nav;
            nav.pageLabel = s_.currentPageLabelProvider.value();
            nav.navigationItems = currentNavigationItemsStateProvider.value().value;
            nav.viewMode = viewModeProvider.value();
            nav.locale = s_.appSettingProvider.value().locale;
            // Must come after the items and the page label are set, as it looks for the label in
            // those items. The index refers to the list cut for the width, so the same page can
            // have another index in a wider window.
            nav.currentIndex = navigationIndexOf(nav.navigationItems, nav.pageLabel);
            return nav;
          }),
      moreToolsSelectorStateProvider(QStringLiteral("moreToolsSelectorStateProvider"), [this] {
        // Starts from the full item list and not from the one cut for the width, so items dropped
        // there are still in its input; the view mode then decides.
        return MoreToolsSelectorState{
            moreToolsItems(navigationItemsStateProvider.value().value, viewModeProvider.value())};
      }) {}

}  // namespace quorvex
