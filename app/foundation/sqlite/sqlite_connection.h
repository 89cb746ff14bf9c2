#pragma once
// A small RAII layer over SQLite's C interface: a connection, prepared
// statements with bound parameters, and transactions that nest.
//
//   auto db = SqliteConnection::open(path);
//   db->execute("INSERT INTO rules (id, value) VALUES (?, ?)", {qint64(1), QString("x")});
//   db->noteUpdate({"rules", TableUpdateKind::insert});
//   db->transaction([&] { ... });          // inside another one it joins it
//
// Outside input only ever travels as bound parameters; the statement text is
// the caller's own. A connection is used by one thread at a time (the
// background worker). Failures throw SqliteError.
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "foundation/sqlite/sql_value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvex {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, int extendedCode, const QString& message);
  int code() const { return code_; }
  int extendedCode() const { return extendedCode_; }
  const QString& message() const { return message_; }

 private:
  int code_;
  int extendedCode_;
  QString message_;
};

// What a write did to a table; none means "not given" (treated as any kind).
enum class TableUpdateKind { insert, update, delete_ };

struct TableUpdate {
  QString table;
  std::optional<TableUpdateKind> kind;
  bool operator==(const TableUpdate&) const = default;
};

// A row whose foreign key names a row that does not exist.
struct ForeignKeyViolation {
  QString table;
  // None for a table without row ids.
  std::optional<qint64> rowId;
  QString parent;
  bool operator==(const ForeignKeyViolation&) const = default;
};

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const QString& sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Positions count from 1, as in SQLite.
  void bind(int position, const SqlValue& value);
  void bindAll(const QList<SqlValue>& values);
  // True while a row is ready; false once the statement is done.
  bool step();
  int columnCount() const;
  QString columnName(int index) const;
  SqlValue column(int index) const;

 private:
  [[noreturn]] void fail(int rc) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  QString sql_;
};

class SqliteConnection {
 public:
  // Opens (creating when missing) the database file; ":memory:" for a
  // private in-memory database. Foreign keys are enforced (their cascades
  // run) on every connection.
  static std::unique_ptr<SqliteConnection> open(const QString& path);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  const QString& path() const { return path_; }

  // Runs one statement; answers the number of rows it changed.
  qint64 execute(const QString& sql, const QList<SqlValue>& params = {});
  // Runs one statement and collects every row it yields.
  QList<SqlRow> select(const QString& sql, const QList<SqlValue>& params = {});
  qint64 lastInsertRowId() const;

  int userVersion();
  void setUserVersion(int version);
  // Every row that breaks a foreign key, in SQLite's order.
  QList<ForeignKeyViolation> foreignKeyViolations();
  bool inTransaction() const { return depth_ > 0; }

  // Runs `body` in a transaction: the outermost one begins and commits it,
  // an inner one joins it as a savepoint. When the body throws, what it did
  // is rolled back (to the savepoint for an inner one) and the failure
  // passes on.
  template <class F>
  auto transaction(F&& body) {
    begin();
    try {
      if constexpr (std::is_void_v<decltype(body())>) {
        body();
        commit();
      } else {
        auto result = body();
        commit();
        return result;
      }
    } catch (...) {
      rollback();
      throw;
    }
  }

  // Records that the running statement changed a table. Updates made
  // inside a transaction count once it commits; a rollback forgets them.
  void noteUpdate(const TableUpdate& update);
  void noteUpdates(const QList<TableUpdate>& updates);
  // The committed updates since the last call.
  QList<TableUpdate> takeCommittedUpdates();
  // Forgets updates that never committed (after a failed job).
  void discardPendingUpdates();

 private:
  explicit SqliteConnection(sqlite3* db, QString path);
  void begin();
  void commit();
  void rollback();
  void execPlain(const char* sql);

  sqlite3* db_;
  QString path_;
  int depth_ = 0;
  // Updates per open transaction level; [0] is the outermost.
  QList<QList<TableUpdate>> pending_;
  QList<TableUpdate> committed_;
};

}  // namespace quorvex
