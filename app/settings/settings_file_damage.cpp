/*
 * Builds the message about a damaged preferences file from the list of stored keys that survived.
 * keptPartNames turns those keys into translated names, and settingsFileDamageText picks the
 * wording by whether there are any: none gives the text for a full reset, otherwise the names are
 * joined into the text for a partial one. Both texts say where the damaged file was kept.
 */
#include "settings/settings_file_damage.h"

#include <QStringList>
#include <utility>

#include "l10n/localized_message.h"
#include "settings/config_store.h"

namespace quorvex {

namespace {

// The settings' parts by their stored names, in the order they are named.
QStringList keptPartNames(const QStringList& keptKeys) {
  // Members of the settings appear among the kept keys as the config key, a dot and the member's
  // name.
  const QString config = QString::fromLatin1(config_keys::config) + u'.';
  const std::pair<const char*, QString> parts[] = {
      {"excludeSSIDs", localizedMessage("trusted Wi-Fi networks", "settingsPartTrustedWifi")},
      {"patchClashConfig", localizedMessage("ports and core settings", "settingsPartCore")},
      {"appSettingProps", localizedMessage("general settings", "settingsPartGeneral")},
      {"networkProps", localizedMessage("network settings", "settingsPartNetwork")},
      {"vpnProps", localizedMessage("TUN settings", "settingsPartTun")},
      {"overrideDns", localizedMessage("DNS override", "settingsPartDns")},
      {"currentProfileId", localizedMessage("the selected profile", "settingsPartProfile")},
      {"hotKeyActions", localizedMessage("hotkeys", "settingsPartHotkeys")},
      {"davProps", localizedMessage("WebDAV backup", "settingsPartWebdav")},
      {"themeProps", localizedMessage("theme", "settingsPartTheme")},
      {"proxiesStyleProps", localizedMessage("proxies page layout", "settingsPartProxies")},
      {"windowProps", localizedMessage("window size and position", "settingsPartWindow")},
  };
  QStringList names;
  // The table sets the order of the names, whatever the order of `keptKeys`. A config member
  // without a row here is not named.
  for (const auto& [member, name] : parts)
    if (keptKeys.contains(config + QString::fromLatin1(member))) names << name;
  // Set by a key outside the config members, except the bare config key and the version key. If
  // only those two survive, the list stays empty and the full-reset text is used.
  bool other = false;
  for (const QString& key : keptKeys)
    other = other || (!key.startsWith(config) && key != QLatin1String(config_keys::config) &&
                      key != QLatin1String(config_keys::version));
  if (other) names << localizedMessage("other stored data", "settingsPartOther");
  return names;
}

}  // namespace

QString settingsFileDamageText(const PreferencesDamage& damage) {
  const QStringList kept = keptPartNames(damage.keptKeys);
  if (kept.isEmpty())
    return localizedMessage("Your settings file could not be read, so all settings were reset to their defaults. The "
                            "damaged file was kept as %1.",
                            "settingsFileReset")
        .arg(damage.keptAs);
  // Both values go into one arg() call, so a "%2" inside the joined names is not taken for a
  // placeholder.
  return localizedMessage("Your settings file could not be read in full. What could still be read was kept (%1); "
                          "everything else was reset to its defaults. The damaged file was kept as %2.",
                          "settingsFilePartlyReset")
      .arg(kept.join(localizedMessage(", ", "settingsPartList")), damage.keptAs);
}

}  // namespace quorvex
