// The environment findings' order, change signature and log form.
#include "net_env/environment_findings.h"

#include <gtest/gtest.h>

namespace quorvex::test {
namespace {

using S = BlockerSeverity;
using C = DiagnosticStatus;

EnvBlockerResult finding(const char* id, S severity, const char* detail = "",
                         C category = C::warning, const char* code = "") {
  EnvBlockerResult result;
  result.finding.id = QString::fromUtf8(id);
  result.finding.status = category;
  result.finding.detail = QString::fromUtf8(detail);
  // The code is set only when one is given, so the other findings keep the default of the record
  // instead of an assigned empty text.
  if (*code) result.finding.code = QString::fromUtf8(code);
  result.severity = severity;
  return result;
}

QStringList ids(const QList<EnvBlockerResult>& findings) {
  QStringList out;
  for (const auto& f : findings) out << f.finding.id;
  return out;
}

// Only the relative size of the ranks matters, so gaps between them are harmless. A smaller number
// comes first.
const QList<FindingPriority> kPriorities = {
    {QStringLiteral("env_core_integrity"), 1},
    {QStringLiteral("env_rival_proxy_app"), 2},
    {QStringLiteral("env_security_software"), 6},
};

TEST(EnvBlockerResultsTest, OrderedBySeverityThenCheckRankThenIdentifier) {
  struct Case {
    const char* name;
    QList<EnvBlockerResult> in;
    QStringList out;
  };
  // In the last row env_core_integrity has the best rank, 1, but is only info, and the unranked
  // zzz still precedes it as critical: rank is consulted only between findings of one severity.
  const Case cases[] = {
      // The enumeration is in name order; the weight is critical, warning, info.
      {"severity first",
       {finding("a", S::info), finding("b", S::warning), finding("c", S::critical)},
       {"c", "b", "a"}},
      {"rank within one severity",
       {finding("env_security_software", S::warning), finding("env_rival_proxy_app", S::warning),
        finding("env_core_integrity", S::warning)},
       {"env_core_integrity", "env_rival_proxy_app", "env_security_software"}},
      {"an unranked finding after every ranked one",
       {finding("aaa_unknown", S::warning), finding("env_security_software", S::warning)},
       {"env_security_software", "aaa_unknown"}},
      {"unranked findings by identifier",
       {finding("zeta", S::warning), finding("alpha", S::warning), finding("mid", S::warning)},
       {"alpha", "mid", "zeta"}},
      {"severity beats rank",
       {finding("env_core_integrity", S::info), finding("zzz", S::critical)},
       {"zzz", "env_core_integrity"}},
  };
  for (const Case& c : cases) {
    // Sorting works in place and the cases are const, so each one is sorted in a copy.
    QList<EnvBlockerResult> findings = c.in;
    sortFindings(findings, kPriorities);
    EXPECT_EQ(ids(findings), c.out) << c.name;
  }
  // An identifier missing from the list ranks 999, behind the listed ranks 1 to 6. That is what
  // puts aaa_unknown after env_security_software despite its earlier name.
  EXPECT_EQ(findingRank(QStringLiteral("nothing"), kPriorities), 999);
  // The first matching entry holds.
  EXPECT_EQ(findingRank(QStringLiteral("x"), {{QStringLiteral("x"), 4}, {QStringLiteral("x"), 1}}),
            4);
}

TEST(EnvBlockerResultsTest, TheSignatureIgnoresOrderAndSeesEveryField) {
  const auto a = finding("env_enterprise_vpn", S::warning, "vpn up", C::warning);
  const auto b = finding("env_bank_security_plugin", S::critical, "plug-in", C::failed);
  const QString signature = findingsSignature({a, b});
  // Each finding gives identifier, severity, status and detail joined by colons, with § between
  // findings. In warning:warning the first word is the severity and the second the status. The
  // bank finding leads although it was passed second, so the order of the input leaves no trace.
  EXPECT_EQ(signature, QStringLiteral("env_bank_security_plugin:critical:failed:plug-in§"
                                      "env_enterprise_vpn:warning:warning:vpn up"));
  EXPECT_EQ(findingsSignature({b, a}), signature);
  EXPECT_EQ(findingsSignature({}), QString());

  // One field is changed at a time, and the copy is reset from a in between, so each inequality is
  // owed to a single field.
  auto changed = a;
  changed.finding.detail = QStringLiteral("vpn down");
  EXPECT_NE(findingsSignature({changed, b}), signature);
  changed = a;
  changed.severity = S::info;
  EXPECT_NE(findingsSignature({changed, b}), signature);
  changed = a;
  changed.finding.status = C::failed;
  EXPECT_NE(findingsSignature({changed, b}), signature);
}

TEST(EnvBlockerResultsTest, DisplayFormAndTheMissingCoreFilter) {
  // This form sets the status off with a slash and the detail in parentheses, unlike the colons of
  // the signature. The parentheses stay even when the detail is empty, as the next case shows.
  EXPECT_EQ(
      findingDisplayForm(finding("env_core_integrity", S::critical, "核心文件缺失", C::failed)),
      QStringLiteral("env_core_integrity:critical/failed(核心文件缺失)"));
  EXPECT_EQ(findingDisplayForm(finding("x", S::info, "", C::passed)),
            QStringLiteral("x:info/passed()"));

  // The first two findings share identifier, severity and status and differ only in code, so the
  // filter must decide by the code: it drops windows_core_missing and keeps core_changed.
  const QList<EnvBlockerResult> all = {
      finding("env_core_integrity", S::critical, "", C::failed, "windows_core_missing"),
      finding("env_core_integrity", S::critical, "", C::failed, "core_changed"),
      finding("env_rival_proxy_app", S::warning)};
  const QList<EnvBlockerResult> kept = withoutMissingCore(all);
  ASSERT_EQ(kept.size(), 2);
  // Whole records are compared, which shows that the findings kept are unaltered and still in
  // their order.
  EXPECT_EQ(kept[0], all[1]);
  EXPECT_EQ(kept[1], all[2]);

  // With a single argument the form still has both separators, with a dash in the second place and
  // nothing in the third.
  EXPECT_EQ(environmentRecordSignature(QStringLiteral("clean")), QStringLiteral("clean|-|"));
}

}  // namespace
}  // namespace quorvex::test
