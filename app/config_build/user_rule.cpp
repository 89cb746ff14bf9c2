/*
 * Turns what a user types as a rule into a checked value, and that value into a line for the core.
 * Input is normalised first, then checked according to the rule's match kind; the value the check
 * returns, not the typed text, goes into the line. compileUserRules takes a whole list along that
 * path, ordering it by target and gathering messages for the rules it refuses. The rest converts
 * stored rules to and from JSON and looks for a usable MATCH line in a profile. Nothing here keeps
 * state between calls.
 */
#include "config_build/user_rule.h"

#include <arpa/inet.h>

#include <QList>
#include <QStringList>
#include <algorithm>
#include <stdexcept>

#include "foundation/app_context.h"
#include "l10n/localized_message.h"

namespace quorvex {
namespace {

// Compared by hand because QChar::isDigit also accepts the decimal digits of other scripts, which
// must not pass in an address, mask or port.
bool isAsciiDigit(QChar c) {
  return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Both length bounds are inclusive; with minLen at 1 an empty text fails.
bool allDigits(QStringView s, qsizetype minLen, qsizetype maxLen) {
  if (s.size() < minLen || s.size() > maxLen) return false;
  for (QChar c : s)
    if (!isAsciiDigit(c)) return false;
  return true;
}

RuleInputCheck fail(const QString& error, const QString& value) {
  return {false, error, value};
}
// The configuration build checks stored entries without a live context (and
// so without a language); it reads only `ok`, so the English text serves there.
QString refusal(const char* english, const char* key) {
  const QString text = QString::fromUtf8(english);
  return AppContext::hasCurrent() ? localizedMessage(text, QString::fromLatin1(key)) : text;
}
RuleInputCheck pass(const QString& value) {
  return {true, std::nullopt, value};
}

// Accepts a bare name or a full path with either kind of slash and keeps the last part. The quotes
// come off after the path, since cutting a quoted path leaves just the closing one: "C:\Apps\my
// app.exe" becomes my app.exe" and then my app.exe. A path ending in a slash leaves nothing and is
// refused as missing.
RuleInputCheck validateProcessName(const QString& text) {
  QString s = text.trimmed();
  const qsizetype cut = std::max(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\')));
  if (cut >= 0) s = s.mid(cut + 1);
  if (!s.isEmpty() && (s.front() == QLatin1Char('"') || s.front() == QLatin1Char('\'')))
    s.remove(0, 1);
  if (!s.isEmpty() && (s.back() == QLatin1Char('"') || s.back() == QLatin1Char('\''))) s.chop(1);
  s = s.trimmed();
  if (s.isEmpty()) return fail(refusal("Please enter an app name", "configRuleAppNameMissing"), QString());
  if (s.size() > 128) return fail(refusal("The app name is too long", "configRuleAppNameTooLong"), s);
  // The comma is not in this set, so a name that passes cannot split the rule line it is written
  // into.
  for (QChar c : s) {
    const char16_t u = c.unicode();
    const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                    u == '.' || u == '_' || u == '-' || u == '+' || u == '@' || u == ' ' ||
                    u == '(' || u == ')';
    if (!ok)
      return fail(refusal("Only letters, digits, spaces, brackets, dots, underscores, hyphens, plus signs and @ are allowed", "configRuleAppNameCharacters"), s);
  }
  return pass(s);
}

RuleInputCheck validateIpOrCidr(const QString& s) {
  const qsizetype slash = s.indexOf(QLatin1Char('/'));
  const QString address = slash < 0 ? s : s.left(slash);
  const bool v4 = isIpv4Address(address);
  const bool v6 = !v4 && address.contains(QLatin1Char(':')) && isIpv6Literal(address);
  if (!v4 && !v6) return fail(refusal("The IP address or range is not valid", "configRuleIpInvalid"), s);
  int prefix = v4 ? 32 : 128;
  if (slash >= 0) {
    const QStringView p = QStringView(s).mid(slash + 1);
    // Ten digits can still exceed an int; toInt then clears ok and the mask is refused.
    bool ok = allDigits(p, 1, 10);
    const int value = ok ? p.toInt(&ok) : -1;
    if (!ok || value < 0 || value > (v4 ? 32 : 128))
      return fail(refusal("The subnet mask is not valid", "configRuleMaskInvalid"), s);
    prefix = value;
  }
  return pass(address + QLatin1Char('/') + QString::number(prefix));
}

// Strips the wildcard, one leading dot and one trailing dot, in that order, so *.Example.com.
// becomes example.com. The size limits are those of DNS: 253 for the name and 63 for a label.
// Letters outside ASCII are refused, so an international name must come in its xn-- form. Refusals
// hand back the text as it was passed in, a success the cleaned name.
RuleInputCheck validateDomainInput(const QString& input) {
  QString s = input.toLower();
  if (s.startsWith(QLatin1String("*."))) s.remove(0, 2);
  if (s.startsWith(QLatin1Char('.'))) s.remove(0, 1);
  if (s.endsWith(QLatin1Char('.'))) s.chop(1);
  if (s.isEmpty() || s.size() > 253) return fail(refusal("The domain is not valid", "configRuleDomainInvalid"), input);
  for (QStringView label : QStringView(s).split(QLatin1Char('.'))) {
    if (label.isEmpty() || label.size() > 63) return fail(refusal("The domain is not valid", "configRuleDomainInvalid"), input);
    for (QChar c : label) {
      const char16_t u = c.unicode();
      const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                      u == '_' || u == '-';
      if (!ok) return fail(refusal("The domain contains characters that are not allowed", "configRuleDomainCharacters"), input);
    }
  }
  return pass(s);
}

}  // namespace

bool isIpv4Address(const QString& text) {
  const auto parts = QStringView(text).split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  for (QStringView p : parts) {
    // At most three digits per part, so the toInt below cannot overflow.
    if (!allDigits(p, 1, 3)) return false;
    // A leading zero is refused because some parsers read such a part as octal; a lone 0 is fine.
    if (p.size() > 1 && p.front() == QLatin1Char('0')) return false;
    if (p.toInt() > 255) return false;
  }
  return true;
}

bool isIpv6Literal(const QString& text) {
  if (!text.contains(QLatin1Char(':'))) return false;
  const QByteArray a = text.toLatin1();
  // Refuses a zone suffix, as in fe80::1%en0, which names an interface of one machine.
  if (a.size() != text.size() || a.contains('%')) return false;
  in6_addr out{};
  return inet_pton(AF_INET6, a.constData(), &out) == 1;
}

namespace user_rule_detail {

// Takes an integer as it is and any other value if its text form parses as a whole 64-bit number;
// otherwise the read fails with the kind of value found.
int64_t IdCodec::read(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  bool ok = false;
  const qlonglong n = QString::fromStdString(config::textForm(&value)).toLongLong(&ok);
  if (!ok) throw JsonReadError({}, QStringLiteral("not a rule id: ") + jsonKindName(value));
  return n;
}

Json IdCodec::write(int64_t id) {
  return Json(id);
}

int64_t WholeNumberCodec::read(const Json& value) {
  // Stricter than the id: a text, or a number stored with a fraction part such as 3.0, is refused
  // rather than converted.
  if (!value.is_number_integer())
    throw JsonReadError({}, QStringLiteral("expected a whole number, got ") + jsonKindName(value));
  return value.get<int64_t>();
}

Json WholeNumberCodec::write(int64_t value) {
  return Json(value);
}

}  // namespace user_rule_detail

ConfigValue userRuleToJson(const UserRule& r) {
  return r.toJson();
}

std::string encodeUserRules(const std::vector<UserRule>& rules) {
  ConfigValue arr = ConfigValue::array();
  for (const auto& r : rules) arr.push_back(userRuleToJson(r));
  return arr.dump();
}

// Callers meet two kinds of failure: nullopt for a value that is not an object, and
// std::invalid_argument naming the field when the record reader reports an error.
std::optional<UserRule> userRuleFromJson(const ConfigValue& v, int64_t nowMs) {
  if (!v.is_object()) return std::nullopt;
  UserRule start;
  // Set before the read, so the record reader starts from the current time as creation time.
  start.createdAt = nowMs;
  try {
    return rec::readUsableRecord(v, std::move(start));
  } catch (const JsonReadError& e) {
    // Only the text fields read strictly.
    throw std::invalid_argument("user rule field " + e.path().toStdString() + " is not a text");
  }
}

QString normalizeRuleInput(const QString& text) {
  QString s = text.trimmed();
  if (s.isEmpty()) return s;
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i].isSpace()) {
      s.truncate(i);
      break;
    }
  }
  if (s.isEmpty()) return s;
  if (const qsizetype scheme = s.indexOf(QLatin1String("://")); scheme >= 0)
    s.remove(0, scheme + 3);
  if (const qsizetype q = s.indexOf(QLatin1Char('?')); q >= 0) s.truncate(q);
  if (const qsizetype h = s.indexOf(QLatin1Char('#')); h >= 0) s.truncate(h);
  if (const qsizetype slash = s.indexOf(QLatin1Char('/')); slash >= 0) {
    const QString head = s.left(slash);
    const QStringView tail = QStringView(s).mid(slash + 1);
    const bool keep = allDigits(tail, 1, 3) && (isIpv4Address(head) || isIpv6Literal(head));
    if (!keep) s.truncate(slash);
  }
  // A port; a full IPv6 address (no "::") ends in a group, not a port.
  const qsizetype colon = s.lastIndexOf(QLatin1Char(':'));
  if (colon > 0 && !s.contains(QLatin1String("::")) &&
      allDigits(QStringView(s).mid(colon + 1), 1, 5) && !isIpv6Literal(s))
    s.truncate(colon);
  return s.trimmed();
}

RuleInputCheck validateRuleInput(const QString& input, UserRuleMatch match) {
  const QString s = normalizeRuleInput(input);
  // An absolute path normalises to nothing as an address, but names a
  // program; the process check reads the input itself.
  if (match == UserRuleMatch::process && s.isEmpty()) return validateProcessName(input.trimmed());
  if (s.isEmpty()) return fail(refusal("Please enter an address", "configRuleAddressMissing"), QString());
  for (QChar c : s) {
    // A comma separates the fields of a rule line, so one inside the value would shift the target.
    if (c == QLatin1Char(',') || c.isSpace() || c.unicode() < 0x20)
      return fail(refusal("Enter just one address; for several, use \"Add in bulk\"", "configRuleOneAddress"), s);
  }
  switch (match) {
    case UserRuleMatch::process:
      // Reads the input again instead of s, since normalising cuts at the first space and would
      // turn My App into My.
      return validateProcessName(input.trimmed());
    case UserRuleMatch::ipcidr:
      return validateIpOrCidr(s);
    case UserRuleMatch::keyword: {
      const QString v = s.toLower();
      if (v.size() > 253) return fail(refusal("The keyword is too long", "configRuleKeywordTooLong"), v);
      return pass(v);
    }
    case UserRuleMatch::suffix:
    case UserRuleMatch::exact:
      return validateDomainInput(s);
  }
  return fail(refusal("Invalid format", "configRuleInvalid"), s);
}

// Answers ipcidr or suffix and no other kind. After normalising, a slash is left only behind a
// valid address, so its presence already marks a range.
UserRuleMatch guessRuleInputKind(const QString& text) {
  const QString n = normalizeRuleInput(text);
  const bool cidrLike = n.contains(QLatin1Char('/')) &&
                        (n.contains(QLatin1Char('.')) || n.contains(QLatin1Char(':')));
  if (cidrLike || isIpv4Address(n) || isIpv6Literal(n)) return UserRuleMatch::ipcidr;
  return UserRuleMatch::suffix;
}

// Checks the stored pattern again, so a rule that no longer passes gives nullopt instead of a
// broken line. A suffix rule for *.Example.com with target reject gives
// DOMAIN-SUFFIX,example.com,REJECT.
std::optional<QString> renderUserRuleLine(const UserRule& rule) {
  const RuleInputCheck check = validateRuleInput(rule.pattern, rule.match);
  if (!check.ok) return std::nullopt;
  const QString& v = check.value;
  // Proxy rules carry the word MATCH as their policy, a word profileHasMatchTarget does not count
  // as a real target.
  const QString policy = rule.target == UserRuleTarget::reject  ? QStringLiteral("REJECT")
                         : rule.target == UserRuleTarget::proxy ? QStringLiteral("MATCH")
                                                                : QStringLiteral("DIRECT");
  switch (rule.match) {
    case UserRuleMatch::suffix:
      return QStringLiteral("DOMAIN-SUFFIX,") + v + ',' + policy;
    case UserRuleMatch::exact:
      return QStringLiteral("DOMAIN,") + v + ',' + policy;
    case UserRuleMatch::keyword:
      return QStringLiteral("DOMAIN-KEYWORD,") + v + ',' + policy;
    case UserRuleMatch::process:
      return QStringLiteral("PROCESS-NAME,") + v + ',' + policy;
    case UserRuleMatch::ipcidr:
      return (v.contains(QLatin1Char(':')) ? QStringLiteral("IP-CIDR6,")
                                           : QStringLiteral("IP-CIDR,")) +
             v + ',' + policy + QStringLiteral(",no-resolve");
  }
  return std::nullopt;
}

UserRuleCompilation compileUserRules(const std::vector<UserRule>& rules, bool includeProxyRules,
                                     const RuleIdSource& nextId) {
  // The target outranks the user's order: a reject rule of order 9 still comes before a direct
  // rule of order 0. Within a target the order field decides, and the stable sort leaves ties as
  // they stand in the list. The pointers refer into rules, which must not change meanwhile.
  std::vector<const UserRule*> ordered;
  for (auto target : {UserRuleTarget::reject, UserRuleTarget::direct, UserRuleTarget::proxy}) {
    std::vector<const UserRule*> group;
    for (const auto& r : rules)
      if (r.target == target) group.push_back(&r);
    std::stable_sort(group.begin(), group.end(),
                     [](const UserRule* a, const UserRule* b) { return a->order < b->order; });
    ordered.insert(ordered.end(), group.begin(), group.end());
  }
  UserRuleCompilation out;
  for (const UserRule* r : ordered) {
    // Disabled rules, and proxy rules when they are not wanted, are passed over before the check
    // and so report no error.
    if (!r->enabled) continue;
    if (r->target == UserRuleTarget::proxy && !includeProxyRules) continue;
    // Checked here as well as in renderUserRuleLine because that one returns nullopt without the
    // reason. Errors are keyed by rule id, so of two refused rules with the same id the later
    // message stays.
    const RuleInputCheck check = validateRuleInput(r->pattern, r->match);
    if (!check.ok) {
      out.errors[r->id] = check.error.value_or(refusal("Invalid format", "configRuleInvalid"));
      continue;
    }
    const auto line = renderUserRuleLine(*r);
    if (!line) {
      out.errors[r->id] = refusal("Invalid format", "configRuleInvalid");
      continue;
    }
    // An id is drawn only for a rule that gives a line; refused and skipped ones use none up.
    out.entries.push_back(Rule{nextId(), *line, std::nullopt});
  }
  return out;
}

// Searches from the end, where a MATCH line normally stands. Entries that are not texts or have no
// second field are passed over.
bool profileHasMatchTarget(const ConfigValue& rules) {
  if (!rules.is_array()) return false;
  for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
    if (!it->is_string()) continue;
    const QString line = QString::fromStdString(it->get<std::string>());
    const auto parts = line.split(QLatin1Char(','));
    if (parts.size() < 2) continue;
    if (parts[0].trimmed().toUpper() != QLatin1String("MATCH")) continue;
    const QString second = parts[1].trimmed();
    // An empty target or MATCH itself does not end the search; an earlier line may still name a
    // real one. MATCH,Proxy gives true, while match, match alone gives false.
    if (!second.isEmpty() && second.toUpper() != QLatin1String("MATCH")) return true;
  }
  return false;
}

}  // namespace quorvex
