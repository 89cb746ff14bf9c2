/*
 * Runs SQL through SQLite's C interface and reports failures as SqliteError. Both execute and
 * select prepare a statement, bind the whole parameter list and step to the end; the statement's
 * destructor finalizes it, also when a step throws. Transactions are nested savepoints: depth_
 * counts the open levels and pending_ holds one list of table updates per level, so the two must
 * grow and shrink together. A commit hands its list to the level outside it, and the outermost
 * commit moves it to committed_, where takeCommittedUpdates collects it.
 */
#include "foundation/sqlite/sqlite_connection.h"

#include <sqlite3.h>

#include <QFile>
#include <utility>

namespace quorvex {

namespace {

QString errorText(sqlite3* db, int rc) {
  if (db) return QString::fromUtf8(sqlite3_errmsg(db));
  return QString::fromUtf8(sqlite3_errstr(rc));
}

// The low byte of a result code is the primary code. With extended codes on, SQLITE_BUSY_SNAPSHOT
// arrives as 517, and 517 & 0xff gives 5, which is SQLITE_BUSY.
[[noreturn]] void throwFor(sqlite3* db, int rc, const QString& context) {
  const int extended = db ? sqlite3_extended_errcode(db) : rc;
  throw SqliteError(rc & 0xff, extended, context + QStringLiteral(": ") + errorText(db, rc));
}

}  // namespace

SqliteError::SqliteError(int code, int extendedCode, const QString& message)
    : std::runtime_error(message.toStdString()),
      code_(code),
      extendedCode_(extendedCode),
      message_(message) {}

// ---- statements -------------------------------------------------------------

SqliteStatement::SqliteStatement(sqlite3* db, const QString& sql) : db_(db), sql_(sql) {
  const QByteArray text = sql.toUtf8();
  const int rc =
      sqlite3_prepare_v2(db_, text.constData(), static_cast<int>(text.size()), &stmt_, nullptr);
  // A constructor that throws gets no destructor call, so the handle is released here; finalizing
  // null does nothing.
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throwFor(db_, rc, QStringLiteral("prepare"));
  }
}

SqliteStatement::~SqliteStatement() {
  sqlite3_finalize(stmt_);
}

void SqliteStatement::fail(int rc) const {
  throwFor(db_, rc, QStringLiteral("statement"));
}

void SqliteStatement::bind(int position, const SqlValue& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<SqlNull>(value)) {
    rc = sqlite3_bind_null(stmt_, position);
  } else if (const auto* i = std::get_if<qint64>(&value)) {
    rc = sqlite3_bind_int64(stmt_, position, *i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(stmt_, position, *d);
  } else if (const auto* s = std::get_if<QString>(&value)) {
    // This UTF-8 copy dies at the end of the branch, so SQLITE_TRANSIENT is needed to make SQLite
    // take its own copy during the call.
    const QByteArray utf8 = s->toUtf8();
    rc = sqlite3_bind_text64(stmt_, position, utf8.constData(),
                             static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT,
                             SQLITE_UTF8);
  } else if (const auto* b = std::get_if<QByteArray>(&value)) {
    rc = sqlite3_bind_blob64(stmt_, position, b->constData(),
                             static_cast<sqlite3_uint64>(b->size()), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) fail(rc);
}

void SqliteStatement::bindAll(const QList<SqlValue>& values) {
  // SQLite treats unbound parameters as NULL, so a list that is too short would run with silent
  // gaps. The count is checked before anything is bound.
  if (values.size() != sqlite3_bind_parameter_count(stmt_))
    throw SqliteError(SQLITE_RANGE, SQLITE_RANGE,
                      QStringLiteral("statement takes %1 parameters, %2 given")
                          .arg(sqlite3_bind_parameter_count(stmt_))
                          .arg(values.size()));
  for (int i = 0; i < values.size(); ++i) bind(i + 1, values[i]);
}

bool SqliteStatement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(rc);
}

int SqliteStatement::columnCount() const {
  return sqlite3_column_count(stmt_);
}

QString SqliteStatement::columnName(int index) const {
  return QString::fromUtf8(sqlite3_column_name(stmt_, index));
}

// The type of the value in the current row decides, not the declared type of the column, so one
// column can give different alternatives from row to row.
SqlValue SqliteStatement::column(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return static_cast<qint64>(sqlite3_column_int64(stmt_, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, index);
    case SQLITE_TEXT: {
      // The text is fetched before its byte count, because fetching may convert the value and the
      // count must be that of the converted form. Passing the length also keeps text that follows
      // an embedded zero.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
      return QString::fromUtf8(text, sqlite3_column_bytes(stmt_, index));
    }
    case SQLITE_BLOB: {
      // A blob of length zero comes back as a null pointer, which gives an empty QByteArray and
      // not SqlNull.
      const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
      return QByteArray(data, sqlite3_column_bytes(stmt_, index));
    }
    default:
      return SqlNull{};
  }
}

// ---- connection -------------------------------------------------------------

SqliteConnection::SqliteConnection(sqlite3* db, QString path) : db_(db), path_(std::move(path)) {}

std::unique_ptr<SqliteConnection> SqliteConnection::open(const QString& path) {
  sqlite3* db = nullptr;
  const QByteArray name =
      path == QLatin1String(":memory:") ? path.toUtf8() : QFile::encodeName(path);
  const int rc =
      sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite usually hands out a handle even when opening fails. The message has to be copied from
  // it before it is closed.
  if (rc != SQLITE_OK) {
    const QString message =
        db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    throw SqliteError(rc & 0xff, rc,
                      QStringLiteral("open ") + path + QStringLiteral(": ") + message);
  }
  sqlite3_extended_result_codes(db, 1);
  // A busy file (another process holding a lock) is waited for briefly
  // instead of failing the statement at once.
  sqlite3_busy_timeout(db, 5000);
  // SQLite leaves foreign keys off unless asked, per connection: without
  // this the schema's ON DELETE CASCADE never runs.
  int enforced = 0;
  // enforced receives the setting as it stands after the call, so success needs both an OK code
  // and a 1 read back. No object owns the handle yet, which is why the failure path closes it by
  // hand.
  const int fk = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enforced);
  if (fk != SQLITE_OK || enforced != 1) {
    sqlite3_close_v2(db);
    throw SqliteError(SQLITE_ERROR, fk,
                      QStringLiteral("open ") + path +
                          QStringLiteral(": this SQLite cannot enforce foreign keys"));
  }
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<SqliteConnection>(new SqliteConnection(db, path));
}

SqliteConnection::~SqliteConnection() {
  sqlite3_close_v2(db_);
}

qint64 SqliteConnection::execute(const QString& sql, const QList<SqlValue>& params) {
  SqliteStatement statement(db_, sql);
  statement.bindAll(params);
  while (statement.step()) {
  }
  // SQLite counts only rows the statement changed directly: deleting one parent whose cascade
  // removes three children gives 1.
  return sqlite3_changes64(db_);
}

QList<SqlRow> SqliteConnection::select(const QString& sql, const QList<SqlValue>& params) {
  SqliteStatement statement(db_, sql);
  statement.bindAll(params);
  // All rows of the result share this one list, so the names are stored once and live on after the
  // statement is finalized.
  auto names = std::make_shared<QStringList>();
  const int count = statement.columnCount();
  for (int i = 0; i < count; ++i) names->append(statement.columnName(i));
  std::shared_ptr<const QStringList> columns = names;
  QList<SqlRow> rows;
  while (statement.step()) {
    QList<SqlValue> values;
    values.reserve(count);
    for (int i = 0; i < count; ++i) values.append(statement.column(i));
    rows.append(SqlRow(columns, std::move(values)));
  }
  return rows;
}

qint64 SqliteConnection::lastInsertRowId() const {
  return sqlite3_last_insert_rowid(db_);
}

int SqliteConnection::userVersion() {
  const QList<SqlRow> rows = select(QStringLiteral("PRAGMA user_version"));
  if (rows.isEmpty()) return 0;
  const auto* value = std::get_if<qint64>(&rows.first().at(0));
  return value ? static_cast<int>(*value) : 0;
}

void SqliteConnection::setUserVersion(int version) {
  // PRAGMA takes no parameters; the number is ours, never outside text.
  execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

QList<ForeignKeyViolation> SqliteConnection::foreignKeyViolations() {
  QList<ForeignKeyViolation> out;
  for (const SqlRow& row : select(QStringLiteral("PRAGMA foreign_key_check"))) {
    ForeignKeyViolation v;
    if (const auto* table = std::get_if<QString>(&row.at(0))) v.table = *table;
    if (const auto* id = std::get_if<qint64>(&row.at(1))) v.rowId = *id;
    if (const auto* parent = std::get_if<QString>(&row.at(2))) v.parent = *parent;
    out.append(v);
  }
  return out;
}

void SqliteConnection::execPlain(const char* sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    // SQLite allocates the error text, so it is copied into a QString and freed before the throw.
    const QString message =
        error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_free(error);
    throw SqliteError(rc & 0xff, sqlite3_extended_errcode(db_),
                      QString::fromUtf8(sql) + QStringLiteral(": ") + message);
  }
}

// Savepoints nest and, used outside a transaction, start one; the name
// carries the depth so an inner release never ends an outer level.
void SqliteConnection::begin() {
  // The outermost level is quorvex_sp0, the next one quorvex_sp1. transaction calls begin before
  // its try block, so a failed SAVEPOINT triggers no rollback; depth_ and pending_ therefore
  // change only after it has succeeded.
  const QByteArray sql = "SAVEPOINT quorvex_sp" + QByteArray::number(depth_);
  execPlain(sql.constData());
  ++depth_;
  pending_.append(QList<TableUpdate>());
}

void SqliteConnection::commit() {
  // This happens when an inner rollback found the whole transaction gone and the outer body caught
  // that failure and carried on. There is no savepoint left to release.
  if (depth_ == 0)
    throw SqliteError(SQLITE_ABORT, SQLITE_ABORT,
                      QStringLiteral("transaction was rolled back by an inner failure"));
  const QByteArray sql = "RELEASE quorvex_sp" + QByteArray::number(depth_ - 1);
  // Releasing the outermost savepoint is the real commit and can fail, for example on a deferred
  // foreign key. depth_ and pending_ are still untouched then, so the rollback that follows finds
  // its own level.
  execPlain(sql.constData());
  --depth_;
  QList<TableUpdate> done = pending_.takeLast();
  if (depth_ == 0)
    committed_.append(done);
  else
    pending_.last().append(done);
}

void SqliteConnection::rollback() {
  if (depth_ == 0) return;  // an inner level found the transaction gone
  const QByteArray level = QByteArray::number(depth_ - 1);
  // ROLLBACK TO undoes the work but leaves the savepoint open, so a RELEASE must follow to close
  // it. At depth_ 2 both name quorvex_sp1.
  const QByteArray undo = "ROLLBACK TO quorvex_sp" + level;
  const QByteArray release = "RELEASE quorvex_sp" + level;
  --depth_;
  pending_.removeLast();
  // When SQLite already rolled the whole transaction back (a failed
  // COMMIT, an I/O error), the savepoint is gone: nothing left to undo.
  if (sqlite3_get_autocommit(db_)) {
    // Every level is gone, not just this one. With depth_ at 0 the rollbacks of the outer levels
    // return at once and an outer commit throws.
    depth_ = 0;
    pending_.clear();
    return;
  }
  try {
    execPlain(undo.constData());
    execPlain(release.constData());
  } catch (const SqliteError&) {
    // The original failure is the one worth reporting.
  }
}

void SqliteConnection::noteUpdate(const TableUpdate& update) {
  if (depth_ > 0)
    pending_.last().append(update);
  else
    committed_.append(update);
}

void SqliteConnection::noteUpdates(const QList<TableUpdate>& updates) {
  for (const TableUpdate& update : updates) noteUpdate(update);
}

QList<TableUpdate> SqliteConnection::takeCommittedUpdates() {
  return std::exchange(committed_, {});
}

void SqliteConnection::discardPendingUpdates() {
  // The lists are emptied but not removed: commit and rollback each take the last one off, so
  // their number must stay equal to depth_.
  for (auto& level : pending_) level.clear();
}

}  // namespace quorvex
