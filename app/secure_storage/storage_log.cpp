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

QString errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace quorvex
