// The accessors over a real file: profile order and replacement, rule
// scopes, links, batches, and the profile list operations.
#include <gtest/gtest.h>

#include "database/db_test_support.h"
#include "database/profiles_list.h"

namespace quorvex {
namespace {

using test::DatabaseTest;
using test::makeProfile;
using test::waitRethrow;

// Exercises the profile and rule accessors on a test database, and the list operations that keep a
// profile list in step with its table. Rules and profiles are joined by rows in
// profile_rule_mapping, whose profile, scene and order key decide which rules a scope shows and in
// what sequence. Tests store profiles before linking to them, call an accessor, then read the
// result back through it or by direct SQL. Reducing results to ids lets one comparison check both
// membership and order.
QList<qint64> idsOf(const QList<Profile>& profiles) {
  QList<qint64> out;
  for (const Profile& p : profiles) out.append(p.id);
  return out;
}

QList<qint64> idsOf(const QList<Rule>& rules) {
  QList<qint64> out;
  for (const Rule& r : rules) out.append(r.id);
  return out;
}

class AccessorsTest : public DatabaseTest {
 protected:
  ProfilesAccessor& profiles() { return db().profilesAccessor(); }
  RulesAccessor& rules() { return db().rulesAccessor(); }
  // Waits for the write to finish and rethrows its error, so later steps can rely on the row being
  // there.
  void store(const Profile& p) { waitRethrow(db().insertOrUpdate(profileToCompanion(p))); }
  // Links name existing profiles: the keys are enforced.
  void storeProfiles(std::initializer_list<qint64> ids) {
    for (qint64 id : ids) store(makeProfile(id, QStringLiteral("p%1").arg(id)));
  }
  void storeScript(qint64 id) {
    waitRethrow(db().insertOrUpdate(
        scriptToCompanion(Script{id, "s", QDateTime::fromSecsSinceEpoch(1000)})));
  }
};

// Profiles 5 and 6 share order 0 and are told apart by id, then 4 follows with order 1. Those
// without an order, 2 and 9, come last by id, although 9 was stored first.
TEST_F(AccessorsTest, ProfilesComeInOrderWithUnorderedOnesLastById) {
  store(makeProfile(9, "unordered-9"));
  store(makeProfile(4, "second", 1));
  store(makeProfile(2, "unordered-2"));
  store(makeProfile(6, "first", 0));
  store(makeProfile(5, "also-first", 0));
  EXPECT_EQ(idsOf(waitRethrow(profiles().profilesInOrder())), (QList<qint64>{5, 6, 4, 2, 9}));
}

TEST_F(AccessorsTest, ReplacingAllProfilesRenumbersAndDropsTheRest) {
  store(makeProfile(1, "gone"));
  store(makeProfile(2, "P2", 7));
  // The order comes from the position in the list and not from the profile: P2 arrives with order
  // 7 but stands second, so it is stored as 1. Profile 1 is not in the list and is deleted.
  waitRethrow(profiles().replaceAllProfiles({makeProfile(5, "P5"), makeProfile(2, "P2", 7)}));
  EXPECT_EQ(column("SELECT id || ':' || \"order\" FROM profiles ORDER BY id"),
            (QStringList{"2:1", "5:0"}));
  EXPECT_EQ(idsOf(waitRethrow(profiles().profilesInOrder())), (QList<qint64>{5, 2}));
}

TEST_F(AccessorsTest, ReplacingWithNoProfilesLeavesScriptsAndRulesAndTakesTheLinksAlong) {
  store(makeProfile(1, "a"));
  store(makeProfile(2, "b"));
  storeScript(3);
  addRule(10, "DOMAIN,a.com,DIRECT");
  addLink(1, 10, RuleScene::added, std::nullopt);
  // A link without a profile is global. No profile row owns it, so deleting every profile leaves
  // it in place.
  addLink(std::nullopt, 10, std::nullopt, std::nullopt);
  waitRethrow(profiles().replaceAllProfiles({}));
  EXPECT_EQ(count("profiles"), 0);
  EXPECT_EQ(count("scripts"), 1);
  EXPECT_EQ(count("rules"), 1);
  // The profile's link went with it; the global one stays.
  EXPECT_EQ(column("SELECT id FROM profile_rule_mapping"), QStringList{"10"});
}

TEST_F(AccessorsTest, ABatchThatFailsLeavesNothingBehind) {
  store(makeProfile(1, "kept"));
  ProfilesCompanion bad = profileToCompanion(makeProfile(3, "bad"));
  // Leaves out a value the insert needs, so this companion is refused with InvalidDataError.
  bad.autoUpdate = Value<bool>::absent();
  EXPECT_THROW(waitRethrow(db().runBatch([&](Batch& b) {
                 b.upsertAll(QList<ProfilesCompanion>{profileToCompanion(makeProfile(2, "new"))});
                 // Deleting everything between the good and the bad upsert makes a partial batch
                 // visible: either the kept profile would be gone or the new one would be there.
                 b.deleteMatching(db().profiles(), SqlPredicate::always());
                 b.upsertAll(QList<ProfilesCompanion>{bad});
               })),
               InvalidDataError);
  // A statement the database itself refuses, after others already ran.
  EXPECT_THROW(waitRethrow(db().runBatch([&](Batch& b) {
                 b.deleteMatching(db().profiles(), SqlPredicate::always());
                 b.upsertAll(QList<RulesCompanion>{ruleToCompanion(Rule{1, "r", {}})});
                 // The unknown column is noticed by SQLite itself, so this covers a failure in the
                 // database as well as one in the data. The delete and the rule insert before it
                 // must both be undone.
                 b.deleteMatching(db().profiles(), SqlPredicate{"no_such_column = ?", {qint64(1)}});
               })),
               SqliteError);
  EXPECT_EQ(column("SELECT label FROM profiles"), QStringList{"kept"});
  EXPECT_EQ(count("rules"), 0);
}

TEST_F(AccessorsTest, RuleScopesKeepGlobalAndProfileRulesApart) {
  storeProfiles({7, 8});
  addRule(1, "global-a");
  addRule(2, "global-b");
  addRule(3, "p7-added");
  addRule(4, "p7-unscened");
  addRule(5, "p8-added");
  addLink(std::nullopt, 1, std::nullopt, "a1");
  addLink(std::nullopt, 2, RuleScene::added, "a2");  // global: scene ignored
  addLink(7, 3, RuleScene::added, "a0");
  // A profile link without a scene is a scope of its own. It is found by asking for profile 7 with
  // no scene, and is absent when the added scene is asked for.
  addLink(7, 4, std::nullopt, std::nullopt);
  addLink(8, 5, RuleScene::added, "a0");
  struct Case {
    const char* name;
    std::optional<qint64> profile;
    std::optional<RuleScene> scene;
    QList<qint64> ids;
  };
  const Case cases[] = {
      {"global rules by order key descending", std::nullopt, std::nullopt, {2, 1}},
      {"global ignores a scene", std::nullopt, RuleScene::added, {2, 1}},
      {"a profile's added rules", 7, RuleScene::added, {3}},
      {"a profile without scene sees only its links without scene", 7, std::nullopt, {4}},
      {"a profile without disabled links", 7, RuleScene::disabled, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(idsOf(waitRethrow(rules().rulesForScope(c.profile, c.scene))), c.ids) << c.name;
  const QList<Rule> global = waitRethrow(rules().rulesForScope(std::nullopt));
  // The order key was given to the link and not to the rule, so the read has to copy it from the
  // mapping row into the returned Rule.
  EXPECT_EQ(global[0].order, std::optional<QString>("a2"));
}

// Link ids are built from their scope. A global link uses the rule id alone, as in 1, while a
// profile link joins profile, rule and scene, as in 7_2_added. That fixed id is what keeps a
// repeated put from adding a second link.
TEST_F(AccessorsTest, PuttingRemovingAndKeyingRulesWritesRowsAndLinksTogether) {
  storeProfiles({7});
  waitRethrow(rules().putRule(Rule{1, QStringLiteral("DOMAIN,g.example,DIRECT"), QStringLiteral("a1")}, std::nullopt));
  // No scene is passed here; a rule put for a profile is linked with the added scene.
  waitRethrow(rules().putRule(Rule{2, QStringLiteral("DOMAIN,p.example,DIRECT"), std::nullopt}, 7));
  EXPECT_EQ(column("SELECT id || ':' || ifnull(profile_id, '-') || ':' || ifnull(scene, '-') || ':' || "
                   "ifnull(\"order\", '-') FROM profile_rule_mapping ORDER BY id"),
            (QStringList{"1:-:-:a1", "7_2_added:7:added:-"}));
  // Putting again replaces the text and keeps one link.
  waitRethrow(rules().putRule(Rule{1, QStringLiteral("DOMAIN,g2.example,DIRECT"), QStringLiteral("a1")}, std::nullopt));
  EXPECT_EQ(column("SELECT value FROM rules WHERE id = 1"), QStringList{"DOMAIN,g2.example,DIRECT"});
  EXPECT_EQ(count("profile_rule_mapping"), 2);

  // Keys of one scope in one transaction; the other scope is untouched.
  waitRethrow(rules().setLinkOrders({{2, QStringLiteral("a5")}, {1, QStringLiteral("zz")}}, 7, RuleScene::added));
  EXPECT_EQ(column("SELECT ifnull(\"order\", '-') FROM profile_rule_mapping ORDER BY id"),
            (QStringList{"a1", "a5"}));

  // A removed rule takes its links in every scene along.
  waitRethrow(rules().disableRuleForProfile(7, 1));
  waitRethrow(rules().removeRules({1}));
  EXPECT_EQ(column("SELECT id FROM profile_rule_mapping ORDER BY id"), QStringList{"7_2_added"});
  EXPECT_EQ(count("rules"), 1);
}

// Rule 2 is the only one with a key and leads. Links 3 and 1 have none, so the higher link id
// comes first.
TEST_F(AccessorsTest, RulesWithoutAnOrderKeyComeLastThenByLinkIdDescending) {
  addRule(1, "r1");
  addRule(2, "r2");
  addRule(3, "r3");
  addLink(std::nullopt, 1, std::nullopt, std::nullopt);
  addLink(std::nullopt, 2, std::nullopt, "b");
  addLink(std::nullopt, 3, std::nullopt, std::nullopt);
  EXPECT_EQ(idsOf(waitRethrow(rules().rulesForScope(std::nullopt))), (QList<qint64>{2, 3, 1}));
}

// The profile's own rules come before the global ones whatever their keys: own rule 2 has key a
// and global rule 1 has key z, which a plain descending sort would put first.
TEST_F(AccessorsTest, ADisabledGlobalRuleIsMissingOnlyForThatProfile) {
  storeProfiles({7, 8});
  addRule(1, "global");
  addRule(2, "own-7");
  addLink(std::nullopt, 1, std::nullopt, "z");
  addLink(7, 2, RuleScene::added, "a");
  EXPECT_EQ(idsOf(waitRethrow(rules().effectiveRulesForProfile(7))), (QList<qint64>{2, 1}));

  // Disabling adds a link in the disabled scene, without an order key, and leaves the global link
  // alone. That is why profile 8 still sees rule 1 while profile 7 does not.
  waitRethrow(rules().disableRuleForProfile(7, 1));
  EXPECT_EQ(column("SELECT id || ' ' || ifnull(\"order\", 'null') FROM profile_rule_mapping "
                   "WHERE scene = 'disabled'"),
            QStringList{"7_1_disabled null"});
  EXPECT_EQ(idsOf(waitRethrow(rules().effectiveRulesForProfile(7))), QList<qint64>{2});
  EXPECT_EQ(idsOf(waitRethrow(rules().effectiveRulesForProfile(8))), QList<qint64>{1});
  EXPECT_EQ(idsOf(waitRethrow(rules().rulesForScope(7, RuleScene::disabled))), QList<qint64>{1});

  // The answer tells whether there was a disabled link to take away. With it gone, the global rule
  // is back in its former place.
  EXPECT_TRUE(waitRethrow(rules().enableRuleForProfile(7, 1)));
  EXPECT_EQ(idsOf(waitRethrow(rules().effectiveRulesForProfile(7))), (QList<qint64>{2, 1}));
}

TEST_F(AccessorsTest, EnablingOrReorderingWhatIsNotThereChangesNothing) {
  addRule(1, "global");
  addLink(std::nullopt, 1, std::nullopt, "a");
  // Nothing was disabled for profile 7, so the answer is false. The call must not create a link to
  // make up for it.
  EXPECT_FALSE(waitRethrow(rules().enableRuleForProfile(7, 1)));
  EXPECT_EQ(waitRethrow(rules().updateLinkOrder("b", 1, 7, RuleScene::added)), 0);
  // The predicate matches every row, but an empty companion has no column to set, so the count is
  // 0 and no row is written.
  EXPECT_EQ(waitRethrow(db().updateMatching(SqlPredicate::always(), ProfileRuleLinksCompanion{})),
            0);
  EXPECT_EQ(count("profile_rule_mapping"), 1);
  EXPECT_EQ(column("SELECT \"order\" FROM profile_rule_mapping"), QStringList{"a"});
}

// All four links belong to the same rule and start with the same key, so only the scope can decide
// which one changes. Each update must report exactly one row.
TEST_F(AccessorsTest, ReorderingTouchesOnlyTheLinksOfItsScope) {
  storeProfiles({7, 8});
  addRule(1, "r");
  addLink(std::nullopt, 1, std::nullopt, "a");
  // A global link with a scene is outside the global update's scope.
  addLink(std::nullopt, 1, RuleScene::added, "a");
  addLink(7, 1, RuleScene::added, "a");
  addLink(8, 1, RuleScene::added, "a");
  EXPECT_EQ(waitRethrow(rules().updateLinkOrder("m", 1, 7, RuleScene::added)), 1);
  EXPECT_EQ(waitRethrow(rules().updateGlobalLinkOrder("g", 1)), 1);
  EXPECT_EQ(column("SELECT id || '=' || \"order\" FROM profile_rule_mapping ORDER BY id"),
            (QStringList{"1=g", "1_added=a", "7_1_added=m", "8_1_added=a"}));
}

TEST_F(AccessorsTest, WatchedRulesFollowLinkChangesAndProfileDeletes) {
  storeProfiles({7});
  addRule(1, "r");
  addLink(7, 1, RuleScene::added, "a");
  // Declared before the watcher, so it is destroyed after it; the callback writes into this list
  // by reference.
  QList<QList<qint64>> seen;
  auto watcher = rules().watchEffectiveRulesForProfile(
      7, [&](const QList<Rule>& r) { seen.append(idsOf(r)); });
  count("rules");  // queued behind the watcher's first run
  waitRethrow(rules().disableRuleForProfile(7, 1));
  // Each count waits behind the watcher's queued run, so every change yields its own entry in
  // seen. Without the pause the next change could be made before the last result arrived.
  count("rules");
  // This touches the profiles table only; the links go because their profile does. The watcher has
  // to notice that indirect change as well.
  waitRethrow(db().deleteMatching(db().profiles(), SqlPredicate::always()));
  count("rules");
  ASSERT_EQ(seen.size(), 3) << "a profile delete also counts as a change of the links";
  EXPECT_EQ(seen[0], QList<qint64>{1});
  // Rule 1 still has its added link to profile 7, but the disabled one outweighs it and the result
  // is empty.
  EXPECT_EQ(seen[1], QList<qint64>{});
}

// A number in brackets at the end is raised by one, also across a new digit, as from 99 to 100.
// Brackets around anything else are plain text, so Home (x) gets a counter of its own.
TEST(ProfileLabels, CountersAndUniqueness) {
  struct Bump {
    const char* in;
    const char* out;
  };
  for (const Bump& b :
       {Bump{"Home", "Home(1)"}, Bump{"Home(1)", "Home(2)"}, Bump{"Home(99)", "Home(100)"},
        Bump{"Home(100)", "Home(101)"}, Bump{"Home (x)", "Home (x)(1)"}, Bump{"(7)", "(8)"}})
    EXPECT_EQ(bumpLabelCounter(b.in), b.out) << b.in;

  const QList<Profile> list{makeProfile(1, "Work"), makeProfile(2, "Work(1)"),
                            makeProfile(3, "42(1)")};
  struct Case {
    const char* label;
    qint64 id;
    const char* expected;
  };
  // Labels are trimmed before they are compared. Work is held by profile 1 and Work(1) by profile
  // 2, so profile 9 gets Work(2). A profile's own label is no clash, so id 1 keeps Work. A blank
  // label becomes the id as text.
  const Case cases[] = {
      {" Work ", 9, "Work(2)"}, {"Work", 1, "Work"},       {"  ", 42, "42"}, {"", 3, "3"},
      {"Solo", 9, "Solo"},      {"Work(1)", 2, "Work(1)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(uniqueProfileLabel(list, c.label, c.id), c.expected) << c.label << " " << c.id;
}

TEST(ProfileLabels, SavingTwiceKeepsTheCountedLabelAndReplacesInPlace) {
  const QList<Profile> list{makeProfile(1, "Work"), makeProfile(2, "Other")};
  auto [once, stored] = putProfileInList(list, makeProfile(5, " Work "));
  EXPECT_EQ(stored.label, "Work(1)");
  EXPECT_EQ(idsOf(once), (QList<qint64>{1, 2, 5}));
  Profile again = stored;
  again.url = "https://changed";
  // The stored profile now has id 5 and label Work(1). Its own entry must not count as taken, or
  // each save would raise the number. The changed profile takes the same place, at index 2.
  auto [twice, storedAgain] = putProfileInList(once, again);
  EXPECT_EQ(storedAgain.label, "Work(1)");
  EXPECT_EQ(idsOf(twice), (QList<qint64>{1, 2, 5}));
  EXPECT_EQ(twice[2].url, "https://changed");
}

TEST_F(AccessorsTest, ReplacingStoredProfilesSetsTheListFirstThenTheTable) {
  store(makeProfile(99, "stale"));
  QProperty<QList<Profile>> holder;
  // The given orders 8, none and 0 disagree with the list's sequence, which shows that the table
  // is numbered by position.
  const QList<Profile> three{makeProfile(3, "c", 8), makeProfile(1, "a"), makeProfile(2, "b", 0)};
  // The task is held and not yet waited for, so the next line sees the state between setting the
  // list and finishing the write.
  QCoro::Task<void> writing = replaceStoredProfiles(holder, db(), three);
  EXPECT_EQ(holder.value(), three) << "the list is set before the write lands";
  waitRethrow(std::move(writing));
  EXPECT_EQ(column("SELECT id || ':' || \"order\" FROM profiles ORDER BY \"order\""),
            (QStringList{"3:0", "1:1", "2:2"}));

  // An empty list is a valid replacement and clears both the holder and the table.
  waitRethrow(replaceStoredProfiles(holder, db(), {}));
  EXPECT_TRUE(holder.value().isEmpty());
  EXPECT_EQ(count("profiles"), 0);
}

TEST_F(AccessorsTest, RemovingAProfileTakesItsLinksAlong) {
  QProperty<QList<Profile>> holder(
      QList<Profile>{makeProfile(1, "a"), makeProfile(2, "b"), makeProfile(3, "c")});
  // Fills the table from the holder's value, so that list and table agree before the removal.
  waitRethrow(profiles().replaceAllProfiles(holder.value()));
  addRule(1, "r");
  addLink(2, 1, RuleScene::added, std::nullopt);
  addLink(3, 1, RuleScene::added, std::nullopt);
  // Profile 2 leaves both the holder and the table, and its link goes with the row. Profile 3 is
  // linked to the same rule and must keep its link.
  waitRethrow(removeProfile(holder, db(), 2));
  EXPECT_EQ(idsOf(holder.value()), (QList<qint64>{1, 3}));
  EXPECT_EQ(column("SELECT id FROM profiles ORDER BY id"), (QStringList{"1", "3"}));
  EXPECT_EQ(column("SELECT id FROM profile_rule_mapping"), QStringList{"3_1_added"});
}

}  // namespace
}  // namespace quorvex
