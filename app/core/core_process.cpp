#include "core/core_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "foundation/logging/app_log.h"
#include "foundation/logging/log_file_writer.h"
#include "foundation/process/running_process.h"
#include "foundation/async/failure.h"
#include "core/detail/wait_shared.h"
#include "foundation/async/turn_watch.h"

namespace quorvex {

namespace {

QString errorText(int code) {
  return QString::fromLocal8Bit(std::strerror(code));
}

}  // namespace

int osErrorFromStartMessage(const QString& message) {
  // QProcess reports "<call>: <strerror text>" and keeps the number to itself.
  const qsizetype colon = message.lastIndexOf(QStringLiteral(": "));
  const QString tail = colon < 0 ? message : message.mid(colon + 2);
  for (int code = 1; code < 134; ++code)
    if (tail == errorText(code)) return code;
  return 0;
}

CoreProcess::CoreProcess() = default;

CoreProcess::~CoreProcess() {
  killTimer_.reset();
  if (process_) {
    process_->disconnect(this);
    // Only reached at teardown (the reaper keeps every stopped core until it
    // has gone): QProcess kills and reaps a core that is still there.
    if (process_->state() != QProcess::NotRunning && pid_ > 0) {
      ::kill(static_cast<pid_t>(pid_), SIGKILL);
      // A killed process goes at once; reaping it here leaves no zombie and
      // keeps the handle from being destroyed while it runs.
      process_->waitForFinished(500);
    }
    delete process_;
    process_ = nullptr;
  }
}

QCoro::Task<std::shared_ptr<CoreProcess>> CoreProcess::start(
    QString executable, QString argument, std::function<void(qint64 pid)> onSpawned) {
  const QByteArray native = QFile::encodeName(executable);
  if (::access(native.constData(), X_OK) != 0) {
    const int code = errno;
    throw ProcessStartError(QStringLiteral("cannot start %1: %2").arg(executable, errorText(code)),
                            code);
  }

  std::shared_ptr<CoreProcess> self(new CoreProcess());
  auto* process = new QProcess();
  self->process_ = process;
  process->setProgram(executable);
  process->setArguments({argument});
  process->setProcessChannelMode(QProcess::SeparateChannels);
  // The core ends with this client, even one killed outright: a core left
  // behind keeps the port and grows without bound. The kernel ties this to
  // the starting thread, which is the interface thread that outlives it.
  const pid_t parent = ::getpid();
  process->setChildProcessModifier([parent] {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The client may have died between the fork and the call above.
    if (::getppid() != parent) ::_exit(127);
  });

  // Empty text: started; otherwise the failure.
  Completer<QString> startup;
  CoreProcess* raw = self.get();
  connect(process, &QProcess::started, raw, [startup]() mutable { startup.complete(QString()); });
  connect(process, &QProcess::errorOccurred, raw,
          [startup, process](QProcess::ProcessError error) mutable {
            if (error == QProcess::FailedToStart) startup.complete(process->errorString());
          });
  connect(process, &QProcess::finished, raw,
          [raw](int code, QProcess::ExitStatus status) { raw->onFinished(code, status); });
  connect(process, &QProcess::readyReadStandardOutput, raw,
          [process] { process->readAllStandardOutput(); });
  connect(process, &QProcess::readyReadStandardError, raw, [process] {
    // The core may print addresses with credentials; the line is masked
    // before it reaches the console, the in-app list or the file.
    const QString text = maskSecretsInLine(QString::fromUtf8(process->readAllStandardError()));
    if (!text.isEmpty()) appLog(text, LogLevel::warning);
  });

  {
    const TurnWatch::Span span("core process spawned");
    process->start(QIODevice::ReadWrite);
  }
  self->pid_ = process->processId();
  if (self->pid_ > 0 && onSpawned) onSpawned(self->pid_);

  SharedTask<QString> started = startup.task();
  const QString failure = co_await started;
  if (!failure.isEmpty()) throw ProcessStartError(failure, osErrorFromStartMessage(failure));
  co_return self;
}

bool CoreProcess::isRunning() const {
  return process_ && process_->state() != QProcess::NotRunning;
}

void CoreProcess::onFinished(int exitCode, int exitStatus) {
  killTimer_.reset();
  exited_.complete(exitStatus == QProcess::CrashExit ? -exitCode : exitCode);
}

bool CoreProcess::terminate(std::chrono::milliseconds grace) {
  // A reaped process's id may already belong to someone else.
  if (!isRunning() || pid_ <= 0) return false;
  if (::kill(static_cast<pid_t>(pid_), SIGTERM) != 0) {
    const int code = errno;
    if (code == ESRCH) return false;
    throw std::system_error(code, std::generic_category(), "kill(SIGTERM)");
  }
  std::weak_ptr<CoreProcess> weak = weak_from_this();
  killTimer_ = appClock().startSingleShot(grace, [weak] {
    auto self = weak.lock();
    if (!self || !self->isRunning()) return;
    appLog(QStringLiteral(
               "[core-start] core pid=%1 still running %2 ms after SIGTERM; sending SIGKILL")
               .arg(self->pid_)
               .arg(self->killTimer_ ? self->killTimer_->interval().count() : 0),
           LogLevel::warning);
    ::kill(static_cast<pid_t>(self->pid_), SIGKILL);
  });
  return true;
}

bool CoreProcess::kill() {
  if (!isRunning() || pid_ <= 0) return false;
  killTimer_.reset();
  return ::kill(static_cast<pid_t>(pid_), SIGKILL) == 0;
}

// --- reaper ------------------------------------------------------------------

namespace {

QCoro::Task<> forgetOnExit(std::weak_ptr<bool> alive,
                           std::unordered_set<std::shared_ptr<CoreProcess>>* pending,
                           std::weak_ptr<CoreProcess> process, SharedTask<int> exited) {
  try {
    co_await exited;
  } catch (...) {
    appLog(QStringLiteral("[core-process] exit wait failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  auto live = alive.lock();
  if (!live || !*live) co_return;
  if (auto p = process.lock()) {
    pending->erase(p);
    // We may be inside the process's own finished signal: let it go later.
    QTimer::singleShot(0, [keep = std::move(p)] {});
  }
}

}  // namespace

CoreProcessReaper::~CoreProcessReaper() {
  *alive_ = false;
  for (const auto& process : pending_)
    if (process->isRunning() && process->pid() > 0)
      ::kill(static_cast<pid_t>(process->pid()), SIGKILL);
  pending_.clear();
}

std::vector<SharedTask<int>> CoreProcessReaper::pendingExits() const {
  std::vector<SharedTask<int>> exits;
  for (const auto& process : pending_) exits.push_back(process->exited());
  return exits;
}

std::vector<qint64> CoreProcessReaper::runningPids() const {
  std::vector<qint64> pids;
  for (const auto& process : pending_)
    if (process->isRunning() && process->pid() > 0) pids.push_back(process->pid());
  return pids;
}

namespace {

// True when every exit came within `budget`.
QCoro::Task<bool> exitsWithin(std::vector<SharedTask<int>> exits,
                              std::chrono::milliseconds budget) {
  Clock& clock = appClock();
  const qint64 until = clock.monotonicMs() + budget.count();
  bool all = true;
  for (SharedTask<int>& exit : exits) {
    const qint64 left = std::max<qint64>(0, until - clock.monotonicMs());
    auto waiting = core_detail::waitShared(exit, std::chrono::milliseconds(left));
    auto waited = co_await waiting;
    if (!waited.ok() && !waited.failed()) all = false;
  }
  co_return all;
}

}  // namespace

QCoro::Task<> CoreProcessReaper::endAll(std::chrono::milliseconds grace,
                                        std::chrono::milliseconds after) {
  std::weak_ptr<bool> alive = alive_;
  if (pending_.empty()) co_return;
  QCoro::Task<bool> first = exitsWithin(pendingExits(), grace);
  const bool exited = co_await first;
  if (exited || !alive.lock()) co_return;
  std::vector<std::shared_ptr<CoreProcess>> still(pending_.begin(), pending_.end());
  for (const auto& process : still) {
    if (!process->isRunning()) continue;
    appLog(QStringLiteral("[core-start] earlier core pid=%1 still running before its successor "
                          "starts; sending SIGKILL")
               .arg(process->pid()),
           LogLevel::warning);
    process->kill();
  }
  std::vector<SharedTask<int>> exits;
  for (const auto& process : still) exits.push_back(process->exited());
  QCoro::Task<bool> second = exitsWithin(std::move(exits), after);
  const bool killed = co_await second;
  if (!killed)
    appLog(QStringLiteral("[core-start] an earlier core has not exited %1 ms after SIGKILL")
               .arg(after.count()),
           LogLevel::warning);
}

void CoreProcessReaper::keepUntilExit(std::shared_ptr<CoreProcess> process) {
  if (!process || !process->isRunning() || pending_.count(process)) return;
  pending_.insert(process);
  forgetOnExit(alive_, &pending_, process, process->exited());
}

}  // namespace quorvex
