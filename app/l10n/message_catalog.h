#pragma once
// One language's message table, read from the data file compiled into the
// library (":/l10n/catalogue/<name>.json").
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace quorvex {

// The forms of a counted message; "{x}" stands for the count.
struct PluralForms {
  std::optional<QString> one, few, many, other;
  bool operator==(const PluralForms&) const = default;
};

struct MessageEntry {
  enum class Kind { text, argument, counted };
  Kind kind = Kind::text;
  QString text;       // text, or the argument message with "{x}"
  PluralForms forms;  // counted messages

  // The entry's text for `arguments` (the first one is its argument); a
  // counted entry chooses its form by the plural rules of `localeName`.
  QString render(const QStringList& arguments, const QString& localeName) const;
};

struct MessageCatalog {
  QString localeName;                  // "en", "ja", "ru" or "zh_CN"
  QHash<QString, MessageEntry> entries;
  QStringList keys;                    // in the table's (ascending) order

  const MessageEntry* find(const QString& key) const;
};

// The locale names that have a table, in the offered order.
const QStringList& catalogLocaleNames();

// Reads one table from its data file; throws std::runtime_error when the
// file is missing or malformed (a build fault, not a user condition).
MessageCatalog readMessageCatalog(const QString& localeName);
// The same from a table's text: {"messages": {key: text | {"arg": text} |
// {"plural": {"one"|"few"|"many"|"other": text}}}}; a repeated key keeps its
// last value. Throws std::runtime_error on malformed text or no messages.
MessageCatalog parseMessageCatalog(const QString& localeName, const QByteArray& bytes);

// Plural category of a count under the CLDR rules of a locale name's
// language: "one", "few", "many" or "other" (Russian and English have
// rules; every other language answers "other").
QString pluralCategory(const QString& localeName, double count);

// The form for a count: exactly 1 takes `one`, otherwise the category's
// form, falling back to `other`; "{x}" is replaced by the count's digits.
QString selectPluralForm(const QString& localeName, double count, const PluralForms& forms);

// The count written in decimal digits without grouping.
// "{x}", "{y}" and "{z}" take the first, second and third argument ("{x}"
// an empty one when none is given); a placeholder past the arguments stays.
QString fillPlaceholders(const QString& text, const QStringList& arguments);
QString countText(double count);

}  // namespace quorvex
