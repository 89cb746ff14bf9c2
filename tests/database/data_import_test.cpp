// Writing an older installation's data into a real database file.
#include "database/data_import.h"

#include <gtest/gtest.h>

#include "database/db_test_support.h"

namespace quorvex {
namespace {

using test::DatabaseTest;
using test::makeProfile;
using test::waitRethrow;

// Both helpers block in waitRethrow, so an exception from a write comes out of the helper call
// itself and a test can wrap import() in EXPECT_THROW.
class DataImportTest : public DatabaseTest {
 protected:
  // One stored profile, script, rule and link.
  void seed() {
    // One row goes into each of the four tables, so the counts add up to 4 and any missing or
    // extra row shows. Ids 1, 5 and 10 stay clear of the new ids 2, 6 and 20.
    waitRethrow(db().insertOrUpdate(profileToCompanion(makeProfile(1, "stored", 0))));
    waitRethrow(db().insertOrUpdate(
        scriptToCompanion(Script{5, "stored-script", QDateTime::fromSecsSinceEpoch(100)})));
    addRule(10, "DOMAIN,stored.com,DIRECT");
    addLink(1, 10, RuleScene::added, "a0");
  }
  void import(QList<Profile> profiles, QList<Script> scripts, QList<Rule> rules,
              QList<ProfileRuleLink> links, ImportTables mode = ImportTables::replace) {
    waitRethrow(writeMigrationDataToDatabase(db(), profiles, scripts, rules, links, mode));
  }
};

TEST_F(DataImportTest, NothingToImportWritesNothing) {
  seed();
  int announced = 0;
  // Connected only after seed(), so that the seed's own writes are not what the counter is about.
  QObject::connect(&db().connection(), &BackgroundConnection::tablesUpdated,
                   [&](const QList<TableUpdate>&) { ++announced; });
  import({}, {}, {}, {});
  // The mode here is replace, yet four empty lists count as no import at all: the stored script,
  // rule and link are not cleared.
  EXPECT_EQ(announced, 0);
  EXPECT_EQ(count("profiles") + count("scripts") + count("rules") + count("profile_rule_mapping"),
            4);
}

TEST_F(DataImportTest, ScriptsRulesAndLinksBecomeExactlyTheImportedOnesWhileProfilesAdd) {
  seed();
  import({makeProfile(2, "imported", 4)}, {}, {}, {});
  EXPECT_EQ(column("SELECT id || ':' || \"order\" FROM profiles ORDER BY id"),
            (QStringList{"1:0", "2:4"}));
  // A single profile is enough to make the import real, and the empty lists then empty these three
  // tables.
  EXPECT_EQ(count("scripts"), 0);
  EXPECT_EQ(count("rules"), 0);
  EXPECT_EQ(count("profile_rule_mapping"), 0);
}

TEST_F(DataImportTest, ImportedLinksHaveTheirKeyAndNoOrder) {
  seed();
  import({makeProfile(2, "imported")}, {Script {
           6,
           "s",
           QDateTime::fromSecsSinceEpoch(200)
         }},
         {Rule{20, "DOMAIN,new.com,PROXY", QStringLiteral("ignored")},
          Rule {
            10,
            "changed",
            {}
          }},
         {ProfileRuleLink{2, 20, RuleScene::added, QStringLiteral("a5")},
          ProfileRuleLink{1, 10, RuleScene::added, QStringLiteral("a7")}, ProfileRuleLink {
            std::nullopt,
            20,
            RuleScene::disabled,
            std::nullopt
          }});
  // Ids sort as text, and '0' comes before '_', hence "20_disabled" before "2_20_added". The
  // orders a5 and a7 given above are dropped.
  EXPECT_EQ(column("SELECT id || ' ' || ifnull(\"order\", 'null') FROM profile_rule_mapping "
                   "ORDER BY id"),
            (QStringList{"1_10_added null", "20_disabled null", "2_20_added null"}));
  // Rule 10 exists on both sides and ends up with the imported value.
  EXPECT_EQ(column("SELECT id || '=' || value FROM rules ORDER BY id"),
            (QStringList{"10=changed", "20=DOMAIN,new.com,PROXY"}));
  EXPECT_EQ(column("SELECT id FROM scripts"), QStringList{"6"});
}

TEST_F(DataImportTest, KeepingExistingDataAddsWithoutDeleting) {
  seed();
  import({makeProfile(2, "imported")}, {}, {Rule {
           20,
           "DOMAIN,new.com,PROXY",
           {}
         }},
         {ProfileRuleLink {
           2,
           20,
           RuleScene::added,
           std::nullopt
         }},
         ImportTables::keepExisting);
  EXPECT_EQ(column("SELECT id FROM rules ORDER BY id"), (QStringList{"10", "20"}));
  // The stored link keeps its order a0; only the added one has none.
  EXPECT_EQ(column("SELECT id || ' ' || ifnull(\"order\", 'null') FROM profile_rule_mapping "
                   "ORDER BY id"),
            (QStringList{"1_10_added a0", "2_20_added null"}));
  EXPECT_EQ(count("scripts"), 1);
}

TEST_F(DataImportTest, AFailingImportLeavesTheStoredDataAsItWas) {
  seed();
  // The trigger refuses one value only, so the import fails at its rule and not earlier.
  exec(
      "CREATE TRIGGER refuse_boom BEFORE INSERT ON rules WHEN NEW.value = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(import({makeProfile(2, "imported")}, {}, {Rule{20, "boom", {}}}, {}), SqliteError);
  // Neither the new profile nor the deletions that replace mode makes may survive the failure.
  EXPECT_EQ(column("SELECT id FROM profiles"), QStringList{"1"});
  EXPECT_EQ(column("SELECT id FROM rules"), QStringList{"10"});
  EXPECT_EQ(count("scripts"), 1);
  EXPECT_EQ(count("profile_rule_mapping"), 1);
}

}  // namespace
}  // namespace quorvex
