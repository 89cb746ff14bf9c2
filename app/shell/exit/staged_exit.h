#pragma once
// Every way out of the client ends here: back-or-exit hides the window
// (minimize-on-exit, while a tray host shows the way back) or runs the one
// staged exit; Ctrl+Q always runs it. The staged exit flushes the window
// position, shows the safe-exit screen, clears the system proxy this client
// set (4 s), stops the core (6 s), removes the tray (2 s), closes the
// runtime log (500 ms), deletes the clean-exit marker (200 ms) and ends the
// process with status 0. A 12 s fallback ends the process regardless.
//
//   StagedExit exit(ports);
//   window.setCloseInterceptor([&](const QString& label) { exit.backOrExit(label); });
//   tray "exit" / SIGTERM / session end:  exit.handleExit();
#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/port_audit.h"
#include "shell/navigation/back_dispatch.h"

namespace quorvex {

class Clock;
class SupportChatManager;

struct StagedExitPorts {
  // The start-up recovery stops retrying (failures ignored).
  std::function<void()> recoveryExiting;
  // The position coordinator's terminal flush; none: the coordinator
  // cannot be read, and stage 1 runs the fallback save instead.
  std::function<QCoro::Task<>()> flushPositionForExit;
  std::function<QCoro::Task<>()> flushPositionForHide;
  // The single bounded settings save (at most 500 ms).
  std::function<QCoro::Task<bool>()> fallbackConfigSave;
  std::function<void()> showWindow;
  std::function<void()> hideWindow;
  std::function<void()> pushSafeExitScreen;
  // Clears the desktop proxy this client set; none without the service.
  std::function<QCoro::Task<bool>()> clearSystemProxy;
  std::function<QCoro::Task<>()> shutdownCore;
  std::function<QCoro::Task<>()> removeProxyOwnerMarker;
  std::function<QCoro::Task<>()> destroyTray;
  std::function<QCoro::Task<>()> closeRuntimeLog;
  // The support folder once known.
  std::function<std::optional<QString>()> supportDir;
  // The customer-service chat, whose activity marker goes with the exit.
  const SupportChatManager* support = nullptr;
  std::function<bool()> minimizeOnExit;
  // Whether the desktop shows the tray item; none: the session bus's
  // status-notifier watcher is followed.
  std::function<bool()> trayHostPresent;
  std::function<bool()> backBlocked;
  // Asked before a quit the user started (never before a signal's or the
  // session's); false keeps the client running.
  std::function<QCoro::Task<bool>()> confirmQuit;
  ExitHooks hooks;
  // Ends the process; default: the event loop ends with the status.
  std::function<void(int status)> exitProcess;
  // Ends the process at once (the fallback); default: _exit.
  std::function<void(int status)> hardExit;
  Clock* clock = nullptr;
  QV_PORTS(recoveryExiting, flushPositionForExit, flushPositionForHide, fallbackConfigSave,
           showWindow, hideWindow, pushSafeExitScreen, clearSystemProxy, shutdownCore,
           removeProxyOwnerMarker, destroyTray, closeRuntimeLog, supportDir,
           minimizeOnExit, backBlocked, confirmQuit, exitProcess, hardExit, trayHostPresent)
};

inline constexpr std::chrono::milliseconds kSafeExitPaint{80};
inline constexpr std::chrono::milliseconds kNetworkRestoreBudget{4000};
inline constexpr std::chrono::milliseconds kCoreKillBudget{6000};
inline constexpr std::chrono::milliseconds kTrayCleanupBudget{2000};
inline constexpr std::chrono::milliseconds kLogCloseBudget{500};
inline constexpr std::chrono::milliseconds kMarkerDeleteBudget{200};
inline constexpr std::chrono::milliseconds kHardExitFallback{12000};

class StagedExit {
 public:
  explicit StagedExit(StagedExitPorts ports);
  ~StagedExit();

  // Close, Ctrl+W and back at the home root; the quit shortcut's label quits.
  QCoro::Task<> backOrExit(QString label);
  // Esc, Alt+Left or the back button with no page left to close: hides to
  // the tray where one shows the way back, otherwise nothing. Never quits.
  QCoro::Task<> backAtRoot(QString label);
  // Single-flight: every call shares the first sequence.
  QCoro::Task<> handleExit();
  // The same after the user's quit is confirmed (the tray's quit).
  QCoro::Task<> quitByUser();
  bool exitInFlight() const;
  // The two steps that end the process, for a host that must go on running
  // after the exit (a test); the ports' own otherwise.
  void endProcessWith(std::function<void(int status)> exitProcess, std::function<void(int status)> hardExit);

  // Shared with the running sequence, which may outlive this object.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The desktop session ending (the session manager's commit request) runs
// the staged exit too.
void exitWithTheSession(StagedExit* exit);

// "last_run.alive" (and the customer-service marker) of `supportDir`; never throws.
QCoro::Task<> deleteExitMarkers(std::optional<QString> supportDir,
                                std::optional<QString> supportActivityMarker);

}  // namespace quorvex
