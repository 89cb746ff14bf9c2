#pragma once
// The stage of start-up that is running, and the phase runner that records
// it. The failure path reads the stage as the place where start-up stopped.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>

#include "database/db_guard.h"
#include "models/enums/startup_enums.h"

namespace quorvex {

class AppContext;

StartupStage currentStartupStage();
void setStartupStage(StartupStage stage);

// Sets the stage, then runs the body; does not catch.
template <class T>
QCoro::Task<T> runStartupPhase(StartupStage stage, std::function<QCoro::Task<T>()> body) {
  setStartupStage(stage);
  co_return co_await body();
}

// Test builds only: throws when QUORVEX_TEST_FAIL_STAGE names `stage`.
// Elsewhere it does nothing.
void startupFaultPoint(StartupStage stage);

}  // namespace quorvex
