#pragma once
// Rows that name a parent row that does not exist (written while SQLite
// did not enforce foreign keys, or brought in by an import) are moved, as
// they are, into a side table "set_aside_<table>" with the missing parent
// and the time, so nothing disappears unseen and a support person can
// restore them with plain SQL.
#include <QString>

namespace quorvex {

class SqliteConnection;

QString setAsideTableName(const QString& table);

// Moves every violating row in one step (joining the caller's transaction,
// if any) and logs what went where. Answers the number of rows moved; a
// row without a row id stays and is logged.
int setAsideBrokenKeyRows(SqliteConnection& connection, qint64 nowMs);

}  // namespace quorvex
