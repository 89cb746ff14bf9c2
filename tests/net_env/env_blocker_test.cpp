// The environment guards run together over one context.
#include "net_env/env_blocker.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// A guard that answers after `delay` on the fake clock, or throws.
class ScriptedGuard : public EnvBlockerCheck {
 public:
  // An empty answer stands for a guard that finds nothing. With the default delay of zero the
  // guard finishes without the clock having to move.
  ScriptedGuard(QString id, int priority, std::optional<BlockerSeverity> answer, std::chrono::milliseconds delay = 0ms)
      : id_(std::move(id)), priority_(priority), answer_(answer), delay_(delay) {}
  QString id() const override { return id_; }
  int priority() const override { return priority_; }
  bool isApplicable() override {
    if (applicabilityThrows) throw std::runtime_error("no");
    return applicable;
  }
  QCoro::Task<std::optional<EnvBlockerResult>> run(std::shared_ptr<EnvBlockerContext> context) override {
    // Counted before anything can suspend or throw, so runs also includes runs that fail or are
    // still asleep.
    ++runs;
    if (readsNames) co_await context->processNames();
    // This sleep ends only when the test advances the fake clock, which lets the test decide how
    // long a guard takes.
    if (delay_.count() > 0) co_await appClock().sleep(delay_);
    if (throws) throw std::runtime_error("guard broke");
    if (!answer_) co_return std::nullopt;
    EnvBlockerResult result;
    result.finding.id = id_;
    result.finding.status = DiagnosticStatus::warning;
    result.severity = *answer_;
    co_return result;
  }
  bool applicable = true;
  bool applicabilityThrows = false;
  bool throws = false;
  bool readsNames = false;
  int runs = 0;

 private:
  QString id_;
  int priority_;
  std::optional<BlockerSeverity> answer_;
  std::chrono::milliseconds delay_;
};

class EnvBlockerTest : public test::TempHomeTest {
 protected:
  test::FakeClock& clock_ = test::FakeClock::install();
};

TEST_F(EnvBlockerTest, GuardsRunTogetherAndTheirAnswersAreOrdered) {
  test::LogCapture logs;
  auto slowInfo = std::make_shared<ScriptedGuard>("env_b", 1, BlockerSeverity::info, 2s);
  auto slowCritical = std::make_shared<ScriptedGuard>("env_z", 9, BlockerSeverity::critical, 2s);
  auto warningLate = std::make_shared<ScriptedGuard>("env_y", 5, BlockerSeverity::warning);
  auto warningEarly = std::make_shared<ScriptedGuard>("env_x", 2, BlockerSeverity::warning);
  auto silent = std::make_shared<ScriptedGuard>("env_silent", 1, std::nullopt);
  auto broken = std::make_shared<ScriptedGuard>("env_broken", 1, BlockerSeverity::critical);
  broken->throws = true;
  auto notHere = std::make_shared<ScriptedGuard>("env_not_here", 1, BlockerSeverity::critical);
  notHere->applicable = false;
  auto askedBadly = std::make_shared<ScriptedGuard>("env_asked_badly", 1, BlockerSeverity::critical);
  askedBadly->applicabilityThrows = true;
  int enumerations = 0;
  // The lambda counts how often the process list is really read. Two guards ask for it through
  // this one context, and the count of 1 expected below shows that they share a single reading.
  auto context = std::make_shared<EnvBlockerContext>(
      EnvBlockerContext::Getters{}, std::nullopt, [&enumerations]() -> QCoro::Task<ProcessNames> {
        ++enumerations;
        co_return ProcessNames{{QStringLiteral("bash")}, true};
      });
  slowInfo->readsNames = slowCritical->readsNames = true;
  // A QCoro task starts running when it is called, so both slow guards are already asleep when the
  // clock moves. Run one after the other, the second would begin its sleep only after the advance
  // and the wait below could not finish.
  auto running = runAll({slowInfo, slowCritical, warningLate, warningEarly, silent, broken, notHere, askedBadly},
                        context);
  // Both slow guards wait together: 2 s in all, not 4 s.
  clock_.advance(2s);
  const QList<EnvBlockerResult> found = test::waitRethrow(std::move(running));
  QStringList ids;
  for (const auto& r : found) ids << r.finding.id;
  // Severity decides first: env_z leads as critical despite its priority of 9, and env_b comes
  // last as info despite its 1. Between the two warnings the lower priority number wins, 2 before
  // 5. Guards that were silent, broken or skipped leave no entry.
  EXPECT_EQ(ids, QStringList({"env_z", "env_x", "env_y", "env_b"}));
  EXPECT_EQ(enumerations, 1);
  EXPECT_EQ(notHere->runs, 0);
  // A guard whose applicability check throws is treated like one that does not apply: it is
  // skipped, and the others still run.
  EXPECT_EQ(askedBadly->runs, 0);
  EXPECT_TRUE(logs.contains("[env-blocker] check env_broken threw (fail-open → null, rate-limited 30m): "));
  EXPECT_TRUE(logs.contains("[env-blocker] check env_asked_badly isApplicable threw (fail-open → skip"));
  // Again at once: the same failures are not logged twice within 30 minutes.
  test::waitRethrow(runAll({broken}, context));
  EXPECT_EQ(logs.count("check env_broken threw"), 1);
  // Once the half hour has passed on the fake clock, the same failure may be written again, which
  // takes the count to 2.
  clock_.advance(30min);
  test::waitRethrow(runAll({broken}, context));
  EXPECT_EQ(logs.count("check env_broken threw"), 2);
}

TEST_F(EnvBlockerTest, GettersThatThrowGiveNothing) {
  EnvBlockerContext::Getters getters;
  // A getter that throws and one that was never set, as for coreStatus, both read as an empty
  // optional. The failure stays with its own getter: started still gives its value.
  getters.conflict = []() -> std::optional<ConflictState> { throw std::runtime_error("x"); };
  getters.started = [] { return std::optional(true); };
  EnvBlockerContext context(getters);
  EXPECT_EQ(context.conflict(), std::nullopt);
  EXPECT_EQ(context.coreStatus(), std::nullopt);
  EXPECT_EQ(context.started(), std::optional(true));
}

}  // namespace
}  // namespace quorvex
