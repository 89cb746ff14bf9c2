/*
 * Decides whether a close or back request hides the window, quits or does nothing, and runs the
 * shutdown when it quits. Requests pass through the guarded wrappers to the step functions, and
 * those that end the client meet in startOrJoin, which keeps one shared exitSequence. That
 * sequence saves the position, shows the exit page, clears the proxy, stops the core, removes the
 * tray, closes the log and deletes the markers, in that order. A failing or slow stage is logged
 * or passed over so that the next one still runs. The coroutines hold the State by shared_ptr, so
 * it lives across their suspensions.
 */
#include "shell/exit/staged_exit.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QDir>
#include <QFile>

#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "shell/main_window.h"
#include "shell/tray/tray_event_format.h"
#include "shell/tray/tray_host.h"
#include "foundation/async/failure.h"
#include "support/support_services.h"

namespace quorvex {

// inFlight is set by the first exit and not cleared afterwards, so it also means "an exit has
// begun". The fallback timer lives here so that it stays armed between the steps.
struct StagedExit::State {
  StagedExitPorts ports;
  std::optional<SharedTask<void>> inFlight;
  std::unique_ptr<Timer> fallback;
  std::unique_ptr<TrayHostWatcher> trayHost;
  Clock& clock() const { return ports.clock ? *ports.clock : appClock(); }
};

namespace {

QString markerPath(const QString& supportDir) {
  return supportDir + QStringLiteral("/runtime_logs/last_run.alive");
}

// Plain synchronous code, because the hard-exit fallback must finish it before the process ends
// and cannot await. Either path may be absent and is then skipped; errors are logged and not
// passed on.
void deleteMarkersNow(const std::optional<QString>& supportDir,
                      const std::optional<QString>& activityMarker) {
  try {
    if (activityMarker && QFile::exists(*activityMarker)) QFile::remove(*activityMarker);
    if (supportDir) {
      QDir().mkpath(*supportDir + QStringLiteral("/runtime_logs"));
      if (QFile::exists(markerPath(*supportDir))) QFile::remove(markerPath(*supportDir));
    }
  } catch (...) {
    appLog(QStringLiteral("[exit] removing the support markers failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

// QCoro tasks start when they are created, so both are already running when this waits for them in
// turn. Steps of 0.5 s and 3 s take about 3 s together, not 3.5 s.
QCoro::Task<> awaitBoth(QCoro::Task<> first, QCoro::Task<> second) {
  co_await first;
  co_await second;
}

// Saves at most once. An empty function returns at once, and neither a timeout nor a false result
// leads to a second try, since the first write may still land.
QCoro::Task<> runFallbackSave(std::function<QCoro::Task<bool>()> save) {
  if (!save) co_return;
  QCoro::Task<bool> saving = save();
  // The log-close budget is reused here for its 500 ms; the timeout message below repeats that
  // number as text, so the two must change together.
  auto result = co_await withBudget(std::move(saving), kLogCloseBudget, {});
  if (result.timedOut())
    appLog(QStringLiteral("[window-position] terminal-exit provider-read fallback legacy save timed out "
                          "after 500 ms; not retrying because the write may still complete"));
  else if (result.failed() || !*result.value)
    appLog(QStringLiteral("[window-position] terminal-exit provider-read fallback legacy save returned "
                          "false; continuing without retry"));
}

// Turns a task with a bool result into one without, to fit the step type that runLogged takes.
QCoro::Task<> discardResult(QCoro::Task<bool> task) { (void)co_await task; }

// A stage's step: its failure is logged after `prefix` and the exit goes on.
QCoro::Task<> runLogged(std::function<QCoro::Task<>()> step, QString prefix) {
  // An absent port counts as a step already done, so callers can pass it on unchecked.
  if (!step) co_return;
  try {
    co_await step();
  } catch (...) {
    appLog(prefix + describeException(std::current_exception()), LogLevel::warning);
  }
}

// The tray's removal: a failure is the tray's own worker_error event line.
QCoro::Task<> removeTray(std::function<QCoro::Task<>()> step) {
  // Unlike the other step runners this one does not test for an empty function; exitSequence does
  // so before the call. The call stands inside the try, so a throw before the first suspension is
  // caught too.
  try {
    QCoro::Task<> removing = step();
    co_await std::move(removing);
  } catch (...) {
    logTrayDiagnosticEvent(QVariantMap{{QStringLiteral("event"), QStringLiteral("worker_error")},
                                       {QStringLiteral("detail"), QStringLiteral("exit cleanup wait failed; continuing exit")},
                                       {QStringLiteral("error"), describeException(std::current_exception())}});
  }
}

QCoro::Task<> runIgnoringErrors(std::function<QCoro::Task<>()> step) {
  if (!step) co_return;
  try {
    co_await step();
  } catch (...) {
    appLog(QStringLiteral("[exit] step failed (the exit goes on): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

// By default this only asks the event loop to end, so control returns to the caller and the rest
// of the program can still unwind.
void endProcess(const StagedExitPorts& ports, int status) {
  if (ports.exitProcess)
    ports.exitProcess(status);
  else
    QCoreApplication::exit(status);
}

// ports refers into the state, which the by-value parameter keeps alive to the end. Functions
// replaced through endProcessWith while this runs are therefore seen when the last step reads
// them.
QCoro::Task<> exitSequence(std::shared_ptr<StagedExit::State> state) {
  const StagedExitPorts& ports = state->ports;
  // 1. No more start-up recovery.
  try {
    if (ports.recoveryExiting) ports.recoveryExiting();
  } catch (...) {
    appLog(QStringLiteral("[exit] stopping start-up recovery failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  // 2. The process ends within 12 s whatever happens below. The timer
  // stays armed after the last step; it goes only with the exit itself.
  std::weak_ptr<StagedExit::State> held = state;
  // The state owns this timer, so the lambda holds it weakly to avoid a cycle. The paint pause and
  // the stage budgets below come to 80 + 4000 + 6000 + 2000 + 500 + 200 = 12780 ms, so a run that
  // uses up all of them is ended here first.
  state->fallback = state->clock().startSingleShot(kHardExitFallback, [held] {
    auto state = held.lock();
    if (!state) return;
    appLog(QStringLiteral("[exit] hard-exit fallback fired"), LogLevel::warning);
    const StagedExitPorts& p = state->ports;
    try {
      // The markers have to go now: ::_exit runs no destructors and no further events, so nothing
      // after it could remove them.
      deleteMarkersNow(p.supportDir ? p.supportDir() : std::nullopt,
                       p.support ? p.support->activityMarker : std::nullopt);
    } catch (...) {
      appLog(QStringLiteral("[exit] reading the support markers failed: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
    if (p.hardExit)
      p.hardExit(0);
    else
      ::_exit(0);
  });
  // 3. The terminal position flush (bounded by its own budget).
  bool needFallbackSave = false;
  // A missing port and a failed flush differ. With no port nothing was written, so the one
  // fallback save is due in stage 1; a flush that started and threw may have written already, so
  // it gets no second save.
  if (!ports.flushPositionForExit) {
    appLog(QStringLiteral("[window-position] terminal exit flush provider read failed; the single "
                          "bounded legacy save will run in Stage 1: no position coordinator"));
    needFallbackSave = true;
  } else {
    try {
      co_await ports.flushPositionForExit();
    } catch (...) {
      appLog(QStringLiteral("[window-position] started terminal exit flush failed; not retrying to avoid "
                            "a double write: ") +
             describeException(std::current_exception()));
    }
  }
  // Asked only after the flush, so it reflects the state at the moment the page would be pushed. A
  // check that throws counts as false, and the page is shown.
  const bool terminal = [&] {
    try {
      return ports.hooks.isTerminal && ports.hooks.isTerminal();
    } catch (...) {
      appLog(QStringLiteral("[exit] terminal check failed (taken as not terminal): ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
      return false;
    }
  }();
  // 4. The safe-exit screen, unless the error screen owns the session.
  if (!terminal) {
    try {
      // The window may be hidden in the tray, so it is brought up before the page is pushed.
      if (ports.showWindow) ports.showWindow();
      if (ports.pushSafeExitScreen) ports.pushSafeExitScreen();
    } catch (...) {
      appLog(QStringLiteral("[exit] showing the safe-exit screen failed: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
  // 5. Let it paint.
  co_await state->clock().sleep(kSafeExitPaint);
  // 6. Stage 1: network restore.
  // Named tasks: both start here and run side by side.
  std::function<QCoro::Task<bool>()> save = needFallbackSave ? ports.fallbackConfigSave : nullptr;
  QCoro::Task<> saving = runFallbackSave(save);
  // Left empty when there is no proxy port; runLogged then finishes at once and the stage waits
  // for the save alone.
  std::function<QCoro::Task<>()> clear;
  if (ports.clearSystemProxy)
    clear = [clearProxy = ports.clearSystemProxy]() -> QCoro::Task<> { return discardResult(clearProxy()); };
  QCoro::Task<> clearing = runLogged(clear, QStringLiteral("[exit] stopProxy threw: "));
  QCoro::Task<> stage1Steps = awaitBoth(std::move(saving), std::move(clearing));
  // Running out of time is a result, not an exception: it is logged below and the exit moves on to
  // the core.
  auto stage1 = co_await withBudget(std::move(stage1Steps), kNetworkRestoreBudget, {}, state->clock());
  const bool stage1Done = stage1.ok();
  if (!stage1Done)
    appLog(QStringLiteral("[exit] stage1 (network restore) deadline: ") +
               (stage1.timedOut() ? QStringLiteral("timed out after 4000 ms") : stage1.errorMessage),
           LogLevel::warning);
  // 7. Stage 2: the core; the owner marker goes only after the proxy was cleared.
  std::function<QCoro::Task<>()> removeMarker = stage1Done ? ports.removeProxyOwnerMarker : nullptr;
  // Stopping the core and removing the owner marker run side by side under the one 6 s budget. If
  // stage 1 missed its deadline, removeMarker is empty and the marker stays.
  QCoro::Task<> stopping = runLogged(ports.shutdownCore, QStringLiteral("[exit] core destroy error: "));
  QCoro::Task<> unmarking = runIgnoringErrors(removeMarker);
  QCoro::Task<> stage2Steps = awaitBoth(std::move(stopping), std::move(unmarking));
  auto stage2 = co_await withBudget(std::move(stage2Steps), kCoreKillBudget, {}, state->clock());
  if (!stage2.ok())
    appLog(QStringLiteral("[exit] stage2 (core kill) deadline: ") +
               (stage2.timedOut() ? QStringLiteral("timed out after 6000 ms") : stage2.errorMessage),
           LogLevel::warning);
  // 8. The tray.
  if (ports.destroyTray) {
    QCoro::Task<> tray = removeTray(ports.destroyTray);
    (void)co_await withBudget(std::move(tray), kTrayCleanupBudget, {}, state->clock());
  }
  // 9-10. The last line, then the runtime log.
  appLog(QStringLiteral("exit"));
  if (ports.closeRuntimeLog) {
    QCoro::Task<> closing = runIgnoringErrors(ports.closeRuntimeLog);
    (void)co_await withBudget(std::move(closing), kLogCloseBudget, {}, state->clock());
  }
  // 11. The clean-exit marker.
  const std::optional<QString> supportDir = ports.supportDir ? ports.supportDir() : std::nullopt;
  const std::optional<QString> activity = ports.support ? ports.support->activityMarker : std::nullopt;
  QCoro::Task<> deleting = deleteExitMarkers(supportDir, activity);
  (void)co_await withBudget(std::move(deleting), kMarkerDeleteBudget, {}, state->clock());
  // 12.
  endProcess(ports, 0);
}

QCoro::Task<> startOrJoin(std::shared_ptr<StagedExit::State> state) {
  // A second request, such as the tray's exit while a window close is already shutting down, finds
  // inFlight set and waits for the same sequence instead of starting another.
  if (!state->inFlight) state->inFlight = SharedTask<void>::start(exitSequence(state));
  SharedTask<void> shared = *state->inFlight;
  co_await shared;
}

}  // namespace

QCoro::Task<> deleteExitMarkers(std::optional<QString> supportDir,
                                std::optional<QString> supportActivityMarker) {
  // There is no suspension point, so the files are dealt with by the time the caller receives the
  // task.
  deleteMarkersNow(supportDir, supportActivityMarker);
  co_return;
}

StagedExit::StagedExit(StagedExitPorts ports) : state_(std::make_shared<State>()) {
  state_->ports = std::move(ports);
  if (!state_->ports.trayHostPresent) {
    state_->trayHost = std::make_unique<TrayHostWatcher>();
    // The raw pointer is good as long as the port is, since the same State owns both the watcher
    // and the function. A port given by the caller is kept, and no watcher is made.
    state_->ports.trayHostPresent = [host = state_->trayHost.get()] { return host->present(); };
  }
}

StagedExit::~StagedExit() = default;

bool StagedExit::exitInFlight() const { return state_->inFlight.has_value(); }

// Empty functions bring back the defaults, QCoreApplication::exit and ::_exit.
void StagedExit::endProcessWith(std::function<void(int status)> exitProcess,
                                std::function<void(int status)> hardExit) {
  state_->ports.exitProcess = std::move(exitProcess);
  state_->ports.hardExit = std::move(hardExit);
}

QCoro::Task<> StagedExit::handleExit() { return startOrJoin(state_); }

namespace {

// A running exit needs no second answer.
QCoro::Task<bool> userAgrees(std::shared_ptr<StagedExit::State> state) {
  // Answers yes without asking when an exit is running or no question is set; quitSteps then joins
  // or starts the sequence.
  if (state->inFlight || !state->ports.confirmQuit) co_return true;
  auto asking = state->ports.confirmQuit();
  co_return co_await std::move(asking);
}

QCoro::Task<> quitSteps(std::shared_ptr<StagedExit::State> state) {
  const bool agreed = co_await userAgrees(state);
  if (!agreed) {
    appLog(QStringLiteral("[exit] quit cancelled: unsaved text stays"));
    co_return;
  }
  co_await startOrJoin(state);
}

// The position is flushed before the window is hidden, and a failed flush does not stop the
// hiding. As in the exit, only a missing flush port leads to the fallback save.
QCoro::Task<> hideToTray(std::shared_ptr<StagedExit::State> state) {
  const StagedExitPorts& ports = state->ports;
  if (!ports.flushPositionForHide) {
    appLog(QStringLiteral("[window-position] hide flush provider read failed; trying the single legacy "
                          "config save: no position coordinator"));
    co_await runFallbackSave(ports.fallbackConfigSave);
  } else {
    try {
      co_await ports.flushPositionForHide();
    } catch (...) {
      appLog(QStringLiteral("[window-position] started hide flush escaped unexpectedly; not retrying to "
                            "avoid a double write: ") +
             describeException(std::current_exception()));
    }
  }
  if (ports.hideWindow) ports.hideWindow();
}

QCoro::Task<> backOrExitSteps(std::shared_ptr<StagedExit::State> state, QString label) {
  const StagedExitPorts& ports = state->ports;
  const ExitHooks& hooks = ports.hooks;
  // The order of these tests matters. The terminal screen comes first and takes even the quit
  // shortcut; the quit label comes next, so backBlocked and minimizeOnExit cannot hold it up. With
  // both clear, "title-bar-close" hides the window if minimizing is on and a tray host is present,
  // and quits otherwise. Unset ports count as false.
  if (hooks.isTerminal && hooks.isTerminal()) {
    if (hooks.runTerminalExit) hooks.runTerminalExit();
    co_return;
  }
  if (label == QLatin1String(kQuitIntentLabel)) {
    co_await quitSteps(state);
    co_return;
  }
  if (state->inFlight) {
    appLog(QStringLiteral("[back-nav] back-or-exit ignored: exit already in flight"));
    co_return;
  }
  if (ports.backBlocked && ports.backBlocked()) co_return;
  if (!(ports.minimizeOnExit && ports.minimizeOnExit())) {
    co_await quitSteps(state);
    co_return;
  }
  // A hidden window without a tray item could never be brought back.
  if (!(ports.trayHostPresent && ports.trayHostPresent())) {
    appLog(QStringLiteral("[exit] no tray host to return from; closing quits"));
    co_await quitSteps(state);
    co_return;
  }
  (void)label;
  co_await hideToTray(state);
}

// Back with nothing behind it never ends the client: it hides the window
// where a tray item brings it back, and otherwise does nothing.
QCoro::Task<> backAtRootSteps(std::shared_ptr<StagedExit::State> state, QString label) {
  const StagedExitPorts& ports = state->ports;
  // The same tests as for a close, but with no way to a quit: a missing tray host leaves the
  // window as it is.
  if (state->inFlight) co_return;
  if (ports.backBlocked && ports.backBlocked()) co_return;
  if (!(ports.trayHostPresent && ports.trayHostPresent())) {
    appLog(QStringLiteral("[back-nav] %1: nothing behind the first page; the window stays").arg(label));
    co_return;
  }
  co_await hideToTray(state);
}

QCoro::Task<> backOrExitGuarded(std::shared_ptr<StagedExit::State> state, QString label) {
  // Named, not temporaries of the co_await: the compiler destroyed those twice.
  std::function<QCoro::Task<>()> steps = [state, label]() { return backOrExitSteps(state, label); };
  QCoro::Task<BackDispatchOutcome> dispatch = dispatchBackPressGuarded(label, std::move(steps));
  (void)co_await std::move(dispatch);
}

QCoro::Task<> backAtRootGuarded(std::shared_ptr<StagedExit::State> state, QString label) {
  // The lambda is not a coroutine itself. It passes copies of the state and label to one, so the
  // running steps do not depend on the lambda's captures.
  std::function<QCoro::Task<>()> steps = [state, label]() { return backAtRootSteps(state, label); };
  QCoro::Task<BackDispatchOutcome> dispatch = dispatchBackPressGuarded(label, std::move(steps));
  (void)co_await std::move(dispatch);
}

}  // namespace

QCoro::Task<> StagedExit::backOrExit(QString label) { return backOrExitGuarded(state_, std::move(label)); }

QCoro::Task<> StagedExit::backAtRoot(QString label) { return backAtRootGuarded(state_, std::move(label)); }

// Skips the blocked, minimize and tray tests of backOrExit; only the confirmation can stop it.
QCoro::Task<> StagedExit::quitByUser() { return quitSteps(state_); }

// Does nothing without a GUI application. The connection belongs to the application and keeps a
// raw pointer, so exit must outlive any session-end request.
void exitWithTheSession(StagedExit* exit) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return;
  QObject::connect(app, &QGuiApplication::commitDataRequest, app, [exit](QSessionManager&) {
    appLog(QStringLiteral("[exit] the desktop session is ending"));
    // The user is not asked here. The task is dropped, but a QCoro coroutine runs on without
    // anyone awaiting it.
    exit->handleExit();
  });
}

}  // namespace quorvex
