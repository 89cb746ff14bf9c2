#pragma once
// The state container: every global state holder of the client in one
// object that the application controller owns for the life of the process.
//
//   StateContainer state(initialAppState(Brightness::dark, 42), storedConfig);
//   state.groupsProvider.set(groups);
//   appendToListState(state.logsProvider, entry);
//   auto watch = state.currentPageLabelProvider.listen([](auto prev, auto next) { ... });
//
// Holders are named after their role with the suffix "Provider". The
// runtime holders start from AppState, the settings holders from the stored
// Config; nothing else keeps a second copy of this state.
#include <QList>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <optional>

#include "core/core_proxies.h"
#include "models/config.h"
#include "models/conflict_result.h"
#include "models/diagnostic_report.h"
#include "models/connection_records.h"
#include "models/core_params.h"
#include "models/enums/screen_enums.h"
#include "models/enums/service_enums.h"
#include "models/profile.h"
#include "state/app_state.h"
#include "state/async_value.h"
#include "state/proxy_state.h"
#include "state/state_holder.h"
#include "state/state_records.h"

namespace quorvex {

// What line selection may say about a delay before it is stored. Without a
// hook nothing is pending and delays are stored as measured.
struct DelayAdjustment {
  std::function<bool(const QString& proxy, const QString& url)> fresherPending;
  std::function<int(const QString& proxy, int delay)> adjust;
};

class StateContainer {
 public:
  // Every holder at its own initial value (holders made without start-up).
  StateContainer();
  // The running client's container: runtime holders from `app`, the twelve
  // settings holders from `config`.
  StateContainer(const AppState& app, const Config& config);
  StateContainer(const StateContainer&) = delete;
  StateContainer& operator=(const StateContainer&) = delete;

  // ---- runtime holders, seeded from AppState ------------------------------
  StateHolder<bool> initProvider{QStringLiteral("initProvider"), false};
  StateHolder<bool> backBlockProvider{QStringLiteral("backBlockProvider"), false};
  StateHolder<PageLabel> currentPageLabelProvider{QStringLiteral("currentPageLabelProvider"),
                                                  PageLabel::dashboard};
  StateHolder<QList<QString>> packagesProvider{
      QStringLiteral("packagesProvider"), {}, NotifyRule::onEveryStore};
  StateHolder<int> sortNumProvider{QStringLiteral("sortNumProvider"), 0};
  StateHolder<QSizeF> viewSizeProvider{QStringLiteral("viewSizeProvider"), QSizeF(0, 0)};
  StateHolder<double> sideWidthProvider{QStringLiteral("sideWidthProvider"), 0.0};
  StateHolder<DelayTable> delayDataSourceProvider{
      QStringLiteral("delayDataSourceProvider"), {}, NotifyRule::onEveryStore};
  StateHolder<QList<Group>> groupsProvider{
      QStringLiteral("groupsProvider"), {}, NotifyRule::onEveryStore};
  StateHolder<int> checkIpNumProvider{QStringLiteral("checkIpNumProvider"), 0};
  StateHolder<Brightness> systemBrightnessProvider{QStringLiteral("systemBrightnessProvider"),
                                                   Brightness::dark};
  StateHolder<std::optional<qint64>> runTimeProvider{QStringLiteral("runTimeProvider"),
                                                     std::nullopt};
  StateHolder<QList<ExternalProvider>> providersProvider{
      QStringLiteral("providersProvider"), {}, NotifyRule::onEveryStore};
  StateHolder<std::optional<QString>> localIpProvider{QStringLiteral("localIpProvider"),
                                                      std::nullopt};
  StateHolder<CappedList<TrackerInfo>> requestsProvider{QStringLiteral("requestsProvider"),
                                                        CappedList<TrackerInfo>(kOwnRequestCap)};
  StateHolder<int> versionProvider{QStringLiteral("versionProvider"), 0};
  StateHolder<CappedList<Log>> logsProvider{QStringLiteral("logsProvider"),
                                            CappedList<Log>(kOwnLogCap)};
  StateHolder<CappedList<Traffic>> trafficsProvider{QStringLiteral("trafficsProvider"),
                                                    CappedList<Traffic>(kOwnTrafficCap)};
  StateHolder<Traffic> totalTrafficProvider{QStringLiteral("totalTrafficProvider"), Traffic{}};
  StateHolder<bool> realTunEnableProvider{QStringLiteral("realTunEnableProvider"), false};
  StateHolder<SystemUiOverlayStyle> systemUiOverlayStyleStateProvider{
      QStringLiteral("systemUiOverlayStyleStateProvider"), {}};
  StateHolder<CoreStatus> coreStatusProvider{QStringLiteral("coreStatusProvider"),
                                             CoreStatus::disconnected};

  // ---- other runtime holders ---------------------------------------------
  StateHolder<std::optional<QString>> currentSSIDProvider{QStringLiteral("currentSSIDProvider"),
                                                          std::nullopt};
  StateHolder<TrustedWifiSamplerSnapshot> trustedWifiSnapshotProvider{
      QStringLiteral("trustedWifiSnapshotProvider"), TrustedWifiSamplerSnapshot{}};
  StateHolder<NetworkDetectionState> networkDetectionProvider{
      QStringLiteral("networkDetectionProvider"), NetworkDetectionState{}};
  // A background groups refresh of the current apply is running.
  StateHolder<bool> groupsLoadingProvider{QStringLiteral("groupsLoadingProvider"), false};
  // An apply is preparing the configuration.
  StateHolder<bool> applyPreparingProvider{QStringLiteral("applyPreparingProvider"), false};
  // What the proxies page's load status also follows: the start-up
  // recovery, the core link's health and whether the current core
  // generation still lacks its configuration. Their owners write them.
  StateHolder<CoreRecoveryUiState> startupRecoveryStateProvider{
      QStringLiteral("startupRecoveryStateProvider"), CoreRecoveryUiState::idle};
  StateHolder<bool> coreIpcUnreachableProvider{QStringLiteral("coreIpcUnreachableProvider"), false};
  StateHolder<bool> configNotPushedProvider{QStringLiteral("configNotPushedProvider"), false};
  // Written by the system-proxy control; the ownership decision follows it.
  StateHolder<SystemProxyWriteGuard> systemProxyWriteGuardProvider{
      QStringLiteral("systemProxyWriteGuard"), SystemProxyWriteGuard{}};
  // The last desktop proxy write could not be confirmed by reading it back.
  StateHolder<bool> systemProxyUnconfirmedProvider{QStringLiteral("systemProxyUnconfirmedProvider"), false};
  // The environment findings the dashboard shows (warnings and worse, not
  // dismissed), and the proxy-conflict scan's last result.
  StateHolder<QList<EnvBlockerResult>> envBlockerFindingsProvider{QStringLiteral("envBlockerFindingsProvider"), {}};
  StateHolder<ConflictResult> proxyConflictResultProvider{QStringLiteral("proxyConflictResultProvider"),
                                                          ConflictResult{}};
  // The user agreed that LAN clients use up device slots: only then does
  // the core hear of LAN access.
  StateHolder<bool> lanShareAcknowledgedProvider{QStringLiteral("lanShareAcknowledgedProvider"), false};

  // ---- settings holders, seeded from Config -------------------------------
  StateHolder<AppSettingProps> appSettingProvider{QStringLiteral("appSettingProvider"), {}};
  StateHolder<WindowProps> windowSettingProvider{QStringLiteral("windowSettingProvider"), {}};
  StateHolder<VpnProps> vpnSettingProvider{QStringLiteral("vpnSettingProvider"), {}};
  StateHolder<NetworkProps> networkSettingProvider{QStringLiteral("networkSettingProvider"), {}};
  StateHolder<ThemeProps> themeSettingProvider{QStringLiteral("themeSettingProvider"), {}};
  StateHolder<std::optional<qint64>> currentProfileIdProvider{
      QStringLiteral("currentProfileIdProvider"), std::nullopt};
  StateHolder<std::optional<DAVProps>> davSettingProvider{QStringLiteral("davSettingProvider"),
                                                          std::nullopt};
  StateHolder<bool> overrideDnsProvider{QStringLiteral("overrideDnsProvider"), false};
  StateHolder<QList<HotKeyBinding>> hotKeyActionsProvider{
      QStringLiteral("hotKeyActionsProvider"), {}, NotifyRule::onEveryStore};
  StateHolder<ProxiesStyleProps> proxiesStyleSettingProvider{
      QStringLiteral("proxiesStyleSettingProvider"), {}};
  StateHolder<ClashConfig> patchClashConfigProvider{QStringLiteral("patchClashConfigProvider"), {}};
  StateHolder<QList<QString>> excludeSSIDsProvider{
      QStringLiteral("excludeSSIDsProvider"), {}, NotifyRule::onEveryStore};
  StateHolder<AccessControlProps> accessControlStateProvider{
      QStringLiteral("accessControlStateProvider"), {}};

  // ---- database-backed holders -------------------------------------------
  // Compared element by element.
  StateHolder<QList<Profile>> profilesProvider{QStringLiteral("profilesProvider"), {}};
  StateHolder<AsyncValue<QList<Profile>>> profilesStreamProvider{
      QStringLiteral("profilesStreamProvider"), {}};
  StateHolder<AsyncValue<QList<Script>>> scriptsProvider{QStringLiteral("scriptsProvider"), {}};
  StateHolder<AsyncValue<QList<Rule>>> globalRulesProvider{QStringLiteral("globalRulesProvider"),
                                                           {}};

  // ---- keyed holders -----------------------------------------------------
  HolderFamily<QueryTag, QString> queryProvider{QStringLiteral("queryProvider"),
                                                [](const QueryTag&) { return QString(); }};
  // Raised and lowered through BusyFlags, which keeps each up for a second.
  HolderFamily<LoadingTag, bool> loadingProvider{QStringLiteral("loadingProvider"),
                                                 [](const LoadingTag&) { return false; }};
  HolderFamily<QString, OrderedSet<QString>> selectedItemsProvider{
      QStringLiteral("selectedItemsProvider"), [](const QString&) { return OrderedSet<QString>(); },
      NotifyRule::onEveryStore};
  HolderFamily<QString, QVariant> selectedItemProvider{QStringLiteral("selectedItemProvider"),
                                                       [](const QString&) { return QVariant(); },
                                                       NotifyRule::onEveryStore};
  // Keys "provider_<name>" and "profile_<id>".
  HolderFamily<QString, bool> isUpdatingProvider{QStringLiteral("isUpdatingProvider"),
                                                 [](const QString&) { return false; }};
  HolderFamily<qint64, AsyncValue<QList<Rule>>> profileAddedRulesProvider{
      QStringLiteral("profileAddedRulesProvider"),
      [](const qint64&) { return AsyncValue<QList<Rule>>(); }};
  HolderFamily<qint64, AsyncValue<QList<qint64>>> profileDisabledRuleIdsProvider{
      QStringLiteral("profileDisabledRuleIdsProvider"),
      [](const qint64&) { return AsyncValue<QList<qint64>>(); }, NotifyRule::onEveryStore};

  // ---- operations ----------------------------------------------------------
  // The current settings assembled from the twelve settings holders.
  Config readConfigState() const;
  // Stores a delay result; answers whether it was stored (an equal delay
  // already there counts as stored). A failure is a delay of none.
  bool setDelay(const QString& url, const QString& proxy, std::optional<int> delay,
                DelaySource source, const DelayAdjustment& adjustment = {});

  // The profile list: the stream's latest list once it has one.
  void followProfilesStream();

 private:
  void seed(const AppState& app, const Config& config);
  ListenHandle profilesStreamWatch_;
};

// The list with the provider of the same name replaced; none when no entry
// has that name (a provider the list does not show is not added).
std::optional<QList<ExternalProvider>> replaceProviderByName(QList<ExternalProvider> providers,
                                                             const ExternalProvider& provider);

// A failed delay in the table (the core's "below 0").
inline constexpr int kFailedDelay = -1;

}  // namespace quorvex
