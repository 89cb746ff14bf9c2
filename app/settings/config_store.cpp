/*
 * Stores the settings as one JSON record in the preferences, with the WebDAV password in secure
 * storage, and migrates records of older layouts. Saving seals a changed password first and then
 * writes the record, with the version number beside it if one is given. runConfigMigration picks a
 * route from the stored version and map, then either decodes the map as it stands or runs the
 * general migration, which converts and syncs it and moves the version on no earlier than the
 * record is saved. Coroutines reach the shared State through weak pointers across their waits,
 * since the store may be destroyed meanwhile.
 */
#include "settings/config_store.h"

#include <QUrl>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "database/app_database.h"
#include "foundation/logging/app_log.h"
#include "foundation/recovery/recovery_decode.h"
#include "settings/oldest_layout.h"
#include "platform/preferences_store.h"
#include "secure_storage/secure_storage.h"
#include "foundation/async/kept_copy.h"

namespace quorvex {

namespace {

QString routeName(MigrationRoute route) {
  return memberName(route);
}

}  // namespace

// ---- storage ----------------------------------------------------------------

struct ConfigStore::State {
  PreferencesStore* prefs;
  SecureStorage* storage;
  // Unset means not read yet; an empty text means it was read and there is no password. Keeping
  // the two apart spares a second read of secure storage when nothing is stored.
  std::optional<QString> sealedPassword;
};

ConfigStore::ConfigStore(AppContext& context)
    : state_(std::make_shared<State>(
          State{&context.service<PreferencesStore>(), &context.service<SecureStorage>(), {}})),
      localTestUrl_(localTestUrlFrom(qEnvironmentVariable("QUORVEX_TEST_URL"))) {
  if (localTestUrl_) appLog(QStringLiteral("[settings] local run: delay tests go to %1").arg(*localTestUrl_));
}

// Accepts only a well-formed http or https URL with a host, after trimming. Empty text, another
// scheme or a bare host name gives nullopt, which leaves both substitutions below without effect.
std::optional<QString> localTestUrlFrom(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (text.trimmed().isEmpty() || !url.isValid() || url.host().isEmpty() ||
      (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
    return std::nullopt;
  return url.toString();
}

// Replaces the default test URL only, so an address the user chose stays in force during a local
// run.
Config withLocalTestUrl(Config config, const std::optional<QString>& local) {
  if (local && config.appSettingProps.testUrl == kDefaultTestUrl) config.appSettingProps.testUrl = *local;
  return config;
}

// The reverse step, applied by saveConfig so that the local address does not end up in the stored
// record and outlive the local run.
Config withoutLocalTestUrl(Config config, const std::optional<QString>& local) {
  if (local && config.appSettingProps.testUrl == *local) config.appSettingProps.testUrl = kDefaultTestUrl;
  return config;
}

ConfigStore::~ConfigStore() = default;

namespace {

// Each step re-checks that the store is still there: it goes with its
// context, and the services it uses go after it.
QCoro::Task<std::optional<QString>> knownDavPassword(std::weak_ptr<ConfigStore::State> weak) {
  auto state = weak.lock();
  if (!state) co_return std::nullopt;
  // A nullopt from this function means that the store is gone. "No password stored" comes back as
  // an empty text, and saveConfig relies on that difference.
  if (state->sealedPassword) co_return keptCopy(state->sealedPassword);
  QCoro::Task<std::optional<QString>> reading = state->storage->getDavPassword();
  // The strong reference is dropped before the wait; holding it would keep State alive after the
  // store and the services behind its raw pointers are gone.
  state.reset();
  const std::optional<QString> stored = co_await reading;
  state = weak.lock();
  if (!state) co_return std::nullopt;
  // Another call may have filled the cache during the wait, and a save may since have put a newer
  // password there. The older value read here must not overwrite it.
  if (!state->sealedPassword) state->sealedPassword = stored.value_or(QString());
  co_return keptCopy(state->sealedPassword);
}

QCoro::Task<bool> openPreferences(std::weak_ptr<ConfigStore::State> weak) {
  auto state = weak.lock();
  if (!state) co_return false;
  try {
    QCoro::Task<void> opening = state->prefs->open();
    state.reset();
    co_await opening;
    // Opening alone is not enough: the store may have been destroyed during the wait, and callers
    // go on to use its State.
    co_return !weak.expired();
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[settings] preferences unavailable: ") + QString::fromUtf8(e.what()),
           LogLevel::warning);
    co_return false;
  }
}

}  // namespace

// Merges "store gone" and "no password" into an empty text, so it suits filling in a config but
// not deciding whether to save.
QCoro::Task<QString> ConfigStore::storedDavPassword() {
  QCoro::Task<std::optional<QString>> reading = knownDavPassword(state_);
  co_return (co_await reading).value_or(QString());
}

// The password is sealed before the record is written, and a failure to seal ends the save. The
// preferences then still hold the previous record, and the caller sees false.
QCoro::Task<bool> ConfigStore::saveConfig(Config config, std::optional<qint64> version) {
  config = withoutLocalTestUrl(std::move(config), localTestUrl_);
  std::weak_ptr<State> weak = state_;
  QCoro::Task<bool> opening = openPreferences(weak);
  if (!co_await opening) co_return false;

  // A config without davProps counts as having an empty password, so saving it replaces a sealed
  // one. Callers that want to keep the password must fill it in first, as importMigrationData
  // does.
  const QString password = config.davProps ? config.davProps->password : QString();
  QCoro::Task<std::optional<QString>> known = knownDavPassword(weak);
  const std::optional<QString> sealed = co_await known;
  auto state = weak.lock();
  if (!state || !sealed) co_return false;
  // An unchanged password skips secure storage, so a fault there does not block saving other
  // settings once the password is known.
  if (password != *sealed) {
    QCoro::Task<bool> sealing = state->storage->saveDavPassword(password);
    state.reset();
    const bool stored = co_await sealing;
    state = weak.lock();
    if (!state) co_return false;
    if (!stored) {
      appLog(QStringLiteral("[settings] WebDAV password could not be sealed (len=%1); settings "
                            "not saved")
                 .arg(password.size()),
             LogLevel::warning);
      co_return false;
    }
    // Updated only after sealing succeeded; otherwise the next save would take the password for
    // stored and skip it.
    state->sealedPassword = password;
  }
  const QString text = jsonToText(config.toJson());
  std::vector<std::pair<QString, PreferencesStore::Value>> values;
  values.emplace_back(QString::fromLatin1(config_keys::config), text);
  // Handed over in the same setValues call as the record, which lets a migration store both in one
  // write.
  if (version) values.emplace_back(QString::fromLatin1(config_keys::version), *version);
  QCoro::Task<bool> writing = state->prefs->setValues(std::move(values));
  state.reset();
  co_return co_await writing;
}

// Gives nullopt when the preferences cannot be opened, the store has gone or there is no entry, so
// a caller cannot tell these cases apart.
QCoro::Task<std::optional<Json>> ConfigStore::loadStoredConfigMap() {
  std::weak_ptr<State> weak = state_;
  QCoro::Task<bool> opening = openPreferences(weak);
  if (!co_await opening) co_return std::nullopt;
  auto state = weak.lock();
  if (!state) co_return std::nullopt;
  const std::optional<QString> text =
      state->prefs->getString(QString::fromLatin1(config_keys::config));
  if (!text) co_return std::nullopt;
  co_return parseJsonObject(*text);
}

QCoro::Task<bool> saveConfig(Config config) {
  QCoro::Task<bool> saving =
      AppContext::current().service<ConfigStore>().saveConfig(std::move(config));
  co_return co_await saving;
}

QCoro::Task<std::optional<Json>> loadStoredConfigMap() {
  QCoro::Task<std::optional<Json>> loading =
      AppContext::current().service<ConfigStore>().loadStoredConfigMap();
  co_return co_await loading;
}

// A password in the raw map wins if it is a string, even an empty one. If the key is absent or
// holds, say, a number, the sealed password is used. A config without davProps is returned
// unchanged.
Config withDavPassword(Config config, const std::optional<Json>& rawMap,
                       const QString& sealedPassword) {
  if (!config.davProps) return config;
  bool inMap = false;
  if (rawMap && rawMap->is_object()) {
    const auto dav = rawMap->find("davProps");
    if (dav != rawMap->end() && dav->is_object()) {
      const auto password = dav->find("password");
      inMap = password != dav->end() && password->is_string();
    }
  }
  if (!inMap) config.davProps->password = sealedPassword;
  return config;
}

// The callbacks keep a raw pointer to the preferences, so the result must not outlive the
// application context. They do not open the preferences themselves, and a missing version reads as
// 0.
MigrationStore MigrationStore::overPreferences() {
  PreferencesStore* prefs = &AppContext::current().service<PreferencesStore>();
  const QString versionKey = QString::fromLatin1(config_keys::version);
  const QString legacyKey = QString::fromLatin1(config_keys::legacyClashConfig);
  MigrationStore store;
  store.readVersion = [prefs, versionKey]() -> qint64 {
    return prefs->getInt(versionKey).value_or(0);
  };
  store.readLegacyClashConfig = [prefs, legacyKey]() -> std::optional<Json> {
    const std::optional<QString> text = prefs->getString(legacyKey);
    if (!text) return std::nullopt;
    return parseJsonObject(*text);
  };
  store.removeLegacyClashConfig = [prefs, legacyKey]() { return prefs->remove(legacyKey); };
  store.writeVersion = [prefs, versionKey](qint64 version) {
    return prefs->setInt(versionKey, version);
  };
  store.convertOldestLayout = [](Json map) { return quorvex::convertOldestLayout(std::move(map)); };
  // Lets runGeneralMigration pass the new version to the sync step, so that it travels in the
  // record's own write.
  store.versionBesideSettings = true;
  return store;
}

// ---- import -----------------------------------------------------------------

QCoro::Task<ImportResult> importMigrationData(MigrationData data, ImportTables tables,
                                              std::optional<qint64> version) {
  // Decoding comes first, then the database, then the settings. An error in the first two goes to
  // the caller with the record and version unwritten; an error while saving is reported in the
  // result instead, together with the usable config.
  AppContext& context = AppContext::current();
  ImportResult result;
  const std::optional<Json> map = data.configMap;
  result.config = readConfigWithRecovery([&map] { return Config::fromStoredMap(map); }, map);
  if (result.config.davProps) {
    // Saving a record without its password would remove the sealed one.
    QCoro::Task<QString> sealed = context.service<ConfigStore>().storedDavPassword();
    result.config = withDavPassword(std::move(result.config), map, co_await sealed);
  }

  QCoro::Task<void> writing = writeMigrationDataToDatabase(
      context.service<AppDatabase>(), data.profiles, data.scripts, data.rules, data.links, tables);
  co_await writing;

  try {
    QCoro::Task<bool> saving = context.service<ConfigStore>().saveConfig(result.config, version);
    result.saved = co_await saving;
    result.versionSaved = result.saved && version.has_value();
  } catch (...) {
    result.saved = false;
    result.error = describeException(std::current_exception());
  }
  co_return result;
}

// ---- migration --------------------------------------------------------------

StrictDecode decodeStrictly(const std::optional<Json>& storedMap, qint64 storedVersion) {
  StrictDecode out;
  // A failed decode is logged and leaves the config unset. The exception stays in here because the
  // route classifier needs a yes or no.
  try {
    out.config = readConfigWithRecovery([&storedMap] { return Config::fromStoredMap(storedMap); },
                                        storedMap);
  } catch (...) {
    appLog(QStringLiteral("[migration] config parse failed (storedVersion=%1): %2")
               .arg(storedVersion)
               .arg(describeException(std::current_exception())));
  }
  return out;
}

namespace {

// Runs in an order that can be repeated: convert, sync, clear the legacy entry, store the version.
// A step that fails leaves the stored version as it was, so the next launch starts the migration
// again.
QCoro::Task<Config> runGeneralMigration(std::optional<Json> map, MigrationRoute route,
                                        qint64 storedVersion, MigrationStore store,
                                        SyncMigratedSettings sync) {
  const bool oldestLayout =
      route == MigrationRoute::v0Transform || route == MigrationRoute::v2DamagedV0Retry;
  MigrationData data{map, {}, {}, {}, {}};
  std::optional<Json> legacy;
  if (map) {
    legacy = store.readLegacyClashConfig();
    // On the oldest-layout routes the legacy entry replaces whatever the map has under this key.
    // On other routes it only fills a gap, so a newer value in the map is kept.
    if (legacy && (oldestLayout || !map->contains("patchClashConfig")))
      (*data.configMap)["patchClashConfig"] = *legacy;
  }
  if (oldestLayout) {
    appLog(QStringLiteral("[migration] v0Transform start (storedVersion=%1 route=%2)")
               .arg(storedVersion)
               .arg(routeName(route)));
    try {
      // Needs a stored map, which is dereferenced here. The result replaces `data` as a whole,
      // including the profile, script and rule lists that were empty until now.
      QCoro::Task<MigrationData> converting = store.convertOldestLayout(*data.configMap);
      data = co_await converting;
    } catch (...) {
      appLog(QStringLiteral("[migration] v0Transform failed: ") + describeException(std::current_exception()),
             LogLevel::warning);
      throw;
    }
    appLog(QStringLiteral("[migration] v0Transform ok (profiles=%1 scripts=%2 rules=%3)")
               .arg(data.profiles.size())
               .arg(data.scripts.size())
               .arg(data.rules.size()));
  }
  data = upgradeBypassDomains(std::move(data));

  // With no legacy entry to clear between them, the version goes into the
  // record's own write: one write, and never the version without the record.
  const bool versionDue = storedVersion != kCurrentConfigVersion;
  // With a legacy entry present the version is held back. For example, at stored version 0 the
  // record is saved without it, the entry is cleared, and only then does writeVersion run; a
  // failed clearing thus leaves 0 in place.
  const std::optional<qint64> versionAlongside =
      versionDue && !legacy && store.versionBesideSettings ? std::optional<qint64>(kCurrentConfigVersion)
                                                           : std::nullopt;
  ImportResult synced;
  try {
    QCoro::Task<ImportResult> syncing = sync(data, route, versionAlongside);
    synced = co_await syncing;
  } catch (...) {
    appLog(QStringLiteral("[migration] sync (restore/parse) threw (route=%1 storedVersion=%2): %3")
               .arg(routeName(route))
               .arg(storedVersion)
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
    throw;
  }
  // An unsaved record does not stop the app: the config is used from memory. Returning here also
  // keeps the legacy entry, whose content may not be stored anywhere else yet.
  if (!synced.saved) {
    appLog(QStringLiteral("[migration] saveConfig failed (route=%1 storedVersion=%2 error=%3); "
                          "legacy data and stored version kept, fail-open with in-memory config; "
                          "will retry next launch")
               .arg(routeName(route))
               .arg(storedVersion)
               .arg(synced.error),
           LogLevel::warning);
    co_return synced.config;
  }
  if (legacy) {
    QCoro::Task<bool> removing = store.removeLegacyClashConfig();
    if (!co_await removing) {
      appLog(QStringLiteral("[migration] clearClashConfig failed; stored version kept at %1, "
                            "fail-open; will retry next launch")
                 .arg(storedVersion),
             LogLevel::warning);
      co_return synced.config;
    }
  }
  // Skipped when the sync already stored the version with the record. A failure is only logged,
  // since the settings are saved and the next launch merely repeats the migration.
  if (versionDue && !synced.versionSaved) {
    QCoro::Task<bool> writing = store.writeVersion(kCurrentConfigVersion);
    if (!co_await writing)
      appLog(QStringLiteral("[migration] setVersion failed; stored version stays %1, will retry "
                            "next launch")
                 .arg(storedVersion),
             LogLevel::warning);
  }
  co_return synced.config;
}

}  // namespace

QCoro::Task<Config> runConfigMigration(std::optional<Json> storedMap, MigrationStore store,
                                       SyncMigratedSettings sync) {
  if (!sync) {
    sync = [](MigrationData data, MigrationRoute route, std::optional<qint64> version) {
      // A damaged current-format map means the database is the live one:
      // what the old layout carried is added, nothing stored is deleted.
      return importMigrationData(std::move(data),
                                 route == MigrationRoute::v2DamagedV0Retry ? ImportTables::keepExisting
                                                                           : ImportTables::replace,
                                 version);
    };
  }
  const qint64 storedVersion = store.readVersion();
  std::optional<StrictDecode> strict;
  // The callback decodes only if the classifier asks for it, and keeps its result in `strict` so
  // that the fast route need not decode again.
  const MigrationRoute route = classifyMigrationRoute(
      storedMap,
      [&] {
        strict = decodeStrictly(storedMap, storedVersion);
        return strict->ok();
      },
      storedVersion);

  Config config;
  std::optional<Json> rawForPassword = storedMap;
  switch (route) {
    // Neither the record nor the version is written here, so a newer installation finds its data
    // as it left it.
    case MigrationRoute::futureVersion:
      appLog(QStringLiteral("[migration] stored version %1 > 2 (downgrade install); pass-through, "
                            "version key left untouched")
                 .arg(storedVersion));
      config = readConfigWithRecovery([&] { return Config::fromStoredMap(storedMap); }, storedMap);
      break;
    case MigrationRoute::v2Fast:
      // The version says the format is current but there is no map. The loss is reported, and
      // nothing is written over whatever may still be stored.
      if (!storedMap) {
        appLog(QStringLiteral("[migration] v2 config missing or unreadable; starting with "
                              "defaults without migration writes"),
               LogLevel::warning);
        reportSettingsRecovery(QStringLiteral("config"));
      }
      // Relies on the classifier having run the decode callback successfully before choosing this
      // route; otherwise there would be nothing to dereference.
      config = *strict->config;
      break;
    case MigrationRoute::v2Damaged:
      try {
        // The recovered config skips the sync step, so the database tables are not rewritten from
        // it.
        config = recoverDamagedSettings(*storedMap);
      } catch (...) {
        appLog(QStringLiteral("[migration] damaged config recovery failed (storedVersion=%1): %2")
                   .arg(storedVersion)
                   .arg(describeException(std::current_exception())),
               LogLevel::warning);
        throw;
      }
      break;
    default: {
      QCoro::Task<Config> migrating =
          runGeneralMigration(storedMap, route, storedVersion, store, sync);
      config = co_await migrating;
      // The general routes saved the record with its password sealed.
      co_return config;
    }
  }
  // The routes that reach this point decoded the stored map directly, and it may lack the
  // password. Without this step the config would carry an empty one, and the next save would
  // replace the sealed password with it.
  QCoro::Task<QString> sealed = AppContext::current().service<ConfigStore>().storedDavPassword();
  const QString password = co_await sealed;
  co_return withDavPassword(std::move(config), rawForPassword, password);
}

}  // namespace quorvex
