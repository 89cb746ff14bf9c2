/*
 * Turns stored settings into a Config and repairs what damage makes unreadable.
 * recoverDamagedSettings decodes the map piece by piece inside a recovery scope, which hands the
 * gathered notices to applyPostReadRepairs for the rules that span several fields. Apart from
 * that, the migration helpers choose a route from the stored version and shape, and extend the
 * bypass list in the raw JSON.
 */
#include "models/config.h"

#include <typeinfo>

#include "foundation/logging/app_log.h"
#include "foundation/recovery/recovery_decode.h"

namespace quorvex {

// No stored map means default settings. Nothing is caught here, so a failed read reaches the
// caller.
Config Config::fromStoredMap(const std::optional<Json>& map) {
  if (!map) return Config{};
  return fromJson(*map);
}

// Full dotted paths of lists given to the recovery to be dropped as a whole: a list missing one
// entry, such as a rule, could mean something else than the user wrote. The paths must follow the
// JSON keys.
QSet<QString> configDropWholePaths() {
  return {QStringLiteral("vpnProps.accessControlProps.acceptList"),
          QStringLiteral("vpnProps.accessControlProps.rejectList"),
          QStringLiteral("patchClashConfig.tun.route-address"),
          QStringLiteral("patchClashConfig.rule"), QStringLiteral("patchClashConfig.proxy-groups")};
}

namespace {

bool anyCovers(const QList<RecoveryNotice>& notices, const QString& target) {
  for (const RecoveryNotice& n : notices)
    if (recoveryPathCovers(n.path, target)) return true;
  return false;
}

// Only the dynamic type's name goes to the log, in the compiler's own spelling, not the message.
QString errorType(const std::exception& e) {
  return QString::fromLatin1(typeid(e).name());
}

void logPostRule(const QString& path, const QString& outcome) {
  appLog(QStringLiteral("[settings-recovery] post-rule path=") + path + u' ' + outcome,
         LogLevel::warning);
}

}  // namespace

// True when a stored TUN block without a device was lost to recovery, so that the result holds
// Tun's built-in default. That needs the raw map, since the decoded Config no longer shows whether
// the key was there.
bool tunDeviceNeedsRepair(const Config& config, const QList<RecoveryNotice>& notices,
                          const std::optional<Json>& rawMap) {
  if (!rawMap || !rawMap->is_object()) return false;
  const auto patch = rawMap->find("patchClashConfig");
  if (patch == rawMap->end() || !patch->is_object()) return false;
  const auto tun = patch->find("tun");
  if (tun == patch->end() || !tun->is_object() || tun->contains("device")) return false;
  // A block that came through decodeTunWithRecovery carries "Quorvex" and so differs from the
  // default's "Tandrel"; equality means the default took its place.
  if (!(config.patchClashConfig.tun == ClashConfig{}.tun)) return false;
  // The closing dot limits this to notices about members, such as "patchClashConfig.tun.stack";
  // one about the block itself does not count.
  for (const RecoveryNotice& n : notices)
    if (n.path.startsWith(QLatin1String("patchClashConfig.tun."))) return true;
  return false;
}

// Works on a copy. Each rule has its own try, so a failed one is logged and the others still run.
Config applyPostReadRepairs(const Config& config, const QList<RecoveryNotice>& notices,
                            const std::optional<Json>& rawMap) {
  Config out = config;

  static const QString kAccess = QStringLiteral("vpnProps.accessControlProps");
  // One damaged member resets all four: with only acceptList damaged, a readable mode and
  // rejectList go too.
  if (anyCovers(notices, kAccess + QStringLiteral(".enable")) ||
      anyCovers(notices, kAccess + QStringLiteral(".mode")) ||
      anyCovers(notices, kAccess + QStringLiteral(".acceptList")) ||
      anyCovers(notices, kAccess + QStringLiteral(".rejectList"))) {
    try {
      // A half-read access list could proxy apps the user left out: start over.
      out.vpnProps.accessControlProps = AccessControlProps{};
      reportSettingsRecovery(kAccess);
      logPostRule(kAccess, QStringLiteral("applied"));
    } catch (const std::exception& e) {
      logPostRule(kAccess, QStringLiteral("failed error=") + errorType(e));
    }
  }

  if (anyCovers(notices, QStringLiteral("patchClashConfig.tun.enable"))) {
    try {
      // Without a known TUN state the system proxy is the way traffic goes.
      out.networkProps.systemProxy = true;
      logPostRule(QStringLiteral("networkProps.systemProxy"), QStringLiteral("applied"));
    } catch (const std::exception& e) {
      logPostRule(QStringLiteral("networkProps.systemProxy"),
                  QStringLiteral("failed error=") + errorType(e));
    }
  }

  try {
    // Either the device itself was damaged, or the whole block fell back to the default while the
    // stored one named no device.
    if (anyCovers(notices, QStringLiteral("patchClashConfig.tun.device")) ||
        tunDeviceNeedsRepair(out, notices, rawMap)) {
      QString device;
      bool brandKnown = true;
      // The inner try keeps a failed name lookup from leaving the device unrepaired; "applied" is
      // logged only for the product's name.
      try {
        device = productTunDeviceName();
      } catch (const std::exception& e) {
        appLog(QStringLiteral("[settings-recovery] TUN brand lookup failed (%1); using Tandrel")
                   .arg(errorType(e)),
               LogLevel::warning);
        device = QStringLiteral("Tandrel");
        brandKnown = false;
      }
      out.patchClashConfig.tun.device = device;
      if (brandKnown)
        logPostRule(QStringLiteral("patchClashConfig.tun.device"), QStringLiteral("applied"));
    }
  } catch (const std::exception& e) {
    logPostRule(QStringLiteral("patchClashConfig.tun.device"),
                QStringLiteral("failed error=") + errorType(e));
  }
  return out;
}

// The notices are complete only once produce has run, so the cross-field repairs come after it, in
// the same scope.
Config readConfigWithRecovery(const std::function<Config()>& produce,
                              const std::optional<Json>& rawMap) {
  return settingsRecoveryScope(produce,
                               [&rawMap](Config read, const QList<RecoveryNotice>& notices) {
                                 return applyPostReadRepairs(read, notices, rawMap);
                               });
}

// The raw copy goes along for the repairs, which must see the map as it was stored. The lambdas
// refer to locals of this call and must not outlive it.
Config recoverDamagedSettings(const Json& map) {
  std::optional<Json> raw;
  raw.emplace(map);
  const std::function<Config(const Json&)> reader = [](const Json& j) {
    return Config::fromJson(j);
  };
  const std::function<Config()> produce = [&map, &reader] {
    // The empty path makes this the root, so notices carry full paths like those the repairs look
    // for. No fallback is given for the whole Config.
    return recoveryDecode<Config>(map, QString(), reader, configDropWholePaths(), std::nullopt);
  };
  return readConfigWithRecovery(produce, raw);
}

// Tests run from the version to the shape. decodesStrictly is called only at the current version,
// so other versions cost no decode.
MigrationRoute classifyMigrationRoute(const std::optional<Json>& storedMap,
                                      const std::function<bool()>& decodesStrictly,
                                      qint64 storedVersion) {
  if (storedVersion > kCurrentConfigVersion) return MigrationRoute::futureVersion;
  if (storedVersion == kCurrentConfigVersion) {
    if (decodesStrictly()) return MigrationRoute::v2Fast;
    // A top-level proxiesStyle marks the version 0 shape despite the current version number, so
    // the old transform gets another try.
    if (storedMap && storedMap->is_object() && storedMap->contains("proxiesStyle"))
      return MigrationRoute::v2DamagedV0Retry;
    return MigrationRoute::v2Damaged;
  }
  // Below the current version a missing map means defaults, whatever the number says.
  if (!storedMap) return MigrationRoute::freshDefaults;
  if (storedVersion != 0) return MigrationRoute::migratedRetry;
  // Version 0 with appSettingProps already has the newer shape; transforming it again would be
  // wrong, so it goes the same way as a partly raised version.
  if (storedMap->is_object() && storedMap->contains("appSettingProps"))
    return MigrationRoute::migratedRetry;
  return MigrationRoute::v0Transform;
}

// Joins the lists in order; the first spelling of a domain wins. {"LocalHost", " localhost "} and
// {"*.lan"} give "LocalHost", "*.lan".
QList<QString> mergeBypassDomainLists(const QList<QList<QString>>& lists) {
  QList<QString> out;
  QSet<QString> seen;
  for (const QList<QString>& list : lists) {
    for (const QString& item : list) {
      const QString trimmed = item.trimmed();
      // The limit counts UTF-16 units after trimming: 512 is kept, 513 dropped.
      if (trimmed.isEmpty() || trimmed.size() > 512) continue;
      const QString folded = trimmed.toCaseFolded();
      if (seen.contains(folded)) continue;
      seen.insert(folded);
      out.append(trimmed);
    }
  }
  return out;
}

// Edits the raw JSON before any decoding. Without a networkProps object the data is returned
// unchanged, and running it again with the same additions adds nothing.
MigrationData upgradeBypassDomains(MigrationData data) {
  if (!data.configMap || !data.configMap->is_object()) return data;
  auto network = data.configMap->find("networkProps");
  if (network == data.configMap->end() || !network->is_object()) return data;
  QList<QString> current;
  const auto stored = network->find("bypassDomain");
  // A stored empty array stays the user's choice and gets only the additions; a missing or
  // mistyped list starts from the legacy defaults. Entries that are not text are left out.
  if (stored != network->end() && stored->is_array()) {
    for (const Json& item : *stored)
      if (item.is_string()) current.append(QString::fromStdString(item.get<std::string>()));
  } else {
    current = legacyDefaultBypassDomains();
  }
  // The user's entries come first, so their order and spelling survive the merge.
  const QList<QString> merged = mergeBypassDomainLists({current, bypassDomainAdditions()});
  Json list = Json::array();
  for (const QString& item : merged) list.push_back(item.toStdString());
  (*network)["bypassDomain"] = std::move(list);
  return data;
}

// Pairs each state's name with the part of Config it starts from. The names are plain text, so the
// compiler does not notice a misspelt one.
QList<ConfigStateSeed> configStateSeeds(const Config& c) {
  return {
      {QStringLiteral("appSettingProvider"), c.appSettingProps},
      {QStringLiteral("windowSettingProvider"), c.windowProps},
      {QStringLiteral("vpnSettingProvider"), c.vpnProps},
      {QStringLiteral("networkSettingProvider"), c.networkProps},
      {QStringLiteral("themeSettingProvider"), c.themeProps},
      {QStringLiteral("currentProfileIdProvider"), c.currentProfileId},
      {QStringLiteral("davSettingProvider"), c.davProps},
      {QStringLiteral("overrideDnsProvider"), c.overrideDns},
      {QStringLiteral("hotKeyActionsProvider"), c.hotKeyActions},
      {QStringLiteral("proxiesStyleSettingProvider"), c.proxiesStyleProps},
      {QStringLiteral("patchClashConfigProvider"), c.patchClashConfig},
      {QStringLiteral("excludeSSIDsProvider"), c.excludeSSIDs},
  };
}

}  // namespace quorvex
