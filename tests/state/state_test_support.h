#pragma once
// Small helpers of the state tests: counting a holder's notifications.
#include "state/state_holder.h"
#include "support/eventually.h"

namespace quorvex::test {

template <class H>
struct Notifications {
  explicit Notifications(const H& holder)
      : handle(holder.listen([this](const auto&, const auto&) { ++count; })) {}
  int count = 0;
  ListenHandle handle;
};

}  // namespace quorvex::test
