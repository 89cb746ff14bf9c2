// The file guard on real files in a temporary support folder: its verdicts,
// the quarantine copies and their 7-day purge, and the undeclared-migration
// path across two launches.
#include "database/db_guard.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <functional>

#include "database/app_database.h"
#include "foundation/files/file_ops.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using test::waitRethrow;

// Milliseconds in a day: 24 * 60 * 60 * 1000.
constexpr qint64 kDay = 86400000;

// A failed ASSERT returns from this helper only; the calling test records the failure and runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// A file that cannot be opened gives the same empty result as an empty one, so comparisons need
// expected text that is not empty.
QByteArray readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// A real SQLite file stamped with `version`, holding one marker table.
void makeSqliteFile(const QString& path, int version) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
  const QByteArray sql =
      "CREATE TABLE marker (x INTEGER); PRAGMA user_version = " + QByteArray::number(version) + ";";
  ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

QStringList namesIn(const QString& folder) {
  // QDir::System is needed for entries such as a FIFO, which Files and Dirs leave out. A leftover
  // of that kind would otherwise go unnoticed.
  QStringList names =
      QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
  // Plain code unit order, which the expected lists must follow too.
  names.sort();
  return names;
}

// File operations that refuse renames or checks of chosen paths.
class RefusingOps : public FileOps {
 public:
  // Each hook defaults to letting the call through, so a test replaces only the one it needs. The
  // path they see for a rename is the source, not the target.
  std::function<bool(const QString&)> refuseRename = [](const QString&) { return false; };
  std::function<bool(const QString&)> refuseRemove = [](const QString&) { return false; };
  std::function<bool(const QString&)> refuseStatus = [](const QString&) { return false; };
  // The errno an open for reading fails with, 0 to let it through.
  std::function<int(const QString&)> failRead = [](const QString&) { return 0; };

  void rename(const QString& from, const QString& to) override {
    if (refuseRename(from)) throwErrno(QStringLiteral("rename refused"), from, EPERM);
    FileOps::rename(from, to);
  }
  void removeFile(const QString& path) override {
    if (refuseRemove(path)) throwErrno(QStringLiteral("remove refused"), path, EPERM);
    FileOps::removeFile(path);
  }
  std::optional<FileStatus> status(const QString& path) override {
    if (refuseStatus(path)) throwErrno(QStringLiteral("status refused"), path, EACCES);
    return FileOps::status(path);
  }
  int openForReading(const QString& path, bool followLinks) override {
    // A nonzero result is both the decision to fail and the errno reported.
    if (const int err = failRead(path)) throwErrno(QStringLiteral("open refused"), path, err);
    return FileOps::openForReading(path, followLinks);
  }
};

mode_t modeOf(const QString& path) {
  struct stat st {};
  // lstat looks at the entry itself and not at a link's target. A missing file gives 0, which
  // cannot pass for the expected 0600.
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class DatabaseGuardTest : public test::TempHomeTest {
 protected:
  // Only the folder is made here; each test decides what, if anything, lies at path_.
  DatabaseGuardTest() {
    QDir().mkpath(home_.supportDir());
    path_ = home_.supportDir() + "/database.sqlite";
  }
  QString folder() const { return home_.supportDir(); }
  // ops_ is handed over at each call, so hooks set after construction take effect.
  void guard(qint64 nowMs = kNow) { guardDatabaseFile(path_, nowMs, ops_); }

  // A fixed time makes the stamp in the quarantine names predictable and serves as "now" for the
  // purge.
  static constexpr qint64 kNow = 1717171717000;
  QString path_;
  RefusingOps ops_;
};

TEST_F(DatabaseGuardTest, VerdictsOnTheFileFound) {
  struct Case {
    const char* name;
    std::function<void(const QString&)> make;
    bool setAside;
    const char* reason;
  };
  // The reason is matched inside the whole log line. A file of version 2 gives "(reason=higher_2,
  // codeVer=1)", since the code's own version is 1.
  const Case cases[] = {
      {"zero-length file is cut short", [](const QString& p) { writeFile(p, {}); }, true,
       "reason=truncated"},
      {"63 bytes of a real header are cut short",
       [](const QString& p) {
         // The 15 letters and their closing NUL make the 16 magic bytes, and 47 zeros bring the
         // file to 63. SQLite keeps the user version in bytes 60 to 63, so the file ends one byte
         // before it is complete.
         writeFile(p, QByteArray("SQLite format 3", 16) + QByteArray(47, 0));
       },
       true, "reason=truncated"},
      {"100-byte text file is not a database",
       [](const QString& p) { writeFile(p, QByteArray(100, 'a')); }, true, "reason=notSqlite"},
      {"a folder in its place is not a database", [](const QString& p) { QDir().mkpath(p); }, true,
       "reason=notSqlite"},
      // Opened without blocking, so the guard does not wait for a writer.
      {"a FIFO in its place is not a database",
       [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
       true, "reason=notSqlite"},
      {"a newer client's database", [](const QString& p) { makeSqliteFile(p, 2); }, true,
       "reason=higher_2"},
      {"the current version stays", [](const QString& p) { makeSqliteFile(p, 1); }, false, ""},
      {"an unstamped database stays", [](const QString& p) { makeSqliteFile(p, 0); }, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same stamp, so a copy left by the case before would spoil the exact
    // folder listing.
    QDir(folder()).removeRecursively();
    QDir().mkpath(folder());
    c.make(path_);
    test::LogCapture logs;
    guard();
    const QString copy = QStringLiteral("database.sqlite.incompatible-%1").arg(kNow);
    if (c.setAside) {
      // The listing holds the copy alone: the original was moved, not copied, and no fresh
      // database was made by the guard itself.
      EXPECT_EQ(namesIn(folder()), QStringList{copy});
      EXPECT_TRUE(logs.contains(QStringLiteral("[database] quarantined database.sqlite (") +
                                    QLatin1String(c.reason) + QStringLiteral(", codeVer=1)"),
                                LogLevel::warning));
    } else {
      EXPECT_EQ(namesIn(folder()), QStringList{"database.sqlite"});
      EXPECT_FALSE(logs.contains("quarantined"));
    }
  }
}

TEST_F(DatabaseGuardTest, SidecarsGoAsideWithTheSameStamp) {
  // At 100 bytes the file is long enough not to count as truncated; it goes aside because its
  // content is not SQLite.
  writeFile(path_, QByteArray(100, 'x'));
  writeFile(path_ + "-wal", "wal");
  writeFile(path_ + "-journal", "journal");
  writeFile(folder() + "/other.txt", "kept");
  guard();
  const QString stamp = QString::number(kNow);
  // The sidecar names come first because '-' sorts before '.'. The unrelated other.txt keeps its
  // name.
  EXPECT_EQ(namesIn(folder()), (QStringList{"database.sqlite-journal.incompatible-" + stamp,
                                            "database.sqlite-wal.incompatible-" + stamp,
                                            "database.sqlite.incompatible-" + stamp, "other.txt"}));
  EXPECT_EQ(readFile(path_ + "-wal.incompatible-" + stamp), "wal");
}

TEST_F(DatabaseGuardTest, SentinelSetsTheDatabaseAsideOrIsSimplyDeleted) {
  writeFile(path_ + ".quarantine-pending",
            "unknown_migration from=3 to=1 at=2024-01-01T00:00:00.000");
  // With no database beside it there is nothing to set aside, so no copy appears either.
  guard();
  EXPECT_TRUE(namesIn(folder()).isEmpty()) << "a lone sentinel should just go";

  // A version 1 file would stay on its own merits, so only the sentinel can be what moves it. The
  // sentinel's text does not matter: "x" works as well as a full record.
  makeSqliteFile(path_, 1);
  writeFile(path_ + ".quarantine-pending", "x");
  test::LogCapture logs;
  guard();
  EXPECT_EQ(namesIn(folder()),
            QStringList{"database.sqlite.incompatible-" + QString::number(kNow)});
  EXPECT_TRUE(logs.contains("reason=pending_unknown_migration"));
}

TEST_F(DatabaseGuardTest, ACopyThatCannotBeRenamedIsCopiedAndOneThatCannotMoveStays) {
  writeFile(path_, QByteArray(100, 'x'));
  writeFile(path_ + "-wal", "wal");
  writeFile(path_ + "-shm", "shm");
  // Both sidecars refuse the rename, which leads to copying and then removing the source. For -wal
  // that works; for -shm the removal is refused too.
  ops_.refuseRename = [](const QString& p) { return p.endsWith("-wal") || p.endsWith("-shm"); };
  ops_.refuseRemove = [](const QString& p) { return p.endsWith("-shm"); };
  test::LogCapture logs;
  guard();
  const QString stamp = QString::number(kNow);
  EXPECT_EQ(readFile(path_ + "-wal.incompatible-" + stamp), "wal");
  EXPECT_FALSE(QFile::exists(path_ + "-wal"));
  EXPECT_TRUE(QFile::exists(path_ + "-shm")) << "the sidecar that could not be removed stays";
  EXPECT_TRUE(logs.contains("[database] could not isolate -shm sidecar: ", LogLevel::warning));
  // A sidecar that stays behind does not keep the database itself from being set aside.
  EXPECT_TRUE(QFile::exists(path_ + ".incompatible-" + stamp));
  // The copy holds what the database held: only its owner may read it.
  EXPECT_EQ(modeOf(path_ + "-wal.incompatible-" + stamp), 0600u);
}

// A file that cannot be read just now (permissions, descriptors, the disk)
// is not a damaged one: it is never set aside, and the open fails clearly
// instead of starting over with an empty database.
TEST_F(DatabaseGuardTest, ATransientReadFailureKeepsTheFileAndFailsTheOpen) {
  // Missing permission, no free descriptors and a disk error stand for conditions that say nothing
  // about the file's content.
  for (int err : {EACCES, EMFILE, EIO}) {
    SCOPED_TRACE(err);
    QDir(folder()).removeRecursively();
    QDir().mkpath(folder());
    makeSqliteFile(path_, 1);
    // Only the database's own path ends this way; the sentinel and the sidecars have further text
    // after it and are read normally.
    ops_.failRead = [err](const QString& p) { return p.endsWith("database.sqlite") ? err : 0; };
    test::LogCapture logs;
    // This failure must leave the guard, unlike a failing look at the sentinel, which is only
    // logged. Swallowing it would let the open go on.
    EXPECT_THROW(guard(), std::runtime_error);
    EXPECT_EQ(namesIn(folder()), QStringList{"database.sqlite"});
    EXPECT_FALSE(logs.contains("quarantined"));
  }
}

TEST_F(DatabaseGuardTest, ExpiredCopiesArePurgedAndEverythingElseStays) {
  // Seven days are 604800000 ms, so the limit is 1716566917000. The old stamp is 1 ms before it
  // and the young one 1 ms after.
  const qint64 old = kNow - 7 * kDay - 1;
  const qint64 young = kNow - 7 * kDay + 1;
  const QStringList expired{QStringLiteral("database.sqlite.incompatible-%1").arg(old),
                            QStringLiteral("database.sqlite-wal.incompatible-%1").arg(old),
                            QStringLiteral("database.sqlite-journal.incompatible-%1").arg(old)};
  // Each name misses the pattern in one way: too young, a stamp that is no number, an unknown
  // sidecar suffix, text in front, text behind. The last three carry the old stamp, so only the
  // name protects them.
  const QStringList kept{QStringLiteral("database.sqlite.incompatible-%1").arg(young),
                         QStringLiteral("database.sqlite.incompatible-x"),
                         QStringLiteral("database.sqlite-foo.incompatible-%1").arg(old),
                         QStringLiteral("xdatabase.sqlite.incompatible-%1").arg(old),
                         QStringLiteral("database.sqlite.incompatible-%1.bak").arg(old)};
  // All files are written just now, so age can come only from the stamp in the name. There is no
  // database.sqlite either, and the purge must still run.
  for (const QString& name : expired + kept) writeFile(folder() + "/" + name, "x");
  guard();
  QStringList expected = kept;
  expected.sort();
  EXPECT_EQ(namesIn(folder()), expected);
}

TEST_F(DatabaseGuardTest, AFailingCheckIsLoggedAndTheGuardGoesOn) {
  writeFile(path_, QByteArray(100, 'x'));
  // The look at the sentinel fails, which ends the checks before the file's content is judged.
  ops_.refuseStatus = [](const QString& p) { return p.endsWith(".quarantine-pending"); };
  test::LogCapture logs;
  EXPECT_NO_THROW(guard());
  EXPECT_TRUE(logs.contains("[database] pre-open guard failed: ", LogLevel::warning));
  // The 100 bytes of 'x' would normally be set aside as notSqlite; after a failed check the file
  // stays in place.
  EXPECT_TRUE(QFile::exists(path_));
}

// The schema set-up runs on the database's worker; the sentinel still
// carries the time of the open, read from the context's clock.
TEST_F(DatabaseGuardTest, AnOpenOfAnotherVersionStampsTheSentinelWithTheClocksTime) {
  // Installed before the database is created, so the open reads this clock and not the system's.
  auto& clock = test::FakeClock::install();
  SqliteConnection::open(path_)->setUserVersion(5);
  // Given only a path, the open meets version 5 itself instead of finding the file already set
  // aside.
  AppDatabase db([path = path_]() -> QCoro::Task<QString> { co_return path; });
  // Creating the object does not throw; the failed open comes out of the first statement that is
  // awaited.
  EXPECT_THROW(test::waitRethrow(db.select(QStringLiteral("SELECT 1"))), std::logic_error);
  EXPECT_EQ(QString::fromUtf8(readFile(path_ + ".quarantine-pending")),
            QStringLiteral("unknown_migration from=5 to=1 at=") +
                QDateTime::fromMSecsSinceEpoch(clock.nowMs())
                    .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
}

TEST_F(DatabaseGuardTest, EqualVersionsChangeNothingAndOthersScheduleQuarantine) {
  // The 250 ms must show in the sentinel, which writes three digits after the seconds:
  // 14:05:09.250.
  const QDateTime at(QDate(2025, 3, 1), QTime(14, 5, 9, 250));
  EXPECT_NO_THROW(handleVersionChange(1, 1, path_, at));
  EXPECT_FALSE(QFile::exists(path_ + ".quarantine-pending"));

  test::LogCapture logs;
  // Caught by hand because the message is checked as well; ADD_FAILURE covers the case where
  // nothing is thrown.
  try {
    handleVersionChange(5, 1, path_, at);
    ADD_FAILURE() << "an undeclared version change did not fail";
  } catch (const std::logic_error& e) {
    const QString message = QString::fromUtf8(e.what());
    // The name holds a placeholder because the copy is made, and stamped, only by a later launch.
    EXPECT_TRUE(message.contains("database.sqlite.incompatible-<ts>")) << message.toStdString();
  }
  const QString line = QString::fromUtf8(readFile(path_ + ".quarantine-pending"));
  EXPECT_EQ(line, "unknown_migration from=5 to=1 at=2025-03-01T14:05:09.250");
  EXPECT_TRUE(logs.contains("[database] unknown", LogLevel::warning));
  EXPECT_TRUE(logs.contains("from=5 to=1"));
  EXPECT_TRUE(logs.contains("Scheduling quarantine for the next launch and aborting this one."));
}

// The whole opener, as the client runs it: the support folder's
// database.sqlite, the guard, the schema.
class GuardedOpenTest : public DatabaseGuardTest {
 protected:
  qint64 profileCount(AppDatabase& db) {
    // COUNT(*) gives one row even for an empty table, so first() has something to return. The
    // query also needs the profiles table, so it proves that the schema exists.
    const QList<SqlRow> rows = waitRethrow(db.select("SELECT COUNT(*) FROM profiles"));
    return std::get<qint64>(rows.first().at(0));
  }
};

TEST_F(GuardedOpenTest, ADamagedFileIsSetAsideAndAFreshSchemaFollows) {
  // The clock is set before the open, so the stamp of the copy can be worked out below.
  auto& clock = test::FakeClock::install();
  writeFile(path_, QByteArray(100, 'x'));
  AppDatabase db(home_.context());
  EXPECT_EQ(profileCount(db), 0);
  EXPECT_EQ(home_.context().service<CurrentStartupStage>().get(), StartupStage::openDatabase);
  EXPECT_TRUE(QFile::exists(path_ + ".incompatible-" + QString::number(clock.nowMs())));
  // Read from the file itself while the database is open: the new file must already carry version
  // 1 in its header.
  const SqliteHeaderProbe probe = probeSqliteHeader(path_);
  EXPECT_EQ(probe.status, SqliteHeaderProbeStatus::ok);
  EXPECT_EQ(probe.userVersion, 1u);
}

TEST_F(GuardedOpenTest, AnUndeclaredVersionFailsThisLaunchAndIsSetAsideByTheNext) {
  // Version 7 is higher than the code's 1, so a guard that completes its checks would set this
  // file aside at once.
  makeSqliteFile(path_, 7);
  {
    // The guard cannot look at the file this time, so the open meets the
    // version itself.
    auto ops = std::make_shared<RefusingOps>();
    ops->refuseStatus = [](const QString& p) { return p.endsWith(".quarantine-pending"); };
    home_.context().service<FileOpsService>().setOps(ops);
    AppDatabase db(home_.context());
    // Asked twice because the failure must last: a second statement may not find a database that
    // was opened halfway.
    for (int i = 0; i < 2; ++i)
      EXPECT_THROW(profileCount(db), std::logic_error) << "statement " << i;
    // The service outlives this block, so the real operations go back before the next launch uses
    // them.
    home_.context().service<FileOpsService>().setOps(std::make_shared<FileOps>());
  }
  EXPECT_TRUE(QFile::exists(path_ + ".quarantine-pending"));

  // This guard can see the sentinel. It moves the version 7 file away and deletes the sentinel,
  // and the open then builds a new schema.
  AppDatabase nextLaunch(home_.context());
  EXPECT_EQ(profileCount(nextLaunch), 0);
  EXPECT_FALSE(QFile::exists(path_ + ".quarantine-pending"));
  const QStringList names = namesIn(folder());
  // This test fixes no clock, so any digits are accepted as the stamp. The anchors keep copies of
  // sidecars out of the count.
  EXPECT_EQ(names.filter(QRegularExpression("^database\\.sqlite\\.incompatible-\\d+$")).size(), 1)
      << names.join(", ").toStdString();
}

TEST_F(GuardedOpenTest, AnUnreadableFileFailsTheOpenAndStays) {
  makeSqliteFile(path_, 1);
  // Taken before the reads are made to fail, for the comparison at the end.
  const QByteArray before = readFile(path_);
  auto ops = std::make_shared<RefusingOps>();
  ops->failRead = [](const QString& p) { return p.endsWith("database.sqlite") ? EIO : 0; };
  home_.context().service<FileOpsService>().setOps(ops);
  {
    AppDatabase db(home_.context());
    EXPECT_ANY_THROW(profileCount(db));
  }
  // Put back once the failed database is gone, so the service no longer carries the refusal.
  home_.context().service<FileOpsService>().setOps(std::make_shared<FileOps>());
  EXPECT_EQ(namesIn(folder()), QStringList{"database.sqlite"});
  // The name alone would not show a file that was emptied or rewritten in place.
  EXPECT_EQ(readFile(path_), before);
}

// The database holds subscription addresses with their tokens: the file
// and the journals SQLite makes beside it (which take its mode) are the
// owner's alone, and so are existing ones after the next open.
TEST_F(GuardedOpenTest, DatabaseFilesAreTheOwnersAlone) {
  {
    // First case: the open creates the file, and the mode has to be right from a path where
    // nothing existed.
    AppDatabase db(home_.context());
    EXPECT_EQ(profileCount(db), 0);
  }
  EXPECT_EQ(modeOf(path_), 0600u);
  // Removed so that the second case starts from a file made by plain SQLite and opened up to 0644
  // explicitly, whatever the umask is.
  ASSERT_TRUE(QFile::remove(path_));

  makeSqliteFile(path_, 1);
  ::chmod(QFile::encodeName(path_).constData(), 0644);
  {
    AppDatabase db(home_.context());
    // The statement makes sure the open has finished before the mode is read.
    waitRethrow(db.select("SELECT 1"));
  }
  EXPECT_EQ(modeOf(path_), 0600u);

  // A journal left beside it is tightened as well.
  writeFile(path_ + "-journal", "j");
  ::chmod(QFile::encodeName(path_ + "-journal").constData(), 0644);
  FileOps ops;
  // Called directly, as a real open would let SQLite act on the leftover journal and perhaps
  // delete it.
  keepDatabaseFilesPrivate(path_, ops);
  EXPECT_EQ(modeOf(path_ + "-journal"), 0600u);
}

TEST_F(GuardedOpenTest, AFileStampedWithTheCurrentVersionGetsNoSchemaWork) {
  // The stamp alone decides about the set-up: at version 1 the four tables are taken to exist,
  // though this file holds only the marker table.
  makeSqliteFile(path_, 1);
  AppDatabase db(home_.context());
  const QList<SqlRow> tables =
      waitRethrow(db.select("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
  ASSERT_EQ(tables.size(), 1);
  EXPECT_EQ(std::get<QString>(tables.first().at(0)), "marker");
}

}  // namespace
}  // namespace quorvex
