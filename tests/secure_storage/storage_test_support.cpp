#include "storage_test_support.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "foundation/paths/app_paths.h"

namespace quorvex::test {

QString prefsFilePath(TempHome& home) {
  return home.supportDir() + "/shared_preferences.json";
}

void writePrefsFile(TempHome& home, const Json& entries) {
  Json file = Json::object();
  for (auto it = entries.begin(); it != entries.end(); ++it) file["quorvex." + it.key()] = *it;
  QDir().mkpath(home.supportDir());
  writeFileBytes(prefsFilePath(home), QByteArray::fromStdString(file.dump()));
}

Json readPrefsFile(TempHome& home) {
  const QByteArray bytes = readFileBytes(prefsFilePath(home));
  Json out = Json::object();
  if (bytes.isEmpty()) return out;
  const Json file = Json::parse(bytes.toStdString());
  for (auto it = file.begin(); it != file.end(); ++it) {
    const std::string& key = it.key();
    if (key.rfind("quorvex.", 0) == 0) out[key.substr(8)] = *it;
  }
  return out;
}

QByteArray readFileBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

void writeFileBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

namespace {
bool setImmutable(const QString& path, bool on) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}
}  // namespace

ImmutableDir::ImmutableDir(const QString& path) : path_(path) {
  ok_ = setImmutable(path, true);
}

ImmutableDir::~ImmutableDir() {
  release();
}

void ImmutableDir::release() {
  if (ok_) setImmutable(path_, false);
  ok_ = false;
}

void settleFolderLookups(TempHome& home) {
  if (!home.context().has<AppPaths>()) return;
  const SharedTask<QString> downloads = home.context().service<AppPaths>().downloadsFolder();
  try {
    await(downloads.wait());
  } catch (...) {
    // Only its end matters here.
  }
}

void RefusingRemoveOps::removeFile(const QString& path) {
  if (refuse_(path)) throwErrno(QStringLiteral("remove refused"), path, EPERM);
  FileOps::removeFile(path);
}

}  // namespace quorvex::test
