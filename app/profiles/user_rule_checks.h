#pragma once
// What the rules screens check before a rule is stored: the risk warning
// (a rule that would match nearly everything, never take effect, or cut a
// site off), the bulk text parser, the one-sentence description of a rule
// and the advice shown for well-known process names.
//
//   auto warning = ruleRiskWarning(UserRuleMatch::suffix, "google.com", UserRuleTarget::direct);
//   ParsedRuleText parsed = parseBulkRules(text, UserRuleTarget::direct);
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "models/enums/profiles_enums.h"
#include "profiles/user_rule_service.h"

namespace quorvex {

// The sites most often reached through the proxy, in the order they are
// tried (the first hit names the site in the warning).
const QStringList& wellKnownProxySites();
const QStringList& commonTopLevelLabels();

// What decides whether a private range already goes to the local network:
// TUN's route exclusions, or the system proxy's bypass list.
struct DesktopLanFacts {
  bool tunOn = false;
  QStringList bypass;
};

// Ranges the desktop sends to the local network (private, shared, link-local,
// multicast, broadcast); the prefix length is ignored.
bool isDesktopDefaultDirectAddress(const QString& text);
// True when an IPv4 bypass entry (address or CIDR) covers the range.
bool bypassCoversRange(const QStringList& bypass, const QString& range);

// None when the rule is harmless; `desktopLan` given turns on the check of
// ranges that already go direct.
std::optional<QString> ruleRiskWarning(UserRuleMatch match, const QString& pattern,
                                       UserRuleTarget target,
                                       const std::optional<DesktopLanFacts>& desktopLan = {});

struct ParsedRuleText {
  std::vector<ParsedRuleLine> lines;
  int ignored = 0;
};
ParsedRuleText parseBulkRules(const QString& text, UserRuleTarget defaultTarget);

QString describeUserRule(const QString& value, UserRuleMatch match, UserRuleTarget target);
QString ruleMatchLabel(UserRuleMatch match);
QString ruleTargetLabel(UserRuleTarget target);

enum class ProcessAdviceCategory { ide, editor, electron, multiComponent, browser };
enum class ProcessAdviceSeverity { info, warning, advice };
struct ProcessAdvice {
  ProcessAdviceCategory category = ProcessAdviceCategory::ide;
  ProcessAdviceSeverity severity = ProcessAdviceSeverity::info;
  QString title;
  QString body;
  bool operator==(const ProcessAdvice&) const = default;
};
// Looks the executable's name up (path and quotes dropped, any case).
std::optional<ProcessAdvice> lookupProcessAdvice(const QString& text);

}  // namespace quorvex
