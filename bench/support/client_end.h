#pragma once
// The end of an assembled client a benchmark built as main() does: the
// start-up's own shutdown, then the parts in the order main() lets them go.
#include <qcoro/qcorotask.h>

#include <memory>

#include "foundation/app_context.h"
#include "root/client_root.h"
#include "shell/main_window.h"
#include "spin_until.h"
#include "startup/startup_sequence.h"

namespace quorvex {

inline void endAssembledClient(std::unique_ptr<AppContext>& context, std::unique_ptr<MainWindow>& window,
                               std::unique_ptr<ClientRoot>& root, std::unique_ptr<StartupSequence>& sequence) {
  bool stopped = false;
  [](StartupSequence* s, bool* done) -> QCoro::Task<> {
    co_await s->shutdown();
    *done = true;
  }(sequence.get(), &stopped);
  spinUntil([&] { return stopped; }, 15000);
  root.reset();
  sequence.reset();
  window.reset();
  spinUntil([] { return false; }, 300);
  context.reset();
}

}  // namespace quorvex
