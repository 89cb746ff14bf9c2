#pragma once
// The one database connection, on its own worker thread. Jobs are plain
// functions of the connection; they run one at a time in the order they
// were issued, and callers on the interface thread await their results.
//
//   BackgroundConnection db("database", {prepare, setUp}, {{"profiles", "links"}});
//   qint64 n = co_await db.run([](SqliteConnection& c) {
//     c.transaction([&] { ...; c.noteUpdate({"rules", TableUpdateKind::insert}); });
//     return c.lastInsertRowId();
//   });
//   auto watch = watchQuery<QList<SqlRow>>(db, {"rules"}, query, onRows);
//
// The file is opened by the first job: `prepare` runs on the calling thread
// and yields the path, `beforeOpen` runs on the worker with that path just
// before the file opens (a file guard: in the same worker turn as the open,
// with no return to the calling thread between), `setUp` runs on the worker
// right after the file opened (schema creation, version checks). A failed
// open stays failed for the connection's life: every job gets it.
//
// After a job, the tables it changed (committed updates only) are announced
// on the interface thread, widened by the update rules, so watched queries
// run again.
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "foundation/async/serial_lane.h"
#include "foundation/async/shared_task.h"
#include "foundation/async/worker.h"
#include "foundation/sqlite/sqlite_connection.h"

namespace quorvex {

class BackgroundConnection : public QObject {
  Q_OBJECT
 public:
  struct OpenSteps {
    std::function<QCoro::Task<QString>()> prepare;
    std::function<void(SqliteConnection&)> setUp;
    std::function<void(const QString& path)> beforeOpen;
  };
  // A change on `table` that deletes rows, or whose kind is not given, also
  // counts as a delete on `impliedTable` (rows that go with it).
  struct UpdateRule {
    QString table;
    QString impliedTable;
  };

  struct State;

  BackgroundConnection(QString name, OpenSteps steps, QList<UpdateRule> rules = {});
  ~BackgroundConnection() override;

  template <class F>
  auto run(F job) {
    using R = std::invoke_result_t<F&, SqliteConnection&>;
    return runJob<R>(state_, QPointer<BackgroundConnection>(this),
                     std::function<R(SqliteConnection&)>(std::move(job)));
  }

  // The connection was opened (successfully) by an earlier job.
  bool isOpen() const;

  // The updates plus what the rules derive from them, until nothing new
  // comes; each table and kind once, in the order found.
  static QList<TableUpdate> widen(const QList<TableUpdate>& updates,
                                  const QList<UpdateRule>& rules);

 signals:
  void tablesUpdated(const QList<quorvex::TableUpdate>& updates);

 private:
  static QCoro::Task<void> ensureOpen(std::shared_ptr<State> state);
  static std::shared_ptr<SqliteConnection> connectionOf(const State& state);
  static QThreadPool& poolOf(State& state);
  static SerialLane& laneOf(State& state);
  void announce(const QList<TableUpdate>& updates);

  template <class R>
  static QCoro::Task<R> runJob(std::shared_ptr<State> state, QPointer<BackgroundConnection> self,
                               std::function<R(SqliteConnection&)> job) {
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    // What the job committed is announced also when it failed afterwards.
    auto updates = std::make_shared<QList<TableUpdate>>();
    auto turn = [state, job, updates]() -> QCoro::Task<R> {
      co_await ensureOpen(state);
      std::shared_ptr<SqliteConnection> connection = connectionOf(*state);
      auto work = [connection, job, updates]() -> R {
        try {
          if constexpr (std::is_void_v<R>) {
            job(*connection);
            *updates = connection->takeCommittedUpdates();
          } else {
            R value = job(*connection);
            *updates = connection->takeCommittedUpdates();
            return value;
          }
        } catch (...) {
          connection->discardPendingUpdates();
          *updates = connection->takeCommittedUpdates();
          throw;
        }
      };
      QCoro::Task<R> running = runOnWorker(poolOf(*state), std::move(work));
      co_return co_await std::move(running);
    };
    QCoro::Task<R> queued = laneOf(*state).run(std::move(turn));
    std::optional<Stored> value;
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<R>) {
        co_await std::move(queued);
        value.emplace();
      } else {
        value.emplace(co_await std::move(queued));
      }
    } catch (...) {
      error = std::current_exception();
    }
    if (!updates->isEmpty() && self) self->announce(*updates);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*value);
  }

  std::shared_ptr<State> state_;
  QList<UpdateRule> rules_;
};

// Runs a query at once and again after every announced change of one of
// `tables`; a change that arrives while it runs makes it run once more
// afterwards. Destroying the watcher stops it.
class TableWatcher : public QObject {
  Q_OBJECT
 public:
  TableWatcher(BackgroundConnection& connection, QSet<QString> tables);
  ~TableWatcher() override;

  // Expires when the watcher is destroyed; reruns check it before
  // delivering anything.
  std::weak_ptr<void> aliveToken() const { return alive_; }
  void start(std::function<QCoro::Task<void>()> rerun);

 private:
  void trigger();
  static QCoro::Task<void> drive(QPointer<TableWatcher> self);

  QSet<QString> tables_;
  std::function<QCoro::Task<void>()> rerun_;
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
  bool running_ = false;
  bool again_ = false;
};

// A query that delivers its result at once and again after every committed
// write touching one of its tables, on the interface thread.
template <class T>
std::unique_ptr<TableWatcher> watchQuery(BackgroundConnection& connection, QSet<QString> tables,
                                         std::function<QCoro::Task<T>()> query,
                                         std::function<void(const T&)> onValue,
                                         std::function<void(std::exception_ptr)> onError = {}) {
  auto watcher = std::make_unique<TableWatcher>(connection, std::move(tables));
  std::weak_ptr<void> alive = watcher->aliveToken();
  watcher->start([query, onValue, onError, alive]() -> QCoro::Task<void> {
    try {
      QCoro::Task<T> running = query();
      T value = co_await running;
      if (!alive.expired() && onValue) onValue(value);
    } catch (...) {
      if (!alive.expired() && onError) onError(std::current_exception());
    }
  });
  return watcher;
}

}  // namespace quorvex
