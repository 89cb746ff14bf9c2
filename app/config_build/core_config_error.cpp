/*
 * Turns a raw error text of the core into a typed rejection, or into nullptr when nothing here
 * recognises it. translateCoreConfigError asks the DNS and hosts classifier first, then cuts out
 * the payload of a rule error and looks it up, and at last tries a set of general message shapes.
 * A proof of the local rules, when given, lets it cut the message at an exactly known prefix and
 * name the failing rule with its origin. The patterns share a per-thread cache of compiled
 * expressions and run on texts up to a length bound, while plain comparisons run at any length.
 */
#include "config_build/core_config_error.h"

#include <regex>
#include <set>
#include <unordered_map>

namespace quorvex {
namespace {

// std::regex walks recursively; the core's messages are short, and a text
// far beyond that is not one the client can classify anyway.
constexpr size_t kMaxClassifiedLength = 16 * 1024;

// The cache is keyed by the pointer, not by the characters behind it, so a pattern must have
// static storage: a reused buffer would get the expression compiled for its earlier content. Being
// thread_local it needs no lock, and the returned reference stays valid because unordered_map does
// not move its elements on a rehash.
const std::regex& re(const char* pattern) {
  // Patterns are literals of this file; each is compiled once per use site.
  thread_local std::unordered_map<const char*, std::regex> cache;
  auto it = cache.find(pattern);
  if (it == cache.end()) it = cache.emplace(pattern, std::regex(pattern)).first;
  return it->second;
}

// The pattern must cover the whole text; searchFromStart is the form that accepts a matching
// beginning.
bool matches(const std::string& s, const char* pattern) {
  return std::regex_match(s, re(pattern));
}

// match_continuous pins the match to the first character, so a long text is not retried from every
// later position. The groups in m are iterators into s, so s must stay alive and unchanged while
// they are read.
bool searchFromStart(const std::string& s, const char* pattern, std::smatch* m = nullptr) {
  std::smatch local;
  std::smatch& out = m ? *m : local;
  return std::regex_search(s, out, re(pattern), std::regex_constants::match_continuous);
}

// Writes one code point in one to four bytes: U+20AC falls in the three-byte range and becomes E2
// 82 AC. Surrogates and values above 0x10FFFF are not tested here; unescapeQuotedText refuses them
// before the call.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Nine digits give at most 999999999, which fits an unsigned long of 32 bits, so stoul cannot
// throw out_of_range; ten digits give nullopt. The text must hold digits alone, as the \d+ group
// that feeds it does.
std::optional<size_t> parseIndex(const std::string& digits) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  return static_cast<size_t>(std::stoul(digits));
}

// "rules[i] [finalRules[i]] error: " when the proof holds that line at i.
std::optional<std::pair<size_t, std::string>> provenPrefix(
    const std::string& message, const std::optional<std::string>& rulesIndex,
    const LocalRulesSourceProof* proof) {
  if (!rulesIndex || !proof) return std::nullopt;
  auto i = parseIndex(*rulesIndex);
  if (!i || *i >= proof->finalRules.size()) return std::nullopt;
  // For index 3 and the rule "DOMAIN,a.com,DIRECT" this is "rules[3] [DOMAIN,a.com,DIRECT] error:
  // ". Comparing the whole rule line shows that the message speaks of this very list, and finds
  // the end of the prefix even when the rule text itself contains "] error: ".
  std::string prefix = "rules[" + std::to_string(*i) + "] [" + proof->finalRules[*i] + "] error: ";
  if (!message.starts_with(prefix)) return std::nullopt;
  return std::make_pair(*i, prefix);
}

}  // namespace

// Copies bytes as they are until a backslash, then decodes one escape. An escape outside the cases
// below, such as \x, makes the whole text malformed rather than being copied through; an empty
// text gives an empty text.
std::optional<std::string> unescapeQuotedText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A backslash at the very end has nothing to escape.
    if (++i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out.push_back('\\');
        break;
      case '"':
        out.push_back('"');
        break;
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case 'u':
      case 'U': {
        const size_t digits = text[i] == 'u' ? 4 : 8;
        if (i + digits >= text.size()) return std::nullopt;
        char32_t cp = 0;
        for (size_t k = 1; k <= digits; ++k) {
          const char h = text[i + k];
          int v = h >= '0' && h <= '9'   ? h - '0'
                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                         : -1;
          if (v < 0) return std::nullopt;
          // Eight digits of four bits fill the 32 bits exactly, so nothing is shifted out before
          // the range check below.
          cp = (cp << 4) | static_cast<char32_t>(v);
        }
        // These values have no UTF-8 form.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        appendUtf8(out, cp);
        // Leaves i on the last digit; the loop's own increment steps past it.
        i += digits;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// The fixed texts are compared first and at any length; the length bound guards the patterns
// alone.
bool isKnownRuleErrorPayload(const std::string& payload) {
  static const std::set<std::string> exact = {
      "format invalid",
      "payloadRule error",
      "uid rule not support this platform",
      "unsupported network type, only TCP/UDP",
      "DSCP couldn't be negative or exceed 63",
      "in name couldn't be empty",
      "in type couldn't be empty",
      "in user couldn't be empty",
      "rematch name couldn't be empty",
      "Sub-Rule rule must contain one rule",
      "not rule must contain one rule",
      "missing '('",
      "format error is missing )",
      "payload format error",
      "payloadRule error, intRanges error, too many ranges to use, maximum support 28 ranges",
      "parse DSCP rule fail: intRanges error, too many ranges to use, maximum support 28 ranges"};
  if (exact.count(payload)) return true;
  if (payload.size() > kMaxClassifiedLength) return false;
  // Each pattern must cover the whole payload. Most variable parts exclude line breaks, but the
  // quoted regular expression in the last one may span lines, hence [\s\S]. Its lookahead keeps
  // internal errors of the regexp parser out of the known set.
  static const char* patterns[] = {
      R"(^(?:proxy|sub-rule|rule set) \[[^\r\n]*\] not found$)",
      R"(^(?:missing subsequent parameters|unsupported rule type): [A-Z0-9_-]+$)",
      R"(^(?:payloadRule error, |parse DSCP rule fail: )invalid range: [^\r\n]+$)",
      R"(^unknown type: [A-Z0-9_-]+$)",
      R"(^unsupported rule type \[(?:MATCH|SUB-RULE)\] on logic rule$)",
      R"(^\[[^\r\n]*\] format is error$)",
      R"(^error parsing regexp: (?!regexp/syntax: internal error)[^\r\n]+ in `[\s\S]*`$)"};
  for (const char* p : patterns)
    if (matches(payload, p)) return true;
  return false;
}

// Order decides the kind: DNS fragments win over the anchored patterns, and these over the hosts
// endings. computeDnsRepair later acts on the kind found here.
std::optional<CoreDnsErrorClass> classifyCoreDnsError(const std::string& message) {
  // These may stand anywhere in the message. The byte escapes are curly quotation marks in UTF-8.
  static const char* fragments[] = {"default nameserver should ",
                                    "DNS NameServer[",
                                    "if DNS configuration is turned on",
                                    "if \xE2\x80\x9Crespect-rules\xE2\x80\x9D is turned on",
                                    "DNS FallbackIP[",
                                    "dns.fake-ip-range must",
                                    "ipnet don't have valid ip",
                                    "disallow `fake-ip-range` ",
                                    "DNS ResoverRule invalid domain: ",
                                    "pipeline must contain YAML mapping, has "};
  for (const char* f : fragments)
    if (message.find(f) != std::string::npos) return CoreDnsErrorClass{CoreDnsErrorKind::dns, {}};
  // Only the patterns are bounded; the plain text tests hold at any length.
  if (message.size() <= kMaxClassifiedLength) {
    if (searchFromStart(message,
                        R"(^dns\.(?:proxy-server-)?nameserver-policy\[\d+\]: invalid domain ")"))
      return CoreDnsErrorClass{CoreDnsErrorKind::dns, {}};
    std::smatch m;
    if (searchFromStart(message, R"re(^netip\.ParsePrefix\("((?:[^"\\]|\\.)*)"\): )re", &m)) {
      if (auto detail = unescapeQuotedText(m[1].str()))
        return CoreDnsErrorClass{CoreDnsErrorKind::dnsPrefix, detail};
    }
  }
  // computeDnsRepair cuts the same two endings off to get the refused value or domain, so the
  // wording must agree in both places.
  if (message.ends_with(" is not a valid value") ||
      message.ends_with(", there is a cycle in domain name mapping"))
    return CoreDnsErrorClass{CoreDnsErrorKind::hosts, {}};
  return std::nullopt;
}

// Prefers the proven prefix, which stays exact whatever the rule contains. Otherwise it needs the
// general head of a rule error and one unmistakable marker: "rules[2] [FOO,x] error: format
// invalid" gives "format invalid".
std::optional<std::string> extractRuleErrorPayload(const std::string& message,
                                                   const std::optional<std::string>& rulesIndex,
                                                   const LocalRulesSourceProof* sourceProof) {
  if (auto proven = provenPrefix(message, rulesIndex, sourceProof))
    return message.substr(proven->second.size());
  if (message.size() > kMaxClassifiedLength) return std::nullopt;
  std::smatch m;
  if (!searchFromStart(message, R"(^(?:rules\[\d+\]|sub-rules\[[^\r\n]+\]\[\d+\]) \[)", &m))
    return std::nullopt;
  // The match ends just behind the bracket that opens the rule text, so the marker is looked for
  // from there on.
  const size_t from = static_cast<size_t>(m.length(0));
  const std::string marker = "] error: ";
  size_t d = message.find(marker, from);
  if (d == std::string::npos) return std::nullopt;
  // With two markers it is open which one ends the rule text and which belongs to the payload, so
  // no payload is given.
  if (message.find(marker, d + marker.size()) != std::string::npos) return std::nullopt;
  return message.substr(d + marker.size());
}

// A DNS or hosts match returns at once with the rule fields left unset; their source then stays
// unknown.
std::unique_ptr<CoreConfigRejectedException> translateCoreConfigError(
    const std::string& message, int64_t authOwner, const LocalRulesSourceProof* sourceProof,
    std::optional<int64_t> profileId) {
  CoreConfigError error;
  error.message = message;
  error.authOwner = authOwner;
  error.profileId = profileId;
  if (auto dns = classifyCoreDnsError(message)) {
    error.dnsKind = dns->kind;
    error.dnsDetail = dns->detail;
    return std::make_unique<CoreDnsConfigRejectedException>(std::move(error));
  }
  // Only the patterns are bounded; the plain text tests hold at any length.
  const bool small = message.size() <= kMaxClassifiedLength;
  std::optional<std::string> rulesIndex;
  std::smatch m;
  // Beyond the bound the index stays empty, so the proof is not consulted either, and such a
  // message can pass through the plain text tests alone.
  if (small && searchFromStart(message, R"(^rules\[(\d+)\] \[)", &m)) rulesIndex = m[1].str();
  auto payload = extractRuleErrorPayload(message, rulesIndex, sourceProof);
  const bool known = payload && isKnownRuleErrorPayload(*payload);
  // Without a known payload the message must have one of these shapes. A "rules[" message with an
  // unknown payload has none of them and gives nullptr.
  if (!known) {
    const bool shaped =
        message.starts_with("yaml: ") ||
        message.starts_with("sub-rule error: circular references [") ||
        message == "sub-rule name is empty" ||
        (small && (searchFromStart(message, R"(^sub-rule\[\d+:[^\r\n]+\] error: )") ||
                   searchFromStart(message, R"(^proxy \d+: )") ||
                   searchFromStart(message, R"(^proxy group\[\d+\]: )") ||
                   matches(message, R"(^proxy group \d+: missing name$)") ||
                   matches(message, R"(^proxy [^\r\n]* is the duplicate name$)") ||
                   matches(message, R"(^proxy group [^\r\n]+: the duplicate name$)") ||
                   matches(message, R"(^ProxyGroup [^\r\n]*: duplicate group name$)")));
    if (!shaped) return nullptr;
  }
  if (known) {
    if (auto proven = provenPrefix(message, rulesIndex, sourceProof)) {
      const size_t i = proven->first;
      error.ruleText = sourceProof->finalRules[i];
      error.ruleIndex = static_cast<int>(i);
      // The origins describe the front of finalRules: with 2 origins and 5 final rules, index 1 is
      // a local rule and index 2 is one of the base. Without a proven prefix no source is claimed.
      if (i < sourceProof->state.origins.size()) {
        const auto& origin = sourceProof->state.origins[i];
        error.source = RuleFailureOrigin::local;
        error.originKind = origin.kind;
        error.originText = origin.text;
        error.originId = origin.dbId;
      } else {
        error.source = RuleFailureOrigin::base;
      }
    }
  }
  return std::make_unique<CoreConfigRejectedException>(std::move(error));
}

}  // namespace quorvex
