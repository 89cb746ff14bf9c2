#include "diagnostics/local_rescue.h"

#include "foundation/logging/app_log.h"

namespace quorvex {

QCoro::Task<> LocalRescue::cacheDialogAndExit() {
  appLog(QStringLiteral("[attach] cache dialog not available yet; skipped"), LogLevel::debug);
  co_return;
}

QCoro::Task<bool> LocalRescue::checkLocalRescue() {
  co_return false;
}

}  // namespace quorvex
