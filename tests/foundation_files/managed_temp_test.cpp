/*
 * Checks the life of plaintext files with managed names: the form of the name, the private folder
 * they go into, the bounded write and delete, and the sweeps that remove leftovers. The tests
 * steer the code through what they install, a clock and a scripted set of file operations, which
 * has to happen before the call it should affect. For a time-out, a gate blocks one file step, the
 * test waits until the worker stands there, advances the fake clock and later opens the gate so
 * the worker can finish. Ages for the sweeps are real modification times that are set back on
 * disk. Captured log lines show the outcomes that are not returned.
 */
#include "foundation/files/managed_temp.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <cerrno>

#include "scripted_file_ops.h"
#include "support/dead_pid.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::deadPid;
using test::eventually;
using test::Op;
using Stop = BoundedFileCollectionStopReason;

// A name without a pid, for the case in which the sweep cannot tell who wrote the file.
const QString kManaged = QStringLiteral("clash_") + QString(64, 'a') + QStringLiteral(".yaml");

// Uses lstat, so a link is judged itself and not its target. A path that cannot be read gives 0,
// which matches none of the expected modes.
mode_t modeOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) < 0) return 0;
  return st.st_mode & 0777;
}

void touch(const QString& path, qint64 ageSeconds = 0) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  // Must come before the times are set, because writing out the buffered byte on a later close
  // would make the file new again.
  f.close();
  if (ageSeconds > 0) {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    // The first entry is the access time, the second the modification time. Both are counted back
    // from the system's real time, so a fake clock has no effect on them.
    struct timeval times[2] = {{now.tv_sec - ageSeconds, 0}, {now.tv_sec - ageSeconds, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
  }
}

// Gives another name on each call, so repeated calls fill a folder with distinct files. The names
// carry the pid of this process.
QString managedIn(const QString& folder) {
  return folder + "/" + newManagedTempName();
}

class ManagedTempTest : public test::TempHomeTest {
 protected:
  // The expected place only; nothing is created here. Tests that do not go through
  // newManagedTempPath make the folder themselves.
  QString transient() const {
    return home_.home() + "/.cache/Quorvex/" + managed_temp::kTransientFolderName;
  }
  // Collects from the start of each test, so a loop over several cases clears it before each
  // round.
  test::LogCapture logs_;
};

TEST(ManagedTempName, OnlyTheExactFormIsManaged) {
  const QString hex64(64, 'f');
  struct Case {
    QString path;
    bool managed;
  };
  // The accepted form is clash_, optionally a pid and another underscore, 64 lower-case hex digits
  // and .yaml, with nothing after it. A leading folder is ignored. The near misses have 63 or 65
  // digits, another character in place of the dot, or a pid that is zero, negative, empty or
  // eleven digits long.
  const Case cases[] = {
      {"clash_" + hex64 + ".yaml", true},
      {"/cache/quorvex-transient-yaml/clash_" + QString(32, '0') + QString(32, '9') + ".yaml",
       true},
      {"clash_" + QString(64, 'F') + ".yaml", false},
      {"clash_" + QString(63, 'f') + ".yaml", false},
      {"clash_" + QString(65, 'f') + ".yaml", false},
      {"clash_" + hex64 + "Xyaml", false},
      {"clash_" + hex64 + ".yaml.bak", false},
      {"xclash_" + hex64 + ".yaml", false},
      {"clash_" + hex64 + ".yaml/", false},
      {"clash_4242_" + hex64 + ".yaml", true},
      {"clash_0_" + hex64 + ".yaml", false},
      {"clash_-1_" + hex64 + ".yaml", false},
      {"clash_12345678901_" + hex64 + ".yaml", false},
      {"clash__" + hex64 + ".yaml", false},
      {"config.yaml", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isManagedTempName(c.path), c.managed) << c.path.toStdString();
  const QString a = newManagedTempName(), b = newManagedTempName();
  EXPECT_TRUE(isManagedTempName(a));
  EXPECT_NE(a, b);
  EXPECT_EQ(managedTempOwnerPid(a), ::getpid());
  // The form without a pid is managed but names no owner, so the answer is empty and not zero.
  EXPECT_EQ(managedTempOwnerPid("clash_" + hex64 + ".yaml"), std::nullopt);
}

TEST_F(ManagedTempTest, NewPathLiesInAPrivateTransientFolderAndCreatesNoFile) {
  const QString path = test::waitRethrow(newManagedTempPath());
  EXPECT_EQ(QFileInfo(path).path(), transient());
  EXPECT_TRUE(isManagedTempName(path));
  // Only a name is handed out. The later write creates the file exclusively and would fail if it
  // already existed.
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_EQ(modeOf(transient()), 0700u);
  // The main folder was good enough, so no fallback was made or recorded.
  EXPECT_TRUE(recordedFallbackFolders().empty());
}

TEST_F(ManagedTempTest, FolderVerdicts) {
  struct Case {
    const char* name;
    // Puts the folder into its starting state and may script the file operations; it runs before
    // the verdict is asked for.
    std::function<void(const QString& folder, test::ScriptedFileOps& ops)> prepare;
    ManagedDirVerdict verdict;
    QString logged;          // empty: nothing logged
    bool needsRoot = false;  // giving a folder away takes root
  };
  const Case cases[] = {
      {"private",
       [](const QString& f, auto&) {
         QDir().mkpath(f);
         ::chmod(QFile::encodeName(f), 0700);
       },
       ManagedDirVerdict::safe,
       {}},
      {"missing is made", [](const QString&, auto&) {}, ManagedDirVerdict::safe, {}},
      {"loose, tightened",
       [](const QString& f, auto&) {
         QDir().mkpath(f);
         ::chmod(QFile::encodeName(f), 0755);
       },
       ManagedDirVerdict::safe,
       {}},
      {"stays loose after a good tightening",
       [](const QString& f, auto& ops) {
         QDir().mkpath(f);
         ::chmod(QFile::encodeName(f), 0755);
         // The chmod reports success but changes nothing. The logged exit=0 with mode=0755 shows
         // that the verdict rests on the mode found afterwards and not on the call's result.
         ops.skip(Op::chmod);
       },
       ManagedDirVerdict::hostile, "目录权限未收紧(verdict=hostile exit=0 mode=0755)"},
      {"tightening fails",
       [](const QString& f, auto& ops) {
         QDir().mkpath(f);
         ::chmod(QFile::encodeName(f), 0750);
         // Here the call itself fails, which is logged as exit=-1 with the mode left at 0750.
         ops.failWith(Op::chmod, EPERM);
       },
       ManagedDirVerdict::hostile, "目录权限未收紧(verdict=hostile exit=-1 mode=0750)"},
      {"a link",
       [](const QString& f, auto&) {
         // The link leads to a real folder, so it is the link itself that is refused and not a
         // missing target.
         QDir().mkpath(f + "-target");
         ::symlink(QFile::encodeName(f + "-target"), QFile::encodeName(f));
       },
       ManagedDirVerdict::hostile, "私有目录是符号链接,拒绝写入明文"},
      {"someone else's",
       [](const QString& f, auto&) {
         QDir().mkpath(f);
         ::chmod(QFile::encodeName(f), 0700);
         // The mode is already 0700, which leaves the owner as the only reason for refusal.
         ASSERT_EQ(::chown(QFile::encodeName(f), 65534, 65534), 0);
       },
       ManagedDirVerdict::hostile, "私有目录不属于当前用户(uid=65534)", true},
      {"a file",
       [](const QString& f, auto&) {
         QDir().mkpath(QFileInfo(f).path());
         // A plain file occupies the path, so no folder can be made there.
         touch(f);
       },
       ManagedDirVerdict::hostile, "目录创建/存在性检查失败"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    logs_.clear();
    auto ops = test::installScriptedFileOps();
    // Each case gets a path of its own, so neither the state on disk nor an earlier check of the
    // same folder can influence it.
    const QString folder = home_.root() + "/verdict-" + QString::number(n++);
    c.prepare(folder, *ops);
    const auto verdict =
        test::waitRethrow(verifyManagedFolder(folder, Budget::fromNow(2s, appClock())));
    EXPECT_EQ(verdict, c.verdict);
    // An accepted folder must be silent, even when it had to be created or tightened first.
    if (c.logged.isEmpty()) {
      EXPECT_TRUE(logs_.lines().isEmpty()) << logs_.lines().join('\n').toStdString();
    } else {
      EXPECT_TRUE(logs_.contains(c.logged)) << logs_.lines().join('\n').toStdString();
    }
    if (c.verdict == ManagedDirVerdict::safe) {
      EXPECT_EQ(modeOf(folder), 0700u);
    }
  }
}

TEST_F(ManagedTempTest, HungTighteningIsHostileWithinTheTrustBudgetAndRunsOnce) {
  // Installed before the budget is built, because the budget counts on this clock.
  auto& clock = test::FakeClock::install();
  auto ops = test::installScriptedFileOps();
  auto gate = std::make_shared<test::Gate>();
  // Keeps the chmod from returning. The folder below is made with 0755 so that the check needs
  // this step at all.
  ops->blockOn(Op::chmod, gate);
  const QString folder = home_.root() + "/loose";
  QDir().mkpath(folder);
  ::chmod(QFile::encodeName(folder), 0755);

  const Budget budget = Budget::fromNow(2s, clock);
  auto first = verifyManagedFolder(folder, budget);
  // Started while the first check is still open, which is what allows the two to share one run.
  auto second = verifyManagedFolder(folder, budget);
  ASSERT_TRUE(eventually([&] { return gate->waiting() >= 1; }));
  // Reaches the budget of 2 s exactly. Both callers must get an answer although the chmod is still
  // hanging.
  clock.advance(2s);
  EXPECT_EQ(test::waitRethrow(std::move(first)), ManagedDirVerdict::hostile);
  EXPECT_EQ(test::waitRethrow(std::move(second)), ManagedDirVerdict::hostile);
  EXPECT_EQ(ops->calls(Op::chmod), 1);  // the two checks shared one run
  EXPECT_TRUE(logs_.contains("目录可信性复验超时,按敌意处理(改用自建目录): " + folder));
  // Releases the worker that is still blocked in the chmod.
  gate->open();
}

TEST_F(ManagedTempTest, LinkedTransientFolderSendsPlaintextToARecordedFallback) {
  QDir().mkpath(home_.root() + "/elsewhere");
  QDir().mkpath(QFileInfo(transient()).path());
  // Someone else could have placed such a link where the private folder belongs, so plaintext must
  // not go through it.
  ASSERT_EQ(
      ::symlink(QFile::encodeName(home_.root() + "/elsewhere"), QFile::encodeName(transient())), 0);
  const QString path = test::waitRethrow(newManagedTempPath());
  const QString folder = QFileInfo(path).path();
  // The fallback sits beside the main folder and adds a dash and 16 hex digits, which makes its
  // name unpredictable and still lets a later sweep recognise it.
  EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(transient()) + "-[0-9a-f]{16}$")
                  .match(folder)
                  .hasMatch())
      << folder.toStdString();
  EXPECT_EQ(modeOf(folder), 0700u);
  // The record keeps the fallback known for the rest of the run.
  EXPECT_EQ(recordedFallbackFolders(), std::vector<QString>{folder});
  EXPECT_TRUE(
      logs_.contains("主目录不可信 → 改用自建的不可预测目录: " + folder, LogLevel::warning));
  // The folder behind the link must have received nothing while the path was being chosen.
  EXPECT_TRUE(QDir(home_.root() + "/elsewhere").isEmpty());
}

TEST_F(ManagedTempTest, NoTrustworthyFolderFailsWithTheLastOsError) {
  auto ops = test::installScriptedFileOps();
  // Has no count, so creating the fallback fails just as creating the main folder does.
  ops->failWith(Op::makeDirs, EACCES);
  try {
    test::waitRethrow(newManagedTempPath());
    ADD_FAILURE() << "a path was handed out";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.message(), "managed temp dir is not trustworthy");
    // The error names the main folder, while its errno comes from the failed attempt to create a
    // folder.
    EXPECT_EQ(e.path(), transient());
    EXPECT_EQ(e.osError(), EACCES);
  }
  EXPECT_TRUE(recordedFallbackFolders().empty());
}

TEST_F(ManagedTempTest, WriteRefusesAFixedNameBeforeAnyIo) {
  auto ops = test::installScriptedFileOps();
  const QString fixed = home_.root() + "/config.yaml";
  try {
    test::waitRethrow(writeManagedTempBounded(fixed, "secret: 1"));
    ADD_FAILURE() << "fixed name accepted";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.name(), "file");
    EXPECT_EQ(e.value(), fixed);
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains("只接受受管临时名(clash_<64hex>.yaml)"));
  }
  // The refusal must come from the name alone, before anything is created on disk.
  EXPECT_EQ(ops->calls(Op::createExclusive), 0);
  EXPECT_FALSE(QFileInfo::exists(fixed));
}

TEST_F(ManagedTempTest, WriteCreatesAPrivateFileAndNeverReusesOne) {
  const QString path = test::waitRethrow(newManagedTempPath());
  test::waitRethrow(writeManagedTempBounded(path, "mixed-port: 7890\n"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "mixed-port: 7890\n");
  EXPECT_EQ(modeOf(path), 0600u);
  // The file exists now, and exclusive creation refuses it, so a second write cannot replace or
  // extend the first.
  EXPECT_THROW(test::waitRethrow(writeManagedTempBounded(path, "other")), FileSystemError);

  // A failed write leaves no partial plaintext behind.
  auto ops = test::installScriptedFileOps();
  ops->failWith(Op::writeAll, ENOSPC);
  // The folder is there already, made when the first path was handed out.
  const QString second = managedIn(transient());
  EXPECT_THROW(test::waitRethrow(writeManagedTempBounded(second, "proxies: []")), FileSystemError);
  EXPECT_FALSE(QFileInfo::exists(second));
}

// A write that outlives its budget: the caller gets the time-out at 30 s;
// when the write later ends, its file is deleted by name.
TEST_F(ManagedTempTest, GivenUpWriteIsCleanedUpWhenItEnds) {
  struct Case {
    bool failsLate;
    QString reason;
  };
  for (const Case& c : {Case{false, "late-success"}, Case{true, "late-error"}}) {
    SCOPED_TRACE(c.reason.toStdString());
    logs_.clear();
    auto& clock = test::FakeClock::install();
    auto ops = test::installScriptedFileOps();
    auto gate = std::make_shared<test::Gate>();
    ops->blockOn(Op::writeAll, gate);
    // Works together with the gate: the write first blocks, then fails with EIO once it is
    // released, after the caller has given up.
    if (c.failsLate) ops->failWith(Op::writeAll, EIO);
    QDir().mkpath(transient());
    const QString file = managedIn(transient());

    auto writing = writeManagedTempBounded(file, "proxies: []");
    // The file is created before its bytes are written, so once the worker waits here the file
    // exists and the time-out strikes in the middle of the write.
    gate->awaitWaiting(1);
    // One millisecond short of the 30 s budget; the next step reaches it exactly.
    clock.advance(29999ms);
    EXPECT_FALSE(writing.isReady());
    clock.advance(1ms);
    try {
      // The error is a type of its own and carries the path, so a caller can tell a write that may
      // still be going on from one that failed.
      test::waitRethrow(std::move(writing));
      ADD_FAILURE() << "no time-out";
    } catch (const ManagedTempWriteTimeout& e) {
      EXPECT_EQ(e.path(), file);
      EXPECT_EQ(QString::fromUtf8(e.what()),
                "ManagedTempWriteTimeout: 受管临时明文写入超过预算(0:00:30.000000)—— "
                "底层写仍在继续,已挂迟到清理: " +
                    file);
    }
    EXPECT_TRUE(
        logs_.contains("受管临时明文写入超过预算(0:00:30.000000)—— 放弃等待", LogLevel::error));
    EXPECT_TRUE(QFileInfo::exists(file));  // still being written

    gate->open();
    // The cleanup runs after the worker's write has ended, so the log has to be awaited. The
    // reason in the line says how the write ended.
    EXPECT_TRUE(eventually([&] {
      return logs_.contains("迟到的写已结清(" + c.reason + "),定点清理成功: " + file);
    })) << logs_.lines().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(file));
    // The extra line about a failed write must appear in the late-error case and be absent in the
    // other.
    EXPECT_EQ(logs_.contains("被放弃的写最终失败(半截明文按受管名清理): " + file), c.failsLate);
  }
}

TEST_F(ManagedTempTest, SlowWriteWithinBudgetIsLogged) {
  auto& clock = test::FakeClock::install();
  auto ops = test::installScriptedFileOps();
  auto gate = std::make_shared<test::Gate>();
  ops->blockOn(Op::writeAll, gate);
  QDir().mkpath(transient());
  const QString file = managedIn(transient());
  auto writing = writeManagedTempBounded(file, "12345");
  gate->awaitWaiting(1);
  // 2.5 s is well inside the 30 s budget, so the write succeeds and only a warning tells of the
  // delay. The 5 bytes in that line are the length of the text above.
  clock.advance(2500ms);
  gate->open();
  test::waitRethrow(std::move(writing));
  EXPECT_TRUE(logs_.contains(
      "[managed-temp] 受管临时明文写入偏慢 2500ms (bytes=5 budget=0:00:30.000000): " + file,
      LogLevel::warning));
}

TEST_F(ManagedTempTest, DeleteIsBoundedAndNeverThrows) {
  QDir().mkpath(transient());
  const QString file = managedIn(transient());
  touch(file);
  EXPECT_TRUE(test::waitRethrow(deleteManagedTemp(file)));
  EXPECT_FALSE(QFileInfo::exists(file));
  EXPECT_TRUE(test::waitRethrow(deleteManagedTemp(file)));  // missing: done
  // Deleting an existing file and then the missing one both count as done and leave no log line.
  EXPECT_TRUE(logs_.lines().isEmpty());

  touch(file);
  EXPECT_FALSE(test::waitRethrow(deleteManagedTemp(file, 0ms)));  // no time: untouched
  EXPECT_TRUE(QFileInfo::exists(file));

  auto& clock = test::FakeClock::install();
  auto ops = test::installScriptedFileOps();
  auto gate = std::make_shared<test::Gate>();
  ops->blockOn(Op::removeFile, gate);
  auto deleting = deleteManagedTemp(file, 10s);  // capped at 2 s
  gate->awaitWaiting(1);
  clock.advance(2s);
  // The caller asked for 10 s but gets its answer after 2 s, false, while the removal is still
  // blocked.
  EXPECT_FALSE(test::waitRethrow(std::move(deleting)));
  EXPECT_TRUE(logs_.contains("临时配置源删除超时(0:00:02.000000,", LogLevel::warning));
  gate->open();

  auto failing = test::installScriptedFileOps();
  failing->failWith(Op::removeFile, EACCES);
  const QString stuck = managedIn(transient());
  touch(stuck);
  // A removal that fails is reported as false and logged, not thrown; the file is left for a later
  // sweep.
  EXPECT_FALSE(test::waitRethrow(deleteManagedTemp(stuck)));
  EXPECT_TRUE(logs_.contains("临时配置源清理失败(受管名,留给下次启动清扫兜底): " + stuck));
}

TEST_F(ManagedTempTest, ScansStopAtTheirLimits) {
  const QString big = home_.root() + "/big";
  QDir().mkpath(big);
  // More files than the limit of 4096, so the scan must stop before it has seen the whole folder.
  for (int i = 0; i < 5000; ++i) touch(big + "/f" + QString::number(i));
  int offered = 0;
  // The callback returns nothing to go on and would return a reason to stop. Here it never stops
  // the scan, so the limit alone does.
  const auto scan = test::waitRethrow(scanFolderBounded(
      big, "big", "[t]", 4096,
      [&](const QString&) -> std::optional<Stop> {
        ++offered;
        return std::nullopt;
      },
      5s));
  EXPECT_EQ(scan.stopReason, Stop::scanLimit);
  EXPECT_EQ(scan.scanned, 4096);
  EXPECT_EQ(offered, 4096);

  const QString many = home_.root() + "/many";
  QDir().mkpath(many + "/sub");
  // 300 managed files exceed the limit of 256 matches, which is separate from the limit on scanned
  // entries.
  for (int i = 0; i < 300; ++i) touch(managedIn(many));
  touch(many + "/config.yaml");
  const auto found = test::waitRethrow(collectFilesBounded(
      many, [](const QString& p) { return isManagedTempName(p); }, "many", "[t]", 5s));
  EXPECT_EQ(found.stopReason, Stop::matchLimit);
  EXPECT_EQ(found.files.size(), 256u);

  // With a minimum age of zero even files made a moment ago qualify.
  const auto swept = test::waitRethrow(sweepManagedFolder(many, "many", 0ms, 5s));
  EXPECT_EQ(swept.deleted, 256);
  // Also set when the match limit ends the sweep, not just when time runs out.
  EXPECT_TRUE(swept.hitBudget);
  // 44 managed files are left over, and config.yaml with them, which makes 45. The subfolder is
  // not counted.
  EXPECT_EQ(QDir(many).entryList(QDir::Files).size(), 300 - 256 + 1);
  EXPECT_TRUE(logs_.contains("[managed-temp] many 清扫 scanned=", LogLevel::info));
}

TEST_F(ManagedTempTest, SweepByAgeAndItsQuietCases) {
  QDir().mkpath(transient() + "/nested");
  const QString young = managedIn(transient()), old = managedIn(transient());
  touch(young, 300);
  touch(old, 660);
  touch(transient() + "/config.yaml", 9999);
  touch(transient() + "/nested/" + newManagedTempName(), 9999);
  const auto stats = test::waitRethrow(sweepManagedFolder(transient(), "private", 600s, 5s));
  // The fields are scanned, deleted, tooYoung, failed and hitBudget. Four entries are seen: the
  // two managed files, config.yaml and the nested folder, whose contents are not entered. With a
  // limit of 600 s the file of 660 s goes and the one of 300 s stays.
  EXPECT_EQ(stats, (ManagedTempSweepStats{4, 1, 1, 0, false}));
  EXPECT_TRUE(QFileInfo::exists(young));
  EXPECT_FALSE(QFileInfo::exists(old));
  EXPECT_TRUE(QFileInfo::exists(transient() + "/config.yaml"));
  EXPECT_TRUE(logs_.contains(
      "[managed-temp] private 清扫 scanned=4 deleted=1 tooYoung=1 failed=0 hitBudget=false"));

  logs_.clear();
  const auto missing =
      test::waitRethrow(sweepManagedFolder(home_.root() + "/nowhere", "private", 600s, 5s));
  // A folder that does not exist is an ordinary case, with zero counts and no log line.
  EXPECT_EQ(missing, ManagedTempSweepStats{});
  EXPECT_TRUE(logs_.lines().isEmpty());

  // A linked folder is not listed through the link.
  const QString link = home_.root() + "/linked";
  ASSERT_EQ(::symlink(QFile::encodeName(transient()), QFile::encodeName(link)), 0);
  // The minimum age is zero, so the young file behind the link would be deleted if the link were
  // followed.
  EXPECT_EQ(test::waitRethrow(sweepManagedFolder(link, "linked", 0ms, 5s)).deleted, 0);
  EXPECT_TRUE(QFileInfo::exists(young));
  EXPECT_TRUE(logs_.contains("[managed-temp] linked 启动枚举失败"));
}

TEST_F(ManagedTempTest, SweepFailuresCountAndOthersGoOn) {
  QDir().mkpath(transient());
  for (int i = 0; i < 4; ++i) touch(managedIn(transient()));

  // A predicate that throws on its third call ends the collection with
  // error; the two files before it are still swept.
  int calls = 0;
  PathPredicate flaky = [&](const QString& p) {
    if (++calls == 3) throw std::runtime_error("predicate broke");
    return isManagedTempName(p);
  };
  const auto broken = test::waitRethrow(sweepManagedFolder(transient(), "private", 0ms, 5s, flaky));
  EXPECT_EQ(broken.deleted, 2);
  // The collection ended through an error, and that must not be reported as a spent budget.
  EXPECT_FALSE(broken.hitBudget);
  EXPECT_TRUE(logs_.contains("[managed-temp] private 文件谓词失败 path="));

  auto ops = test::installScriptedFileOps();
  // Two files are left from the first sweep. The removal of one fails, the other must still be
  // tried, hence one failed and one deleted.
  ops->failWith(Op::removeFile, EACCES, 1);
  const auto partial = test::waitRethrow(sweepManagedFolder(transient(), "private", 0ms, 5s));
  EXPECT_EQ(partial.deleted, 1);
  EXPECT_EQ(partial.failed, 1);
  EXPECT_TRUE(logs_.contains("[managed-temp] private 回收失败 path="));
}

TEST_F(ManagedTempTest, HungListingEndsTheSweepAtItsBudget) {
  auto& clock = test::FakeClock::install();
  auto ops = test::installScriptedFileOps();
  auto gate = std::make_shared<test::Gate>();
  ops->blockOn(Op::list, gate);
  QDir().mkpath(transient());
  touch(managedIn(transient()));
  auto sweeping = sweepManagedFolder(transient(), "private", 0ms, 1500ms);
  gate->awaitWaiting(1);
  clock.advance(1500ms);
  const auto stats = test::waitRethrow(std::move(sweeping));
  // The listing never answered, so all counts stay at zero and only the spent budget is reported.
  EXPECT_EQ(stats, (ManagedTempSweepStats{0, 0, 0, 0, true}));
  gate->open();
}

// Fallback folders of an earlier run are swept too, not only those of this run.
TEST_F(ManagedTempTest, StartupSweepFindsFallbackFoldersOfEarlierRuns) {
  const QString root = QFileInfo(transient()).path();
  // Has the form of a fallback folder but was not recorded in this run, so the sweep can find it
  // by its name alone.
  const QString ours = transient() + "-0123456789abcdef";
  const QString foreign = transient() + "-fedcba9876543210";
  // The ending is not 16 hex digits, so the folder is left alone although the file in it has a
  // managed name and is old enough.
  const QString unrelated = transient() + "-backup";
  // Giving a folder to another user takes root; without it that case is left out.
  const bool canGiveAway = ::geteuid() == 0;
  for (const QString& f : {transient(), ours, foreign, unrelated}) {
    if (f == foreign && !canGiveAway) continue;
    QDir().mkpath(f);
    ::chmod(QFile::encodeName(f), 0700);
  }
  if (canGiveAway) {
    ASSERT_EQ(::chown(QFile::encodeName(foreign), 65534, 65534), 0);
  }
  const QString inTransient = managedIn(transient()), inOurs = managedIn(ours),
                inForeign = managedIn(foreign), inUnrelated = managedIn(unrelated);
  for (const QString& f : {inTransient, inOurs, inUnrelated}) touch(f, 3600);
  if (canGiveAway) touch(inForeign, 3600);
  ASSERT_TRUE(QDir(root).exists());

  const auto stats = test::waitRethrow(sweepTransientFolders(600s, 5s));
  // One entry for the main folder and one for the fallback; the folder of another user gets none.
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_FALSE(QFileInfo::exists(inTransient));
  EXPECT_FALSE(QFileInfo::exists(inOurs));
  if (canGiveAway) {
    EXPECT_TRUE(QFileInfo::exists(inForeign));
  }
  EXPECT_TRUE(QFileInfo::exists(inUnrelated));
  EXPECT_TRUE(logs_.contains("[managed-temp] private-fallback 清扫 scanned=1 deleted=1"));
}

// A run whose cache folder was unavailable wrote into the support folder;
// a later run with a cache folder still sweeps what it left there.
TEST_F(ManagedTempTest, StartupSweepFindsTheFoldersOfARunWithoutACacheFolder) {
  QDir().mkpath(transient());
  const QString support = home_.supportDir();
  // The same folder name as in the cache, but below the support folder.
  const QString old = support + "/" + managed_temp::kTransientFolderName;
  const QString oldFallback = old + "-0123456789abcdef";
  const QString foreign = old + "-fedcba9876543210";
  const bool canGiveAway = ::geteuid() == 0;
  for (const QString& f : {old, oldFallback, foreign}) {
    if (f == foreign && !canGiveAway) continue;
    QDir().mkpath(f);
    ::chmod(QFile::encodeName(f), 0700);
  }
  if (canGiveAway) {
    ASSERT_EQ(::chown(QFile::encodeName(foreign), 65534, 65534), 0);
  }
  const QString inOld = managedIn(old), inOldFallback = managedIn(oldFallback),
                inForeign = managedIn(foreign), young = managedIn(old);
  for (const QString& f : {inOld, inOldFallback}) touch(f, 3600);
  if (canGiveAway) touch(inForeign, 3600);
  // 60 s is under the limit of 600 s, so this file stays although its folder is swept.
  touch(young, 60);
  // Files right in the support folder are the legacy sweep's, not these.
  const QString flat = managedIn(support);
  touch(flat, 3600);

  const auto stats = test::waitRethrow(sweepTransientFolders(600s, 5s));
  // The cache folder, the support folder's own one and its fallback; the folder given away is
  // again left out.
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_FALSE(QFileInfo::exists(inOld));
  EXPECT_FALSE(QFileInfo::exists(inOldFallback));
  EXPECT_TRUE(QFileInfo::exists(young));
  if (canGiveAway) {
    EXPECT_TRUE(QFileInfo::exists(inForeign));
  }
  EXPECT_TRUE(QFileInfo::exists(flat));
}

// A crash leaves the plaintext of the profile being validated; the next
// start removes it at any age once its writer is gone, never while it runs.
TEST_F(ManagedTempTest, StartupSweepGoesByTheWriterNotOnlyTheAge) {
  QDir().mkpath(transient());
  const pid_t gone = deadPid();
  // Another running process of this program: a child of this test.
  const pid_t running = ::fork();
  if (running == 0) {
    // The child only waits to be killed. The loop keeps it here after a handled signal, so it can
    // never return and run the tests a second time.
    for (;;) ::pause();
  }
  // A running process of another program.
  QProcess other;
  // Another program holds this pid, as happens when a dead writer's number is given out again.
  other.start("/bin/sleep", {"30"});
  ASSERT_TRUE(other.waitForStarted(5000));
  // Builds a managed name for a chosen writer. The hex character keeps two names with the same pid
  // apart.
  const auto nameOf = [](qint64 pid, char hex = 'c') {
    return QStringLiteral("clash_%1_").arg(pid) + QString(64, QLatin1Char(hex)) + ".yaml";
  };
  // A file goes at any age if its pid is gone or belongs to another program, and stays at any age
  // while another process of this program runs under it. For this process itself, or without a
  // pid, the limit of 600 s decides.
  const struct {
    const char* what;
    QString name;
    qint64 ageSeconds;
    bool kept;
  } cases[] = {
      {"gone writer, a second old", nameOf(gone), 1, false},
      {"gone writer, an hour old", nameOf(gone, 'd'), 3600, false},
      {"pid now another program's", nameOf(other.processId()), 1, false},
      {"running writer, an hour old", nameOf(running), 3600, true},
      {"this process, young", newManagedTempName(), 1, true},
      {"this process, old", newManagedTempName(), 3600, false},
      {"no writer named, young", kManaged, 1, true},
      {"no writer named, old", "clash_" + QString(64, 'e') + ".yaml", 3600, false},
  };
  for (const auto& c : cases) touch(transient() + "/" + c.name, c.ageSeconds);

  const auto stats = test::waitRethrow(sweepTransientFolders(600s, 5s));
  for (const auto& c : cases)
    EXPECT_EQ(QFileInfo::exists(transient() + "/" + c.name), c.kept) << c.what;
  ASSERT_FALSE(stats.empty());
  // The five are both files of the gone writer, the one with the other program's pid, and the old
  // ones of this process and of no named writer.
  EXPECT_EQ(stats.front().deleted, 5);
  // Includes the hour-old file of the running writer, so this count also covers files spared
  // because of their writer.
  EXPECT_EQ(stats.front().tooYoung, 3);

  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  other.kill();
  other.waitForFinished(3000);
}

}  // namespace
}  // namespace quorvex
