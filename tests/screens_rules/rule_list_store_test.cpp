// The added rules' store and the per-profile switches of global rules over
// a real database file: what the screen shows is what a reload reads.
#include "profiles/rule_list_store.h"

#include <gtest/gtest.h>

#include "database/db_test_support.h"
#include "state/database_states.h"
#include "state/state_container.h"
#include "support/screen_harness.h"

namespace quorvex::test {
namespace {

// Checks the rule stores by comparing two views after each change: the list published in the state
// holder and a fresh query of the database. store() builds a RuleListStore for the global rules or
// for one profile and loads its holder from the same query that stored() uses. Rows are put in
// place with addRule() and addLink() before that load, so the store starts from what the database
// returns. Failed writes must leave both views equal and raise a toast.
class RuleListStoreTest : public DatabaseTest, public ScreenHarness {
 protected:
  void SetUp() override {
    installScreen(home_.context(), "en", false);
    // The tests link rules to profile 7 and switch rules for it, so its row is stored first.
    waitRethrow(db().insertOrUpdate(profileToCompanion(makeProfile(7, "p7"))));
  }
  void TearDown() override { uninstallScreen(home_.context()); }
  QList<qint64> ids(const QList<Rule>& rules) {
    QList<qint64> out;
    for (const Rule& r : rules) out << r.id;
    return out;
  }
  // Without a profile this reads the global scope with no scene; with one it reads that profile's
  // added rules, which leaves out its disabled links.
  QList<qint64> stored(std::optional<qint64> profile = std::nullopt) {
    return ids(waitRethrow(
        db().rulesAccessor().rulesForScope(profile, profile ? std::optional(RuleScene::added) : std::nullopt)));
  }
  std::shared_ptr<RuleListStore> store(std::optional<qint64> profile = std::nullopt) {
    auto& holder = profile ? state.profileAddedRulesProvider.member(*profile) : state.globalRulesProvider;
    auto s = std::make_shared<RuleListStore>(db().rulesAccessor(), holder, profile, nullptr,
                                             [](const QString& text) { showToast(text); });
    // The holder is filled after the store is built and before any test uses it, so the first
    // rules() call already gives the stored order.
    holder.set(AsyncValue<QList<Rule>>::loaded(waitRethrow(
        db().rulesAccessor().rulesForScope(profile, profile ? std::optional(RuleScene::added) : std::nullopt))));
    return s;
  }
  StateContainer state;
};

TEST_F(RuleListStoreTest, AnOrderMadeWithoutKeysSurvivesAReload) {
  for (qint64 id : {1, 2, 3}) {
    addRule(id, QStringLiteral("DOMAIN,r%1.example,DIRECT").arg(id));
    // The last argument is the order key; leaving it out for all three links means the first move
    // has no keys to go by.
    addLink(std::nullopt, id, std::nullopt, std::nullopt);
  }
  auto s = store();
  // The starting order is read instead of assumed, because links without keys do not spell out an
  // order here.
  const QList<qint64> before = ids(s->rules());
  // The second index is a gap counted before the rule is taken out: 0 to 3 puts the first of three
  // rules behind the last, which QList::move calls 0 to 2. So x, y, z becomes y, z, x.
  waitRethrow(s->reorderRule(0, 3));
  QList<qint64> expected = before;
  expected.move(0, 2);
  EXPECT_EQ(ids(s->rules()), expected);
  EXPECT_EQ(stored(), expected);
  // Another move between keyed neighbours writes only that key.
  waitRethrow(s->reorderRule(2, 0));
  // Moving the last rule to the front turns y, z, x back into x, y, z, the order the test began
  // with.
  expected.move(2, 0);
  EXPECT_EQ(stored(), expected);
  EXPECT_TRUE(toastTexts().isEmpty());
}

TEST_F(RuleListStoreTest, ANewRuleStaysFirstAfterAReload) {
  addRule(1, QStringLiteral("DOMAIN,old.example,DIRECT"));
  addLink(7, 1, RuleScene::added, std::nullopt);
  auto s = store(7);
  // The new rule carries no key and must still come before rule 1, whose link has none either.
  waitRethrow(s->putRule(Rule{2, QStringLiteral("DOMAIN,new.example,DIRECT"), std::nullopt}));
  EXPECT_EQ(ids(s->rules()), (QList<qint64>{2, 1}));
  EXPECT_EQ(stored(7), (QList<qint64>{2, 1}));
  waitRethrow(s->removeRules({2}));
  EXPECT_EQ(stored(7), (QList<qint64>{1}));
  // One row left in rules means that removing the rule deleted the rule itself and not just its
  // link to the profile.
  EXPECT_EQ(count("rules"), 1);
}

TEST_F(RuleListStoreTest, KeysOutOfOrderReReadTheStoredListWithAToast) {
  for (qint64 id : {1, 2, 3}) {
    addRule(id, QStringLiteral("DOMAIN,r%1.example,DIRECT").arg(id));
    // All three links get the same key, so the stored keys leave no room between two neighbours.
    addLink(std::nullopt, id, std::nullopt, QStringLiteral("a1"));
  }
  auto s = store();
  const QList<qint64> before = ids(s->rules());
  waitRethrow(s->reorderRule(0, 2));  // between two equal keys: no key fits
  EXPECT_EQ(ids(s->rules()), before);
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(toastTexts(), QStringList{"The change could not be saved; the stored rules are shown again"});
}

TEST_F(RuleListStoreTest, AFailedDisabledRuleWriteRepublishesTheStoredList) {
  addRule(10, QStringLiteral("DOMAIN,g.example,DIRECT"));
  addLink(std::nullopt, 10, std::nullopt, std::nullopt);
  auto& holder = state.profileDisabledRuleIdsProvider.member(7);
  auto switches = std::make_shared<GlobalRuleSwitches>(db().rulesAccessor(), holder, 7, nullptr,
                                                       [](const QString& text) { showToast(text); });
  // Switching a rule off for a profile is stored as a link in the disabled scene; switching it on
  // again removes that link, as the last two checks show.
  waitRethrow(switches->setEnabled(10, false));
  EXPECT_EQ(switches->disabledIds(), (QList<qint64>{10}));
  EXPECT_EQ(ids(waitRethrow(db().rulesAccessor().rulesForScope(7, RuleScene::disabled))), (QList<qint64>{10}));
  // A rule that is not stored cannot be linked: the write fails, and the
  // list goes back to what is stored.
  waitRethrow(switches->setEnabled(99, false));
  // Rule 99 must not linger in the published list, and the earlier switch of rule 10 must survive
  // the failed write.
  EXPECT_EQ(switches->disabledIds(), (QList<qint64>{10}));
  EXPECT_EQ(toastTexts(), QStringList{"The change could not be saved; the stored rules are shown again"});
  waitRethrow(switches->setEnabled(10, true));
  EXPECT_TRUE(switches->disabledIds().isEmpty());
  EXPECT_TRUE(waitRethrow(db().rulesAccessor().rulesForScope(7, RuleScene::disabled)).isEmpty());
}

}  // namespace
}  // namespace quorvex::test
