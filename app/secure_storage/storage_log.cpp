#include "secure_storage/storage_log.h"

#include <QDebug>

namespace quorvex {

void storageLog(const QString& message, StorageLogLevel level) {
  switch (level) {
    case StorageLogLevel::debug:
      qDebug().noquote() << message;
      break;
    case StorageLogLevel::info:
      qInfo().noquote() << message;
      break;
    case StorageLogLevel::warning:
      qWarning().noquote() << message;
      break;
    case StorageLogLevel::error:
      qCritical().noquote() << message;
      break;
  }
}

}  // namespace quorvex
