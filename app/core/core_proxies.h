#pragma once
// The proxy groups shown everywhere in the client, built from the core's
// getProxies answer; member order by the user's sort setting; following a
// name through nested groups to the proxy that really carries the traffic;
// and the delay that belongs to a member.
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

#include "foundation/json/ordered_map.h"
#include "models/connection_records.h"
#include "models/core_params.h"
#include "models/enums/settings_enums.h"
#include "models/profile.h"
#include "core/proxies_answer.h"

namespace quorvex {

// Test address -> proxy name -> measured delay (absent means untested).
using DelayTable = QHash<QString, QHash<QString, int>>;
// Group name -> the member the user chose.
using SelectionMap = OrderedMap<QString, QString>;

// Where following a name through groups ends.
struct ResolvedProxy {
  QString name;
  std::optional<QString> testUrl;
  bool operator==(const ResolvedProxy&) const = default;
};

// The getProxies answer as a snapshot; an absent or non-map answer is the
// empty one. Throws JsonReadError when the map does not hold the two parts.
ProxiesData proxiesDataFromAnswer(const Json& answer);

// The groups of the answer in the core's order, members resolved to their
// records (missing ones dropped) and ordered by `sortType`.
QList<Group> buildProxyGroups(const ProxiesData& snapshot, ProxiesSortType sortType,
                              const DelayTable& delayTable, const SelectionMap& selectionMap,
                              const QString& defaultTestUrl);
// The same straight from the decoded answer, without building the snapshot.
QList<Group> buildProxyGroups(const Json& answer, ProxiesSortType sortType,
                              const DelayTable& delayTable, const SelectionMap& selectionMap,
                              const QString& defaultTestUrl);

// The same from an answer read straight from its line.
QList<Group> buildProxyGroups(const ProxiesAnswer& answer, ProxiesSortType sortType,
                              const DelayTable& delayTable, const SelectionMap& selectionMap,
                              const QString& defaultTestUrl);

QList<Group> sortGroupMembers(const QString& defaultTestUrl, const DelayTable& delayTable,
                              const QList<Group>& groups, const SelectionMap& selectionMap,
                              ProxiesSortType sortType);

// Automatic groups follow their own choice; the others the user's.
QString selectedMemberOf(const Group& group, const QString& selectedName);

// Stops at a name that is no group, at an empty choice, or when a choice
// leads back into a loop (after as many hops as there are groups).
ResolvedProxy resolveEffectiveProxy(const QString& name, const QList<Group>& groups,
                                    const SelectionMap& selectionMap);

int proxyDelayFor(const DelayTable& delayTable, const QList<Group>& groups, const QString& name,
                  const SelectionMap& selectionMap, const std::optional<QString>& groupTestUrl);

// The first of text and candidates that is not blank, trimmed; else "".
QString firstNonBlankText(const std::optional<QString>& text,
                          const QList<std::optional<QString>>& candidates);

bool isAutoSelectGroup(GroupType type);

// The profile's selection map, or an empty one without a profile.
SelectionMap selectionMapOf(const Profile* profile);

// The delay result of a test that got no answer from the core.
Delay unansweredDelay(const QString& name, const QString& url);

}  // namespace quorvex
