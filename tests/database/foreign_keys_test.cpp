// Foreign keys on a real database file: the declared cascades run, writes
// that name a missing parent are refused, and rows that already break a
// key (from files written while nothing enforced them, or from an import)
// are moved into a side table with a log line instead of vanishing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>

#include "database/broken_keys.h"
#include "database/data_import.h"
#include "database/db_test_support.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace quorvex {
namespace {

using test::DatabaseTest;
using test::makeProfile;
using test::waitRethrow;

// Starts each test on its own database file. The tests lean on the file being opened by the first
// query and not by the fixture, so a test can still put a file of its own at dbPath() before that.
class ForeignKeysTest : public DatabaseTest {
 protected:
  // A clock that moves when a test advances it, so the times written to set_aside_at can be
  // compared as exact values.
  test::FakeClock& clock_ = test::FakeClock::install(home_.context());

  // Profiles 1 and 2, rules 10 and 11; links: a (1,10 added), b (2,10
  // added), c (global 11), d (1,11 disabled).
  void seed() {
    // Parents go in before links: with the keys enforced, a link row written ahead of its profile
    // or rule would be refused.
    for (qint64 id : {1, 2}) waitRethrow(db().insertOrUpdate(profileToCompanion(makeProfile(id, "p"))));
    addRule(10, "DOMAIN,a.example,DIRECT");
    addRule(11, "DOMAIN,b.example,DIRECT");
    // Link c has a NULL profile_id. SQL does not check a NULL foreign key, so c needs a rule but
    // no profile and outlives the deletion of every profile.
    exec("INSERT INTO profile_rule_mapping (id, profile_id, rule_id, scene) VALUES "
         "('a', 1, 10, 'added'), ('b', 2, 10, 'added'), ('c', NULL, 11, NULL), "
         "('d', 1, 11, 'disabled')");
  }
  QStringList links() { return column("SELECT id FROM profile_rule_mapping ORDER BY id"); }
  // One text per row, such as 'noRule:1:99:disabled:rules:<time>'. The ifnull calls are needed
  // because || with a NULL operand gives NULL, which would blank the whole line for a link without
  // a profile or scene.
  QStringList setAside() {
    return column(
        "SELECT id || ':' || ifnull(profile_id, '-') || ':' || rule_id || ':' || "
        "ifnull(scene, '-') || ':' || missing_parent || ':' || set_aside_at "
        "FROM set_aside_profile_rule_mapping ORDER BY id");
  }
};

TEST_F(ForeignKeysTest, EveryConnectionEnforcesForeignKeys) {
  EXPECT_EQ(column("PRAGMA foreign_keys"), QStringList{"1"});
  // SQLite keeps this setting per connection. A connection opened apart from the app database
  // shows that open() itself turns it on.
  auto other = SqliteConnection::open(QStringLiteral(":memory:"));
  EXPECT_EQ(sqlValueText(other->select(QStringLiteral("PRAGMA foreign_keys")).first().at(0)), "1");
}

TEST_F(ForeignKeysTest, DeletingAParentTakesItsLinksAlong) {
  struct Case {
    const char* name;
    std::function<void(AppDatabase&)> remove;
    QStringList linksLeft;
  };
  const Case cases[] = {
      {"profile by statement",
       [](AppDatabase& db) {
         // Profile 1 is named by a and d, so b and c stay.
         waitRethrow(db.deleteMatching(db.profiles(), SqlPredicate::equals("id", qint64(1))));
       },
       {"b", "c"}},
      {"rule by statement",
       [](AppDatabase& db) {
         // Rule 10 is named by a and b, which belong to different profiles; both go.
         waitRethrow(db.deleteMatching(db.rules(), SqlPredicate::equals("id", qint64(10))));
       },
       {"c", "d"}},
      {"profiles replaced by a shorter list",
       [](AppDatabase& db) {
         // Profile 2 is not in the new list and takes b with it. That a and d stay also shows that
         // profile 1 is kept in place: deleting and inserting it again would cascade its links
         // away.
         waitRethrow(db.profilesAccessor().replaceAllProfiles({makeProfile(1, "p")}));
       },
       {"a", "c", "d"}},
      {"every profile", [](AppDatabase& db) {
         // An empty list removes both profiles and with them a, b and d.
         waitRethrow(db.profilesAccessor().replaceAllProfiles({}));
       },
       {"c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database. Links left by the case before, such as b and c, would clash
    // with the ids seed() inserts.
    exec("DELETE FROM profile_rule_mapping");
    exec("DELETE FROM profiles");
    exec("DELETE FROM rules");
    seed();
    QList<TableUpdate> announced;
    auto watch = QObject::connect(&db().connection(), &BackgroundConnection::tablesUpdated,
                                  [&](const QList<TableUpdate>& u) { announced += u; });
    c.remove(db());
    // The lambda refers to this turn's list, while the connection lives on into the next case, so
    // it has to be cut before the list goes out of scope.
    QObject::disconnect(watch);
    EXPECT_EQ(links(), c.linksLeft);
    // Watchers of the links hear of the cascade.
    EXPECT_TRUE(announced.contains(
        TableUpdate{QStringLiteral("profile_rule_mapping"), TableUpdateKind::delete_}));
  }
}

TEST_F(ForeignKeysTest, ALinkToAMissingParentIsRefused) {
  seed();
  // The second statement has no profile to check, yet its rule 99 is still looked up. The third
  // shows that changing a good link is held to the same rule as inserting one.
  for (const char* sql :
       {"INSERT INTO profile_rule_mapping (id, profile_id, rule_id) VALUES ('x', 9, 10)",
        "INSERT INTO profile_rule_mapping (id, profile_id, rule_id) VALUES ('y', NULL, 99)",
        "UPDATE profile_rule_mapping SET rule_id = 99 WHERE id = 'a'"}) {
    SCOPED_TRACE(sql);
    try {
      exec(sql);
      ADD_FAILURE() << "written";
    } catch (const SqliteError& e) {
      // The extended code tells a foreign key failure from a NOT NULL or primary key failure,
      // which share the plain SQLITE_CONSTRAINT code.
      EXPECT_EQ(e.extendedCode(), SQLITE_CONSTRAINT_FOREIGNKEY);
    }
  }
  EXPECT_EQ(links(), (QStringList{"a", "b", "c", "d"}));
}

// A file of the current version written by a client that never enforced
// the keys: links of a deleted profile, of a deleted rule, of both.
void writeOldFile(const QString& path) {
  // Goes through the bare SQLite API, since a SqliteConnection would enforce the keys and refuse
  // these rows.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
  // Said outright because a SQLite library can be built with enforcement on by default. It has to
  // come before the inserts.
  QByteArray sql = "PRAGMA foreign_keys = OFF;";
  for (const SchemaEntity& e : schemaEntities()) sql += e.createSql.toUtf8() + ";";
  sql +=
      "PRAGMA user_version = 1;"
      "INSERT INTO profiles (id, label, url, auto_update, auto_update_duration_millis, "
      "selected_map, unfold_set, overwrite_type) VALUES (1, 'kept', '', 0, 0, '{}', '[]', "
      "'standard');"
      "INSERT INTO rules (id, value) VALUES (10, 'DOMAIN,a.example,DIRECT');"
      "INSERT INTO profile_rule_mapping (id, profile_id, rule_id, scene, \"order\") VALUES "
      "('good', 1, 10, 'added', 'a0'), ('noProfile', 7, 10, 'added', 'a1'), "
      "('noRule', 1, 99, 'disabled', NULL), ('neither', 7, 98, 'custom', 'a2'), "
      "('globalNoRule', NULL, 97, NULL, NULL);";
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(raw, sql.constData(), nullptr, nullptr, &error), SQLITE_OK) << error;
  sqlite3_close(raw);
}

TEST_F(ForeignKeysTest, AnOldFileWithBrokenLinksHasThemSetAsideAtOpen) {
  writeOldFile(dbPath());
  // Capturing starts before links() runs the first query, because the open that this query sets
  // off writes the log line.
  test::LogCapture logs;
  EXPECT_EQ(links(), QStringList{"good"});
  // Each stray row whole, with the parent it lacks and the open's time.
  const QString at = QString::number(test::FakeClock::kDefaultWallMs);
  // A row lacking both parents is stored once with both names. For globalNoRule the NULL profile
  // does not count as missing, so just rules is named.
  EXPECT_EQ(setAside(), (QStringList{"globalNoRule:-:97:-:rules:" + at,
                                     "neither:7:98:custom:rules,profiles:" + at,
                                     "noProfile:7:10:added:profiles:" + at,
                                     "noRule:1:99:disabled:rules:" + at}));
  EXPECT_EQ(column("SELECT \"order\" FROM set_aside_profile_rule_mapping WHERE id = 'neither'"),
            QStringList{"a2"});
  // The two counts add up to 5 for 4 rows: profiles counts noProfile and neither, rules counts
  // noRule, neither and globalNoRule.
  EXPECT_TRUE(logs.contains(
      "[database] set aside 4 rows of profile_rule_mapping whose parent row is missing "
      "(profiles=2 rules=3); kept in set_aside_profile_rule_mapping",
      LogLevel::warning));
  EXPECT_EQ(count("profiles"), 1);
  EXPECT_EQ(count("rules"), 1);
  EXPECT_TRUE(waitRethrow(db().connection().run(
                              [](SqliteConnection& c) { return c.foreignKeyViolations(); }))
                  .isEmpty());

  // The next open finds nothing more to do and keeps what was set aside.
  reopen();
  logs.clear();
  EXPECT_EQ(links(), QStringList{"good"});
  // Still 4: the second open neither adds the rows again nor empties the table.
  EXPECT_EQ(count("set_aside_profile_rule_mapping"), 4);
  EXPECT_FALSE(logs.contains("[database] set aside"));
}

TEST_F(ForeignKeysTest, AHealthyFileGetsNoSideTable) {
  seed();
  // The seeded rows have to be met by an open, since that is when stray links are looked for.
  reopen();
  EXPECT_EQ(links(), (QStringList{"a", "b", "c", "d"}));
  EXPECT_EQ(column("SELECT count(*) FROM sqlite_master WHERE name LIKE 'set_aside_%'"),
            QStringList{"0"});
}

TEST_F(ForeignKeysTest, AnImportWithStrayLinksKeepsTheRestAndSetsTheStraysAside) {
  seed();
  test::LogCapture logs;
  // Just the first link has both parents: profile 1 from seed() and rule 20 from the import
  // itself. The third has no profile, and its rule 77 does not exist.
  const QList<ProfileRuleLink> imported = {
      {1, 20, RuleScene::added, std::nullopt},   // the imported rule
      {42, 20, RuleScene::added, std::nullopt},  // a profile that is not there
      {std::nullopt, 77, std::nullopt, std::nullopt},
  };
  // keepExisting has to come first, as replace drops the seeded links. Both turns import the same
  // data, so the second also meets the rows the first one wrote.
  for (ImportTables mode : {ImportTables::keepExisting, ImportTables::replace}) {
    SCOPED_TRACE(mode == ImportTables::replace ? "replace" : "keepExisting");
    waitRethrow(writeMigrationDataToDatabase(db(), {makeProfile(3, "new")}, {},
                                             {Rule{20, "DOMAIN,new.example,PROXY", {}}},
                                             imported, mode));
    // Puts the second import's set_aside_at one second after the first, which lets the ordering
    // below keep the two imports apart.
    clock_.advance(std::chrono::seconds(1));
    EXPECT_EQ(column("SELECT id FROM profiles ORDER BY id"), (QStringList{"1", "2", "3"}));
    EXPECT_TRUE(links().contains(profileRuleLinkKey(imported[0])));
    EXPECT_FALSE(links().contains(profileRuleLinkKey(imported[1])));
    EXPECT_EQ(column("SELECT count(*) FROM profile_rule_mapping WHERE rule_id = 77"),
              QStringList{"0"});
  }
  // keepExisting keeps the stored links, replace leaves only the good import.
  EXPECT_EQ(links(), QStringList{profileRuleLinkKey(imported[0])});
  // Two strays from each of two imports make four rows: a link set aside before is added again,
  // not overwritten.
  EXPECT_EQ(column("SELECT id || ':' || missing_parent FROM set_aside_profile_rule_mapping "
                   "ORDER BY set_aside_at, id"),
            (QStringList{profileRuleLinkKey(imported[1]) + ":profiles",
                         profileRuleLinkKey(imported[2]) + ":rules",
                         profileRuleLinkKey(imported[1]) + ":profiles",
                         profileRuleLinkKey(imported[2]) + ":rules"}));
  EXPECT_EQ(logs.count("[database] set aside 2 rows of profile_rule_mapping"), 2);
}

}  // namespace
}  // namespace quorvex
