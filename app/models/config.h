#pragma once
// Config: the client's whole persisted settings. Stored as JSON text under
// the preference "config"; the separate integer preference "version" (2)
// records the format of that text, the JSON carries no version.
//
// This file holds the record and the pure steps around it: reading with
// repairs inside a settings-recovery scope, the classification of stored
// settings into a migration route, the bypass-list upgrade, and the seeds
// of the state holders. Storage is config_store.h.
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

#include "foundation/json/record.h"
#include "foundation/recovery/recovery_notices.h"
#include "models/clash_config.h"
#include "models/enums/foundation_enums.h"
#include "models/migration_data.h"
#include "models/settings_props.h"

namespace quorvex {

inline constexpr int kCurrentConfigVersion = 2;

struct Config {
  std::optional<qint64> currentProfileId;
  bool overrideDns = false;
  QList<HotKeyBinding> hotKeyActions;
  AppSettingProps appSettingProps;
  std::optional<DAVProps> davProps;
  NetworkProps networkProps;
  VpnProps vpnProps;
  ThemeProps themeProps;
  ProxiesStyleProps proxiesStyleProps;
  WindowProps windowProps;
  ClashConfig patchClashConfig;
  QList<QString> excludeSSIDs;

  QV_RECORD(Config, QV_FIELD(currentProfileId, "currentProfileId"),
            QV_FIELD(overrideDns, "overrideDns"), QV_FIELD(hotKeyActions, "hotKeyActions"),
            QV_FIELD(appSettingProps, "appSettingProps"), QV_FIELD(davProps, "davProps"),
            QV_FIELD(networkProps, "networkProps"), QV_FIELD(vpnProps, "vpnProps"),
            // A bad theme never fails the settings: it falls back to the default theme.
            QV_FIELD(themeProps, "themeProps", rec::codec<rec::GuardedCodec<ThemeProps>>),
            QV_FIELD(proxiesStyleProps, "proxiesStyleProps"), QV_FIELD(windowProps, "windowProps"),
            QV_FIELD(patchClashConfig, "patchClashConfig"), QV_FIELD(excludeSSIDs, "excludeSSIDs"))

  // None gives the default Config; otherwise fromJson (which may throw).
  static Config fromStoredMap(const std::optional<Json>& map);
};

// Paths the recovery decoder discards whole instead of element by element.
QSet<QString> configDropWholePaths();

// Runs `produce` inside a settings-recovery scope, then the post-read
// repairs over its record with the collected notices and the raw map. The
// notices are handed on when the scope ends, also on failure.
Config readConfigWithRecovery(const std::function<Config()>& produce,
                              const std::optional<Json>& rawMap);

// The repairs after a read, in order: a reset access control, the system
// proxy back on when the TUN switch was lost, and the product's TUN device
// name when the device was lost. A repair that fails keeps the record.
Config applyPostReadRepairs(const Config& config, const QList<RecoveryNotice>& notices,
                            const std::optional<Json>& rawMap);

// The stored TUN block lost its device and the read TUN record is the
// default one, and some notice concerns the TUN block.
bool tunDeviceNeedsRepair(const Config& config, const QList<RecoveryNotice>& notices,
                          const std::optional<Json>& rawMap);

// The whole stored map read through the recovery decoder: failing members
// are dropped (each with a notice) and take their defaults.
Config recoverDamagedSettings(const Json& map);

// `decodesStrictly` is asked only for stored version 2.
MigrationRoute classifyMigrationRoute(const std::optional<Json>& storedMap,
                                      const std::function<bool()>& decodesStrictly,
                                      qint64 storedVersion);

// Lists merged in order: each element trimmed, empty ones and ones longer
// than 512 characters dropped, each kept at its first occurrence compared
// without case.
QList<QString> mergeBypassDomainLists(const QList<QList<QString>>& lists);

// The stored bypass list (or the legacy default when it is not a list)
// merged with "169.254.*", "*.lan", "*.home.arpa". Data without a map, or
// whose "networkProps" is not an object, comes back unchanged.
MigrationData upgradeBypassDomains(MigrationData data);

// One holder of the state container and its value at start-up.
using ConfigSeedValue =
    std::variant<AppSettingProps, WindowProps, VpnProps, NetworkProps, ThemeProps,
                 std::optional<qint64>, std::optional<DAVProps>, bool, QList<HotKeyBinding>,
                 ProxiesStyleProps, ClashConfig, QList<QString>>;

struct ConfigStateSeed {
  QString holder;
  ConfigSeedValue value;
};

// The twelve seeds, in the order of the state container.
QList<ConfigStateSeed> configStateSeeds(const Config& config);

}  // namespace quorvex
