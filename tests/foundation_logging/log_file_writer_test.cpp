#include "foundation/logging/log_file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <qcoro/qcorotask.h>
#include <sys/ioctl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <functional>

#include "foundation/paths/folder_source.h"
#include "platform/app_paths.h"
#include "platform/user_folders.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/printing.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeClock;

constexpr char kEntryTime[] = "2025-03-01 14:05:09";

QByteArray readBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

void appendBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

class LogFileWriterTest : public test::TempHomeTest {
 protected:
  void SetUp() override { clock_ = &FakeClock::install(home_.context()); }

  LogFileWriter& writer() { return LogFileWriter::instance(); }
  QString logDir() const { return home_.supportDir() + "/runtime_logs"; }
  QString logFile() const { return logDir() + "/runtime.log"; }
  QString rolledFile() const { return logDir() + "/runtime.log.1"; }

  void flush() { QCoro::waitFor(writer().flush()); }
  // Lets the 200 ms batch timer fire and waits until its flush is done.
  void runBatch() {
    clock_->advance(LogFileWriter::kBatchDelay);
    flush();
  }
  void info(const QString& payload) { writer().append({LogLevel::info, payload, kEntryTime}); }

  // The file's lines without the session banner that opens it.
  QStringList bodyLines(const QString& path) const {
    QStringList lines = QString::fromUtf8(readBytes(path)).split('\n');
    lines.removeAll(QString());
    if (!lines.isEmpty() && lines.first().startsWith("========== ")) lines.removeFirst();
    return lines;
  }
  static bool startsWithBanner(const QByteArray& bytes, const char* what) {
    const int end = bytes.indexOf('\n', 1);
    return bytes.startsWith("\n========== ") && end > 0 &&
           bytes.mid(0, end).endsWith(QByteArray(" ") + what + " ==========");
  }

  FakeClock* clock_ = nullptr;
};

// A test with a bare context of its own (no TempHome) logs into the run's
// temporary home, never into the user's data folder.
TEST(LogFileOfABareContext, LandsOutsideTheUsersHome) {
  const passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  const QString usersHome = QDir(QString::fromLocal8Bit(user->pw_dir)).canonicalPath();
  AppContext context;
  FakeClock& clock = FakeClock::install(context);
  const QString support = QCoro::waitFor(
      [](SharedTask<QString> folder) -> QCoro::Task<QString> { co_return co_await folder; }(supportFolderOf(context)));
  ASSERT_FALSE(support.isEmpty());
  EXPECT_FALSE(QDir(support).absolutePath().startsWith(usersHome + "/")) << support.toStdString();
  LogFileWriter::instance().append({LogLevel::info, QStringLiteral("bare context line"), kEntryTime});
  clock.advance(LogFileWriter::kBatchDelay);
  QCoro::waitFor(LogFileWriter::instance().flush());
  EXPECT_TRUE(readBytes(support + "/runtime_logs/runtime.log").contains("bare context line"));
}

TEST_F(LogFileWriterTest, EachEntryIsOneLineWithTheTagOfItsLevel) {
  struct Case {
    LogLevel level;
    QString payload;
    QString expected;  // empty: never reaches the file
  };
  const std::vector<Case> cases = {
      {LogLevel::info, "[APP] hello", "[2025-03-01 14:05:09] [INFO] [APP] hello"},
      {LogLevel::warning, "[APP] careful", "[2025-03-01 14:05:09] [WARN] [APP] careful"},
      {LogLevel::error, "[APP] broke", "[2025-03-01 14:05:09] [ERROR] [APP] broke"},
      {LogLevel::debug, "[APP] chatter", ""},
      {LogLevel::silent, "[APP] hush", ""},
      {LogLevel::info, "first\r\nsecond", "[2025-03-01 14:05:09] [INFO] first  second"},
      {LogLevel::info, "a\rb\nc", "[2025-03-01 14:05:09] [INFO] a b c"},
      {LogLevel::info, "中文日志 ok", "[2025-03-01 14:05:09] [INFO] 中文日志 ok"},
  };
  QStringList expected;
  for (const auto& c : cases) {
    writer().append({c.level, c.payload, kEntryTime});
    if (!c.expected.isEmpty()) expected << c.expected;
  }
  runBatch();
  EXPECT_EQ(bodyLines(logFile()), expected);
}

// The log folder is the user's alone, and a link planted where the log
// goes is not written through: the file it points at stays as it was.
TEST_F(LogFileWriterTest, LogFolderIsPrivateAndALinkInPlaceOfTheLogIsNotFollowed) {
  info("[APP] first");
  runBatch();
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(logDir()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  QCoro::waitFor(writer().purge());

  const QString victim = home_.root() + "/victim.txt";
  {
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("untouched");
  }
  ASSERT_TRUE(QFile::link(victim, logFile()));
  info("[APP] second");
  runBatch();
  EXPECT_EQ(readBytes(victim), "untouched");
}

TEST_F(LogFileWriterTest, EntryWithoutTimeIsStampedWithTheWriterTime) {
  const QString time = LogFileWriter::writerTime(clock_->nowMs() * 1000);
  writer().append({LogLevel::info, "stamp", QString()});
  runBatch();
  EXPECT_EQ(bodyLines(logFile()), QStringList({"[" + time + "] [INFO] stamp"}));
}

// What a line may carry of a subscription address or an account never
// reaches the file in clear.
TEST(LogMasking, UrlsLoseUserQueryAndFragmentAndAddressesTheirName) {
  const std::pair<const char*, const char*> cases[] = {
      {"[sub] fetch https://sub.example/api/v1/client?token=s3cr3t&flag=1 ok",
       "[sub] fetch https://sub.example/api/v1/client ok"},
      {"proxy http://user:pa55@10.0.0.1:8080/x#frag failed", "proxy http://10.0.0.1:8080/x failed"},
      {"login alice.smith@example.co.uk done", "login a***@example.co.uk done"},
      {"url=https://h.example/?k=v, mail <b@c.io>", "url=https://h.example/ mail <b***@c.io>"},
      {"[core] listening 127.0.0.1:7890, no address here",
       "[core] listening 127.0.0.1:7890, no address here"},
      {"@ alone and a trailing a@", "@ alone and a trailing a@"},
  };
  for (const auto& [line, expected] : cases)
    EXPECT_EQ(maskSecretsInLine(QString::fromUtf8(line)), QString::fromUtf8(expected)) << line;
}

TEST_F(LogFileWriterTest, LinesAreMaskedOnTheirWayToTheFile) {
  info("[sub] https://sub.example/s?token=s3cr3t for bob@example.com");
  runBatch();
  const QByteArray bytes = readBytes(logFile());
  EXPECT_FALSE(bytes.contains("s3cr3t"));
  EXPECT_FALSE(bytes.contains("bob@"));
  EXPECT_TRUE(bytes.contains("[sub] https://sub.example/s for b***@example.com"));
}

TEST(LogFileWriterTime, MillisecondsAlwaysAndMicrosecondsOnlyWhenNotZero) {
  const qint64 ms = 1740837909123;  // some local time with .123
  const QString base = QDateTime::fromMSecsSinceEpoch(ms).toString("yyyy-MM-ddTHH:mm:ss");
  EXPECT_EQ(LogFileWriter::writerTime(ms * 1000), base + ".123");
  EXPECT_EQ(LogFileWriter::writerTime(ms * 1000 + 456), base + ".123456");
  EXPECT_EQ(LogFileWriter::writerTime(ms * 1000 + 7), base + ".123007");
}

TEST_F(LogFileWriterTest, LinesWaitForTheBatchWindowAndLandTogether) {
  info("one");
  clock_->advance(150ms);
  info("two");
  clock_->advance(49ms);
  QCoreApplication::processEvents();
  EXPECT_FALSE(QFile::exists(logFile()));
  EXPECT_EQ(writer().pendingLineCount(), 2);

  clock_->advance(1ms);
  ASSERT_TRUE(eventually([&] { return bodyLines(logFile()).size() == 2; }));
  EXPECT_EQ(writer().pendingLineCount(), 0);
  const QByteArray bytes = readBytes(logFile());
  EXPECT_TRUE(startsWithBanner(bytes, "session start")) << bytes.left(80).constData();
}

TEST_F(LogFileWriterTest, QueueKeepsOnlyTheNewestLines) {
  for (int i = 0; i < 6000; ++i) info(QString("line %1").arg(i));
  EXPECT_EQ(writer().pendingLineCount(), LogFileWriter::kMaxPendingLines);
  runBatch();
  const QStringList lines = bodyLines(logFile());
  ASSERT_EQ(lines.size(), 5000);
  EXPECT_TRUE(lines.first().endsWith("] [INFO] line 1000"));
  EXPECT_TRUE(lines.last().endsWith("] [INFO] line 5999"));
}

TEST_F(LogFileWriterTest, RollsOnlyWhenTheFileExceedsOneMebibyte) {
  info("before");
  runBatch();
  const qint64 size = QFileInfo(logFile()).size();
  appendBytes(logFile(), QByteArray(LogFileWriter::kRollAboveBytes - size, 'x'));
  ASSERT_EQ(QFileInfo(logFile()).size(), 1048576);
  flush();
  EXPECT_FALSE(QFile::exists(rolledFile()));

  appendBytes(logFile(), "y");
  const QByteArray old = readBytes(logFile());
  appendBytes(rolledFile(), "older generation");
  flush();
  EXPECT_EQ(readBytes(rolledFile()), old);
  EXPECT_TRUE(startsWithBanner(readBytes(logFile()), "session rolled (>1MB)"));

  info("after");
  runBatch();
  const QStringList lines = bodyLines(logFile());
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines.first().endsWith("[INFO] after"));
}

TEST_F(LogFileWriterTest, SizeIsCheckedEveryMinuteEvenWithoutNewLines) {
  info("start");
  runBatch();
  appendBytes(logFile(), QByteArray(LogFileWriter::kRollAboveBytes, 'x'));
  clock_->advance(LogFileWriter::kSizeCheckInterval);
  ASSERT_TRUE(eventually([&] { return QFile::exists(rolledFile()); }));
  flush();
  EXPECT_TRUE(startsWithBanner(readBytes(logFile()), "session rolled (>1MB)"));
}

TEST_F(LogFileWriterTest, PurgeDeletesBothFilesAndTheNextLineStartsANewSession) {
  info("secret-free but old");
  runBatch();
  appendBytes(rolledFile(), "rolled");
  info("queued, never written");

  QCoro::waitFor(writer().purge());
  EXPECT_FALSE(QFile::exists(logFile()));
  EXPECT_FALSE(QFile::exists(rolledFile()));
  EXPECT_EQ(writer().pendingLineCount(), 0);
  EXPECT_FALSE(writer().isOpened());
  EXPECT_EQ(clock_->activeTimerCount(), 0);

  QDir(logDir()).removeRecursively();
  info("fresh");
  runBatch();
  const QByteArray bytes = readBytes(logFile());
  EXPECT_TRUE(startsWithBanner(bytes, "session start"));
  EXPECT_EQ(bytes.count("session start"), 1);
  EXPECT_EQ(bodyLines(logFile()), QStringList({"[2025-03-01 14:05:09] [INFO] fresh"}));
  // The check timer runs again for the new file.
  EXPECT_GT(clock_->activeTimerCount(), 0);
}

TEST_F(LogFileWriterTest, PurgeBeforeAnyLineStillRemovesTheFilesOfAnEarlierRun) {
  QDir().mkpath(logDir());
  appendBytes(logFile(), "earlier run");
  appendBytes(rolledFile(), "even earlier");
  QCoro::waitFor(writer().purge());
  EXPECT_FALSE(QFile::exists(logFile()));
  EXPECT_FALSE(QFile::exists(rolledFile()));
}

TEST_F(LogFileWriterTest, CheckpointLineKeepsFieldOrderAndDropsNulls) {
  writer().checkpoint("dirty-exit", {{"reason", "x  y\n z"},
                                     {"gone", QVariant()},
                                     {"pid", 42},
                                     {"clean", false},
                                     {"empty", QString()}});
  writer().checkpoint("bare");
  runBatch();
  const QString time = LogFileWriter::writerTime(clock_->nowMs() * 1000 - 200 * 1000);
  EXPECT_EQ(
      bodyLines(logFile()),
      QStringList({"[" + time + "] CHECKPOINT/dirty-exit reason=x y z pid=42 clean=false empty=",
                   "[" + time + "] CHECKPOINT/bare"}));
}

TEST_F(LogFileWriterTest, CloseWritesWhatIsQueuedAndThenIgnoresEverything) {
  info("last words");
  QCoro::waitFor(writer().close());
  EXPECT_TRUE(writer().isClosed());
  EXPECT_EQ(bodyLines(logFile()), QStringList({"[2025-03-01 14:05:09] [INFO] last words"}));
  const QByteArray closed = readBytes(logFile());

  info("too late");
  writer().checkpoint("late", {{"k", "v"}});
  writer().enqueueLine("raw");
  QCoro::waitFor(writer().flushAndSync());
  QCoro::waitFor(writer().close());
  EXPECT_EQ(writer().pendingLineCount(), 0);
  EXPECT_EQ(clock_->activeTimerCount(), 0);
  clock_->advance(LogFileWriter::kSizeCheckInterval * 2);
  flush();
  EXPECT_EQ(readBytes(logFile()), closed);
}

TEST_F(LogFileWriterTest, FolderThatCannotBeCreatedKeepsLinesQueuedUntilItCan) {
  QDir().mkpath(home_.supportDir());
  appendBytes(logDir(), "a file where the folder belongs");
  info("kept one");
  runBatch();
  EXPECT_FALSE(writer().isOpened());
  EXPECT_EQ(writer().pendingLineCount(), 1);

  QFile::remove(logDir());
  info("kept two");
  runBatch();
  EXPECT_TRUE(writer().isOpened());
  EXPECT_EQ(bodyLines(logFile()), QStringList({"[2025-03-01 14:05:09] [INFO] kept one",
                                               "[2025-03-01 14:05:09] [INFO] kept two"}));
}

// The immutable attribute makes open and rename fail even for root, which
// is the only way here to make the reopen after a roll fail for real.
bool setImmutable(const QString& path, bool on) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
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

TEST_F(LogFileWriterTest, FailedReopenAfterARollIsRetriedByTheNextFlush) {
  info("start");
  runBatch();
  appendBytes(logFile(), QByteArray(LogFileWriter::kRollAboveBytes, 'x'));
  if (!setImmutable(logFile(), true)) GTEST_SKIP() << "immutable attribute not available";
  // The roll closes the file, cannot move it aside and cannot open it again.
  flush();
  EXPECT_FALSE(writer().isOpened());

  info("while stuck");
  runBatch();
  EXPECT_FALSE(writer().isOpened());
  EXPECT_EQ(writer().pendingLineCount(), 1);

  ASSERT_TRUE(setImmutable(logFile(), false));
  info("recovered");
  runBatch();
  // Opened again, the queued lines written, and the still oversized file
  // rolled with them in it.
  EXPECT_TRUE(writer().isOpened());
  EXPECT_EQ(writer().pendingLineCount(), 0);
  const QStringList rolled = bodyLines(rolledFile());
  ASSERT_GE(rolled.size(), 2);
  EXPECT_TRUE(rolled[rolled.size() - 2].endsWith("[INFO] while stuck"));
  EXPECT_TRUE(rolled.last().endsWith("[INFO] recovered"));
  EXPECT_TRUE(startsWithBanner(readBytes(logFile()), "session rolled (>1MB)"));
}

TEST_F(LogFileWriterTest, ReadAllGivesTheRolledFileFirstThenTheCurrentOne) {
  info("current");
  runBatch();
  appendBytes(rolledFile(), "rolled\n");
  appendBytes(logFile(), "\xff\xfe\n");
  const QByteArray bytes = QCoro::waitFor(writer().readAll());
  EXPECT_TRUE(bytes.startsWith("rolled\n\n========== "));
  EXPECT_TRUE(bytes.endsWith("[INFO] current\n\xff\xfe\n"));
  const QString text = QCoro::waitFor(writer().readAllText());
  EXPECT_TRUE(text.endsWith(QString("current\n") + QChar::ReplacementCharacter +
                            QChar::ReplacementCharacter + "\n"));
}

class NoSupportFolder : public UserFolders {
 public:
  QCoro::Task<QString> applicationSupport() override {
    throw std::runtime_error("no support folder");
    co_return QString();
  }
};

TEST_F(LogFileWriterTest, WithoutASupportFolderNothingIsWrittenAndReadingIsEmpty) {
  home_.context().install<UserFolders>(std::make_unique<NoSupportFolder>());
  for (int i = 0; i < 5100; ++i) info("queued");
  runBatch();
  EXPECT_FALSE(writer().isOpened());
  EXPECT_EQ(writer().pendingLineCount(), 5000);
  EXPECT_EQ(QCoro::waitFor(writer().readAllText()), QString());
  EXPECT_TRUE(QCoro::waitFor(writer().readAll()).isEmpty());
}

}  // namespace
}  // namespace quorvex
