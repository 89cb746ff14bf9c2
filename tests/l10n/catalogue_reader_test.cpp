// The message table reader: every shipped table read exactly as the
// toolkit's own JSON reader sees the same file, and small tables for the
// forms a table may take (escapes, plurals, a repeated key, damage).
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>

#include "l10n/message_catalog.h"

namespace quorvex {
namespace {

// The table as QJsonDocument reads it: key → entry, keys in code-unit order.
MessageCatalog readWithToolkit(const QString& name) {
  QFile file(QStringLiteral(":/l10n/catalogue/%1.json").arg(name));
  // ASSERT_ macros need a void function, so a failed open is only recorded here; the read then
  // yields an empty table for the caller to compare.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonObject messages = QJsonDocument::fromJson(file.readAll()).object().value("messages").toObject();
  MessageCatalog table;
  for (auto it = messages.begin(); it != messages.end(); ++it) {
    MessageEntry entry;
    // The order of cases sets the kind: a string is text, an object with "plural" is counted, and
    // the rest is an argument. A bare 7 lands there too, since toObject() and toString() give
    // empty values for it.
    if (it.value().isString()) {
      entry.text = it.value().toString();
    } else if (it.value().toObject().contains("plural")) {
      const QJsonObject f = it.value().toObject().value("plural").toObject();
      // A missing form and one of another type both become nullopt, so "one": 1 counts as no form
      // at all.
      auto form = [&f](const char* n) {
        return f.value(n).isString() ? std::optional<QString>(f.value(n).toString()) : std::nullopt;
      };
      entry.kind = MessageEntry::Kind::counted;
      entry.forms = {form("one"), form("few"), form("many"), form("other")};
    } else {
      entry.kind = MessageEntry::Kind::argument;
      entry.text = it.value().toObject().value("arg").toString();
    }
    table.keys << it.key();
    table.entries.insert(it.key(), entry);
  }
  std::sort(table.keys.begin(), table.keys.end());
  return table;
}

// A difference in the key lists ends only this helper, so the calling loop still goes on to the
// next table.
void expectSameEntries(const MessageCatalog& got, const MessageCatalog& want, const std::string& where) {
  ASSERT_EQ(got.keys, want.keys) << where;
  for (const QString& key : want.keys) {
    const MessageEntry& a = got.entries[key];
    const MessageEntry& b = want.entries[key];
    EXPECT_EQ(a.kind, b.kind) << where << " " << key.toStdString();
    EXPECT_EQ(a.text, b.text) << where << " " << key.toStdString();
    EXPECT_TRUE(a.forms == b.forms) << where << " " << key.toStdString();
  }
}

TEST(CatalogueReader, EveryShippedTableReadsAsTheToolkitReadsIt) {
  for (const QString& name : catalogLocaleNames()) {
    const MessageCatalog table = readMessageCatalog(name);
    EXPECT_EQ(table.localeName, name);
    // A repeated name in keys, or an entry that keys does not list, would by itself make these
    // sizes differ.
    EXPECT_EQ(table.entries.size(), table.keys.size());
    expectSameEntries(table, readWithToolkit(name), name.toStdString());
  }
}

// One message value with the entry it must produce. An empty forms initializer means that all four
// plural forms are absent.
struct EntryCase {
  const char* name;
  const char* value;  // the member's JSON value
  MessageEntry::Kind kind;
  QString text;
  PluralForms forms;
};

TEST(CatalogueReader, EachFormOfAMessage) {
  const EntryCase cases[] = {
      {"plain", R"("Close")", MessageEntry::Kind::text, "Close", {}},
      {"escapes", R"("a\"b\\c\nd\t\u4e2d\ud83d\ude00")", MessageEntry::Kind::text,
       QString::fromUtf8("a\"b\\c\nd\t\xe4\xb8\xad\xf0\x9f\x98\x80"), {}},
      {"utf-8 as is", "\"\xe4\xb8\xad\xe6\x96\x87 \xd0\x9f\"", MessageEntry::Kind::text,
       QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87 \xd0\x9f"), {}},
      {"argument", R"({"arg": "{x} apps"})", MessageEntry::Kind::argument, "{x} apps", {}},
      {"argument without text", R"({})", MessageEntry::Kind::argument, "", {}},
      {"argument of another type", R"({"arg": 3})", MessageEntry::Kind::argument, "", {}},
      {"neither text nor object", R"(7)", MessageEntry::Kind::argument, "", {}},
      {"plural", R"({"plural": {"one": "{x} day", "few": "{x} dni", "other": "{x} days"}})",
       MessageEntry::Kind::counted, "", {QString("{x} day"), QString("{x} dni"), std::nullopt, QString("{x} days")}},
      {"plural form of another type", R"({"plural": {"one": 1, "other": "{x}"}})", MessageEntry::Kind::counted, "",
       {std::nullopt, std::nullopt, std::nullopt, QString("{x}")}},
      {"plural that is no object", R"({"plural": "x"})", MessageEntry::Kind::counted, "", {}},
  };
  for (const EntryCase& c : cases) {
    const QByteArray json = QByteArray(R"({"locale": "en", "messages": {"k": )") + c.value + "}}";
    const MessageCatalog table = parseMessageCatalog("en", json);
    ASSERT_EQ(table.keys, QStringList{"k"}) << c.name;
    const MessageEntry& entry = table.entries["k"];
    EXPECT_EQ(entry.kind, c.kind) << c.name;
    EXPECT_EQ(entry.text, c.text) << c.name;
    EXPECT_TRUE(entry.forms == c.forms) << c.name;
  }
}

// The letters b, a, b, B and é must come out as B, a, b, é: capitals sort before small letters and
// é after both. Four entries remain, with "3" for b. The table names no locale and is still
// accepted.
TEST(CatalogueReader, KeysComeInCodeUnitOrderAndARepeatedKeyKeepsItsLastValue) {
  const MessageCatalog table =
      parseMessageCatalog("en", R"({"messages": {"b": "1", "a": "2", "b": "3", "B": "4", "\u00e9": "5"}})");
  EXPECT_EQ(table.keys, (QStringList{"B", "a", "b", QString::fromUtf8("\xc3\xa9")}));
  EXPECT_EQ(table.entries.size(), 4);
  EXPECT_EQ(table.entries["b"].text, "3");
}

// The first three are broken JSON, the third through its trailing comma. The others parse well but
// have the wrong shape: "messages" is empty, an array or absent, or the top level is no object.
TEST(CatalogueReader, ADamagedTableIsRefused) {
  const char* damaged[] = {
      "",
      "{",
      R"({"messages": {"a": "1",}})",
      R"({"messages": {}})",
      R"({"messages": ["a"]})",
      R"({"locale": "en"})",
      R"(["messages"])",
  };
  for (const char* text : damaged)
    EXPECT_THROW(parseMessageCatalog("en", QByteArray(text)), std::runtime_error) << text;
}

}  // namespace
}  // namespace quorvex
