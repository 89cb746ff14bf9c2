#pragma once
// Carries the user's proxy choices (a profile's selectedMap) over a
// restructured subscription: renamed nodes, nodes regrouped into region
// groups, entry-wrapper groups, and the chain groups' old names.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <optional>

#include "foundation/json/ordered_map.h"
#include "models/profile.h"
#include "proxy_chain/profile_restructure.h"

namespace quorvex {

using SelectedMap = OrderedMap<QString, QString>;

// Each returns its input unchanged (and sets *changed false) when nothing
// applies.
SelectedMap migrateLegacyChainNames(const SelectedMap& selected, bool* changed = nullptr);
SelectedMap remapSelections(const RestructureResult& result, const SelectedMap& selected,
                            bool* changed = nullptr);
SelectedMap dropChainSelections(const SelectedMap& selected, bool* changed = nullptr);

struct SelectionMigrationPorts {
  // True when the fetch's generation is no longer the service's.
  std::function<bool(qint64 generation)> isStale;
  std::function<std::optional<Profile>()> currentProfile;
  std::function<std::optional<qint64>()> managedProfileId;
  std::function<QCoro::Task<>(Profile)> saveProfile;
};

// Saves the current profile with its migrated selection when it is the
// managed profile the fetch was for and something changed. True when saved.
QCoro::Task<bool> migrateSelectedMap(SelectionMigrationPorts ports, RestructureResult result,
                                     qint64 generation, qint64 expectedProfileId);

}  // namespace quorvex

namespace quorvex {

// The failover manager's per-proxy maps carried over a rename. The manager
// (which owns the maps, their persistence and the evaluation) applies the
// outcome: `sidecar` replaces its sidecar map when `changed`, `protocols`
// its protocol map when not empty, and "rename_applied" is logged with
// `renamedCount`.
struct FailoverRename {
  bool ran = false;      // the rename pass flag is to be set
  bool changed = false;  // a sidecar entry moved to a new name
  OrderedMap<QString, qint64> sidecar;
  OrderedMap<QString, QString> protocols;
  int renamedCount = 0;  // entries of the rename map, not the entries moved
};

FailoverRename renameFailoverMaps(const std::map<std::string, std::string>& renames,
                                  const OrderedMap<QString, qint64>& sidecar,
                                  const OrderedMap<QString, QString>& protocols);

}  // namespace quorvex
