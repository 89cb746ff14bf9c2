// Start-up housekeeping of local state on real files: the preferences file
// repair and its sweep, the one-time legacy scrub, and the account-scoped
// key families.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <utime.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include "foundation/files/file_ops.h"
#include "platform/preferences_store.h"
#include "settings/account_scoped_keys.h"
#include "settings/legacy_scrub.h"
#include "settings/preferences_repair.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using test::waitRethrow;

// Runs start-up housekeeping against real files in a temporary home and checks both the files and
// the stored values afterwards. A fake clock supplies the stamp in the name of a set-aside
// preferences copy, and the sweep tests move the same clock to age those copies. File operations
// go through a replaceable service, which lets tests refuse a rename or a removal and observe the
// fallbacks. The scrub tests build a legacy folder and read a marker from the preferences store to
// tell a finished run from one that will retry. The remaining tests cover process detection and
// the removal of key families.
constexpr qint64 kDay = 86400000;

// Creates missing parent folders, so callers can name a path in a folder that does not exist yet.
// The ASSERT leaves only this helper when opening fails; the calling test carries on. The file is
// closed on return.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// A file that cannot be opened reads as empty, so an empty result does not prove that the file
// exists.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList namesIn(const QString& folder, const QString& filter = "*") {
  // System and Hidden widen the listing to dangling links and dot files, so leftovers of those
  // kinds also show up in the comparisons.
  QStringList names = QDir(folder).entryList(
      {filter}, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
  // Sorted here so that expected lists do not depend on the order in which the folder is read.
  names.sort();
  return names;
}

void setModified(const QString& path, qint64 ms) {
  struct timeval times[2];
  // Cuts to whole seconds, which is precise enough for ages counted in days.
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_usec = times[1].tv_usec = 0;
  ::utimes(QFile::encodeName(path).constData(), times);
}

TEST(PreferencesHealth, OnlyANonEmptyUtf8JsonObjectIsUsable) {
  struct Case {
    const char* name;
    QByteArray bytes;
    bool healthy;
  };
  // null, 12 and "x" are valid JSON and still unusable, because the top level must be an object.
  // The broken UTF-8 case is an object in shape with bad bytes inside a string, so the encoding
  // counts as well as the structure.
  const Case cases[] = {
      {"empty", "", false},
      {"a list", "[]", false},
      {"only white space", " \n\t ", false},
      {"broken UTF-8", QByteArray("{\"a\":\"\xff\xfe\"}"), false},
      {"broken JSON", "{\"a\":", false},
      {"null", "null", false},
      {"a number", "12", false},
      {"a text", "\"x\"", false},
      {"an empty map", "{}", true},
      {"a map with blanks around", "  {\"quorvex.version\": 2}\n", true},
      {"non-ASCII text", "{\"k\":\"\xe4\xb8\xad\"}", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isHealthyPreferencesContent(c.bytes), c.healthy) << c.name;
}

class HousekeepingTest : public test::TempHomeTest {
 protected:
  // The support folder is created up front because tests put links and files straight into it.
  HousekeepingTest() : clock_(test::FakeClock::install()) { QDir().mkpath(home_.supportDir()); }

  QString prefsPath() const { return home_.supportDir() + "/shared_preferences.json"; }
  // The number after the suffix is the time in milliseconds at which the copy was set aside. Tests
  // can predict the name because the clock stands still until they advance it.
  QString copyPath(qint64 ms) const { return prefsPath() + ".corrupt-" + QString::number(ms); }
  PreferencesStore& store() { return home_.context().service<PreferencesStore>(); }

  test::FakeClock& clock_;
};

TEST_F(HousekeepingTest, ADamagedFileIsSetAsideAndReplacedByAnEmptyMap) {
  struct Case {
    const char* name;
    QByteArray bytes;
    bool repaired;
  };
  const Case cases[] = {
      {"an empty file", "", true},
      {"a list", "[]", true},
      {"white space", "   ", true},
      {"broken UTF-8", "{\"a\":\"\xc3\x28\"}", true},
      {"a valid map", "{\"quorvex.version\":2}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock does not move between cases, so each case would use the same copy name. Without
    // this wipe, a copy left by an earlier case could be mistaken for the current one.
    QDir(home_.supportDir()).removeRecursively();
    QDir().mkpath(home_.supportDir());
    writeFile(prefsPath(), c.bytes);
    EXPECT_EQ(waitRethrow(repairPreferencesFile()), c.repaired);
    if (c.repaired) {
      EXPECT_EQ(readFile(prefsPath()), "{}");
      // The copy holds the damaged bytes exactly as they were, under the stamp of the current fake
      // time.
      EXPECT_EQ(readFile(copyPath(clock_.nowMs())), c.bytes);
    } else {
      // A healthy file keeps its bytes and leaves no copy beside it.
      EXPECT_EQ(readFile(prefsPath()), c.bytes);
      EXPECT_EQ(namesIn(home_.supportDir(), "shared_preferences*"),
                QStringList{"shared_preferences.json"});
    }
  }
}

// When neither the rename nor the atomic write works, the fallbacks make
// new files of their own: the copy only its owner reads, and the direct
// rewrite replaces a link planted at the name instead of writing through it.
TEST_F(HousekeepingTest, FallbacksCreateTheirOwnPrivateFiles) {
  // Only rename fails, with the error for a move across file systems; the other operations work as
  // usual.
  struct RefusingRenames : FileOps {
    void rename(const QString& from, const QString&) override {
      throwErrno(QStringLiteral("rename refused"), from, EXDEV);
    }
  };
  home_.context().service<FileOpsService>().setOps(std::make_shared<RefusingRenames>());
  writeFile(prefsPath(), "[]");
  ::chmod(QFile::encodeName(prefsPath()).constData(), 0644);
  EXPECT_TRUE(waitRethrow(repairPreferencesFile()));
  EXPECT_EQ(readFile(copyPath(clock_.nowMs())), "[]");
  // lstat looks at the copy itself, so a link in its place would not pass on the mode of its
  // target. The source was set to 0644, so 0600 cannot have been carried over from it.
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(copyPath(clock_.nowMs())).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readFile(prefsPath()), "{}");

  const QString victim = home_.root() + "/victim";
  writeFile(victim, "untouched");
  // The name must be free before the link is made, since QFile::link does not replace an existing
  // file. The earlier copies go too, so the second round starts without them.
  QFile::remove(prefsPath());
  for (const QString& copy : QDir(home_.supportDir()).entryList({"*.corrupt-*"}))
    QFile::remove(home_.supportDir() + "/" + copy);
  ASSERT_TRUE(QFile::link(victim, prefsPath()));
  // Five milliseconds give the second repair a copy name different from that of the first.
  clock_.advance(std::chrono::milliseconds(5));
  waitRethrow(repairPreferencesFile());
  // The link leads to text that is not JSON, so the repair has to act on it. Writing through the
  // link would have turned this text into "{}".
  EXPECT_EQ(readFile(victim), "untouched");
  // Puts the ordinary operations back before the fixture is torn down.
  home_.context().service<FileOpsService>().setOps(std::make_shared<FileOps>());
}

// A missing file is not damage: the result is false and no empty file is created in its place.
TEST_F(HousekeepingTest, NoFileNeedsNoRepair) {
  EXPECT_FALSE(waitRethrow(repairPreferencesFile()));
  EXPECT_FALSE(QFile::exists(prefsPath()));
}

// The store that opened the damaged file set it aside and wrote what it
// read; the repair waits for that write and finds a sound file.
TEST_F(HousekeepingTest, AnOpenStoreReloadsSoMemoryAndFileAgree) {
  // A list is valid JSON but not a usable preferences file.
  writeFile(prefsPath(), "[\"damaged\"]");
  waitRethrow(store().open());
  EXPECT_FALSE(waitRethrow(repairPreferencesFile()));
  ASSERT_TRUE(waitRethrow(store().setInt("version", 2)));
  // The store reports the key without a prefix, while the file holds it as "quorvex.version".
  EXPECT_EQ(store().keys(), QStringList{"version"});
  EXPECT_EQ(Json::parse(readFile(prefsPath()).toStdString()),
            Json::parse(R"({"quorvex.version":2})"));
  EXPECT_EQ(namesIn(home_.supportDir(), "*.corrupt-*").size(), 1)
      << "the damaged content is set aside once, not again by the store";
}

TEST_F(HousekeepingTest, TheSweepKeepsOnlyTheNewestCopyForAWeek) {
  const qint64 now = clock_.nowMs();
  // The copies are three, two and one day old. The two older ones go although they are under a
  // week old, because only the newest may stay.
  for (qint64 age : {3 * kDay, 2 * kDay, kDay}) writeFile(copyPath(now - age), "x");
  // Has the same suffix but belongs to another file, so the sweep must leave it alone at any age.
  writeFile(home_.supportDir() + "/unrelated.corrupt-1", "x");
  waitRethrow(sweepCorruptPreferenceCopies());
  EXPECT_EQ(namesIn(home_.supportDir(), "*.corrupt-*"),
            (QStringList{"shared_preferences.json.corrupt-" + QString::number(now - kDay),
                         "unrelated.corrupt-1"}));

  // The remaining copy was one day old. Six more days and one millisecond put it just past the
  // seven-day limit, so even the newest copy is removed.
  clock_.advance(std::chrono::milliseconds(6 * kDay + 1));
  waitRethrow(sweepCorruptPreferenceCopies());
  EXPECT_EQ(namesIn(home_.supportDir(), "*.corrupt-*"), QStringList{"unrelated.corrupt-1"});
}

TEST_F(HousekeepingTest, ACopyWithoutAStampIsAgedByItsModificationTime) {
  // "manual" is not a number, so no age can be read from the name. It is also the only copy, so
  // age alone decides: kept at one day, removed at eight.
  const QString recent = prefsPath() + ".corrupt-manual";
  writeFile(recent, "x");
  setModified(recent, clock_.nowMs() - kDay);
  waitRethrow(sweepCorruptPreferenceCopies());
  EXPECT_TRUE(QFile::exists(recent));
  setModified(recent, clock_.nowMs() - 8 * kDay);
  waitRethrow(sweepCorruptPreferenceCopies());
  EXPECT_FALSE(QFile::exists(recent));
}

// ---- legacy scrub -----------------------------------------------------------

class RefusingRemoveOps : public FileOps {
 public:
  // Refuses to remove paths that end in the given suffix and passes the others on to the real
  // operation, so one item can fail while its neighbours are deleted.
  explicit RefusingRemoveOps(QString suffix) : suffix_(std::move(suffix)) {}
  void removeFile(const QString& path) override {
    if (path.endsWith(suffix_)) throwErrno(QStringLiteral("remove refused"), path, EPERM);
    FileOps::removeFile(path);
  }

 private:
  QString suffix_;
};

// The arrange functions in the case table receive a LegacyScrubTest&. A test body is a derived
// class and cannot use protected members through that reference, so the helpers they call are
// public.
class LegacyScrubTest : public HousekeepingTest {
 public:
  test::TempHome& home() { return home_; }
  QString legacy() const { return home_.dataHome() + "/com.tandrel.core"; }
  void fillLegacy() {
    for (const QString& name : legacyItemNames()) {
      // These two are made as folders with a file inside, so the scrub has to delete a non-empty
      // folder as well as plain files.
      if (name == "profiles" || name == "restore")
        writeFile(legacy() + "/" + name + "/inside.yaml", "x");
      else
        writeFile(legacy() + "/" + name, "x");
    }
    // Not on the list of legacy items, so it must survive a scrub.
    writeFile(legacy() + "/notes.txt", "kept");
  }

 protected:
  // No value means that the marker was never set, which is the state that lets the next start try
  // again.
  std::optional<bool> marker() { return store().getBool("legacy_migration_purge_done_v2"); }
  // Passes a fixed answer in place of the process probe, so the result does not depend on what
  // runs on the machine.
  void scrub(bool upstreamRunning = false) {
    waitRethrow(purgeLegacyDataOnce({[upstreamRunning] { return upstreamRunning; }}));
  }
};

TEST_F(LegacyScrubTest, DeletesTheKnownItemsOnceAndNothingElse) {
  fillLegacy();
  test::LogCapture logs;
  scrub();
  EXPECT_EQ(namesIn(legacy()), QStringList{"notes.txt"});
  EXPECT_EQ(marker(), true);
  EXPECT_TRUE(logs.contains("[legacy-scrub] done (complete)"));

  fillLegacy();
  scrub();
  // The refilled folder is untouched: ten legacy items plus notes.txt make 11. The number has to
  // change when the item list does.
  EXPECT_EQ(namesIn(legacy()).size(), 11) << "a set marker ends the scrub for good";
}

// Marker true means the scrub is finished for good, even if there was nothing to delete. No marker
// means that this start could not decide and the next one tries again, as with a running upstream
// client or a folder that cannot be probed.
TEST_F(LegacyScrubTest, OutcomesThatSetTheMarkerAndOnesThatRetry) {
  struct Case {
    const char* name;
    std::function<void(LegacyScrubTest&)> arrange;
    bool upstreamRunning;
    std::optional<bool> marker;
    const char* logLine;
  };
  const Case cases[] = {
      {"no legacy folder", [](LegacyScrubTest&) {}, false, true, nullptr},
      {"a file in the folder's place", [](LegacyScrubTest& t) { writeFile(t.legacy(), "x"); },
       false, true, nullptr},
      {"the upstream client runs", [](LegacyScrubTest& t) { t.fillLegacy(); }, true, std::nullopt,
       "[legacy-scrub] upstream Tandrel process detected; skipping scrub this launch (will retry "
       "next start)"},
      {"a link that loops cannot be probed",
       [](LegacyScrubTest& t) { QFile::link(t.legacy(), t.legacy()); }, false, std::nullopt,
       "[legacy-scrub] dir exists probe failed: "},
      {"a link into the client's own folder",
       [](LegacyScrubTest& t) {
         // Following this link would lead the scrub into the folder the client itself uses, so it
         // has to compare resolved paths before deleting.
         QFile::link(t.home().supportDir(), t.legacy());
         writeFile(t.home().supportDir() + "/config.yaml", "ours");
       },
       false, true, "[legacy-scrub] legacy path resolves into current data dir; skipping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(home_.dataHome()).removeRecursively();
    QDir().mkpath(home_.supportDir());
    QFile::remove(legacy());
    c.arrange(*this);
    // One store serves the whole loop, so a marker set by an earlier case could still be held in
    // memory after the folder is wiped. It is removed explicitly, or the next scrub would end at
    // once.
    waitRethrow(store().open());
    waitRethrow(store().remove("legacy_migration_purge_done_v2"));
    test::LogCapture logs;
    scrub(c.upstreamRunning);
    EXPECT_EQ(marker(), c.marker);
    // A null logLine leaves the log unchecked for that case.
    if (c.logLine) {
      EXPECT_TRUE(logs.contains(c.logLine)) << logs.lines().join("\n").toStdString();
    }
  }
  // Reads the file written by the last case. That case has to stay last, because the reset at the
  // top of the loop clears the data home.
  EXPECT_EQ(readFile(home_.supportDir() + "/config.yaml"), "ours");
}

TEST_F(LegacyScrubTest, ALinkedLegacyFolderLosesTheLinkButNotItsTarget) {
  const QString elsewhere = home_.root() + "/elsewhere";
  writeFile(elsewhere + "/config.yaml", "theirs");
  QDir().mkpath(home_.dataHome());
  ASSERT_TRUE(QFile::link(elsewhere, legacy()));
  test::LogCapture logs;
  scrub();
  // isSymLink examines the path itself, so this shows that the link is gone whatever became of its
  // target.
  EXPECT_FALSE(QFileInfo(legacy()).isSymLink());
  EXPECT_EQ(readFile(elsewhere + "/config.yaml"), "theirs");
  EXPECT_TRUE(logs.contains(
      "[legacy-scrub] legacy path is a link; removed the link itself without following it"));
  EXPECT_EQ(marker(), true);
}

TEST_F(LegacyScrubTest, AnItemThatCannotBeDeletedEndsPartialButTerminal) {
  fillLegacy();
  // One item is refused, and the remaining items must still be deleted.
  home_.context().service<FileOpsService>().setOps(
      std::make_shared<RefusingRemoveOps>("/backup.zip"));
  test::LogCapture logs;
  scrub();
  EXPECT_EQ(namesIn(legacy()), (QStringList{"backup.zip", "notes.txt"}));
  EXPECT_TRUE(logs.contains("[legacy-scrub] could not delete " + legacy() + "/backup.zip: "));
  EXPECT_TRUE(
      logs.contains("[legacy-scrub] done (partial, 1 item(s) left; terminal — marker set, "
                    "see per-item logs above)"));
  // The marker is set despite the leftover, so an item that can never be deleted does not bring
  // the scrub back on every start.
  EXPECT_EQ(marker(), true);
}

TEST(UpstreamProcessProbe, ReadsCommandLinesFromProc) {
  test::TempHome home;
  const QString proc = home.root() + "/proc";
  auto process = [&](const QString& pid, const QByteArray& cmdline) {
    writeFile(proc + "/" + pid + "/cmdline", cmdline);
  };
  // The lengths are given explicitly because a QByteArray built from a plain C string stops at the
  // first NUL. Here that is 10 characters and a NUL, then 6 and a NUL, 18 in total.
  process("1", QByteArray("/sbin/init\0splash\0", 18));
  process("self", QByteArray("/opt/Tandrel/Tandrel\0", 21));  // not a process number
  // The command line would match, but it sits under the test's own process number, which the probe
  // must leave out so that a client never detects itself.
  process(QString::number(QCoreApplication::applicationPid()), QByteArray("/opt/Tandrel\0", 13));
  EXPECT_FALSE(isUpstreamClientRunning(proc));
  process("4242", QByteArray("/opt/tandrel/Tandrel\0--hidden\0", 30));
  EXPECT_TRUE(isUpstreamClientRunning(proc));

  test::LogCapture logs;
  // A process folder that cannot be read counts as "not running" and is logged; it does not throw.
  EXPECT_FALSE(isUpstreamClientRunning(home.root() + "/no-proc"));
  EXPECT_TRUE(logs.contains("[legacy-scrub] upstream running probe failed: "));
}

TEST(UpstreamProcessProbe, SeesARealProcessByItsCommandLine) {
  // A random marker keeps other processes on the machine from matching by chance.
  const QString marker =
      QStringLiteral("TandrelProbe%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
  EXPECT_FALSE(isUpstreamClientRunning("/proc", marker));
  QProcess child;
  // A shell waiting on its own input: no child of its own, the marker stays
  // in its command line. It says "ready" once it runs, after which its
  // command line is readable (right after the start it can still be empty).
  child.start("/bin/sh", {"-c", "echo ready; read line", marker});
  ASSERT_TRUE(child.waitForStarted());
  ASSERT_TRUE(child.waitForReadyRead(10000));
  EXPECT_TRUE(isUpstreamClientRunning("/proc", marker));
  // Closing the input ends the shell's read, so the child exits by itself and needs no kill.
  child.closeWriteChannel();
  EXPECT_TRUE(child.waitForFinished());
}

// ---- account-scoped keys ----------------------------------------------------

TEST(AccountScopedKeys, FamiliesAreRecognisedByTheirExactPrefixes) {
  struct Case {
    const char* key;
    bool internalNetwork;
    bool chainProxy;
    bool userRules;
  };
  // The dot after the version belongs to the prefix, so "client_user_rules_v2" alone does not
  // match. Letter case and version number count too, and keys are tested without the "quorvex."
  // prefix that they carry in the file.
  const Case cases[] = {
      {"client_internal_network_v1.user-7", true, false, false},
      {"client_chain_proxy_enabled_v1.user-7", false, true, false},
      {"client_user_rules_v2.user-7", false, false, true},
      {"client_user_rules_paused_v1.anything", false, false, true},
      {"client_user_rules_v1.user-7", false, false, false},
      {"client_user_rules_v2", false, false, false},
      {"Client_user_rules_v2.user-7", false, false, false},
      {"client_internal_network_scope_owner_v1", false, false, false},
      {"quorvex.client_user_rules_v2.user-7", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(isInternalNetworkArchiveKey(c.key), c.internalNetwork);
    EXPECT_EQ(isChainProxyArchiveKey(c.key), c.chainProxy);
    EXPECT_EQ(isUserRulesArchiveKey(c.key), c.userRules);
  }
}

TEST_F(HousekeepingTest, DeletingAFamilyRemovesItsKeysAndOwnerOnly) {
  PreferencesStore& prefs = store();
  waitRethrow(prefs.open());
  // The first three keys are the family's two archives and its owner entry. The last two, another
  // family and an older version, must remain.
  for (const char* key : {"client_user_rules_v2.a", "client_user_rules_paused_v1.a",
                          "client_user_rules_scope_owner_v1", "client_chain_proxy_enabled_v1.a",
                          "client_user_rules_v1.a"})
    waitRethrow(prefs.setString(key, "x"));
  // The owner key is passed separately because the predicate matches only archive keys.
  EXPECT_TRUE(waitRethrow(deleteScopedPreferenceKeys(&prefs, &isUserRulesArchiveKey,
                                                     account_scoped_keys::userRulesOwner)));
  QStringList left = prefs.keys();
  left.sort();
  EXPECT_EQ(left, (QStringList{"client_chain_proxy_enabled_v1.a", "client_user_rules_v1.a"}));
  // Reads the file again to show that the removal reached the disk and not just the store's
  // memory.
  const Json file = Json::parse(readFile(prefsPath()).toStdString());
  EXPECT_FALSE(file.contains("quorvex.client_user_rules_v2.a"));
}

}  // namespace
}  // namespace quorvex
