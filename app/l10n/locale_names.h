#pragma once
// Locale names as the message tables know them ("en", "zh_CN"): the
// canonical form, matching a name against a set of names, and the parse of
// the stored language setting.
#include <QString>
#include <QStringList>
#include <optional>

namespace quorvex {

// A locale as the language setting and the interface carry it. A country
// that is present but empty differs from no country.
struct AppLocale {
  QString languageCode;
  std::optional<QString> scriptCode;
  std::optional<QString> countryCode;

  bool operator==(const AppLocale&) const = default;
  // "zh_Hans_CN"; the language alone when the country is present but empty.
  QString name() const;
};

// The stored setting ("zh_CN", "en", "zh_Hans_CN") split at "_": one part is
// a language, two are language and country, three are language, script and
// country; none or more than three parts mean following the system.
std::optional<AppLocale> parseLocaleSetting(const std::optional<QString>& text);

// "zh-CN" and "zh_cn" -> "zh_CN"; names shorter than five characters or
// without a separator at index 2 or 3 stay unchanged.
QString canonicalLocaleName(const QString& name);

// The name itself when it is in `names`; else its canonical form, its
// language part, the fixed aliases (iw/he, fil/tl, id/in, no/nb), or
// "fallback", whichever is in the set first; none when nothing is.
std::optional<QString> matchLocaleName(const QString& name, const QStringList& names);

}  // namespace quorvex
