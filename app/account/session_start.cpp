/*
 * Keeps the steps that subsystems register for a session start and runs them place by place. Plain
 * steps are wrapped as coroutines, so both kinds share one loop, one time budget and one way of
 * handling failures. The step list and the set of places already reported as empty stay between
 * runs.
 */
#include "account/session_start.h"

#include "foundation/async/budget.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {
constexpr std::chrono::milliseconds kAwaitedStepBudget{10'000};
}  // namespace

void SessionStartSteps::add(SessionStartStep place, QString name, std::function<void()> step) {
  // The wrapper never suspends, so a plain step holds the loop until it returns; the budget cannot
  // cut it short.
  addAwaited(place, std::move(name), [step = std::move(step)]() -> QCoro::Task<> {
    if (step) step();
    co_return;
  });
}

void SessionStartSteps::addAwaited(SessionStartStep place, QString name,
                                   std::function<QCoro::Task<>()> step) {
  entries_.add(place, std::move(name), std::move(step));
}

QStringList SessionStartSteps::steps() const { return entries_.names(); }

QCoro::Task<> SessionStartSteps::run() {
  // Copied: a step may add steps, never under the loop.
  const auto entries = entries_.entries();
  // Walks the enum by number, which relies on its values running from 0 without gaps.
  for (int place = 0; place < static_cast<int>(enumCount<SessionStartStep>); ++place) {
    const auto here = static_cast<SessionStartStep>(place);
    bool taken = false;
    for (const auto& e : entries) {
      if (e.place != here) continue;
      // Set before the check for an empty callable, so a place with an empty step still counts as
      // built.
      taken = true;
      try {
        if (!e.value) continue;
        // A step that never answers must not hold the session's start: after
        // its budget the next place runs and the step ends in the background.
        auto running = withBudget<void>(e.value(), kAwaitedStepBudget);
        BudgetResult<void> r = co_await std::move(running);
        if (r.timedOut())
          appLog(QStringLiteral("[session-start] %1 still running after %2s; going on, it ends in the background")
                     .arg(e.name)
                     .arg(std::chrono::duration_cast<std::chrono::seconds>(kAwaitedStepBudget).count()),
                 LogLevel::warning);
        else
          r.rethrowIfFailed();
      } catch (...) {
        appLog(QStringLiteral("[session-start] %1 failed (continue): %2")
                   .arg(e.name, describeException(std::current_exception())),
               LogLevel::warning);
      }
    }
    if (!taken && !toldNotBuilt_.contains(place)) {
      toldNotBuilt_.insert(place);
      appLog(QStringLiteral("[session-start] %1: not built").arg(memberName(here)), LogLevel::debug);
    }
  }
}

}  // namespace quorvex
