/*
 * Checks the path of a user's rule from typed input or stored JSON to a finished rule line.
 * Validation normalises a pattern or explains the refusal, rendering and compiling build on such
 * patterns, and the JSON tests cover reading, defaults and writing back. Messages come from a
 * catalog loaded for the whole process, so the tests that compare wording create an AppContext and
 * load the language they expect first. The tables give input and expected result side by side, and
 * a change in behaviour shows up as a changed row.
 */
#include "config_build/user_rule.h"

#include <gtest/gtest.h>

#include "config_build/yaml_reader.h"
#include "foundation/app_context.h"
#include "l10n/localized_message.h"

namespace quorvex {
namespace {

// One row of the validation table. It holds bare pointers, so the texts must outlive the test run;
// literals do, and so do the strings at namespace scope below.
struct InputCase {
  const char* input;
  UserRuleMatch match;
  bool ok;
  const char* valueOrError;  // the normalised value when ok, else the message
};

// The refusals are compared in the Chinese table.
class RuleInputValidation : public ::testing::TestWithParam<InputCase> {
 protected:
  // The context is a member, so it is already built when the catalog is loaded here, and it lives
  // until the test's fixture is destroyed.
  void SetUp() override { loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")}); }
  AppContext context;
};

// A success must carry no error and a refusal must carry one, so both sides of the result are
// checked in each row.
TEST_P(RuleInputValidation, NormalisesOrExplains) {
  const auto& c = GetParam();
  RuleInputCheck r = validateRuleInput(QString::fromUtf8(c.input), c.match);
  EXPECT_EQ(r.ok, c.ok) << c.input;
  if (c.ok) {
    EXPECT_EQ(r.value.toStdString(), c.valueOrError) << c.input;
    EXPECT_FALSE(r.error);
  } else {
    // Asserted, not just expected, because the next line dereferences the optional.
    ASSERT_TRUE(r.error) << c.input;
    EXPECT_EQ(r.error->toStdString(), c.valueOrError) << c.input;
  }
}

// Lengths on both sides of the limits: a keyword passes with 253 characters and fails with 254, a
// domain label passes with 63 and fails with 64, and a process name of 129 is too long. The table
// keeps only their c_str pointers, which is why they are not temporaries.
const std::string k253(253, 'k');
const std::string k254(254, 'k');
const std::string label63 = std::string(63, 'a') + ".com";
const std::string label64 = std::string(64, 'a') + ".com";
const std::string name129 = std::string(129, 'p');

// Domains lose scheme, port, path, wildcard, final dot and upper case, so the first row comes down
// to example.com. A blank ends the input, while a comma is refused with a hint. A lone address
// gets the full prefix, /32 or /128; a prefix of 08 reads as 8, one that is no number counts as
// absent, and 33 is refused. Addresses keep their spelling, so 2001:db8:0:0:0:0:0:1 is not
// shortened. Process names keep their case and lose quotes and folders, with either kind of slash.
INSTANTIATE_TEST_SUITE_P(
    Table, RuleInputValidation,
    ::testing::Values(
        InputCase{"https://Example.com:8443/path?q=1#frag", UserRuleMatch::exact, true,
                  "example.com"},
        InputCase{"*.Example.COM.", UserRuleMatch::suffix, true, "example.com"},
        InputCase{"a.com b.com", UserRuleMatch::suffix, true, "a.com"},
        InputCase{"a.com,b.com", UserRuleMatch::suffix, false,
                  "请只填一个地址，多个请用「批量添加」"},
        InputCase{"   ", UserRuleMatch::suffix, false, "请填写地址"},
        InputCase{"10.1.2.3", UserRuleMatch::ipcidr, true, "10.1.2.3/32"},
        InputCase{"2001:db8::1", UserRuleMatch::ipcidr, true, "2001:db8::1/128"},
        InputCase{"2001:db8:0:0:0:0:0:1", UserRuleMatch::ipcidr, true, "2001:db8:0:0:0:0:0:1/128"},
        InputCase{"::ffff:10.0.0.1/120", UserRuleMatch::ipcidr, true, "::ffff:10.0.0.1/120"},
        InputCase{"10.0.0.0/33", UserRuleMatch::ipcidr, false, "子网掩码不正确"},
        InputCase{"10.0.0.0/08", UserRuleMatch::ipcidr, true, "10.0.0.0/8"},
        InputCase{"10.0.0.0/abc", UserRuleMatch::ipcidr, true, "10.0.0.0/32"},
        InputCase{"010.0.0.1", UserRuleMatch::ipcidr, false, "IP 或网段格式不正确"},
        InputCase{"192.168.1.1:8080", UserRuleMatch::ipcidr, true, "192.168.1.1/32"},
        InputCase{"fe80::1%eth0", UserRuleMatch::ipcidr, false, "IP 或网段格式不正确"},
        InputCase{k253.c_str(), UserRuleMatch::keyword, true, k253.c_str()},
        InputCase{k254.c_str(), UserRuleMatch::keyword, false, "关键词太长"},
        InputCase{label63.c_str(), UserRuleMatch::suffix, true, label63.c_str()},
        InputCase{label64.c_str(), UserRuleMatch::suffix, false, "域名格式不正确"},
        InputCase{"a..b", UserRuleMatch::suffix, false, "域名格式不正确"},
        InputCase{"exa!mple.com", UserRuleMatch::suffix, false, "域名包含非法字符"},
        InputCase{"\"C:\\Program Files\\My App\\my app.exe\"", UserRuleMatch::process, true,
                  "my app.exe"},
        InputCase{"/usr/bin/Firefox", UserRuleMatch::process, true, "Firefox"},
        InputCase{name129.c_str(), UserRuleMatch::process, false, "应用名称过长"},
        InputCase{"app;rm", UserRuleMatch::process, false,
                  "只能包含字母、数字、空格、括号、点、下划线、短横线、加号、@"}));

// Builds a rule with the fields the tests vary; createdAt and lastError keep the defaults of
// UserRule unless a test sets them.
UserRule rule(int64_t id, const char* pattern, UserRuleMatch m, UserRuleTarget t, int64_t order = 0,
              bool enabled = true) {
  UserRule r;
  r.id = id;
  r.pattern = QString::fromUtf8(pattern);
  r.match = m;
  r.target = t;
  r.order = order;
  r.enabled = enabled;
  return r;
}

TEST(UserRuleLine, Renders) {
  // The pattern is stored as typed and normalised while rendering, so a stored URL still gives a
  // plain domain line.
  EXPECT_EQ(renderUserRuleLine(rule(1, "https://Example.com:8443/x", UserRuleMatch::exact,
                                    UserRuleTarget::direct)),
            QStringLiteral("DOMAIN,example.com,DIRECT"));
  // The proxy target is written as MATCH, a placeholder that the text path test later finds
  // resolved to the profile's main group. The address family picks IP-CIDR or IP-CIDR6, and both
  // kinds end in no-resolve.
  EXPECT_EQ(
      renderUserRuleLine(rule(1, "2001:db8::1", UserRuleMatch::ipcidr, UserRuleTarget::proxy)),
      QStringLiteral("IP-CIDR6,2001:db8::1/128,MATCH,no-resolve"));
  EXPECT_EQ(
      renderUserRuleLine(rule(1, "10.0.0.0/8", UserRuleMatch::ipcidr, UserRuleTarget::reject)),
      QStringLiteral("IP-CIDR,10.0.0.0/8,REJECT,no-resolve"));
  EXPECT_EQ(renderUserRuleLine(rule(1, "Steam", UserRuleMatch::process, UserRuleTarget::direct)),
            QStringLiteral("PROCESS-NAME,Steam,DIRECT"));
  // Commas separate the fields of a rule line, so a keyword containing one cannot be written and
  // gives no line.
  EXPECT_EQ(renderUserRuleLine(rule(1, "a,b", UserRuleMatch::keyword, UserRuleTarget::direct)),
            std::nullopt);
}

// The target outranks the order field: reject comes first, then direct, then proxy. So r.com leads
// with order 9, d1.com with order 1 precedes d2.com with order 5, and p.com is last despite order
// 0.
TEST(UserRuleCompile, OrdersByTargetThenOrderAndCollectsErrors) {
  AppContext context;
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
  std::vector<UserRule> rules = {
      rule(1, "p.com", UserRuleMatch::suffix, UserRuleTarget::proxy, 0),
      rule(2, "d2.com", UserRuleMatch::suffix, UserRuleTarget::direct, 5),
      rule(3, "d1.com", UserRuleMatch::suffix, UserRuleTarget::direct, 1),
      rule(4, "r.com", UserRuleMatch::suffix, UserRuleTarget::reject, 9),
      rule(5, "bad..com", UserRuleMatch::suffix, UserRuleTarget::direct, 2),
      rule(6, "bad..com", UserRuleMatch::suffix, UserRuleTarget::direct, 3, false),
  };
  int64_t next = 100;
  // The counter is captured by reference, so ids go on rising across both compilations in this
  // test.
  auto ids = [&] { return next++; };
  auto all = compileUserRules(rules, true, ids);
  std::vector<std::string> lines;
  for (const auto& e : all.entries) lines.push_back(e.value.toStdString());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"DOMAIN-SUFFIX,r.com,REJECT", "DOMAIN-SUFFIX,d1.com,DIRECT",
                                      "DOMAIN-SUFFIX,d2.com,DIRECT", "DOMAIN-SUFFIX,p.com,MATCH"}));
  // The first id drawn belongs to the first line in output order, which is r.com, and not to the
  // first rule passed in.
  EXPECT_EQ(all.entries.front().id, 100);
  ASSERT_EQ(all.errors.size(), 1u);  // the disabled bad rule records nothing
  // Errors are keyed by the id of the user's rule, here 5, and not by an id from the generator.
  EXPECT_EQ(all.errors.at(5), QStringLiteral("域名格式不正确"));

  // Without a usable final MATCH in the profile there is nothing for the placeholder to stand for,
  // so p.com is left out: four lines become three. It is dropped silently, and the one error is
  // still that of rule 5.
  auto noProxy = compileUserRules(rules, false, ids);
  EXPECT_EQ(noProxy.entries.size(), 3u);
  EXPECT_EQ(noProxy.errors.size(), 1u);
}

// The same bad pattern as above under the English table. The text is fixed when the rule is
// compiled, so the catalog must be loaded before the call.
TEST(UserRuleCompile, ErrorsAreWordedInTheCurrentLanguage) {
  AppContext context;
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  int64_t next = 1;
  const auto all = compileUserRules({rule(5, "bad..com", UserRuleMatch::suffix, UserRuleTarget::direct, 2)},
                                    true, [&] { return next++; });
  EXPECT_EQ(all.errors.at(5), QStringLiteral("The domain is not valid"));
  EXPECT_EQ(validateRuleInput(QStringLiteral("a.com,b.com"), UserRuleMatch::suffix).error,
            QStringLiteral("Enter just one address; for several, use \"Add in bulk\""));
}

TEST(UserRuleJson, ReadsStoredRecordsAndWritesKeyOrder) {
  const int64_t now = 1700000000000;
  // The id may be text and the pattern is trimmed. Target names are matched with their case, so
  // PROXY is unknown and falls back to direct. The missing creation time is taken from the second
  // argument.
  auto r = userRuleFromJson(
      parseYaml(R"({"id": "12", "pattern": " a.com ", "match": "exact", "target": "PROXY"})"), now);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 12);
  EXPECT_EQ(r->pattern, QStringLiteral("a.com"));
  EXPECT_EQ(r->match, UserRuleMatch::exact);
  EXPECT_EQ(r->target, UserRuleTarget::direct);
  EXPECT_EQ(r->createdAt, now);
  EXPECT_TRUE(r->enabled);

  // Two kinds of failure are kept apart: a record without a usable id or pattern gives no rule,
  // while a text field of the wrong type throws.
  EXPECT_FALSE(userRuleFromJson(parseYaml(R"({"id": 1, "pattern": "  "})"), now));
  EXPECT_FALSE(userRuleFromJson(parseYaml(R"({"id": 1.5, "pattern": "a"})"), now));
  EXPECT_FALSE(userRuleFromJson(parseYaml(R"({"pattern": "a"})"), now));
  EXPECT_FALSE(userRuleFromJson(parseYaml("[1]"), now));
  EXPECT_THROW(userRuleFromJson(parseYaml(R"({"id": 1, "pattern": 5})"), now),
               std::invalid_argument);
  EXPECT_THROW(userRuleFromJson(parseYaml(R"({"id": 1, "pattern": "a", "lastError": []})"), now),
               std::invalid_argument);

  // An unset lastError leaves its key out altogether; once set, it is written last.
  UserRule w = rule(7, "x.com", UserRuleMatch::keyword, UserRuleTarget::reject, 3);
  w.createdAt = 5;
  EXPECT_EQ(
      userRuleToJson(w).dump(),
      R"({"id":7,"pattern":"x.com","match":"keyword","target":"reject","enabled":true,"order":3,"createdAt":5})");
  w.lastError = QStringLiteral("格式错误");
  EXPECT_EQ(
      encodeUserRules({w}),
      R"([{"id":7,"pattern":"x.com","match":"keyword","target":"reject","enabled":true,"order":3,"createdAt":5,"lastError":"格式错误"}])");
  // The fallback time is 0 here, so the comparison also shows that createdAt was read from the
  // record.
  EXPECT_EQ(userRuleFromJson(userRuleToJson(w), 0), w);
}

// Stored elements as old versions, hand edits and damaged files leave them:
// the rule read (in its stored form), nothing, or a thrown refusal.
TEST(UserRuleJson, TrickyStoredElements) {
  const int64_t now = 1700000000000;
  // Markers for the expected column. The table stores them as std::string, so the later comparison
  // with them goes by content and not by pointer.
  const char* const none = "none";
  const char* const throws = "throws";
  // Supplies the common start of a written rule; the argument must bring the remaining keys and
  // the closing brace.
  const auto stored = [](const char* rest) {
    return std::string(R"({"id":1,"pattern":"a","match":"suffix","target":"direct",)") + rest;
  };
  // The type checks on text fields win over a missing or unreadable id: a pattern of 5 throws even
  // without an id, while a bad id alone gives no rule. An unsigned 18446744073709551615 is 2^64 -
  // 1 and reads as -1 in a signed 64-bit field, but the same digits as text are refused. Unknown
  // names for match and target fall back to suffix and direct, and an empty lastError is kept as a
  // value distinct from an absent one.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"id":1,"pattern":"a"})", stored(R"("enabled":true,"order":0,"createdAt":1700000000000})")},
      {R"({"id":1,"pattern":"a","note":"x","extra":[1]})",
       stored(R"("enabled":true,"order":0,"createdAt":1700000000000})")},
      // The id: a whole number, or a text holding one.
      {R"({"id":"12","pattern":"a","createdAt":0})",
       R"({"id":12,"pattern":"a","match":"suffix","target":"direct","enabled":true,"order":0,"createdAt":0})"},
      {R"({"id":"-3","pattern":"a","createdAt":0})",
       R"({"id":-3,"pattern":"a","match":"suffix","target":"direct","enabled":true,"order":0,"createdAt":0})"},
      {R"({"id":0,"pattern":"a","createdAt":0})",
       R"({"id":0,"pattern":"a","match":"suffix","target":"direct","enabled":true,"order":0,"createdAt":0})"},
      {R"({"id":9223372036854775807,"pattern":"a","createdAt":0})",
       R"({"id":9223372036854775807,"pattern":"a","match":"suffix","target":"direct","enabled":true,"order":0,"createdAt":0})"},
      {R"({"id":18446744073709551615,"pattern":"a","createdAt":0})",
       R"({"id":-1,"pattern":"a","match":"suffix","target":"direct","enabled":true,"order":0,"createdAt":0})"},
      {R"({"id":"18446744073709551615","pattern":"a"})", none},
      {R"({"id":"1e3","pattern":"a"})", none},
      {R"({"id":"x","pattern":"a"})", none},
      {R"({"id":1.0,"pattern":"a"})", none},
      {R"({"id":true,"pattern":"a"})", none},
      {R"({"id":null,"pattern":"a"})", none},
      {R"({"id":[1],"pattern":"a"})", none},
      {R"({"id":{},"pattern":"a"})", none},
      // The pattern: text, trimmed, not blank.
      {R"({"id":1,"pattern":" a.com\t"})",
       R"({"id":1,"pattern":"a.com","match":"suffix","target":"direct","enabled":true,"order":0,"createdAt":1700000000000})"},
      {R"({"id":1})", none},
      {R"({"id":1,"pattern":null})", none},
      {R"({"id":1,"pattern":"\t\n "})", none},
      {R"({"id":1,"pattern":5})", throws},
      {R"({"id":1,"pattern":[]})", throws},
      {R"({"pattern":5})", throws},
      {R"({"id":"x","pattern":true})", throws},
      // Match, target and the last error: text or null, whatever else holds.
      {R"({"id":1,"pattern":"a","match":3})", throws},
      {R"({"id":1,"pattern":"a","target":{}})", throws},
      {R"({"id":1,"pattern":"a","lastError":1})", throws},
      {R"({"lastError":false})", throws},
      {R"({"id":1,"pattern":" ","match":[]})", throws},
      {R"({"id":1,"pattern":"a","match":"keyword","target":"proxy","lastError":null,"createdAt":0})",
       R"({"id":1,"pattern":"a","match":"keyword","target":"proxy","enabled":true,"order":0,"createdAt":0})"},
      {R"({"id":1,"pattern":"a","match":"EXACT","target":"Proxy","lastError":"","createdAt":0})",
       stored(R"("enabled":true,"order":0,"createdAt":0,"lastError":""})")},
      // Enabled, order and creation time: anything unreadable reads as the default.
      {R"({"id":1,"pattern":"a","enabled":false,"createdAt":0})",
       stored(R"("enabled":false,"order":0,"createdAt":0})")},
      {R"({"id":1,"pattern":"a","enabled":"false","createdAt":0})",
       stored(R"("enabled":true,"order":0,"createdAt":0})")},
      {R"({"id":1,"pattern":"a","enabled":0,"createdAt":0})",
       stored(R"("enabled":true,"order":0,"createdAt":0})")},
      {R"({"id":1,"pattern":"a","enabled":null,"createdAt":0})",
       stored(R"("enabled":true,"order":0,"createdAt":0})")},
      {R"({"id":1,"pattern":"a","order":-4,"createdAt":0})",
       stored(R"("enabled":true,"order":-4,"createdAt":0})")},
      {R"({"id":1,"pattern":"a","order":2.5,"createdAt":0})",
       stored(R"("enabled":true,"order":0,"createdAt":0})")},
      {R"({"id":1,"pattern":"a","order":"3","createdAt":0})",
       stored(R"("enabled":true,"order":0,"createdAt":0})")},
      {R"({"id":1,"pattern":"a","order":18446744073709551615,"createdAt":0})",
       stored(R"("enabled":true,"order":-1,"createdAt":0})")},
      {R"({"id":1,"pattern":"a","createdAt":5})",
       stored(R"("enabled":true,"order":0,"createdAt":5})")},
      {R"({"id":1,"pattern":"a","createdAt":"5"})",
       stored(R"("enabled":true,"order":0,"createdAt":1700000000000})")},
      {R"({"id":1,"pattern":"a","createdAt":5.0})",
       stored(R"("enabled":true,"order":0,"createdAt":1700000000000})")},
      {R"({"id":1,"pattern":"a","createdAt":null})",
       stored(R"("enabled":true,"order":0,"createdAt":1700000000000})")},
      // Elements that are no map.
      {R"("a")", none},
      {"5", none},
      {"null", none},
      {"[]", none},
  };
  for (const auto& [text, expected] : cases) {
    // Names the stored element in the message of whichever check below fails.
    SCOPED_TRACE(text);
    const ConfigValue element = ConfigValue::parse(text);
    if (expected == throws) {
      EXPECT_THROW(userRuleFromJson(element, now), std::invalid_argument);
      // A refusal leaves no rule to compare, so the rest of the loop body is skipped.
      continue;
    }
    const auto rule = userRuleFromJson(element, now);
    // An absent rule is turned into its marker, so one comparison covers both outcomes and shows
    // the written form when they differ.
    EXPECT_EQ(rule ? userRuleToJson(*rule).dump() : none, expected);
    // What is written reads back as the same rule.
    if (rule) {
      // With 0 as the current time, a creation time filled in during the first read must have been
      // written out, or it would come back as 0.
      EXPECT_EQ(userRuleFromJson(userRuleToJson(*rule), 0), rule);
    }
  }
}

// MATCH pointing at itself or at nothing is not usable. Case and blanks around the comma are
// ignored, a trailing entry that is no text does not hide the MATCH before it, and a map in place
// of the list counts as having none.
TEST(UserRuleMatchTarget, ProfileHasUsableFinalMatch) {
  const std::pair<const char*, bool> cases[] = {
      {"['DOMAIN,a,DIRECT', 'MATCH,Proxy']", true},
      {"['MATCH,MATCH']", false},
      {"['MATCH']", false},
      {"['match , proxy']", true},
      {"['MATCH,Proxy', 3]", true},
      {"{a: 1}", false},
  };
  for (const auto& [yaml, expected] : cases)
    EXPECT_EQ(profileHasMatchTarget(parseYaml(yaml)), expected) << yaml;
}

// A slash alone does not decide: after an address it marks a prefix, while in a URL it belongs to
// the path and the input is taken as a domain suffix.
TEST(UserRuleInputKind, Guesses) {
  EXPECT_EQ(guessRuleInputKind("10.0.0.1"), UserRuleMatch::ipcidr);
  EXPECT_EQ(guessRuleInputKind("10.0.0.0/8"), UserRuleMatch::ipcidr);
  EXPECT_EQ(guessRuleInputKind("fd00::/8"), UserRuleMatch::ipcidr);
  EXPECT_EQ(guessRuleInputKind("https://example.com/a/b"), UserRuleMatch::suffix);
}

}  // namespace
}  // namespace quorvex
