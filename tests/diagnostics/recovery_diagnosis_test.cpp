// The recovery screen's short diagnosis and the proxy-conflict fix.
#include "diagnostics/recovery/recovery_diagnosis.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using P = RecoveryProblem;

// The ports built by service() capture this fixture and read its fields when they are called, so a
// test sets the fields to script the next pass, even on a service it has already built.
class RecoveryDiagnosisTest : public test::TempHomeTest {
 protected:
  test::FakeClock& clock_ = test::FakeClock::install();
  ConflictState conflict_ = ConflictState::clean;
  std::chrono::milliseconds conflictTakes_{0};
  int passes_ = 0;
  int mixedPort_ = 0;
  std::unique_ptr<RecoveryDiagnosisService> service() {
    RecoveryDiagnosisService::Ports ports;
    ports.conflictState = [this]() -> QCoro::Task<ConflictState> {
      // Counted before the sleep, so a pass that times out or is invalidated midway still counts.
      ++passes_;
      // With a zero delay the probe never waits on the clock, so tests that leave conflictTakes_
      // alone need not advance it.
      if (conflictTakes_.count() > 0) co_await appClock().sleep(conflictTakes_);
      co_return conflict_;
    };
    ports.mixedPort = [this] { return mixedPort_; };
    ports.failureReason = [] { return std::optional(StartupFailureReason::retryFailed); };
    return std::make_unique<RecoveryDiagnosisService>(home_.context(), std::move(ports));
  }
};

TEST_F(RecoveryDiagnosisTest, TheResidualProxyIsPrimaryAndTheHeldPortOnlyReported) {
  QTcpServer holder;
  // Port 0 lets the system pick a free port. The holder keeps listening for the whole test, so a
  // connection to mixedPort_ succeeds.
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  mixedPort_ = holder.serverPort();
  conflict_ = ConflictState::residualThirdParty;
  test::LogCapture logs;
  const RecoveryDiagnosis found = test::waitRethrow(service()->diagnose());
  // The occupied problem is reported for whatever port mixedPort returns, despite the 7890 in its
  // name. The order matters too, since QList equality compares by position.
  EXPECT_EQ(found.problems, (QList<P>{P::systemProxyResidual, P::port7890Occupied}));
  EXPECT_EQ(found.primary, P::systemProxyResidual);
  EXPECT_TRUE(logs.contains(QStringLiteral("[recovery-diagnosis] mixed_port_occupied (port=%1, connect_succeeded=true)")
                                .arg(mixedPort_)));
  EXPECT_TRUE(logs.contains("[recovery-diagnosis] pass complete (reason=retryFailed, "
                            "problems=systemProxyResidual,port7890Occupied, primary=systemProxyResidual)"));
  // A coexisting proxy is primary too; the port alone never is.
  conflict_ = ConflictState::coexisting;
  // Each service() call builds a new instance, so no result cached by the previous diagnosis can
  // hide the changed conflict_.
  EXPECT_EQ(test::waitRethrow(service()->diagnose()).primary, P::systemProxyCoexisting);
  conflict_ = ConflictState::clean;
  const RecoveryDiagnosis portOnly = test::waitRethrow(service()->diagnose());
  EXPECT_EQ(portOnly.problems, QList<P>{P::port7890Occupied});
  EXPECT_EQ(portOnly.primary, std::nullopt);
}

// The recovery dialog's diagnose: the installed service's primary problem,
// and none before a diagnosis is installed.
TEST_F(RecoveryDiagnosisTest, TheDialogsDiagnoseAnswersThePrimaryProblemOfTheInstalledService) {
  EXPECT_EQ(test::waitRethrow(diagnosePrimaryProblem(&home_.context())), std::nullopt);
  // Without an installed service the answer comes back empty and the conflict probe is not run.
  EXPECT_EQ(passes_, 0);
  home_.context().install<RecoveryDiagnosisService>(service());
  conflict_ = ConflictState::residualThirdParty;
  EXPECT_EQ(test::waitRethrow(diagnosePrimaryProblem(&home_.context())), P::systemProxyResidual);
  EXPECT_EQ(passes_, 1);
}

TEST_F(RecoveryDiagnosisTest, AProbeOverItsLimitFindsNothing) {
  conflict_ = ConflictState::residualThirdParty;
  // The two delays bracket the 500ms limit: at 499ms the residual proxy is still found, at 501ms
  // primary is empty although conflict_ is unchanged.
  for (auto takes : {499ms, 501ms}) {
    conflictTakes_ = takes;
    auto s = service();
    auto diagnosing = s->diagnose();
    // Advance only after diagnose() has started, so that the probe is already sleeping; a sleep
    // begun after the advance would still be waiting.
    clock_.advance(takes);
    const RecoveryDiagnosis found = test::waitRethrow(std::move(diagnosing));
    EXPECT_EQ(found.primary.has_value(), takes < 500ms) << takes.count();
  }
}

TEST_F(RecoveryDiagnosisTest, OnePassCachedUntilInvalidatedAndAnInvalidationDuringAPassIsNotKept) {
  conflictTakes_ = 100ms;
  auto s = service();
  auto first = s->diagnose();
  // This second call arrives while the first pass is asleep and shares it, which is why passes_ is
  // 1 below.
  auto joined = s->diagnose();
  // Invalidating midway does not cancel the pass: both callers still get their result, but it is
  // not stored, so the next diagnose() runs pass 2.
  s->invalidate();
  clock_.advance(100ms);
  test::waitRethrow(std::move(first));
  test::waitRethrow(std::move(joined));
  EXPECT_EQ(passes_, 1);
  EXPECT_FALSE(s->cached());
  auto second = s->diagnose();
  clock_.advance(100ms);
  test::waitRethrow(std::move(second));
  EXPECT_EQ(passes_, 2);
  EXPECT_TRUE(s->cached());
  // The clock is not advanced here because a cached answer needs no probe; a new pass would sleep
  // 100ms.
  test::waitRethrow(s->diagnose());
  EXPECT_EQ(passes_, 2);
  s->invalidate();
  auto third = s->diagnose();
  clock_.advance(100ms);
  test::waitRethrow(std::move(third));
  EXPECT_EQ(passes_, 3);
}

TEST_F(RecoveryDiagnosisTest, EveryCallerOfACachedPassGetsTheWholeDiagnosis) {
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  mixedPort_ = holder.serverPort();
  conflict_ = ConflictState::residualThirdParty;
  auto s = service();
  const RecoveryDiagnosis first = test::waitRethrow(s->diagnose());
  // Asserts a non-empty list first, so the comparisons below cannot succeed by matching two empty
  // results.
  ASSERT_EQ(first.problems, (QList<P>{P::systemProxyResidual, P::port7890Occupied}));
  // Two cached reads are needed: if the first moved the stored diagnosis out, only the second
  // would see it empty.
  for (int again = 0; again < 2; ++again) {
    const RecoveryDiagnosis cached = test::waitRethrow(s->diagnose());
    EXPECT_EQ(cached.problems, first.problems) << again;
    EXPECT_EQ(cached.primary, first.primary) << again;
  }
  EXPECT_EQ(passes_, 1);
}

TEST_F(RecoveryDiagnosisTest, TheFixMapsEveryCleanOutcome) {
  struct Case {
    std::optional<ResidualCleanOutcome> clean;  // none: it throws
    RecoveryFixOutcome fix;
  };
  for (const Case& c : {Case{ResidualCleanOutcome::cleared, RecoveryFixOutcome::applied},
                        Case{ResidualCleanOutcome::needsAdminUnresolved, RecoveryFixOutcome::failed},
                        Case{ResidualCleanOutcome::noActionNeeded, RecoveryFixOutcome::notNeeded},
                        Case{std::nullopt, RecoveryFixOutcome::failed}}) {
    // A coroutine lambda keeps its captures in the lambda object, not in the coroutine frame, so
    // clean is a named local that outlives the wait.
    auto clean = [c]() -> QCoro::Task<ResidualCleanOutcome> {
      // The co_return below makes this a coroutine, so the exception is delivered through the
      // awaited task. fixProxyConflict has to turn it into failed, or waitRethrow would throw it
      // into the test.
      if (!c.clean) throw std::runtime_error("desktop unreadable");
      co_return *c.clean;
    };
    EXPECT_EQ(test::waitRethrow(fixProxyConflict(clean)), c.fix);
  }
}

}  // namespace
}  // namespace quorvex
