#include "root/interface_locale.h"

#include <QStringList>

#include "l10n/localized_message.h"

namespace quorvex {

AppLocale interfaceLocale(const std::optional<QString>& setting, const QString& systemName) {
  if (std::optional<AppLocale> chosen = parseLocaleSetting(setting)) return *chosen;
  const QString canonical = canonicalLocaleName(systemName);
  const QString language = canonical.section(QLatin1Char('_'), 0, 0);
  const AppLocale* sameLanguage = nullptr;
  for (const AppLocale& offered : supportedAppLocales()) {
    if (offered.name() == canonical) return offered;
    if (!sameLanguage && offered.languageCode == language) sameLanguage = &offered;
  }
  if (sameLanguage) return *sameLanguage;
  return AppLocale{QStringLiteral("en"), std::nullopt, std::nullopt};
}

}  // namespace quorvex
