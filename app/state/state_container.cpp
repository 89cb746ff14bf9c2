#include "state/state_container.h"

#include "foundation/json/value_semantics.h"

namespace quorvex {

AppState initialAppState(Brightness brightness, int version) {
  AppState state;
  state.brightness = brightness;
  state.version = version;
  return state;
}

StateContainer::StateContainer() {
  systemBrightnessProvider.set(Brightness::dark);
  followProfilesStream();
}

StateContainer::StateContainer(const AppState& app, const Config& config) {
  seed(app, config);
}

void StateContainer::seed(const AppState& app, const Config& config) {
  initProvider.set(app.isInit);
  backBlockProvider.set(app.backBlock);
  currentPageLabelProvider.set(app.pageLabel);
  packagesProvider.set(app.packages);
  sortNumProvider.set(app.sortNum);
  viewSizeProvider.set(app.viewSize);
  sideWidthProvider.set(app.sideWidth);
  delayDataSourceProvider.set(app.delayMap);
  groupsProvider.set(app.groups);
  checkIpNumProvider.set(app.checkIpNum);
  systemBrightnessProvider.set(app.brightness);
  runTimeProvider.set(app.runTime);
  providersProvider.set(app.providers);
  localIpProvider.set(app.localIp);
  requestsProvider.set(app.requests);
  versionProvider.set(app.version);
  logsProvider.set(app.logs);
  trafficsProvider.set(app.traffics);
  totalTrafficProvider.set(app.totalTraffic);
  realTunEnableProvider.set(app.realTunEnable);
  systemUiOverlayStyleStateProvider.set(app.systemUiOverlayStyle);
  coreStatusProvider.set(app.coreStatus);

  appSettingProvider.set(config.appSettingProps);
  windowSettingProvider.set(config.windowProps);
  vpnSettingProvider.set(config.vpnProps);
  networkSettingProvider.set(config.networkProps);
  themeSettingProvider.set(config.themeProps);
  currentProfileIdProvider.set(config.currentProfileId);
  davSettingProvider.set(config.davProps);
  overrideDnsProvider.set(config.overrideDns);
  hotKeyActionsProvider.set(config.hotKeyActions);
  proxiesStyleSettingProvider.set(config.proxiesStyleProps);
  patchClashConfigProvider.set(config.patchClashConfig);
  excludeSSIDsProvider.set(config.excludeSSIDs);
}

Config StateContainer::readConfigState() const {
  Config config;
  config.currentProfileId = currentProfileIdProvider.value();
  config.overrideDns = overrideDnsProvider.value();
  config.hotKeyActions = hotKeyActionsProvider.value();
  config.appSettingProps = appSettingProvider.value();
  config.davProps = davSettingProvider.value();
  config.networkProps = networkSettingProvider.value();
  config.vpnProps = vpnSettingProvider.value();
  config.themeProps = themeSettingProvider.value();
  config.proxiesStyleProps = proxiesStyleSettingProvider.value();
  config.windowProps = windowSettingProvider.value();
  config.patchClashConfig = patchClashConfigProvider.value();
  config.excludeSSIDs = excludeSSIDsProvider.value();
  return config;
}

bool StateContainer::setDelay(const QString& url, const QString& proxy, std::optional<int> delay,
                              DelaySource source, const DelayAdjustment& adjustment) {
  if (source == DelaySource::passive) {
    if (adjustment.fresherPending && adjustment.fresherPending(proxy, url)) return false;
    if (!delay || *delay < 1) return false;
  }
  int stored = delay.value_or(kFailedDelay);
  if (stored > 0 && adjustment.adjust) stored = adjustment.adjust(proxy, stored);
  const DelayTable current = delayDataSourceProvider.value();
  const auto inner = current.constFind(url);
  if (inner != current.cend()) {
    const auto entry = inner->constFind(proxy);
    if (entry != inner->cend() && *entry == stored) return true;
  }
  DelayTable next = current;
  next[url][proxy] = stored;
  delayDataSourceProvider.set(std::move(next));
  return true;
}

std::optional<QList<ExternalProvider>> replaceProviderByName(QList<ExternalProvider> providers,
                                                             const ExternalProvider& provider) {
  for (ExternalProvider& entry : providers)
    if (entry.name == provider.name) {
      entry = provider;
      return providers;
    }
  return std::nullopt;
}

void StateContainer::followProfilesStream() {
  profilesStreamWatch_ = profilesStreamProvider.listen(
      [this](const AsyncValue<QList<Profile>>&, const AsyncValue<QList<Profile>>& next) {
        if (next.value) profilesProvider.set(*next.value);
      });
}

}  // namespace quorvex

namespace quorvex {

bool operator==(const AppState& a, const AppState& b) {
  return a.isInit == b.isInit && a.backBlock == b.backBlock && a.pageLabel == b.pageLabel &&
         a.packages == b.packages && a.sortNum == b.sortNum && a.viewSize == b.viewSize &&
         valueEquals(a.sideWidth, b.sideWidth) && a.delayMap == b.delayMap &&
         a.groups == b.groups && a.checkIpNum == b.checkIpNum && a.brightness == b.brightness &&
         a.runTime == b.runTime && a.providers == b.providers && a.localIp == b.localIp &&
         a.requests == b.requests && a.version == b.version && a.logs == b.logs &&
         a.traffics == b.traffics && a.totalTraffic == b.totalTraffic &&
         a.realTunEnable == b.realTunEnable && a.loading == b.loading &&
         a.systemUiOverlayStyle == b.systemUiOverlayStyle && a.coreStatus == b.coreStatus;
}

}  // namespace quorvex
