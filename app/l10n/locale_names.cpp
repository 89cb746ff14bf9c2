/*
 * Splits, normalizes and matches locale names by separator position and a fixed alias map, keeping
 * no state that changes. Matching goes from the most exact candidate to the loosest, and the first
 * one in the given set wins.
 */
#include "l10n/locale_names.h"

#include <QHash>

namespace quorvex {
namespace {

int separatorIndex(const QString& name) {
  // Only a language part of two or three letters is recognized: zh_CN gives 2, fil-PH gives 3, and
  // a bare en gives -1.
  for (int i : {2, 3})
    if (name.size() > i && (name[i] == u'-' || name[i] == u'_')) return i;
  return -1;
}

QString languagePart(const QString& name) {
  const int i = separatorIndex(name);
  return i < 0 ? name : name.left(i);
}

QStringList aliasesOf(const QString& name) {
  static const QHash<QString, QString> aliases = {{"iw", "he"}, {"he", "iw"}, {"fil", "tl"}, {"tl", "fil"},
                                                  {"id", "in"}, {"in", "id"}, {"no", "nb"}, {"nb", "no"}};
  const auto it = aliases.find(name);
  return it == aliases.end() ? QStringList{} : QStringList{it.value()};
}

}  // namespace

QString AppLocale::name() const {
  if (countryCode && countryCode->isEmpty()) return languageCode;
  QStringList parts = {languageCode};
  if (scriptCode && !scriptCode->isEmpty()) parts << *scriptCode;
  if (countryCode) parts << *countryCode;
  return parts.join(u'_');
}

std::optional<AppLocale> parseLocaleSetting(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QStringList parts = text->split(u'_');
  switch (parts.size()) {
    case 1: return AppLocale{parts[0], std::nullopt, std::nullopt};
    case 2: return AppLocale{parts[0], std::nullopt, parts[1]};
    case 3: return AppLocale{parts[0], parts[1], parts[2]};
    default: return std::nullopt;
  }
}

QString canonicalLocaleName(const QString& name) {
  if (name.size() < 5) return name;
  const int i = separatorIndex(name);
  if (i < 0) return name;
  QString region = name.mid(i + 1);
  // Up to three characters count as a region and go to upper case. A longer rest, such as Hans_CN,
  // keeps its case.
  if (region.size() <= 3) region = region.toUpper();
  return name.left(i) + u'_' + region;
}

std::optional<QString> matchLocaleName(const QString& name, const QStringList& names) {
  if (names.contains(name)) return name;
  const QString canonical = canonicalLocaleName(name);
  const QString language = languagePart(name);
  QStringList candidates = {canonical, language};
  // Order decides here. For iw_IL against a set of he and en, the name itself and iw both miss,
  // then the alias of iw finds he.
  candidates << aliasesOf(name) << aliasesOf(language) << aliasesOf(canonical) << QStringLiteral("fallback");
  for (const QString& candidate : candidates)
    if (names.contains(candidate)) return candidate;
  return std::nullopt;
}

}  // namespace quorvex
