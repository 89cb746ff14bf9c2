/*
 * Checks where the client's support, cache, temporary and downloads folders are found, how often
 * each lookup runs, and how the folders are made private. Tests run in a temporary home and ask
 * AppPaths for shared tasks, which resolve() turns into plain values, with none standing for a
 * failed lookup. Downloads are looked up through small shell scripts placed on the PATH, and slow
 * or failing support lookups through a replacement UserFolders. The permission tests first resolve
 * the folders, then loosen or clutter them on disk, and only then run the tightening or securing
 * step and read the modes back.
 */
#include "platform/app_paths.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <optional>

#include "platform/user_folders.h"
#include "support/printing.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

using test::ScopedEnv;
using test::TempHome;

// QCoro::waitFor hangs on a failing task; turn the failure into a value.
QCoro::Task<std::optional<QString>> valueOrNone(SharedTask<QString> task) {
  try {
    co_return co_await task;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

std::optional<QString> resolve(SharedTask<QString> task) {
  return QCoro::waitFor(valueOrNone(std::move(task)));
}

mode_t modeOf(const QString& path) {
  // A failed stat gives 0, which matches none of the modes expected here. The mask keeps the
  // set-id and sticky bits, so a match with 0700 also shows that those are off. Links are followed
  // to their target.
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class AppPathsTest : public test::TempHomeTest {};

TEST_F(AppPathsTest, SupportAndCacheFoldersBelongToTheClientAndAreCreatedPrivate) {
  auto& paths = AppPaths::instance();
  EXPECT_EQ(resolve(paths.supportDirPath()), home_.supportDir());
  EXPECT_EQ(modeOf(home_.supportDir()), 0700u);
  EXPECT_EQ(resolve(paths.cacheFolder()), home_.home() + "/.cache/Quorvex");
  EXPECT_TRUE(QFileInfo(home_.home() + "/.cache/Quorvex").isDir());
}

TEST(AppPathsTemporary, ComesFromTmpdirOrDefaultsToTmp) {
  struct Case {
    const char* name;
    std::optional<QByteArray> tmpdir;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"set", QByteArray("/var/tmp/q"), "/var/tmp/q"},
      {"trailing slash", QByteArray("/var/tmp/q/"), "/var/tmp/q"},
      {"empty", QByteArray(""), "/tmp"},
      {"unset", std::nullopt, "/tmp"},
  };
  for (const auto& c : cases) {
    TempHome home;
    // Set after the home is made, so the case's own TMPDIR is the one in force when the folder is
    // asked for.
    ScopedEnv env("TMPDIR", c.tmpdir);
    EXPECT_EQ(resolve(AppPaths::instance().temporaryFolder()), c.expected) << c.name;
  }
}

class DownloadsTest : public test::TempHomeTest {
 protected:
  // A PATH holding only our own xdg-user-dir (or none at all).
  void useTool(const QByteArray& script) {
    const QString bin = home_.root() + "/bin";
    QDir().mkpath(bin);
    // Null and empty differ: a null script writes no tool, while an empty one would still write a
    // runnable file.
    if (!script.isNull()) {
      QFile tool(bin + "/xdg-user-dir");
      ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
      tool.write("#!/bin/sh\n" + script);
      // Closed before use, because Linux refuses to execute a file that is still open for writing.
      tool.close();
      tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The PATH holds this one folder, so a tool installed on the machine cannot be found. The
    // scripts still run, since they name /bin/sh in full and use shell built-ins.
    path_.emplace("PATH", bin.toUtf8());
  }
  std::optional<ScopedEnv> path_;
};

TEST_F(DownloadsTest, FirstLineOfTheUserDirTool) {
  // The script fails unless its argument is DOWNLOAD. The space in the path shows that the whole
  // first line is taken, and "second" that the rest is ignored.
  useTool("[ \"$1\" = DOWNLOAD ] || exit 1\necho '/srv/my downloads'\necho second\n");
  EXPECT_EQ(resolve(AppPaths::instance().downloadsFolder()), QString("/srv/my downloads"));
}

// The tool is a process spawn: the other folders, which start-up waits for,
// never run it; the first ask runs it once and every later ask shares it.
TEST_F(DownloadsTest, TheToolRunsOnlyAtTheFirstAskAndOnce) {
  const QString runs = home_.root() + "/tool-runs";
  useTool("echo run >> '" + runs.toUtf8() + "'\necho /srv/dl\n");
  auto lineCount = [&runs] {
    QFile file(runs);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
  };
  auto& paths = AppPaths::instance();
  ASSERT_TRUE(resolve(paths.supportDirPath()));
  ASSERT_TRUE(resolve(paths.cacheFolder()));
  ASSERT_TRUE(resolve(paths.temporaryFolder()));
  // Running the event loop for 50 ms gives a tool started in the background time to leave its line
  // in the file.
  QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(50)));
  EXPECT_EQ(lineCount(), 0);

  // Both asks are made before either is awaited, so the second has to join the first rather than
  // read a finished answer.
  auto first = paths.downloadsFolder();
  auto second = paths.downloadsFolder();
  EXPECT_EQ(resolve(first), QString("/srv/dl"));
  EXPECT_EQ(resolve(second), QString("/srv/dl"));
  EXPECT_EQ(resolve(paths.downloadsFolder()), QString("/srv/dl"));
  EXPECT_EQ(lineCount(), 1);
}

TEST_F(DownloadsTest, FallsBackToTheTemporaryFolder) {
  struct Case {
    const char* name;
    QByteArray script;  // null: no tool on the PATH
  };
  // The missing tool must come first: useTool never deletes a script, so an earlier case would
  // leave one in the same folder.
  const std::vector<Case> cases = {
      {"tool missing", QByteArray()},
      {"prints nothing", "exit 0\n"},
      {"crashes", "kill -SEGV $$\n"},
  };
  for (const auto& c : cases) {
    TempHome home;
    useTool(c.script);
    EXPECT_EQ(resolve(AppPaths::instance().downloadsFolder()), home.tmp()) << c.name;
    // Restores the PATH before this case's home is torn down, undoing the two in reverse order.
    path_.reset();
  }
}

// Support lookups that take a while, count their calls and may fail.
class SlowFolders : public UserFolders {
 public:
  // Counted when a lookup starts, before its 20 ms wait, whereas fail is read after that wait.
  int calls = 0;
  bool fail = false;
  QString support;
  QCoro::Task<QString> applicationSupport() override {
    ++calls;
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    if (fail) throw std::runtime_error("lookup failed");
    co_return support;
  }
};

TEST_F(AppPathsTest, EarlyCallersShareOneLookup) {
  auto& folders = home_.context().install<UserFolders>(std::make_unique<SlowFolders>());
  folders.support = "/data/q";
  auto first = AppPaths::instance().supportDirPath();
  auto second = AppPaths::instance().supportDirPath();
  // The lookup is still waiting here, so the second caller shares a running task and the third,
  // further down, a finished one.
  EXPECT_TRUE(first.isRunning());
  EXPECT_EQ(resolve(second), QString("/data/q"));
  EXPECT_EQ(resolve(first), QString("/data/q"));
  EXPECT_EQ(resolve(AppPaths::instance().supportDirPath()), QString("/data/q"));
  EXPECT_EQ(folders.calls, 1);
}

TEST_F(AppPathsTest, AFailedSupportLookupStaysFailedForEveryCaller) {
  auto& folders = home_.context().install<UserFolders>(std::make_unique<SlowFolders>());
  folders.fail = true;
  auto first = AppPaths::instance().supportDirPath();
  EXPECT_EQ(resolve(first), std::nullopt);
  // The lookup would now succeed, so a second none, with the count still at 1, shows that the
  // failure itself is remembered.
  folders.fail = false;
  EXPECT_EQ(resolve(AppPaths::instance().supportDirPath()), std::nullopt);
  EXPECT_EQ(folders.calls, 1);
  // Tightening has nothing to work on and says nothing.
  QCoro::waitFor(tightenDataFolderPermissions());
}

TEST_F(AppPathsTest, TighteningRestrictsSupportAndProfilesFolders) {
  ASSERT_TRUE(resolve(AppPaths::instance().supportDirPath()));
  const QString profiles = home_.supportDir() + "/profiles";
  QDir().mkpath(profiles);
  ::chmod(QFile::encodeName(home_.supportDir()).constData(), 0755);
  ::chmod(QFile::encodeName(profiles).constData(), 0775);
  QCoro::waitFor(tightenDataFolderPermissions());
  EXPECT_EQ(modeOf(home_.supportDir()), 0700u);
  EXPECT_EQ(modeOf(profiles), 0700u);
}

TEST_F(AppPathsTest, TighteningWithoutProfilesFolderStillRestrictsSupport) {
  ASSERT_TRUE(resolve(AppPaths::instance().supportDirPath()));
  ::chmod(QFile::encodeName(home_.supportDir()).constData(), 0755);
  QCoro::waitFor(tightenDataFolderPermissions());
  EXPECT_EQ(modeOf(home_.supportDir()), 0700u);
  // Tightening must not create the folder it fails to find.
  EXPECT_FALSE(QFile::exists(home_.supportDir() + "/profiles"));
}

// Before anything is read from them, the client's folders must be its own:
// a link or a folder of another user is refused (and left alone), the rest
// are made private and lose what interrupted writes left in them.
TEST_F(AppPathsTest, SecuringRefusesLinksAndForeignFoldersAndSweepsLeftovers) {
  const QString support = *resolve(AppPaths::instance().supportDirPath());
  const QString cache = *resolve(AppPaths::instance().cacheFolder());
  const QString elsewhere = home_.root() + "/elsewhere";
  QDir().mkpath(elsewhere);
  ::chmod(QFile::encodeName(elsewhere).constData(), 0755);
  ASSERT_TRUE(QFile::link(elsewhere, support + "/runtime_logs"));
  ::chmod(QFile::encodeName(cache).constData(), 0755);
  // Only root can give a folder to another user, so the foreign-owner case, and with it the second
  // refusal, is expected only then.
  const bool root = ::geteuid() == 0;
  if (root) {
    QDir().mkpath(support + "/profiles");
    ASSERT_EQ(::chown(QFile::encodeName(support + "/profiles").constData(), 65534, 65534), 0);
  }
  auto touch = [](const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  };
  // The number after ".tmp." is the writer's process id. 999999999 is above the highest id Linux
  // hands out, so that writer is gone and its file is swept.
  const QString gone = support + "/shared_preferences.json.tmp.999999999.1.2.ab12";
  // This one carries the running test's own id, so its write may still be in progress and the file
  // must stay.
  const QString ours = support + QStringLiteral("/shared_preferences.json.tmp.%1.1.3.cd")
                                     .arg(QCoreApplication::applicationPid());
  // Has ".tmp." in its name but no process id after it, so it is not taken for a leftover.
  const QString other = support + "/notes.tmp.x";
  for (const QString& path : {gone, ours, other}) touch(path);

  const QStringList refused = QCoro::waitFor(secureDataFolders());
  EXPECT_EQ(refused.size(), root ? 2 : 1) << refused.join("; ").toStdString();
  EXPECT_TRUE(refused.join("\n").contains("runtime_logs is a link or not a folder"));
  if (root) {
    EXPECT_TRUE(refused.join("\n").contains("profiles belongs to uid 65534"));
  }
  EXPECT_EQ(modeOf(elsewhere), 0755u) << "a link's target is never touched";
  EXPECT_EQ(modeOf(cache), 0700u);
  EXPECT_EQ(modeOf(support), 0700u);
  EXPECT_FALSE(QFile::exists(gone));
  EXPECT_TRUE(QFile::exists(ours));
  EXPECT_TRUE(QFile::exists(other));
}

}  // namespace
}  // namespace quorvex
