#pragma once
// The resources page's sync of one geodata file: the core downloads it from
// the configuration's address and answers what went wrong, if anything.
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>

namespace quorvex {

class CoreConnection;

// "" when the core took the file; otherwise the core's reason, or the
// sentence that says no answer came in time (never taken for success).
QCoro::Task<QString> updateGeoFile(std::weak_ptr<CoreConnection> link, QString label, QString fileName);

}  // namespace quorvex
