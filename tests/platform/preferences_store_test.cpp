#include "platform/preferences_store.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>

#include "foundation/files/file_ops.h"
#include "platform/user_folders.h"
#include "support/eventually.h"
#include "support/printing.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace quorvex {
namespace {

using test::TempHome;
using test::TempHomeTest;

QString prefsPath(const TempHome& home) {
  return home.supportDir() + "/shared_preferences.json";
}

using test::readBytes;
using test::writeBytes;

QJsonObject readJson(const QString& path) {
  return QJsonDocument::fromJson(readBytes(path)).object();
}

// QCoro::waitFor never returns from a task that throws; wait through a
// wrapper that turns the failure into a value.
QCoro::Task<bool> failsWithError(QCoro::Task<void> task) {
  try {
    co_await task;
  } catch (const std::exception&) {
    co_return true;
  }
  co_return false;
}

bool fails(QCoro::Task<void> task) {
  return QCoro::waitFor(failsWithError(std::move(task)));
}

PreferencesStore& openStore(AppContext& ctx) {
  auto& store = ctx.service<PreferencesStore>();
  QCoro::waitFor(store.open());
  return store;
}

class PreferencesStoreTest : public TempHomeTest {};

TEST_F(PreferencesStoreTest, TypedValuesSurviveANewProcessUnderThePrefix) {
  {
    auto& store = openStore(home_.context());
    EXPECT_TRUE(QCoro::waitFor(store.setString("config", "{\"a\":1}")));
    EXPECT_TRUE(QCoro::waitFor(store.setInt("version", 2)));
    EXPECT_TRUE(QCoro::waitFor(store.setInt("big", 9007199254740993LL)));
    EXPECT_TRUE(QCoro::waitFor(store.setBool("legacy_migration_purge_done_v2", true)));
    EXPECT_TRUE(QCoro::waitFor(store.setStringList("ips", {"10.0.0.1", "中文"})));
  }
  const QJsonObject onDisk = readJson(prefsPath(home_));
  EXPECT_EQ(onDisk.value("quorvex.config").toString(), "{\"a\":1}");
  EXPECT_EQ(onDisk.value("quorvex.version").toInt(), 2);
  EXPECT_FALSE(onDisk.contains("config"));

  // A fresh context stands for the next process: everything comes from the file.
  AppContext next;
  auto& store = openStore(next);
  EXPECT_EQ(store.getString("config"), QString("{\"a\":1}"));
  EXPECT_EQ(store.getInt("version"), 2);
  EXPECT_EQ(store.getInt("big"), 9007199254740993LL);
  EXPECT_EQ(store.getBool("legacy_migration_purge_done_v2"), true);
  EXPECT_EQ(store.getStringList("ips"), QStringList({"10.0.0.1", "中文"}));
  EXPECT_EQ(store.keys(),
            QStringList({"config", "version", "big", "legacy_migration_purge_done_v2", "ips"}));
}

TEST_F(PreferencesStoreTest, SeveralValuesLandInOneWriteAndAreReadBeforeItEnds) {
  struct CountingRenames : FileOps {
    void rename(const QString& from, const QString& to) override {
      if (to.endsWith("/shared_preferences.json")) ++count;
      FileOps::rename(from, to);
    }
    std::atomic<int> count{0};
  };
  auto renames = std::make_shared<CountingRenames>();
  home_.context().service<FileOpsService>().setOps(renames);
  {
    auto& store = openStore(home_.context());
    QCoro::Task<bool> writing = store.setValues({{"config", QString("{}")},
                                                 {"version", qint64(2)},
                                                 {"done", true},
                                                 {"ips", QStringList{"10.0.0.1", "中文"}}});
    // Memory holds every value before the write lands.
    EXPECT_EQ(store.getString("config"), QString("{}"));
    EXPECT_EQ(store.getInt("version"), 2);
    EXPECT_TRUE(QCoro::waitFor(std::move(writing)));
  }
  home_.context().service<FileOpsService>().setOps(std::make_shared<FileOps>());
  EXPECT_EQ(renames->count, 1);
  AppContext next;
  auto& store = openStore(next);
  EXPECT_EQ(store.getString("config"), QString("{}"));
  EXPECT_EQ(store.getInt("version"), 2);
  EXPECT_EQ(store.getBool("done"), true);
  EXPECT_EQ(store.getStringList("ips"), QStringList({"10.0.0.1", "中文"}));
}

TEST_F(PreferencesStoreTest, ReadsOfAnotherTypeOrAbsentKeyAnswerNone) {
  writeBytes(prefsPath(home_),
             R"({"quorvex.s":"text","quorvex.n":3,"quorvex.f":1.5,"quorvex.b":false,)"
             R"("quorvex.mixed":["a",1],"quorvex.nil":null})");
  auto& store = openStore(home_.context());
  EXPECT_EQ(store.getInt("s"), std::nullopt);
  EXPECT_EQ(store.getString("n"), std::nullopt);
  EXPECT_EQ(store.getInt("f"), std::nullopt);
  EXPECT_EQ(store.getBool("n"), std::nullopt);
  EXPECT_EQ(store.getStringList("mixed"), std::nullopt);
  EXPECT_EQ(store.getString("nil"), std::nullopt);
  EXPECT_TRUE(store.containsKey("nil"));
  EXPECT_FALSE(store.containsKey("missing"));
  EXPECT_EQ(store.getBool("b"), false);
}

TEST_F(PreferencesStoreTest, ReadsBeforeOpenAnswerNone) {
  writeBytes(prefsPath(home_), R"({"quorvex.version":2})");
  auto& store = home_.context().service<PreferencesStore>();
  EXPECT_EQ(store.getInt("version"), std::nullopt);
  EXPECT_TRUE(store.keys().isEmpty());
  QCoro::waitFor(store.open());
  EXPECT_EQ(store.getInt("version"), 2);
}

TEST_F(PreferencesStoreTest, EntriesWithoutThePrefixAreKeptButNotOffered) {
  writeBytes(prefsPath(home_), R"({"other.app":"keep","quorvex.mine":"x"})");
  auto& store = openStore(home_.context());
  EXPECT_EQ(store.keys(), QStringList({"mine"}));
  EXPECT_EQ(store.getString("other.app"), std::nullopt);
  EXPECT_TRUE(QCoro::waitFor(store.remove("mine")));
  const QJsonObject onDisk = readJson(prefsPath(home_));
  EXPECT_EQ(onDisk.value("other.app").toString(), "keep");
  EXPECT_FALSE(onDisk.contains("quorvex.mine"));
}

// A removal asked before the store is open waits for the open; the key it
// removes is the one asked for, even when the caller's text is long gone.
TEST_F(PreferencesStoreTest, RemovalBeforeOpenRemovesTheKeyAskedFor) {
  writeBytes(prefsPath(home_), R"({"quorvex.session-7":"x","quorvex.keep":"y"})");
  auto& store = home_.context().service<PreferencesStore>();
  auto gone = store.remove(QStringLiteral("session-%1").arg(7));
  EXPECT_TRUE(QCoro::waitFor(gone));
  const QJsonObject onDisk = readJson(prefsPath(home_));
  EXPECT_FALSE(onDisk.contains("quorvex.session-7"));
  EXPECT_EQ(onDisk.value("quorvex.keep").toString(), "y");
}

TEST_F(PreferencesStoreTest, MemoryChangesBeforeTheWriteLandsAndLastWriteWins) {
  auto& store = openStore(home_.context());
  std::vector<QCoro::Task<bool>> writes;
  for (int i = 0; i < 50; ++i) {
    writes.push_back(store.setInt("n", i));
    EXPECT_EQ(store.getInt("n"), i);
  }
  auto gone = store.remove("n");
  EXPECT_FALSE(store.containsKey("n"));
  auto last = store.setString("after", "yes");
  for (auto& w : writes) EXPECT_TRUE(QCoro::waitFor(w));
  EXPECT_TRUE(QCoro::waitFor(gone));
  EXPECT_TRUE(QCoro::waitFor(last));
  const QJsonObject onDisk = readJson(prefsPath(home_));
  EXPECT_FALSE(onDisk.contains("quorvex.n"));
  EXPECT_EQ(onDisk.value("quorvex.after").toString(), "yes");
  // Every write went through a temporary file that was renamed away.
  EXPECT_EQ(QDir(home_.supportDir()).entryList(QDir::Files),
            QStringList({"shared_preferences.json"}));
}

TEST_F(PreferencesStoreTest, WriteThatCannotReachTheFileReportsFalse) {
  auto& store = openStore(home_.context());
  EXPECT_TRUE(QCoro::waitFor(store.setInt("version", 2)));
  // A folder where the file should be: the rename over it fails.
  QFile::remove(prefsPath(home_));
  ASSERT_TRUE(QDir().mkpath(prefsPath(home_) + "/blocker"));
  EXPECT_FALSE(QCoro::waitFor(store.setInt("version", 3)));
  EXPECT_EQ(store.getInt("version"), 3);
  EXPECT_EQ(QDir(home_.supportDir()).entryList(QDir::Files), QStringList());
}

struct DamagedCase {
  const char* name;
  QByteArray bytes;
};

class DamagedPreferencesTest : public ::testing::TestWithParam<DamagedCase> {
 protected:
  TempHome home_;
};

TEST_P(DamagedPreferencesTest, LoadsWhatIsReadableAndKeepsTheDamagedBytesAside) {
  const QByteArray damaged = GetParam().bytes;
  writeBytes(prefsPath(home_), damaged);
  auto& store = openStore(home_.context());
  EXPECT_TRUE(store.keys().isEmpty());
  ASSERT_TRUE(store.damage());
  // What could be read (nothing here) is written back at once, the damaged
  // bytes kept aside under the name the damage gives.
  const QString copy = store.damage()->keptAs;
  ASSERT_TRUE(test::eventually([&] { return QFile::exists(copy) && readBytes(prefsPath(home_)) == "{}"; }));
  EXPECT_EQ(readBytes(copy), damaged);

  EXPECT_TRUE(QCoro::waitFor(store.setInt("version", 2)));
  EXPECT_EQ(readJson(prefsPath(home_)).value("quorvex.version").toInt(), 2);
  const QStringList copies =
      QDir(home_.supportDir()).entryList({"shared_preferences.json.corrupt-*"}, QDir::Files);
  ASSERT_EQ(copies.size(), 1);
  EXPECT_EQ(readBytes(home_.supportDir() + "/" + copies[0]), damaged);

  // Later writes leave the kept copy alone.
  EXPECT_TRUE(QCoro::waitFor(store.setInt("version", 3)));
  EXPECT_EQ(QDir(home_.supportDir()).entryList({"shared_preferences.json.corrupt-*"}, QDir::Files),
            copies);
}

// When the damaged file cannot be renamed aside, its copy is a new file
// only the owner may read, made through the file operations of the context.
TEST_F(DamagedPreferencesTest, ACopyMadeWhenTheRenameFailsIsPrivate) {
  struct RefusingAside : FileOps {
    void rename(const QString& from, const QString& to) override {
      if (to.contains(".corrupt-")) throwErrno(QStringLiteral("rename refused"), from, EXDEV);
      FileOps::rename(from, to);
    }
  };
  home_.context().service<FileOpsService>().setOps(std::make_shared<RefusingAside>());
  writeBytes(prefsPath(home_), "[]");
  ::chmod(QFile::encodeName(prefsPath(home_)).constData(), 0644);
  auto& store = openStore(home_.context());
  EXPECT_TRUE(QCoro::waitFor(store.setInt("version", 2)));
  const QStringList copies =
      QDir(home_.supportDir()).entryList({"shared_preferences.json.corrupt-*"}, QDir::Files);
  ASSERT_EQ(copies.size(), 1);
  const QString copy = home_.supportDir() + "/" + copies[0];
  EXPECT_EQ(readBytes(copy), "[]");
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(copy).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  home_.context().service<FileOpsService>().setOps(std::make_shared<FileOps>());
}

INSTANTIATE_TEST_SUITE_P(Contents, DamagedPreferencesTest,
                         ::testing::Values(DamagedCase{"empty", QByteArray()},
                                           DamagedCase{"blank", "  \n "},
                                           DamagedCase{"array", "[]"},
                                           DamagedCase{"truncated", "{\"quorvex.a\":"},
                                           DamagedCase{"number", "42"},
                                           DamagedCase{"bad_utf8", "{\"quorvex.a\":\"\xff\xfe\"}"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreferencesStoreTest, ReloadPicksUpARepairedFile) {
  auto& store = openStore(home_.context());
  // What a repair does: set the bad file aside and leave an empty object.
  writeBytes(prefsPath(home_), "[broken");
  QFile::rename(prefsPath(home_), prefsPath(home_) + ".corrupt-1");
  writeBytes(prefsPath(home_), R"({"quorvex.version":2})");
  EXPECT_TRUE(QCoro::waitFor(store.reload()));
  EXPECT_EQ(store.getInt("version"), 2);
  // The store does not regard the file as damaged: no second copy.
  EXPECT_TRUE(QCoro::waitFor(store.setBool("x", true)));
  EXPECT_EQ(QDir(home_.supportDir()).entryList({"*.corrupt-*"}, QDir::Files),
            QStringList({"shared_preferences.json.corrupt-1"}));
  EXPECT_FALSE(store.damage());
}

TEST_F(PreferencesStoreTest, ReloadWaitsForAWriteInFlight) {
  auto& store = openStore(home_.context());
  auto write = store.setString("k", "v");
  EXPECT_TRUE(QCoro::waitFor(store.reload()));
  EXPECT_EQ(store.getString("k"), QString("v"));
  EXPECT_TRUE(QCoro::waitFor(write));
}

// A service made after the store, as the client's are: the context destroys
// it first. What it saw when its write was answered is kept outside it.
struct WriteSeen {
  bool resumed = false;
  bool ownerAlive = false;
  bool written = true;
  std::optional<bool> laterWrite;
};

class SavesOnAWrite {
 public:
  explicit SavesOnAWrite(AppContext& context) : context_(context) {}
  ~SavesOnAWrite() { *alive_ = false; }
  QCoro::Task<void> save(std::shared_ptr<WriteSeen> seen) {
    std::shared_ptr<bool> alive = alive_;
    PreferencesStore& store = context_.service<PreferencesStore>();
    const bool written = co_await store.setInt("k", 1);
    seen->resumed = true;
    seen->ownerAlive = *alive;
    seen->written = written;
    if (!*alive) co_return;
    // What an owner does on a failed write: try again.
    seen->laterWrite = co_await context_.service<PreferencesStore>().setInt("k", 2);
  }

 private:
  AppContext& context_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

TEST_F(PreferencesStoreTest, AClosingContextAnswersWaitersWhileTheirOwnersLive) {
  auto seen = std::make_shared<WriteSeen>();
  bool reloaded = true;
  {
    AppContext ctx;
    openStore(ctx);
    auto& owner = ctx.service<SavesOnAWrite>();
    owner.save(seen);
    // A reload waits for the write in flight to go idle.
    auto reload = [](PreferencesStore* store, bool* result) -> QCoro::Task<void> {
      *result = co_await store->reload();
    };
    reload(&ctx.service<PreferencesStore>(), &reloaded);
    ASSERT_FALSE(seen->resumed);
  }
  EXPECT_TRUE(seen->resumed);
  EXPECT_TRUE(seen->ownerAlive);
  EXPECT_FALSE(seen->written);
  // The store is closing: a new write is refused at once, not left waiting.
  EXPECT_EQ(seen->laterWrite, std::optional<bool>(false));
  EXPECT_FALSE(reloaded);
}

// Support folder lookups that count calls and can be made to fail.
class CountingFolders : public UserFolders {
 public:
  int calls = 0;
  int failuresLeft = 0;
  QString support;
  bool slow = false;
  QCoro::Task<QString> applicationSupport() override {
    ++calls;
    if (slow) co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    if (failuresLeft > 0) {
      --failuresLeft;
      throw std::runtime_error("support folder unavailable");
    }
    co_return support;
  }
};

TEST_F(PreferencesStoreTest, ConcurrentOpensShareOneLoad) {
  auto& folders = home_.context().install<UserFolders>(std::make_unique<CountingFolders>());
  folders.support = home_.supportDir();
  QDir().mkpath(folders.support);
  auto& store = home_.context().service<PreferencesStore>();
  auto a = store.open();
  auto b = store.open();
  auto c = store.setInt("version", 2);  // a write before open waits for it
  QCoro::waitFor(a);
  QCoro::waitFor(b);
  EXPECT_TRUE(QCoro::waitFor(c));
  EXPECT_EQ(folders.calls, 1);
  EXPECT_EQ(store.getInt("version"), 2);
}

TEST_F(PreferencesStoreTest, FailedOpenIsRetriedByTheNextCaller) {
  auto& folders = home_.context().install<UserFolders>(std::make_unique<CountingFolders>());
  folders.support = home_.supportDir();
  folders.failuresLeft = 1;
  QDir().mkpath(folders.support);
  auto& store = home_.context().service<PreferencesStore>();
  // The double fails at once, so the first open has already failed when
  // the second starts: that one must try again and succeed.
  EXPECT_TRUE(fails(store.open()));
  EXPECT_FALSE(store.isOpen());
  EXPECT_EQ(folders.calls, 1);
  EXPECT_TRUE(QCoro::waitFor(store.setInt("version", 2)));
  EXPECT_TRUE(store.isOpen());
  EXPECT_EQ(folders.calls, 2);
}

TEST_F(PreferencesStoreTest, CallersJoiningAFailingOpenAllSeeTheFailure) {
  auto& folders = home_.context().install<UserFolders>(std::make_unique<CountingFolders>());
  folders.support = home_.supportDir();
  folders.failuresLeft = 1;
  folders.slow = true;
  auto& store = home_.context().service<PreferencesStore>();
  auto first = store.open();
  auto joined = store.open();
  auto write = store.setBool("x", true);
  EXPECT_TRUE(fails(std::move(first)));
  EXPECT_TRUE(fails(std::move(joined)));
  EXPECT_FALSE(QCoro::waitFor(write));
  EXPECT_EQ(folders.calls, 1);
  EXPECT_FALSE(QFile::exists(prefsPath(home_)));
}

TEST_F(PreferencesStoreTest, UnreadableFileMakesTheStoreUnavailable) {
  // A folder in the file's place cannot be read as a file; the store must
  // not pretend it is empty and later write over it.
  QDir().mkpath(prefsPath(home_));
  auto& store = home_.context().service<PreferencesStore>();
  EXPECT_TRUE(fails(store.open()));
  EXPECT_FALSE(QCoro::waitFor(store.setInt("version", 2)));
  EXPECT_TRUE(QFileInfo(prefsPath(home_)).isDir());
}

}  // namespace
}  // namespace quorvex
