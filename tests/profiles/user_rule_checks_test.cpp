// The checks a rule passes on the rules screens: the risk warning step by
// step, the local ranges, the bulk parser, the description and the advice.
#include "profiles/user_rule_checks.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quorvex {
namespace {

// Adds no members of its own: the cases below call free functions with plain values and compare
// what comes back.
class UserRuleChecksTest : public test::TempHomeTest {};

// One row of the risk table. A row that stops after the expected text leaves the last field null,
// which skips the second check.
struct RiskCase {
  const char* name;
  UserRuleMatch match;
  // Handed over exactly as typed, blanks included, because the warning quotes the input untrimmed:
  // "  COM " has to come back with its spaces.
  const char* pattern;
  UserRuleTarget target;
  // An empty optional means the desktop check was not made at all, which differs from facts that
  // say TUN is off and the bypass list is empty.
  std::optional<DesktopLanFacts> lan;
  // A text the warning must hold ("" for no warning), and one it must not.
  const char* holds;
  // Only the github row sets this. It proves which of two possible warnings won, something the
  // expected text alone would not rule out.
  const char* lacks = nullptr;
};

// Each row is built so that one step decides. "github" with a direct target could hit both the
// look-up of a site's first label and the direct check; the label must win, so the text suggests
// github.com and does not say "unreachable".
TEST_F(UserRuleChecksTest, RiskWarningTakesTheFirstStepThatHits) {
  // The bypass list is empty here, so a local-network warning in these rows can come from the TUN
  // flag alone.
  const DesktopLanFacts tunOn{true, {}};
  const DesktopLanFacts tunOff{false, {}};
  // Mixes a host name with a range: "localhost" is no address range and must not keep the entry
  // after it from matching.
  const DesktopLanFacts bypassed{false, {QStringLiteral("localhost"), QStringLiteral("192.168.0.0/16")}};
  // The desktop's own wildcard form, as the default bypass list has it.
  const DesktopLanFacts wildcards{false, {QStringLiteral("10.*"), QStringLiteral("192.168.*"), QStringLiteral("172.2*")}};
  const RiskCase cases[] = {
      {"top-level label quoted as typed", UserRuleMatch::suffix, "  COM ", UserRuleTarget::proxy, {}, "\"  COM \""},
      {"top-level label, exact", UserRuleMatch::exact, "io", UserRuleTarget::direct, {}, "top-level"},
      {"short keyword whatever the target", UserRuleMatch::keyword, "abc", UserRuleTarget::reject, {}, "too short"},
      {"four-letter keyword in a listed site, direct", UserRuleMatch::keyword, "tube", UserRuleTarget::direct, {},
       "youtube.com"},
      {"four-letter keyword, proxy", UserRuleMatch::keyword, "tube", UserRuleTarget::proxy, {}, ""},
      {"first label of a listed site names it before the direct check", UserRuleMatch::suffix, "github",
       UserRuleTarget::direct, {}, "Did you mean github.com", "unreachable"},
      {"subdomain of a listed site, proxy", UserRuleMatch::suffix, "api.openai.com", UserRuleTarget::proxy, {}, ""},
      {"subdomain of a listed site, direct", UserRuleMatch::suffix, "api.openai.com", UserRuleTarget::direct, {},
       "openai.com"},
      {"exact hit only on the site itself", UserRuleMatch::exact, "www.google.com", UserRuleTarget::direct, {}, ""},
      {"a look-alike is no hit", UserRuleMatch::suffix, "notgoogle.com", UserRuleTarget::direct, {}, ""},
      {"process never warns", UserRuleMatch::process, "com", UserRuleTarget::direct, {}, ""},
      {"ipcidr never hits a site", UserRuleMatch::ipcidr, "8.8.8.8", UserRuleTarget::direct, tunOn, ""},
      {"private range with TUN on", UserRuleMatch::ipcidr, "192.168.1.0/24", UserRuleTarget::direct, tunOn,
       "local network"},
      {"private range, TUN off and not bypassed: the rule is what makes it direct", UserRuleMatch::ipcidr,
       "10.1.0.0/16", UserRuleTarget::direct, tunOff, ""},
      {"private range in the bypass list", UserRuleMatch::ipcidr, "192.168.1.0/24", UserRuleTarget::direct,
       bypassed, "local network"},
      {"wider than the bypass entry", UserRuleMatch::ipcidr, "192.0.0.0/8", UserRuleTarget::direct, bypassed, ""},
      {"private range under a wildcard entry", UserRuleMatch::ipcidr, "192.168.1.0/24", UserRuleTarget::direct,
       wildcards, "local network"},
      {"the whole range of a one-octet wildcard", UserRuleMatch::ipcidr, "10.0.0.0/8", UserRuleTarget::direct,
       wildcards, "local network"},
      {"wider than the wildcard entry", UserRuleMatch::ipcidr, "192.168.0.0/15", UserRuleTarget::direct, wildcards,
       ""},
      {"a partial octet is no range", UserRuleMatch::ipcidr, "172.20.0.0/16", UserRuleTarget::direct, wildcards, ""},
      {"shared range 100.64/10", UserRuleMatch::ipcidr, "100.64.0.0/10", UserRuleTarget::direct, tunOn,
       "local network"},
      {"100.128/10 is not shared", UserRuleMatch::ipcidr, "100.128.0.0/10", UserRuleTarget::direct, tunOn, ""},
      {"without the desktop check", UserRuleMatch::ipcidr, "192.168.1.0/24", UserRuleTarget::direct, {}, ""},
      {"blank", UserRuleMatch::suffix, "   ", UserRuleTarget::direct, {}, ""},
  };
  for (const RiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    // No trimming here; handling of blanks and letter case is left to the function under test.
    const auto warning = ruleRiskWarning(c.match, QString::fromUtf8(c.pattern), c.target, c.lan);
    // The message is streamed only when the expectation fails, which is when a warning exists, so
    // the dereference does not meet an empty optional. The continue keeps such rows away from the
    // checks that need a text.
    if (!*c.holds) {
      EXPECT_FALSE(warning) << warning->toStdString();
      continue;
    }
    // Fatal on purpose: the lines below dereference the warning. A missing one ends the whole
    // table, and the trace names the row.
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->contains(QString::fromUtf8(c.holds))) << warning->toStdString();
    // A null pointer would turn into an empty string, which every text contains, so the check has
    // to be skipped for rows without one.
    if (c.lacks) {
      EXPECT_FALSE(warning->contains(QString::fromUtf8(c.lacks))) << warning->toStdString();
    }
  }
}

TEST_F(UserRuleChecksTest, DesktopDefaultDirectRanges) {
  const std::pair<const char*, bool> cases[] = {
      {"10.0.0.0/8", true},        {"172.16.0.1", true},      {"172.31.255.255/32", true},
      {"172.32.0.0/16", false},    {"192.168.1.0/24", true},  {"192.169.0.0/16", false},
      {"100.64.0.0/10", true},     {"100.127.1.1", true},     {"100.128.0.0/10", false},
      {"169.254.1.1/16", true},    {"224.0.0.0/4", true},     {"239.255.255.250", true},
      {"240.0.0.0/4", false},      {"255.255.255.255", true}, {"8.8.8.8", false},
      {"10.0.0.0.1/8", false},     {"10.0.256.0/24", false},  {"10.0.0/8", false},
      {"10.a.0.0", false},         {"", false},               {"fd00::/8", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(isDesktopDefaultDirectAddress(QString::fromUtf8(text)), expected) << text;
}

// Reject is the fallback target, so "b.com" without a mark becomes reject, while "+" turns a line
// into proxy and "-" into direct.
TEST_F(UserRuleChecksTest, BulkParserMarksIgnoresAndCountsTheTrailingBreak) {
  const ParsedRuleText parsed = parseBulkRules(
      QStringLiteral("+ a.com\r\n!10.0.0.0/8\n\n\n-*.corp.example.com\n# note\n   \n+\nb.com\na.com,b.com\n10.0.0.0/40\nbad value here\nc.com  # at home\n"),
      UserRuleTarget::reject);
  // What one parsed line must hold. A null pattern goes with an error row, where the parsed
  // pattern is not compared.
  struct Expected {
    const char* raw;
    UserRuleTarget target;
    UserRuleMatch match;
    const char* pattern;
    bool error;
  };
  // The raw text loses the mark and the note but keeps the "*.", which only the pattern drops:
  // "-*.corp.example.com" gives raw "*.corp.example.com" and pattern "corp.example.com". Lines
  // with errors stay in the result, in input order, so they can be shown.
  const Expected expected[] = {
      {"a.com", UserRuleTarget::proxy, UserRuleMatch::suffix, "a.com", false},
      {"10.0.0.0/8", UserRuleTarget::reject, UserRuleMatch::ipcidr, "10.0.0.0/8", false},
      {"*.corp.example.com", UserRuleTarget::direct, UserRuleMatch::suffix, "corp.example.com", false},
      {"b.com", UserRuleTarget::reject, UserRuleMatch::suffix, "b.com", false},
      {"a.com,b.com", UserRuleTarget::reject, UserRuleMatch::suffix, nullptr, true},
      {"10.0.0.0/40", UserRuleTarget::reject, UserRuleMatch::ipcidr, nullptr, true},
      // Words after an address are an error, a note after "#" is not.
      {"bad value here", UserRuleTarget::reject, UserRuleMatch::suffix, nullptr, true},
      {"c.com", UserRuleTarget::reject, UserRuleMatch::suffix, "c.com", false},
  };
  // Must stop the case on a mismatch, since the loop uses one index for both lists.
  ASSERT_EQ(parsed.lines.size(), std::size(expected));
  for (size_t i = 0; i < parsed.lines.size(); ++i) {
    SCOPED_TRACE(expected[i].raw);
    const ParsedRuleLine& line = parsed.lines[i];
    EXPECT_EQ(line.raw, QString::fromUtf8(expected[i].raw));
    EXPECT_EQ(line.target, expected[i].target);
    EXPECT_EQ(line.match, expected[i].match);
    // Only the presence of an error is compared, not its wording.
    EXPECT_EQ(line.error.has_value(), expected[i].error);
    if (expected[i].pattern) {
      EXPECT_EQ(line.pattern, QString::fromUtf8(expected[i].pattern));
    }
  }
  // "# note", the blank line, the lone "+" and the empty end; the run of
  // breaks between two addresses splits once.
  EXPECT_EQ(parsed.ignored, 4);
  // Without a closing line break there is no empty end, so nothing is counted as ignored.
  EXPECT_EQ(parseBulkRules(QStringLiteral("a.com"), UserRuleTarget::direct).ignored, 0);
}

// The look-up works on the bare program name: quotes of either kind, a Windows or Unix folder path
// and letter case do not matter, and ".exe" may be missing.
TEST_F(UserRuleChecksTest, ProcessAdviceByNamePathQuotesAndCase) {
  const std::pair<const char*, std::optional<ProcessAdviceCategory>> cases[] = {
      {"IDEA64.EXE", ProcessAdviceCategory::ide},
      {"\"C:\\Program Files\\Google\\Chrome\\chrome.exe\"", ProcessAdviceCategory::browser},
      {"/usr/bin/code", ProcessAdviceCategory::editor},
      {"'Feishu.exe'", ProcessAdviceCategory::electron},
      {"winword.exe", ProcessAdviceCategory::multiComponent},
      {"notepad.exe", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, category] : cases) {
    SCOPED_TRACE(text);
    const auto advice = lookupProcessAdvice(QString::fromUtf8(text));
    // Once both sides agree on having a value, a found advice implies an expected category, which
    // the dereference below relies on.
    ASSERT_EQ(advice.has_value(), category.has_value());
    if (advice) {
      EXPECT_EQ(advice->category, *category);
    }
  }
  // The IDE record names its runtime as the alternative; one without a
  // runtime does not offer one.
  EXPECT_TRUE(lookupProcessAdvice(QStringLiteral("idea.exe"))->body.contains(QStringLiteral("PROCESS-NAME,java.exe")));
  EXPECT_FALSE(lookupProcessAdvice(QStringLiteral("clion"))->body.contains(QStringLiteral("PROCESS-NAME")));
  // The short name and the 64-bit file name must lead to an equal result, so an alias cannot drift
  // away from its main entry.
  EXPECT_EQ(lookupProcessAdvice(QStringLiteral("idea")), lookupProcessAdvice(QStringLiteral("idea64.exe")));
  EXPECT_EQ(lookupProcessAdvice(QStringLiteral("chrome"))->severity, ProcessAdviceSeverity::warning);
}

// The match picks the subject and the target picks the ending, and the verb has to fit: "a.com and
// all its subdomains" takes "use", not "uses".
TEST_F(UserRuleChecksTest, DescriptionFollowsMatchAndTarget) {
  EXPECT_EQ(describeUserRule(QStringLiteral("a.com"), UserRuleMatch::suffix, UserRuleTarget::proxy),
            QStringLiteral("a.com and all its subdomains use the proxy"));
  EXPECT_EQ(describeUserRule(QStringLiteral("vm"), UserRuleMatch::exact, UserRuleTarget::reject),
            QStringLiteral("Requests to vm alone (not its subdomains) are blocked"))
      << "one domain takes the plural verb through a plural subject";
  EXPECT_EQ(describeUserRule(QStringLiteral("ads"), UserRuleMatch::keyword, UserRuleTarget::reject),
            QStringLiteral("Addresses containing \"ads\" are blocked"));
  // Process rules have sentences of their own: a rejected one is "cut off from the network"
  // instead of "blocked".
  EXPECT_EQ(describeUserRule(QStringLiteral("x.exe"), UserRuleMatch::process, UserRuleTarget::reject),
            QStringLiteral("The process x.exe is cut off from the network"));
  EXPECT_EQ(describeUserRule(QStringLiteral("x.exe"), UserRuleMatch::process, UserRuleTarget::direct),
            QStringLiteral("All traffic of the application x.exe: go direct"));
}

}  // namespace
}  // namespace quorvex
