#pragma once
// Helpers for secure storage tests: the real preferences file and auth.bin
// in the temporary home, and ways to make the real file system refuse.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <mutex>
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

// The real file operations, with refusals a test asks for: renames onto a
// target (how every atomic write ends) and removals of a path. Install with
// home.context().service<FileOpsService>().setOps(ops).
class ScriptedFileOps : public FileOps {
 public:
  static constexpr int kAlways = -1;
  // Refuses the next `count` renames onto `target` (kAlways: until told).
  void failRenamesOnto(const QString& target, int count = kAlways);
  void refuseRemovalOf(const QString& path);
  void allowAll();

  void rename(const QString& from, const QString& to) override;
  void removeFile(const QString& path) override;

 private:
  std::mutex mutex_;
  QString renameTarget_;
  int renameFailures_ = 0;
  QString refusedRemoval_;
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
  // Installs scripted file operations for this home on first use.
  ScriptedFileOps& fileOps();
  QString prefsPath() { return prefsFilePath(home_); }

 private:
  std::shared_ptr<ScriptedFileOps> ops_;
};

}  // namespace quorvex::test
