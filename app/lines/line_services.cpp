#include "lines/line_services.h"

#include "foundation/app_context.h"
#include "foundation/async/clock.h"

namespace quorvex {

namespace {

QCoro::Task<> runRefresh(std::function<QCoro::Task<>()> refresh) {
  if (!refresh) co_return;
  QCoro::Task<> running = refresh();
  co_await std::move(running);
}

}  // namespace

PolicyRefreshCoordinator::PolicyRefreshCoordinator(AppContext& context)
    : PolicyRefreshCoordinator(context.service<RegionFailoverManager>(),
                               context.service<ClockService>().clock()) {}

PolicyRefreshCoordinator::PolicyRefreshCoordinator(RegionFailoverManager& manager, Clock& clock)
    : manager_(&manager), clock_(&clock) {}

QCoro::Task<> PolicyRefreshCoordinator::refresh() const {
  // The manager's hook is read now, so a later replacement does not reach
  // a fetch already asked for.
  return runRefresh(manager_->refreshPolicy);
}

}  // namespace quorvex
