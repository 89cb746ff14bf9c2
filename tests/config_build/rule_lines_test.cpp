/*
 * Covers how a rule line is split into fields, how its target is found and replaced, and how local
 * rules are judged against a profile. Fields are read at two strengths: a tolerant parse, and a
 * stricter check that accepts fewer lines. The filter omits local rules whose target the profile
 * lacks and keeps the origins in step with the rules that stay. The proof then compares origins
 * plus profile rules with a final list.
 */
#include "config_build/rule_lines.h"

#include <gtest/gtest.h>

#include "config_build/yaml_reader.h"

namespace quorvex {
namespace {

// Blanks around fields are dropped and the type is uppercased, so " domain " reads as DOMAIN.
// MATCH has no payload, which makes its second field the target. A payload in parentheses stays
// whole across its own commas and loses the blank between its parts. Missing trailing fields read
// as empty texts, but an unknown type such as FOO gives no result.
TEST(RuleLineFields, StrictReading) {
  struct Case {
    const char* line;
    bool parses;
    const char* type;
    const char* payload;
    const char* target;
  };
  const Case cases[] = {
      {"DOMAIN-SUFFIX, example.com , DIRECT", true, "DOMAIN-SUFFIX", "example.com", "DIRECT"},
      {" domain ,a.com,P", true, "DOMAIN", "a.com", "P"},
      {"MATCH,Proxy", true, "MATCH", "", "Proxy"},
      {"AND,((DOMAIN,a), (NETWORK,UDP)),REJECT", true, "AND", "((DOMAIN,a),(NETWORK,UDP))",
       "REJECT"},
      {"SUB-RULE,(NETWORK,udp),sub1", true, "SUB-RULE", "(NETWORK,udp)", "sub1"},
      {"IP-CIDR,10.0.0.0/8", true, "IP-CIDR", "10.0.0.0/8", ""},
      {"GEOIP", true, "GEOIP", "", ""},
      {"FOO,bar,P", false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto f = parseRuleLineFields(c.line);
    ASSERT_EQ(f.has_value(), c.parses) << c.line;
    if (!f) continue;
    EXPECT_EQ(f->type, c.type) << c.line;
    EXPECT_EQ(f->payload, c.payload) << c.line;
    EXPECT_EQ(f->target, c.target) << c.line;
  }
}

// Here the type must be written exactly, without lower case or a leading blank, payload and target
// must not be empty, and what follows the target must be a known option. GEOIP parses above yet is
// not checkable. A line break also refuses the line, since the text would then hold two rules.
TEST(RuleLineFields, Checkable) {
  struct Case {
    const char* line;
    bool checkable;
  };
  const Case cases[] = {
      {"DOMAIN,a.com,P", true},
      {"IP-CIDR,10.0.0.0/8,DIRECT,src,no-resolve", true},
      {"IP-CIDR,10.0.0.0/8,DIRECT,bogus", false},
      {"domain-suffix,example.com,DIRECT", false},
      {" DOMAIN,a.com,P", false},
      {"MATCH,P", true},
      {"MATCH,P,x", false},
      {"MATCH, ", false},
      {"GEOIP,CN,DIRECT", false},
      {"DOMAIN,,P", false},
      {"DOMAIN,a.com,P\nMATCH,DIRECT", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(checkableRuleFields(c.line).has_value(), c.checkable) << c.line;
}

// Replacement must leave the rest of the text alone: options such as src and no-resolve survive
// behind the new target. In "MATCH,no-resolve" the second field is the target, although it looks
// like an option.
TEST(RuleTarget, LocatesAndReplacesOnlyTheTarget) {
  struct Case {
    const char* line;
    const char* type;
    // Empty for SUB-RULE, whose third field is not reported as a target, yet the slot still lets
    // replaceRuleTarget write there.
    std::optional<std::string> target;
    const char* replaced;  // with target "T"
  };
  const Case cases[] = {
      {"DOMAIN-SUFFIX,example.com,DIRECT,no-resolve", "DOMAIN-SUFFIX", "DIRECT",
       "DOMAIN-SUFFIX,example.com,T,no-resolve"},
      {"IP-CIDR,10.0.0.0/8,MATCH,src,no-resolve", "IP-CIDR", "MATCH",
       "IP-CIDR,10.0.0.0/8,T,src,no-resolve"},
      {"RULE-SET,ads,REJECT", "RULE-SET", "REJECT", "RULE-SET,ads,T"},
      {"SUB-RULE,(NETWORK,udp),sub1", "SUB-RULE", std::nullopt, "SUB-RULE,(NETWORK,udp),T"},
      // A type not written exactly reads as DOMAIN, but the text keeps its own type.
      {"domain-suffix,a.com,MATCH", "DOMAIN", "MATCH", "domain-suffix,a.com,T"},
      {"MATCH,no-resolve", "MATCH", "no-resolve", "MATCH,T"},
  };
  for (const auto& c : cases) {
    auto slot = locateRuleTarget(c.line);
    EXPECT_EQ(slot.type, c.type) << c.line;
    EXPECT_EQ(slot.target, c.target) << c.line;
    EXPECT_EQ(replaceRuleTarget(c.line, slot, "T"), c.replaced) << c.line;
  }
}

ConfigValue profile(const char* yaml) {
  return parseYaml(yaml);
}

// A target of MATCH stands for whatever the profile's own MATCH line points at. With "MATCH,Proxy"
// the group Proxy is looked up and the rule stays; with "MATCH,Gone" it is omitted.
TEST(LocalRuleFilter, KeepsKnownTargetsAndResolvesMatch) {
  struct Case {
    const char* name;
    const char* profileYaml;
    const char* line;
    bool kept;
    const char* omittedTarget;
  };
  const char* withMatch =
      "proxies: [{name: A}]\nproxy-groups: [{name: Proxy}]\nrules: ['DOMAIN,x,DIRECT', "
      "'MATCH,Proxy']\n";
  // When the profile gives no sure answer, the rule stays: without a proxies list, with an unnamed
  // proxy, or with a MATCH line spoilt by a blank, a missing target cannot be told from an
  // unreadable one. Lines that are not checkable stay for the same reason.
  const Case cases[] = {
      {"match_resolves_to_group", withMatch, "DOMAIN,a.com,MATCH", true, ""},
      {"missing_target", withMatch, "DOMAIN,a.com,Missing", false, "Missing"},
      {"builtin_target", withMatch, "DOMAIN,a.com,REJECT-DROP", true, ""},
      {"proxy_target", withMatch, "DOMAIN,a.com,A", true, ""},
      {"no_match_line", "proxies: [{name: A}]\nproxy-groups: []\nrules: ['DOMAIN,x,DIRECT']\n",
       "DOMAIN,a.com,MATCH", false, "MATCH"},
      {"spaced_match_is_not_ok",
       "proxies: [{name: A}]\nproxy-groups: [{name: Proxy}]\nrules: ['MATCH, Proxy']\n",
       "DOMAIN,a.com,MATCH", true, ""},
      {"match_resolves_to_missing",
       "proxies: [{name: A}]\nproxy-groups: []\nrules: ['MATCH,Gone']\n", "DOMAIN,a.com,MATCH",
       false, "Gone"},
      {"match_line_itself_stays", withMatch, "MATCH,MATCH", true, ""},
      {"no_proxies_keeps_all", "proxy-groups: []\nrules: []\n", "DOMAIN,a.com,Missing", true, ""},
      {"unnamed_proxy_keeps_all", "proxies: [{type: ss}]\nproxy-groups: []\n",
       "DOMAIN,a.com,Missing", true, ""},
      {"not_checkable_stays", withMatch, "GEOIP,CN,Missing", true, ""},
  };
  for (const auto& c : cases) {
    std::vector<Rule> entries = {{1, QString::fromUtf8(c.line), std::nullopt}};
    std::vector<LocalRuleOrigin> origins = {{c.line, LocalRuleFailureKind::normal, std::nullopt}};
    auto r = filterLocalRules(origins, profile(c.profileYaml), entries);
    EXPECT_EQ(r.kept.size() == 1, c.kept) << c.name;
    // Origins pair with rules by position, so an omitted rule has to take its origin along.
    EXPECT_EQ(r.state.origins.size(), r.kept.size()) << c.name;
    if (!c.kept) {
      ASSERT_EQ(r.state.omitted.size(), 1u) << c.name;
      // The reported target is the resolved one, "Gone" rather than the MATCH written in the line;
      // the line itself is reported unchanged.
      EXPECT_EQ(r.state.omitted[0].target, c.omittedTarget) << c.name;
      EXPECT_EQ(r.state.omitted[0].line, c.line) << c.name;
    }
  }
}

// Both a shorter list and one of equal length with a different text are refused. The index in the
// message counts from zero, so 1 is the second pair.
TEST(LocalRuleFilter, OriginsMustMatchEntries) {
  ConfigValue cfg = profile("proxies: []\nproxy-groups: []\n");
  std::vector<Rule> entries = {{1, "DOMAIN,a,DIRECT", {}}, {2, "DOMAIN,b,DIRECT", {}}};
  std::vector<LocalRuleOrigin> one = {{"DOMAIN,a,DIRECT", LocalRuleFailureKind::normal, {}}};
  EXPECT_THROW(filterLocalRules(one, cfg, entries), std::logic_error);
  std::vector<LocalRuleOrigin> wrong = {{"DOMAIN,a,DIRECT", LocalRuleFailureKind::normal, {}},
                                        {"DOMAIN,x,DIRECT", LocalRuleFailureKind::normal, {}}};
  try {
    filterLocalRules(wrong, cfg, entries);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "local origin value mismatch at 1");
  }
}

// The final list must be the local lines followed by the profile's lines, here one plus one. A
// changed tail, a missing local line or an entry that is not a string each break the proof.
TEST(LocalRulesProof, HoldsOnlyWhenFinalRulesEndWithProfileRules) {
  LocalRulesState state;
  state.origins = {{"DOMAIN,a,DIRECT", LocalRuleFailureKind::normal, {}}};
  state.profileRules = std::vector<std::string>{"MATCH,P"};
  auto ok = verifyLocalRulesSource(state, ConfigValue::array({"DOMAIN,a,DIRECT", "MATCH,P"}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->finalRules.size(), 2u);
  EXPECT_FALSE(verifyLocalRulesSource(state, ConfigValue::array({"DOMAIN,a,DIRECT", "MATCH,Q"})));
  EXPECT_FALSE(verifyLocalRulesSource(state, ConfigValue::array({"MATCH,P"})));
  EXPECT_FALSE(verifyLocalRulesSource(state, ConfigValue::array({"DOMAIN,a,DIRECT", 3})));
  // Unset differs from empty: without known profile rules there is nothing to hold the tail
  // against, so the proof fails although the local line is present.
  state.profileRules.reset();
  EXPECT_FALSE(verifyLocalRulesSource(state, ConfigValue::array({"DOMAIN,a,DIRECT"})));
}

// Not ok means the rules could not be read with certainty, while ok without a target means there
// is no MATCH line. The entry 1 spoils the list even though a good "MATCH,B" follows it.
TEST(ProfileMatchTarget, LastMatchLineDecides) {
  struct Case {
    const char* yaml;
    bool ok;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"{}", true, std::nullopt},
      {"rules: ['DOMAIN,a,DIRECT']", true, std::nullopt},
      {"rules: ['MATCH,A', 'DOMAIN,a,DIRECT', 'MATCH,B']", true, "B"},
      {"rules: ['MATCH, B']", false, std::nullopt},
      {"rules: ['MATCH,B,extra']", false, std::nullopt},
      {"rules: [1, 'MATCH,B']", false, std::nullopt},
      {"rules: notalist", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = findProfileMatchTarget(profile(c.yaml));
    EXPECT_EQ(m.ok, c.ok) << c.yaml;
    EXPECT_EQ(m.target, c.target) << c.yaml;
  }
}

}  // namespace
}  // namespace quorvex
