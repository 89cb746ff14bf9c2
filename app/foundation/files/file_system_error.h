#pragma once
// The failure of a file operation: what was attempted, on which path, and the
// operating-system error. Its text carries "path = '<path>'" and
// "errno = <n>" so storage-failure classification can read it back.
#include <QString>
#include <exception>
#include <stdexcept>

namespace quorvex {

class FileSystemError : public std::runtime_error {
 public:
  FileSystemError(QString message, QString path, int osError = 0);

  const QString& message() const { return message_; }
  const QString& path() const { return path_; }
  // errno of the failed call; 0 when the failure has no OS error.
  int osError() const { return osError_; }
  QString text() const { return QString::fromUtf8(what()); }

 private:
  QString message_;
  QString path_;
  int osError_;
};

// errno carried by a FileSystemError; 0 for anything else or nothing.
int osErrorOf(const std::exception_ptr& error);

// Throws FileSystemError for the current errno.
[[noreturn]] void throwErrno(const QString& message, const QString& path, int err);

}  // namespace quorvex
