#pragma once
// Settings and records being carried over from an older layout: the
// settings object as stored (Config's JSON shape, or none) and the rules,
// scripts, profiles and rule links to store. The lists are empty unless the
// oldest layout was converted.
#include <QList>
#include <optional>

#include "foundation/json/record.h"
#include "models/profile.h"

namespace quorvex {

struct MigrationData {
  std::optional<Json> configMap;
  QList<Rule> rules;
  QList<Script> scripts;
  QList<Profile> profiles;
  QList<ProfileRuleLink> links;

  QV_VALUE_RECORD(MigrationData, QV_FIELD(configMap, "configMap"), QV_FIELD(rules, "rules"),
                  QV_FIELD(scripts, "scripts"), QV_FIELD(profiles, "profiles"),
                  QV_FIELD(links, "links"))
};

}  // namespace quorvex
