/*
 * Drives the rule service end to end against a preferences file in a temporary home: loading,
 * adding, editing, reordering, pausing, scope switches and the text export. A typical case writes
 * the file first, then lets the service load it, acts on it, and compares two views: the list the
 * service publishes in memory and the list decoded again from the preferences. The order matters,
 * because seeded entries have to be on disk before anything opens the store. Calls that return a
 * pending result are waited on before their effect is checked, except where a case needs the write
 * to be still queued.
 */
#include "profiles/user_rule_service.h"

#include <gtest/gtest.h>
#include <QThreadPool>
#include <QSemaphore>
#include <memory>

#include "foundation/app_context.h"
#include "platform/preferences_store.h"
#include "profiles_test_support.h"

namespace quorvex {
namespace {

using test::waitRethrow;

class UserRuleServiceTest : public test::TempHomeTest {
 protected:
  // Entries stored before anything opens the preferences.
  void seed(const Json& entries) {
    // Keys in the file carry the "quorvex." prefix, while the store is asked for the bare key.
    // Without the prefix the service would find nothing.
    Json file = Json::object();
    for (auto& [key, value] : entries.items()) file["quorvex." + key] = value;
    // The file holds just the entries given, so a second call in one case would replace the first
    // set instead of adding to it.
    test::writeBytes(home_.supportDir() + "/shared_preferences.json",
                     QByteArray::fromStdString(file.dump()));
  }
  UserRuleService& service() { return home_.context().service<UserRuleService>(); }
  PreferencesStore& prefs() { return home_.context().service<PreferencesStore>(); }
  // Reads back through the preferences and not through the service's own list, so it shows what
  // was really saved.
  std::vector<UserRule> stored() {
    return decodeUserRules(prefs().getString(QStringLiteral("client_user_rules_v2")), 0);
  }
  // n stored rules "r<i>.example" with orders 0..n-1.
  static std::string manyRules(int n) {
    // Orders run without gaps, so the next rule added must get order n. The entries name no
    // target, which the load turns into direct.
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
      list.push_back({{"id", 1000 + i}, {"pattern", "r" + std::to_string(i) + ".example"}, {"order", i}});
    return list.dump();
  }
  // Builds a parsed line by hand, without the parser. No error is set, so the service treats it as
  // good input, and the raw text equals the pattern, which is what the skipped list reports.
  static ParsedRuleLine line(const QString& pattern, UserRuleTarget target = UserRuleTarget::direct) {
    ParsedRuleLine l;
    l.raw = pattern;
    l.pattern = pattern;
    l.target = target;
    return l;
  }
  // Being a member, it captures for the whole case, so a message can be looked up after the work
  // that logged it.
  test::LogCapture logs_;
};

// One bad entry must not cost the user the rest: of six entries two survive, and their unusable or
// missing fields fall back to defaults.
TEST_F(UserRuleServiceTest, LoadsStoredRulesTolerantly) {
  // An id may be text if it reads as a number, so "42" loads and "x7" does not. A pattern has to
  // be text and is trimmed; one that is blank afterwards drops the entry.
  const Json rules = Json::array({
      {{"id", "42"}, {"pattern", " b.example "}, {"match", "weird"}, {"order", 2}},
      {{"id", 7}, {"pattern", "   "}},                           // no pattern
      {{"id", "x7"}, {"pattern", "c.example"}},                  // no id
      {{"id", 8}, {"pattern", 12345}},                            // pattern not text
      "not an object",
      {{"id", 9}, {"pattern", "a.example"}, {"match", "exact"}, {"target", "reject"},
       {"enabled", false}, {"order", 1}, {"lastError", "bad"}},
  });
  seed({{"client_user_rules_v2", rules.dump()}, {"client_user_rules_paused_v1", true}});
  waitRethrow(service().ensureLoaded());
  const QList<UserRule> loaded = service().rules.value();
  ASSERT_EQ(loaded.size(), 2);
  EXPECT_EQ(loaded[0].id, 9);  // sorted by order
  EXPECT_EQ(loaded[0].match, UserRuleMatch::exact);
  EXPECT_EQ(loaded[0].target, UserRuleTarget::reject);
  EXPECT_FALSE(loaded[0].enabled);
  EXPECT_EQ(loaded[0].lastError, QStringLiteral("bad"));
  EXPECT_EQ(loaded[1].id, 42);
  EXPECT_EQ(loaded[1].pattern, QStringLiteral("b.example"));
  // The unknown match "weird" falls back to suffix. The target and the enabled flag are absent
  // from this entry and become direct and true.
  EXPECT_EQ(loaded[1].match, UserRuleMatch::suffix);
  EXPECT_EQ(loaded[1].target, UserRuleTarget::direct);
  EXPECT_TRUE(loaded[1].enabled);
  EXPECT_TRUE(service().paused.value());
  // Rule 42 is enabled, yet no line comes out while the list is paused.
  EXPECT_TRUE(service().coreRuleLines(true).empty());  // paused
}

TEST_F(UserRuleServiceTest, WhatTheLoadReadsFromWhichKey) {
  const std::string one = Json::array({{{"id", 1}, {"pattern", "old.example"}}}).dump();
  struct Case {
    const char* name;
    Json entries;
    int expected;
    // True where the v1 text must end up under the v2 key, with the v1 entry left in place.
    bool copiedToV2;
  };
  // The older key is used when v2 is absent or empty. A v2 text that is present but no array loads
  // as no rules. A pending scope switch also gives none, though the v2 text beside it is valid.
  const std::vector<Case> cases = {
      {"only_v1", {{"client_user_rules_v1", one}}, 1, true},
      {"empty_v2", {{"client_user_rules_v2", ""}, {"client_user_rules_v1", one}}, 1, true},
      {"object_not_array", {{"client_user_rules_v2", R"({"id":1,"pattern":"x"})"}}, 0, false},
      {"broken_json", {{"client_user_rules_v2", "[{"}}, 0, false},
      {"scope_switch_pending",
       {{"client_user_rules_v2", one}, {"client_account_scope_switch_pending_v1", "x"}}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a home and context of its own, since a service that has already loaded would
    // not show what the next file leads to.
    test::TempHome home;
    Json file = Json::object();
    for (auto& [key, value] : c.entries.items()) file["quorvex." + key] = value;
    test::writeBytes(home.supportDir() + "/shared_preferences.json", QByteArray::fromStdString(file.dump()));
    auto& svc = home.context().service<UserRuleService>();
    waitRethrow(svc.ensureLoaded());
    EXPECT_EQ(svc.rules.value().size(), c.expected);
    auto& p = home.context().service<PreferencesStore>();
    // The copy must be the v1 text unchanged, not a re-encoded list that merely means the same.
    if (c.copiedToV2) {
      EXPECT_EQ(p.getString(QStringLiteral("client_user_rules_v2")), QString::fromStdString(one));
      EXPECT_TRUE(p.getString(QStringLiteral("client_user_rules_v1")).has_value());
    }
    // Rows with a copy are left out because there the v2 text is meant to change.
    if (c.entries.contains("client_user_rules_v2") && !c.copiedToV2) {
      // A load never rewrites what it could not use.
      EXPECT_EQ(p.getString(QStringLiteral("client_user_rules_v2")),
                QString::fromStdString(c.entries["client_user_rules_v2"].get<std::string>()));
    }
  }
}

TEST_F(UserRuleServiceTest, AddingStopsAtFiveHundredRules) {
  // One below the limit: orders 0 to 498 are taken, so the next rule gets 499 and fills the list.
  seed({{"client_user_rules_v2", manyRules(499)}});
  const auto added = waitRethrow(service().addRule(true, UserRuleMatch::suffix,
                                                   QStringLiteral("new.example"), UserRuleTarget::proxy));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->order, 499);
  EXPECT_EQ(stored().size(), 500u);
  // A refused rule comes back as an empty result, not as an exception, and the list keeps its 500
  // entries.
  EXPECT_FALSE(waitRethrow(service().addRule(true, UserRuleMatch::suffix,
                                             QStringLiteral("more.example"), UserRuleTarget::proxy)));
  EXPECT_EQ(service().rules.value().size(), 500);

  // With no room left, the batch succeeds as a call but adds nothing, and each line is reported as
  // skipped.
  const BulkAddResult bulk = waitRethrow(service().addRulesBulk({line("a.example"), line("b.example")}));
  EXPECT_TRUE(bulk.added.empty());
  EXPECT_EQ(bulk.skipped, (QStringList{"a.example", "b.example"}));
  EXPECT_TRUE(bulk.limitReached);
}

TEST_F(UserRuleServiceTest, BulkAddFillsTheRoomAndSkipsErrorsAndDuplicates) {
  // Leaves room for exactly three rules, so the batch runs into the limit midway.
  seed({{"client_user_rules_v2", manyRules(497)}});
  std::vector<ParsedRuleLine> lines;
  ParsedRuleLine bad = line(QStringLiteral("bad line"));
  bad.error = QStringLiteral("格式错误");
  lines.push_back(bad);
  lines.push_back(line(QStringLiteral("r0.example")));                         // already stored
  // The target is part of what makes a duplicate: the same address with another target is added
  // beside the stored rule.
  lines.push_back(line(QStringLiteral("r0.example"), UserRuleTarget::proxy));  // other target
  lines.push_back(line(QStringLiteral("x.example")));
  lines.push_back(line(QStringLiteral("x.example")));  // duplicate within the batch
  for (int i = 0; i < 5; ++i) lines.push_back(line(QStringLiteral("n%1.example").arg(i)));
  const BulkAddResult r = waitRethrow(service().addRulesBulk(lines));
  // Lines with errors and duplicates use up no room: 497 stored plus r0, x and n0 make 500, with
  // orders 497 to 499.
  ASSERT_EQ(r.added.size(), 3u);
  EXPECT_EQ(r.added[0].pattern, QStringLiteral("r0.example"));
  EXPECT_EQ(r.added[1].pattern, QStringLiteral("x.example"));
  EXPECT_EQ(r.added[2].pattern, QStringLiteral("n0.example"));
  EXPECT_EQ(r.added[2].order, 499);
  EXPECT_TRUE(r.limitReached);
  // Skipped lines keep their input order, whatever the reason. The r0.example here is the direct
  // one; its proxy twin was added.
  EXPECT_EQ(r.skipped, (QStringList{"bad line", "r0.example", "x.example", "n1.example", "n2.example",
                                    "n3.example", "n4.example"}));
  EXPECT_EQ(stored().size(), 500u);
}

TEST_F(UserRuleServiceTest, EditReorderAndCompileErrors) {
  const Json list = Json::array({
      {{"id", 1}, {"pattern", "d1.example"}, {"target", "direct"}, {"order", 0}},
      {{"id", 2}, {"pattern", "p1.example"}, {"target", "proxy"}, {"order", 1}},
      {{"id", 3}, {"pattern", "r1.example"}, {"target", "reject"}, {"order", 2}},
      {{"id", 4}, {"pattern", "p2.example"}, {"target", "proxy"}, {"order", 3}, {"lastError", "old"}},
  });
  seed({{"client_user_rules_v2", list.dump()}});
  // Rule 4 was stored with an old error; changing it clears that error. An unknown id, as below,
  // gives an empty result.
  const auto edited = waitRethrow(service().updateRule(4, false));
  ASSERT_TRUE(edited);
  EXPECT_FALSE(edited->lastError);
  EXPECT_FALSE(waitRethrow(service().updateRule(99, true)));

  // Only the places already held by proxy rules are dealt out again. Rules 2 and 4 hold orders 1
  // and 3; the wanted sequence puts 4 at 1 and 2 at 3, while rules 1 and 3 stay put. The repeated
  // 4 and the unknown 77 are passed over.
  waitRethrow(service().reorderTarget(UserRuleTarget::proxy, {4, 2, 4, 77}));
  std::vector<std::pair<int64_t, int64_t>> idOrder;
  for (const UserRule& r : stored()) idOrder.emplace_back(r.id, r.order);
  EXPECT_EQ(idOrder, (std::vector<std::pair<int64_t, int64_t>>{{1, 0}, {4, 1}, {3, 2}, {2, 3}}));

  // Errors are keyed by rule id, not by position. Rule 3 sits at index 2, and the message is
  // visible in the list as soon as the call returns.
  service().applyCompileErrors({{3, QStringLiteral("格式错误")}});
  EXPECT_EQ(service().rules.value().at(2).lastError, QStringLiteral("格式错误"));
  waitRethrow(service().deleteRule(3));
  EXPECT_EQ(service().rules.value().size(), 3);
}

TEST_F(UserRuleServiceTest, WritesQueuedBeforeAScopeSwitchAreDropped) {
  // The store is not open yet: the write waits for it, and the switch comes
  // first. The store is read on the shared pool, held busy here so the read
  // cannot end before the switch however the machine schedules it.
  QThreadPool* pool = QThreadPool::globalInstance();
  // Every thread of the pool has to be taken; a single free one could finish the store read too
  // early.
  const int threads = pool->maxThreadCount();
  // Shared with the holders: one preempted between its two steps may take
  // its release after this case has ended.
  auto held = std::make_shared<QSemaphore>();
  auto release = std::make_shared<QSemaphore>();
  for (int i = 0; i < threads; ++i)
    pool->start([held, release] {
      // The first step reports that this thread is occupied, the second blocks it until the case
      // lets go.
      held->release();
      release->acquire();
    });
  // Waits until all holders are running. Going on earlier could leave a thread free for the store
  // read.
  held->acquire(threads);
  // Kept pending on purpose: waiting here would deadlock, since the read it depends on cannot get
  // a thread yet.
  auto pausing = service().setPaused(true);
  service().advanceAccountGeneration();
  release->release(threads);
  waitRethrow(std::move(pausing));
  // The drop concerns the saved value only. The flag in memory was already set and stays set until
  // the new scope is published.
  EXPECT_TRUE(service().paused.value());
  EXPECT_FALSE(prefs().getBool(QStringLiteral("client_user_rules_paused_v1")).has_value());
  EXPECT_TRUE(logs_.contains(QStringLiteral("[UserRuleService] stale setPaused dropped (account scope changed)")));

  // The switch publishes the new scope's rules; later writes go through again.
  service().publishFromScopeSwitch(
      Json::array({{{"id", 5}, {"pattern", "b.example"}, {"order", 1}}, {{"id", 4}, {"pattern", "a.example"}},
                   {{"pattern", "no-id.example"}}}),
      false);
  // The entry without an id is dropped, and rule 4, which has no order, sorts ahead of rule 5 with
  // order 1.
  ASSERT_EQ(service().rules.value().size(), 2);
  EXPECT_EQ(service().rules.value().front().id, 4);
  EXPECT_FALSE(service().paused.value());
  ASSERT_TRUE(waitRethrow(service().addRule(true, UserRuleMatch::exact, QStringLiteral("c.example"),
                                            UserRuleTarget::reject)));
  // Two published rules plus the new one: the save holds the whole list of the new scope, not just
  // the addition.
  EXPECT_EQ(stored().size(), 3u);

  auto maintenance = service().pauseForStartupMaintenance([] { return true; });
  EXPECT_TRUE(waitRethrow(std::move(maintenance)));
  EXPECT_EQ(prefs().getBool(QStringLiteral("client_user_rules_paused_v1")), true);
  bool shown = true;
  // The exchange hands out true on the first call and false afterwards, so the condition ends
  // partway and the call must report false. The flag is captured by reference and has to outlive
  // the wait below.
  auto gone = service().pauseForStartupMaintenance([&shown] { return std::exchange(shown, false); });
  EXPECT_FALSE(waitRethrow(std::move(gone)));
}

// Positions are compared line by line, so an added or removed line in the upper part of the export
// shows up here.
TEST_F(UserRuleServiceTest, ExportOfAPausedList) {
  const Json list = Json::array({
      {{"id", 1}, {"pattern", "d.example"}, {"target", "direct"}, {"order", 0}},
      {{"id", 2}, {"pattern", "10.0.0.0/8"}, {"match", "ipcidr"}, {"target", "direct"}, {"order", 1},
       {"enabled", false}},
      {{"id", 3}, {"pattern", "ads"}, {"match", "keyword"}, {"target", "reject"}, {"order", 2},
       {"lastError", "格式错误"}},
  });
  seed({{"client_user_rules_v2", list.dump()}, {"client_user_rules_paused_v1", true}});
  const QStringList lines = waitRethrow(service().exportText()).split(u'\n');
  // Guards the fixed indexes below.
  ASSERT_GE(lines.size(), 16);
  EXPECT_EQ(lines[0], QStringLiteral("=========== 本地规则导出 ==========="));
  // Only the label is compared, as the time differs on each run.
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("导出时间：")));
  // The count of rules in effect is 0 because of the pause, although rule 1 is enabled and has no
  // error.
  EXPECT_EQ(lines[2], QStringLiteral("共 3 条，当前生效 0 条（总开关已暂停）"));
  EXPECT_EQ(lines[3], QStringLiteral("总开关：⏸️ 已暂停（所有本地规则不生效）"));
  // The tick or cross reflects the rule itself and not the pause: rule 1 keeps its tick, rule 2 is
  // switched off and gets a cross.
  EXPECT_EQ(lines.mid(4, 4), (QStringList{"", QStringLiteral("【走直连】共 2 条"),
                                          QStringLiteral("  ✓ d.example（包含子域名）"),
                                          QStringLiteral("  ✗ 10.0.0.0/8（IP 或网段）")}));
  // A target without rules takes a single line that says so, with no count.
  EXPECT_EQ(lines.mid(8, 2), (QStringList{"", QStringLiteral("【走代理】无")}));
  // This rule is enabled; the stored error alone earns it the cross, and the message follows the
  // dash.
  EXPECT_TRUE(lines.contains(QStringLiteral("  ✗ ads — 格式错误")));
  EXPECT_EQ(lines.last(), QString());  // ends with a line feed
  // The final line feed leaves an empty last element after the split, so the closing sentence is
  // the one before it.
  EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("请把以上内容发送给客服，方便快速定位问题。"));
}

}  // namespace
}  // namespace quorvex
