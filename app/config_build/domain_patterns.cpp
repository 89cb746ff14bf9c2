/*
 * Removes refused domain patterns from a configuration in place. sanitizeDomainPatterns picks the
 * DNS and sniffer fields to check, partly depending on the modes set beside them, and runs each
 * check inside guarded, which empties a field whose check throws. Lists are filtered entry by
 * entry and policy maps key by key, both against isValidDomainPattern, and both are replaced when
 * something was dropped. Each drop is written to the build log.
 */
#include "config_build/domain_patterns.h"

#include <vector>

#include "config_build/build_log.h"

namespace quorvex {
namespace {

constexpr std::string_view kRejectNote =
    "the Clash.Meta core rejects such a pattern from revision 70f05704 on";

// Covers white space outside ASCII too, such as the no-break space 0xA0 and the ideographic space
// 0x3000.
bool isUnicodeSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text must not be empty. The bytes E3 80 80 give 3, then 0xC0, then 0x3000. A sequence cut
// short ends with the text, and a byte that cannot start a character gives a value from 0 to 7,
// which isUnicodeSpace does not count as a space.
char32_t firstCodePoint(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return b0;
  int len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
  char32_t cp = len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
  for (int i = 1; i < len && i < static_cast<int>(s.size()); ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

// Steps back over continuation bytes to the start of the last character; the text must not be
// empty here either.
char32_t lastCodePoint(std::string_view s) {
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return firstCodePoint(s.substr(i));
}

bool hasSetPrefix(std::string_view lowered) {
  return lowered.starts_with("geosite:") || lowered.starts_with("rule-set:");
}

void logDropped(std::string_view label, std::string_view pattern) {
  std::string line = "[domain-pattern] dropped invalid ";
  line.append(label).append(" \"").append(pattern).append("\" — ").append(kRejectNote);
  buildLog(line, LogLevel::warning);
}

// Confines a failure to one field: it is set to an empty list or map, as asMap says, and the
// remaining fields are still checked.
template <class Fn>
void guarded(ConfigValue& container, std::string_view key, std::string_view label, bool asMap,
             Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    container[std::string(key)] = asMap ? ConfigValue::object() : ConfigValue::array();
    std::string line = "[domain-pattern] ";
    line.append(label).append(" sanitize failed, face cleared: ").append(e.what());
    buildLog(line, LogLevel::warning);
  }
}

}  // namespace

// Accepts "example.com", ".example.com", "+.example.com" and "*.example.com"; refuses "a..b",
// "example.com.", "*a.com" and a lone "+". White space at either end is refused as well.
bool isValidDomainPattern(std::string_view p) {
  if (p.empty()) return false;
  if (isUnicodeSpace(firstCodePoint(p)) || isUnicodeSpace(lastCodePoint(p))) return false;
  std::vector<std::string_view> labels;
  size_t start = 0;
  for (;;) {
    size_t dot = p.find('.', start);
    labels.push_back(p.substr(start, dot == std::string_view::npos ? p.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (labels.size() == 1 && labels[0].empty()) return false;
  // Starts at 1 because a leading dot leaves an empty first label, which is allowed; an empty
  // label further on is not.
  for (size_t i = 1; i < labels.size(); ++i)
    if (labels[i].empty()) return false;
  for (size_t i = 0; i < labels.size(); ++i) {
    const auto& l = labels[i];
    // A plus must be the entire first label with at least one label behind it; a star may be any
    // label but must fill it.
    if (l.find('+') != std::string_view::npos && (l != "+" || i != 0 || labels.size() < 2))
      return false;
    if (l.find('*') != std::string_view::npos && l != "*") return false;
  }
  return true;
}

// A missing key or a value that is not a list is left alone. Elements that are not texts are kept,
// since they are no patterns to judge.
void sanitizePatternList(ConfigValue& container, std::string_view key, bool allowPrefixes,
                         std::string_view label) {
  ConfigValue* list = config::find(container, key);
  if (!config::isList(list)) return;
  ConfigValue kept = ConfigValue::array();
  bool dropped = false;
  for (const auto& e : *list) {
    if (!e.is_string()) {
      kept.push_back(e);
      continue;
    }
    const auto& s = e.get_ref<const std::string&>();
    // The prefix is tested on a lower-case copy, so "GeoSite:cn" passes, and the entry itself is
    // kept in its own spelling.
    if ((allowPrefixes && hasSetPrefix(config::lowerAscii(s))) || isValidDomainPattern(s)) {
      kept.push_back(e);
      continue;
    }
    dropped = true;
    logDropped(label, s);
  }
  if (dropped) *list = std::move(kept);
}

// A key may name several patterns separated by commas, and one refused part drops the whole key
// with its value: "a.com,b..c" goes entirely. Parts are not trimmed, so a space after a comma
// counts against the part. A key that begins with a set prefix is kept without being split.
void sanitizePolicyKeys(ConfigValue& container, std::string_view key, std::string_view label) {
  ConfigValue* map = config::find(container, key);
  if (!config::isMap(map)) return;
  ConfigValue kept = ConfigValue::object();
  bool dropped = false;
  for (auto it = map->begin(); it != map->end(); ++it) {
    const std::string& k = it.key();
    bool keep = hasSetPrefix(config::lowerAscii(k));
    if (!keep) {
      keep = true;
      size_t start = 0;
      for (;;) {
        size_t comma = k.find(',', start);
        std::string_view part =
            std::string_view(k).substr(start, comma == std::string::npos ? k.npos : comma - start);
        if (!hasSetPrefix(part) && !isValidDomainPattern(part)) {
          keep = false;
          break;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    if (keep) {
      // Appending in the walk's order keeps the order of the remaining keys.
      kept[k] = it.value();
    } else {
      dropped = true;
      logDropped(label, k);
    }
  }
  if (dropped) *map = std::move(kept);
}

// Missing sections and keys are passed over, and a configuration with nothing to drop is left as
// it was.
ConfigValue& sanitizeDomainPatterns(ConfigValue& config) {
  if (ConfigValue* dns = config::find(config, "dns"); config::isMap(dns)) {
    const auto* modeValue = config::find(*dns, "enhanced-mode");
    const auto* filterModeValue = config::find(*dns, "fake-ip-filter-mode");
    const std::string mode = modeValue ? config::lowerAscii(config::textForm(modeValue)) : "";
    const std::string filterMode =
        filterModeValue ? config::lowerAscii(config::textForm(filterModeValue)) : "";
    // The filter list is checked in fake-ip mode alone, and not when the filter mode is "rule".
    // Both modes are compared in lower case.
    if (mode == "fake-ip" && filterMode != "rule") {
      guarded(*dns, "fake-ip-filter", "dns.fake-ip-filter", false,
              [&] { sanitizePatternList(*dns, "fake-ip-filter", true, "dns.fake-ip-filter"); });
    }
    const ConfigValue* fallback = config::find(*dns, "fallback");
    ConfigValue* filter = config::find(*dns, "fallback-filter");
    // The filter's domains are checked only beside a non-empty fallback list.
    if (config::isList(fallback) && !fallback->empty() && config::isMap(filter)) {
      guarded(*filter, "domain", "dns.fallback-filter.domain", false,
              [&] { sanitizePatternList(*filter, "domain", false, "dns.fallback-filter.domain"); });
    }
    for (const char* key : {"nameserver-policy", "proxy-server-nameserver-policy"}) {
      const std::string label = std::string("dns.") + key;
      guarded(*dns, key, label, true, [&] { sanitizePolicyKeys(*dns, key, label); });
    }
  }
  // Unlike the DNS lists, these two are checked whatever the other settings say.
  if (ConfigValue* sniffer = config::find(config, "sniffer"); config::isMap(sniffer)) {
    for (const char* key : {"force-domain", "skip-domain"}) {
      const std::string label = std::string("sniffer.") + key;
      guarded(*sniffer, key, label, false,
              [&] { sanitizePatternList(*sniffer, key, true, label); });
    }
  }
  return config;
}

}  // namespace quorvex
