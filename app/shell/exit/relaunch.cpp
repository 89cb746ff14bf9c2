/*
 * Ends the desktop app, on request after starting a second copy of it. The steps that touch the
 * process come in through ports; a restart runs as start, short pause, notice, orderly exit, with
 * a forced exit if the orderly one throws. The button guard lets one such flow run at a time and
 * reports busy around it.
 */
#include "shell/exit/relaunch.h"

#include <QCoreApplication>
#include <QProcess>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex {

RelaunchPorts desktopRelaunchPorts(std::function<QCoro::Task<>()> handleExit) {
  RelaunchPorts ports;
  ports.handleExit = std::move(handleExit);
  ports.executablePath = QCoreApplication::applicationFilePath();
  // The path is copied into the function, and the new process gets no arguments, whatever this one
  // was started with.
  ports.startAgain = [path = ports.executablePath](QString* error) {
    QProcess process;
    process.setProgram(path);
    process.setArguments({});
    const bool ok = process.startDetached();
    if (!ok && error) *error = process.errorString();
    return ok;
  };
  // _Exit ends the process at once, without static destructors or atexit handlers.
  ports.exitProcess = [](int code) { std::_Exit(code); };
  ports.notice = [](QString text) { showToast(text); };
  return ports;
}

namespace {

// A missing handleExit is turned into a failure too, so it ends in the forced exit like one that
// throws. When handleExit returns normally nothing is forced.
QCoro::Task<> exitOrForce(RelaunchPorts ports, QString tag) {
  std::optional<QString> failure;
  try {
    if (!ports.handleExit) throw std::runtime_error("no exit");
    QCoro::Task<> exit = ports.handleExit();
    co_await std::move(exit);
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  if (failure) {
    appLog(QStringLiteral("[app-relauncher] %1 threw: %2 (forcing exit)").arg(tag, *failure), LogLevel::warning);
    if (ports.exitProcess) ports.exitProcess(0);
  }
}

}  // namespace

QCoro::Task<> closeOnly(RelaunchPorts ports) {
  appLog(QStringLiteral("[app-relauncher] close-only (no relaunch) requested"));
  QCoro::Task<> exit = exitOrForce(std::move(ports), QStringLiteral("closeOnly handleExit"));
  co_await std::move(exit);
}

QCoro::Task<> restartDesktopApp(RelaunchPorts ports) {
  appLog(QStringLiteral("[app-relauncher] desktop restart via Process.start(%1, [], detached)").arg(ports.executablePath));
  QString error;
  // The new copy is started before this one exits; a failed start is logged and the exit goes on
  // all the same.
  const bool started = ports.startAgain && ports.startAgain(&error);
  if (!started)
    appLog(QStringLiteral("[app-relauncher] Process.start failed: %1 (degrading to exit-only; user will manually "
                          "reopen)")
               .arg(error.isEmpty() ? QStringLiteral("not started") : error),
           LogLevel::warning);
  co_await appClock().sleep(std::chrono::milliseconds(100));
  if (ports.notice)
    ports.notice(localizedMessage(QStringLiteral("Restarting the app; if it does not start by itself, double-click "
                                                 "the desktop icon"),
                                  QStringLiteral("gateRestartNotice")));
  QCoro::Task<> exit = exitOrForce(std::move(ports), QStringLiteral("handleExit"));
  co_await std::move(exit);
}

void RelaunchButtonGuard::press(bool closeOnlyWanted, std::function<void(bool busy)> onBusy) {
  if (*busy_) return;
  *busy_ = true;
  if (onBusy) onBusy(true);
  // The coroutine already runs when run() returns and goes on after the task object is dropped. It
  // gets its own copies and shares busy_, so it does not depend on the guard still being there.
  QCoro::Task<> task = run(ports_, closeOnlyWanted, busy_, std::move(onBusy));
  Q_UNUSED(task);
}

QCoro::Task<> RelaunchButtonGuard::run(RelaunchPorts ports, bool closeOnlyWanted, std::shared_ptr<bool> busy,
                                       std::function<void(bool)> onBusy) {
  if (closeOnlyWanted) {
    QCoro::Task<> t = closeOnly(std::move(ports));
    co_await std::move(t);
  } else {
    QCoro::Task<> t = restartDesktopApp(std::move(ports));
    co_await std::move(t);
  }
  *busy = false;
  if (onBusy) onBusy(false);
}

}  // namespace quorvex
