#include "config_build/rule_lines.h"

#include <algorithm>
#include <stdexcept>

#include "config_build/build_log.h"
#include "models/enums/settings_enums.h"

namespace quorvex {
namespace {

const std::set<std::string>& builtInTargets() {
  static const std::set<std::string> names = {"DIRECT", "REJECT",    "REJECT-DROP", "COMPATIBLE",
                                              "PASS",   "PASS-RULE", "GLOBAL"};
  return names;
}

std::vector<std::string_view> splitView(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

bool isFreeForm(std::string_view type) {
  return type == "AND" || type == "OR" || type == "NOT" || type == "DOMAIN-REGEX" ||
         type == "PROCESS-NAME-REGEX" || type == "PROCESS-PATH-REGEX" || type == "SUB-RULE";
}

}  // namespace

const std::vector<std::string_view>& ruleTypeTexts() {
  // The keywords of the rule-action catalogue.
  static const std::vector<std::string_view> texts(enumStoredTexts<RuleAction>.begin(),
                                                   enumStoredTexts<RuleAction>.end());
  return texts;
}

bool isRuleTypeText(std::string_view text) {
  const auto& t = ruleTypeTexts();
  return std::find(t.begin(), t.end(), text) != t.end();
}

std::string trimSpaces(std::string_view text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(' ');
  return std::string(text.substr(b, e - b + 1));
}

std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool isFreeFormRuleType(std::string_view type) { return isFreeForm(type); }

std::optional<RuleLineFields> parseRuleLineFields(std::string_view text) {
  auto views = splitView(text, ',');
  RuleLineFields f;
  f.parts.assign(views.begin(), views.end());
  f.type = upperAscii(trimSpaces(f.parts[0]));
  if (!isRuleTypeText(f.type)) return std::nullopt;
  const size_t n = f.parts.size();
  if (n < 2) return f;
  if (f.type == "MATCH") {
    f.rawTarget = f.parts[1];
  } else if (isFreeForm(f.type)) {
    f.rawTarget = f.parts[n - 1];
    for (size_t i = 1; i + 1 < n; ++i) {
      if (i > 1) {
        f.rawPayload += ',';
        f.payload += ',';
      }
      f.rawPayload += f.parts[i];
      f.payload += trimSpaces(f.parts[i]);
    }
  } else {
    f.rawPayload = f.parts[1];
    f.payload = trimSpaces(f.rawPayload);
    if (n >= 3) f.rawTarget = f.parts[2];
  }
  f.target = trimSpaces(f.rawTarget);
  return f;
}

std::optional<RuleLineFields> checkableRuleFields(std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  auto f = parseRuleLineFields(text);
  if (!f || f->parts[0] != f->type) return std::nullopt;
  const size_t n = f->parts.size();
  if (f->type == "MATCH") {
    if (n == 2 && !f->target.empty()) return f;
    return std::nullopt;
  }
  static const std::set<std::string_view> simple = {"DOMAIN",  "DOMAIN-SUFFIX", "DOMAIN-KEYWORD",
                                                    "IP-CIDR", "IP-CIDR6",      "PROCESS-NAME"};
  if (!simple.count(f->type)) return std::nullopt;
  if (n < 3 || f->payload.empty() || f->target.empty()) return std::nullopt;
  for (size_t i = 3; i < n; ++i)
    if (f->parts[i] != "src" && f->parts[i] != "no-resolve") return std::nullopt;
  return f;
}

RuleTargetSlot locateRuleTarget(std::string_view line) {
  auto views = splitView(line, ',');
  RuleTargetSlot slot;
  slot.type = isRuleTypeText(views[0]) ? std::string(views[0]) : std::string("DOMAIN");
  size_t count = views.size();
  const size_t keep = slot.type == "MATCH" ? 2 : 3;
  while (count > keep && (views[count - 1] == "src" || views[count - 1] == "no-resolve")) --count;
  slot.partCount = count;
  const std::string_view last = views[count - 1];
  slot.begin = static_cast<size_t>(last.data() - line.data());
  slot.end = slot.begin + last.size();
  if (slot.type != "SUB-RULE") slot.target = std::string(last);
  return slot;
}

std::string replaceRuleTarget(std::string_view line, const RuleTargetSlot& slot,
                              std::string_view target) {
  std::string out(line.substr(0, slot.begin));
  out.append(target);
  out.append(line.substr(slot.end));
  return out;
}

namespace {

// Hands every proxy and group name to `each`; false when a list is missing
// or a name is not a non-empty text.
template <class Each>
bool eachTargetName(const ConfigValue& config, Each&& each) {
  for (const char* key : {"proxies", "proxy-groups"}) {
    const ConfigValue* list = config::find(config, key);
    if (!config::isList(list)) return false;
    const auto& items = list->get_ref<const ConfigValue::array_t&>();
    for (size_t i = 0; i < items.size(); ++i) {
      config::prefetchNamesAhead(items, i);
      const ConfigValue* name = config::find(items[i], "name");
      if (!config::isText(name) || name->get_ref<const std::string&>().empty()) return false;
      each(name->get_ref<const std::string&>());
    }
  }
  return true;
}

}  // namespace

std::optional<std::set<std::string>> collectKnownTargets(const ConfigValue& config) {
  std::set<std::string> names = builtInTargets();
  if (!eachTargetName(config, [&](const std::string& n) { names.insert(n); })) return std::nullopt;
  return names;
}

ProfileMatchTarget findProfileMatchTarget(const ConfigValue& config) {
  const ConfigValue* rules = config::find(config, "rules");
  if (!rules) return {true, std::nullopt};
  // Read in place from the end, where the MATCH line stands, rather than
  // copied whole: the profile's rules run to tens of thousands.
  if (!rules->is_array()) return {false, std::nullopt};
  for (const auto& e : *rules)
    if (!e.is_string()) return {false, std::nullopt};
  for (auto it = rules->rbegin(); it != rules->rend(); ++it) {
    const std::string& line = it->get_ref<const std::string&>();
    RuleTargetSlot slot = locateRuleTarget(line);
    if (slot.type != "MATCH" || !slot.target || slot.target->empty()) continue;
    bool ok = line.find_first_of("\r\n") == std::string::npos;
    auto fields = ok ? parseRuleLineFields(line) : std::nullopt;
    ok = ok && fields && fields->type == "MATCH" && fields->parts[0] == "MATCH" &&
         fields->parts.size() == 2 && !fields->target.empty() && fields->target == *slot.target;
    if (ok) return {true, fields->target};
    return {false, std::nullopt};
  }
  return {true, std::nullopt};
}

namespace {

// Which of the wanted names the configuration knows, with collectKnownTargets'
// refusals; one pass over the names and no set of them all, since a profile
// has tens of thousands of names and a handful of local rules.
std::optional<std::set<std::string>> knownAmong(const ConfigValue& config,
                                                const std::set<std::string>& wanted) {
  std::set<std::string> found;
  for (const auto& w : wanted)
    if (builtInTargets().count(w)) found.insert(w);
  const bool wellFormed = eachTargetName(config, [&](const std::string& n) {
    if (found.size() < wanted.size() && wanted.count(n)) found.insert(n);
  });
  if (!wellFormed) return std::nullopt;
  return found;
}

}  // namespace

LocalRulesFilterResult filterLocalRules(const std::vector<LocalRuleOrigin>& origins,
                                        const ConfigValue& config,
                                        const std::vector<Rule>& entries) {
  if (origins.size() != entries.size()) throw std::logic_error("local origin count");
  for (size_t j = 0; j < origins.size(); ++j)
    if (origins[j].text != entries[j].value.toStdString())
      throw std::logic_error("local origin value mismatch at " + std::to_string(j));

  LocalRulesFilterResult result;
  if (const ConfigValue* rules = config::find(config, "rules"))
    result.state.profileRules = config::textList(rules);
  // Each line's target to look for first, then the names looked up at once.
  struct Check {
    std::string line;
    std::string candidate;
    bool lookUp = false;
  };
  std::vector<Check> checks(entries.size());
  std::set<std::string> wanted;
  std::optional<ProfileMatchTarget> match;
  for (size_t j = 0; j < entries.size(); ++j) {
    Check& c = checks[j];
    c.line = entries[j].value.toStdString();
    auto fields = checkableRuleFields(c.line);
    if (!fields) continue;
    c.candidate = fields->target;
    bool decided = false;
    if (upperAscii(fields->rawTarget) == "MATCH") {
      if (!match) match = findProfileMatchTarget(config);
      if (!match->ok) {
        decided = true;
      } else if (match->target) {
        if (fields->type == "MATCH")
          decided = true;
        else
          c.candidate = *match->target;
      }
    }
    if (!decided) {
      c.lookUp = true;
      wanted.insert(c.candidate);
    }
  }
  auto known = knownAmong(config, wanted);
  if (!known) {
    result.kept = entries;
    result.state.origins = origins;
    return result;
  }
  for (size_t j = 0; j < entries.size(); ++j) {
    Check& c = checks[j];
    if (!c.lookUp || known->count(c.candidate)) {
      result.kept.push_back(entries[j]);
      result.state.origins.push_back(origins[j]);
    } else {
      result.state.omitted.push_back({std::move(c.line), std::move(c.candidate)});
    }
  }
  return result;
}

void logOmittedLocalRules(const std::vector<OmittedLocalRule>& omitted, int64_t auth,
                          std::optional<int64_t> profileId) {
  for (const auto& o : omitted) {
    try {
      std::string line = "[local-rules] omitted reason=target_missing profile=";
      line += profileId ? std::to_string(*profileId) : "null";
      line += " auth=" + std::to_string(auth) + " target=" + o.target + " original=" + o.line;
      buildLog(line, LogLevel::info);
    } catch (...) {
      // A line that cannot be logged is skipped; the others still are.
    }
  }
}

std::optional<LocalRulesSourceProof> verifyLocalRulesSource(const LocalRulesState& state,
                                                            const ConfigValue& finalRules) {
  if (!state.profileRules) return std::nullopt;
  auto finals = config::textList(&finalRules);
  if (!finals) return std::nullopt;
  const auto& profile = *state.profileRules;
  if (finals->size() != state.origins.size() + profile.size()) return std::nullopt;
  if (!std::equal(profile.begin(), profile.end(), finals->end() - profile.size()))
    return std::nullopt;
  return LocalRulesSourceProof{state, std::move(*finals)};
}

}  // namespace quorvex
