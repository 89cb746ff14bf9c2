/*
 * Derives what the proxy pages and the navigation show from plain inputs, without reading the
 * app's state. The group functions work on copies, so the caller's lists stay as they were. The
 * layout helpers turn a width into column counts or a view mode. The navigation table comes from
 * buildNavigationItems, and the width, index and more-tools helpers then work on whatever list the
 * caller passes.
 */
#include "state/group_rules.h"

#include <QRegularExpression>
#include <QSet>
#include <cmath>

namespace quorvex {

QList<Group> groupsStructure(const QList<Group>& groups) {
  QList<Group> out;
  out.reserve(groups.size());
  for (const Group& group : groups) {
    Group copy = group;
    copy.now = QString();
    for (Proxy& member : copy.all) member.now = QString();
    out.append(std::move(copy));
  }
  return out;
}

QList<Group> shownGroups(Mode mode, const QList<Group>& groups) {
  if (mode == Mode::direct) return {};
  // Anchored at the start and needing a digit: "_e2_a" is a copy, while "x_e2_a" and "_e_a" are
  // not.
  static const QRegularExpression entryCopy(QStringLiteral("^_e\\d+_"));
  QList<Group> out;
  for (const Group& group : groups) {
    if (group.hidden.value_or(false)) continue;
    if (mode == Mode::rule && group.name == QLatin1String("GLOBAL")) continue;
    bool anyCopy = false;
    for (const Proxy& member : group.all)
      if (entryCopy.match(member.name).hasMatch()) {
        anyCopy = true;
        break;
      }
    if (!anyCopy) {
      out.append(group);
      continue;
    }
    // A group made up of copies alone is still shown, with an empty member list.
    Group reduced = group;
    reduced.all.clear();
    for (const Proxy& member : group.all)
      if (!entryCopy.match(member.name).hasMatch()) reduced.all.append(member);
    out.append(std::move(reduced));
  }
  return out;
}

QList<Group> filterGroups(const QList<Group>& groups, const QString& query) {
  // Without this return an empty query would match every name, yet groups that have no members
  // would still be dropped.
  if (query.isEmpty()) return groups;
  const QString needle = query.toLower();
  QList<Group> out;
  for (const Group& group : groups) {
    Group kept = group;
    kept.all.clear();
    for (const Proxy& member : group.all)
      if (member.name.toLower().contains(needle)) kept.all.append(member);
    if (!kept.all.isEmpty()) out.append(std::move(kept));
  }
  return out;
}

int proxiesColumns(double contentWidth, ProxiesLayout layout) {
  // A width of 900 gives 3.6, rounded up to 4, so tight has 5 columns, standard 4 and loose 3. The
  // minimum of 2 leaves loose at least one column.
  const int base = std::max(2, static_cast<int>(std::ceil(contentWidth / 250)));
  switch (layout) {
    case ProxiesLayout::tight:
      return base + 1;
    case ProxiesLayout::loose:
      return base - 1;
    case ProxiesLayout::standard:
      break;
  }
  return base;
}

int profilesColumns(double contentWidth) {
  // Rounds down, so 839 gives 2 columns and 840 gives 3; anything narrower than 280 still gets
  // one.
  return std::max(1, static_cast<int>(std::floor(contentWidth / 280)));
}

SelectedProxyState resolveSelectedProxy(const QString& name, const QList<Group>& groups,
                                        const OrderedMap<QString, QString>& selectedMap) {
  SelectedProxyState state{name, false, std::nullopt};
  QSet<QString> seen;
  while (!state.proxyName.isEmpty()) {
    state.group = true;
    const Group* group = nullptr;
    for (const Group& candidate : groups)
      if (candidate.name == state.proxyName) {
        group = &candidate;
        break;
      }
    // A name that matches no group ends the walk as the result. The seen set stops cycles: if A
    // selects B and B selects A, the walk returns on reaching A again, carrying B's test URL.
    if (!group || seen.contains(group->name)) return state;
    seen.insert(group->name);
    const QString* stored = selectedMap.find(group->name);
    const QString current = selectedMemberOf(*group, stored ? *stored : QString());
    // A group without a current member is itself the result, with the test URL of the group before
    // it, if there was one.
    if (current.isEmpty()) return state;
    state.proxyName = current;
    state.testUrl = group->testUrl;
  }
  return state;
}

ViewMode viewModeForWidth(double width) {
  if (std::isnan(width)) return ViewMode::desktop;
  // Both bounds are inclusive: 600 is still mobile and 840 still laptop.
  if (width <= 600) return ViewMode::mobile;
  if (width <= 840) return ViewMode::laptop;
  return ViewMode::desktop;
}

Tun applyRouteModeToTun(const Tun& tun, RouteMode) {
  // The desktop build routes everything through the interface in both modes.
  Tun out = tun;
  out.autoRoute = true;
  out.routeAddress.clear();
  return out;
}

UpdateParams updateParamsOf(const ClashConfig& patch, RouteMode mode, bool signedIn) {
  UpdateParams params;
  params.tun = applyRouteModeToTun(patch.tun, mode);
  params.mixedPort = patch.mixedPort;
  params.allowLan = patch.allowLan;
  params.findProcessMode = patch.findProcessMode;
  params.mode = patch.mode;
  params.logLevel = patch.logLevel;
  params.ipv6 = patch.ipv6;
  params.tcpConcurrent = patch.tcpConcurrent;
  // While signed in, the external controller is closed whatever the patch says.
  params.externalController = signedIn ? ExternalControllerStatus::close : patch.externalController;
  params.unifiedDelay = patch.unifiedDelay;
  return params;
}

namespace {

using M = NavigationItemMode;

NavigationItem item(const char* icon, PageLabel label, std::optional<QString> description,
                    bool keep, QList<NavigationItemMode> modes) {
  NavigationItem out;
  out.icon = QString::fromLatin1(icon);
  out.label = label;
  out.description = std::move(description);
  out.keep = keep;
  out.modes = std::move(modes);
  return out;
}

}  // namespace

QList<NavigationItem> buildNavigationItems(bool hasProxies, bool logsEnabled) {
  // Built once per input pair, so the items (and their callbacks) keep their
  // identity and equal inputs give equal lists.
  static const auto make = [](bool proxies, bool logs) {
    // A page that is switched off stays in the table with an empty mode list, so the order and
    // length never change; itemsForViewWidth and moreToolsItems then pass over it.
    return QList<NavigationItem>{
        item("space_dashboard", PageLabel::dashboard, std::nullopt, false, {M::mobile, M::desktop}),
        item("article", PageLabel::proxies, std::nullopt, true,
             proxies ? QList<M>{M::mobile, M::desktop} : QList<M>{}),
        item("folder", PageLabel::profiles, std::nullopt, true, {}),
        item("view_timeline", PageLabel::requests, QStringLiteral("requestsDesc"), false,
             {M::desktop, M::more}),
        item("ballot", PageLabel::connections, QStringLiteral("connectionsDesc"), false,
             {M::desktop, M::more}),
        item("storage", PageLabel::resources, QStringLiteral("resourcesDesc"), true, {M::more}),
        item("adb", PageLabel::logs, QStringLiteral("logsDesc"), true,
             logs ? QList<M>{M::desktop, M::more} : QList<M>{}),
        item("storefront", PageLabel::shop, std::nullopt, true, {M::desktop, M::mobile}),
        item("construction", PageLabel::tools, std::nullopt, true, {M::desktop, M::mobile}),
    };
  };
  // The first index is hasProxies and the second logsEnabled, so table[1][0] offers the proxies
  // page but not the logs. The order of the make calls must match the lookup below.
  static const QList<NavigationItem> table[2][2] = {{make(false, false), make(false, true)},
                                                    {make(true, false), make(true, true)}};
  return table[hasProxies ? 1 : 0][logsEnabled ? 1 : 0];
}

QList<NavigationItem> itemsForViewWidth(const QList<NavigationItem>& items, double width) {
  // There is no laptop surface: a width of 700 is laptop to viewModeForWidth but takes the desktop
  // items here.
  const M surface = (std::isnan(width) || width > 600) ? M::desktop : M::mobile;
  QList<NavigationItem> out;
  for (const NavigationItem& entry : items)
    if (entry.modes.contains(surface)) out.append(entry);
  return out;
}

int navigationIndexOf(const QList<NavigationItem>& items, PageLabel page) {
  // Searching from the end makes a repeated label resolve to its last position. A result of 0 can
  // mean either the first item or no match.
  for (qsizetype i = items.size() - 1; i >= 0; --i)
    if (items[i].label == page) return static_cast<int>(i);
  return 0;
}

QList<NavigationItem> moreToolsItems(const QList<NavigationItem>& items, ViewMode mode) {
  QList<NavigationItem> out;
  // Items that also have a desktop place, such as requests, are listed only in mobile view;
  // resources, which has M::more alone, is listed in every view mode.
  for (const NavigationItem& entry : items)
    if (entry.modes.contains(M::more) &&
        (!entry.modes.contains(M::desktop) || mode == ViewMode::mobile))
      out.append(entry);
  return out;
}

}  // namespace quorvex
