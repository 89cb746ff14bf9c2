/*
 * Chooses the interface language: a setting that parses wins; otherwise the system locale's name
 * decides through offeredSystemLocale.
 */
#include "root/interface_locale.h"

#include "l10n/localized_message.h"
#include "l10n/system_locale.h"

namespace quorvex {

AppLocale interfaceLocale(const std::optional<QString>& setting, const QString& systemName) {
  if (std::optional<AppLocale> chosen = parseLocaleSetting(setting)) return *chosen;
  return offeredSystemLocale(systemName);
}

}  // namespace quorvex
