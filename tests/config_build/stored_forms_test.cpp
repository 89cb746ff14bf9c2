/*
 * Pins the texts under which user rules are stored and the text form of an apply failure notice.
 * Rules are written to JSON and read back, first for every pairing of the listed match and target
 * values, then from hand-written JSON with odd values.
 */
#include <gtest/gtest.h>

#include "config_build/apply_records.h"
#include "config_build/user_rule.h"

namespace quorvex {
namespace {

// The literal texts are compared as well as the round trip: a text renamed in both directions
// would still survive the trip, but rules stored before the change would read differently.
TEST(UserRuleStored, MatchAndTargetTexts) {
  const std::pair<UserRuleMatch, const char*> matches[] = {{UserRuleMatch::suffix, "suffix"},
                                                           {UserRuleMatch::exact, "exact"},
                                                           {UserRuleMatch::keyword, "keyword"},
                                                           {UserRuleMatch::ipcidr, "ipcidr"},
                                                           {UserRuleMatch::process, "process"}};
  const std::pair<UserRuleTarget, const char*> targets[] = {{UserRuleTarget::direct, "direct"},
                                                            {UserRuleTarget::proxy, "proxy"},
                                                            {UserRuleTarget::reject, "reject"}};
  for (const auto& [match, matchText] : matches) {
    for (const auto& [target, targetText] : targets) {
      UserRule rule;
      rule.id = 1;
      rule.pattern = QStringLiteral("a.com");
      rule.match = match;
      rule.target = target;
      const ConfigValue stored = userRuleToJson(rule);
      EXPECT_EQ(stored["match"], matchText);
      EXPECT_EQ(stored["target"], targetText);
      EXPECT_EQ(userRuleFromJson(stored, 0), rule);
    }
  }
  // Texts outside the tables read as the first member.
  const std::pair<const char*, std::pair<UserRuleMatch, UserRuleTarget>> odd[] = {
      {R"({"id":1,"pattern":"a","match":"Exact","target":"REJECT"})",
       {UserRuleMatch::suffix, UserRuleTarget::direct}},
      {R"({"id":1,"pattern":"a","match":"","target":" proxy"})",
       {UserRuleMatch::suffix, UserRuleTarget::direct}},
      {R"({"id":1,"pattern":"a","match":null})", {UserRuleMatch::suffix, UserRuleTarget::direct}},
      {R"({"id":1,"pattern":"a","match":"ipcidr","target":"proxy"})",
       {UserRuleMatch::ipcidr, UserRuleTarget::proxy}},
  };
  // Matching is exact, so a capital letter, a leading blank, an empty text, null or an absent key
  // falls back, and "REJECT" ends up as direct. The rule is still returned, not discarded.
  for (const auto& [text, expected] : odd) {
    const auto rule = userRuleFromJson(ConfigValue::parse(text), 0);
    ASSERT_TRUE(rule) << text;
    EXPECT_EQ(rule->match, expected.first) << text;
    EXPECT_EQ(rule->target, expected.second) << text;
  }
}

// Quotes inside the message are not escaped and the percent sign passes through as it is, so this
// text is for reading and cannot be parsed back reliably. An empty message still gets its pair of
// quotes.
TEST(ApplyFailureNoticeText, NamesTheModeTheRetryAndTheMessageAsItIs) {
  const std::pair<ApplyFailureNotice, const char*> cases[] = {
      {{ApplyNoticeVoice::silent, QString(), false}, R"(ApplyFailureNotice(ApplyNoticeVoice.silent, retry=false, ""))"},
      {{ApplyNoticeVoice::speak, QStringLiteral("核心拒绝了 \"配置\" 100%"), true},
       R"(ApplyFailureNotice(ApplyNoticeVoice.speak, retry=true, "核心拒绝了 "配置" 100%"))"},
  };
  for (const auto& [notice, text] : cases) EXPECT_EQ(notice.toText(), QString::fromUtf8(text));
}

}  // namespace
}  // namespace quorvex
