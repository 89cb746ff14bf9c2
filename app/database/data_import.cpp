#include "database/data_import.h"

#include "database/app_database.h"

#include <type_traits>

namespace quorvex {

namespace {

QCoro::Task<void> nothingToWrite() { co_return; }

// Writes the records' rows; an import that replaces the tables also drops
// the rows whose key it does not name.
template <typename Record, typename ToRow, typename KeyOf>
void upsertAndPrune(Batch& b, const QList<Record>& records, const TableInfo& table, bool replace,
                    ToRow toRow, KeyOf keyOf) {
  QList<std::invoke_result_t<ToRow, const Record&>> rows;
  QList<SqlValue> keys;
  for (const Record& r : records) {
    rows.append(toRow(r));
    keys.append(keyOf(r));
  }
  b.upsertAll(rows);
  if (replace) b.deleteMatching(table, SqlPredicate::notAmong(table.primaryKey, keys));
}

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

    upsertAndPrune(b, scripts, scriptsTable(), replace, scriptToCompanion,
                   [](const Script& r) { return SqlValue(r.id); });
    upsertAndPrune(b, rules, rulesTable(), replace, ruleToCompanion,
                   [](const Rule& r) { return SqlValue(r.id); });
    upsertAndPrune(b, links, profileRuleMappingTable(), replace, profileRuleLinkToRow,
                   profileRuleLinkKey);
  });
}

}  // namespace quorvex
