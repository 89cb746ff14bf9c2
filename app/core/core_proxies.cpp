#include "core/core_proxies.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "foundation/text/name_hash.h"

namespace quorvex {

namespace {

const Json& emptyObject() {
  static const Json kEmpty = Json::object();
  return kEmpty;
}

bool isGroupTypeName(const Json& object) {
  auto type = object.find("type");
  return type != object.end() && type->is_string() &&
         enumFromStoredText<GroupType>(std::string_view(type->get_ref<const std::string&>()));
}

QString textOf(const Json& value) {
  const std::string& text = value.get_ref<const std::string&>();
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A member's record read straight from its three fields; anything unusual
// goes through the record reader, which reports it as before.
Proxy readProxy(const Json& object) {
  const auto name = object.find("name");
  const auto type = object.find("type");
  const auto now = object.find("now");
  const bool plain = name != object.end() && name->is_string() && type != object.end() &&
                     type->is_string() && (now == object.end() || now->is_string());
  if (!plain) return Proxy::fromJson(object);
  Proxy proxy{textOf(*name), textOf(*type), std::nullopt};
  if (now != object.end()) proxy.now = textOf(*now);
  return proxy;
}

// A group's record from its object, with `members` as its list.
Group readGroup(const Json& object, QList<Proxy> members) {
  Json withoutMembers = Json::object();
  for (auto it = object.begin(); it != object.end(); ++it)
    if (it.key() != "all") withoutMembers[it.key()] = it.value();
  Group group = Group::fromJson(withoutMembers);
  group.all = std::move(members);
  return group;
}

// `names` yields the core's order; `lookup` finds a name's object (null when
// missing). The answer's own maps would look keys up one by one.
template <class Names, class Lookup>
QList<Group> groupsFrom(const Names& names, Lookup&& lookup) {
  QList<Group> groups;
  for (const auto& name : names) {
    const Json* object = lookup(name);
    const Json& groupObject = object && object->is_object() ? *object : emptyObject();
    if (!isGroupTypeName(groupObject)) continue;
    QList<Proxy> members;
    auto memberNames = groupObject.find("all");
    if (memberNames != groupObject.end() && memberNames->is_array()) {
      members.reserve(static_cast<qsizetype>(memberNames->size()));
      for (const Json& member : *memberNames) {
        if (!member.is_string()) continue;
        const Json* memberObject = lookup(member.get_ref<const std::string&>());
        if (!memberObject || !memberObject->is_object()) continue;
        members.push_back(readProxy(*memberObject));
      }
    }
    groups.push_back(readGroup(groupObject, std::move(members)));
  }
  return groups;
}

int delayClass(int delay) {
  return delay > 0 ? 0 : (delay == 0 ? 1 : 2);
}

// The first group of each name.
using GroupIndex = QHash<QString, const Group*>;

GroupIndex indexGroups(const QList<Group>& groups) {
  GroupIndex index;
  index.reserve(groups.size());
  for (const Group& g : groups)
    if (!index.contains(g.name)) index.insert(g.name, &g);
  return index;
}

ResolvedProxy resolveIndexed(const QString& name, const GroupIndex& groups,
                             const SelectionMap& selectionMap) {
  ResolvedProxy current{name, std::nullopt};
  // A selection that leads back into a visited group would never end.
  for (qsizetype hop = 0; hop <= groups.size(); ++hop) {
    if (current.name.isEmpty()) break;
    const Group* group = groups.value(current.name);
    if (!group) break;
    const QString next = selectedMemberOf(*group, selectionMap.value(group->name));
    if (next.isEmpty()) break;
    current = ResolvedProxy{next, group->testUrl};
  }
  return current;
}

int delayIndexed(const DelayTable& delayTable, const GroupIndex& groups, const QString& name,
                 const SelectionMap& selectionMap, const std::optional<QString>& groupTestUrl) {
  const ResolvedProxy resolved = resolveIndexed(name, groups, selectionMap);
  const QString address = resolved.testUrl || !groupTestUrl
                              ? firstNonBlankText(resolved.testUrl, {groupTestUrl})
                              : groupTestUrl->trimmed();
  auto byName = delayTable.constFind(address);
  if (byName == delayTable.constEnd()) return 0;
  return byName->value(resolved.name, 0);
}

// Whether a name can be one of the groups': a look-up in the groups' index
// hashes the whole name, and most members of a large answer are nodes. A
// name passes when a group's name has its length and its first and last
// letters.
class GroupNameFilter {
 public:
  explicit GroupNameFilter(const QList<Group>& groups) {
    for (const Group& g : groups)
      if (!g.name.isEmpty()) bits_.set(slot(g.name));
  }
  bool mayHold(const QString& name) const { return !name.isEmpty() && bits_.test(slot(name)); }

 private:
  static std::size_t slot(const QString& name) {
    const std::size_t mix = static_cast<std::size_t>(name.size()) * 0x9E3779B1u ^
                            static_cast<std::size_t>(name.front().unicode()) * 0x85EBCA77u ^
                            static_cast<std::size_t>(name.back().unicode()) * 0xC2B2AE3Du;
    return (mix >> 7) % kBits;
  }
  static constexpr std::size_t kBits = 4096;
  std::bitset<kBits> bits_;
};

// Sorts the groups in place: a freshly built list is nobody else's, so it
// is not copied first.
QList<Group> sortOwnedMembers(const QString& defaultTestUrl, const DelayTable& delayTable,
                              QList<Group> sorted, const SelectionMap& selectionMap,
                              ProxiesSortType sortType) {
  if (sortType == ProxiesSortType::none) return sorted;
  // Nothing measured yet: every member is untested, and keeps its place.
  if (sortType == ProxiesSortType::delay && delayTable.isEmpty()) return sorted;
  // A shared list is copied here, once; the index then points into ours,
  // whose groups keep their place (only their member lists change).
  sorted.detach();
  const GroupIndex index = indexGroups(sorted);
  const GroupNameFilter maybeGroup(sorted);
  for (Group& group : sorted) {
    if (sortType == ProxiesSortType::name) {
      std::sort(group.all.begin(), group.all.end(),
                [](const Proxy& a, const Proxy& b) { return a.name < b.name; });
      continue;
    }
    const QString testUrl = firstNonBlankText(group.testUrl, {defaultTestUrl});
    // A member that is no group resolves to itself under the group's
    // address: its delay is one look-up in that address's row.
    const auto row = delayTable.constFind(testUrl);
    // Each member's delay once, not once per comparison, folded with its
    // class and place into one number that sorts as they do: the class in
    // the top two bits, the delay's order below, the place in the last 30
    // (a core line of 64 MiB names fewer members than that).
    constexpr int kPlaceBits = 30;
    std::vector<std::uint64_t> keyed;
    keyed.reserve(static_cast<std::size_t>(group.all.size()));
    for (qsizetype m = 0; m < group.all.size(); ++m) {
      const QString& name = group.all[m].name;
      int delay = 0;
      if (maybeGroup.mayHold(name) && index.contains(name))
        delay = delayIndexed(delayTable, index, name, selectionMap, testUrl);
      else if (row != delayTable.constEnd())
        delay = row->value(name, 0);
      const std::uint64_t order = static_cast<std::uint32_t>(delay) ^ 0x80000000u;
      keyed.push_back(std::uint64_t(delayClass(delay)) << 62 | order << kPlaceBits |
                      static_cast<std::uint64_t>(m));
    }
    // Members of one delay keep the core's order, so a group nothing has
    // been measured in yet (every member untested) is left as it came.
    if (std::is_sorted(keyed.begin(), keyed.end())) continue;
    std::sort(keyed.begin(), keyed.end());
    QList<Proxy> ordered;
    ordered.reserve(group.all.size());
    Proxy* members = group.all.data();
    constexpr std::uint64_t kPlace = (std::uint64_t(1) << kPlaceBits) - 1;
    for (const std::uint64_t key : keyed) ordered.push_back(std::move(members[key & kPlace]));
    group.all = std::move(ordered);
  }
  return sorted;
}

}  // namespace

bool isAutoSelectGroup(GroupType type) {
  return type == GroupType::URLTest || type == GroupType::Fallback;
}

SelectionMap selectionMapOf(const Profile* profile) {
  return profile ? profile->selectedMap : SelectionMap();
}

Delay unansweredDelay(const QString& name, const QString& url) {
  return Delay{name, url, -1};
}

ProxiesData proxiesDataFromAnswer(const Json& answer) {
  if (!answer.is_object()) return ProxiesData();
  return ProxiesData::fromJson(answer);
}

QList<Group> buildProxyGroups(const ProxiesData& snapshot, ProxiesSortType sortType,
                              const DelayTable& delayTable, const SelectionMap& selectionMap,
                              const QString& defaultTestUrl) {
  if (snapshot.proxies.isEmpty()) return {};
  QHash<QString, const Json*> index;
  index.reserve(snapshot.proxies.size());
  for (const auto& [name, object] : snapshot.proxies) index.insert(name, &object);
  struct Lookup {
    const QHash<QString, const Json*>& index;
    const Json* operator()(const QString& name) const { return index.value(name); }
    const Json* operator()(const std::string& name) const {
      return index.value(QString::fromStdString(name));
    }
  };
  auto groups = groupsFrom(snapshot.all, Lookup{index});
  return sortOwnedMembers(defaultTestUrl, delayTable, std::move(groups), selectionMap, sortType);
}

QList<Group> buildProxyGroups(const Json& answer, ProxiesSortType sortType,
                              const DelayTable& delayTable, const SelectionMap& selectionMap,
                              const QString& defaultTestUrl) {
  if (!answer.is_object()) return {};
  auto proxies = answer.find("proxies");
  if (proxies == answer.end() || !proxies->is_object() || proxies->empty()) return {};
  std::unordered_map<std::string_view, const Json*> index;
  index.reserve(proxies->size());
  for (auto it = proxies->begin(); it != proxies->end(); ++it)
    index.emplace(std::string_view(it.key()), &it.value());
  std::vector<std::string_view> all;
  if (auto names = answer.find("all"); names != answer.end() && names->is_array())
    for (const Json& name : *names)
      if (name.is_string()) all.push_back(name.get_ref<const std::string&>());
  auto groups = groupsFrom(all, [&](std::string_view name) -> const Json* {
    auto found = index.find(name);
    return found == index.end() ? nullptr : found->second;
  });
  return sortOwnedMembers(defaultTestUrl, delayTable, std::move(groups), selectionMap, sortType);
}

QList<Group> buildProxyGroups(const ProxiesAnswer& answer, ProxiesSortType sortType,
                              const DelayTable& delayTable, const SelectionMap& selectionMap,
                              const QString& defaultTestUrl) {
  if (answer.entries.empty()) return {};
  auto find = [&](std::string_view name) -> const ProxiesAnswer::Entry* {
    const std::optional<std::size_t> at = answer.byName ? answer.byName->find(name) : std::nullopt;
    return at ? &answer.entries[*at] : nullptr;
  };
  QList<Group> groups;
  // The core lists its names in the map's order: the next entry is tried
  // before a search.
  std::size_t next = 0;
  for (std::string_view name : answer.all) {
    const ProxiesAnswer::Entry* entry =
        next < answer.entries.size() && sameName(answer.entries[next].key, name)
            ? &answer.entries[next]
            : find(name);
    if (entry) next = static_cast<std::size_t>(entry - answer.entries.data()) + 1;
    if (!entry) continue;
    if (!entry->groupType) continue;
    const ProxiesAnswer::GroupFields& fields = entry->groupFields();
    Group group;
    group.type = *entry->groupType;
    if (fields.all) {
      group.all.reserve(static_cast<qsizetype>(fields.all->size()));
      // A group's members mostly follow each other in the map: the entry
      // after the last member is tried before a search.
      std::size_t after = answer.entries.size();
      for (std::string_view memberName : *fields.all) {
        const ProxiesAnswer::Entry* member =
            after < answer.entries.size() && sameName(answer.entries[after].key, memberName)
                ? &answer.entries[after]
                : find(memberName);
        if (!member) continue;
        after = static_cast<std::size_t>(member - answer.entries.data()) + 1;
        group.all.push_back(Proxy{member->name, answer.typeOf(*member),
                                  member->fields ? member->fields->now : std::nullopt});
      }
    }
    group.now = fields.now;
    group.hidden = entry->hidden;
    group.testUrl = fields.testUrl;
    group.icon = fields.icon.value_or(QString());
    group.name = entry->name;
    groups.push_back(std::move(group));
  }
  return sortOwnedMembers(defaultTestUrl, delayTable, std::move(groups), selectionMap, sortType);
}

QList<Group> sortGroupMembers(const QString& defaultTestUrl, const DelayTable& delayTable,
                              const QList<Group>& groups, const SelectionMap& selectionMap,
                              ProxiesSortType sortType) {
  return sortOwnedMembers(defaultTestUrl, delayTable, groups, selectionMap, sortType);
}

QString selectedMemberOf(const Group& group, const QString& selectedName) {
  const QString now = group.now.value_or(QString());
  if (isAutoSelectGroup(group.type)) return now.isEmpty() ? selectedName : now;
  if (!selectedName.isEmpty()) return selectedName;
  return now;
}

ResolvedProxy resolveEffectiveProxy(const QString& name, const QList<Group>& groups,
                                    const SelectionMap& selectionMap) {
  return resolveIndexed(name, indexGroups(groups), selectionMap);
}

int proxyDelayFor(const DelayTable& delayTable, const QList<Group>& groups, const QString& name,
                  const SelectionMap& selectionMap, const std::optional<QString>& groupTestUrl) {
  return delayIndexed(delayTable, indexGroups(groups), name, selectionMap, groupTestUrl);
}

QString firstNonBlankText(const std::optional<QString>& text,
                          const QList<std::optional<QString>>& candidates) {
  if (text && !text->trimmed().isEmpty()) return text->trimmed();
  for (const auto& candidate : candidates)
    if (candidate && !candidate->trimmed().isEmpty()) return candidate->trimmed();
  return QString();
}

}  // namespace quorvex
