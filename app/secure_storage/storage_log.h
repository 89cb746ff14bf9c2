#pragma once
// One door from secure storage to the app logger. Until the logger lands it
// writes to the Qt message handlers; callers never pass key or token values.
#include <QString>
#include <exception>

namespace quorvex {

enum class StorageLogLevel { debug, info, warning, error };

void storageLog(const QString& message, StorageLogLevel level = StorageLogLevel::info);

// The message of a caught failure, for log lines.
QString errorText(const std::exception_ptr& error);

}  // namespace quorvex
