#pragma once
// Waits for a shared result within a time limit. The result keeps running
// past the limit and nobody hears of its late end.
//
// Written with every argument in a named local: GCC 12 destroys some
// temporaries of a co_await operand twice (a lambda turned into a
// std::function, for one), so co_await operands here are plain tasks.
#include <chrono>

#include "foundation/async/budget.h"
#include "foundation/async/shared_task.h"

namespace quorvex::core_detail {

template <class T>
QCoro::Task<BudgetResult<T>> waitShared(SharedTask<T> shared, std::chrono::milliseconds budget) {
  QCoro::Task<T> waiting = shared.wait();
  LateHandler<T> ignoreLate = [](BudgetResult<T>) {};
  QCoro::Task<BudgetResult<T>> race =
      withBudget<T>(std::move(waiting), budget, std::move(ignoreLate));
  BudgetResult<T> result = co_await race;
  co_return result;
}

}  // namespace quorvex::core_detail
