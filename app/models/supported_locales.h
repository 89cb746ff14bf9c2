#pragma once
// Which interface locales the client's own message tables cover.
#include <QList>
#include <QLocale>
#include <QString>
#include <optional>

namespace quorvex {

struct LocaleTag {
  QString languageCode;
  std::optional<QString> countryCode;
};

// English, Japanese, Russian and Chinese (China), in this order.
const QList<LocaleTag>& supportedLocales();

// A language code with a deprecated subtag replaced by its preferred value
// ("iw" -> "he", "in" -> "id", "mo" -> "ro"); any other code unchanged.
QString canonicalLanguageCode(const QString& code);

// True when a supported locale has the candidate's language code (both
// canonicalised); country, script and variant are ignored.
bool supportsLocale(const QString& languageCode);
bool supportsLocale(const QLocale& locale);

}  // namespace quorvex
