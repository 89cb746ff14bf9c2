/*
 * Builds the paths of a profile's files and reads a whole file in one blocking call. The path
 * functions only join strings, so a path says nothing about whether the file exists.
 * readWholeFileSync is the default behind ProfileFileReader.
 */
#include "secure_storage/vault/profile_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "foundation/app_context.h"
#include "foundation/async/worker.h"
#include "foundation/files/file_system_error.h"
#include "foundation/logging/app_log.h"
#include "platform/app_paths.h"

namespace quorvex {

QCoro::Task<QString> profilesFolderPath() {
  const SharedTask<QString> support = AppPaths::instance().supportDirPath();
  const QString folder = co_await support;
  co_return folder + QStringLiteral("/profiles");
}

QString profileBinPath(const QString& profilesFolder, qint64 id) {
  return profilesFolder + u'/' + QString::number(id) + QStringLiteral(".bin");
}

QString profileRawBinPath(const QString& profilesFolder, qint64 id) {
  return profilesFolder + u'/' + QString::number(id) + QStringLiteral(".raw.bin");
}

QString legacyYamlPath(const QString& profilesFolder, qint64 id) {
  return profilesFolder + u'/' + QString::number(id) + QStringLiteral(".yaml");
}

// A missing file gives nothing; every other failure throws. A symbolic link as the last path part
// fails to open and so throws too.
std::optional<QByteArray> readWholeFileSync(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // Without blocking: a FIFO in the file's place must not hang the worker.
  const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throwErrno(QStringLiteral("open failed"), path, errno);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throwErrno(QStringLiteral("stat failed"), path, errno);
  // Anything but a regular file, such as a FIFO or a device, is reported with EISDIR.
  if (!S_ISREG(st.st_mode)) throwErrno(QStringLiteral("not a regular file"), path, EISDIR);
  QByteArray out;
  // The size is only a hint for the allocation; the loop reads until the end, so a file that has
  // grown meanwhile is still read on.
  out.reserve(qsizetype(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(QStringLiteral("read failed"), path, errno);
    }
    if (n == 0) break;
    out.append(buffer, qsizetype(n));
  }
  return out;
}

ProfileFileReader::ProfileFileReader() : read_(&readWholeFileSync) {}

}  // namespace quorvex
