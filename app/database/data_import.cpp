#include "database/data_import.h"

#include "database/app_database.h"

namespace quorvex {

namespace {

QCoro::Task<void> nothingToWrite() { co_return; }

}  // namespace

// Not a coroutine: the batch is built here, before the database is awaited.
QCoro::Task<void> writeMigrationDataToDatabase(AppDatabase& db, QList<Profile> profiles,
                                               QList<Script> scripts, QList<Rule> rules,
                                               QList<ProfileRuleLink> links, ImportTables mode) {
  if (profiles.isEmpty() && scripts.isEmpty() && rules.isEmpty() && links.isEmpty())
    return nothingToWrite();
  const bool replace = mode == ImportTables::replace;
  return db.runBatch([&](Batch& b) {
    // A backup taken before foreign keys were enforced can hold links of
    // deleted profiles or rules; they must not sink the whole import.
    b.setAsideBrokenKeys();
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
      b.deleteMatching(scriptsTable(),
                       SqlPredicate::notAmong(scriptsTable().primaryKey, scriptIds));

    QList<RulesCompanion> ruleRows;
    QList<SqlValue> ruleIds;
    for (const Rule& r : rules) {
      ruleRows.append(ruleToCompanion(r));
      ruleIds.append(r.id);
    }
    b.upsertAll(ruleRows);
    if (replace)
      b.deleteMatching(rulesTable(), SqlPredicate::notAmong(rulesTable().primaryKey, ruleIds));

    QList<ProfileRuleLinksCompanion> linkRows;
    QList<SqlValue> linkKeys;
    for (const ProfileRuleLink& l : links) {
      linkRows.append(profileRuleLinkToRow(l));
      linkKeys.append(profileRuleLinkKey(l));
    }
    b.upsertAll(linkRows);
    if (replace)
      b.deleteMatching(profileRuleMappingTable(),
                       SqlPredicate::notAmong(profileRuleMappingTable().primaryKey, linkKeys));
  });
}

}  // namespace quorvex
