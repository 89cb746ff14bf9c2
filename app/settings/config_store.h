#pragma once
// Where Config lives: the preference "config" (JSON text), the preference
// "version" (integer, 2), the legacy "clash_config" of older versions, and
// the WebDAV password, kept sealed with the local data key by SecureStorage
// and never in the settings text.
//
//   Config config = co_await runConfigMigration(co_await loadStoredConfigMap(),
//                                               MigrationStore::overPreferences());
//   bool saved = co_await saveConfig(config);
//
// The migration reads the stored version, picks the route, and on the
// routes that rewrite the settings saves them, imports older data into the
// database, removes "clash_config" and moves "version" to 2 only after a
// successful save, so a failed step is taken again at the next start.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "database/data_import.h"
#include "models/config.h"
#include "models/migration_data.h"

namespace quorvex {

class AppContext;

namespace config_keys {
inline constexpr const char* config = "config";
inline constexpr const char* version = "version";
inline constexpr const char* legacyClashConfig = "clash_config";
}  // namespace config_keys

// The settings' side of storage, a service of the context: it remembers
// the WebDAV password last sealed so an unchanged one is not sealed again.
class ConfigStore {
 public:
  // Creates the preferences store and SecureStorage first, so they outlive it.
  explicit ConfigStore(AppContext& context);
  ~ConfigStore();

  // Encodes the record under "config" and seals its WebDAV password (an
  // absent account removes it). False when the preferences store is not
  // available or a write failed; when sealing a changed password fails the
  // settings text is not written either, so the password is not lost.
  // `version`, when given, is stored under "version" in the same write as
  // the text: the file holds both or neither.
  QCoro::Task<bool> saveConfig(Config config, std::optional<qint64> version = std::nullopt);
  // "config" decoded; none when absent, not JSON or not an object.
  QCoro::Task<std::optional<Json>> loadStoredConfigMap();
  // The sealed WebDAV password (empty when none), read once.
  QCoro::Task<QString> storedDavPassword();
  // A local run's delay-test address (QUORVEX_TEST_URL, http or https):
  // it stands in for the built-in default while the client runs and is
  // never written into the settings.
  const std::optional<QString>& localTestUrl() const { return localTestUrl_; }
  void setLocalTestUrl(std::optional<QString> url) { localTestUrl_ = std::move(url); }

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::optional<QString> localTestUrl_;
};

// A usable local test address from the environment's text: none unless it
// is an http or https address with a host.
std::optional<QString> localTestUrlFrom(const QString& text);
// The read settings with a built-in default test address replaced by the
// local one; an address the user set stays.
Config withLocalTestUrl(Config config, const std::optional<QString>& local);
// The settings to store: the local address goes back to the built-in default.
Config withoutLocalTestUrl(Config config, const std::optional<QString>& local);

QCoro::Task<bool> saveConfig(Config config);
QCoro::Task<std::optional<Json>> loadStoredConfigMap();

// A read record whose WebDAV account came without a password (the raw map
// had none) takes the sealed one.
Config withDavPassword(Config config, const std::optional<Json>& rawMap,
                       const QString& sealedPassword);

// The five store operations the migration works through.
struct MigrationStore {
  // 0 when absent or the store is not available.
  std::function<qint64()> readVersion;
  // None when absent, undecodable, not an object or the store is not available.
  std::function<std::optional<Json>()> readLegacyClashConfig;
  std::function<QCoro::Task<bool>()> removeLegacyClashConfig;
  std::function<QCoro::Task<bool>(qint64)> writeVersion;
  std::function<QCoro::Task<MigrationData>(Json)> convertOldestLayout;
  // The version is kept in the same file as the settings text, so a sync
  // may write both in one write.
  bool versionBesideSettings = false;

  // Over the context's preferences store, which must be open.
  static MigrationStore overPreferences();
};

struct ImportResult {
  Config config;
  bool saved = false;
  // The version asked for was written with the record.
  bool versionSaved = false;
  QString error;
  QString stackTrace;
};

// Reads the data's map into a record (damaged members take defaults, with
// notices), writes its lists to the database and waits for that (a failure
// there ends the import), then saves the record (with `version` in the same
// write, when given). A save that throws gives saved false with the error.
QCoro::Task<ImportResult> importMigrationData(MigrationData data,
                                              ImportTables tables = ImportTables::replace,
                                              std::optional<qint64> version = std::nullopt);

// The strict read of the stored map, as the route classification asks it.
struct StrictDecode {
  std::optional<Config> config;
  bool ok() const { return config.has_value(); }
};
StrictDecode decodeStrictly(const std::optional<Json>& storedMap, qint64 storedVersion);

// The last argument is the version to store in the record's own write, when
// the route asks for one there; a sync that wrote it says so (versionSaved).
using SyncMigratedSettings =
    std::function<QCoro::Task<ImportResult>(MigrationData, MigrationRoute, std::optional<qint64>)>;

// The Config to start with. `sync` stores migrated settings and data; by
// default importMigrationData, keeping stored rules and links on the route
// of a damaged current-format map.
QCoro::Task<Config> runConfigMigration(std::optional<Json> storedMap, MigrationStore store,
                                       SyncMigratedSettings sync = {});

}  // namespace quorvex
