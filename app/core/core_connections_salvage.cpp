/*
 * Runs one connections fetch under a time budget and turns its end into calls on the sampler: a
 * publish, or a failure count with a warning. The sampler is held only weakly during the wait. Its
 * generation is read before and after, so a result for a destroyed or restarted sampler is
 * dropped.
 */
#include "core/core_connections_salvage.h"

#include "foundation/async/budget.h"
#include "foundation/async/clock.h"

namespace quorvex {

ConnectionSalvageTarget::~ConnectionSalvageTarget() = default;

QCoro::Task<> salvageConnectionsFetch(std::weak_ptr<ConnectionSalvageTarget> sampler,
                                      QCoro::Task<ConnectionsFetch> fetch) {
  auto target = sampler.lock();
  if (!target) co_return;
  const int generation = target->generation();
  Clock& clock = appClock();
  const qint64 startedMs = clock.monotonicMs();
  // Released before the wait, so a hanging fetch does not keep the sampler alive.
  target.reset();

  LateHandler<ConnectionsFetch> ignoreLate = [](BudgetResult<ConnectionsFetch>) {};
  auto race = withBudget<ConnectionsFetch>(std::move(fetch), kSalvageWait, std::move(ignoreLate));
  BudgetResult<ConnectionsFetch> end = co_await race;

  target = sampler.lock();
  if (!target || target->generation() != generation) co_return;
  const bool slow = clock.monotonicMs() - startedMs >= kSlowFetch.count();
  if (end.ok() && end.value->ok) {
    target->setSlowFetch(false);
    if (target->isActive()) target->publish(std::move(end.value->connections));
    co_return;
  }
  // A quick failure leaves the flag as it was; only a good fetch clears it.
  if (slow) target->setSlowFetch(true);
  if (!target->isActive()) co_return;
  target->countFailure();
  if (end.timedOut())
    target->warn(QStringLiteral(
        "fetch exceeded 25s salvage timeout; transport gate stays closed until the fetch settles"));
  else if (end.failed())
    target->warn(QStringLiteral("fetch threw: ") + end.errorMessage + u'\n');
}

}  // namespace quorvex
