#include "update/update_services.h"

#include <QRandomGenerator>

namespace quorvex {

UpdateRefreshCoordinator::UpdateRefreshCoordinator()
    : random([](int lo, int hi) { return QRandomGenerator::global()->bounded(lo, hi + 1); }) {}

}  // namespace quorvex
