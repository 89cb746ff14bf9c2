/*
 * Decides whether the interface has messages for a language. Both overloads end in one comparison
 * of canonical codes, so a deprecated code and its replacement count as the same language.
 */
#include "models/supported_locales.h"

#include <QHash>

namespace quorvex {

const QList<LocaleTag>& supportedLocales() {
  // Built on the first call and kept for the rest of the program, so callers may hold the returned
  // reference.
  static const QList<LocaleTag> kLocales{{QStringLiteral("en"), std::nullopt},
                                         {QStringLiteral("ja"), std::nullopt},
                                         {QStringLiteral("ru"), std::nullopt},
                                         {QStringLiteral("zh"), QStringLiteral("CN")}};
  return kLocales;
}

QString canonicalLanguageCode(const QString& code) {
  // Deprecated language subtags of the IANA registry with a preferred value.
  static const QHash<QString, QString> kPreferred{{QStringLiteral("in"), QStringLiteral("id")},
                                                  {QStringLiteral("iw"), QStringLiteral("he")},
                                                  {QStringLiteral("ji"), QStringLiteral("yi")},
                                                  {QStringLiteral("jw"), QStringLiteral("jv")},
                                                  {QStringLiteral("mo"), QStringLiteral("ro")}};
  // The second argument is the fallback that hands an unlisted code back. The lookup is
  // case-sensitive, so "IW" stays "IW".
  return kPreferred.value(code, code);
}

bool supportsLocale(const QString& languageCode) {
  const QString candidate = canonicalLanguageCode(languageCode);
  for (const LocaleTag& locale : supportedLocales())
    if (canonicalLanguageCode(locale.languageCode) == candidate) return true;
  return false;
}

bool supportsLocale(const QLocale& locale) {
  // "zh_Hant_TW" and the like: the language code is the part before the first separator.
  const QString name = locale.name();
  // "zh_CN" gives "zh"; the C locale's name "C" has no separator, matches no entry and gives
  // false.
  return supportsLocale(name.section(u'_', 0, 0));
}

}  // namespace quorvex
