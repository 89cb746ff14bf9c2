#pragma once
// Where secure storage keeps its files.
#include <qcoro/qcorotask.h>

#include <QString>

namespace quorvex {

class AppContext;

// The client's support folder; throws when it cannot be resolved.
QCoro::Task<QString> secureStorageSupportDir(AppContext& context);

}  // namespace quorvex
