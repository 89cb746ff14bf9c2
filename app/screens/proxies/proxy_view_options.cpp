/*
 * Plain calculations for the proxy screens: how a delay looks, in which order nodes appear, how
 * tall a card is, how far to scroll, and which groups depart from the main one. The functions keep
 * no state; the look and the card height depend on the theme's colours and text heights. The delay
 * convention is shared by look and sorting: absent is untested, 0 is running, negative is a
 * timeout and positive is milliseconds.
 */
#include "screens/proxies/proxy_view_options.h"

#include <QSet>
#include <algorithm>
#include <cmath>

#include "l10n/localized_message.h"
#include "ui_common/theme/text_metrics.h"
#include "ui_common/theme/theme.h"

namespace quorvex {

DelayLook delayLook(std::optional<int> delay) {
  if (!delay) return {DelayLook::Kind::probe, {}, {}};
  if (*delay == 0) return {DelayLook::Kind::running, {}, {}};
  if (*delay < 0)
    return {DelayLook::Kind::timeout, localizedMessage(QStringLiteral("Timeout"), QStringLiteral("delayTimeout")),
            Theme::current().status().danger.color};
  const StatusColors& status = Theme::current().status();
  // The limit itself is already slow: 599 gets the success colour, 600 the warning colour.
  const QColor color = *delay < 600 ? status.success.color : status.warning.onContainer;
  return {DelayLook::Kind::value, QString::number(*delay) + QStringLiteral(" ms"), color};
}

// With delays 300, -1, 0 and 120 the delay sort yields 120, 300, -1, 0. Any other sort type, or a
// delay sort without delayOf, returns the nodes in the order received.
QList<Proxy> arrangeNodes(QList<Proxy> nodes, ProxiesSortType sort,
                          const std::function<std::optional<int>(const QString&)>& delayOf) {
  if (sort == ProxiesSortType::name) {
    std::stable_sort(nodes.begin(), nodes.end(), [](const Proxy& a, const Proxy& b) {
      return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
  } else if (sort == ProxiesSortType::delay && delayOf) {
    // Rank: measured (by value), then timed out, then running or untested.
    auto rank = [&](const QString& name) -> std::pair<int, int> {
      const std::optional<int> d = delayOf(name);
      if (!d || *d == 0) return {2, 0};
      if (*d < 0) return {1, 0};
      return {0, *d};
    };
    // Ranks are taken once per node up front, so delayOf is not called in every comparison and the
    // ordering cannot shift while the sort runs.
    QHash<QString, std::pair<int, int>> ranks;
    ranks.reserve(nodes.size());
    for (const Proxy& node : nodes) ranks.insert(node.name, rank(node.name));
    std::stable_sort(nodes.begin(), nodes.end(), [&](const Proxy& a, const Proxy& b) {
      return ranks.value(a.name) < ranks.value(b.name);
    });
  }
  return nodes;
}

QList<Proxy> arrangeNodes(QList<Proxy> nodes, ProxiesSortType sort, const QHash<QString, int>& delays) {
  return arrangeNodes(std::move(nodes), sort, [&delays](const QString& name) -> std::optional<int> {
    const auto found = delays.constFind(name);
    return found == delays.cend() ? std::nullopt : std::optional<int>(*found);
  });
}

// With body medium 20, body small 16 and label small 15, shrink gives 40 + 16 + 16 + 12 = 84, min
// drops one name line to 64, and expand swaps the small line for the label, 83. The one or two
// name lines must match what the delegate paints.
double proxyCardHeight(ProxyCardType type, TextHeightCache& heights) {
  const double base = 2 * heights.bodyMediumHeight() + 16 + heights.bodySmallHeight() + 8 + 4;
  switch (type) {
    case ProxyCardType::min:
      return base - heights.bodyMediumHeight();
    case ProxyCardType::shrink:
      return base;
    case ProxyCardType::expand:
      break;
  }
  return base - heights.bodySmallHeight() + heights.labelSmallHeight();
}

double selectedProxyScrollOffset(const QList<Proxy>& nodes, const QString& selected, int columns,
                                 double cardHeight) {
  qsizetype index = 0;
  for (qsizetype i = 0; i < nodes.size(); ++i)
    if (nodes.at(i).name == selected) {
      index = i;
      break;
    }
  const qsizetype row = index / std::max(1, columns);
  return double(row) * cardHeight + double(row - 1) * 8;
}

std::optional<QString> mainRoutingGroupName(const QList<Group>& groups) {
  for (const Group& group : groups)
    if (!group.hidden.value_or(false) && group.name != QStringLiteral("GLOBAL")) return group.name;
  return std::nullopt;
}

// Lists groups whose stored choice departs from the main group. A group counts only if it has more
// than one member and holds both the main group and the stored choice as members; hidden groups,
// GLOBAL and the main group itself are left out.
QList<Group> notFollowingGroups(const QList<Group>& groups,
                                const OrderedMap<QString, QString>& selectedMap,
                                ProxiesSortType sortType) {
  const std::optional<QString> main = mainRoutingGroupName(groups);
  if (!main) return {};
  QSet<QString> visible;
  for (const Group& group : groups)
    if (!group.hidden.value_or(false)) visible.insert(group.name);
  QList<Group> out;
  bool skippedMain = false;
  for (const Group& group : groups) {
    if (group.hidden.value_or(false) || group.name == QStringLiteral("GLOBAL")) continue;
    // The first group to get here passed the same test as in mainRoutingGroupName, so it is the
    // main group.
    if (!skippedMain) {
      skippedMain = true;
      continue;
    }
    if (group.all.size() <= 1) continue;
    const QString* selection = selectedMap.find(group.name);
    if (!selection || *selection == *main) continue;
    bool hasMain = false;
    bool hasSelection = false;
    for (const Proxy& member : group.all) {
      hasMain = hasMain || member.name == *main;
      hasSelection = hasSelection || member.name == *selection;
    }
    if (!hasMain || !hasSelection) continue;
    // Unsorted, a choice equal to the first member is not reported: with members N1, Auto, N2 and
    // main group Auto, N2 is listed but N1 is not. Under other sort types the first member is not
    // consulted; choices naming a visible group, DIRECT or REJECT are dropped instead.
    if (sortType == ProxiesSortType::none) {
      if (*selection == group.all.first().name) continue;
    } else if (visible.contains(*selection) || *selection == QStringLiteral("DIRECT") ||
               *selection == QStringLiteral("REJECT")) {
      continue;
    }
    out.append(group);
  }
  return out;
}

bool isSelectableGroup(GroupType type) {
  return type == GroupType::Selector || type == GroupType::URLTest || type == GroupType::Fallback;
}

}  // namespace quorvex
