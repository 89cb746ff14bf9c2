#pragma once
// The one guarded dispatcher behind every back handler, and the exit hooks
// that decide whether a back at the home root ends in the terminal exit.
//
//   auto outcome = co_await dispatchBackPressGuarded("home-root", [] () -> QCoro::Task<> { ... });
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>

#include "foundation/port_audit.h"
#include "models/enums/screen_enums.h"

namespace quorvex {

// Whether start-up recorded an attach failure, and its terminal exit.
struct ExitHooks {
  std::function<bool()> isTerminal;
  std::function<void()> runTerminalExit;
  QV_PORTS(isTerminal, runTerminalExit)
};

// Awaits the action: completed; a throw logs the "[back-nav] <who> dispatch
// threw …" warning and is abandoned (never handed to a platform default).
QCoro::Task<BackDispatchOutcome> dispatchBackPressGuarded(QString who,
                                                          std::function<QCoro::Task<>()> action);

// `read()`, or `fallback` (logged) when the read throws.
ExitHooks readBackNavSeamSafely(const std::function<ExitHooks()>& read, const ExitHooks& fallback);

}  // namespace quorvex
