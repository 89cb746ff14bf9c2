#pragma once
// What start-up hands the failure screen when a phase threw, and the place
// the root names the screen's maker before the phases run (views live on
// the screens floor).
//
//   context.service<StartupErrorScreenFactory>().build = [](StartupErrorScreenInput in, auto onExit) { ... };
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "diagnostics/startup_failure.h"
#include "foundation/port_audit.h"

namespace quorvex {

struct StartupErrorScreenInput {
  QString error;
  QString stackTrace;
  std::optional<StartupFailureAnalysis> analysis;
  std::optional<QString> dataDir;
};

struct StartupErrorScreenFactory {
  // A top-level window; `onExit` is the terminal exit.
  std::function<QWidget*(StartupErrorScreenInput input, std::function<void()> onExit)> build;
  QV_PORTS(build)
};

}  // namespace quorvex
