#include "l10n/message_catalog.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvex {

namespace {
const QString kPlaceholder = QStringLiteral("{x}");

std::optional<QString> optionalText(const QJsonObject& o, const char* name) {
  const auto v = o.value(QLatin1String(name));
  return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}
}  // namespace

QString MessageEntry::render(const QStringList& arguments, const QString& localeName) const {
  const QString argument = arguments.value(0);
  switch (kind) {
    case Kind::text: return text;
    case Kind::argument: return QString(text).replace(kPlaceholder, argument);
    case Kind::counted: {
      bool ok = false;
      const double count = argument.toDouble(&ok);
      return selectPluralForm(localeName, ok ? count : 0, forms).replace(kPlaceholder, argument);
    }
  }
  return text;
}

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
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
  const QJsonObject messages = doc.object().value(QStringLiteral("messages")).toObject();
  if (error.error != QJsonParseError::NoError || messages.isEmpty())
    throw std::runtime_error("message table unreadable: " + localeName.toStdString());
  MessageCatalog catalog;
  catalog.localeName = localeName;
  for (auto it = messages.begin(); it != messages.end(); ++it) {
    MessageEntry entry;
    if (it.value().isString()) {
      entry.text = it.value().toString();
    } else {
      const QJsonObject o = it.value().toObject();
      if (o.contains(QStringLiteral("plural"))) {
        const QJsonObject f = o.value(QStringLiteral("plural")).toObject();
        entry.kind = MessageEntry::Kind::counted;
        entry.forms = {optionalText(f, "one"), optionalText(f, "few"), optionalText(f, "many"),
                       optionalText(f, "other")};
      } else {
        entry.kind = MessageEntry::Kind::argument;
        entry.text = o.value(QStringLiteral("arg")).toString();
      }
    }
    catalog.keys << it.key();
    catalog.entries.insert(it.key(), entry);
  }
  // QJsonObject iterates by key; the tables are kept in code-unit order.
  std::sort(catalog.keys.begin(), catalog.keys.end());
  return catalog;
}

QString countText(double count) {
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
  if (count == 1) {
    form = forms.one;
  } else {
    const QString category = pluralCategory(localeName, count);
    if (category == QLatin1String("one")) form = forms.one;
    else if (category == QLatin1String("few")) form = forms.few;
    else if (category == QLatin1String("many")) form = forms.many;
  }
  if (!form) form = forms.other;
  return form.value_or(QString()).replace(kPlaceholder, countText(count));
}

}  // namespace quorvex
