/*
 * Tests how the exit node's record travels between the service, its sealed file and the on/off
 * switch kept in the preferences. Each test puts files and preferences in a temporary home, starts
 * a service over them, and checks the published record, the switch and the names left in the
 * folder. Several operations are often started before the first is awaited, because the service
 * queues them and the order of saves, clears and account switches decides which ones take effect.
 * A second service over the same folder shows what really reached the disk.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "foundation/files/file_ops.h"
#include "platform/preferences_store.h"
#include "proxy_chain/chain_exit_file.h"
#include "proxy_chain/proxy_chain_service.h"
#include "secure_storage/crypto/crypto.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using test::waitRethrow;

}  // namespace

// GoogleTest finds this through the record's own namespace, which is why the unnamed namespace is
// closed around it. A record that was never tested prints -1 as its time.
void PrintTo(const ExitNodeRecord& r, std::ostream* os) {
  *os << "{enabled " << r.enabled << ", " << r.displayName.toStdString() << ", " << r.type.toStdString() << " "
      << r.server.toStdString() << ":" << r.port << ", fields " << r.rawProxyFields.dump() << ", udp direct "
      << r.allowUdpDirect << ", tested " << r.lastTestEpochMs.value_or(-1) << "}";
}

namespace {

// The fill character alone decides the key, so 'k' and 'o' give two keys of equal length that
// cannot open each other's files.
SecretBytes keyOf(char fill) {
  QByteArray bytes(32, fill);
  return SecretBytes(QByteArrayView(bytes));
}

// An exit that may be switched on: socks5 with udp set to true.
ExitNodeRecord socksExit(const QString& name = QStringLiteral("home")) {
  ExitNodeRecord r;
  r.displayName = name;
  r.type = QStringLiteral("socks5");
  r.server = QStringLiteral("exit.example");
  r.port = 1080;
  r.rawProxyFields = ConfigValue{{"type", "socks5"}, {"server", "exit.example"}, {"port", 1080}, {"udp", true}};
  return r;
}

// The counterpart that may not be switched on: http carries no UDP, and allowUdpDirect stays off.
ExitNodeRecord httpExit() {
  ExitNodeRecord r = socksExit(QStringLiteral("web"));
  r.type = QStringLiteral("http");
  r.rawProxyFields = ConfigValue{{"type", "http"}, {"server", "exit.example"}, {"port", 1080}};
  return r;
}

class ChainServiceTest : public test::TempHomeTest {
 public:
  QString folder() const { return home_.supportDir() + "/profiles"; }
  QString path() const { return folder() + "/chain_exit_v1.bin"; }
  PreferencesStore& prefs() { return home_.context().service<PreferencesStore>(); }

  // Each call builds an independent service over the same preferences and folder, so a new one
  // knows nothing but what was stored. The fixed time makes the suffix of set-aside files
  // predictable.
  std::unique_ptr<ProxyChainService> service(char keyFill = 'k') {
    ProxyChainPorts ports;
    ports.key = [keyFill]() -> QCoro::Task<SecretBytes> { co_return keyOf(keyFill); };
    ports.folder = [f = folder()]() -> QCoro::Task<QString> { co_return f; };
    ports.nowMs = [] { return qint64(1700000000000); };
    return std::make_unique<ProxyChainService>(prefs(), std::move(ports));
  }

  // Seals the record under a temporary name and then renames it, so the target may be the main
  // file or the backup. QFile::rename does not replace an existing file, so the target must not be
  // there yet.
  void store(const QString& file, const ExitNodeRecord& record, char keyFill = 'k') {
    QDir().mkpath(folder());
    writeChainExitFileSync(*currentFileOps(), folder() + "/tmp-write", record.toStoredJson(), keyOf(keyFill));
    QFile::rename(folder() + "/tmp-write", file);
  }
  // Writes the bytes as they are; a caller that wants sealed content has to seal it first.
  void storeRaw(const QString& file, const QByteArray& bytes) {
    QDir().mkpath(folder());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  void setSwitch(bool on) { ASSERT_TRUE(waitRethrow(prefs().setBool(kChainEnabledKey, on))); }
  // Lists files only, sorted by name, so a folder standing in for the exit file does not appear
  // here.
  QStringList files() const { return QDir(folder()).entryList(QDir::Files); }
};

// What a load makes of what is on disk.
TEST_F(ChainServiceTest, LoadJudgesEachStoredStateOnItsOwn) {
  struct Case {
    const char* name;
    std::function<void(ChainServiceTest&)> setUp;
    std::optional<ExitNodeRecord> published;  // none: the empty record
    bool switchAfter;
    QStringList filesAfter;
  };
  // Sealed under the right key, so it decrypts, but the content is an array and not an object.
  // That separates bad content, which is deleted, from a wrong key, which sets the file aside.
  const QByteArray arraySealed =
      crypto::sealAesGcm(QByteArrayView("[1,2]"), keyOf('k'));
  // The stored form has no enabled flag; a loaded record takes it from the switch in the
  // preferences.
  ExitNodeRecord enabledSocks = socksExit();
  enabledSocks.enabled = true;
  const std::vector<Case> cases = {
      {"nothing stored, a stale true switch is reset", [](auto& t) { t.setSwitch(true); }, std::nullopt, false, {}},
      {"main file", [](auto& t) { t.store(t.path(), socksExit()); }, socksExit(), false, {"chain_exit_v1.bin"}},
      {"enabled and usable", [](auto& t) { t.store(t.path(), socksExit()); t.setSwitch(true); }, enabledSocks, true,
       {"chain_exit_v1.bin"}},
      {"enabled but not usable loads switched off",
       [](auto& t) { t.store(t.path(), httpExit()); t.setSwitch(true); }, httpExit(), false, {"chain_exit_v1.bin"}},
      {"27-byte main is deleted, the backup takes its place",
       [](auto& t) { t.storeRaw(t.path(), QByteArray(27, 'x')); t.store(t.path() + ".bak", socksExit()); },
       socksExit(), false, {"chain_exit_v1.bin"}},
      {"only the backup left by a crash", [](auto& t) { t.store(t.path() + ".bak", socksExit()); }, socksExit(),
       false, {"chain_exit_v1.bin"}},
      {"a JSON array is deleted", [arraySealed](auto& t) { t.storeRaw(t.path(), arraySealed); }, std::nullopt, false,
       {}},
      {"sealed under another key is set aside, not deleted",
       [](auto& t) { t.store(t.path(), socksExit(), 'o'); t.setSwitch(true); }, std::nullopt, false,
       {"chain_exit_v1.bin.undecryptable-1700000000000"}},
      {"a scope switch under way loads nothing and touches no file",
       [](auto& t) {
         t.store(t.path(), socksExit());
         ASSERT_TRUE(waitRethrow(t.prefs().setString(kChainScopePendingKey, "a>b")));
       },
       std::nullopt, false, {"chain_exit_v1.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one home, so files and both preference keys of the case before must go
    // before this one sets up its own.
    QDir(folder()).removeRecursively();
    waitRethrow(prefs().open());
    for (const QString& key : {kChainEnabledKey, kChainScopePendingKey})
      if (prefs().containsKey(key)) waitRethrow(prefs().remove(key));
    c.setUp(*this);
    auto chain = service();
    waitRethrow(chain->ensureLoaded());
    EXPECT_EQ(chain->current(), c.published.value_or(ExitNodeRecord{}));
    // A removed key and a stored false both count as off here.
    EXPECT_EQ(prefs().getBool(kChainEnabledKey).value_or(false), c.switchAfter);
    EXPECT_EQ(files(), c.filesAfter);
  }
}

TEST_F(ChainServiceTest, AReadErrorThatIsNotCorruptionKeepsTheFileAndTheSwitch) {
  // A folder where the file should be: open works, read fails (EISDIR),
  // the way an I/O error would, and nothing says the content is bad.
  setSwitch(true);
  ASSERT_TRUE(QDir().mkpath(path()));
  test::LogCapture log;
  auto chain = service();
  waitRethrow(chain->ensureLoaded());
  // The empty record is published for now, but unlike the case where nothing is stored, the switch
  // is not reset, since the exit may still be there.
  EXPECT_EQ(chain->current(), ExitNodeRecord{});
  EXPECT_EQ(prefs().getBool(kChainEnabledKey), true);
  EXPECT_TRUE(QFileInfo(path()).isDir());
  EXPECT_TRUE(log.contains(QString::fromUtf8("按「未配置」处理")));
}

TEST_F(ChainServiceTest, SavesRunInCallOrderAndTheFileIsSealed0600) {
  auto chain = service();
  // Both saves are started before either is awaited, so the second has to queue behind the first;
  // run the other way round, "one" would be left as the current exit.
  auto first = chain->saveNode("one", "socks5", "a.example", 1080, ConfigValue{{"udp", true}}, false);
  auto second = chain->saveNode("two", "socks5", "b.example", 1081, ConfigValue{{"udp", true}}, false);
  waitRethrow(std::move(first));
  waitRethrow(std::move(second));
  EXPECT_EQ(chain->current().displayName, "two");
  EXPECT_EQ(files(), QStringList{"chain_exit_v1.bin"});
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
  // The mask drops the file type bits, leaving just the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  QFile f(path());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The host name must not be found in the raw bytes, while a fresh service below must still be
  // able to read it back.
  EXPECT_FALSE(f.readAll().contains("b.example"));
  auto reread = service();
  waitRethrow(reread->ensureLoaded());
  EXPECT_EQ(reread->current().server, "b.example");
}

// After an account switch moved the files, the exit shown is the one on disk;
// a read that fails leaves a warning and reaches no caller.
TEST_F(ChainServiceTest, TheScopeSwitchsReloadShowsTheMovedInExitAndAFailedReadOnlyWarns) {
  auto chain = service();
  waitRethrow(chain->ensureLoaded());
  EXPECT_EQ(chain->current(), ExitNodeRecord{});
  // Written behind the service's back after it has loaded "nothing", so only a reload can bring it
  // in.
  store(path(), socksExit());
  waitRethrow(chain->reloadAfterScopeSwitch());
  EXPECT_EQ(chain->current().server, "exit.example");

  // A read queued behind a write and overtaken by the next account's switch.
  test::LogCapture logs;
  // The order matters: the save is under way, the reload waits behind it, and the new generation
  // arrives before the reload gets its turn.
  auto saving = chain->saveNode("two", "socks5", "b.example", 1080, ConfigValue{{"udp", true}}, false);
  auto reloading = chain->reloadAfterScopeSwitch();
  chain->advanceGeneration();
  // The save may finish or be refused with the account change; this test accepts both and judges
  // the reload alone.
  try {
    waitRethrow(std::move(saving));
  } catch (const ChainAccountChangedError&) {
  }
  EXPECT_NO_THROW(waitRethrow(std::move(reloading)));
  EXPECT_TRUE(logs.contains("[ProxyChainService] reload after the scope switch failed: account changed", LogLevel::warning));
}

TEST_F(ChainServiceTest, ClearDropsASaveStillQueuedAndLeavesNothingBehind) {
  auto chain = service();
  waitRethrow(chain->saveNode("one", "socks5", "a.example", 1080, ConfigValue{{"udp", true}}, false));
  waitRethrow(chain->setEnabled(true));
  // The first save is already running when clear is called and may finish; the second is still
  // waiting and fails with the account-changed error, although no account was switched. Clear
  // comes after the running save, so the file that save writes is removed as well.
  auto running = chain->saveNode("two", "socks5", "b.example", 1080, ConfigValue{{"udp", true}}, false);
  auto late = chain->saveNode("late", "socks5", "c.example", 1080, ConfigValue{{"udp", true}}, false);
  auto clearing = chain->clear();
  waitRethrow(std::move(running));
  EXPECT_THROW(waitRethrow(std::move(late)), ChainAccountChangedError);
  EXPECT_TRUE(waitRethrow(std::move(clearing)));
  EXPECT_TRUE(files().isEmpty());
  EXPECT_FALSE(prefs().containsKey(kChainEnabledKey));
  EXPECT_EQ(chain->current(), ExitNodeRecord{});
  // After a clear the empty record is a known state, not one still to be read.
  EXPECT_TRUE(chain->isLoaded());
}

// The copies a read set aside (sealed under another key) hold an exit's
// credentials as well: clearing takes them with the rest, and leaves other
// files of the folder alone.
TEST_F(ChainServiceTest, ClearTakesTheSetAsideSealedCopiesToo) {
  store(path(), socksExit(), 'o');
  store(path() + ".bak", socksExit(), 'o');
  auto chain = service();
  waitRethrow(chain->ensureLoaded());
  // The main file and the backup are each set aside under a name of their own, hence two copies.
  ASSERT_EQ(files().filter(".undecryptable-").size(), 2) << files().join(", ").toStdString();
  storeRaw(folder() + "/unrelated.bin", QByteArray("keep"));
  EXPECT_TRUE(waitRethrow(chain->clear()));
  EXPECT_EQ(files(), QStringList{"unrelated.bin"});
}

TEST_F(ChainServiceTest, AWriteQueuedForThePreviousAccountIsDropped) {
  auto chain = service();
  waitRethrow(chain->ensureLoaded());
  // The generation is advanced with one save running and one waiting. The running one completes
  // and is still published, while the waiting one is refused because it was queued under the older
  // generation.
  auto running = chain->saveNode("a's", "socks5", "a.example", 1080, ConfigValue{{"udp", true}}, false);
  auto queued = chain->saveNode("a's later", "socks5", "a2.example", 1080, ConfigValue{{"udp", true}}, false);
  chain->advanceGeneration();
  chain->markUnloaded();
  waitRethrow(std::move(running));
  EXPECT_THROW(waitRethrow(std::move(queued)), ChainAccountChangedError);
  EXPECT_EQ(chain->current().server, "a.example");
}

TEST_F(ChainServiceTest, SwitchAndTestTimeFollowWhatTheRecordAllows) {
  auto chain = service();
  // Nothing to test: no file is written.
  waitRethrow(chain->recordTestTime(5));
  EXPECT_TRUE(files().isEmpty());
  waitRethrow(chain->setEnabled(false));
  EXPECT_FALSE(prefs().containsKey(kChainEnabledKey));

  // With the last argument false this http exit cannot be enabled; the same exit saved again with
  // true can.
  const ConfigValue web{{"type", "http"}, {"server", "h.example"}, {"port", 8080}};
  waitRethrow(chain->saveNode("web", "http", "h.example", 8080, web, false));
  try {
    waitRethrow(chain->setEnabled(true));
    // Reached only if setEnabled did not throw, so a missing refusal fails the test.
    ADD_FAILURE() << "an http exit without UDP direct was switched on";
  } catch (const ProxyChainNotInjectableException& e) {
    EXPECT_EQ(e.record().type, "http");
    EXPECT_FALSE(e.message().isEmpty());
  }
  // The refused switch must not leave the published record half enabled.
  EXPECT_FALSE(chain->current().enabled);
  waitRethrow(chain->saveNode("web", "http", "h.example", 8080, web, true));
  waitRethrow(chain->setEnabled(true));
  waitRethrow(chain->recordTestTime(1234));
  auto reread = service();
  waitRethrow(reread->ensureLoaded());
  EXPECT_TRUE(reread->current().enabled);
  EXPECT_EQ(reread->current().lastTestEpochMs, 1234);
}

// A save killed at any point leaves the old or the new exit readable.
TEST_F(ChainServiceTest, AKilledSaveLeavesTheOldOrTheNewExit) {
  store(path(), socksExit("old"));
  const QString file = path();
  // The wait grows from 2000 to 12500 microseconds, so the kill lands at different points of the
  // write. The file is not reset between rounds: a later round may start from "new" and from
  // whatever the killed child left in the folder.
  for (int round = 0; round < 8; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child never leaves this loop, so it cannot run on into the rest of the test program;
    // SIGKILL is what ends it. Key and content are prepared first, so the loop does nothing but
    // write.
    if (child == 0) {
      auto ops = currentFileOps();
      const SecretBytes key = keyOf('k');
      const ConfigValue next = socksExit("new").toStoredJson();
      for (;;) writeChainExitFileSync(*ops, file, next, key);
    }
    usleep(2000 + round * 1500);
    ::kill(child, SIGKILL);
    // Waiting for the child to be gone ensures that no write is still under way when the file is
    // read.
    int status = 0;
    ::waitpid(child, &status, 0);
    const ChainFileRead read = readChainExitFileSync(*currentFileOps(), file, keyOf('k'), 1);
    ASSERT_EQ(read.kind, ChainFileRead::Kind::found) << "round " << round;
    const auto record = ExitNodeRecord::fromStored(read.object, false);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->displayName == "old" || record->displayName == "new") << record->displayName.toStdString();
  }
}

}  // namespace
}  // namespace quorvex
