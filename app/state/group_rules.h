#pragma once
// The pure rules behind the derived holders of proxy groups, selections,
// columns, view geometry and navigation items.
#include <QList>
#include <QString>
#include <optional>

#include "core/core_proxies.h"
#include "models/clash_config.h"
#include "models/connection_records.h"
#include "models/enums/settings_enums.h"
#include "state/state_records.h"

namespace quorvex {

// Every group and member with `now` set to "": what the shown groups depend
// on, so a change of selection alone rebuilds nothing.
QList<Group> groupsStructure(const QList<Group>& groups);
// Direct mode shows nothing; global the visible groups; rule the visible
// groups but GLOBAL. Entry-address copies ("_e<n>_...") are left out.
QList<Group> shownGroups(Mode mode, const QList<Group>& groups);
// Members whose name contains the query, ignoring case; groups left empty
// go. An empty query changes nothing.
QList<Group> filterGroups(const QList<Group>& groups, const QString& query);

int proxiesColumns(double contentWidth, ProxiesLayout layout);
int profilesColumns(double contentWidth);

// Follows a name through nested groups to the proxy that carries the
// traffic; stops at the first group seen twice.
SelectedProxyState resolveSelectedProxy(const QString& name, const QList<Group>& groups,
                                        const OrderedMap<QString, QString>& selectedMap);

ViewMode viewModeForWidth(double width);
// The live-update TUN record: auto-route on, no route addresses.
Tun applyRouteModeToTun(const Tun& tun, RouteMode mode);
UpdateParams updateParamsOf(const ClashConfig& patch, RouteMode mode, bool signedIn);

// The nine navigation items for the two conditional inputs, in order.
QList<NavigationItem> buildNavigationItems(bool hasProxies, bool logsEnabled);
// The items of the layout in use: above 600 (or not a number) the desktop
// surface, otherwise the mobile one.
QList<NavigationItem> itemsForViewWidth(const QList<NavigationItem>& items, double width);
// The last index whose label is the page; 0 when none is.
int navigationIndexOf(const QList<NavigationItem>& items, PageLabel page);
QList<NavigationItem> moreToolsItems(const QList<NavigationItem>& items, ViewMode mode);

}  // namespace quorvex
