#pragma once
// What the proxy screens compute before they draw: the delay look of a node,
// the node order of a group, card heights and the scroll offset that brings
// the selected node into view, and the routing-group checks.
#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "foundation/json/ordered_map.h"
#include "models/connection_records.h"
#include "models/enums/settings_enums.h"

namespace quorvex {

class TextHeightCache;

struct DelayLook {
  enum class Kind { probe, running, timeout, value };
  Kind kind = Kind::probe;
  QString text;
  QColor color;
};
// absent: probe button; 0: running; negative: "Timeout" in red; below 600
// green, else amber.
DelayLook delayLook(std::optional<int> delay);

// The group's nodes in the chosen order: by name, or by delay (measured
// first, fastest first; timeouts next; untested last). Ties keep the
// group's order.
QList<Proxy> arrangeNodes(QList<Proxy> nodes, ProxiesSortType sort,
                          const std::function<std::optional<int>(const QString&)>& delayOf);

// The same over one test address's row of delay results.
QList<Proxy> arrangeNodes(QList<Proxy> nodes, ProxiesSortType sort, const QHash<QString, int>& delays);

double proxyCardHeight(ProxyCardType type, TextHeightCache& heights);
// row × h + (row − 1) × 8 for the row of the first node named `selected`
// (row 0 when none has that name).
double selectedProxyScrollOffset(const QList<Proxy>& nodes, const QString& selected, int columns,
                                 double cardHeight);

// The first group that is not hidden and not GLOBAL.
std::optional<QString> mainRoutingGroupName(const QList<Group>& groups);
QList<Group> notFollowingGroups(const QList<Group>& groups,
                                const OrderedMap<QString, QString>& selectedMap,
                                ProxiesSortType sortType);

// Only these group types take a user's choice.
bool isSelectableGroup(GroupType type);

}  // namespace quorvex
