#pragma once
// The core's own memory as the tools page and the diagnosis show it, and
// the collection the user can ask for. Both ask only a connected core, and
// wait at most 10 s for its answer.
#include <qcoro/qcorotask.h>

#include <QString>

namespace quorvex {

class AppContext;

// The core's resident memory as its text, "" while the core link is down or
// the answer holds no figure.
QCoro::Task<QString> coreMemoryText(AppContext* context);
// Nothing while the core link is down.
QCoro::Task<> forceCoreGc(AppContext* context);

}  // namespace quorvex
