/*
 * Tracks window moves and resizes, reads the geometry once it settles and hands it to the settings
 * ports. The work runs in coroutines and timers over one State: coroutines share its ownership and
 * timers hold it weakly. Each accepted move raises generation and sets dirty, and a position
 * reading is committed only if neither changed while it was being taken. A physical capture and a
 * flush each have one slot; when either ends, its watcher frees the slot and schedules a new
 * capture if dirty was set meanwhile.
 */
#include "shell/window/window_position.h"

#include <QPointer>
#include <QWidget>
#include <cmath>

#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "foundation/async/failure.h"

namespace quorvex {

// The catalogue's outcomes: persisted, saveAttemptedFailed, deadlineBeforeSave, disabledForClear.
using Outcome = WindowPositionFallbackSaveOutcome;

// Shared by the coordinator, its timers and its running coroutines. closed refuses new moves and
// resizes but lets the exit flush finish; disposed also stops later commits.
struct WindowPositionCoordinator::State {
  WindowPositionPorts ports;
  int generation = 0;
  bool dirty = false;
  bool closed = false;
  bool disposed = false;
  std::unique_ptr<Timer> moveTimer;
  std::unique_ptr<Timer> resizeTimer;
  // Stays set until the physical read really ends, even after its waiter timed out, so two reads
  // never overlap.
  std::optional<SharedTask<CaptureDecision>> inFlightCapture;
  std::optional<SharedTask<Outcome>> inFlightFlush;
  std::optional<SharedTask<Outcome>> exitFlush;
  Clock& clock() const { return ports.clock ? *ports.clock : appClock(); }
};

namespace {

using StatePtr = std::shared_ptr<WindowPositionCoordinator::State>;

void log(const QString& line) { appLog(QStringLiteral("[window-position] ") + line); }

// Wraps a shared handle in a Task that withBudget can take over; giving up on it ends one wait,
// while the shared work goes on for its other holders.
template <class T>
QCoro::Task<T> awaitShared(SharedTask<T> task) {
  co_return co_await task;
}

void commit(const StatePtr& s, const CaptureDecision& decision, const char* phase) {
  if (s->disposed || !decision) return;
  try {
    if (s->ports.commit) s->ports.commit(*decision);
  } catch (...) {
    log(QStringLiteral("provider commit failed during %1; retaining the previous value: ").arg(QLatin1String(phase)) +
        describeException(std::current_exception()));
  }
}

// The function is taken by value so that it lives in the coroutine frame for the whole capture. A
// missing or throwing port gives no decision, the same as a window with no usable position.
QCoro::Task<CaptureDecision> guardedCapture(std::function<QCoro::Task<CaptureDecision>()> capture) {
  try {
    if (!capture) co_return std::nullopt;
    co_return co_await capture();
  } catch (...) {
    log(QStringLiteral("injected capture failed; retaining last normal coordinates: ") +
        describeException(std::current_exception()));
    co_return std::nullopt;
  }
}

void scheduleCapture(const StatePtr& s, bool restart);

// The read is synchronous, so unlike the position it needs no generation check. A size of 800 × 0
// counts as valid in Qt but also as empty, and is refused.
void commitSize(const StatePtr& s, const char* phase) {
  if (s->disposed || !s->ports.captureSize) return;
  try {
    const std::optional<QSizeF> size = s->ports.captureSize();
    if (!size || !size->isValid() || size->isEmpty()) return;
    if (s->ports.commitSize) s->ports.commitSize(*size);
  } catch (...) {
    log(QStringLiteral("size capture failed during %1; retaining the previous value: ").arg(QLatin1String(phase)) +
        describeException(std::current_exception()));
  }
}

// The caller must have found inFlightCapture empty, since the slot is overwritten. The watcher
// takes its state and task as parameters because a coroutine lambda's captures die with the
// temporary lambda object.
SharedTask<CaptureDecision> startPhysicalCapture(const StatePtr& s) {
  SharedTask<CaptureDecision> capture = SharedTask<CaptureDecision>::start(guardedCapture(s->ports.capture));
  s->inFlightCapture = capture;
  // Its end frees the slot and lets a move seen meanwhile be captured.
  [](StatePtr state, SharedTask<CaptureDecision> task) -> QCoro::Task<> {
    (void)co_await task;
    if (state->inFlightCapture && state->inFlightCapture->sameAs(task)) state->inFlightCapture.reset();
    // A running flush is left alone here; its own watcher makes this check when it ends.
    if (!state->disposed && !state->closed && !state->inFlightFlush && state->dirty) scheduleCapture(state, false);
  }(s, capture);
  return capture;
}

// Example: a move sets generation to 1 and the settled capture starts with g = 1. A second move
// makes it 2 and sets dirty, so the first reading is dropped. The second move's timer then leads
// to a new capture, or the watcher does if the first is still busy.
QCoro::Task<> ordinaryCapture(StatePtr s) {
  if (s->disposed || s->closed || !s->dirty || s->inFlightFlush || s->inFlightCapture) co_return;
  const int g = s->generation;
  s->dirty = false;
  QCoro::Task<CaptureDecision> waiting = awaitShared(startPhysicalCapture(s));
  auto result = co_await withBudget(std::move(waiting), kCaptureTimeout, {}, s->clock());
  if (result.ok()) {
    if (!s->disposed && !s->closed && s->generation == g && !s->dirty) commit(s, *result.value, "ordinary move");
  } else if (result.timedOut() && !s->disposed && !s->closed && s->generation == g) {
    ++s->generation;  // the late result is stale now
    // Marks the position as still unsaved, so the watcher schedules a new capture once the stuck
    // one ends.
    s->dirty = true;
    log(QStringLiteral("ordinary capture timed out; its late result was invalidated and the physical gate stays "
                       "closed"));
  }
}

// With restart the wait begins again at each move, so a drag is read once it pauses for 300 ms;
// without it a wait already running is kept.
void scheduleCapture(const StatePtr& s, bool restart) {
  if (s->disposed || s->closed || !s->dirty) return;
  if (!restart && s->moveTimer && s->moveTimer->isActive()) return;
  const std::weak_ptr<WindowPositionCoordinator::State> weak = s;
  s->moveTimer = s->clock().startSingleShot(kMoveSettle, [weak] {
    if (auto state = weak.lock()) ordinaryCapture(state);
  });
}

QCoro::Task<Outcome> singleSave(StatePtr s, Budget budget) {
  if (budget.expired()) {
    log(QStringLiteral("absolute flush deadline elapsed before saveConfig could start; exit/hide continues without "
                       "a late write"));
    co_return Outcome::deadlineBeforeSave;
  }
  if (!s->ports.save) co_return Outcome::saveAttemptedFailed;
  QCoro::Task<bool> saving = s->ports.save();
  try {
    if (s->ports.cancelPendingSave) s->ports.cancelPendingSave();
  } catch (...) {
    log(QStringLiteral("cancelling pending preference debounce failed; continuing with explicit save"));
    log(QStringLiteral("the debounce cancel threw: ") + describeException(std::current_exception()));
  }
  auto result = co_await withBudget(std::move(saving), budget, [](BudgetResult<bool> late) {
    if (late.failed())
      log(QStringLiteral("saveConfig failed after flush deadline: ") + late.errorMessage);
    else if (!*late.value)
      log(QStringLiteral("saveConfig completed false after flush deadline"));
  });
  if (result.ok()) {
    if (*result.value) co_return Outcome::persisted;
    log(QStringLiteral("saveConfig returned false during flush"));
    co_return Outcome::saveAttemptedFailed;
  }
  if (result.timedOut())
    log(QStringLiteral("saveConfig exceeded the absolute flush deadline; exit/hide continues and the single save "
                       "remains in flight"));
  else
    log(QStringLiteral("saveConfig failed during flush: ") + result.errorMessage);
  co_return Outcome::saveAttemptedFailed;
}

// Waiting behind an older capture and taking a fresh one share the same 300 ms. If the wait takes
// 200, the fresh capture has 100 left, and about 200 of the 500 remain for the save.
QCoro::Task<Outcome> flush(StatePtr s) {
  const Budget budget = Budget::fromNow(kFlushBudget, s->clock());
  const Budget captureBudget = budget.capped(kFlushCaptureBudget);
  s->moveTimer.reset();
  ++s->generation;
  s->dirty = false;
  CaptureDecision decision;
  bool captureTimeLeft = true;
  if (s->inFlightCapture) {
    QCoro::Task<CaptureDecision> behind = awaitShared(*s->inFlightCapture);
    auto waited = co_await withBudget(std::move(behind), captureBudget, {});
    if (!waited.ok()) {
      log(QStringLiteral("flush capture budget expired behind an in-flight physical capture; saving last normal "
                         "coordinates"));
      captureTimeLeft = false;
    }
  }
  if (captureTimeLeft && !s->disposed && !captureBudget.expired() && !s->inFlightCapture) {
    const int h = ++s->generation;
    s->dirty = false;
    QCoro::Task<CaptureDecision> fresh = awaitShared(startPhysicalCapture(s));
    auto captured = co_await withBudget(std::move(fresh), captureBudget, {});
    if (!captured.ok()) {
      if (s->generation == h) ++s->generation;
      log(QStringLiteral("fresh flush capture exceeded its budget; saving last normal coordinates"));
    } else if (!s->disposed && s->generation == h && !s->dirty) {
      decision = *captured.value;
    }
  }
  // dispose may have run during the awaits above, and then neither geometry nor settings may be
  // written.
  if (s->disposed) co_return Outcome::disabledForClear;
  s->resizeTimer.reset();
  // Both commits come before the save, which would otherwise write the old geometry.
  commitSize(s, "flush");
  commit(s, decision, "flush");
  co_return co_await singleSave(s, budget);
}

// A caller arriving during a flush shares its result instead of starting a second save. A flush
// that is already done on return never takes the slot.
SharedTask<Outcome> startOrJoinFlush(const StatePtr& s) {
  if (s->inFlightFlush) return *s->inFlightFlush;
  SharedTask<Outcome> running = SharedTask<Outcome>::start(flush(s));
  if (running.isReady()) return running;
  s->inFlightFlush = running;
  [](StatePtr state, SharedTask<Outcome> task) -> QCoro::Task<> {
    try {
      (void)co_await task;
    } catch (...) {
      log(QStringLiteral("unexpected flush escape: ") + describeException(std::current_exception()));
    }
    if (state->inFlightFlush && state->inFlightFlush->sameAs(task)) state->inFlightFlush.reset();
    if (!state->disposed && !state->closed && state->dirty) scheduleCapture(state, false);
  }(s, running);
  return running;
}

QCoro::Task<Outcome> hideFlush(StatePtr s) {
  if (s->disposed) co_return Outcome::disabledForClear;
  if (s->closed) {
    if (!s->exitFlush) co_return Outcome::disabledForClear;
    co_return co_await *s->exitFlush;
  }
  co_return co_await startOrJoinFlush(s);
}

// Order matters: closed is set first so that no move or resize starts new work, then the flush
// starts or joins a running hide flush. Repeated calls skip this block and await the stored task.
QCoro::Task<Outcome> exitFlush(StatePtr s) {
  if (s->disposed) co_return Outcome::disabledForClear;
  if (!s->closed) {
    s->closed = true;
    ++s->generation;
    s->dirty = false;
    s->moveTimer.reset();
    s->exitFlush = startOrJoinFlush(s);
  }
  if (!s->exitFlush) co_return Outcome::disabledForClear;
  co_return co_await *s->exitFlush;
}

}  // namespace

std::function<QCoro::Task<CaptureDecision>()> windowPhysicalCapture(QWidget* window, WindowingBackend backend) {
  QPointer<QWidget> target(window);
  return [target, backend]() -> QCoro::Task<CaptureDecision> {
    return [](QPointer<QWidget> w, WindowingBackend b) -> QCoro::Task<CaptureDecision> {
      if (b != WindowingBackend::x11 || !w) co_return std::nullopt;
      if (w->isMaximized() || w->isMinimized() || w->isFullScreen()) co_return std::nullopt;
      // frameGeometry includes the window frame, and so does the position QWidget::move sets on
      // restore, so the two match.
      const QPointF at(w->frameGeometry().topLeft());
      if (!std::isfinite(at.x()) || !std::isfinite(at.y()) || at == QPointF(-32000, -32000)) co_return std::nullopt;
      co_return at;
    }(target, backend);
  };
}

std::function<std::optional<QSizeF>()> windowSizeCapture(QWidget* window) {
  QPointer<QWidget> target(window);
  return [target]() -> std::optional<QSizeF> {
    if (!target || target->isMaximized() || target->isMinimized() || target->isFullScreen()) return std::nullopt;
    // size() leaves the frame out, unlike the position above.
    return QSizeF(target->size());
  };
}

WindowPositionCoordinator::WindowPositionCoordinator(WindowPositionPorts ports) : state_(std::make_shared<State>()) {
  state_->ports = std::move(ports);
}

WindowPositionCoordinator::~WindowPositionCoordinator() { dispose(); }

// During a flush a move is only marked; the flush's watcher schedules the capture afterwards.
void WindowPositionCoordinator::onWindowMove() {
  if (state_->disposed || state_->closed) return;
  ++state_->generation;
  state_->dirty = true;
  if (!state_->inFlightFlush) scheduleCapture(state_, true);
}

void WindowPositionCoordinator::onWindowResized() {
  if (state_->disposed || state_->closed) return;
  const std::weak_ptr<State> weak = state_;
  state_->resizeTimer = state_->clock().startSingleShot(kMoveSettle, [weak] {
    if (auto state = weak.lock(); state && !state->closed) commitSize(state, "resize");
  });
}

QCoro::Task<WindowPositionFallbackSaveOutcome> WindowPositionCoordinator::flushForHide() { return hideFlush(state_); }
QCoro::Task<WindowPositionFallbackSaveOutcome> WindowPositionCoordinator::flushForExit() { return exitFlush(state_); }

// Coroutines still waiting keep State alive and see disposed when they wake; dropping the timers
// ends pending settles.
void WindowPositionCoordinator::dispose() {
  state_->disposed = true;
  state_->closed = true;
  ++state_->generation;
  state_->dirty = false;
  state_->moveTimer.reset();
  state_->resizeTimer.reset();
}


QCoro::Task<> flushPosition(WindowPositionCoordinator* positions, bool forExit) {
  if (!positions) co_return;
  if (forExit) {
    auto flushing = positions->flushForExit();
    co_await std::move(flushing);
  } else {
    auto flushing = positions->flushForHide();
    co_await std::move(flushing);
  }
}


}  // namespace quorvex
