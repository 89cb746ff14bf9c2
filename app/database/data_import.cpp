#include "database/data_import.h"

#include "database/app_database.h"

namespace quorvex {

QCoro::Task<void> writeMigrationDataToDatabase(AppDatabase& db, QList<Profile> profiles,
                                               QList<Script> scripts, QList<Rule> rules,
                                               QList<ProfileRuleLink> links, ImportTables mode) {
  if (profiles.isEmpty() && scripts.isEmpty() && rules.isEmpty() && links.isEmpty()) co_return;
  const bool replace = mode == ImportTables::replace;
  QCoro::Task<void> batch = db.runBatch([&](Batch& b) {
    QList<ProfilesCompanion> profileRows;
    for (const Profile& p : profiles) profileRows.append(profileToCompanion(p));
    ProfilesAccessor::upsertProfiles(b, profileRows);

    QList<ScriptsCompanion> scriptRows;
    QList<SqlValue> scriptIds;
    for (const Script& s : scripts) {
      scriptRows.append(scriptToCompanion(s));
      scriptIds.append(s.id);
    }
    b.upsertAll(scriptRows);
    if (replace)
      b.deleteMatching(scriptsTable(), SqlPredicate::notAmong(QStringLiteral("id"), scriptIds));

    QList<RulesCompanion> ruleRows;
    QList<SqlValue> ruleIds;
    for (const Rule& r : rules) {
      ruleRows.append(ruleToCompanion(r));
      ruleIds.append(r.id);
    }
    b.upsertAll(ruleRows);
    if (replace)
      b.deleteMatching(rulesTable(), SqlPredicate::notAmong(QStringLiteral("id"), ruleIds));

    QList<ProfileRuleLinksCompanion> linkRows;
    QList<SqlValue> linkKeys;
    for (const ProfileRuleLink& l : links) {
      linkRows.append(profileRuleLinkToRow(l));
      linkKeys.append(profileRuleLinkKey(l));
    }
    b.upsertAll(linkRows);
    if (replace)
      b.deleteMatching(profileRuleMappingTable(),
                       SqlPredicate::notAmong(QStringLiteral("id"), linkKeys));
  });
  co_await batch;
}

}  // namespace quorvex
