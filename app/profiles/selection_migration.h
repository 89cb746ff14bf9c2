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
