#pragma once
// The four tables of database.sqlite, each described once. The names, types
// and order of the columns are a stored format: files on users' disks were
// made from them.
#include "database/db_table.h"

namespace quorvex::db_table {

inline const auto& profilesDescription() {
  using Row_ = RawProfile;
  using Companion_ = ProfilesCompanion;
  static const auto described = table<Row_, Companion_>(
      "profiles", "RawProfile", "ProfilesCompanion", "id",  //
      QV_COLUMN("id", integer, id),                         //
      QV_COLUMN("label", text, label, insertRequired),
      QV_COLUMN("current_group_name", text, currentGroupName),
      QV_COLUMN("url", text, url, insertRequired),
      QV_COLUMN("last_update_date", integer, lastUpdateDate),
      QV_COLUMN("overwrite_type", text, overwriteType), QV_COLUMN("script_id", integer, scriptId),
      QV_COLUMN("auto_update_duration_millis", integer, autoUpdateDurationMillis, insertRequired),
      QV_COLUMN("subscription_info", text, subscriptionInfo),
      QV_COLUMN("auto_update", integer, autoUpdate, insertRequired),
      QV_COLUMN("selected_map", text, selectedMap),  //
      QV_COLUMN("unfold_set", text, unfoldSet),      //
      QV_COLUMN("order", integer, order));
  return described;
}

inline const auto& scriptsDescription() {
  using Row_ = RawScript;
  using Companion_ = ScriptsCompanion;
  static const auto described = table<Row_, Companion_>(
      "scripts", "RawScript", "ScriptsCompanion", "id",  //
      QV_COLUMN("id", integer, id),                      //
      QV_COLUMN("label", text, label, insertRequired),
      QV_COLUMN("last_update_time", integer, lastUpdateTime, insertRequired));
  return described;
}

inline const auto& rulesDescription() {
  using Row_ = RawRule;
  using Companion_ = RulesCompanion;
  static const auto described =
      table<Row_, Companion_>("rules", "RawRule", "RulesCompanion", "id",  //
                              QV_COLUMN("id", integer, id),                //
                              QV_COLUMN("value", text, value, insertRequired));
  return described;
}

inline const auto& profileRuleMappingDescription() {
  using Row_ = RawProfileRuleLink;
  using Companion_ = ProfileRuleLinksCompanion;
  static const auto described = table<Row_, Companion_>(
      "profile_rule_mapping", "RawProfileRuleLink", "ProfileRuleLinksCompanion", "id",
      QV_COLUMN("id", text, id, insertRequired),
      QV_COLUMN("profile_id", integer, profileId, references(&profilesTable)),
      QV_COLUMN("rule_id", integer, ruleId, insertRequired, references(&rulesTable)),
      QV_COLUMN("scene", text, scene),  //
      QV_COLUMN("order", text, order));
  return described;
}

}  // namespace quorvex::db_table
