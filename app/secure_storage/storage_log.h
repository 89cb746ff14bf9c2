#pragma once
// One door from secure storage to the app logger. Until the logger lands it
// writes to the Qt message handlers; callers never pass key or token values.
#include <QString>

namespace quorvex {

enum class StorageLogLevel { debug, info, warning, error };

void storageLog(const QString& message, StorageLogLevel level = StorageLogLevel::info);

}  // namespace quorvex
