/*
 * Parses rule lines and finds the first rule that fits a host and port. The matcher works out once
 * whether the host is an IP literal, then walks the rules in order; domain rules refuse literals
 * and IP rules refuse names. A RULE-SET rule looks its payload up among the named sets, whose
 * lines are read by the set's behaviour and, for classical sets, go through the same parser and
 * matcher again.
 */
#include "rules.h"

#include <QHostAddress>
#include <QString>
#include <algorithm>
#include <cctype>

namespace devcore {
namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
  // The unsigned char parameter matters: passing a negative char to tolower is undefined.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Empty fields are kept and the result has at least one element, so "a,,b" gives "a", "", "b" and
// "" gives one empty text. parseRule relies on this when it reads the first part unchecked.
std::vector<std::string> splitComma(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    out.push_back(
        trim(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool isIpLiteral(const std::string& host) {
  QHostAddress addr;
  return addr.setAddress(QString::fromStdString(host));
}

// The suffix has to begin at a label: "a.example.com" ends in "example.com" after a dot and
// matches, "notexample.com" does not. The size test also keeps the index of that dot from going
// below zero.
bool domainSuffix(const std::string& host, const std::string& suffix) {
  if (host == suffix) return true;
  return host.size() > suffix.size() &&
         host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0 &&
         host[host.size() - suffix.size() - 1] == '.';
}

// Takes single ports and inclusive ranges, as in "80,8000-9000", where 8080 matches through the
// second part.
bool portMatches(const std::string& spec, int port) {
  for (const auto& part : splitComma(spec)) {
    size_t dash = part.find('-');
    // The try sits inside the loop so that a part without a number, such as "x" or "-5" (empty
    // before the dash), is skipped and later parts still count.
    try {
      if (dash == std::string::npos) {
        if (std::stoi(part) == port) return true;
      } else if (std::stoi(part.substr(0, dash)) <= port &&
                 port <= std::stoi(part.substr(dash + 1))) {
        return true;
      }
    } catch (const std::exception&) {
    }
  }
  return false;
}

}  // namespace

std::optional<Rule> parseRule(const std::string& text) {
  Rule rule;
  rule.line = trim(text);
  size_t firstComma = rule.line.find(',');
  if (firstComma == std::string::npos) return std::nullopt;
  rule.type = upper(trim(rule.line.substr(0, firstComma)));
  std::string rest = rule.line.substr(firstComma + 1);
  if (rule.type == "MATCH" || rule.type == "FINAL") {
    auto parts = splitComma(rest);
    rule.type = "MATCH";
    rule.target = parts[0];
    return rule.target.empty() ? std::nullopt : std::optional<Rule>(rule);
  }
  if (rule.type == "AND" || rule.type == "OR" || rule.type == "NOT") {
    // The payload is a parenthesised list that holds commas itself.
    size_t close = rest.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    rule.payload = trim(rest.substr(0, close + 1));
    // In "AND,((DOMAIN,a.com),(DST-PORT,443)),Proxy" the text after the last parenthesis is
    // ",Proxy", which splits into "" and "Proxy"; hence the target is the second element.
    auto after = splitComma(rest.substr(close + 1));
    if (after.size() < 2 || after[1].empty()) return std::nullopt;
    rule.target = after[1];
    return rule;
  }
  auto parts = splitComma(rest);
  if (parts.size() < 2 || parts[1].empty()) return std::nullopt;
  rule.payload = parts[0];
  rule.target = parts[1];
  for (size_t i = 2; i < parts.size(); ++i) {
    if (lower(parts[i]) == "no-resolve") rule.noResolve = true;
  }
  return rule;
}

bool ipInCidr(const std::string& ip, const std::string& cidr) {
  QHostAddress addr;
  if (!addr.setAddress(QString::fromStdString(ip))) return false;
  auto subnet = QHostAddress::parseSubnet(QString::fromStdString(cidr));
  if (subnet.first.isNull()) return false;
  // An IPv4 address written as ::ffff:a.b.c.d still belongs to IPv4 blocks.
  bool ok = false;
  quint32 v4 = addr.toIPv4Address(&ok);
  if (ok && subnet.first.protocol() == QAbstractSocket::IPv4Protocol) {
    addr = QHostAddress(v4);
  }
  return addr.isInSubnet(subnet);
}

std::string ruleDisplayName(const std::string& type) {
  std::string out;
  bool capital = true;
  for (char c : type) {
    if (c == '-') {
      capital = true;
      continue;
    }
    out += capital ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                   : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    capital = false;
  }
  // Both address families share one name, which the general conversion would give as "IpCidr" and
  // "IpCidr6".
  if (type == "IP-CIDR" || type == "IP-CIDR6") return "IPCIDR";
  return out;
}

bool RuleMatcher::matches(const Rule& rule, const std::string& host, bool hostIsIp,
                          int port) const {
  const std::string h = lower(host);
  if (rule.type == "MATCH") return true;
  if (rule.type == "DOMAIN") return !hostIsIp && h == lower(rule.payload);
  if (rule.type == "DOMAIN-SUFFIX") return !hostIsIp && domainSuffix(h, lower(rule.payload));
  if (rule.type == "DOMAIN-KEYWORD") {
    return !hostIsIp && h.find(lower(rule.payload)) != std::string::npos;
  }
  // Domains are not resolved here: IP rules match literal addresses only.
  if (rule.type == "IP-CIDR" || rule.type == "IP-CIDR6") {
    return hostIsIp && ipInCidr(host, rule.payload);
  }
  if (rule.type == "DST-PORT") return portMatches(rule.payload, port);
  if (rule.type == "RULE-SET") {
    auto it = sets_.find(rule.payload);
    // A rule naming a set that is not loaded does not match, and the search moves on to the next
    // rule.
    return it != sets_.end() && matchesRuleSet(it->second, host, hostIsIp, port);
  }
  // Kinds without a test above, among them AND, OR and NOT, end here and leave the decision to
  // later rules.
  return false;
}

bool RuleMatcher::matchesRuleSet(const RuleSetEntries& set, const std::string& host, bool hostIsIp,
                                 int port) const {
  const std::string h = lower(host);
  for (const auto& raw : set.items) {
    std::string item = trim(raw);
    if (item.empty() || item[0] == '#') continue;
    if (set.behavior == "ipcidr") {
      if (hostIsIp && ipInCidr(host, item)) return true;
    } else if (set.behavior == "classical") {
      // Classical lines are rules without a target.
      if (auto rule = parseRule(item + ",_")) {
        // Nested sets are left out, since a set that names itself would recurse without end.
        if (rule->type != "RULE-SET" && matches(*rule, host, hostIsIp, port)) return true;
      }
    } else if (!hostIsIp) {
      std::string d = lower(item);
      // "+.a.com" matches a.com and its subdomains, ".a.com" the subdomains only, and "a.com" just
      // that name.
      if (d.rfind("+.", 0) == 0) {
        if (domainSuffix(h, d.substr(2))) return true;
      } else if (d[0] == '.') {
        if (domainSuffix(h, d.substr(1)) && h != d.substr(1)) return true;
      } else if (h == d) {
        return true;
      }
    }
  }
  return false;
}

MatchResult RuleMatcher::match(const std::string& host, int port) const {
  const bool hostIsIp = isIpLiteral(host);
  for (const auto& rule : rules_) {
    if (matches(rule, host, hostIsIp, port)) {
      return {rule.target, ruleDisplayName(rule.type), rule.payload};
    }
  }
  // The same rule name as a MATCH line gives, but with a fixed target.
  return {"DIRECT", "Match", ""};
}

}  // namespace devcore
