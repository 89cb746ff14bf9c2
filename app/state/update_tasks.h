#pragma once
// What the controller's start and stop stand on: the once-a-second update
// tasks while the proxy runs, the sequencer of the core's listener start
// and stop, and the per-key throttle.
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/core_session.h"
#include "foundation/async/clock.h"
#include "models/enums/settings_enums.h"

namespace quorvex {

class CoreConnection;

inline constexpr std::chrono::milliseconds kUpdateTaskPeriod{1000};

// Process-wide run state: when the proxy was started, the update tasks'
// revision and timer, and whether the core still needs its first setup.
class GlobalRuntimeState {
 public:
  using UpdateTask = std::function<QCoro::Task<>()>;

  explicit GlobalRuntimeState(Clock* clock = nullptr);
  ~GlobalRuntimeState();

  std::optional<qint64> startTime;  // wall time in ms

  int revision() const { return state_->revision; }
  bool active() const { return state_->active; }

  // Starts a new revision of the tasks; refused (logged) without a start
  // time or without tasks.
  void startUpdateTasks(QList<UpdateTask> tasks);
  void stopUpdateTasks();
  // While held (a window hidden for a while: nothing shows the figures), a
  // finished round arms no next one; the release runs the parked round at
  // once. A stop or a new start drops what was parked.
  void holdUpdateTasks();
  void releaseUpdateTasks();
  bool updateTasksHeld() const { return state_->held; }

 private:
  struct State {
    Clock* clock = nullptr;
    int revision = 0;
    bool active = false;
    bool held = false;
    std::function<void()> parked;
    std::unique_ptr<Timer> taskTimer;
  };
  static QCoro::Task<> runRound(std::shared_ptr<State> state, int revision,
                                std::shared_ptr<QList<UpdateTask>> tasks,
                                std::shared_ptr<QList<int>> failures);
  static void scheduleNext(const std::shared_ptr<State>& state, int revision,
                           std::shared_ptr<QList<UpdateTask>> tasks,
                           std::shared_ptr<QList<int>> failures);
  std::shared_ptr<State> state_;
};

// The core's listener start and stop, in order: every call advances the
// generation, so a start that answers after a stop is no receipt.
class ListenerSequencer {
 public:
  enum class Event { starting, settled, stopping };
  using Call = std::function<QCoro::Task<bool>()>;

  // The calls default to startListener / stopListener on `connection`.
  ListenerSequencer(std::weak_ptr<CoreConnection> connection, Clock* clock = nullptr);
  void setCalls(Call start, Call stop);

  QCoro::Task<bool> startListeners();
  QCoro::Task<bool> stopListeners();

  int generation() const { return state_->generation; }
  bool hasValidReceipt() const;
  bool startInFlight() const { return state_->currentStart.has_value(); }
  void addListener(std::function<void(Event)> listener);

 private:
  struct State {
    std::weak_ptr<CoreConnection> connection;
    Clock* clock = nullptr;
    Call start;
    Call stop;
    int generation = 0;
    std::optional<std::pair<int, qint64>> currentStart;
    std::optional<std::pair<int, SessionToken>> receipt;
    QList<std::function<void(Event)>> listeners;
    SessionToken token() const;
    void notify(Event event) const;
  };
  static QCoro::Task<bool> runStart(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// At most one run per key and window; a call inside the window is dropped.
class KeyedThrottle {
 public:
  explicit KeyedThrottle(Clock* clock = nullptr) : clock_(clock) {}
  // True when the call was dropped because the key's window is open.
  bool call(FunctionTag key, std::function<void()> action, bool leading = false,
            std::chrono::milliseconds window = std::chrono::milliseconds(600));
  void cancel(FunctionTag key) { pending_.erase(key); }
  bool isPending(FunctionTag key) const { return pending_.count(key) != 0; }

 private:
  Clock& clock() const { return clock_ ? *clock_ : appClock(); }
  Clock* clock_;
  std::map<FunctionTag, std::unique_ptr<Timer>> pending_;
};

}  // namespace quorvex
