/*
 * Binds each SQL column to a member of a row record and of a companion through member pointers,
 * and walks that list at compile time for every per-column job. table() packs the columns into a
 * tuple; tableInfo, readRow, toColumns and the row forms each apply one step to every element, in
 * the order described. What a step does is chosen from the member's C++ type, so a member type
 * that reading or writing does not know stops the build instead of failing at run time.
 */
#pragma once
// One description per table, from which everything that goes column by
// column follows: the CREATE TABLE text and the column facts of TableInfo,
// the columns a companion writes, and the reading, comparison, hash, text
// and JSON forms of the row record.
//
//   table<RawRule, RulesCompanion>("rules", "RawRule", "RulesCompanion", "id",
//       QV_COLUMN("id", integer, id),
//       QV_COLUMN("value", text, value, insertRequired))
//
// A column names its SQL name, its SQL type and the member of the row record
// and of the companion it maps to (both called alike). It is NULL exactly when
// the row member is optional; a truth value gets a CHECK for 0 and 1. Options:
//   insertRequired         an insert must give the column
//   references(&table)     the row goes when the referenced row is deleted
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "database/db_rows.h"
#include "database/db_schema.h"
#include "foundation/json/value_semantics.h"

namespace quorvex::db_table {

enum class SqlType { integer, text };

// An empty tag: its type alone selects the applyColumnOpt overload.
struct InsertRequiredOpt {};
inline constexpr InsertRequiredOpt insertRequired{};

// Holds the function, not its result, so the referenced table is looked up when a definition is
// built and not while the column is being described.
struct ReferencesOpt {
  const TableInfo& (*table)();
};
inline ReferencesOpt references(const TableInfo& (*table)()) {
  return {table};
}

// RowT and ValueT may differ: a selected map is a shared pointer in RawProfile but a plain
// OrderedMap in ProfilesCompanion.
template <class Row, class Companion, class RowT, class ValueT>
struct Column {
  using RowType = RowT;
  QString name;
  SqlType type = SqlType::text;
  RowT Row::*row;
  Value<ValueT> Companion::*companion;
  // The C++ member name, used as the label in the text and JSON forms, where `name` is used in
  // SQL. Only the pointer is kept, so it must be a string that lives on, such as the literal
  // QV_COLUMN passes.
  const char* field;
  bool requiredOnInsert = false;
  const TableInfo& (*referenced)() = nullptr;
};

// A new option needs its own tag type and one more overload here; column() then picks it up
// unchanged.
template <class C>
void applyColumnOpt(C& c, InsertRequiredOpt) {
  c.requiredOnInsert = true;
}
template <class C>
void applyColumnOpt(C& c, ReferencesOpt o) {
  c.referenced = o.table;
}

// Usually reached through QV_COLUMN, which spells the members as &Row_::member and
// &Companion_::member, so both names must be in scope where a description is written.
template <class Row, class Companion, class RowT, class ValueT, class... Opts>
Column<Row, Companion, RowT, ValueT> column(const char* name, SqlType type, RowT Row::*row,
                                            Value<ValueT> Companion::*companion, const char* field,
                                            Opts... opts) {
  Column<Row, Companion, RowT, ValueT> c{QString::fromLatin1(name), type, row, companion, field};
  (applyColumnOpt(c, opts), ...);
  return c;
}

template <class Row, class Companion, class... Columns>
struct Table {
  QString name;
  const char* rowName;
  const char* companionName;
  QString primaryKey;
  std::tuple<Columns...> columns;
};

// Row and Companion are named by the caller, since the strings give nothing to deduce them from;
// the column types follow from the arguments.
template <class Row, class Companion, class... Columns>
Table<Row, Companion, Columns...> table(const char* name, const char* rowName,
                                        const char* companionName, const char* primaryKey,
                                        Columns... columns) {
  return {QString::fromLatin1(name), rowName, companionName, QString::fromLatin1(primaryKey),
          std::make_tuple(std::move(columns)...)};
}

// Decided by the row member, not the companion's. The shared pointers of the JSON columns are not
// optional, so those columns are NOT NULL.
template <class T>
inline constexpr bool isNullable = value_detail::IsOptional<T>::value;

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

// ---- schema -----------------------------------------------------------------

template <class C>
QString columnDefinition(const C& c) {
  using T = typename C::RowType;
  // A QString member under "value" gives "value" TEXT NOT NULL; an optional qint64 stored as
  // integer ends in INTEGER NULL.
  QString out =
      quotedName(c.name) +
      (c.type == SqlType::integer ? QStringLiteral(" INTEGER") : QStringLiteral(" TEXT")) +
      (isNullable<T> ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
  if constexpr (std::is_same_v<T, bool>)
    out += QStringLiteral(" CHECK (") + quotedName(c.name) + QStringLiteral(" IN (0, 1))");
  // Calling the function may build the target's TableInfo right here. A table must therefore not
  // refer to itself, directly or in a circle, because its own static would still be under
  // construction. SQLite carries out the cascade only while foreign key enforcement is on for the
  // connection.
  if (c.referenced) {
    const TableInfo& target = c.referenced();
    out += QStringLiteral(" REFERENCES ") + target.name + QStringLiteral(" (") + target.primaryKey +
           QStringLiteral(") ON DELETE CASCADE");
  }
  return out;
}

template <class Row, class Companion, class... Columns>
TableInfo tableInfo(const Table<Row, Companion, Columns...>& t) {
  TableInfo info;
  info.name = t.name;
  info.primaryKey = t.primaryKey;
  QStringList definitions;
  // For each column this records its facts, its definition and, if it refers to a table, that
  // table's name. The names in cascadesFrom later become the rules of databaseUpdateRules.
  std::apply(
      [&](const auto&... c) {
        ((info.columns.append(ColumnInfo{
              c.name, isNullable<typename std::decay_t<decltype(c)>::RowType>, c.requiredOnInsert}),
          definitions.append(columnDefinition(c)),
          c.referenced ? info.cascadesFrom.append(c.referenced().name) : void()),
         ...);
      },
      t.columns);
  info.createSql = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quotedName(t.name) +
                   QStringLiteral(" (") + definitions.join(QStringLiteral(", ")) +
                   QStringLiteral(", PRIMARY KEY (") + quotedName(t.primaryKey) +
                   QStringLiteral("))");
  return info;
}

// ---- reading ----------------------------------------------------------------

struct ColumnReader {
  // All three are references, so a reader is valid only while the arguments of readRow are.
  const SqlRow& row;
  const QString& prefix;
  const QString& table;

  // Prefix p and name id look up "p.id"; an empty prefix looks up "id". A column missing from the
  // result throws, whereas a NULL is handed back for the caller to judge.
  const SqlValue& raw(const QString& name) const {
    const QString key = prefix.isEmpty() ? name : prefix + u'.' + name;
    const SqlValue* value = row.find(key);
    if (!value)
      throw DatabaseReadError(QStringLiteral("column %1 missing from the result").arg(key));
    return *value;
  }
  QString where(const QString& name) const { return table + u'.' + name; }

  std::optional<qint64> optInt(const QString& name) const {
    const SqlValue& value = raw(name);
    if (isSqlNull(value)) return std::nullopt;
    if (const auto* i = std::get_if<qint64>(&value)) return *i;
    // The fraction is cut off toward zero: 2.9 reads as 2.
    if (const auto* d = std::get_if<double>(&value)) return static_cast<qint64>(*d);
    throw DatabaseReadError(QStringLiteral("%1 holds %2, not an integer")
                                .arg(where(name), sqlValueText(value).left(40)));
  }
  std::optional<QString> optText(const QString& name) const {
    const SqlValue& value = raw(name);
    if (isSqlNull(value)) return std::nullopt;
    if (const auto* s = std::get_if<QString>(&value)) return *s;
    // SQLite may hand back a number stored in a text column as a number.
    if (std::holds_alternative<qint64>(value) || std::holds_alternative<double>(value))
      return sqlValueText(value);
    throw DatabaseReadError(QStringLiteral("%1 holds bytes, not text").arg(where(name)));
  }
  // NULL gives no value, but a text that names no member throws, so the two cases stay apart.
  template <class E>
  std::optional<E> optEnum(const QString& name) const {
    auto value = optText(name);
    if (!value) return std::nullopt;
    auto member = enumFromName<E>(*value);
    if (!member)
      throw DatabaseReadError(
          QStringLiteral("%1 holds \"%2\", which names no %3 member")
              .arg(where(name), value->left(40), enum_detail::toQString(enumTypeName<E>())));
    return member;
  }
  // Turns an optional reading into a required one; this is where NULL in a NOT NULL column becomes
  // an error.
  template <class T>
  T present(std::optional<T> value, const QString& name) const {
    if (!value)
      throw DatabaseReadError(
          QStringLiteral("Null value in non-nullable column %1").arg(where(name)));
    return *std::move(value);
  }
};

// The JSON columns are decoded after every other column was read: a row that
// fails elsewhere raises no notices for them.
using Deferred = std::vector<std::function<void()>>;

template <class T>
void readColumn(const ColumnReader& c, const QString& name, T& out, Deferred& later) {
  using namespace value_detail;
  if constexpr (std::is_same_v<T, std::shared_ptr<const OrderedMap<QString, QString>>>) {
    // The text is fetched and checked for NULL now, while the lambda is made; only the decoding
    // waits. The lambda refers to `out`, so the record must stay where it is until the deferred
    // steps have run.
    later.push_back([&out, text = c.present(c.optText(name), name)] {
      out = std::make_shared<const OrderedMap<QString, QString>>(decodeSelectedMap(text));
    });
  } else if constexpr (std::is_same_v<T, std::shared_ptr<const OrderedSet<QString>>>) {
    later.push_back([&out, text = c.present(c.optText(name), name)] {
      out = std::make_shared<const OrderedSet<QString>>(decodeUnfoldSet(text));
    });
  } else if constexpr (std::is_same_v<T, std::optional<SubscriptionInfo>>) {
    // This must be tested before the general optional branch, which would take the type as well
    // and end in its static_assert. NULL is allowed here and is passed on to the decoder.
    later.push_back([&out, text = c.optText(name)] { out = decodeSubscriptionInfo(text); });
  } else if constexpr (IsOptional<T>::value) {
    using V = typename T::value_type;
    if constexpr (std::is_same_v<V, qint64>) {
      out = c.optInt(name);
    } else if constexpr (std::is_same_v<V, QString>) {
      out = c.optText(name);
    } else if constexpr (std::is_same_v<V, QDateTime>) {
      const auto seconds = c.optInt(name);
      out = seconds ? std::optional<QDateTime>(dateTimeFromSeconds(*seconds)) : std::nullopt;
    } else if constexpr (DescribedEnum<V>) {
      out = c.optEnum<V>(name);
    } else {
      // The condition depends on V, so it fails only when a column of such a type is actually
      // used.
      static_assert(sizeof(V) == 0, "no column reading for this type");
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    // Any number other than 0 reads as true.
    out = c.present(c.optInt(name), name) != 0;
  } else if constexpr (std::is_same_v<T, QDateTime>) {
    out = dateTimeFromSeconds(c.present(c.optInt(name), name));
  } else if constexpr (DescribedEnum<T> || std::is_same_v<T, qint64> ||
                       std::is_same_v<T, QString>) {
    // Reads through the optional branch and then insists on a value, so the two forms cannot drift
    // apart. `none` stays empty because none of these types is a deferred JSON column.
    std::optional<T> value;
    Deferred none;
    readColumn(c, name, value, none);
    out = c.present(std::move(value), name);
  } else {
    static_assert(sizeof(T) == 0, "no column reading for this type");
  }
}

// `prefix` names the table in a joined result ("<prefix>.<column>").
template <class Row, class Companion, class... Columns>
Row readRow(const Table<Row, Companion, Columns...>& t, const SqlRow& row, const QString& prefix) {
  const ColumnReader reader{row, prefix, t.name};
  // Columns are read straight into this object, and the deferred steps point at its members.
  Row out;
  Deferred later;
  std::apply([&](const auto&... c) { (readColumn(reader, c.name, out.*(c.row), later), ...); },
             t.columns);
  // Reached only if every column was read, and done before `out` is returned, while the references
  // are still good.
  for (const auto& decode : later) decode();
  return out;
}

// ---- writing ----------------------------------------------------------------

template <class T>
SqlValue encodeColumn(const T& value) {
  using namespace value_detail;
  // The counterpart of readColumn. Shared pointers have no branch: companions hold maps and sets
  // by value, and columnJson dereferences first.
  if constexpr (std::is_same_v<T, bool>) {
    return qint64(value ? 1 : 0);
  } else if constexpr (DescribedEnum<T>) {
    return memberName(value);
  } else if constexpr (std::is_integral_v<T>) {
    return qint64(value);
  } else if constexpr (std::is_same_v<T, QString>) {
    return value;
  } else if constexpr (std::is_same_v<T, QDateTime>) {
    return dateTimeToSeconds(value);
  } else if constexpr (IsOptional<T>::value) {
    // A present but empty optional is written as NULL; otherwise the inner type picks its own
    // branch.
    if (!value) return SqlNull{};
    return encodeColumn(*value);
  } else if constexpr (IsOrderedMap<T>::value) {
    return encodeSelectedMap(value);
  } else if constexpr (IsOrderedSet<T>::value) {
    return encodeUnfoldSet(value);
  } else if constexpr (std::is_same_v<T, SubscriptionInfo>) {
    return encodeSubscriptionInfo(value);
  } else {
    static_assert(sizeof(T) == 0, "no column encoding for this type");
  }
}

template <class T>
void putColumn(ColumnValues& out, const QString& column, const Value<T>& field) {
  // An absent field adds no entry, so the write leaves the column out; a present empty optional
  // adds an entry holding NULL, which clears it.
  if (field.present()) out.insert(column, encodeColumn(field.get()));
}

template <class Row, class Companion, class... Columns>
ColumnValues toColumns(const Table<Row, Companion, Columns...>& t, const Companion& companion) {
  // Filled in column order and with described columns only; a companion field outside the
  // description has to be added by the caller.
  ColumnValues out;
  std::apply([&](const auto&... c) { (putColumn(out, c.name, companion.*(c.companion)), ...); },
             t.columns);
  return out;
}

// ---- comparison, hash, text and JSON forms ------------------------------------

// The decoded JSON columns are shared values, compared and hashed as objects.
template <class T>
bool columnEquals(const T& a, const T& b) {
  // For shared pointers == compares addresses. Two reads of the same profile decode into separate
  // objects and so differ, while a copy of a record equals its source.
  if constexpr (IsSharedPtr<T>::value)
    return a == b;
  else
    return valueEquals(a, b);
}

template <class T>
std::size_t columnHash(const T& value) {
  // Hashes the address to agree with columnEquals; the two must change together.
  if constexpr (IsSharedPtr<T>::value)
    return std::hash<const void*>()(value.get());
  else
    return valueHash(value);
}

template <class T>
QString columnText(const T& value) {
  // Unlike comparison, the text shows the contents behind the pointer.
  if constexpr (IsSharedPtr<T>::value)
    return value ? valueText(*value) : QStringLiteral("null");
  else
    return valueText(value);
}

template <class T>
Json columnJson(const T& value) {
  using namespace value_detail;
  if constexpr (IsSharedPtr<T>::value) {
    if (!value) return Json(nullptr);
    // Uses the stored encoding and parses it again, so the map or set nests as JSON instead of
    // appearing as a quoted string. The encoding of either is text, which is what std::get relies
    // on.
    return parseJson(std::get<QString>(encodeColumn(*value))).value_or(Json());
  } else if constexpr (IsOptional<T>::value) {
    if (!value) return Json(nullptr);
    return columnJson(*value);
  } else if constexpr (std::is_same_v<T, QDateTime>) {
    // Milliseconds of the whole seconds stored.
    return Json(static_cast<std::int64_t>(dateTimeToSeconds(value) * 1000));
  } else if constexpr (DescribedEnum<T>) {
    return Json(memberName(value));
  } else if constexpr (std::is_same_v<T, SubscriptionInfo>) {
    return value.toJson();
  } else {
    return Json(value);
  }
}

// "Name(field: value, ...)" over already formatted fields.
class TextForm {
 public:
  explicit TextForm(const char* name) : out_(QString::fromLatin1(name) + u'(') {}
  // After raw("id", "3") and raw("value", "x") on a form named RawRule, done() gives RawRule(id:
  // 3, value: x).
  TextForm& raw(const char* name, const QString& text) {
    if (!first_) out_ += QStringLiteral(", ");
    first_ = false;
    out_ += QString::fromLatin1(name) + QStringLiteral(": ") + text;
    return *this;
  }
  template <class T>
  TextForm& companion(const char* name, const Value<T>& value) {
    // Keeps a field that is present but null apart from one that is absent.
    return raw(name, value.present() ? QStringLiteral("Value(") + valueText(value.get()) + u')'
                                     : QStringLiteral("Value.absent()"));
  }
  // Leaves the form itself open, so fields can still be added afterwards.
  QString done() { return out_ + u')'; }

 private:
  QString out_;
  bool first_ = true;
};

template <class Row, class Companion, class... Columns>
bool rowEquals(const Table<Row, Companion, Columns...>& t, const Row& a, const Row& b) {
  // Stops at the first column that differs.
  return std::apply([&](const auto&... c) { return (columnEquals(a.*(c.row), b.*(c.row)) && ...); },
                    t.columns);
}

template <class Row, class Companion, class... Columns>
std::size_t rowHash(const Table<Row, Companion, Columns...>& t, const Row& r) {
  // Covers the same columns as rowEquals, so leaving one out of either would have to be weighed
  // against the other.
  std::size_t h = 0;
  std::apply([&](const auto&... c) { ((h = hashCombine(h, columnHash(r.*(c.row)))), ...); },
             t.columns);
  return h;
}

template <class Row, class Companion, class... Columns>
QString rowText(const Table<Row, Companion, Columns...>& t, const Row& r) {
  TextForm form(t.rowName);
  std::apply([&](const auto&... c) { (form.raw(c.field, columnText(r.*(c.row))), ...); },
             t.columns);
  return form.done();
}

template <class Row, class Companion, class... Columns>
Json rowJson(const Table<Row, Companion, Columns...>& t, const Row& r) {
  Json out = Json::object();
  // Keyed by the C++ member name, not the SQL name, so renaming a member changes this output.
  std::apply([&](const auto&... c) { ((out[c.field] = columnJson(r.*(c.row))), ...); }, t.columns);
  return out;
}

// The companion's columns; the caller may add fields that are no column.
template <class Row, class Companion, class... Columns>
TextForm companionTextForm(const Table<Row, Companion, Columns...>& t, const Companion& v) {
  TextForm form(t.companionName);
  std::apply([&](const auto&... c) { (form.companion(c.field, v.*(c.companion)), ...); },
             t.columns);
  // Returned without the closing bracket so that the caller can append before calling done().
  return form;
}

}  // namespace quorvex::db_table

// A column whose row record and companion members are both `member`.
#define QV_COLUMN(name, type, member, ...)                                             \
  ::quorvex::db_table::column(name, ::quorvex::db_table::SqlType::type, &Row_::member, \
                              &Companion_::member, #member __VA_OPT__(, ) __VA_ARGS__)
