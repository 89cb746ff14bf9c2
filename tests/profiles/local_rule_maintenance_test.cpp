/*
 * Checks deletion of local rules through LocalRuleMaintenance against a real database in a
 * temporary home. A test reads snapshots with readAll, optionally changes the rows or the view
 * state, then hands the same snapshots to deleteSelected together with a predicate that tells
 * whether the view is still open. The predicate is asked both on the interface thread and on the
 * database worker, so its answer can differ by thread or by call. Outcomes are compared with row
 * counts and log lines, since a stale outcome can go with either kept or deleted rows.
 */
#include "profiles/local_rule_maintenance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>

#include "database/app_database.h"
#include "foundation/app_context.h"
#include "foundation/sqlite/background_connection.h"
#include "foundation/sqlite/sqlite_connection.h"
#include "profiles_test_support.h"

namespace quorvex {
namespace {

using test::waitRethrow;

class LocalRuleMaintenanceTest : public test::TempHomeTest {
 protected:
  // The indexes used by the tests follow these ids: all[0] is rule 1 with two links, all[1] is
  // rule 2 with one, all[2] is rule 3 with none.
  void SetUp() override {
    // Rule 1: global and profile 5; rule 2: only profile 6; rule 3: no link;
    // link "l9" points at a rule that does not exist.
    exec({"INSERT INTO profiles (id, label, url, auto_update, auto_update_duration_millis, "
          "selected_map, unfold_set, overwrite_type) VALUES (5, 'a', '', 0, 0, '{}', '[]', "
          "'standard'), (6, 'b', '', 0, 0, '{}', '[]', 'standard')",
          "INSERT INTO rules (id, value) VALUES (1, 'DOMAIN,a.example,DIRECT'), "
          "(2, 'DOMAIN,b.example,DIRECT'), (3, 'DOMAIN,c.example,DIRECT')",
          "INSERT INTO profile_rule_mapping (id, profile_id, rule_id, scene, \"order\") VALUES "
          "('l1', NULL, 1, NULL, 'a0'), ('l2', 5, 1, 'added', 'a1'), ('l3', 6, 2, 'added', NULL)"});
  }
  // The statements are copied into the job because it runs on the database worker. Foreign keys
  // are switched off first so that a link to a rule that does not exist can be inserted.
  void exec(std::vector<std::string> statements) {
    waitRethrow(db().connection().run([statements](SqliteConnection& c) {
      c.execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
      for (const auto& s : statements) c.execute(QString::fromStdString(s));
      return 0;
    }));
  }
  // Takes the first column of the first row as an integer, so the query must return at least one
  // row with an integer there; COUNT(*) does so even on an empty table.
  qint64 count(const char* sql) {
    return waitRethrow(db().connection().run([sql](SqliteConnection& c) {
      return std::get<qint64>(c.select(QString::fromUtf8(sql)).front().at(0));
    }));
  }
  AppDatabase& db() { return home_.context().service<AppDatabase>(); }
  // Each call builds a new object, so nothing but the database carries over between calls. The
  // temporary lives until the end of the full expression, which is why waitRethrow wraps the call
  // directly.
  LocalRuleMaintenance maintenance() { return LocalRuleMaintenance(db()); }
  test::LogCapture logs_;
};

TEST_F(LocalRuleMaintenanceTest, ReadsRulesWithTheirLinksAndLeavesOrphansAlone) {
  exec({"PRAGMA foreign_keys = OFF",
        "INSERT INTO profile_rule_mapping (id, profile_id, rule_id) VALUES ('l9', 5, 77)"});
  const QList<LocalRuleSnapshot> all = waitRethrow(maintenance().readAll());
  ASSERT_EQ(all.size(), 3);
  // Links come in the order of their keys: l1 ('a0', no profile, so global) and then l2 ('a1',
  // profile 5, scene 'added').
  EXPECT_EQ(all[0].links.size(), 2);
  EXPECT_EQ(all[0].links[0].profileId, std::nullopt);
  EXPECT_EQ(all[0].links[1].scene, QStringLiteral("added"));
  EXPECT_TRUE(logs_.contains(QStringLiteral("local_rule_maintenance orphan left intact link=l9 rule=77 profile=5")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM profile_rule_mapping WHERE id = 'l9'"), 1);

  QList<qint64> shown;
  // Rule 1 reaches profile 5 twice, through the global link and through its own, yet it is listed
  // once.
  for (const auto& s : rulesShownFor(all, 5)) shown << s.id;
  EXPECT_EQ(shown, QList<qint64>{1});  // rule 2 is another profile's, rule 3 has no link
}

TEST_F(LocalRuleMaintenanceTest, DeletesTheRuleAndEveryLinkWithProof) {
  const QList<LocalRuleSnapshot> all = waitRethrow(maintenance().readAll());
  // Atomic because the predicate may read it from the database worker as well as from this thread.
  std::atomic<bool> shown{true};
  const auto outcome =
      waitRethrow(maintenance().deleteSelected({all[0]}, [&shown] { return shown.load(); }));
  EXPECT_EQ(outcome, LocalRuleMaintenanceOutcome::deleted);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rules WHERE id = 1"), 0);
  // Both l1 and l2 must go with the rule; a link left behind would be an orphan like l9 above.
  EXPECT_EQ(count("SELECT COUNT(*) FROM profile_rule_mapping WHERE rule_id = 1"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rules"), 2);
  EXPECT_TRUE(logs_.contains(QStringLiteral("local_rule_maintenance deleted ids={1} links=0 rows=0")));
}

TEST_F(LocalRuleMaintenanceTest, AChangedOrStaleSelectionDeletesNothing) {
  const QList<LocalRuleSnapshot> all = waitRethrow(maintenance().readAll());
  struct Case {
    const char* name;
    QList<LocalRuleSnapshot> selection;
    // Runs after the snapshots were read and before the deletion, standing in for an edit made
    // while the selection was on screen.
    std::function<void()> meanwhile;
    std::function<bool()> check;
    LocalRuleMaintenanceOutcome outcome;
  };
  // The view is open when asked on the interface thread and gone when the
  // database worker asks inside the transaction.
  const auto closedInTransaction = [] { return QThread::currentThread() == qApp->thread(); };
  // The order matters: value_changed leaves rule 1 different from its snapshot for the rest of the
  // loop, so the later cases select rule 2, which still matches. That way they can only fail on
  // the view check.
  const std::vector<Case> cases = {
      {"empty", {}, [] {}, [] { return true; }, LocalRuleMaintenanceOutcome::conflict},
      {"duplicate", {all[0], all[0]}, [] {}, [] { return true; }, LocalRuleMaintenanceOutcome::conflict},
      {"value_changed", {all[0]},
       [this] { exec({"UPDATE rules SET value = 'DOMAIN,z.example,DIRECT' WHERE id = 1"}); },
       [] { return true; }, LocalRuleMaintenanceOutcome::conflict},
      {"closed_before", {all[1]}, [] {}, [] { return false; }, LocalRuleMaintenanceOutcome::stale},
      // Still shown for the first look, closed once the transaction runs.
      {"closed_during", {all[1]}, [] {},
       closedInTransaction,
       LocalRuleMaintenanceOutcome::stale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.meanwhile();
    EXPECT_EQ(waitRethrow(maintenance().deleteSelected(c.selection, c.check)), c.outcome);
    // Since no case may delete anything, the three rules and three links of the setup remain and
    // one database serves the whole loop.
    EXPECT_EQ(count("SELECT COUNT(*) FROM rules"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM profile_rule_mapping"), 3);
  }
  EXPECT_TRUE(logs_.contains(QStringLiteral("local_rule_maintenance stale; no committed deletion ids={2}")));
}

TEST_F(LocalRuleMaintenanceTest, ClosedAfterTheCommitTheDeletionStandsButIsStale) {
  const QList<LocalRuleSnapshot> all = waitRethrow(maintenance().readAll());
  // Open for the first look and throughout the transaction, closed when the
  // outcome is reported back on the interface thread.
  auto uiChecks = std::make_shared<std::atomic<int>>(0);
  // Calls on the worker return true without counting. On the interface thread the first call gets
  // 0 from fetch_add and answers open, the second gets 1 and answers closed.
  const auto outcome = waitRethrow(maintenance().deleteSelected({all[2]}, [uiChecks] {
    if (QThread::currentThread() != qApp->thread()) return true;
    return uiChecks->fetch_add(1) == 0;
  }));
  EXPECT_EQ(outcome, LocalRuleMaintenanceOutcome::stale);
  // The row is gone although the outcome is stale, so a caller must not read stale as "nothing was
  // deleted".
  EXPECT_EQ(count("SELECT COUNT(*) FROM rules WHERE id = 3"), 0);
  EXPECT_TRUE(logs_.contains(QStringLiteral("local_rule_maintenance committed; old feedback discarded ids={3}")));
}

}  // namespace
}  // namespace quorvex
