// The tables as described must give the schema that files on disk were
// created with, letter for letter, and the column facts writes are checked by.
#include <gtest/gtest.h>

#include "database/db_rows.h"
#include "database/db_schema.h"
#include "support/printing.h"

namespace quorvex {
namespace {

// The two flags are separate facts. A column can be NOT NULL and still be left out of an insert:
// SQLite numbers an INTEGER primary key by itself, so the id of profiles is not required, while
// the TEXT id of a link is.
struct ColumnFacts {
  const char* name;
  bool nullable;
  bool requiredOnInsert;
};

TEST(TableDescription, GivesTheStoredSchemaAndColumnFacts) {
  struct Case {
    const TableInfo& table;
    const char* name;
    // Compared as text, so quoting and spacing count too: column names stand in quotes, while the
    // tables and columns after REFERENCES do not.
    const char* createSql;
    // In table order. For overwrite_type, selected_map and unfold_set the flags are both false
    // although the SQL has no DEFAULT clause, so a value left out by the caller has to be filled
    // in before the statement runs.
    QList<ColumnFacts> columns;
  };
  const Case cases[] = {
      {profilesTable(),
       "profiles",
       "CREATE TABLE IF NOT EXISTS \"profiles\" ("
       "\"id\" INTEGER NOT NULL, "
       "\"label\" TEXT NOT NULL, "
       "\"current_group_name\" TEXT NULL, "
       "\"url\" TEXT NOT NULL, "
       "\"last_update_date\" INTEGER NULL, "
       "\"overwrite_type\" TEXT NOT NULL, "
       "\"script_id\" INTEGER NULL, "
       "\"auto_update_duration_millis\" INTEGER NOT NULL, "
       "\"subscription_info\" TEXT NULL, "
       "\"auto_update\" INTEGER NOT NULL CHECK (\"auto_update\" IN (0, 1)), "
       "\"selected_map\" TEXT NOT NULL, "
       "\"unfold_set\" TEXT NOT NULL, "
       "\"order\" INTEGER NULL, "
       "PRIMARY KEY (\"id\"))",
       {{"id", false, false},
        {"label", false, true},
        {"current_group_name", true, false},
        {"url", false, true},
        {"last_update_date", true, false},
        {"overwrite_type", false, false},
        {"script_id", true, false},
        {"auto_update_duration_millis", false, true},
        {"subscription_info", true, false},
        {"auto_update", false, true},
        {"selected_map", false, false},
        {"unfold_set", false, false},
        {"order", true, false}}},
      {scriptsTable(),
       "scripts",
       "CREATE TABLE IF NOT EXISTS \"scripts\" ("
       "\"id\" INTEGER NOT NULL, "
       "\"label\" TEXT NOT NULL, "
       "\"last_update_time\" INTEGER NOT NULL, "
       "PRIMARY KEY (\"id\"))",
       {{"id", false, false}, {"label", false, true}, {"last_update_time", false, true}}},
      {rulesTable(),
       "rules",
       "CREATE TABLE IF NOT EXISTS \"rules\" ("
       "\"id\" INTEGER NOT NULL, "
       "\"value\" TEXT NOT NULL, "
       "PRIMARY KEY (\"id\"))",
       {{"id", false, false}, {"value", false, true}}},
      {profileRuleMappingTable(),
       "profile_rule_mapping",
       "CREATE TABLE IF NOT EXISTS \"profile_rule_mapping\" ("
       "\"id\" TEXT NOT NULL, "
       "\"profile_id\" INTEGER NULL REFERENCES profiles (id) ON DELETE CASCADE, "
       "\"rule_id\" INTEGER NOT NULL REFERENCES rules (id) ON DELETE CASCADE, "
       "\"scene\" TEXT NULL, "
       "\"order\" TEXT NULL, "
       "PRIMARY KEY (\"id\"))",
       {{"id", false, true},
        {"profile_id", true, false},
        {"rule_id", false, true},
        {"scene", true, false},
        {"order", true, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.table.name, c.name);
    EXPECT_EQ(c.table.primaryKey, "id");
    EXPECT_EQ(c.table.createSql, c.createSql);
    // Has to stop the test on failure: the loop runs over the expected columns and would read past
    // the end of a shorter described list.
    ASSERT_EQ(c.table.columns.size(), c.columns.size());
    for (qsizetype i = 0; i < c.columns.size(); ++i) {
      // Adds to the trace of the table, so a failure names both the table and the column.
      SCOPED_TRACE(c.columns[i].name);
      EXPECT_EQ(c.table.columns[i].name, c.columns[i].name);
      EXPECT_EQ(c.table.columns[i].nullable, c.columns[i].nullable);
      EXPECT_EQ(c.table.columns[i].requiredOnInsert, c.columns[i].requiredOnInsert);
    }
  }
}

TEST(TableDescription, DeletingProfilesOrRulesTakesTheirLinksAlong) {
  // These pairs mirror the two ON DELETE CASCADE clauses of profile_rule_mapping. They let
  // watchers of the links hear of rows that SQLite removes by itself. No table refers to scripts,
  // so it has no pair.
  const QList<BackgroundConnection::UpdateRule> rules = databaseUpdateRules();
  // Stops the test before the indexing below if the count differs.
  ASSERT_EQ(rules.size(), 2);
  EXPECT_EQ(rules[0].table, "profiles");
  EXPECT_EQ(rules[0].impliedTable, "profile_rule_mapping");
  EXPECT_EQ(rules[1].table, "rules");
  EXPECT_EQ(rules[1].impliedTable, "profile_rule_mapping");
}

// Each companion member lands in its own column, in column order.
TEST(TableDescription, CompanionsWriteEachMemberToItsColumn) {
  ProfileRuleLinksCompanion link;
  link.id = QStringLiteral("3_17_added");
  // Wrapped in an optional because the column may be NULL; rule_id may not, so 17 is given
  // plainly.
  link.profileId = std::optional<qint64>(3);
  link.ruleId = 17;
  link.scene = std::optional<RuleScene>(RuleScene::added);
  // An empty optional that is assigned means "write NULL", which differs from leaving the member
  // unset: the column still appears in the output below.
  link.order = std::optional<QString>();
  // Not among the described columns of the table; it is written after them.
  link.rowid = 9;
  const ColumnValues columns = link.toColumns();
  QStringList written;
  for (const auto& [name, value] : columns) written.append(name + u'=' + sqlValueText(value));
  // The text for NULL is taken from sqlValueText() itself, so this check depends on the position
  // and not on how NULL is spelled.
  EXPECT_EQ(written, (QStringList{"id=3_17_added", "profile_id=3", "rule_id=17", "scene=added",
                                  "order=" + sqlValueText(SqlValue(SqlNull{})), "rowid=9"}));
  // The text form uses the member names and the enum with its type, profileId and RuleScene.added,
  // where the columns have profile_id and added.
  EXPECT_EQ(link.toText(),
            "ProfileRuleLinksCompanion(id: Value(3_17_added), profileId: Value(3), ruleId: "
            "Value(17), scene: Value(RuleScene.added), order: Value(null), rowid: Value(9))");
}

}  // namespace
}  // namespace quorvex
