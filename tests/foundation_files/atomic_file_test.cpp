/*
 * Exercises replacing a file by way of a temporary file beside it, using a real file system under
 * a temporary home. Faults come from a scripted set of file operations that fails a chosen step
 * with a chosen errno and records what was called; the awaited functions pick up the installed
 * set, while a writer built in a test is given its set directly. The tests then read the target
 * back and list its folder, so that lost content and stray temporary files both show. The last
 * test stands apart and checks how stored date texts are parsed.
 */
#include "foundation/files/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>

#include "scripted_file_ops.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using test::eventually;
using test::Op;

// An unreadable file gives a marker instead of empty bytes, because an empty file is a valid
// result in these tests.
QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll();
}

// The folder must exist already, since opening a file does not create it. A failed assertion
// leaves this helper only, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// Hidden entries are included so that no leftover escapes the comparison, and sorting by name
// makes the list comparable.
QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

class AtomicFileTest : public test::TempHomeTest {
 protected:
  // Only a path: a test that needs the folder creates it first.
  QString dir() const { return home_.root() + "/state"; }
  QString target() const { return dir() + "/local_rescue_pending.json"; }
};

TEST_F(AtomicFileTest, WritesThroughAMissingFolderChainAsAPrivateFile) {
  const QString deep = home_.root() + "/a/b/c/marker.json";
  // The value holds a character outside ASCII, which takes three bytes in UTF-8, so a wrong
  // encoding would change the bytes read back.
  test::waitRethrow(writeStringAtomically(deep, QStringLiteral("{\"k\":\"值\"}")));
  EXPECT_EQ(readAll(deep), QStringLiteral("{\"k\":\"值\"}").toUtf8());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(deep).constData(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(home_.root() + "/a/b/c"), QStringList{"marker.json"});
}

TEST_F(AtomicFileTest, ReplacesExistingContentIncludingWithNothing) {
  QDir().mkpath(dir());
  writeFile(target(), "old content that is longer");
  test::waitRethrow(writeBytesAtomically(target(), "new"));
  EXPECT_EQ(readAll(target()), "new");
  // A null string is written as an empty file; it neither fails nor leaves the former content.
  test::waitRethrow(writeStringAtomically(target(), QString()));
  EXPECT_EQ(readAll(target()), "");
  EXPECT_EQ(entries(dir()), QStringList{"local_rescue_pending.json"});
}

// Whatever step fails, the old content survives and no temporary file stays.
// A rename is only durable once its folder is flushed: the writer flushes
// the target's folder after the rename; a flush that fails is logged, and
// the new content (already in place) is kept.
TEST_F(AtomicFileTest, FolderIsFlushedAfterTheRename) {
  QDir().mkpath(dir());
  auto ops = std::make_shared<test::ScriptedFileOps>();
  AtomicFileWriter writer(ops);
  writer.writeBytes(target(), "one");
  const auto history = ops->history();
  // Gives the position of the first call of a step, or -1 if there was none.
  auto at = [&](Op op) {
    for (size_t i = 0; i < history.size(); ++i)
      if (history[i].first == op) return static_cast<int>(i);
    return -1;
  };
  // Has to be an assertion that stops the test, as -1 would be used as an index two lines below.
  ASSERT_GE(at(Op::syncFolder), 0);
  EXPECT_GT(at(Op::syncFolder), at(Op::rename));
  EXPECT_EQ(history[at(Op::syncFolder)].second, dir());

  // Set after the first write, so that only the second one meets the failing flush.
  ops->failWith(Op::syncFolder, EIO);
  test::LogCapture logs;
  EXPECT_NO_THROW(writer.writeBytes(target(), "two"));
  EXPECT_EQ(readAll(target()), "two");
  EXPECT_TRUE(logs.contains("[atomic-file] folder flush failed", LogLevel::warning));
}

// Leftovers of writers that died are swept; a live writer's file, other
// files and folders stay.
TEST_F(AtomicFileTest, SweepRemovesOnlyLeftoversOfWritersThatAreGone) {
  QDir().mkpath(dir());
  AtomicFileWriter writer;
  // A name from the writer itself carries the pid of this process, which is running, so the sweep
  // must take the file as in use.
  const QString live = writer.makeTempName(target());
  // The fields after .tmp are pid, a 16-digit number, a counter and hex digits. This pid lies
  // above the largest one Linux gives out, so its writer cannot be running.
  const QString gone = target() + ".tmp.999999999.1700000000000000.4.ab12cd";
  // The last two do not have the full form: one lacks the number fields, the other ends in letters
  // that are not hex digits.
  const QStringList kept = {live, target(), target() + ".tmp.x", target() + ".tmp.12.3.4.xyz"};
  for (const QString& path : QStringList{gone} + kept) writeFile(path, "x");
  // The name fits a dead writer's leftover, but it is a folder, and the sweep takes files only.
  QDir().mkpath(target() + ".tmp.999999999.1.2.ab");
  FileOps ops;
  EXPECT_EQ(sweepAtomicWriteLeftovers(ops, dir()), 1);
  EXPECT_FALSE(QFile::exists(gone));
  for (const QString& path : kept) EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
  EXPECT_TRUE(QDir(target() + ".tmp.999999999.1.2.ab").exists());
  EXPECT_EQ(sweepAtomicWriteLeftovers(ops, home_.root() + "/missing"), 0);
}

TEST_F(AtomicFileTest, FailedStepLeavesTargetIntactAndNoTemporaryFile) {
  struct Case {
    Op op;
    int err;
  };
  // The steps run from creating the temporary file to renaming it, so the failure strikes both
  // before that file exists and after it is complete.
  for (const Case& c :
       {Case{Op::writeAll, ENOSPC}, Case{Op::writeAll, EDQUOT}, Case{Op::syncFile, EIO},
        Case{Op::closeFile, EIO}, Case{Op::rename, EXDEV}, Case{Op::createExclusive, EACCES}}) {
    SCOPED_TRACE(int(c.op));
    // Each case starts from a folder with just the old file, so a leftover found at the end
    // belongs to this case.
    QDir(dir()).removeRecursively();
    QDir().mkpath(dir());
    writeFile(target(), "old");
    auto ops = test::installScriptedFileOps();
    // The count of 1 spends the failure on the first call of that step; without a count it would
    // repeat.
    ops->failWith(c.op, c.err, 1);
    try {
      test::waitRethrow(writeBytesAtomically(target(), "new"));
      ADD_FAILURE() << "write reported success";
    } catch (const FileSystemError& e) {
      EXPECT_EQ(e.osError(), c.err);
      // The message must carry the number too: on Linux ENOSPC is 28, so that case looks for
      // "errno = 28".
      EXPECT_TRUE(e.text().contains(QStringLiteral("errno = %1").arg(c.err))) << e.what();
    }
    EXPECT_EQ(readAll(target()), "old");
    EXPECT_EQ(entries(dir()), QStringList{"local_rescue_pending.json"});
  }
}

// A file with one fixed temporary name: an interrupted write's leftover in
// that name (a planted link too) goes first, and a failure of any step keeps
// the old content and leaves no temporary file.
TEST_F(AtomicFileTest, FixedTemporaryNameReplacesItsLeftoverAndCleansUpAfterFailures) {
  const QString temp = target() + ".tmp";
  // Lies outside the listed folder. Writing through the planted link would turn its content into
  // "new".
  const QString victim = home_.root() + "/victim";
  struct Case {
    const char* name;
    const char* leftover;  // "", "file" or "link"
    // Empty means that the write is expected to succeed.
    std::optional<Op> failing;
  };
  const Case cases[] = {
      {"no leftover", "", std::nullopt},
      {"leftover file", "file", std::nullopt},
      {"leftover link", "link", std::nullopt},
      {"write fails", "file", Op::writeAll},
      {"fsync fails", "", Op::syncFile},
      {"rename fails", "", Op::rename},
  };
  for (const Case& c : cases) {
    QDir(dir()).removeRecursively();
    QDir().mkpath(dir());
    writeFile(target(), "old");
    writeFile(victim, "keep me");
    // The conversion to std::string compares the characters; two plain char pointers would be
    // compared by address.
    if (c.leftover == std::string("file")) writeFile(temp, "left by a crash");
    if (c.leftover == std::string("link")) {
      ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(temp).constData()),
                0);
    }
    auto ops = std::make_shared<test::ScriptedFileOps>();
    if (c.failing) ops->failWith(*c.failing, EIO, 1);
    AtomicFileWriter writer(ops);
    if (c.failing) {
      EXPECT_THROW(writer.writeBytesVia(target(), temp, "new"), FileSystemError) << c.name;
      EXPECT_EQ(readAll(target()), "old") << c.name;
    } else {
      writer.writeBytesVia(target(), temp, "new");
      EXPECT_EQ(readAll(target()), "new") << c.name;
    }
    EXPECT_EQ(entries(dir()), QStringList{"local_rescue_pending.json"}) << c.name;
    EXPECT_EQ(readAll(victim), "keep me") << c.name;
  }
}

TEST_F(AtomicFileTest, GivesUpAfterEightTakenNamesButNotOnOtherFailures) {
  QDir().mkpath(dir());
  auto ops = test::installScriptedFileOps();
  // Without a count each attempt finds its name taken, which drives the writer to its limit.
  ops->failWith(Op::createExclusive, EEXIST);
  try {
    test::waitRethrow(writeBytesAtomically(target(), "x"));
    ADD_FAILURE() << "write reported success";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.message(), "could not allocate an exclusive temp name after 8 attempts");
    EXPECT_EQ(e.path(), target());
  }
  EXPECT_EQ(ops->calls(Op::createExclusive), 8);

  // Every attempt made a fresh name of the documented form.
  const QRegularExpression form(
      QRegularExpression::escape(target()) +
      QStringLiteral(R"(\.tmp\.%1\.\d{16}\.(\d+)\.[0-9a-f]{1,8}$)").arg(::getpid()));
  // Names are recorded for refused creations as well, so all eight can be inspected here.
  const auto names = ops->created();
  ASSERT_EQ(names.size(), 8u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto m = form.match(names[i]);
    ASSERT_TRUE(m.hasMatch()) << names[i].toStdString();
    if (i > 0) {
      // The captured group is the counter, which rises by one per attempt: a first name with 41
      // would be followed by 42, and the eighth would have 48.
      EXPECT_EQ(m.captured(1).toULongLong(),
                form.match(names[i - 1]).captured(1).toULongLong() + 1);
    }
  }

  auto denied = test::installScriptedFileOps();
  // EACCES does not say that the name is taken, so another name would not help and a single
  // attempt is made.
  denied->failWith(Op::createExclusive, EACCES);
  EXPECT_THROW(test::waitRethrow(writeBytesAtomically(target(), "x")), FileSystemError);
  EXPECT_EQ(denied->calls(Op::createExclusive), 1);
}

TEST_F(AtomicFileTest, TargetIsADirectoryFailsWithoutLeftovers) {
  // The target path itself becomes a folder. A file cannot be renamed over it, so the write fails
  // late, with a temporary file to clean up.
  QDir().mkpath(target());
  EXPECT_THROW(test::waitRethrow(writeBytesAtomically(target(), "x")), FileSystemError);
  EXPECT_EQ(entries(dir()), QStringList{"local_rescue_pending.json"});
  EXPECT_TRUE(QFileInfo(target()).isDir());
}

TEST_F(AtomicFileTest, ConcurrentWritersEachLandWholeAndLeaveNoTemporaries) {
  QDir().mkpath(dir());
  // One writer is shared by all threads, so its temporary names must stay distinct between threads
  // as well as between calls.
  const auto writer = atomicFileWriter();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread fills its 4096 bytes with its own letter, from a to h, so a mixture of two
      // writes can be recognised.
      const QByteArray body = QByteArray(4096, char('a' + t));
      for (int i = 0; i < 20; ++i) writer.writeBytes(target(), body);
    });
  }
  for (auto& t : threads) t.join();
  const QByteArray last = readAll(target());
  ASSERT_EQ(last.size(), 4096);
  // The first byte occurring 4096 times means that the whole file came from one thread. Which
  // thread came last is left open.
  EXPECT_EQ(last.count(last.at(0)), 4096);
  EXPECT_EQ(entries(dir()), QStringList{"local_rescue_pending.json"});
}

TEST_F(AtomicFileTest, CreateExclusiveTempFileMakesANewEmptyFileNextToTheTarget) {
  test::LogCapture logs;
  QDir().mkpath(dir());
  const QString a = test::waitRethrow(createExclusiveTempFile(target()));
  const QString b = test::waitRethrow(createExclusiveTempFile(target()));
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.startsWith(target() + ".tmp."));
  EXPECT_EQ(QFileInfo(a).size(), 0);
  test::waitRethrow(deleteTempQuietly(a));
  test::waitRethrow(deleteTempQuietly(a));  // already gone: fine
  EXPECT_FALSE(QFileInfo::exists(a));
  EXPECT_TRUE(QFileInfo::exists(b));
  // The capture spans the whole test, so this also covers deleting the file that was already gone.
  EXPECT_FALSE(logs.contains("[atomic-file]"));
}

// When even the cleanup fails, the caller still gets the write's own
// failure and the leftover is named in a warning.
TEST_F(AtomicFileTest, FailedCleanupIsLoggedAndTheWriteFailureKept) {
  test::LogCapture logs;
  QDir().mkpath(dir());
  auto ops = test::installScriptedFileOps();
  ops->failWith(Op::writeAll, ENOSPC);
  // Neither failure has a count, so the temporary file cannot be removed and must still be there
  // afterwards.
  ops->failWith(Op::removeFile, EBUSY);
  try {
    test::waitRethrow(writeBytesAtomically(target(), "x"));
    ADD_FAILURE() << "write reported success";
  } catch (const FileSystemError& e) {
    // The cleanup failed later with EBUSY, but that must not replace the error that made the write
    // fail.
    EXPECT_EQ(e.osError(), ENOSPC);
  }
  ASSERT_EQ(ops->created().size(), 1u);
  const QString temp = ops->created().front();
  EXPECT_TRUE(QFileInfo::exists(temp));
  EXPECT_TRUE(eventually([&] {
    return logs.contains("[atomic-file] tmp cleanup failed path=" + temp + ": ", LogLevel::warning);
  }));
}

TEST_F(AtomicFileTest, DeleteIfExistsHandlesFilesFoldersAndLinks) {
  const QString root = home_.root() + "/del";
  QDir().mkpath(root + "/full/sub");
  QDir().mkpath(root + "/empty");
  QDir().mkpath(root + "/kept");
  writeFile(root + "/file", "x");
  writeFile(root + "/full/sub/f", "x");
  writeFile(root + "/kept/precious", "x");
  // The link sits inside the folder that is deleted with its contents and points to a sibling, so
  // following it would remove the precious file.
  ASSERT_EQ(::symlink(QFile::encodeName(root + "/kept").constData(),
                      QFile::encodeName(root + "/full/link").constData()),
            0);

  test::waitRethrow(deleteIfExists(root + "/missing"));
  test::waitRethrow(deleteIfExists(root + "/missing", true));
  test::waitRethrow(deleteIfExists(root + "/file"));
  test::waitRethrow(deleteIfExists(root + "/empty"));
  // Without the second argument a folder that is not empty is refused, and the next line checks
  // that its contents were not touched first.
  EXPECT_THROW(test::waitRethrow(deleteIfExists(root + "/full")), FileSystemError);
  EXPECT_TRUE(QFileInfo::exists(root + "/full/sub/f"));
  test::waitRethrow(deleteIfExists(root + "/full", true));
  EXPECT_EQ(entries(root), QStringList{"kept"});
  EXPECT_TRUE(QFileInfo::exists(root + "/kept/precious"));  // the link was not followed
}

TEST(TryParseDateTime, ReadsStoredFormsAndRejectsTheRest) {
  const QDate d(2025, 12, 26);
  struct Case {
    const char* text;
    std::optional<QDateTime> want;
  };
  // Texts without a zone are local time; the others are compared as UTC, so 14:05:09 at +08:00 is
  // 06:05:09 and at -0130 is 15:35:09. Fractions end up as milliseconds: .123456 gives 123 and .5
  // gives 500. February 30 and hour 25 are rejected, not carried over into the next month or day.
  const Case cases[] = {
      {"2025-12-26T14:05:09.123456", QDateTime(d, QTime(14, 5, 9, 123), Qt::LocalTime)},
      {"2025-12-26T14:05:09", QDateTime(d, QTime(14, 5, 9), Qt::LocalTime)},
      {"2025-12-26 14:05", QDateTime(d, QTime(14, 5), Qt::LocalTime)},
      {"2025-12-26", QDateTime(d, QTime(0, 0), Qt::LocalTime)},
      {"2025-12-26T14:05:09.5Z", QDateTime(d, QTime(14, 5, 9, 500), QTimeZone::utc())},
      {"2025-12-26T14:05:09+08:00", QDateTime(d, QTime(6, 5, 9), QTimeZone::utc())},
      {"20251226T140509-0130", QDateTime(d, QTime(15, 35, 9), QTimeZone::utc())},
      {"", std::nullopt},
      {"not a date", std::nullopt},
      {"2025-02-30T00:00:00", std::nullopt},
      {"2025-12-26T25:00:00", std::nullopt},
      {"2025-12-26T14:05:09 junk", std::nullopt},
      {"1766716800", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = tryParseDateTime(QString::fromUtf8(c.text));
    // Stops the test on a mismatch, so both optionals hold a value once the next line is passed.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->toMSecsSinceEpoch(), c.want->toMSecsSinceEpoch());
    // On a machine whose zone is UTC a local and a UTC reading give the same instant, so the kind
    // of time is compared as well.
    EXPECT_EQ(got->timeSpec() == Qt::LocalTime, c.want->timeSpec() == Qt::LocalTime);
  }
}

}  // namespace
}  // namespace quorvex
