#pragma once
// The running core program: a QProcess started without a shell and with one
// argument, kept for as long as the core should run. Stopping it sends
// SIGTERM and, when the core is still there after a grace period, SIGKILL;
// nothing ever waits for it on the interface thread. A stopped process stays
// with the reaper until it has really gone.
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"

class QProcess;

namespace quorvex {

class AppContext;

inline constexpr std::chrono::milliseconds kCoreKillGrace{5000};

class CoreProcess : public QObject, public std::enable_shared_from_this<CoreProcess> {
  Q_OBJECT

 public:
  // Starts `executable` with the single argument `argument`, the client's
  // environment and working folder, standard streams connected (standard
  // input is never written). `onSpawned` runs with the process id before
  // anything else can happen on the event loop. Fails with
  // ProcessStartError (carrying the OS error code when one is known).
  static QCoro::Task<std::shared_ptr<CoreProcess>> start(
      QString executable, QString argument, std::function<void(qint64 pid)> onSpawned = {});
  ~CoreProcess() override;

  qint64 pid() const { return pid_; }
  bool isRunning() const;
  // The exit code once the process has ended (minus the signal number when a
  // signal ended it).
  SharedTask<int> exited() const { return exited_.task(); }

  // SIGTERM now; SIGKILL after `grace` unless the process has ended by then.
  // True when SIGTERM was delivered, false when the process was already
  // gone. Throws std::system_error when sending failed otherwise.
  bool terminate(std::chrono::milliseconds grace = kCoreKillGrace);
  // SIGKILL now: for a core that cannot act on SIGTERM (stopped, hung).
  // True when the signal was delivered.
  bool kill();

 private:
  CoreProcess();
  void onFinished(int exitCode, int exitStatus);

  QProcess* process_ = nullptr;
  qint64 pid_ = 0;
  Completer<int> exited_;
  std::unique_ptr<Timer> killTimer_;
};

// Keeps stopped core processes until they have exited, so their handles are
// never destroyed while they run.
class CoreProcessReaper {
 public:
  CoreProcessReaper() = default;
  ~CoreProcessReaper();
  void keepUntilExit(std::shared_ptr<CoreProcess> process);
  int pendingCount() const { return static_cast<int>(pending_.size()); }
  // The exits of every process kept now.
  std::vector<SharedTask<int>> pendingExits() const;
  // The ids of the kept processes that still run.
  std::vector<qint64> runningPids() const;
  // Waits up to `grace` for every kept process to exit, sends SIGKILL to
  // those still running and waits up to `after` more: a successor must not
  // start while an earlier core still holds the port.
  QCoro::Task<> endAll(std::chrono::milliseconds grace, std::chrono::milliseconds after);

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unordered_set<std::shared_ptr<CoreProcess>> pending_;
};

// The OS error code named by a QProcess start failure text such as
// "execve: No such file or directory"; 0 when it names none.
int osErrorFromStartMessage(const QString& message);

}  // namespace quorvex
