/*
 * Opens the database once on a single worker thread, widens the changes jobs report, and reruns
 * watched queries. The first job starts the opening, and jobs that come later share its outcome.
 * Committed changes pass through the update rules into tablesUpdated, to which each watcher
 * listens for its own tables. A watcher has at most one rerun going and folds changes arriving
 * meanwhile into one more.
 */
#include "foundation/sqlite/background_connection.h"

namespace quorvex {

// Held by shared pointer by the connection object and by each job's coroutine, so a job under way
// can finish after that object is gone.
struct BackgroundConnection::State {
  explicit State(QString name, OpenSteps openSteps) : steps(std::move(openSteps)), lane(name) {
    pool.setMaxThreadCount(1);
    pool.setExpiryTimeout(-1);  // one thread for the connection's life
    pool.setObjectName(name);
  }
  ~State() {
    // Jobs still on the worker hold the connection themselves.
    pool.waitForDone();
  }

  OpenSteps steps;
  SerialLane lane;
  QThreadPool pool;
  std::shared_ptr<SqliteConnection> connection;
  SharedTask<void> opening;
};

BackgroundConnection::BackgroundConnection(QString name, OpenSteps steps, QList<UpdateRule> rules)
    : state_(std::make_shared<State>(std::move(name), std::move(steps))),
      rules_(std::move(rules)) {}

BackgroundConnection::~BackgroundConnection() = default;

bool BackgroundConnection::isOpen() const {
  return state_->connection != nullptr;
}

std::shared_ptr<SqliteConnection> BackgroundConnection::connectionOf(const State& state) {
  return state.connection;
}

QThreadPool& BackgroundConnection::poolOf(State& state) {
  return state.pool;
}

SerialLane& BackgroundConnection::laneOf(State& state) {
  return state.lane;
}

// Takes the state by value, so the coroutine frame keeps it alive while suspended.
QCoro::Task<void> BackgroundConnection::ensureOpen(std::shared_ptr<State> state) {
  if (state->connection) co_return;
  if (!state->opening.isValid()) {
    // Captures nothing: the closure is gone after this block, while a parameter lives on in the
    // coroutine's frame.
    auto open = [](std::shared_ptr<State> s) -> QCoro::Task<void> {
      QString path = QStringLiteral(":memory:");
      if (s->steps.prepare) {
        QCoro::Task<QString> preparing = s->steps.prepare();
        path = co_await preparing;
      }
      auto setUp = s->steps.setUp;
      auto beforeOpen = s->steps.beforeOpen;
      auto work = [path, setUp, beforeOpen]() -> std::shared_ptr<SqliteConnection> {
        if (beforeOpen) beforeOpen(path);
        std::shared_ptr<SqliteConnection> connection = SqliteConnection::open(path);
        if (setUp) setUp(*connection);
        // Whatever the set-up wrote is not a change anyone watches yet.
        connection->takeCommittedUpdates();
        return connection;
      };
      QCoro::Task<std::shared_ptr<SqliteConnection>> opening = runOnWorker(s->pool, std::move(work));
      // Set only once the set-up has succeeded, so isOpen stays false after a failed open.
      s->connection = co_await std::move(opening);
    };
    state->opening = SharedTask<void>::start(open(state));
  }
  co_await state->opening;
}

void BackgroundConnection::announce(const QList<TableUpdate>& updates) {
  emit tablesUpdated(widen(updates, rules_));
}

QList<TableUpdate> BackgroundConnection::widen(const QList<TableUpdate>& updates,
                                               const QList<UpdateRule>& rules) {
  QList<TableUpdate> out;
  for (const TableUpdate& update : updates)
    if (!out.contains(update)) out.append(update);
  // Runs by index because `out` grows inside the loop, and what is appended gets its own turn:
  // with rules a to b and b to c, a delete on a yields deletes on b and c. The contains test ends
  // circular rules.
  for (qsizetype i = 0; i < out.size(); ++i) {
    // A copy, since appending may move the elements.
    const TableUpdate current = out[i];
    if (current.kind && *current.kind != TableUpdateKind::delete_) continue;
    for (const UpdateRule& rule : rules) {
      if (rule.table != current.table) continue;
      const TableUpdate implied{rule.impliedTable, TableUpdateKind::delete_};
      if (!out.contains(implied)) out.append(implied);
    }
  }
  return out;
}

// ---- watchers ---------------------------------------------------------------

TableWatcher::TableWatcher(BackgroundConnection& connection, QSet<QString> tables)
    : tables_(std::move(tables)) {
  connect(&connection, &BackgroundConnection::tablesUpdated, this,
          [this](const QList<TableUpdate>& updates) {
            for (const TableUpdate& update : updates) {
              if (tables_.contains(update.table)) {
                // One trigger per announcement is enough, however many of its tables match.
                trigger();
                return;
              }
            }
          });
}

TableWatcher::~TableWatcher() = default;

void TableWatcher::start(std::function<QCoro::Task<void>()> rerun) {
  rerun_ = std::move(rerun);
  trigger();
}

void TableWatcher::trigger() {
  if (!rerun_) return;
  // Three changes during one run cause a single further run.
  if (running_) {
    again_ = true;
    return;
  }
  running_ = true;
  drive(QPointer<TableWatcher>(this));
}

// Static with a guarded pointer, because the watcher may be destroyed while a rerun is awaited;
// the pointer is tested before the members are touched again.
QCoro::Task<void> TableWatcher::drive(QPointer<TableWatcher> self) {
  while (self) {
    // Cleared before the rerun starts, so a change arriving during it is noticed afterwards.
    self->again_ = false;
    // The copy keeps the rerun's captures alive even if the watcher goes.
    std::function<QCoro::Task<void>()> rerun = self->rerun_;
    QCoro::Task<void> running = rerun();
    co_await running;
    if (!self) co_return;
    if (!self->again_) break;
  }
  if (self) self->running_ = false;
}

}  // namespace quorvex
