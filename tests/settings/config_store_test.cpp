// The settings on disk: the real preferences file, SecureStorage and the
// database in a temporary home, through migration, save and import.
#include "settings/config_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <atomic>

#include "foundation/files/file_ops.h"

#include "database/app_database.h"
#include "platform/preferences_store.h"
#include "secure_storage/secure_storage.h"
#include "settings/preferences_repair.h"
#include "settings/settings_file_damage.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using test::waitRethrow;

// Runs the settings migration, saves and imports against a real preferences file and looks at the
// bytes afterwards. A test usually writes the file by hand, calls migrate() and compares both the
// returned record and what is stored. relaunch() drops the stores that remember values, so that
// the next migrate() has to read the disk again. The database and the notice board stay in place
// across a relaunch.
class ConfigStoreTest : public test::TempHomeTest {
 protected:
  // The tests write the preferences file themselves before any store is opened, so its directory
  // must exist from the start.
  ConfigStoreTest() { QDir().mkpath(home_.supportDir()); }

  QString prefsPath() const { return home_.supportDir() + "/shared_preferences.json"; }
  // A file that cannot be opened reads as empty. That does not parse as JSON, so prefs() throws
  // for it and a test that may have no file checks for one first.
  QByteArray prefsBytes() const {
    QFile f(prefsPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Entries as the application names them (without the store's prefix).
  void writePrefs(const Json& entries) {
    Json file = Json::object();
    for (auto it = entries.begin(); it != entries.end(); ++it)
      file["quorvex." + it.key()] = it.value();
    QFile f(prefsPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::fromStdString(file.dump()));
  }
  Json prefs() const {
    const Json file = Json::parse(prefsBytes().toStdString());
    // Keys come back without the store's prefix, which is 8 characters long: "quorvex.version"
    // becomes "version". Entries without the prefix are skipped.
    Json out = Json::object();
    for (auto it = file.begin(); it != file.end(); ++it)
      if (it.key().rfind("quorvex.", 0) == 0) out[it.key().substr(8)] = it.value();
    return out;
  }

  Config migrate(MigrationStore store = {}, SyncMigratedSettings sync = {}) {
    // The order matters: the preferences are opened first, the stored map is loaded from them, and
    // only then does the migration choose its route.
    waitRethrow(home_.context().service<PreferencesStore>().open());
    // A store passed without a version reader is taken as "none given" and replaced by the one
    // over the preferences. A caller that wants to change one hook starts from that store, as
    // convertingStore() does.
    if (!store.readVersion) store = MigrationStore::overPreferences();
    const std::optional<Json> map = waitRethrow(loadStoredConfigMap());
    return waitRethrow(runConfigMigration(map, store, sync));
  }
  // A later launch: nothing remembered in memory.
  void relaunch() {
    // Each service is built anew at its next use and has only the file to go by. Without this, a
    // value kept in memory could hide that it was never stored.
    home_.context().remove<ConfigStore>();
    home_.context().remove<SecureStorage>();
    home_.context().remove<PreferencesStore>();
  }

  AppDatabase& db() { return home_.context().service<AppDatabase>(); }
  QStringList ruleIds() {
    QStringList out;
    for (const SqlRow& row : waitRethrow(db().select("SELECT id FROM rules ORDER BY id")))
      out.append(sqlValueText(row.at(0)));
    return out;
  }
  const RecoveryNoticeState& notices() {
    return home_.context().service<RecoveryNoticeBoard>().state();
  }
};

TEST_F(ConfigStoreTest, AFreshInstallSavesTheDefaultsAndTheVersion) {
  const Config config = migrate();
  EXPECT_EQ(config, Config{});
  const Json stored = prefs();
  // The settings are stored as JSON text inside the JSON file, which is why the tests parse them a
  // second time to look inside.
  EXPECT_EQ(stored["config"], jsonToText(Config{}.toJson()).toStdString());
  // The kind is checked on its own, because a stored 2.0 would also compare equal to 2.
  EXPECT_TRUE(stored["version"].is_number_integer());
  EXPECT_EQ(stored["version"], 2);
  // The version stands beside the settings as an entry of its own and is not a member of them.
  EXPECT_FALSE(Json::parse(stored["config"].get<std::string>()).contains("version"));
}

// Counts the writes that land on the preferences file (each atomic write
// ends in a rename onto it); from the `dieAt`-th on, none lands, as if the
// process had ended before it.
struct PreferenceWrites : FileOps {
  explicit PreferenceWrites(QString path, int dieAt = 0) : path(std::move(path)), dieAt(dieAt) {}
  void rename(const QString& from, const QString& to) override {
    if (to == path) {
      // Counting starts at 1. With dieAt 2 the first write lands and the second and all later ones
      // throw; with 0 none is refused and the writes are merely counted. Renames onto other files
      // pass through uncounted.
      const int n = ++seen;
      if (dieAt > 0 && n >= dieAt) throwErrno(QStringLiteral("process ended"), to, EIO);
    }
    FileOps::rename(from, to);
  }
  const QString path;
  const int dieAt;
  // Atomic, so that the count also holds if the writes come from a thread other than the test's.
  std::atomic<int> seen{0};
};

struct VersionWriteCase {
  const char* name;
  Json before;  // the file's entries; null for no file
  int writes;   // onto the preferences file during the migration
};

TEST_F(ConfigStoreTest, TheVersionGoesIntoTheSettingsOwnWriteWhereNothingIsClearedBetween) {
  const VersionWriteCase cases[] = {
      {"fresh install", nullptr, 1},
      {"an older version", Json{{"config", R"({"appSettingProps": {}})"}, {"version", 1}}, 1},
      // The legacy overrides are cleared after the settings and before the version.
      {"an older version with legacy overrides",
       Json{{"config", R"({"appSettingProps": {}})"}, {"version", 1}, {"clash_config", R"({"mixed-port": 7999})"}},
       3},
  };
  for (const VersionWriteCase& c : cases) {
    // The file of the previous case is removed and the stores are dropped before the new one is
    // written. Otherwise the migration could work from the last case's remembered values.
    QFile::remove(prefsPath());
    relaunch();
    if (!c.before.is_null()) writePrefs(c.before);
    auto writes = std::make_shared<PreferenceWrites>(prefsPath());
    // Installed after the file has been prepared, so that only the migration's own writes are
    // counted. The plain operations are put back before the results are read.
    home_.context().service<FileOpsService>().setOps(writes);
    const Config config = migrate();
    home_.context().service<FileOpsService>().setOps(std::make_shared<FileOps>());
    // One write means that settings and version land together. With legacy overrides there are
    // three: the settings with the overrides folded in, the removal of the overrides, and the
    // version.
    EXPECT_EQ(writes->seen, c.writes) << c.name;
    const Json stored = prefs();
    EXPECT_EQ(stored["version"], 2) << c.name;
    EXPECT_EQ(stored["config"], jsonToText(config.toJson()).toStdString()) << c.name;
    EXPECT_FALSE(stored.contains("clash_config")) << c.name;
  }
}

TEST_F(ConfigStoreTest, AStartThatEndsAtAnyWriteNeverLeavesTheVersionWithoutTheSettings) {
  const Json withLegacy{{"config", R"({"appSettingProps": {}})"},
                        {"version", 1},
                        {"clash_config", R"({"mixed-port": 7999})"}};
  for (const Json& before : {Json(nullptr), withLegacy}) {
    // Three is the longest sequence, reached with legacy overrides. A fresh start writes once, so
    // for it the later values of dieAt simply let everything land.
    for (int dieAt = 1; dieAt <= 3; ++dieAt) {
      const std::string where = (before.is_null() ? "fresh, " : "legacy, ") + std::string("ends at write ") +
                                std::to_string(dieAt);
      QFile::remove(prefsPath());
      relaunch();
      if (!before.is_null()) writePrefs(before);
      home_.context().service<FileOpsService>().setOps(std::make_shared<PreferenceWrites>(prefsPath(), dieAt));
      // The refused writes must not make the migration throw. An exception here would fail the
      // test.
      migrate();
      home_.context().service<FileOpsService>().setOps(std::make_shared<FileOps>());
      // A fresh start that ends at its first write leaves no file at all, and that counts as an
      // empty one.
      const Json stored = QFile::exists(prefsPath()) ? prefs() : Json::object();
      // This is the rule under test: version 2 may be on disk only if the settings are there too.
      // Ended at write 2, the legacy case has its settings stored but still says version 1, so the
      // next start goes through the migration again.
      if (stored.value("version", 0) == 2) {
        ASSERT_TRUE(stored.contains("config")) << where;
        const Json settings = Json::parse(stored["config"].get<std::string>());
        EXPECT_TRUE(settings.contains("appSettingProps")) << where;
        if (!before.is_null()) {
          EXPECT_EQ(settings["patchClashConfig"]["mixed-port"], 7999) << where << ": the overrides went in first";
        }
      }
      // The next start finishes what this one left.
      relaunch();
      // The port must still be 7999 after the second run. It comes either from the settings that
      // were already stored or from the overrides that were not yet cleared.
      const Config config = migrate();
      const Json after = prefs();
      EXPECT_EQ(after["version"], 2) << where;
      EXPECT_EQ(after["config"], jsonToText(config.toJson()).toStdString()) << where;
      if (!before.is_null()) {
        EXPECT_EQ(config.patchClashConfig.mixedPort, 7999) << where;
      }
    }
  }
}

TEST_F(ConfigStoreTest, CurrentSettingsAreReadWithoutWrites) {
  Config saved;
  saved.overrideDns = true;
  saved.excludeSSIDs = {"office"};
  writePrefs({{"config", jsonToText(saved.toJson()).toStdString()}, {"version", 2}});
  const QByteArray before = prefsBytes();
  EXPECT_EQ(migrate(), saved);
  // Compared as bytes, so even a rewrite of equal settings in another form would fail.
  EXPECT_EQ(prefsBytes(), before);
}

TEST_F(ConfigStoreTest, VersionTwoWithoutSettingsStartsWithDefaultsAndSaysSo) {
  writePrefs({{"version", 2}});
  const QByteArray before = prefsBytes();
  test::LogCapture logs;
  EXPECT_EQ(migrate(), Config{});
  // Version 2 without settings is not treated as a fresh install. The defaults are used in memory,
  // but the file is left as found.
  EXPECT_EQ(prefsBytes(), before);
  EXPECT_TRUE(
      logs.contains("[migration] v2 config missing or unreadable; starting with defaults "
                    "without migration writes",
                    LogLevel::warning));
  EXPECT_EQ(notices().paths.values(), QStringList{"config"});
}

TEST_F(ConfigStoreTest, DamagedCurrentSettingsAreRecoveredWithoutWrites) {
  writePrefs({{"config", R"({"overrideDns": "yes", "appSettingProps": {"autoRun": true}})"},
              {"version", 2}});
  const QByteArray before = prefsBytes();
  const Config config = migrate();
  EXPECT_FALSE(config.overrideDns);
  EXPECT_TRUE(config.appSettingProps.autoRun);
  // Only the member that was replaced is reported; "autoRun" was read as stored and gets no
  // notice.
  EXPECT_EQ(notices().paths.values(), QStringList{"overrideDns"});
  EXPECT_EQ(prefsBytes(), before);
}

TEST_F(ConfigStoreTest, SettingsOfANewerClientAreReadAndLeftAlone) {
  writePrefs({{"config", R"({"overrideDns": true, "futureKey": 1})"}, {"version", 3}});
  const QByteArray before = prefsBytes();
  test::LogCapture logs;
  EXPECT_TRUE(migrate().overrideDns);
  // The record does not carry keys it does not know, so writing it back would lose "futureKey" for
  // the newer client.
  EXPECT_EQ(prefsBytes(), before);
  EXPECT_TRUE(
      logs.contains("[migration] stored version 3 > 2 (downgrade install); pass-through, "
                    "version key left untouched"));
}

TEST_F(ConfigStoreTest, AnOlderVersionFoldsTheLegacyOverridesAndMovesToVersionTwo) {
  writePrefs({{"config", R"({"appSettingProps": {}, "networkProps": {"bypassDomain": ["a"]}})"},
              {"version", 1},
              {"clash_config", R"({"mixed-port": 7999, "allow-lan": true})"}});
  const Config config = migrate();
  EXPECT_EQ(config.patchClashConfig.mixedPort, 7999);
  EXPECT_TRUE(config.patchClashConfig.allowLan);
  // The stored entry keeps its place at the front and the three local patterns are appended behind
  // it.
  EXPECT_EQ(config.networkProps.bypassDomain,
            (QList<QString>{"a", "169.254.*", "*.lan", "*.home.arpa"}));
  const Json stored = prefs();
  EXPECT_FALSE(stored.contains("clash_config"));
  EXPECT_EQ(stored["version"], 2);
  EXPECT_EQ(stored["config"], jsonToText(config.toJson()).toStdString());
}

TEST_F(ConfigStoreTest, LegacyOverridesDoNotReplaceStoredOnesOutsideTheOldestLayout) {
  writePrefs({{"config", R"({"appSettingProps": {}, "patchClashConfig": {"mixed-port": 1234}})"},
              {"version", 1},
              {"clash_config", R"({"mixed-port": 7999})"}});
  // Both places name a port. The one in the settings wins, and the legacy entry is still removed,
  // so it cannot come up again at a later start.
  EXPECT_EQ(migrate().patchClashConfig.mixedPort, 1234);
  EXPECT_FALSE(prefs().contains("clash_config"));
}

TEST_F(ConfigStoreTest, AFailedSaveKeepsTheVersionAndTheLegacyOverrides) {
  writePrefs({{"config", R"({"appSettingProps": {}})"},
              {"version", 1},
              {"clash_config", R"({"mixed-port": 7999})"}});
  test::LogCapture logs;
  // The save step is replaced by one that builds the record but reports that it was not stored,
  // without throwing.
  const Config config =
      migrate({}, [](MigrationData data, MigrationRoute, std::optional<qint64>) -> QCoro::Task<ImportResult> {
        ImportResult r;
        r.config = Config::fromStoredMap(data.configMap);
        r.saved = false;
        r.error = QStringLiteral("disk full");
        co_return r;
      });
  // The port from the overrides is already in the record, which shows that they were folded in
  // before the save was tried.
  EXPECT_EQ(config.patchClashConfig.mixedPort, 7999) << "the in-memory record is used";
  const Json stored = prefs();
  // With the old version and the overrides still on disk, the next start has all it needs to try
  // again.
  EXPECT_EQ(stored["version"], 1);
  EXPECT_TRUE(stored.contains("clash_config"));
  EXPECT_TRUE(
      logs.contains("[migration] saveConfig failed (route=migratedRetry storedVersion=1 "
                    "error=disk full); legacy data and stored version kept",
                    LogLevel::warning));
}

// The oldest layout's records, as a conversion would hand them over.
MigrationStore convertingStore() {
  MigrationStore store = MigrationStore::overPreferences();
  store.convertOldestLayout = [](Json map) -> QCoro::Task<MigrationData> {
    // The conversion returns one rule with id 20. The tests below store a rule with id 10
    // beforehand, so the ids left in the database tell whether stored rules were joined or
    // replaced.
    MigrationData data;
    // The oldest layout's keys become the current ones; what was damaged
    // under them is gone with them.
    data.configMap = Json::object({{"overrideDns", map.contains("proxiesStyle")}});
    data.rules = {Rule{20, "DOMAIN,old.example,DIRECT", {}}};
    data.links = {ProfileRuleLink{std::nullopt, 20, std::nullopt, std::nullopt}};
    co_return data;
  };
  return store;
}

TEST_F(ConfigStoreTest, DamagedCurrentSettingsInTheOldestLayoutNeverDeleteStoredRules) {
  // Rule 10 and its link belong to the user's current data. Since the stored version is already 2,
  // the conversion may add to them but must not clear them.
  RulesCompanion rule;
  rule.id = 10;
  rule.value = QStringLiteral("DOMAIN,mine.example,PROXY");
  waitRethrow(db().insertOrUpdate(rule));
  waitRethrow(db().insertOrUpdate(profileRuleLinkToRow({std::nullopt, 10, std::nullopt, {}})));
  writePrefs({{"config", R"({"proxiesStyle": {}, "overrideDns": 5})"}, {"version", 2}});
  // The stored value was the number 5, which is no flag. The true comes from the conversion, so
  // this also shows that the oldest layout was recognised.
  EXPECT_TRUE(migrate(convertingStore()).overrideDns);
  EXPECT_EQ(ruleIds(), (QStringList{"10", "20"}));
  const QList<SqlRow> links =
      waitRethrow(db().select("SELECT id FROM profile_rule_mapping ORDER BY id"));
  EXPECT_EQ(links.size(), 2);
}

TEST_F(ConfigStoreTest, TheOldestLayoutOfAnEarlierVersionReplacesTheRules) {
  RulesCompanion rule;
  rule.id = 10;
  rule.value = QStringLiteral("DOMAIN,stale.example,PROXY");
  waitRethrow(db().insertOrUpdate(rule));
  // No version is written, which reads as 0. That is the difference from the test before: here the
  // old layout is the only source, and the rules in the database are replaced by the converted
  // ones.
  writePrefs({{"config", R"({"proxiesStyle": {}})"}});
  test::LogCapture logs;
  migrate(convertingStore());
  EXPECT_EQ(ruleIds(), QStringList{"20"});
  EXPECT_EQ(prefs()["version"], 2);
  EXPECT_TRUE(logs.contains("[migration] v0Transform start (storedVersion=0 route=v0Transform)"));
  EXPECT_TRUE(logs.contains("[migration] v0Transform ok (profiles=0 scripts=0 rules=1)"));
}

// A preferences file cut short (a crash during a copy, a full disk) keeps
// what was whole: written by the client itself, then cut at a point inside a
// later member, and at a point inside the settings text itself.
TEST_F(ConfigStoreTest, ASettingsFileCutShortKeepsItsCompleteMembersAndSaysWhatWasReset) {
  struct Case {
    const char* name;
    // Where the file is cut: just after this text's first appearance.
    const char* cutAfter;
    bool trustedListKept;
  } cases[] = {
      {"in a later member", "\"quorvex.zz_last\":\"abc", true},
      {"inside the settings text", "\\\"excludeSSIDs\\\":[\\\"Home\\\",", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relaunch();
    QFile::remove(prefsPath());
    // The file says version 2 from the start, so the save below adds the settings to a current
    // file and the later start has no migration to perform.
    writePrefs({{"version", 2}});
    Config config;
    config.excludeSSIDs = {"Home", "Office"};
    config.patchClashConfig.mixedPort = 7899;
    ASSERT_TRUE(waitRethrow(saveConfig(config)));
    PreferencesStore& before = home_.context().service<PreferencesStore>();
    // Written after the settings so that it comes later in the file. Cutting inside it leaves the
    // settings text whole.
    ASSERT_TRUE(waitRethrow(before.setString("zz_last", "abcdefghijklmnopqrstuvwxyz")));
    const QByteArray whole = prefsBytes();
    // The search text must match the file as stored. Inside the settings the quotes are escaped,
    // which is why the second case looks for backslashes as well. A result of -1 stops the test
    // here.
    const qsizetype at = whole.indexOf(c.cutAfter);
    ASSERT_GT(at, 0) << whole.toStdString();
    // The marker itself stays in the file and the cut comes right behind it. In the second case
    // "Home" is complete but its list is not.
    const QByteArray cut = whole.left(at + qsizetype(qstrlen(c.cutAfter)));
    // The stores are dropped before the damaged bytes are written, so nothing that still knows the
    // whole settings takes part in the read.
    relaunch();
    {
      // The file object lives in a block of its own and is closed at its end, which puts the bytes
      // on disk before the migration opens the file.
      QFile f(prefsPath());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(cut);
    }

    const Config read = migrate();
    EXPECT_EQ(read.patchClashConfig.mixedPort, 7899) << "the port survives";
    // A list that was cut is not kept in part: "Home" alone would look like a choice the user
    // made, so the result is the empty default. The port survives in both cases because its member
    // is written ahead of the list.
    const QList<QString> trusted = c.trustedListKept ? QList<QString>{"Home", "Office"} : QList<QString>{};
    EXPECT_EQ(read.excludeSSIDs, trusted);
    PreferencesStore& store = home_.context().service<PreferencesStore>();
    ASSERT_TRUE(store.damage());
    const QString copy = store.damage()->keptAs;
    EXPECT_TRUE(copy.startsWith(prefsPath() + ".corrupt-")) << copy.toStdString();
    // Members of the settings are listed by their path below "config", so the notice can name
    // parts of the settings and not just the entry as a whole.
    EXPECT_TRUE(store.damage()->keptKeys.contains("config.patchClashConfig"));
    EXPECT_EQ(store.damage()->keptKeys.contains("config.excludeSSIDs"), c.trustedListKept);
    EXPECT_FALSE(store.damage()->keptKeys.contains("zz_last")) << "a cut member is not kept";
    // What was read is in the file again, and the damaged bytes lie aside.
    ASSERT_TRUE(test::eventually([&] { return QFile::exists(copy) && isHealthyPreferencesContent(prefsBytes()); }));
    QFile aside(copy);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The copy set aside must be the damaged file byte for byte, without any repair applied to it.
    EXPECT_EQ(aside.readAll(), cut);

    // The notice names what was kept and where the damaged file lies.
    const QString text = settingsFileDamageText(*store.damage());
    EXPECT_TRUE(text.contains("ports and core settings")) << text.toStdString();
    EXPECT_EQ(text.contains("trusted Wi-Fi networks"), c.trustedListKept) << text.toStdString();
    EXPECT_TRUE(text.contains(copy));
    // The start-up repair that follows finds a sound file and keeps it.
    EXPECT_FALSE(waitRethrow(repairPreferencesFile()));
    relaunch();
    EXPECT_EQ(migrate().patchClashConfig.mixedPort, 7899);
    // The file was written anew after the first read, so the second launch finds nothing wrong and
    // has nothing to report.
    EXPECT_FALSE(home_.context().service<PreferencesStore>().damage()) << "told once";
    // Removes the copies set aside, so the next case starts with a directory that holds none.
    for (const QString& name : QDir(home_.supportDir()).entryList({"*.corrupt-*"}))
      QFile::remove(home_.supportDir() + "/" + name);
  }
}

// Overwritten from the start: nothing can be read, everything is reset, and
// the notice says so.
TEST_F(ConfigStoreTest, AnOverwrittenSettingsFileResetsEverythingAndSaysWhereItWasKept) {
  QFile f(prefsPath());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(QByteArray(4096, '\0'));
  // Closed by hand, because the object lives to the end of the test and its bytes must be on disk
  // before the migration reads them.
  f.close();
  EXPECT_EQ(migrate(), Config{});
  const std::optional<PreferencesDamage>& damage = home_.context().service<PreferencesStore>().damage();
  ASSERT_TRUE(damage);
  // An empty list is what selects the wording below, which says that all settings were reset and
  // names nothing as kept.
  EXPECT_TRUE(damage->keptKeys.isEmpty());
  EXPECT_EQ(settingsFileDamageText(*damage),
            "Your settings file could not be read, so all settings were reset to their defaults. The damaged file was "
            "kept as " + damage->keptAs + ".");
}

TEST_F(ConfigStoreTest, TheWebDavPasswordIsSealedAndComesBackAtTheNextLaunch) {
  writePrefs({{"version", 2}});
  Config config;
  config.davProps = DAVProps{"https://dav.example", "ann", "pw-Zq81-secret", "backup.zip"};
  ASSERT_TRUE(waitRethrow(saveConfig(config)));
  EXPECT_FALSE(prefsBytes().contains("pw-Zq81-secret"));
  const Json stored = prefs();
  // The settings text does not even have the key. The password is found only under an entry of its
  // own, in sealed form.
  EXPECT_FALSE(Json::parse(stored["config"].get<std::string>())["davProps"].contains("password"));
  EXPECT_TRUE(stored.contains(secure_storage_keys::davPasswordSealed));

  relaunch();
  // The comparison includes the password. After the relaunch no store remembers it, so it must
  // have been unsealed from the file.
  EXPECT_EQ(migrate(), config);
  // Read again in the same launch, from what the store remembers.
  EXPECT_EQ(migrate(), config);
  EXPECT_EQ(waitRethrow(home_.context().service<ConfigStore>().storedDavPassword()), "pw-Zq81-secret");
}

TEST_F(ConfigStoreTest, APasswordStillInTheSettingsMovesIntoTheSealedStoreAtTheNextSave) {
  writePrefs({{"config", R"({"davProps": {"uri": "u", "user": "a", "password": "old-Pw-77"}})"},
              {"version", 2}});
  // Reading alone moves nothing, as settings of version 2 are not written at start. The password
  // is taken from the settings text and handed on in the record.
  const Config config = migrate();
  ASSERT_TRUE(config.davProps);
  EXPECT_EQ(config.davProps->password, "old-Pw-77");
  ASSERT_TRUE(waitRethrow(saveConfig(config)));
  EXPECT_FALSE(prefsBytes().contains("old-Pw-77"));
  relaunch();
  // The text in the file no longer holds the password, so after a relaunch only the sealed entry
  // can supply it.
  EXPECT_EQ(migrate().davProps->password, "old-Pw-77");
}

TEST_F(ConfigStoreTest, RemovingTheAccountRemovesItsSealedPassword) {
  writePrefs({{"version", 2}});
  Config config;
  config.davProps = DAVProps{"u", "a", "pw-1", "backup.zip"};
  ASSERT_TRUE(waitRethrow(saveConfig(config)));
  config.davProps.reset();
  // Saving without an account has to clear the sealed entry too. Otherwise a password would stay
  // behind for an account that no longer exists.
  ASSERT_TRUE(waitRethrow(saveConfig(config)));
  EXPECT_FALSE(prefs().contains(secure_storage_keys::davPasswordSealed));
}

TEST_F(ConfigStoreTest, ALocalTestAddressStandsInForTheDefaultAndIsNeverStored) {
  struct Case {
    const char* text;
    std::optional<QString> local;
  };
  for (const Case& c : {Case{"http://127.0.0.1:4711/generate_204", "http://127.0.0.1:4711/generate_204"},
                        Case{"", std::nullopt}, Case{"ftp://127.0.0.1/x", std::nullopt},
                        Case{"not an address", std::nullopt}, Case{"http:///generate_204", std::nullopt}})
    EXPECT_EQ(localTestUrlFrom(QString::fromUtf8(c.text)), c.local) << c.text;

  const QString local = QStringLiteral("http://127.0.0.1:4711/generate_204");
  const QString own = QStringLiteral("https://probe.example/ok");
  Config config;
  // The local address takes the place of the built-in default only. An address the user chose
  // stays, even while a local one is set.
  EXPECT_EQ(withLocalTestUrl(config, local).appSettingProps.testUrl, local);
  EXPECT_EQ(withLocalTestUrl(config, std::nullopt).appSettingProps.testUrl, kDefaultTestUrl);
  config.appSettingProps.testUrl = own;
  EXPECT_EQ(withLocalTestUrl(config, local).appSettingProps.testUrl, own);

  // A save while the local address is in use writes the built-in default.
  writePrefs({{"version", 2}});
  // The store has to know the local address, so that a save can recognise it in the record and
  // write the default instead. Stored as it is, it would outlive the session it was meant for.
  home_.context().service<ConfigStore>().setLocalTestUrl(local);
  ASSERT_TRUE(waitRethrow(saveConfig(withLocalTestUrl(Config{}, local))));
  const Json stored = Json::parse(prefs()["config"].get<std::string>());
  EXPECT_EQ(QString::fromStdString(stored["appSettingProps"]["testUrl"].get<std::string>()), kDefaultTestUrl);
}

TEST_F(ConfigStoreTest, AnImportWithNoRecordsStillSavesTheSettings) {
  RulesCompanion rule;
  rule.id = 10;
  rule.value = QStringLiteral("r");
  waitRethrow(db().insertOrUpdate(rule));
  MigrationData data;
  // The data carries settings but no rules, and one member, the TUN stack, has a name that is not
  // known.
  data.configMap = Json::parse(
      R"({"overrideDns": true, "patchClashConfig": {"tun": {"enable": true, "stack": "warp"}}})");
  const ImportResult result = waitRethrow(importMigrationData(data));
  EXPECT_TRUE(result.saved);
  EXPECT_TRUE(result.config.overrideDns);
  EXPECT_TRUE(result.config.patchClashConfig.tun.enable);
  // Just the unknown name falls back to its default, while "enable" beside it is kept. The notice
  // checked at the end names exactly this member.
  EXPECT_EQ(result.config.patchClashConfig.tun.stack, TunStack::mixed);
  EXPECT_EQ(prefs()["config"], jsonToText(result.config.toJson()).toStdString());
  // An import without rules means that there is nothing to replace, not that the stored rules
  // should go.
  EXPECT_EQ(ruleIds(), QStringList{"10"});
  EXPECT_EQ(notices().paths.values(), QStringList{"patchClashConfig.tun.stack"});
}

}  // namespace
}  // namespace quorvex
