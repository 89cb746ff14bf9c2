#include "state/update_tasks.h"

#include <utility>

#include "core/core_connect.h"
#include "core/core_connection.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "foundation/async/failure.h"

namespace quorvex {

GlobalRuntimeState::GlobalRuntimeState(Clock* clock) : state_(std::make_shared<State>()) {
  state_->clock = clock;
}

GlobalRuntimeState::~GlobalRuntimeState() {
  stopUpdateTasks();
}

void GlobalRuntimeState::startUpdateTasks(QList<UpdateTask> tasks) {
  if (tasks.isEmpty() || !startTime) {
    appLog(
        QStringLiteral("[update-tasks] rejected reason=%1 revision=%2 active=%3 taskCount=%4 "
                       "startTimeIsNull=%5")
            .arg(tasks.isEmpty() ? QStringLiteral("empty-tasks") : QStringLiteral("no-start-time"))
            .arg(state_->revision)
            .arg(state_->active ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(tasks.size())
            .arg(startTime ? QStringLiteral("false") : QStringLiteral("true")),
        LogLevel::warning);
    return;
  }
  state_->taskTimer.reset();
  state_->parked = {};
  const int revision = ++state_->revision;
  state_->active = true;
  auto failures = std::make_shared<QList<int>>(tasks.size(), 0);
  runRound(state_, revision, std::make_shared<QList<UpdateTask>>(std::move(tasks)), failures);
}

void GlobalRuntimeState::stopUpdateTasks() {
  state_->active = false;
  state_->taskTimer.reset();
  state_->parked = {};
}

void GlobalRuntimeState::holdUpdateTasks() { state_->held = true; }

void GlobalRuntimeState::releaseUpdateTasks() {
  state_->held = false;
  if (auto parked = std::exchange(state_->parked, {})) parked();
}

QCoro::Task<> GlobalRuntimeState::runRound(std::shared_ptr<State> state, int revision,
                                           std::shared_ptr<QList<UpdateTask>> tasks,
                                           std::shared_ptr<QList<int>> failures) {
  for (qsizetype i = 0; i < tasks->size(); ++i) {
    if (!state->active || state->revision != revision) co_return;
    std::exception_ptr error;
    try {
      QCoro::Task<> run = (*tasks)[i]();
      co_await std::move(run);
    } catch (...) {
      error = std::current_exception();
    }
    int& count = (*failures)[i];
    if (!error) {
      if (count != 0)
        appLog(QStringLiteral("[update-tasks] recovered revision=%1 task=%2 failures=%3")
                   .arg(revision)
                   .arg(i)
                   .arg(count));
      count = 0;
      continue;
    }
    ++count;
    const bool current = state->active && state->revision == revision;
    if (!current || count == 1 || count % 60 == 0) {
      QString line =
          QStringLiteral("[update-tasks] failed revision=%1 task=%2 state=%3 count=%4: %5")
              .arg(revision)
              .arg(i)
              .arg(current ? QStringLiteral("current") : QStringLiteral("retired"))
              .arg(count)
              .arg(describeException(error));
      // Exceptions carry no stack here; the first failure says so once.
      if (count == 1) line += QStringLiteral("\n(no stack)");
      appLog(line, LogLevel::warning);
    }
  }
  scheduleNext(state, revision, tasks, failures);
}

void GlobalRuntimeState::scheduleNext(const std::shared_ptr<State>& state, int revision,
                                      std::shared_ptr<QList<UpdateTask>> tasks,
                                      std::shared_ptr<QList<int>> failures) {
  if (!state->active || state->revision != revision) return;
  auto next = [weak = std::weak_ptr(state), revision, tasks, failures] {
    auto s = weak.lock();
    if (!s || !s->active || s->revision != revision) return;
    runRound(s, revision, tasks, failures);
  };
  if (state->held) {
    state->parked = std::move(next);
    return;
  }
  Clock& clock = state->clock ? *state->clock : appClock();
  state->taskTimer = clock.startSingleShot(kUpdateTaskPeriod, std::move(next));
}

// ---- ListenerSequencer -------------------------------------------------------

SessionToken ListenerSequencer::State::token() const {
  auto link = connection.lock();
  return link ? link->currentSessionToken() : SessionToken();
}

void ListenerSequencer::State::notify(Event event) const {
  for (const auto& listener : listeners) {
    try {
      listener(event);
    } catch (...) {
      // One listener's fault must not keep the event from the others.
      appLog(QStringLiteral("[update-tasks] listener threw: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
}

ListenerSequencer::ListenerSequencer(std::weak_ptr<CoreConnection> connection, Clock* clock)
    : state_(std::make_shared<State>()) {
  state_->connection = connection;
  state_->clock = clock;
  state_->start = [connection] { return startCoreListener(connection); };
  state_->stop = [connection] { return stopCoreListener(connection); };
}

void ListenerSequencer::setCalls(Call start, Call stop) {
  state_->start = std::move(start);
  state_->stop = std::move(stop);
}

void ListenerSequencer::addListener(std::function<void(Event)> listener) {
  state_->listeners.append(std::move(listener));
}

bool ListenerSequencer::hasValidReceipt() const {
  return state_->receipt && state_->receipt->first == state_->generation &&
         state_->receipt->second && state_->receipt->second == state_->token();
}

QCoro::Task<bool> ListenerSequencer::startListeners() {
  return runStart(state_);
}

QCoro::Task<bool> ListenerSequencer::runStart(std::shared_ptr<State> state) {
  const int generation = ++state->generation;
  const SessionToken token = state->token();
  Clock& clock = state->clock ? *state->clock : appClock();
  state->currentStart = std::make_pair(generation, clock.monotonicMs());
  state->notify(Event::starting);
  std::exception_ptr error;
  bool answer = false;
  try {
    QCoro::Task<bool> call = state->start();
    answer = co_await std::move(call);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error && answer && state->generation == generation && token && state->token() == token)
    state->receipt = std::make_pair(generation, token);
  if (state->currentStart && state->currentStart->first == generation) state->currentStart.reset();
  state->notify(Event::settled);
  if (error) std::rethrow_exception(error);
  co_return answer;
}

QCoro::Task<bool> ListenerSequencer::stopListeners() {
  ++state_->generation;
  state_->currentStart.reset();
  state_->notify(Event::stopping);
  return state_->stop();
}

// ---- KeyedThrottle -------------------------------------------------------------

bool KeyedThrottle::call(FunctionTag key, std::function<void()> action, bool leading,
                         std::chrono::milliseconds window) {
  if (pending_.count(key)) return true;
  if (leading) {
    pending_[key] = clock().startSingleShot(window, [this, key] { pending_.erase(key); });
    action();
  } else {
    pending_[key] = clock().startSingleShot(window, [this, key, action = std::move(action)] {
      auto keep = std::move(pending_[key]);
      pending_.erase(key);
      action();
    });
  }
  return false;
}

}  // namespace quorvex
