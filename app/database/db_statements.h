#pragma once
// The write statements of the database: upserts, deletes and updates over a
// table's own columns, with every value bound as a parameter.
#include <QList>
#include <QString>

#include "database/db_rows.h"
#include "foundation/sqlite/sqlite_connection.h"

namespace quorvex {

// A condition on a table's own columns; `sql` holds "?" placeholders for
// `params`, in order.
struct SqlPredicate {
  QString sql;
  QList<SqlValue> params;

  static SqlPredicate always();
  static SqlPredicate equals(const QString& column, SqlValue value);
  static SqlPredicate isNull(const QString& column);
  // Rows whose column value is not in the list; every row for an empty list.
  static SqlPredicate notAmong(const QString& column, const QList<SqlValue>& values);
  SqlPredicate operator&&(const SqlPredicate& other) const;
};

struct WriteStatement {
  enum class Result { rowId, changes };
  QString sql;
  QList<SqlValue> params;
  TableUpdate update;
  Result result = Result::changes;

  // Runs it and records its table update (also when no row matched);
  // answers the row id or the number of rows changed.
  qint64 runOn(SqliteConnection& connection) const;
};

// Insert; on a conflict on the primary key, update the existing row's
// columns to the given values instead. Answers the row id either way.
// Throws InvalidDataError when a required column is missing.
WriteStatement upsertStatement(const TableInfo& table, const ColumnValues& columns);
WriteStatement deleteStatement(const TableInfo& table, const SqlPredicate& where);
// Throws std::invalid_argument for an empty column list.
WriteStatement updateStatement(const TableInfo& table, const SqlPredicate& where,
                               const ColumnValues& columns);

// The primary key condition of a companion ("id" must be present).
SqlPredicate primaryKeyOf(const TableInfo& table, const ColumnValues& columns);

}  // namespace quorvex
