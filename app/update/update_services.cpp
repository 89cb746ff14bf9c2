#include "update/update_services.h"

#include <QRandomGenerator>

#include "foundation/logging/app_log.h"

namespace quorvex {

UpdateRefreshCoordinator::UpdateRefreshCoordinator()
    : random([](int lo, int hi) { return QRandomGenerator::global()->bounded(lo, hi + 1); }) {}

QCoro::Task<> UpdateRefreshCoordinator::runStartupChecks() {
  appLog(QStringLiteral("[attach] update checks not available yet; skipped"), LogLevel::debug);
  co_return;
}

}  // namespace quorvex
