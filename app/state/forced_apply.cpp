/*
 * Turns a weakly held controller into a forced profile apply, either left running with its failure
 * logged or awaited for its outcome.
 */
#include "state/forced_apply.h"

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "state/app_controller.h"

namespace quorvex {

namespace {

// The controller is held by value in the coroutine frame, so it stays alive until the apply ends.
QCoro::Task<> applyQuietly(std::shared_ptr<AppController> controller, QString failureLine) {
  try {
    ApplyOptions options;
    options.force = true;
    options.silence = true;
    auto applying = controller->applyProfile(std::move(options));
    co_await std::move(applying);
  } catch (...) {
    appLog(failureLine + describeException(std::current_exception()), LogLevel::warning);
  }
}

}  // namespace

void reapplyQuietly(std::weak_ptr<AppController> weak, QString failureLine) {
  auto controller = weak.lock();
  if (!controller) return;
  // QCoro tasks start at once, and dropping the returned one does not cancel it.
  applyQuietly(std::move(controller), std::move(failureLine));
}

QCoro::Task<ConfigApplyOutcome> applyForced(std::weak_ptr<AppController> weak) {
  auto controller = weak.lock();
  if (!controller) co_return ConfigApplyOutcome::notApplied;
  ApplyOptions options;
  options.force = true;
  auto applying = controller->applyProfile(std::move(options));
  const ConfigApplyReceipt receipt = co_await std::move(applying);
  co_return receipt.outcome;
}

bool isAppliedOutcome(ConfigApplyOutcome outcome) {
  // Any other outcome, notApplied included, counts as false.
  return outcome == ConfigApplyOutcome::appliedHandoff || outcome == ConfigApplyOutcome::appliedLegacy;
}

}  // namespace quorvex
