/*
 * Finds the rows that break a foreign key, groups the violations by table and row id, and moves
 * the rows table by table inside a single transaction, copying each into its side table before
 * deleting it from the source. Violations without a row id take no part in the move, since the
 * statements could not address their row, and end up in a log line only.
 */
#include "database/broken_keys.h"

#include <QMap>
#include <QStringList>

#include "database/db_schema.h"
#include "foundation/logging/app_log.h"
#include "foundation/sqlite/sqlite_connection.h"

namespace quorvex {

QString setAsideTableName(const QString& table) {
  return QStringLiteral("set_aside_") + table;
}

int setAsideBrokenKeyRows(SqliteConnection& connection, qint64 nowMs) {
  const QList<ForeignKeyViolation> violations = connection.foreignKeyViolations();
  if (violations.isEmpty()) return 0;
  // One row can break several keys; it moves once, naming each parent.
  QMap<QString, QMap<qint64, QStringList>> rows;
  QStringList stuck;
  for (const ForeignKeyViolation& v : violations) {
    // SQLite reports no row id for tables declared WITHOUT ROWID.
    if (!v.rowId) {
      stuck.append(v.table + u'>' + v.parent);
      continue;
    }
    QStringList& parents = rows[v.table][*v.rowId];
    if (!parents.contains(v.parent)) parents.append(v.parent);
  }
  int moved = 0;
  connection.transaction([&] {
    for (auto table = rows.cbegin(); table != rows.cend(); ++table) {
      const QString source = quotedName(table.key());
      const QString side = quotedName(setAsideTableName(table.key()));
      // The copy keeps the columns but none of the keys or constraints.
      connection.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 AS SELECT *, '' AS "
                                        "\"missing_parent\", 0 AS \"set_aside_at\" FROM %2 WHERE 0")
                             .arg(side, source));
      // Counted per parent table, so a row that lacks two parents counts under both: one moved row
      // can log as "a=1 b=1".
      QMap<QString, int> perParent;
      for (auto row = table.value().cbegin(); row != table.value().cend(); ++row) {
        const QString parents = row.value().join(u',');
        // The two extra parameters land in missing_parent and set_aside_at by position, so the
        // side table must hold the source's columns in the same order, followed by these two. The
        // copy has to precede the delete, which would leave nothing to select.
        connection.execute(
            QStringLiteral("INSERT INTO %1 SELECT *, ?, ? FROM %2 WHERE rowid = ?").arg(side, source),
            {parents, nowMs, row.key()});
        connection.execute(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(source), {row.key()});
        for (const QString& p : row.value()) ++perParent[p];
        ++moved;
      }
      QStringList counts;
      for (auto p = perParent.cbegin(); p != perParent.cend(); ++p)
        counts.append(QStringLiteral("%1=%2").arg(p.key()).arg(p.value()));
      appLog(QStringLiteral("[database] set aside %1 rows of %2 whose parent row is missing (%3); "
                            "kept in %4")
                 .arg(table.value().size())
                 .arg(table.key(), counts.join(u' '), setAsideTableName(table.key())),
             LogLevel::warning);
    }
  });
  if (!stuck.isEmpty())
    appLog(QStringLiteral("[database] rows without a row id break foreign keys and stay: %1")
               .arg(stuck.join(u' ')),
           LogLevel::warning);
  return moved;
}

}  // namespace quorvex
