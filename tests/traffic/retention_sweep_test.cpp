// The retention sweep over a real folder: which names it takes up per
// round, how the cursor carries a large folder over several rounds, and
// what a cut listing, a vanished file or a failed cursor write do.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"
#include "traffic/retention_sweep.h"

namespace quorvex {
namespace {

using test::LogCapture;
using test::TempHomeTest;

constexpr qint64 kNowMs = 1735689600000;  // 2025-01-01
constexpr qint64 kCutoff = kNowMs - kRetentionWindowMs;

TEST(SweepCursorTest, OnlyAVersionOneCursorWithAStoreNameIsTaken) {
  struct Case {
    QString text;
    std::optional<QString> name;
  } cases[] = {
      {"1|u42.bin", "u42.bin"},
      {"  1|u7.bin.bak \n", "u7.bin.bak"},
      {"1|u7.bin.tmp", "u7.bin.tmp"},
      {"2|u42.bin", std::nullopt},
      {"|u42.bin", std::nullopt},
      {"1|u42.dat", std::nullopt},
      {"1|U42.bin", std::nullopt},
      {"1|u42.bin|x", std::nullopt},
      {"", std::nullopt},
      {"1|ux.bin", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSweepCursor(c.text), c.name) << c.text.toStdString();
}

TEST(SweepCursorTest, TheWindowHoldsTheSmallestNamesAfterTheCursorThenWraps) {
  auto names = [](int from, int to) {
    QStringList out;
    for (int i = from; i < to; ++i) out << QStringLiteral("u%1.bin").arg(i);
    return out;
  };
  // 100 names after the cursor: the 64 smallest, no wrap.
  SweepCandidateWindow a(QStringLiteral("u0999.bin"));
  QStringList many = names(1000, 1100);
  std::reverse(many.begin(), many.end());
  for (const auto& n : many) a.offer(n);
  EXPECT_EQ(a.batch(true), names(1000, 1064));
  EXPECT_FALSE(a.wraps(true));
  // 10 after and more before: with a complete listing the head fills up.
  SweepCandidateWindow b(QStringLiteral("u1500.bin"));
  for (const auto& n : names(1400, 1511)) b.offer(n);
  EXPECT_EQ(b.batch(true), names(1501, 1511) + names(1400, 1454));
  EXPECT_TRUE(b.wraps(true));
  EXPECT_EQ(b.batch(false), names(1501, 1511)) << "an incomplete listing never wraps";
}

class RetentionSweepTest : public TempHomeTest {
 protected:
  QString folder() const { return home_.root() + "/traffic_sample"; }

  void SetUp() override { QDir().mkpath(folder()); }

  void touch(const QString& name, qint64 mtimeMs) {
    QFile f(folder() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = mtimeMs / 1000;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(f.fileName()).constData(), times, 0), 0);
  }
  QStringList files() const { return QDir(folder()).entryList(QDir::Files, QDir::Name); }
  QString cursorText() const {
    QFile f(folder() + "/sweep.cursor");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  RetentionSweepResult round() {
    SweepEnvironment env{ops_, writer_, cursors_, time_, std::nullopt};
    return retentionSweep(env, folder(), kCutoff);
  }

  FileOps ops_;
  AtomicFileWriter writer_{std::make_shared<FileOps>()};
  SweepCursorStore cursors_;
  SweepTime time_ = steadySweepTime();
};

TEST_F(RetentionSweepTest, ALargeFolderIsWorkedThroughOverRounds) {
  for (int i = 0; i < 100; ++i) touch(QStringLiteral("u%1.bin").arg(1000 + i), kCutoff - 1000);
  touch("u05.bin", kNowMs);  // fresh, sorts before the others
  touch("notes.txt", kCutoff - 1);  // not a store file

  RetentionSweepResult r = round();
  EXPECT_EQ(r.matched, 101);
  EXPECT_EQ(r.inspections, 64);
  EXPECT_EQ(r.deleted, 63);
  EXPECT_EQ(r.fresh, 1);
  EXPECT_TRUE(r.hitBudget) << "fewer inspected than matched";
  EXPECT_TRUE(r.cursorCommitted);
  EXPECT_EQ(cursorText(), "1|u1062.bin");

  // A new sweeper (another run) starts from the file's cursor.
  cursors_.remove(folder());
  r = round();
  EXPECT_EQ(r.matched, 38);
  EXPECT_EQ(r.inspections, 38) << "37 after the cursor, then wrapped to the head";
  EXPECT_EQ(r.deleted, 37);
  EXPECT_EQ(r.fresh, 1);
  EXPECT_TRUE(r.wrapped);
  EXPECT_FALSE(r.hitBudget);
  EXPECT_EQ(cursorText(), "1|u05.bin");
  EXPECT_EQ(files(), (QStringList{"notes.txt", "sweep.cursor", "u05.bin"}));
}

TEST_F(RetentionSweepTest, ABadCursorFileStartsAtTheHead) {
  for (const char* name : {"u1.bin", "u2.bin", "u3.bin"}) touch(name, kCutoff + 1000);
  struct Case {
    const char* name;
    QByteArray content;
  } cases[] = {
      {"other version", "2|u2.bin"},
      {"not a store name", "1|u2.dat"},
      {"too long", "1|u2.bin" + QByteArray(260, ' ')},
  };
  for (const auto& c : cases) {
    cursors_.remove(folder());
    QFile f(folder() + "/sweep.cursor");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.content);
    f.close();
    LogCapture logs;
    RetentionSweepResult r = round();
    EXPECT_EQ(r.inspections, 3) << c.name;
    EXPECT_FALSE(r.wrapped) << c.name << ": started at the head";
    EXPECT_TRUE(logs.contains("cursorIn=<head>")) << c.name;
  }
}

TEST_F(RetentionSweepTest, CursorLeftoversWithoutStoreFilesAreClearedNotCommitted) {
  touch("sweep.cursor.tmp.123.x1", kNowMs);
  QFile f(folder() + "/sweep.cursor");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("1|u9.bin");
  f.close();
  RetentionSweepResult r = round();
  EXPECT_EQ(r.matched, 0);
  EXPECT_TRUE(r.listingCompleted);
  EXPECT_FALSE(r.cursorCommitted);
  EXPECT_TRUE(files().isEmpty()) << files().join(',').toStdString();
  EXPECT_FALSE(cursors_.get(folder()));
}

TEST_F(RetentionSweepTest, AFileGoneBeforeItsTurnCountsAsDeleted) {
  touch("u1.bin", kCutoff - 1);
  SweepEnvironment env{ops_, writer_, cursors_, time_,
                       std::vector<DirEntry>{{folder() + "/u1.bin", FileKind::file},
                                             {folder() + "/u2.bin", FileKind::file}}};
  RetentionSweepResult r = retentionSweep(env, folder(), kCutoff);
  EXPECT_EQ(r.deleted, 2);
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(r.statFailed, 0);
}

TEST_F(RetentionSweepTest, AListingCutByItsBudgetCommitsNothing) {
  for (int i = 0; i < 40; ++i) touch(QStringLiteral("u%1.bin").arg(i), kCutoff - 1);
  // Every reading of time moves it 100 ms on: the listing's 1.2 s run out.
  auto ms = std::make_shared<qint64>(0);
  time_ = [ms] { return *ms += 100; };
  LogCapture logs;
  RetentionSweepResult r = round();
  EXPECT_FALSE(r.listingCompleted);
  EXPECT_TRUE(r.hitBudget);
  EXPECT_FALSE(r.cursorCommitted);
  EXPECT_LT(r.matched, 40);
  EXPECT_TRUE(cursorText().isEmpty());
  EXPECT_TRUE(logs.contains("stop=timeout", LogLevel::warning));
}

// Cursor writes fail; everything else is real.
class NoCursorWrites : public FileOps {
 public:
  int createExclusive(const QString& path, mode_t mode) override {
    if (path.contains("sweep.cursor")) throw FileSystemError("create failed", path, ENOSPC);
    return FileOps::createExclusive(path, mode);
  }
};

TEST_F(RetentionSweepTest, AFailedCursorWriteKeepsProgressInMemory) {
  for (int i = 0; i < 70; ++i) touch(QStringLiteral("u%1.bin").arg(100 + i), kCutoff + 1000);
  writer_ = AtomicFileWriter(std::make_shared<NoCursorWrites>());
  LogCapture logs;
  RetentionSweepResult r = round();
  EXPECT_FALSE(r.cursorCommitted);
  EXPECT_TRUE(logs.contains("cursor commit failed (progress kept in memory)"));
  EXPECT_EQ(cursors_.get(folder()), "u163.bin");
  r = round();
  EXPECT_EQ(r.inspections, 64) << "6 after the memory cursor, then 58 from the head";
  EXPECT_TRUE(r.wrapped);
  EXPECT_EQ(r.fresh, 64);
}

}  // namespace
}  // namespace quorvex
