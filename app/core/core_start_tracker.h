#pragma once
// The core start now awaited: the connect's wait for a launched core to
// connect back. The user's cancel of a recovery drops that wait, so the
// start ends at once as a quiet abort instead of waiting out its window.
//
//   CoreStartTracker::Pending pending = tracker.beginPendingStart();
//   co_await launchUnlessAbandoned(std::move(launch), pending.abandoned);
//   tracker.endPendingStart(pending.id);
#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>
#include <stdexcept>

#include "foundation/async/shared_task.h"

namespace quorvex {

// The start's wait was dropped before the core connected back.
class StartAbandoned : public std::runtime_error {
 public:
  StartAbandoned() : std::runtime_error("the pending core start is no longer awaited") {}
};

class CoreStartTracker {
 public:
  struct Pending {
    int id = 0;
    // Completes when the start is abandoned.
    SharedTask<void> abandoned;
  };

  // A newer start replaces the pending one: only the newest is awaited.
  Pending beginPendingStart();
  // The start's wait ended on its own; an older id does nothing.
  void endPendingStart(int id);
  // The pending start is no longer awaited; false when none is pending.
  bool abandonPendingStart();
  bool hasPendingStart() const { return pending_.has_value(); }

 private:
  struct Slot {
    int id;
    Completer<void> abandon;
  };
  int nextId_ = 1;
  std::optional<Slot> pending_;
};

// The launch's text, or StartAbandoned when `abandoned` completes first;
// the launch keeps running either way.
QCoro::Task<QString> launchUnlessAbandoned(QCoro::Task<QString> launch, SharedTask<void> abandoned);

}  // namespace quorvex
