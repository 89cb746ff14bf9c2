// The environment and proxy-conflict scanners on a fake clock: what each
// scan logs and publishes, the folding of identical periodic results, the
// dismissed findings, the returns to the foreground and the joined requests.
#include "net_env/env_scanners.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "net_env/clock_skew_notice.h"
#include "state/state_container.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

class Guard : public EnvBlockerCheck {
 public:
  // The answer and code are fixed here, while applicable and delay stay public so that a test can
  // change them after the guard is in the list.
  Guard(QString id, std::optional<BlockerSeverity> answer, QString code = {})
      : id_(std::move(id)), answer_(answer), code_(std::move(code)) {}
  QString id() const override { return id_; }
  int priority() const override { return 1; }
  bool isApplicable() override { return applicable; }
  QCoro::Task<std::optional<EnvBlockerResult>> run(std::shared_ptr<EnvBlockerContext>) override {
    ++runs;
    if (delay.count() > 0) co_await appClock().sleep(delay);
    if (!answer_) co_return std::nullopt;
    EnvBlockerResult r;
    r.finding.id = id_;
    r.finding.status = DiagnosticStatus::warning;
    // This fixed detail is the "d" in the parentheses of the expected log lines.
    r.finding.detail = QStringLiteral("d");
    r.finding.code = code_;
    r.severity = *answer_;
    co_return r;
  }
  bool applicable = true;
  int runs = 0;
  std::chrono::milliseconds delay{0};

 private:
  QString id_;
  std::optional<BlockerSeverity> answer_;
  QString code_;
};

// The lines as written, without the logger's source tag.
QStringList written(const test::LogCapture& logs) {
  QStringList out;
  // Each line is taken by value because remove edits the string in place.
  for (QString line : logs.lines()) out << line.remove(QRegularExpression(QStringLiteral("^\\[APP\\] ")));
  return out;
}

// The order of the members matters. The clock is installed with the context of home, so home comes
// first, and the scanner comes last so that it is destroyed before the clock, the state and the
// checks it was given.
struct ScannerTest : ::testing::Test {
  test::TempHome home;
  test::FakeClock& clock = test::FakeClock::install(home.context());
  StateContainer state;
  EnvBlockerChecks checks;
  // The lambda reads the checks field on every call, so a test can add guards after the scanner
  // has been built.
  EnvBlockerScanner blockers{&clock, {.checks = [this] { return checks; }, .started = {}}};
  QStringList visibleIds() const {
    QStringList ids;
    // Reads the published findings, which leave out info and dismissed ones; lastFindings on the
    // scanner is the fuller list.
    for (const EnvBlockerResult& f : state.envBlockerFindingsProvider.value()) ids << f.finding.id;
    return ids;
  }
};

TEST_F(ScannerTest, SevenInapplicableGuardsGiveAnEmptyScan) {
  for (const char* id : {"env_core_integrity", "env_rival_proxy_app", "env_bank_security_plugin", "env_enterprise_vpn",
                         "env_network_restricted", "env_security_software", "env_core_binary_mutation"}) {
    auto guard = std::make_shared<Guard>(QString::fromLatin1(id), BlockerSeverity::critical);
    guard->applicable = false;
    checks << guard;
  }
  blockers.start(&state);
  // A placeholder finding is put in first, so the empty list expected below proves that a scan
  // without findings still publishes and clears what was shown before.
  state.envBlockerFindingsProvider.set({EnvBlockerResult{}});
  // Capture begins after start, which keeps the line of the boot scan out of the expected output.
  test::LogCapture logs;
  test::waitRethrow(blockers.scan(QStringLiteral("manual")).wait());
  EXPECT_EQ(written(logs), (QStringList{"[env-blocker] scan (manual) → 0 finding(s)"}));
  EXPECT_TRUE(state.envBlockerFindingsProvider.value().isEmpty());
  blockers.dispose();
}

TEST_F(ScannerTest, IdenticalPeriodicScansFoldIntoAHeartbeatEveryThirtyMinutes) {
  checks << std::make_shared<Guard>(QStringLiteral("env_enterprise_vpn"), BlockerSeverity::warning);
  blockers.start(&state);  // boot (joined by the status's first call)
  test::LogCapture logs;
  // A scan asked for by hand is written in full even though its result matches the boot scan. It
  // also sets the result that the periodic scans are then compared with.
  test::waitRethrow(blockers.scan(QStringLiteral("manual")).wait());
  const QString full = QStringLiteral("[env-blocker] scan (manual) → 1 finding(s) | env_enterprise_vpn:warning/warning(d)");
  EXPECT_EQ(written(logs), QStringList{full});
  for (int i = 1; i <= 29; ++i) clock.advance(60s);
  EXPECT_EQ(written(logs).size(), 1) << "29 identical periodic scans write nothing";
  // The 30th periodic scan completes the half hour, 30 times 60 s, and writes the one line that
  // stands for all thirty.
  clock.advance(60s);
  ASSERT_EQ(written(logs).size(), 2);
  EXPECT_EQ(written(logs)[1], QStringLiteral("[env-blocker] scan (periodic) → 1 finding(s) (×30 unchanged in last 30m)"));
  clock.advance(60s);
  EXPECT_EQ(written(logs).size(), 2) << "the count starts again";
  blockers.dispose();
}

TEST_F(ScannerTest, InfoIsLoggedButNotShownAndADismissedFindingHidesUntilTheNextStart) {
  checks << std::make_shared<Guard>(QStringLiteral("env_a"), BlockerSeverity::info)
         << std::make_shared<Guard>(QStringLiteral("env_b"), BlockerSeverity::warning)
         << std::make_shared<Guard>(QStringLiteral("env_core_integrity"), BlockerSeverity::critical,
                                    QStringLiteral("windows_core_missing"));
  blockers.start(&state);
  test::waitRethrow(blockers.scan(QStringLiteral("manual")).wait());
  // The critical finding comes before the warning although its guard was added last, and the info
  // finding is left out.
  EXPECT_EQ(visibleIds(), (QStringList{"env_core_integrity", "env_b"}));
  // All three findings are kept here, the info one included, since hiding applies only to what is
  // published.
  EXPECT_EQ(blockers.lastFindings().size(), 3);

  blockers.dismiss(QStringLiteral("env_b"));
  // Dismissing by identifier has no effect on this finding, because its code windows_core_missing
  // exempts it.
  blockers.dismiss(QStringLiteral("env_core_integrity"));
  EXPECT_EQ(visibleIds(), (QStringList{"env_core_integrity"})) << "at once; the missing core stays";
  // The new scan finds env_b again, and the dismissal still hides it.
  test::waitRethrow(blockers.scan(QStringLiteral("manual")).wait());
  EXPECT_EQ(visibleIds(), (QStringList{"env_core_integrity"}));
  // Dismissals last from start to dispose, so after the restart the scan shows env_b once more.
  blockers.dispose();
  blockers.start(&state);
  test::waitRethrow(blockers.scan(QStringLiteral("manual")).wait());
  EXPECT_EQ(visibleIds(), (QStringList{"env_core_integrity", "env_b"}));
  blockers.dispose();
}

TEST_F(ScannerTest, AReturnWithinAMinuteOfTheLastScanStartsNoneAndRequestsJoinTheRunningScan) {
  auto guard = std::make_shared<Guard>(QStringLiteral("env_b"), BlockerSeverity::warning);
  // The delay keeps the first scan running while the second request arrives; a scan that finished
  // at once would leave nothing to join.
  guard->delay = 2s;
  checks << guard;
  // The scanner is not started in this test, so no boot or periodic scan adds to the run count.
  SharedTask<> first = blockers.scan(QStringLiteral("manual"));
  SharedTask<> joined = blockers.scan(QStringLiteral("manual"));
  EXPECT_TRUE(first.sameAs(joined));
  clock.advance(2s);
  ASSERT_TRUE(joined.isReady());
  EXPECT_EQ(guard->runs, 1);

  test::LogCapture logs;
  // The minute counts from the end of the scan, not its beginning. The scan ran from 0 to 2 s, so
  // this is second 61: already more than a minute after the beginning, but only 59 s after the
  // end. The return at second 62 is the first to start a scan.
  clock.advance(59s);  // since the last scan ended
  blockers.resumeScan();
  EXPECT_EQ(guard->runs, 1);
  clock.advance(1s);
  blockers.resumeScan();
  // The guard counts its run before it sleeps, so the second run shows here although the scan
  // ends, and is logged, only after the next 2 s.
  EXPECT_EQ(guard->runs, 2);
  clock.advance(2s);
  EXPECT_EQ(written(logs), (QStringList{"[env-blocker] scan (resume) → 1 finding(s) | env_b:warning/warning(d)"}));
}

TEST_F(ScannerTest, TheConflictScanPublishesItsResultAndFailsOpenToUnknown) {
  int calls = 0;
  bool fails = false;
  ProxyConflictScanner conflicts(&clock, {.classify = [&]() -> QCoro::Task<ConflictResult> {
                                            ++calls;
                                            if (fails) throw std::runtime_error("probe broke");
                                            co_return ConflictResult{ConflictState::residualThirdParty, {}};
                                          }});
  // Starting reports the current core status to the scanner, which must not take it for a change
  // and scan.
  conflicts.start(&state);
  EXPECT_EQ(calls, 0) << "the first call is no change";
  EXPECT_FALSE(conflicts.timerArmed());
  test::LogCapture logs;
  // Connecting scans at once, without waiting for the timer, and arms the timer that scans again
  // 30 s later.
  state.coreStatusProvider.set(CoreStatus::connected);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(state.proxyConflictResultProvider.value().kind, ConflictState::residualThirdParty);
  EXPECT_TRUE(conflicts.timerArmed());
  clock.advance(30s);
  EXPECT_EQ(calls, 2);

  fails = true;
  // The exception from the probe does not reach the caller: the wait returns a normal result of
  // kind unknown, and the same kind is published, replacing the earlier one.
  const ConflictResult failed = test::waitRethrow(conflicts.classify(QStringLiteral("dashboard")).wait());
  EXPECT_EQ(failed.kind, ConflictState::unknown);
  EXPECT_EQ(state.proxyConflictResultProvider.value().kind, ConflictState::unknown);
  // The periodic result equals the one logged: folded.
  EXPECT_EQ(written(logs), (QStringList{"[proxy-conflict] scan (coreStatusChange) → residualThirdParty",
                                       "[proxy-conflict] classify(dashboard) failed (fail-open → unknown): probe broke",
                                       "[proxy-conflict] scan (dashboard) → unknown"}));

  state.coreStatusProvider.set(CoreStatus::disconnected);
  EXPECT_FALSE(conflicts.timerArmed()) << "periodic only while connected";
  conflicts.dispose();
}

// A rescan asked for while a slow scan is under way (one that read the
// desktop before another program's setting came) is answered by a scan
// that reads after the ask, not by the stale one.
TEST_F(ScannerTest, ARescanAskedWhileASlowScanRunsReadsTheDesktopAfterTheAsk) {
  ConflictState desktop = ConflictState::clean;
  int reads = 0;
  ProxyConflictScanner conflicts(&clock, {.classify = [&]() -> QCoro::Task<ConflictResult> {
                                            // The state is read before the sleep, so a scan
                                            // reports the desktop as it was when the scan began,
                                            // however late it ends.
                                            const ConflictState read = desktop;
                                            ++reads;
                                            co_await clock.sleep(1s);
                                            co_return ConflictResult{read, {}};
                                          }});
  conflicts.start(&state);
  // The periodic scan reads clean at 0 s and ends at 1 s. The desktop changes right after it
  // began, so both rescans wait for it, and a second scan reads the new state at 1 s and ends at 2
  // s.
  SharedTask<ConflictResult> periodic = conflicts.classify(QStringLiteral("periodic"));
  desktop = ConflictState::residualThirdParty;
  SharedTask<ConflictResult> asked = conflicts.rescan(QStringLiteral("dashboard"));
  SharedTask<ConflictResult> alsoAsked = conflicts.rescan(QStringLiteral("dashboard"));
  clock.advance(1s);
  // Checked before the wait because time moves only through advance: waiting on a scan that is
  // still asleep could not complete.
  ASSERT_FALSE(periodic.isRunning());
  EXPECT_EQ(test::waitRethrow(periodic.wait()).kind, ConflictState::clean);
  EXPECT_TRUE(asked.isRunning()) << "the stale scan is not the answer";
  clock.advance(1s);
  ASSERT_FALSE(asked.isRunning());
  EXPECT_EQ(test::waitRethrow(asked.wait()).kind, ConflictState::residualThirdParty);
  EXPECT_EQ(test::waitRethrow(alsoAsked.wait()).kind, ConflictState::residualThirdParty);
  EXPECT_EQ(reads, 2) << "the two asks share one fresh scan";
  // The later scan publishes last, so the stale clean result does not remain as the shown state.
  EXPECT_EQ(state.proxyConflictResultProvider.value().kind, ConflictState::residualThirdParty);

  // With nothing under way a rescan is a scan.
  desktop = ConflictState::clean;
  SharedTask<ConflictResult> idle = conflicts.rescan(QStringLiteral("dashboard"));
  clock.advance(1s);
  EXPECT_EQ(test::waitRethrow(idle.wait()).kind, ConflictState::clean);
  EXPECT_EQ(reads, 3);
  conflicts.dispose();
}

// Three network changes within 10 s ask about the clock once, 10 s after
// the third.
TEST(ClockSkewNoticeTest, ABurstOfRequestsChecksOnceTenSecondsAfterTheLast) {
  test::TempHome home;
  test::FakeClock& clock = test::FakeClock::install(home.context());
  int checks = 0;
  ClockSkewNoticeChecker checker(&clock, [&] { ++checks; });
  // Requests come at 0, 4 and 8 s, and the loop leaves the clock at 12 s. The first request alone
  // would have been due at 10 s, so a count of zero shows that later requests push the check back.
  // It is due at 18 s: 5999 ms more is 1 ms too early.
  for (int i = 0; i < 3; ++i) {
    checker.schedule();
    clock.advance(4s);
  }
  EXPECT_EQ(checks, 0);
  clock.advance(5999ms);
  EXPECT_EQ(checks, 0);
  clock.advance(1ms);
  EXPECT_EQ(checks, 1);
  // Once the check has fired, nothing stays scheduled, so the next request begins a fresh wait of
  // 10 s.
  EXPECT_FALSE(checker.pending());
}

}  // namespace
}  // namespace quorvex
