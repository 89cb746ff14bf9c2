/*
 * Builds the text that FileSystemError hands to std::runtime_error, and gets the errno back out of
 * a caught exception. The text is put together once, at construction, so path and errno survive
 * where what() alone is passed on.
 */
#include "foundation/files/file_system_error.h"

#include <cstring>

namespace quorvex {

namespace {
std::string describe(const QString& message, const QString& path, int osError) {
  QString text = QStringLiteral("FileSystemError: ") + message;
  // Message "Read failed", path /a and errno 5 give "FileSystemError: Read failed, path = '/a' (OS
  // Error: ..., errno = 5)"; an empty path or a zero errno drops its part.
  if (!path.isEmpty()) text += QStringLiteral(", path = '%1'").arg(path);
  if (osError != 0) {
    text += QStringLiteral(" (OS Error: %1, errno = %2)")
                .arg(QString::fromLocal8Bit(std::strerror(osError)))
                .arg(osError);
  }
  return text.toStdString();
}
}  // namespace

// The base is built before the members, so describe() still reads the parameters before they are
// moved from.
FileSystemError::FileSystemError(QString message, QString path, int osError)
    : std::runtime_error(describe(message, path, osError)),
      message_(std::move(message)),
      path_(std::move(path)),
      osError_(osError) {}

int osErrorOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const FileSystemError& e) {
    return e.osError();
  } catch (...) {
    // Not a file-system error: it has no OS error code.
  }
  return 0;
}

void throwErrno(const QString& message, const QString& path, int err) {
  throw FileSystemError(message, path, err);
}

}  // namespace quorvex
