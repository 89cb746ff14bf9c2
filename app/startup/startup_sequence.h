#pragma once
// The client's start: three named phases under the stage record, the
// single-instance lock, the settings migration, the window set-up, then the
// root view and, after its first frame, the attach sequence. A failure on
// that road ends in the start-up failure record and the error window. Also
// the orderly exit that stops the core before the process ends.
#include <qcoro/qcorotask.h>

#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/shared_task.h"
#include "foundation/port_audit.h"
#include "startup/attach_sequence.h"
#include "startup/instance_channel.h"
#include "diagnostics/startup_failure.h"
#include "startup/window_geometry.h"

class QWidget;

namespace quorvex {

class AppContext;

// The main window as start-up sees it.
struct StartupWindowPort {
  std::function<void(QSize size, QSize minimum, WindowPlacement placement)> setup;
  std::function<void()> show;
  std::function<void()> hide;
  // The primary display's work area and the displays.
  std::function<QSizeF()> screenSize;
  std::function<QList<DisplayInfo>()> displays;
  // The root view, built once the settings and profiles are read and before
  // the first frame hands over to the attach sequence.
  std::function<void()> buildRoot;
  // Whether the desktop shows a tray item now; none: assumed shown.
  std::function<bool()> trayHostPresent;
  QV_PORTS(setup, show, hide, screenSize, displays, buildRoot, trayHostPresent)
};

// The attach's visibility ports on the main window: "[window] shown" once
// shown, and a silent launch with no tray item shows the window all the same.
// The start-up coordinator and the core recovery, each made with its joins
// to the other and to start-up's control; the recovery hears of a crash.
// Once per context: the client's root makes them at the end of its
// constructor, the start-up sequence when it runs without one.
void installStartupServices(AppContext& context);

void joinAttachWindow(AttachPorts& attach, std::function<void()> show, std::function<void()> hide,
                      std::function<bool()> trayHostPresent);

enum class StartupRunOutcome { running, duplicate, failed };

class StartupSequence {
 public:
  StartupSequence(AppContext& context, StartupWindowPort window,
                  std::function<void(QString reason)> handleExit);
  // A start that makes its window late: `makeWindow` builds the window and
  // the client around it and answers the window's port. It runs once, when
  // the data folder is this start's and its settings are being written
  // (beside that work), or before a failure screen shows; a second start
  // that leaves never runs it. The start wires its own services right after
  // it, so they stand after the client's, as with a window made first.
  StartupSequence(AppContext& context, std::function<StartupWindowPort()> makeWindow,
                  std::function<void(QString reason)> handleExit);
  ~StartupSequence();

  QCoro::Task<StartupRunOutcome> run();

  // For a start that installs its message table late (it is read on a
  // worker meanwhile): `load` installs it, once, before the settings are
  // migrated (their notices are texts) or a failure is described, whichever
  // comes first.
  void setMessagesLoad(std::function<void()> load);

  // The orderly exit's own steps: no new recovery, the show channel closed,
  // the dirty-exit marker removed, the core stopped (at most 5 s).
  QCoro::Task<> shutdown();

  // Terminal exit after a start-up failure; outside terminal mode it exits at once.
  QCoro::Task<> runTerminalExit();
  bool isTerminalExitMode() const { return terminalMode_; }

 private:
  QCoro::Task<bool> configMigrationPhase();
  QCoro::Task<> failurePath(std::exception_ptr error);
  void wireServices();
  void makeWindowOnce();
  void loadMessagesOnce();
  void listenForSecondStarts();

  AppContext* context_;
  StartupWindowPort window_;
  std::function<StartupWindowPort()> makeWindow_;
  std::function<void()> loadMessages_;
  std::function<void(QString)> handleExit_;
  InstanceChannel channel_;
  // Where this start's channel opens, once its first window is up (empty:
  // no channel).
  QString channelFolder_;
  std::unique_ptr<QWidget> errorWindow_;
  std::optional<SharedTask<StartupFailureWriteOutcome>> failureRecordWrite_;
  bool terminalMode_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};


// The exit's core shutdown through the sequence; nothing before it stands.
QCoro::Task<> stopThroughStartup(StartupSequence* sequence);

}  // namespace quorvex
