#pragma once
// The routing rules of a configuration: parsing of rule lines and a first-
// match matcher over DOMAIN, DOMAIN-SUFFIX, DOMAIN-KEYWORD, IP-CIDR(6),
// RULE-SET and MATCH. Other rule kinds are kept but never match.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace devcore {

struct Rule {
  std::string type;     // upper case, e.g. "DOMAIN-SUFFIX"
  std::string payload;  // "" for MATCH
  std::string target;   // proxy, group, DIRECT or REJECT
  bool noResolve = false;
  std::string line;  // the original text
};

// Parses "TYPE,payload,target[,options]" or "MATCH,target"; logical rules
// (AND/OR/NOT) keep their parenthesised payload. Empty result on a line
// without a target.
std::optional<Rule> parseRule(const std::string& line);

// One entry of a rule provider, by its behaviour.
struct RuleSetEntries {
  std::string behavior;            // "domain", "ipcidr" or "classical"
  std::vector<std::string> items;  // payload lines
};

struct MatchResult {
  std::string target;
  std::string rule;         // the rule's type as connections show it, e.g. "DomainSuffix"
  std::string rulePayload;  // the rule's value
};

// Does this IP text fall in the CIDR block? False for anything unparsable.
bool ipInCidr(const std::string& ip, const std::string& cidr);

class RuleMatcher {
 public:
  explicit RuleMatcher(std::vector<Rule> rules = {}) : rules_(std::move(rules)) {}
  void setRuleSets(std::map<std::string, RuleSetEntries> sets) { sets_ = std::move(sets); }

  // First rule that matches host (a domain or an IP literal) and port; with
  // no rule matching the answer is DIRECT with rule "Match" (no MATCH line).
  MatchResult match(const std::string& host, int port) const;

 private:
  bool matches(const Rule& rule, const std::string& host, bool hostIsIp, int port) const;
  bool matchesRuleSet(const RuleSetEntries& set, const std::string& host, bool hostIsIp,
                      int port) const;
  std::vector<Rule> rules_;
  std::map<std::string, RuleSetEntries> sets_;
};

// "DOMAIN-SUFFIX" -> "DomainSuffix", as connection records name rules.
std::string ruleDisplayName(const std::string& type);

}  // namespace devcore
