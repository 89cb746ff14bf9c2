/*
 * Maps the system's locale name to an offered language and loads that language's table, directly
 * or from a read started earlier. Both the early read and the later load go through the same
 * mapping, so they ask for the same table as long as the system locale stays the same.
 */
#include "l10n/system_locale.h"

#include <QLocale>

namespace quorvex {

AppLocale offeredSystemLocale(const QString& systemName) {
  const QString canonical = canonicalLocaleName(systemName);
  const QString language = canonical.section(QLatin1Char('_'), 0, 0);
  const AppLocale* sameLanguage = nullptr;
  for (const AppLocale& offered : supportedAppLocales()) {
    if (offered.name() == canonical) return offered;
    // Only remembered, not returned, because a later entry may still match the full name.
    if (!sameLanguage && offered.languageCode == language) sameLanguage = &offered;
  }
  if (sameLanguage) return *sameLanguage;
  return AppLocale{QStringLiteral("en"), std::nullopt, std::nullopt};
}

AppMessages loadSystemMessageCatalog() { return loadSystemMessageCatalog(QLocale::system().name()); }

std::optional<QFuture<MessageCatalog>> readSystemMessageCatalogAhead() {
  return readMessageCatalogAhead(offeredSystemLocale(QLocale::system().name()));
}

AppMessages loadSystemMessageCatalog(std::optional<QFuture<MessageCatalog>> readAhead) {
  return loadMessageCatalog(offeredSystemLocale(QLocale::system().name()), std::move(readAhead));
}

AppMessages loadSystemMessageCatalog(const QString& systemName) {
  return loadMessageCatalog(offeredSystemLocale(systemName));
}

}  // namespace quorvex
