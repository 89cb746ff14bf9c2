/*
 * Connects line choices and failover with the app state, the profile, the core and the stored
 * preferences. A choice goes into the current profile and is then saved; switchSideEffects follows
 * a switch in the core, and bootFailover brings the failover services up after sign-in.
 * takeFailoverMeta and takeSnifferMeta pass on values that arrive with service answers. Much of
 * this runs as coroutines that outlive the call, so the controller is held weakly and, after a
 * wait, the lifetime or the generation is checked before the manager is used again.
 */
#include "lines/line_flows.h"

#include "account/auth_service.h"
#include "config_build/build_preferences.h"
#include "core/core_action.h"
#include "core/core_calls.h"
#include "core/core_connection.h"
#include "foundation/app_context.h"
#include "foundation/app_version.h"
#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "lines/latency_monitor.h"
#include "lines/line_recommendation.h"
#include "lines/line_services.h"
#include "lines/policy_refresh.h"
#include "lines/region_failover.h"
#include "platform/preferences_store.h"
#include "profiles/profile_services.h"
#include "profiles/profile_store_ops.h"
#include "secure_storage/secure_storage.h"
#include "state/app_controller.h"

namespace quorvex {

// Returns a copy, so a caller that edits it must put it back into profilesProvider. None is given
// when no profile is current or its id is not in the list.
std::optional<Profile> currentProfileOf(const StateContainer& state) {
  const std::optional<qint64> id = state.currentProfileIdProvider.value();
  if (!id) return std::nullopt;
  for (const Profile& profile : state.profilesProvider.value())
    if (profile.id == *id) return profile;
  return std::nullopt;
}

// Every change given (a group without a name loses its entry), stored at once.
QCoro::Task<> persistSelections(AppContext* context, std::weak_ptr<AppController> weak,
                                QList<std::pair<QString, std::optional<QString>>> changes) {
  auto controller = weak.lock();
  if (!controller) co_return;
  std::optional<Profile> profile = currentProfileOf(controller->state());
  if (!profile) co_return;
  bool changed = false;
  for (const auto& [group, proxy] : changes) {
    if (proxy) {
      if (profile->selectedMap.contains(group) && profile->selectedMap.value(group) == *proxy) continue;
      profile->selectedMap.insert(group, *proxy);
      changed = true;
    } else {
      // remove must come first: with changed already true, the other order would short-circuit and
      // leave the entry in the map.
      changed = profile->selectedMap.remove(group) || changed;
    }
  }
  if (!changed) co_return;
  QList<Profile> profiles = controller->state().profilesProvider.value();
  bool replaced = false;
  for (Profile& held : profiles)
    if (held.id == profile->id) {
      held = *profile;
      replaced = true;
    }
  if (!replaced) profiles.append(*profile);
  // State is set before the save is awaited, so readers see the new choice at once.
  controller->state().profilesProvider.set(profiles);
  // Lets go of the controller so a slow save cannot keep it alive.
  controller.reset();
  if (ProfileList* list = connectedProfileList(*context)) {
    QCoro::Task<> saving = list->upsertProfileAndPersist(*profile);
    co_await std::move(saving);
  }
}

QCoro::Task<> persistSelection(AppContext* context, std::weak_ptr<AppController> weak, QString group,
                               std::optional<QString> proxy) {
  return persistSelections(context, std::move(weak), {{std::move(group), std::move(proxy)}});
}

// A selector the profile holds no choice for takes the line the core first
// reports for it as the user's choice, before any failover can move it:
// the failover's own switch is then never taken for the user's, and its
// switch back has a line to return to. A group the failover already moved
// keeps the line it moved from.
void adoptCoreChoices(AppContext* context, std::weak_ptr<AppController> weak, RegionFailoverManager* failover) {
  auto controller = weak.lock();
  if (!controller || controller->state().applyPreparingProvider.value()) return;
  const std::optional<Profile> profile = currentProfileOf(controller->state());
  if (!profile) return;
  QList<std::pair<QString, std::optional<QString>>> adopted;
  for (const Group& group : controller->state().groupsProvider.value()) {
    if (group.type != GroupType::Selector || group.hidden.value_or(false)) continue;
    if (profile->selectedMap.contains(group.name)) continue;
    // The engine's own record of the group names the line it found there.
    const std::optional<GroupFailoverState> watched = failover->stateOf(group.name);
    // If the failover moved the group from A to B, now reads B but homeLine still holds A, so A is
    // stored. Without a record or home line, the core's current line is used.
    const QString line = watched && !watched->homeLine.isEmpty() ? watched->homeLine : group.now.value_or(QString());
    if (line.isEmpty()) continue;
    adopted.append({group.name, line});
    appLog(QStringLiteral("[line-select] adopted core choice group=%1 proxy=%2").arg(group.name, line));
  }
  if (adopted.isEmpty()) return;
  controller.reset();
  // Handed over as one batch, so the profile is saved once. The task runs on its own and reads the
  // profile afresh.
  SharedTask<>::start(persistSelections(context, std::move(weak), std::move(adopted)));
}

// The root may take the lines (the manager with them) down during the core
// call or the timer below: the manager is touched only while `life` (its
// lifetime) says it stands.
QCoro::Task<> switchSideEffects(std::weak_ptr<CoreConnection> link, std::weak_ptr<AppController> weak,
                                RegionFailoverManager* manager, std::weak_ptr<bool> life, Clock* clock,
                                QString group, QString proxy, bool user) {
  auto controller = weak.lock();
  const bool close = !controller || controller->state().appSettingProvider.value().closeConnections;
  // The core routes the group through the line from now on: the shown
  // groups say so at once, not at their next read.
  if (controller && !proxy.isEmpty())
    controller->state().groupsProvider.updateOrKeep([&group, &proxy](QList<Group> groups) -> std::optional<QList<Group>> {
      for (Group& held : groups)
        if (held.name == group && held.now != proxy) {
          held.now = proxy;
          return groups;
        }
      return std::nullopt;
    });
  // Released before the core call, which would otherwise keep the controller alive while it waits;
  // it is locked again afterwards.
  controller.reset();
  QCoro::Task<std::optional<CoreAnswer>> asking =
      invokeCoreAction(link, close ? CoreAction::closeConnections : CoreAction::resetConnections, nullptr,
                       CoreInvokeOptions{std::chrono::milliseconds(10000), std::nullopt, {}, {}});
  // The answer is not looked at: the steps below follow whatever the core answers.
  co_await std::move(asking);
  // Another line may leave from another address and region.
  if (auto c = weak.lock()) c->state().checkIpNumProvider.increment();
  // A switch the user did not make ends here; going on would call dropFailedOverStates for a move
  // the failover may have made itself.
  if (!user) co_return;
  appLog(QStringLiteral("[user-action] 切换线路 group=%1 proxy=%2").arg(group, proxy));
  if (life.expired()) co_return;
  try {
    manager->dropFailedOverStates(QStringLiteral("user_changed"), group);
    // Remembered so that the callback does nothing if the manager has moved to another generation
    // within the 200 ms.
    const quint64 generation = manager->generation();
    // The timer owns itself until it fires.
    auto timer = std::shared_ptr<Timer>(clock->createTimer());
    timer->setCallback([manager, life, generation, group, keep = timer]() mutable {
      // life is tested first, since reading the generation already touches the manager.
      if (!life.expired() && manager->generation() == generation)
        manager->evaluateWhenActive(QStringLiteral("user_changed"), group.isEmpty() ? QStringList() : QStringList{group});
      // The timer owns the callback and the callback owns the timer; dropping this copy breaks the
      // circle, which would otherwise never be freed.
      keep.reset();
    });
    timer->start(std::chrono::milliseconds(200));
  } catch (...) {
    appLog(QStringLiteral("[line-select] user change notification failed group=%1 proxy=%2: %3")
               .arg(group, proxy, describeException(std::current_exception())),
           LogLevel::warning);
  }
}

// Empty names and ids below 1 are skipped without counting towards the 2000 kept, and long names
// are cut to 256 UTF-16 units rather than refused.
std::vector<std::pair<QString, qint64>> boundedLineMap(const std::vector<std::pair<QString, qint64>>& in) {
  std::vector<std::pair<QString, qint64>> out;
  for (const auto& [name, id] : in)
    if (!name.isEmpty() && id >= 1 && out.size() < 2000) out.emplace_back(name.left(256), id);
  return out;
}

std::vector<std::pair<QString, QString>> boundedProtocolMap(const std::vector<std::pair<QString, QString>>& in) {
  static const QStringList kProtocols = {"ssr", "anytls", "vmess", "ss"};
  std::vector<std::pair<QString, QString>> out;
  // The protocol must match exactly after trimming, letter case included: " ss " is kept as "ss",
  // while "SS" is dropped.
  for (const auto& [name, protocol] : in)
    if (!name.isEmpty() && kProtocols.contains(protocol.trimmed()) && out.size() < 2000)
      out.emplace_back(name.left(256), protocol.trimmed());
  return out;
}

// After sign-in: the user and build given to the refresh, the stored
// snapshot restored, the user's switch read, the manager started.
QCoro::Task<> bootFailover(AppContext* context, std::function<void()> startLatency) {
  AuthService& auth = context->service<AuthService>();
  const std::optional<UserInfo>& user = auth.currentUser();
  if (!user || user->id < 1) {
    appLog(QStringLiteral("[AuthGate] _bootFailoverStack skipped: currentUser not yet resolved"));
    co_return;
  }
  // The user's id and the sign-in generation are copied before the first wait, as both can change
  // during it.
  const qint64 userId = user->id;
  const quint64 generation = auth.currentGeneration();
  bool ok = false;
  qint64 build = applicationBuildNumber().toLongLong(&ok);
  // Build 0 stands for unknown, which parseFailoverPolicy counts as too old for a policy that sets
  // a minimum build.
  if (!ok) build = 0;
  PolicyRefreshCoordinator& refresh = context->require<PolicyRefreshCoordinator>();
  RegionFailoverManager& manager = context->require<RegionFailoverManager>();
  refresh.currentUserId = userId;
  refresh.currentBuild = build;
  // The lines taken down while this waited took the manager with them.
  const auto linesStand = [context, &manager] {
    // Asking whether a manager exists is not enough, as another may have been made in the
    // meantime; the address tells them apart. has comes first so that require is not called for a
    // missing service.
    return context->has<RegionFailoverManager>() && &context->require<RegionFailoverManager>() == &manager;
  };
  co_await refresh.restoreCachedSnapshot();
  // Checked after each wait: if the user or the lines changed, going on would start the manager
  // for the wrong session.
  if (auth.currentGeneration() != generation || !linesStand()) co_return;
  PreferencesStore& prefs = context->service<PreferencesStore>();
  // A store that fails to open is only logged; the boot goes on with what the getters give.
  try {
    co_await prefs.open();
  } catch (...) {
    appLog(QStringLiteral("[failover] step failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
  if (auth.currentGeneration() != generation || !linesStand()) co_return;
  if (const auto toggle = prefs.getBool(policy_keys::userToggle)) manager.setUserEnabled(*toggle);
  manager.setCurrentBuild(build);
  FailoverStoredState stored;
  try {
    // Parsing with exceptions off turns malformed text into a discarded JSON value, not a throw,
    // so a broken sidecar map does not keep the protocol map from being read.
    if (const auto text = prefs.getString(secure_storage_keys::failoverSidecarMap))
      stored.sidecarMap = Json::parse(text->toStdString(), nullptr, false);
    if (const auto text = prefs.getString(secure_storage_keys::failoverProtocolMap))
      stored.protocolMap = Json::parse(text->toStdString(), nullptr, false);
  } catch (...) {
    appLog(QStringLiteral("[failover] step failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
  stored.killSwitch = prefs.getBool(policy_keys::killSwitch);
  stored.globalPause = prefs.getBool(policy_keys::globalPause);
  stored.minSupportedBuild = prefs.getInt(policy_keys::minSupportedBuild);
  // Runs after the user's switch, the build and the stored values are in hand, so the manager
  // starts with them rather than with defaults.
  manager.start(stored);
  context->service<SmartSelectionManager>().start(prefs, context->service<ClockService>().clock());
  if (context->has<LineRecommendationCoordinator>()) context->require<LineRecommendationCoordinator>().start();
  // The monitor comes last, and its failure is only logged, since the failover already runs
  // without it.
  try {
    if (startLatency) startLatency();
  } catch (...) {
    appLog(QStringLiteral("[latency-monitor] start failed (non-fatal; latency state may be unavailable): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

// The first group the lines page shows becomes the profile's current group.
void storeFirstGroupAsCurrent(AppContext* context, std::weak_ptr<AppController> weak) {
  auto controller = weak.lock();
  if (!controller) return;
  const QList<Group> groups = controller->derived().currentGroupsStateProvider.value().value;
  std::optional<Profile> profile = currentProfileOf(controller->state());
  if (groups.isEmpty() || !profile || profile->currentGroupName == groups.first().name) return;
  profile->currentGroupName = groups.first().name;
  QList<Profile> profiles = controller->state().profilesProvider.value();
  for (Profile& held : profiles)
    if (held.id == profile->id) held = *profile;
  controller->state().profilesProvider.set(profiles);
  controller.reset();
  if (ProfileList* list = connectedProfileList(*context)) SharedTask<>::start(list->upsertProfileAndPersist(*profile));
}

PendingRecommendation recommendationFor(const FailoverSevereEvent& event, QHash<QString, qint64> lineIdByProxy) {
  PendingRecommendation p;
  p.reason = event.reason;
  p.group = event.group;
  p.lineId = event.lineId;
  p.lineProxy = event.homeLine;
  // Set only for a real move: home HK-01 with target JP-02 gives JP-02, while an empty target or
  // HK-01 itself leaves it unset.
  if (!event.currentTarget.isEmpty() && event.currentTarget != event.homeLine) p.failedOverTo = event.currentTarget;
  p.lineIdByProxy = std::move(lineIdByProxy);
  return p;
}

// Picks the smallest positive delay among rows whose URL `recent` accepts. With 180 and 120
// recent, 90 not recent and a 0 for a missing line, the result is 120; without a usable row it is
// none.
std::optional<int> freshestDelayOf(const DelayTable& table, const QString& line,
                                   const std::function<bool(const QString& url)>& recent) {
  std::optional<int> best;
  for (auto row = table.cbegin(); row != table.cend(); ++row) {
    const int value = row->value(line, 0);
    if (value > 0 && recent(row.key()) && (!best || value < *best)) best = value;
  }
  return best;
}

// Both ports hold the bare pointer, so prefs must outlive them. A write is not waited for, so its
// failure does not reach the caller.
LineRecommendationStatePorts recommendationStateIn(PreferencesStore* prefs) {
  LineRecommendationStatePorts remembered;
  remembered.read = [prefs] {
    return prefs->getString(QStringLiteral("client_line_recommendation_state")).value_or(QString());
  };
  remembered.write = [prefs](QString text) {
    auto storing = prefs->setString(QStringLiteral("client_line_recommendation_state"), text);
    Q_UNUSED(storing);
  };
  return remembered;
}

bool switchedAwayRecently(const QString& storedState, qint64 lineId, qint64 nowMs) {
  if (lineId < 1) return false;
  // A line without an entry reads as 0 and so is not recent; an end time equal to now has already
  // run out.
  return readLineRecommendationState(storedState, nowMs).switchedAwayUntil.value(lineId, 0) > nowMs;
}

// The monitor's inputs as the app state holds them.
void feedLatencyMonitor(CurrentProxyLatencyMonitor& monitor, AppController& c) {
  QMap<QString, QString> selected;
  for (const auto& [group, proxy] : c.derived().selectedMapProvider.value()) selected.insert(group, proxy);
  // After a stop the monitor ignores these until it starts again, so the caller need not check its
  // state first.
  monitor.setInputs(c.state().patchClashConfigProvider.value().mode, c.state().groupsProvider.value(),
                    std::move(selected));
}

QCoro::Task<> takeFailoverMeta(AppContext* context, ApiMeta meta, ApiMetaAnswer answer) {
  // An answer that lands after the lines were taken down (the client
  // closing) finds no manager.
  if (!context->has<RegionFailoverManager>() || !context->has<PolicyRefreshCoordinator>()) co_return;
  RegionFailoverManager& manager = context->require<RegionFailoverManager>();
  // Taken before the wait below, so the manager can be checked without touching it.
  const std::weak_ptr<bool> life = manager.lifetime();
  PreferencesStore& prefs = context->service<PreferencesStore>();
  if (meta.failoverKillSwitch) {
    // Stored even when the answer belongs to a generation no longer active; only the running
    // manager is spared it.
    auto storing = prefs.setBool(policy_keys::killSwitch, *meta.failoverKillSwitch);
    Q_UNUSED(storing);
    if (answer.generationActive) manager.setKillSwitch(*meta.failoverKillSwitch);
  }
  if (meta.smartSelectionAllowed) {
    // Stored before the manager reads it again.
    co_await prefs.setBool(QStringLiteral("client_smart_selection_allowed"), *meta.smartSelectionAllowed);
    // The lines may have been taken down during the write.
    if (life.expired()) co_return;
    if (answer.generationActive) context->service<SmartSelectionManager>().refresh();
  }
  if (meta.tierPreference) {
    static const QStringList kTiers = {"auto", "prefer_non_relay", "relay_first"};
    if (kTiers.contains(*meta.tierPreference)) {
      auto storing = context->service<SecureStorage>().saveLineTierPreference(*meta.tierPreference);
      Q_UNUSED(storing);
    }
  }
  // From here on the values go only to the running manager and the policy refresh, so an outdated
  // answer stops.
  if (!answer.generationActive) co_return;
  if (meta.proxyToLineIdMap) manager.updateSidecarMap(boundedLineMap(*meta.proxyToLineIdMap));
  if (meta.proxyToProtocolMap) manager.updateProtocolMap(boundedProtocolMap(*meta.proxyToProtocolMap));
  // Not waited for: the policy's own answer carries the revision too, and
  // its owners run before that fetch ends.
  if (meta.failoverPolicyRevision && manager.started() && context->has<PolicyRefreshCoordinator>())
    SharedTask<>::start(context->require<PolicyRefreshCoordinator>().onRevisionReceived(*meta.failoverPolicyRevision));
}

QCoro::Task<> takeSnifferMeta(ApiMeta meta, ApiMetaAnswer answer) {
  if (!answer.generationActive) co_return;
  // A field the answer leaves out keeps its current setting; the second is applied only once the
  // first is done.
  if (meta.snifferEnabled) co_await setSnifferRemoteEnabled(*meta.snifferEnabled);
  if (meta.snifferOverrideDestination) co_await setSnifferOverrideDestination(*meta.snifferOverrideDestination);
}

QCoro::Task<LineHealthResult> checkCurrentLine(AppContext* context, QList<DiagnosticFinding> findings,
                                               std::function<bool()> isStale) {
  if (!context->has<LineHealthChecker>()) {
    LineHealthResult none;
    none.kind = LineHealthKind::unavailable;
    none.title = localizedMessage("The line check is not available right now", "diagLineUnavailableTitle");
    none.message = localizedMessage("Connect first, then check.", "lineHealthConnectFirst");
    co_return none;
  }
  auto checking = context->require<LineHealthChecker>().runLineHealthCheck(std::move(findings), std::move(isStale));
  co_return co_await std::move(checking);
}

QCoro::Task<bool> switchToSuggestedLine(AppContext* context, std::optional<QString> group,
                                        std::optional<qint64> currentNodeId, std::optional<qint64> suggestedNodeId,
                                        std::optional<QString> suggestedLine) {
  // Only the group and the line name are required; an id not given is passed as 0. The result is
  // false both when no switch could be tried and when it did not happen.
  if (!context->has<LineSwitchCoordinator>() || !group || !suggestedLine) co_return false;
  auto switching = context->require<LineSwitchCoordinator>().switchToRecommended(
      *group, currentNodeId.value_or(0), suggestedNodeId.value_or(0), *suggestedLine);
  const LineSwitchResult result = co_await std::move(switching);
  co_return result.switched;
}

}  // namespace quorvex
