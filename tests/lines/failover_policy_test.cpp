// The failover policy reader: lenient fields, the two refusals, the
// effective settings of one line and the snapshot's round trip.
#include "lines/failover_policy.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvex::test {
namespace {

// A fixed fetch time handed to every parse that goes through read, so no result depends on the
// real clock.
constexpr qint64 kNow = 1704067200123;

// The defaults keep the gates out of the way of tests that are not about them: build 100 is above
// the minimums 50 and 7 used below, and a current user of 0 passes whatever scope the policy
// names.
FailoverPolicy read(const char* text, qint64 build = 100, qint64 user = 0) {
  return parseFailoverPolicy(Json::parse(text), build, user, kNow);
}

// A row pairs one JSON text with a check on the parsed policy. Bad input must never throw here: a
// field that cannot be used falls back to its default or is dropped, and the rest of the policy is
// still read.
TEST(FailoverPolicyTest, EachFieldIsReadLenientlyAndClamped) {
  struct Case {
    const char* json;
    std::function<void(const FailoverPolicy&)> check;
  };
  // The interval rows fix the range and the reading order: 5 is raised to 30, 99999 is lowered to
  // 3600, a padded string counts as its number, and 120.9 loses its fraction instead of rounding
  // to 121. A boolean is not taken as 1 and clamped to 30; it gives the default of 180.
  const Case cases[] = {
      {R"({"global":{"probe_interval_sec":5}})", [](auto& p) { EXPECT_EQ(p.global.probeIntervalSec, 30); }},
      {R"({"global":{"probe_interval_sec":99999}})", [](auto& p) { EXPECT_EQ(p.global.probeIntervalSec, 3600); }},
      {R"({"global":{"probe_interval_sec":" 120 "}})", [](auto& p) { EXPECT_EQ(p.global.probeIntervalSec, 120); }},
      {R"({"global":{"probe_interval_sec":120.9}})", [](auto& p) { EXPECT_EQ(p.global.probeIntervalSec, 120); }},
      {R"({"global":{"probe_interval_sec":true}})", [](auto& p) { EXPECT_EQ(p.global.probeIntervalSec, 180); }},
      {R"({"global":{"enabled":"Yes","entry_failover_enabled":0}})",
       [](auto& p) {
         // Words are matched without regard to case and the number 0 means false, while a word
         // that is not recognised, such as "maybe" in the next row, leaves the flag off.
         EXPECT_TRUE(p.global.enabled);
         EXPECT_FALSE(p.global.entryFailoverEnabled);
       }},
      {R"({"global":{"enabled":"maybe"}})", [](auto& p) { EXPECT_FALSE(p.global.enabled); }},
      {R"({"global":{"probe_urls":["  ","ftp://x/y",7]}})",
       [](auto& p) { EXPECT_EQ(p.global.probeUrls, FailoverGlobalSettings::defaultProbeUrls()); }},
      {R"({"global":{"probe_urls":["http://a/1","http://a/2","http://a/3","http://a/4","http://a/5",
                                   "http://a/6","http://a/7","http://a/8","http://a/9","http://a/10"]}})",
       [](auto& p) {
         // Ten addresses are cut to the first eight in their given order. The size is asserted
         // first because last() must not be called on an empty list.
         ASSERT_EQ(p.global.probeUrls.size(), 8);
         EXPECT_EQ(p.global.probeUrls.last(), "http://a/8");
       }},
      {R"({"global":{"fallback_candidates":[]}})", [](auto& p) { EXPECT_TRUE(p.global.fallbackCandidates.isEmpty()); }},
      {R"({"global":{"fallback_candidates":[{"line_id":0}]}})",
       [](auto& p) { EXPECT_TRUE(p.global.fallbackCandidates.isEmpty()); }},
      {R"({"global":{"fallback_candidates":[{"line_id":7,"priority":5},{"line_id":8,"priority":1},
                                            {"line_id":"9","priority":5.7}]}})",
       [](auto& p) {
         const QList<FallbackCandidate> want = {{8, 1}, {7, 5}, {9, 5}};
         EXPECT_EQ(p.global.fallbackCandidates, want);
       }},
      {R"({"min_supported_build":50})", [](auto& p) { EXPECT_FALSE(p.readOnly); }},
      {R"({"by_line_id":{"abc":{"enabled":true},"0":{"enabled":true},"12":{"enabled":true},"13":5}})",
       [](auto& p) {
         // "abc" is no number, "0" is below the lowest id and the value of "13" is no object, so
         // one entry is left. Asserting the size guards the index on the next line.
         ASSERT_EQ(p.byLineId.size(), 1u);
         EXPECT_EQ(p.byLineId[0].first, 12);
       }},
      {R"({"schema_version":0,"policy_revision":99999999999,"kill_switch":"on"})",
       [](auto& p) {
         // A revision beyond the range is clamped to the limit, not dropped, and a schema version
         // of 0 does not refuse the policy.
         EXPECT_EQ(p.policyRevision, kPolicyIdMax);
         EXPECT_TRUE(p.killSwitch);
       }},
      {R"({"class_inference_rules":{"HK":"premium","JP":"gold"},"class_inference_rules_legacy":null})",
       [](auto& p) { ASSERT_EQ(p.classInferenceRules.size(), 1u); }},
      {R"("not an object")", [](auto& p) { EXPECT_EQ(p.global, FailoverGlobalSettings{}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const FailoverPolicy policy = read(c.json);
    c.check(policy);
    // Having been fetched does not depend on the content: even the row whose JSON is a bare string
    // counts, unlike the policy from empty() below.
    EXPECT_TRUE(policy.fetched());
  }
  EXPECT_FALSE(FailoverPolicy::empty().fetched());
}

TEST(FailoverPolicyTest, ANewerSchemaAnotherUserAndAnOldBuildAreToldApart) {
  // The version is read as leniently as other numbers, so the string "2" is refused like the
  // number would be. A missing version is accepted.
  EXPECT_THROW(read(R"({"schema_version":"2"})"), SchemaIncompatibleException);
  EXPECT_NO_THROW(read(R"({})"));
  // The scope refuses only when both ids are known and differ: 5 against 9 throws, while a 0 on
  // either side passes.
  EXPECT_THROW(read(R"({"scope":{"user_id":5}})", 100, 9), ScopeMismatchException);
  EXPECT_NO_THROW(read(R"({"scope":{"user_id":5}})", 100, 0));
  EXPECT_NO_THROW(read(R"({"scope":{"user_id":0}})", 100, 9));
  // The text names both ids, snapshot first. The EXPECT_THROW above has already required that this
  // same input throws, so the catch block is reached.
  try {
    read(R"({"scope":{"user_id":5}})", 100, 9);
  } catch (const ScopeMismatchException& e) {
    EXPECT_EQ(e.text(), "ScopeMismatchException(snapshot.user_id=5, current=9)");
  }
  // An unknown build is too old for any policy naming a minimum.
  EXPECT_TRUE(read(R"({"min_supported_build":500})", 0).readOnly);
  // The minimum itself is supported: 499 is read-only and 500 is not.
  EXPECT_TRUE(read(R"({"min_supported_build":500})", 499).readOnly);
  EXPECT_FALSE(read(R"({"min_supported_build":500})", 500).readOnly);
}

TEST(FailoverPolicyTest, ALinesSettingsLayerProtocolLineAndNameRules) {
  const FailoverPolicy policy = read(R"({
    "global": {"enabled": true, "probe_interval_sec": 100, "revert_consec_ok": 3},
    "by_protocol": {"ss": {"probe_interval_sec": 60}},
    "by_line_id": {"12": {"probe_interval_sec": 40, "line_class": "tunnel"}, "13": {}},
    "class_inference_rules": {"HK": "premium", "H": "standard"}
  })");
  // An id below 1 gets the built-in defaults, not the policy's global.
  EXPECT_EQ(effectiveLineSettings(policy, 0, std::nullopt, "HK-01"), FailoverGlobalSettings{});
  const FailoverGlobalSettings twelve = effectiveLineSettings(policy, 12, QString("ss"), "HK-01");
  EXPECT_EQ(twelve.probeIntervalSec, 40);
  EXPECT_EQ(twelve.lineClass, "tunnel");
  EXPECT_EQ(twelve.revertConsecOk, 3);
  const FailoverGlobalSettings thirteen = effectiveLineSettings(policy, 13, QString("ss"), "HK-01");
  EXPECT_EQ(thirteen.probeIntervalSec, 60) << "an empty override changes nothing";
  // "HK-01" contains both "HK" and "H", so the order of the rules decides the class.
  EXPECT_EQ(thirteen.lineClass, "premium") << "the first rule found in the name wins";
  EXPECT_EQ(effectiveLineSettings(policy, 14, std::nullopt, "SH-02").lineClass, "standard");
  EXPECT_FALSE(effectiveLineSettings(policy, 14, std::nullopt, "").lineClass.has_value());
}

TEST(FailoverPolicyTest, TheSnapshotReadsBackAsTheSamePolicy) {
  const FailoverPolicy policy = read(R"({
    "schema_version": 1, "min_supported_build": 7, "policy_revision": 42, "kill_switch": true,
    "scope": {"site": "main", "user_id": 9, "subscription_revision": 3},
    "global": {"enabled": true, "line_class": "premium", "region_code": "HK",
               "fallback_candidates": [{"line_id": 2, "priority": 1}]},
    "by_protocol": {"vmess": {"probe_timeout_ms": 2000}},
    "by_line_id": {"5": {"enabled": false}},
    "class_inference_rules": {"JP": "international"}
  })");
  // User 9 matches the scope in the snapshot, so the second parse is not refused, and the original
  // fetch time is passed again because the two policies are compared as a whole.
  FailoverPolicy back = parseFailoverPolicy(policy.toJson(), 100, 9, policy.fetchedAtMs);
  EXPECT_EQ(back, policy);
  // The legacy key is written although the input above did not have it.
  EXPECT_TRUE(policy.toJson().contains("class_inference_rules_legacy"));
  EXPECT_FALSE(policy.toJson()["global"].contains("failover_group_id")) << "absent texts stay absent";
}

}  // namespace
}  // namespace quorvex::test
