/*
 * Locks the weak controller reference for one read and returns a copied value.
 */
#include "state/controller_readers.h"

#include "state/app_controller.h"

namespace quorvex {

std::optional<bool> readStartWanted(const std::weak_ptr<AppController>& controller) {
  auto self = controller.lock();
  if (!self) return std::nullopt;
  // The latch is checked first: a requested start counts before any run time exists.
  if (self->startIntentLatch().latched) return true;
  return self->derived().isStartProvider.value();
}

std::optional<CoreStatus> readCoreStatus(const std::weak_ptr<AppController>& controller) {
  auto self = controller.lock();
  if (!self) return std::nullopt;
  return self->state().coreStatusProvider.value();
}

}  // namespace quorvex
