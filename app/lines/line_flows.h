#pragma once
// The lines' flows over the running client: the user's line choices stored
// in the current profile, the core's first choices adopted, the effects of
// a line switch, the failover boot at the session's start and the answers'
// meta the lines own ("failover", the sniffer switches).
//
//   co_await persistSelection(context, controller, "Proxy", "HK 01");
//   co_await bootFailover(context, [&] { latency.start(); });
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "api/api_client.h"
#include "core/core_proxies.h"
#include "lines/line_health_check.h"
#include "lines/line_recommendation.h"
#include "lines/region_failover.h"
#include "models/profile.h"

namespace quorvex {

class AppContext;
class AppController;
class StateContainer;
class Clock;
class CoreConnection;
class RegionFailoverManager;
class CurrentProxyLatencyMonitor;
class PreferencesStore;

// The profile the state names as current, if it holds it.
std::optional<Profile> currentProfileOf(const StateContainer& state);

// Every change given stored in the current profile at once (a group without
// a proxy loses its entry); the profile list writes it when one is connected.
QCoro::Task<> persistSelections(AppContext* context, std::weak_ptr<AppController> controller,
                                QList<std::pair<QString, std::optional<QString>>> changes);
QCoro::Task<> persistSelection(AppContext* context, std::weak_ptr<AppController> controller, QString group,
                               std::optional<QString> proxy);

// A visible selector the profile holds no choice for takes the line the
// core reports for it (or the line the failover moved it from) as the
// user's choice; nothing while an apply is being prepared.
void adoptCoreChoices(AppContext* context, std::weak_ptr<AppController> controller, RegionFailoverManager* failover);

// The first group the lines page shows becomes the profile's current group.
void storeFirstGroupAsCurrent(AppContext* context, std::weak_ptr<AppController> controller);

// After the core took a line: the shown groups follow at once, the
// connections are closed or reset, the address is checked again, and a
// user's switch ends the group's failover state and is judged 200 ms later.
// `life` is the manager's lifetime: it is touched only while it stands.
QCoro::Task<> switchSideEffects(std::weak_ptr<CoreConnection> link, std::weak_ptr<AppController> controller,
                                RegionFailoverManager* manager, std::weak_ptr<bool> life, Clock* clock, QString group,
                                QString proxy, bool user);

// The service's line maps bounded before the manager trusts them: named
// entries only, 2000 at most, names cut at 256; only known protocols.
std::vector<std::pair<QString, qint64>> boundedLineMap(const std::vector<std::pair<QString, qint64>>& in);
std::vector<std::pair<QString, QString>> boundedProtocolMap(const std::vector<std::pair<QString, QString>>& in);

// After sign-in: the user and build given to the refresh, the stored
// snapshot restored, the user's switch and the stored maps read, the
// manager, smart selection and recommendation started, then `startLatency`.
// A sign-in boundary or the lines taken down while it waits ends it.
QCoro::Task<> bootFailover(AppContext* context, std::function<void()> startLatency);

// The failover meta owner: the kill switch, smart selection's permission and
// the tier preference stored; the manager told when the answer's generation
// is current (kill switch, maps, a newer policy revision).
QCoro::Task<> takeFailoverMeta(AppContext* context, ApiMeta meta, ApiMetaAnswer answer);
// The sniffer switches of a current answer, stored for the next configuration.
QCoro::Task<> takeSnifferMeta(ApiMeta meta, ApiMetaAnswer answer);

// The recommendation a failover's severe event asks for: the group's own
// line, and the line it was moved to when that is another.
PendingRecommendation recommendationFor(const FailoverSevereEvent& event, QHash<QString, qint64> lineIdByProxy);
// The smallest positive delay measured for `line` at any test address that
// `recent` confirms as a fresh success.
std::optional<int> freshestDelayOf(const DelayTable& table, const QString& line,
                                   const std::function<bool(const QString& url)>& recent);
// The recommendation's memory in the preferences
// ("client_line_recommendation_state"), and whether it holds a switch away
// from the line (by id; none for an unknown line) until after `nowMs`.
LineRecommendationStatePorts recommendationStateIn(PreferencesStore* prefs);
bool switchedAwayRecently(const QString& storedState, qint64 lineId, qint64 nowMs);

// The latency monitor's inputs as the controller's state holds them.
void feedLatencyMonitor(CurrentProxyLatencyMonitor& monitor, AppController& controller);

// The diagnosis page's check of the line the current group uses, or, when
// the lines hold no checker, why it cannot run.
QCoro::Task<LineHealthResult> checkCurrentLine(AppContext* context, QList<DiagnosticFinding> findings,
                                               std::function<bool()> isStale);
// The check's suggested switch, bound to the sign-in's ticket, the line left
// remembered so the prompts do not offer it back at once; false without the
// lines' switcher or without a group and a line to switch to.
QCoro::Task<bool> switchToSuggestedLine(AppContext* context, std::optional<QString> group,
                                        std::optional<qint64> currentNodeId, std::optional<qint64> suggestedNodeId,
                                        std::optional<QString> suggestedLine);

}  // namespace quorvex
