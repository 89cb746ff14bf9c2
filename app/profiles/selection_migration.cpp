/*
 * Carries a profile's saved selections, a map from group to chosen member, over to a new set of
 * groups. migrateSelectedMap() checks that the result still belongs to the current profile, brings
 * old chain names up to date, then remaps against the new groups or, when there are none, drops
 * the chain selections. It saves only if a step changed something. The steps work on plain maps
 * and return their input when nothing applies. renameFailoverMaps() stands apart and applies a
 * rename table to the failover maps.
 */
#include "profiles/selection_migration.h"

#include <QStringList>
#include <algorithm>

#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

// These are matched whole against saved selections, emoji included, so editing one stops it
// matching what is already stored.
const QString kChainExit = QStringLiteral("🏠 自定义出口");
const QString kChainExitNode = QStringLiteral("🏠 自定义出口节点");
const QString kChainEntry = QStringLiteral("🚪 链式入口");

// No result means the name is not an old one and stays as it is.
std::optional<QString> legacyChainName(const QString& name) {
  if (name == QStringLiteral("🏠 家宽出口")) return kChainExit;
  if (name == QStringLiteral("🏠 用户家宽")) return kChainExitNode;
  return std::nullopt;
}

bool isChainGroup(const QString& name) {
  return name == kChainExit || name == kChainExitNode || name == kChainEntry;
}

template <class M>
std::optional<QString> lookup(const M& map, const QString& key) {
  const auto it = map.find(key.toStdString());
  if (it == map.end()) return std::nullopt;
  return QString::fromStdString(it->second);
}

bool holds(const std::vector<std::string>& members, const QString& name) {
  return std::find(members.begin(), members.end(), name.toStdString()) != members.end();
}

// The flag pointer is optional. Callers clear it first, so an early return leaves it false.
void note(bool* changed, bool value) {
  if (changed) *changed = value;
}

}  // namespace

SelectedMap migrateLegacyChainNames(const SelectedMap& selected, bool* changed) {
  note(changed, false);
  if (selected.isEmpty()) return selected;
  std::optional<SelectedMap> copy;
  for (const auto& [group, chosen] : selected) {
    const auto newGroup = legacyChainName(group);
    const auto newChosen = legacyChainName(chosen);
    if (!newGroup && !newChosen) continue;
    // The copy is made at the first hit and edited while the loop reads the original, so removing
    // entries can't disturb the iteration. An old exit group choosing the old exit node ends up
    // with both names replaced.
    if (!copy) copy = selected;
    if (newGroup) copy->remove(group);
    copy->insert(newGroup.value_or(group), newChosen.value_or(chosen));
  }
  if (!copy) return selected;
  note(changed, true);
  return *copy;
}

SelectedMap remapSelections(const RestructureResult& result, const SelectedMap& selected,
                            bool* changed) {
  note(changed, false);
  // Without groups there is nothing to check a choice against, so the selections stay.
  if (result.groupMembers.empty()) return selected;
  SelectedMap copy = selected;
  bool any = false;
  for (const auto& [group, chosen] : selected) {
    const std::string groupKey = group.toStdString();
    const auto renamedGroup = lookup(result.renames, group);
    // A fallback group loses its saved choice, whether it is listed under its old or its new name.
    if (!result.fallbackGroups.empty() &&
        (result.fallbackGroups.count(groupKey) ||
         (renamedGroup && result.fallbackGroups.count(renamedGroup->toStdString())))) {
      copy.remove(group);
      any = true;
      continue;
    }
    const auto membersIt = result.groupMembers.find(groupKey);
    // A group the result does not know keeps its choice, as does one whose member still exists.
    if (membersIt == result.groupMembers.end()) continue;
    const std::vector<std::string>& members = membersIt->second;
    if (holds(members, chosen)) continue;
    const auto renamed = lookup(result.renames, chosen);
    // The rename counts only if the new name is in this group. With members B2 and C, a choice of
    // B renamed to B2 becomes B2.
    if (renamed && holds(members, *renamed)) {
      copy.insert(group, *renamed);
      any = true;
      continue;
    }
    // Next best is the node's region, looked up under its old name and then its new one.
    std::optional<QString> region = lookup(result.nodeRegion, chosen);
    if (!region && renamed) region = lookup(result.nodeRegion, *renamed);
    if (region) {
      const QString label = QString::fromStdString(regionLabel(region->toStdString()));
      // The region's label must itself be a member. If node N is gone from group G but label R is
      // there, G now chooses R, and R chooses N unless R already has a choice.
      if (holds(members, label)) {
        copy.insert(group, label);
        // The region group keeps the node the user had chosen.
        if (!copy.contains(label)) copy.insert(label, renamed.value_or(chosen));
        any = true;
        continue;
      }
    }
    // Last resort: the group's first member, or no entry at all for a group without members.
    if (members.empty())
      copy.remove(group);
    else
      copy.insert(group, QString::fromStdString(members.front()));
    any = true;
  }
  if (!any) return selected;
  note(changed, true);
  return copy;
}

SelectedMap dropChainSelections(const SelectedMap& selected, bool* changed) {
  note(changed, false);
  if (selected.isEmpty()) return selected;
  SelectedMap kept;
  bool dropped = false;
  for (const auto& [group, chosen] : selected) {
    // Either side is enough: an ordinary group that had chosen a chain group is dropped too.
    if (isChainGroup(group) || isChainGroup(chosen)) {
      dropped = true;
      continue;
    }
    kept.insert(group, chosen);
  }
  if (!dropped) return selected;
  note(changed, true);
  return kept;
}

QCoro::Task<bool> migrateSelectedMap(SelectionMigrationPorts ports, RestructureResult result,
                                     qint64 generation, qint64 expectedProfileId) {
  // An unset isStale counts as not stale, while an unset profile or managed id port ends the
  // migration.
  if (ports.isStale && ports.isStale(generation)) co_return false;
  const std::optional<Profile> current = ports.currentProfile ? ports.currentProfile() : std::nullopt;
  if (!current) co_return false;
  const std::optional<qint64> managed = ports.managedProfileId ? ports.managedProfileId() : std::nullopt;
  if (managed != current->id) co_return false;
  // The result was made for one profile; if another is current by now, its selections must not be
  // rewritten.
  if (expectedProfileId != current->id) {
    appLog(QStringLiteral("[subscription] selectedMap migration skipped — profile reassigned "
                          "(expected=%1, current=%2)")
               .arg(expectedProfileId)
               .arg(current->id),
           LogLevel::warning);
    co_return false;
  }
  bool legacyChanged = false;
  // Must come first: isChainGroup() knows only the new names, so dropChainSelections() would pass
  // over an old one.
  const SelectedMap m = migrateLegacyChainNames(current->selectedMap, &legacyChanged);
  bool stepChanged = false;
  SelectedMap next;
  if (!result.groupMembers.empty()) {
    next = remapSelections(result, m, &stepChanged);
  } else {
    next = dropChainSelections(m, &stepChanged);
    if (stepChanged)
      appLog(QStringLiteral("[subscription] transform degraded 且提交里没有链组 → "
                            "清除 selectedMap 里的链式选择(避免静默回落共享节点)"),
             LogLevel::warning);
  }
  // Either flag is enough. If only old names changed, next is the same as m and still has to be
  // saved.
  if (!legacyChanged && !stepChanged) co_return false;
  Profile saved = *current;
  saved.selectedMap = next;
  auto saving = ports.saveProfile(saved);
  co_await std::move(saving);
  co_return true;
}

}  // namespace quorvex

namespace quorvex {

// ran is false when either the renames or the sidecar is empty. With A renamed to B, a sidecar of
// A:1 and C:2 becomes B:1 and C:2, and the protocol under A moves to B.
FailoverRename renameFailoverMaps(const std::map<std::string, std::string>& renames,
                                  const OrderedMap<QString, qint64>& sidecar,
                                  const OrderedMap<QString, QString>& protocols) {
  FailoverRename out;
  if (renames.empty() || sidecar.isEmpty()) return out;
  out.ran = true;
  for (const auto& [name, nodeId] : sidecar) {
    const auto renamed = lookup(renames, name);
    // A rename to the same name is no change.
    if (renamed && *renamed != name) {
      out.sidecar.insert(*renamed, nodeId);
      out.changed = true;
    } else {
      out.sidecar.insert(name, nodeId);
    }
  }
  // Nothing was renamed, so the maps go back empty; read them only when changed is set.
  if (!out.changed) {
    out.sidecar = {};
    return out;
  }
  for (const auto& [name, protocol] : protocols)
    out.protocols.insert(lookup(renames, name).value_or(name), protocol);
  // Counts the whole rename table, not the sidecar entries that matched.
  out.renamedCount = static_cast<int>(renames.size());
  return out;
}

}  // namespace quorvex
