#pragma once
// A started child program as the bounded process runner sees it: two output
// streams, the exit code, and a kill. `startProcess` gives the client's own
// implementation (no shell, standard input from /dev/null); callers with
// special needs hand the runner a starter of their own.
#include <QByteArrayView>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

#include "foundation/async/shared_task.h"

namespace quorvex {

class OutputStream {
 public:
  struct Handlers {
    std::function<void(QByteArrayView chunk)> data;
    std::function<void(const QString& error)> error;
    std::function<void()> done;  // the stream has ended
  };
  virtual ~OutputStream();
  // Starts delivery, once. Handlers run on the thread that started the process.
  virtual void listen(Handlers handlers) = 0;
  // Stops delivery and releases the stream; later calls do nothing. May throw.
  virtual void cancel() = 0;
};

class RunningProcess {
 public:
  virtual ~RunningProcess();
  virtual qint64 pid() const = 0;
  virtual OutputStream& standardOutput() = 0;
  virtual OutputStream& standardError() = 0;
  // The exit code once the child is reaped; a child ended by a signal gives
  // minus the signal's number.
  virtual SharedTask<int> exitCode() = 0;
  // Sends `signal`: true when sent, false when the child is already gone.
  // Throws when sending fails otherwise.
  virtual bool kill(int signal) = 0;
};

// A start of `executable` with `arguments` (no shell). It may throw at once
// or fail the task; a refusal to start should be a ProcessStartRefused.
using ProcessStarter = std::function<QCoro::Task<std::unique_ptr<RunningProcess>>(
    const QString& executable, const QStringList& arguments)>;

// A starter that decided not to start the program (a policy, not a fault).
// The runner logs it at info level instead of as a warning.
class ProcessStartRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ProcessStartError : public std::runtime_error {
 public:
  ProcessStartError(const QString& message, int osError);
  int osError() const { return osError_; }

 private:
  int osError_;
};

// What a start may change about the child beyond its arguments.
struct SpawnOptions {
  bool emptyEnvironment = false;  // the child gets no environment variables
  QString workingDirectory;       // empty: the client's own
};

// The default start: posix_spawn (a bare name is looked up in PATH) with the
// client's environment, both outputs piped, standard input /dev/null. Throws
// ProcessStartError when the program cannot be started (missing, not
// executable).
std::unique_ptr<RunningProcess> spawnProcess(const QString& executable,
                                             const QStringList& arguments);
std::unique_ptr<RunningProcess> spawnProcess(const QString& executable,
                                             const QStringList& arguments,
                                             const SpawnOptions& options);
QCoro::Task<std::unique_ptr<RunningProcess>> startProcess(QString executable,
                                                          QStringList arguments);

}  // namespace quorvex
