/*
 * Reads and writes the running stage through the CurrentStartupStage service of the current
 * AppContext, so both accessors depend on which context is current.
 */
#include "startup/startup_stage.h"

#include <stdexcept>

#include "foundation/app_context.h"

namespace quorvex {

StartupStage currentStartupStage() {
  return AppContext::current().service<CurrentStartupStage>().get();
}

void setStartupStage(StartupStage stage) {
  AppContext::current().service<CurrentStartupStage>().set(stage);
}

void startupFaultPoint(StartupStage stage) {
#ifdef QUORVEX_STARTUP_FAULT_SWITCH
  const QByteArray wanted = qgetenv("QUORVEX_TEST_FAIL_STAGE");
  // With the variable unset or empty, no stage throws; otherwise the text must equal
  // memberName(stage) exactly.
  if (!wanted.isEmpty() && QString::fromLatin1(wanted) == memberName(stage))
    throw std::runtime_error("test fault raised in stage " + wanted.toStdString());
#else
  Q_UNUSED(stage);
#endif
}

}  // namespace quorvex
