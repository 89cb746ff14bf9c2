// The rule matcher that routes the mixed port's connections.
#include "rules.h"

#include <gtest/gtest.h>

namespace devcore {
namespace {

// Keeps the rules in the order of the lines, which decides the result of a match. A line that
// doesn't parse is reported and left out. EXPECT is used because gtest's ASSERT macros can't be
// used in a function that returns a value.
RuleMatcher matcherOf(const std::vector<std::string>& lines) {
  std::vector<Rule> rules;
  for (const auto& line : lines) {
    auto rule = parseRule(line);
    EXPECT_TRUE(rule) << line;
    if (rule) rules.push_back(*rule);
  }
  return RuleMatcher(rules);
}

TEST(DevcoreRules, FirstMatchingRuleDecides) {
  RuleMatcher matcher = matcherOf({
      "DOMAIN,exact.example,Exact",
      "DOMAIN-SUFFIX,example.com,Suffix",
      "DOMAIN-KEYWORD,tracker,REJECT",
      "IP-CIDR,10.0.0.0/8,Private,no-resolve",
      "IP-CIDR6,fd00::/8,Ula",
      "DST-PORT,22,Ssh",
      "MATCH,Final",
  });
  // The matcher reports its own rule names, not the configuration's: DOMAIN-SUFFIX comes back as
  // DomainSuffix, and IP-CIDR and IP-CIDR6 both as IPCIDR.
  struct Case {
    const char* host;
    int port;
    const char* target;
    const char* rule;
    const char* payload;
  };
  const std::vector<Case> cases = {
      {"exact.example", 80, "Exact", "Domain", "exact.example"},
      {"EXACT.example", 80, "Exact", "Domain", "exact.example"},  // names compare without case
      {"sub.exact.example", 80, "Final", "Match", ""},            // DOMAIN is not a suffix rule
      {"example.com", 443, "Suffix", "DomainSuffix", "example.com"},
      {"a.b.example.com", 443, "Suffix", "DomainSuffix", "example.com"},
      {"badexample.com", 443, "Final", "Match", ""},  // a suffix ends at a dot
      {"ads.tracker.net", 80, "REJECT", "DomainKeyword", "tracker"},
      {"10.1.2.3", 80, "Private", "IPCIDR", "10.0.0.0/8"},
      {"11.1.2.3", 80, "Final", "Match", ""},
      {"fd12::1", 80, "Ula", "IPCIDR", "fd00::/8"},
      {"10.example.com", 80, "Suffix", "DomainSuffix", "example.com"},
      {"host.test", 22, "Ssh", "DstPort", "22"},
  };
  for (const auto& c : cases) {
    MatchResult m = matcher.match(c.host, c.port);
    EXPECT_EQ(m.target, c.target) << c.host;
    EXPECT_EQ(m.rule, c.rule) << c.host;
    EXPECT_EQ(m.rulePayload, c.payload) << c.host;
  }
  // Domains are not resolved: an IP rule never matches a name.
  EXPECT_EQ(matcherOf({"IP-CIDR,127.0.0.0/8,Local", "MATCH,Final"}).match("localhost", 80).target,
            "Final");
  EXPECT_EQ(RuleMatcher().match("any.host", 1).target, "DIRECT") << "no rules: direct";
}

TEST(DevcoreRules, ParsesLinesWithOptionsAndLogicalPayloads) {
  // The type is matched without case and stored in capitals, the blanks around each part are
  // dropped, and the option is read after the target.
  auto rule = parseRule(" ip-cidr , 1.2.3.0/24 , Proxy , no-resolve ");
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->type, "IP-CIDR");
  EXPECT_EQ(rule->payload, "1.2.3.0/24");
  EXPECT_EQ(rule->target, "Proxy");
  EXPECT_TRUE(rule->noResolve);
  // Commas inside parentheses don't split the line, so the payload stays whole with its outer
  // parentheses and the target is the part after it.
  auto logical = parseRule("AND,((DOMAIN,a.com),(DST-PORT,443)),Proxy");
  ASSERT_TRUE(logical);
  EXPECT_EQ(logical->payload, "((DOMAIN,a.com),(DST-PORT,443))");
  EXPECT_EQ(logical->target, "Proxy");
  // A DOMAIN line needs both payload and target, and MATCH, which has no payload, still needs a
  // target.
  EXPECT_FALSE(parseRule("DOMAIN,a.com"));
  EXPECT_FALSE(parseRule("MATCH"));
}

TEST(DevcoreRules, RuleSetsByBehaviour) {
  RuleMatcher matcher = matcherOf(
      {"RULE-SET,ads,REJECT", "RULE-SET,lan,DIRECT", "RULE-SET,mixed,Mixed", "MATCH,Proxy"});
  // In a domain set, "+.ads.net" covers the name and its subdomains, ".only-subs.org" the
  // subdomains but not the name, and "plain.io" just itself. A classical set holds rule lines
  // without a target, since the RULE-SET line supplies it.
  matcher.setRuleSets({{"ads", {"domain", {"+.ads.net", ".only-subs.org", "plain.io"}}},
                       {"lan", {"ipcidr", {"192.168.0.0/16"}}},
                       {"mixed", {"classical", {"DOMAIN-KEYWORD,shop", "DST-PORT,8443"}}}});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ads.net", "REJECT"},         {"x.ads.net", "REJECT"},  {"only-subs.org", "Proxy"},
      {"a.only-subs.org", "REJECT"}, {"plain.io", "REJECT"},   {"sub.plain.io", "Proxy"},
      {"192.168.1.9", "DIRECT"},     {"myshop.test", "Mixed"}, {"other.test", "Proxy"},
  };
  for (const auto& [host, target] : cases)
    EXPECT_EQ(matcher.match(host, 80).target, target) << host;
  // The same host went to Proxy on port 80; now the port rule inside the classical set decides.
  EXPECT_EQ(matcher.match("other.test", 8443).target, "Mixed");
}

}  // namespace
}  // namespace devcore
