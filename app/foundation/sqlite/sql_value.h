#pragma once
// Values that go into and come out of SQLite: NULL, 64-bit integers, reals,
// text and bytes. Rows keep their column names so readers can look columns
// up by name (joined queries name them "<table>.<column>").
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <variant>

namespace quorvex {

using SqlNull = std::monostate;
using SqlValue = std::variant<SqlNull, qint64, double, QString, QByteArray>;

inline bool isSqlNull(const SqlValue& value) {
  return std::holds_alternative<SqlNull>(value);
}

// Helpers for optional values: none becomes NULL.
template <class T>
SqlValue sqlValueOf(const std::optional<T>& value) {
  if (!value) return SqlNull{};
  return SqlValue(*value);
}

// For logs: NULL prints "null", bytes as their length.
QString sqlValueText(const SqlValue& value);

class SqlRow {
 public:
  SqlRow() = default;
  SqlRow(std::shared_ptr<const QStringList> columns, QList<SqlValue> values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  int size() const { return static_cast<int>(values_.size()); }
  const SqlValue& at(int index) const { return values_.at(index); }
  const QStringList& columns() const;
  // The value of the named column; null when the row has no such column.
  const SqlValue* find(const QString& column) const;

 private:
  std::shared_ptr<const QStringList> columns_;
  QList<SqlValue> values_;
};

}  // namespace quorvex
