#pragma once
// Helpers for secure storage tests: the real preferences file and auth.bin
// in the temporary home, and ways to make the real file system refuse.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>

#include "foundation/files/file_ops.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {

using Json = nlohmann::ordered_json;

QString prefsFilePath(TempHome& home);
// Writes the preferences file before the store opens; keys without prefix.
void writePrefsFile(TempHome& home, const Json& entries);
// The entries on disk, prefix stripped.
Json readPrefsFile(TempHome& home);

QByteArray readFileBytes(const QString& path);
void writeFileBytes(const QString& path, const QByteArray& bytes);

// Marks a folder immutable for its lifetime, so that nothing in it can be
// created, renamed or removed, also for root. ok() is false where the file
// system does not support it.
class ImmutableDir {
 public:
  explicit ImmutableDir(const QString& path);
  ~ImmutableDir();
  bool ok() const { return ok_; }
  void release();

 private:
  QString path_;
  bool ok_ = false;
};

// The file operations with a rule that refuses removals of chosen paths.
class RefusingRemoveOps : public FileOps {
 public:
  explicit RefusingRemoveOps(std::function<bool(const QString&)> refuse)
      : refuse_(std::move(refuse)) {}
  void removeFile(const QString& path) override;

 private:
  std::function<bool(const QString&)> refuse_;
};

template <class T>
T await(QCoro::Task<T> task) {
  return waitRethrow(std::move(task));
}

// Lets the context's folder lookups finish (the downloads lookup runs a
// child process) so that none outlives the test's context.
void settleFolderLookups(TempHome& home);

// A temporary home whose folder lookups are settled before it goes.
class StorageHome : public TempHome {
 public:
  ~StorageHome() { settleFolderLookups(*this); }
};

class StorageHomeTest : public TempHomeTest {
 protected:
  void TearDown() override { settleFolderLookups(home_); }
};

}  // namespace quorvex::test
