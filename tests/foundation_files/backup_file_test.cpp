// The replace-with-backup writer with real files: a replace leaves neither
// staging file nor backup, a failure after the old file became the backup
// puts it back, a lone backup is restored, and a reader restoring a backup
// never undoes a save that raced it.
#include "foundation/files/backup_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include "foundation/files/file_system_error.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

QByteArray readBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

QStringList fileNames(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Real file operations whose rename fails for a chosen source.
struct FailingRenameOps : FileOps {
  std::function<bool(const QString& from)> fails;
  void rename(const QString& from, const QString& to) override {
    if (fails && fails(from)) throwErrno(QStringLiteral("rename failed"), to, EIO);
    FileOps::rename(from, to);
  }
};

class BackupReplaceTest : public TempHomeTest {
 protected:
  QString path() const { return home_.root() + "/profiles/1.bin"; }
};

TEST_F(BackupReplaceTest, ReplacesAndLeavesNeitherStagingNorBackup) {
  FileOps ops;
  writeFileWithBackupSync(ops, path(), "first");
  writeFileWithBackupSync(ops, path(), "second");
  EXPECT_EQ(readBytes(path()), "second");
  EXPECT_EQ(fileNames(QFileInfo(path()).path()), QStringList{"1.bin"});
}

TEST_F(BackupReplaceTest, FailureAfterTheOldFileBecameTheBackupPutsItBack) {
  FileOps plain;
  writeFileWithBackupSync(plain, path(), "old");
  FailingRenameOps failing;
  // The staging file's rename onto the target fails.
  failing.fails = [](const QString& from) { return from.endsWith(".tmp"); };
  EXPECT_THROW(writeFileWithBackupSync(failing, path(), "new"), FileSystemError);
  EXPECT_EQ(readBytes(path()), "old");
  EXPECT_FALSE(QFileInfo::exists(path() + ".bak"));
}

TEST_F(BackupReplaceTest, ALeftOverBackupIsRestoredBeforeTheNextReplace) {
  writeBytes(path() + ".bak", "survivor");
  writeBytes(path() + ".tmp", "half");
  FileOps ops;
  EXPECT_TRUE(restoreFromBackupSync(ops, path()));
  EXPECT_EQ(readBytes(path()), "survivor");
  EXPECT_FALSE(restoreFromBackupSync(ops, path())) << "nothing left to restore";

  QFile::rename(path(), path() + ".bak");
  writeFileWithBackupSync(ops, path(), "next");
  EXPECT_EQ(readBytes(path()), "next");
  EXPECT_EQ(fileNames(QFileInfo(path()).path()), QStringList{"1.bin"});
}

// A reader restoring a lone backup must never undo a save: a save's replace
// moves the file to ".bak" and then its new file into place, and a reader
// that saw "no file, a backup" just before the second rename would put the
// old backup over the new file.
TEST_F(BackupReplaceTest, AReaderBetweenTheTwoRenamesOfASaveDoesNotUndoIt) {
  FileOps plain;
  writeFileWithBackupSync(plain, path(), "old");

  // The reader's checks pass (no file, a backup) and the save's second
  // rename lands right after them, before the reader renames.
  struct ReaderOps : FileOps {
    std::function<void()> afterBackupSeen;
    std::optional<FileStatus> status(const QString& p) override {
      auto st = FileOps::status(p);
      if (st && p.endsWith(".bak") && afterBackupSeen) std::exchange(afterBackupSeen, {})();
      return st;
    }
  } reader;
  struct SaverOps : FileOps {
    std::function<void(const QString&, const QString&)> onStagingRename;
    void rename(const QString& from, const QString& to) override {
      if (from.endsWith(".tmp") && onStagingRename)
        std::exchange(onStagingRename, {})(from, to);
      else
        FileOps::rename(from, to);
    }
  } saver;
  bool restored = true;
  saver.onStagingRename = [&](const QString& from, const QString& to) {
    reader.afterBackupSeen = [&] { plain.rename(from, to); };
    restored = restoreFromBackupSync(reader, path());
  };
  writeFileWithBackupSync(saver, path(), "new");
  EXPECT_FALSE(restored);
  EXPECT_EQ(readBytes(path()), "new");
  EXPECT_EQ(fileNames(QFileInfo(path()).path()), QStringList{"1.bin"});
}

// The same, for real: reads that restore race saves; every save that has
// returned is what the file holds.
TEST_F(BackupReplaceTest, ReadsRacingSavesNeverUndoOne) {
  FileOps ops;
  writeFileWithBackupSync(ops, path(), "0");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    FileOps readerOps;
    while (!done.load()) restoreFromBackupSync(readerOps, path());
  });
  int undone = 0;
  for (int i = 1; i <= 400; ++i) {
    const QByteArray text = QByteArray::number(i);
    writeFileWithBackupSync(ops, path(), text);
    if (readBytes(path()) != text) ++undone;
  }
  done = true;
  reader.join();
  EXPECT_EQ(undone, 0);
}

}  // namespace
}  // namespace quorvex::test
