// The forced applies pages ask for, over a real controller whose apply
// runner answers as each case needs.
#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/app_context.h"
#include "state/app_controller.h"
#include "state/forced_apply.h"
#include "support/apply_runner_stub.h"
#include "support/controller_ports.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

// Runs the real controller with a stubbed apply runner, so the tests see which options an apply
// was asked with and choose how it ends.
class ForcedApplyTest : public TempHomeTest {
 protected:
  void SetUp() override {
    controller_ = AppController::create(home_.context(), initialAppState(Brightness::dark, 7), Config{},
                                        standaloneControllerPorts(home_.context()));
    // The runner is put in place before the controller is attached, so an apply asked for from
    // then on meets the stub.
    controller_->setApplyRunner(&applier_);
    controller_->attach();
  }
  void TearDown() override {
    controller_->detach();
    controller_.reset();
  }
  // Records each apply's options and answers `outcome`, or throws when `failure` is set.
  void answer(ConfigApplyOutcome outcome, const char* failure = nullptr) {
    applier_.answer = [this, outcome, failure](ApplyOptions options) -> QCoro::Task<ConfigApplyReceipt> {
      // The options are recorded before a failure is thrown, so a failed apply counts in `asked`
      // too. The lambda is a coroutine, so the exception travels in its task and not out of the
      // call.
      asked.push_back(options);
      if (failure) throw std::runtime_error(failure);
      ConfigApplyReceipt receipt;
      receipt.outcome = outcome;
      co_return receipt;
    };
  }
  // Declared before the controller, which holds a plain pointer to it, so it is destroyed after
  // the controller.
  ApplyRunnerStub applier_;
  std::shared_ptr<AppController> controller_;
  std::vector<ApplyOptions> asked;
};

TEST_F(ForcedApplyTest, TheQuietReapplyIsForcedAndSilentAndItsFailureIsOneWarning) {
  LogCapture logs;
  answer(ConfigApplyOutcome::appliedLegacy);
  reapplyQuietly(controller_, QStringLiteral("[rules] re-apply failed: "));
  // The quiet call gives nothing to wait on, so the test polls until the runner has been asked.
  ASSERT_TRUE(eventually([&] { return !asked.empty(); })) << "the apply was never asked for";
  EXPECT_TRUE(asked[0].force);
  EXPECT_TRUE(asked[0].silence);

  answer(ConfigApplyOutcome::notApplied, "the disk is gone");
  reapplyQuietly(controller_, QStringLiteral("[rules] re-apply failed: "));
  ASSERT_TRUE(eventually([&] { return logs.contains("[rules] re-apply failed: the disk is gone", LogLevel::warning); }))
      << "no warning for the failed apply";

  // A controller already gone asks nothing.
  std::weak_ptr<AppController> gone;
  reapplyQuietly(gone, QStringLiteral("[rules] re-apply failed: "));
  // Two is the number from the calls above; the expired controller added none.
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(ForcedApplyTest, TheWaitedApplyAnswersItsOutcomeAndOnlyAHandOverCountsAsTaken) {
  struct Case {
    ConfigApplyOutcome outcome;
    bool taken;
  };
  // Both applied outcomes count as taken. Superseded and indeterminate don't, although neither
  // says that the apply failed.
  const Case cases[] = {{ConfigApplyOutcome::appliedHandoff, true},
                        {ConfigApplyOutcome::appliedLegacy, true},
                        {ConfigApplyOutcome::superseded, false},
                        {ConfigApplyOutcome::notApplied, false},
                        {ConfigApplyOutcome::indeterminate, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(memberName(c.outcome).toStdString());
    answer(c.outcome);
    // Cleared for each case, so the size check below proves one apply per call.
    asked.clear();
    const ConfigApplyOutcome outcome = waitRethrow(applyForced(controller_));
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(isAppliedOutcome(outcome), c.taken);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].force);
    // Unlike the quiet re-apply, the waited one is forced but not silent.
    EXPECT_FALSE(asked[0].silence);
  }
  // Its failure reaches the caller; a controller already gone applied nothing.
  answer(ConfigApplyOutcome::notApplied, "apply broke");
  EXPECT_THROW(waitRethrow(applyForced(controller_)), std::runtime_error);
  // Drops the record of the failed apply, so an empty list shows that the expired controller never
  // reached the runner.
  asked.clear();
  EXPECT_EQ(waitRethrow(applyForced(std::weak_ptr<AppController>())), ConfigApplyOutcome::notApplied);
  EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace quorvex::test
