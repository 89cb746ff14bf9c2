/*
 * Checks that writeNewFileSync creates a file with mode 0600 or throws, and that UniqueFd closes
 * its descriptor once. The first test works on the real file system through FileOps. The others
 * use ScriptedFileOps, which makes a chosen operation fail and counts calls, so errors from fsync
 * or close can be produced on demand.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>

#include "foundation/files/file_ops.h"
#include "scripted_file_ops.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

using test::Op;
using test::ScriptedFileOps;

class NewFileTest : public test::TempHomeTest {
 protected:
  QString path() const { return home_.root() + "/new.bin"; }
  // A file that cannot be opened reads as "<missing>", which keeps it apart from an empty one.
  QByteArray contents() const {
    QFile file(path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
};

TEST_F(NewFileTest, WritesAPrivateFileOnceAndNeverThroughALink) {
  FileOps ops;
  writeNewFileSync(ops, path(), "secret");
  EXPECT_EQ(contents(), "secret");
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(path()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An existing file is never written over.
  try {
    writeNewFileSync(ops, path(), "other");
    ADD_FAILURE() << "an existing file was accepted";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.osError(), EEXIST);
  }
  EXPECT_EQ(contents(), "secret");

  // A link in the file's place is refused, its target untouched.
  const QString target = home_.root() + "/target";
  // The target does not exist, so a write that followed the link would create it and the last
  // check would see that.
  const QString link = home_.root() + "/link.bin";
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
            0);
  EXPECT_THROW(writeNewFileSync(ops, link, "secret"), FileSystemError);
  EXPECT_FALSE(QFile::exists(target));
}

TEST_F(NewFileTest, FailuresCloseTheFileAndLeaveItOnlyWhereAsked) {
  struct Case {
    const char* name;
    Op failing;
    NewFileWrite how;
    bool fileLeft;
    int syncs;
  };
  // A failed write never reaches fsync, hence 0 syncs; a failed close comes after it, hence 1.
  const Case cases[] = {
      {"write fails, file kept", Op::writeAll, {}, true, 0},
      {"write fails, file removed", Op::writeAll, {.removeOnFailure = true}, false, 0},
      {"fsync fails, file kept", Op::syncFile, {}, true, 1},
      {"fsync fails, file removed", Op::syncFile, {.removeOnFailure = true}, false, 1},
      // A failed close is the write's failure too, but what reached the file stays.
      {"close fails", Op::closeFile, {.removeOnFailure = true}, true, 1},
      {"no fsync asked", Op::closeFile, {.sync = false, .removeOnFailure = true}, true, 0},
  };
  for (const Case& c : cases) {
    // A file kept by the case before would make this one end in EEXIST instead of EIO.
    QFile::remove(path());
    ScriptedFileOps ops;
    ops.failWith(c.failing, EIO, 1);
    try {
      writeNewFileSync(ops, path(), "bytes", c.how);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const FileSystemError& e) {
      EXPECT_EQ(e.osError(), EIO) << c.name;
    }
    EXPECT_EQ(QFile::exists(path()), c.fileLeft) << c.name;
    EXPECT_EQ(ops.calls(Op::closeFile), 1) << c.name << ": the descriptor must be closed once";
    EXPECT_EQ(ops.calls(Op::syncFile), c.syncs) << c.name;
  }
}

TEST_F(NewFileTest, AHeldDescriptorIsClosedWhenItsHolderGoes) {
  ScriptedFileOps ops;
  {
    UniqueFd fd(ops, ops.createExclusive(path(), 0600), path());
    ops.writeAll(fd.get(), "x", path());
    UniqueFd moved(std::move(fd));
    // The source gives up the descriptor, so of the two holders going out of scope only one closes
    // it.
    EXPECT_EQ(fd.get(), -1);
  }
  EXPECT_EQ(ops.calls(Op::closeFile), 1);

  // A failing close is reported by close() and swallowed on the way out.
  ops.failWith(Op::closeFile, EIO);
  {
    UniqueFd fd(ops, ops.openForReading(path()), path());
    EXPECT_THROW(fd.close(), FileSystemError);
    // A failed close gives up the descriptor too, so the destructor adds no second call and the
    // count goes from 1 to 2.
    EXPECT_EQ(fd.get(), -1);
  }
  EXPECT_EQ(ops.calls(Op::closeFile), 2);
  {
    UniqueFd fd(ops, ops.openForReading(path()), path());
  }
  EXPECT_EQ(ops.calls(Op::closeFile), 3);
}

}  // namespace
}  // namespace quorvex
