/*
 * Turns a language's JSON table into keyed entries and turns an entry into display text. Reading
 * opens the resource and hands its bytes to the parser, which stores each member as plain text, an
 * argument message or a set of plural forms. Rendering fills the placeholders and, for a counted
 * entry, first picks a form through the plural category of the locale's language. Nothing changes
 * after loading: the functions share only constants, and failures to open or parse are thrown.
 */
#include "l10n/message_catalog.h"

#include <simdjson.h>

#include <QFile>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace quorvex {

namespace {
const QString kPlaceholder = QStringLiteral("{x}");

// Copies the view by its length, so the text stays valid after the parser that owns the bytes is
// gone.
QString fromUtf8View(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

// A member that is text, or none (absent or of another type).
std::optional<QString> optionalText(simdjson::dom::object o, const char* name) {
  std::string_view v;
  if (o[name].get_string().get(v) != simdjson::SUCCESS) return std::nullopt;
  return fromUtf8View(v);
}
}  // namespace

QString MessageEntry::render(const QStringList& arguments, const QString& localeName) const {
  // With no arguments this is an empty string, which a counted entry then treats as 0.
  const QString argument = arguments.value(0);
  switch (kind) {
    case Kind::text: return text;
    case Kind::argument: return fillPlaceholders(text, arguments);
    case Kind::counted: {
      bool ok = false;
      const double count = argument.toDouble(&ok);
      // selectPluralForm has already put the count in place of "{x}", so this pass is left with
      // "{y}" and "{z}": for 3 and "a", "{x} of {y}" becomes "3 of {y}", then "3 of a". An
      // argument that is no number is counted and shown as 0.
      return fillPlaceholders(selectPluralForm(localeName, ok ? count : 0, forms), arguments);
    }
  }
  return text;
}

QString fillPlaceholders(const QString& text, const QStringList& arguments) {
  // One pass, so an argument that itself holds "{y}" stays as it is.
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    // The length test comes before the read of text[i + 2], so a brace near the end is copied as
    // ordinary text.
    if (text[i] == QLatin1Char('{') && i + 2 < text.size() && text[i + 2] == QLatin1Char('}')) {
      const qsizetype index = text[i + 1] == QLatin1Char('x')   ? 0
                              : text[i + 1] == QLatin1Char('y') ? 1
                              : text[i + 1] == QLatin1Char('z') ? 2
                                                                : -1;
      // Index 0 passes even without arguments and gives an empty string, while "{y}" and "{z}"
      // need a real argument: "{x}/{y}" with only "5" gives "5/{y}".
      if (index == 0 || (index > 0 && index < arguments.size())) {
        out += arguments.value(index);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The pointer leads into the hash, so it must not be kept once entries change or the catalog is
// destroyed.
const MessageEntry* MessageCatalog::find(const QString& key) const {
  const auto it = entries.constFind(key);
  return it == entries.constEnd() ? nullptr : &it.value();
}

const QStringList& catalogLocaleNames() {
  static const QStringList names = {QStringLiteral("en"), QStringLiteral("ja"), QStringLiteral("ru"),
                                    QStringLiteral("zh_CN")};
  return names;
}

MessageCatalog readMessageCatalog(const QString& localeName) {
  QFile file(QStringLiteral(":/l10n/catalogue/%1.json").arg(localeName));
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("message table missing: " + localeName.toStdString());
  return parseMessageCatalog(localeName, file.readAll());
}

MessageCatalog parseMessageCatalog(const QString& localeName, const QByteArray& bytes) {
  // The first window waits for this table: one pass of a fast parser over
  // the file, and the records built straight from it.
  const simdjson::padded_string json(bytes.constData(), std::size_t(bytes.size()));
  // The objects and string views below point into memory this parser owns, so it has to outlive
  // the loop.
  simdjson::dom::parser parser;
  simdjson::dom::object messages;
  // An error in any step of the chain is carried to the final get, so this one test covers bad
  // JSON, a missing "messages" and one that is no object.
  if (parser.parse(json)["messages"].get_object().get(messages) != simdjson::SUCCESS || messages.size() == 0)
    throw std::runtime_error("message table unreadable: " + localeName.toStdString());
  MessageCatalog catalog;
  catalog.localeName = localeName;
  catalog.entries.reserve(qsizetype(messages.size()));
  catalog.keys.reserve(qsizetype(messages.size()));
  for (const simdjson::dom::key_value_pair member : messages) {
    const QString key = fromUtf8View(member.key);
    MessageEntry entry;
    std::string_view plain;
    simdjson::dom::object o;
    if (member.value.get_string().get(plain) == simdjson::SUCCESS) {
      entry.text = fromUtf8View(plain);
    } else if (member.value.get_object().get(o) == simdjson::SUCCESS) {
      simdjson::dom::element plural;
      // "plural" wins when an object holds both members; one with neither becomes an argument
      // message with empty text.
      if (o["plural"].get(plural) == simdjson::SUCCESS) {
        entry.kind = MessageEntry::Kind::counted;
        // A "plural" that is no object has no forms.
        simdjson::dom::object f;
        if (plural.get_object().get(f) == simdjson::SUCCESS)
          entry.forms = {optionalText(f, "one"), optionalText(f, "few"), optionalText(f, "many"),
                         optionalText(f, "other")};
      } else {
        entry.kind = MessageEntry::Kind::argument;
        entry.text = optionalText(o, "arg").value_or(QString());
      }
    } else {
      // Neither text nor an object: an argument message without text.
      entry.kind = MessageEntry::Kind::argument;
    }
    // A repeated key keeps its last value and its first place.
    if (!catalog.entries.contains(key)) catalog.keys << key;
    // Has to follow the contains test: inserting first would make each key look repeated and leave
    // `keys` empty.
    catalog.entries.insert(key, std::move(entry));
  }
  // The tables are kept in code-unit order.
  if (!std::is_sorted(catalog.keys.begin(), catalog.keys.end()))
    std::sort(catalog.keys.begin(), catalog.keys.end());
  return catalog;
}

QString countText(double count) {
  // Below 9.0e15 a double holds whole numbers exactly and the cast fits; this path also avoids an
  // exponent, as 1e15 would print as "1e+15" below. NaN and infinity never reach the cast.
  if (std::isfinite(count) && count == std::floor(count) && std::abs(count) < 9.0e15)
    return QString::number(qint64(count));
  return QString::number(count, 'g', 15);
}

QString pluralCategory(const QString& localeName, double count) {
  const QString language = localeName.section(u'_', 0, 0).section(u'-', 0, 0);
  const bool whole = count == std::floor(count);
  if (language == QLatin1String("ru")) {
    if (!whole) return QStringLiteral("other");
    const qint64 n = qint64(std::abs(count));
    // The last two digits decide the exceptions: 21 is "one" but 11 is "many", 22 is "few" but 12
    // is "many". The sign is dropped, so -21 counts like 21.
    const qint64 last = n % 10, lastTwo = n % 100;
    if (last == 1 && lastTwo != 11) return QStringLiteral("one");
    if (last >= 2 && last <= 4 && !(lastTwo >= 12 && lastTwo <= 14)) return QStringLiteral("few");
    return QStringLiteral("many");
  }
  if (language == QLatin1String("en")) return whole && count == 1 ? QStringLiteral("one") : QStringLiteral("other");
  return QStringLiteral("other");
}

QString selectPluralForm(const QString& localeName, double count, const PluralForms& forms) {
  std::optional<QString> form;
  // Exactly 1 skips the category, so a language that answers "other" for everything can still have
  // its own text for one.
  if (count == 1) {
    form = forms.one;
  } else {
    const QString category = pluralCategory(localeName, count);
    if (category == QLatin1String("one")) form = forms.one;
    else if (category == QLatin1String("few")) form = forms.few;
    else if (category == QLatin1String("many")) form = forms.many;
  }
  // Serves both the "other" category, which sets nothing above, and a form the table lacks;
  // without `other` the result is empty.
  if (!form) form = forms.other;
  return form.value_or(QString()).replace(kPlaceholder, countText(count));
}

}  // namespace quorvex
