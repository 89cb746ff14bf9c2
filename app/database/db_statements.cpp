/*
 * Turns column values and conditions into SQL text with a parallel parameter list, and runs the
 * result on a connection. Every builder keeps the placeholders and the parameters in the same
 * order, since SQLite pairs them by position. Column checks happen while a statement is built, so
 * a bad write throws before anything reaches the database.
 */
#include "database/db_statements.h"

#include <stdexcept>

namespace quorvex {

SqlPredicate SqlPredicate::always() {
  // A constant true condition, so callers can put it after WHERE like any other.
  return {QStringLiteral("1"), {}};
}

SqlPredicate SqlPredicate::equals(const QString& column, SqlValue value) {
  // Binding a null here matches no row, because SQL's = never holds for NULL; use isNull for that.
  return {quotedName(column) + QStringLiteral(" = ?"), {std::move(value)}};
}

SqlPredicate SqlPredicate::isNull(const QString& column) {
  return {quotedName(column) + QStringLiteral(" IS NULL"), {}};
}

SqlPredicate SqlPredicate::notAmong(const QString& column, const QList<SqlValue>& values) {
  // Otherwise two values give "id" NOT IN (?, ?). A row whose column is NULL does not match that
  // form, though it does match the empty list's condition.
  if (values.isEmpty()) return always();
  QStringList marks;
  for (qsizetype i = 0; i < values.size(); ++i) marks.append(QStringLiteral("?"));
  return {
      quotedName(column) + QStringLiteral(" NOT IN (") + marks.join(QStringLiteral(", ")) + u')',
      values};
}

SqlPredicate SqlPredicate::operator&&(const SqlPredicate& other) const {
  // The parentheses keep each side whole whatever operators it contains; the left side's
  // parameters go first, as its text does.
  return {u'(' + sql + QStringLiteral(") AND (") + other.sql + u')', params + other.params};
}

qint64 WriteStatement::runOn(SqliteConnection& connection) const {
  if (result == Result::rowId) {
    // Run as a query because the upsert ends in RETURNING rowid, whose first column is the id
    // answered. The update is noted only after the statement ran, so one that throws records
    // nothing.
    const QList<SqlRow> rows = connection.select(sql, params);
    connection.noteUpdate(update);
    if (rows.isEmpty()) return connection.lastInsertRowId();
    const auto* id = std::get_if<qint64>(&rows.first().at(0));
    return id ? *id : connection.lastInsertRowId();
  }
  const qint64 changed = connection.execute(sql, params);
  connection.noteUpdate(update);
  return changed;
}

namespace {

void requireColumns(const TableInfo& table, const ColumnValues& columns, bool inserting) {
  const QStringList problems = checkWrite(table, columns, inserting);
  if (!problems.isEmpty())
    throw InvalidDataError(QStringLiteral("cannot write to %1: %2")
                               .arg(table.name, problems.join(QStringLiteral("; "))));
  // A column map may carry rowid although no TableInfo column describes it, so it is let through
  // before the name check.
  for (const auto& [name, value] : columns) {
    if (name == QLatin1String("rowid")) continue;
    if (!table.column(name))
      throw InvalidDataError(QStringLiteral("%1 has no column %2").arg(table.name, name));
  }
}

}  // namespace

WriteStatement upsertStatement(const TableInfo& table, const ColumnValues& columns) {
  requireColumns(table, columns, true);
  QStringList names;
  QStringList marks;
  QStringList updates;
  QList<SqlValue> params;
  for (const auto& [name, value] : columns) {
    names.append(quotedName(name));
    marks.append(QStringLiteral("?"));
    params.append(value);
    // Only given columns are overwritten, so an absent one keeps its stored value on a conflict.
    // For rules with id and value, the set part is "value" = excluded."value", where excluded is
    // the row that was to be inserted.
    if (name != table.primaryKey && name != QLatin1String("rowid"))
      updates.append(quotedName(name) + QStringLiteral(" = excluded.") + quotedName(name));
  }
  // A conflict must still name something to set; the key keeps its value.
  if (updates.isEmpty())
    updates.append(quotedName(table.primaryKey) + QStringLiteral(" = excluded.") +
                   quotedName(table.primaryKey));
  QString sql = QStringLiteral("INSERT INTO ") + quotedName(table.name);
  // With no columns there is no list to write and no key to conflict on.
  if (names.isEmpty())
    sql += QStringLiteral(" DEFAULT VALUES");
  else
    sql += QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
           marks.join(QStringLiteral(", ")) + QStringLiteral(") ON CONFLICT (") +
           quotedName(table.primaryKey) + QStringLiteral(") DO UPDATE SET ") +
           updates.join(QStringLiteral(", "));
  sql += QStringLiteral(" RETURNING rowid");
  return {sql, params, {table.name, TableUpdateKind::insert}, WriteStatement::Result::rowId};
}

WriteStatement deleteStatement(const TableInfo& table, const SqlPredicate& where) {
  return {QStringLiteral("DELETE FROM ") + quotedName(table.name) + QStringLiteral(" WHERE ") +
              where.sql,
          where.params,
          {table.name, TableUpdateKind::delete_},
          WriteStatement::Result::changes};
}

WriteStatement updateStatement(const TableInfo& table, const SqlPredicate& where,
                               const ColumnValues& columns) {
  if (columns.isEmpty()) throw std::invalid_argument("an update needs at least one column");
  // Absent columns are fine in an update; they simply stay as they are.
  requireColumns(table, columns, false);
  QStringList sets;
  QList<SqlValue> params;
  for (const auto& [name, value] : columns) {
    sets.append(quotedName(name) + QStringLiteral(" = ?"));
    params.append(value);
  }
  // The SET placeholders stand before those of WHERE, so the condition's parameters must come
  // last.
  params.append(where.params);
  return {QStringLiteral("UPDATE ") + quotedName(table.name) + QStringLiteral(" SET ") +
              sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") + where.sql,
          params,
          {table.name, TableUpdateKind::update},
          WriteStatement::Result::changes};
}

SqlPredicate primaryKeyOf(const TableInfo& table, const ColumnValues& columns) {
  // Other columns are ignored: the key alone selects the row.
  const SqlValue* key = columns.find(table.primaryKey);
  if (!key)
    throw InvalidDataError(
        QStringLiteral("%1: the primary key %2 is not present").arg(table.name, table.primaryKey));
  return SqlPredicate::equals(table.primaryKey, *key);
}

}  // namespace quorvex
