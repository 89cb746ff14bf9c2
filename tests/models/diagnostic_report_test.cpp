// A run's report: its verdict and its JSON form.
#include "models/diagnostic_report.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace quorvex {
namespace {

using S = DiagnosticStatus;
using T = DiagnosticSummaryTone;

DiagnosticFinding row(const char* id, S status) {
  DiagnosticFinding f;
  f.id = QString::fromUtf8(id);
  f.status = status;
  f.title = QStringLiteral("t");
  return f;
}

TEST(DiagnosticReportTest, Verdict) {
  struct Case {
    const char* name;
    QList<S> statuses;
    T verdict;
  };
  const Case cases[] = {
      {"all passed", {S::passed, S::passed}, T::healthy},
      {"a warning", {S::passed, S::warning}, T::problems},
      {"a failure beside a skipped row", {S::skipped, S::failed}, T::problems},
      {"one skipped row", {S::passed, S::skipped}, T::skippedOnly},
      // Nothing checked (a run already going, a cancel before the first
      // check) is not a healthy network.
      {"no rows", {}, T::skippedOnly},
  };
  for (const Case& c : cases) {
    DiagnosticReport report;
    for (S status : c.statuses) report.items << row("x", status);
    EXPECT_EQ(report.verdict(), c.verdict) << c.name;
  }
}

TEST(DiagnosticReportTest, JsonCarriesOnlyWhatIsSetAndNeverTheActionOrCode) {
  DiagnosticReport report;
  report.createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, QTimeZone(3600));
  report.appVersion = QStringLiteral("1.2.3");
  report.fingerprint = QStringLiteral("abcd****wxyz");
  DiagnosticFinding plain = row("port_conflict", S::passed);
  plain.detail = QStringLiteral("端口 7890 可用");
  DiagnosticFinding full = row("system_proxy", S::warning);
  full.suggestion = QStringLiteral("s");
  full.actionLabel = QStringLiteral("撤销代理占用");
  full.action = [] {};
  full.code = QStringLiteral("system_proxy_shadowed_by_auto_config");
  report.items = {plain, full};
  EXPECT_EQ(report.toJson().dump(),
            R"({"created_at":"2023-11-14T22:13:20.123Z","platform":"linux","app_version":"1.2.3",)"
            R"("fingerprint":"abcd****wxyz","items":[{"id":"port_conflict","status":"passed","title":"t",)"
            R"("detail":"端口 7890 可用"},{"id":"system_proxy","status":"warning","title":"t","detail":"",)"
            R"("suggestion":"s"}]})");
  EXPECT_EQ(report.problemCount(), 1);
  EXPECT_TRUE(isEnvironmentRelated(full));
  EXPECT_TRUE(isEnvironmentRelated(row("env_enterprise_vpn", S::warning)));
  EXPECT_FALSE(isEnvironmentRelated(row("dns_resolution", S::failed)));
}

}  // namespace
}  // namespace quorvex
