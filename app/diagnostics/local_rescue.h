#pragma once
// The local rescue as start-up and the gate ask it: a preferences file that
// could not be opened, and a rescue that takes the screen over. Until the
// diagnostics are built it finds nothing and takes nothing over.
//
//   LocalRescue& rescue = context.service<LocalRescue>();
//   if (co_await rescue.checkLocalRescue()) co_return;  // it owns the screen
#include <qcoro/qcorotask.h>

namespace quorvex {

class LocalRescue {
 public:
  // True when the preferences store could not be opened at start.
  bool cacheCorrupt() const { return false; }
  // Asks whether to clear the cache, then exits.
  QCoro::Task<> cacheDialogAndExit();
  // True when the rescue took over the screen (it resumed an interrupted
  // rescue or routed to the error view).
  QCoro::Task<bool> checkLocalRescue();
};

}  // namespace quorvex
