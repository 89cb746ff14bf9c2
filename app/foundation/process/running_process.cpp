#include "foundation/process/running_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace quorvex {

OutputStream::~OutputStream() = default;
RunningProcess::~RunningProcess() = default;

ProcessStartError::ProcessStartError(const QString& message, int osError)
    : std::runtime_error(message.toStdString()), osError_(osError) {}

namespace {

QString errnoText(int err) {
  return QStringLiteral("%1 (errno = %2)").arg(QString::fromLocal8Bit(std::strerror(err))).arg(err);
}

int openPidfd(pid_t pid) {
  return int(::syscall(SYS_pidfd_open, pid, 0));
}
int signalPidfd(int pidfd, int signal) {
  return int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Releases a notifier that may be emitting right now.
void dropNotifier(QSocketNotifier*& notifier) {
  if (!notifier) return;
  notifier->setEnabled(false);
  notifier->disconnect();
  notifier->deleteLater();
  notifier = nullptr;
}

class PipeStream final : public OutputStream {
 public:
  explicit PipeStream(int fd) : fd_(fd) {}
  ~PipeStream() override {
    *alive_ = false;
    release();
  }

  void listen(Handlers handlers) override {
    if (listening_ || fd_ < 0) return;
    listening_ = true;
    handlers_ = std::move(handlers);
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, [this] { readAvailable(); });
    // Data may already be waiting; read it on the next turn of the loop.
    QTimer::singleShot(0, notifier_, [this, alive = alive_] {
      if (*alive) readAvailable();
    });
  }

  void cancel() override { release(); }

 private:
  void release() {
    dropNotifier(notifier_);
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  void readAvailable() {
    // A handler may cancel the stream or destroy the whole process object.
    auto alive = alive_;
    char buffer[65536];
    while (*alive && fd_ >= 0 && !ended_) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        if (handlers_.data) handlers_.data(QByteArrayView(buffer, n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0 && handlers_.error) {
        handlers_.error(QStringLiteral("read failed: ") + errnoText(errno));
        if (!*alive) return;
      }
      ended_ = true;
      dropNotifier(notifier_);
      if (handlers_.done) handlers_.done();
      return;
    }
  }

  int fd_;
  bool listening_ = false;
  bool ended_ = false;
  Handlers handlers_;
  QSocketNotifier* notifier_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Watches one child until it is reaped, also after its owner let it go.
class ExitWatch : public std::enable_shared_from_this<ExitWatch> {
 public:
  explicit ExitWatch(pid_t pid) : pid_(pid) {}
  ~ExitWatch() {
    dropNotifier(notifier_);
    if (poll_) poll_->deleteLater();
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  void start() {
    pidfd_ = openPidfd(pid_);
    if (pidfd_ >= 0) {
      notifier_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read);
      QObject::connect(notifier_, &QSocketNotifier::activated, [this] { check(); });
    } else {
      poll_ = new QTimer();
      QObject::connect(poll_, &QTimer::timeout, [this] { check(); });
      poll_->start(20);
    }
    check();
  }

  SharedTask<int> exitCode() const { return exit_.task(); }
  bool reaped() const { return finished_; }

  bool kill(int signal) {
    if (finished_) return false;
    const int rc = pidfd_ >= 0 ? signalPidfd(pidfd_, signal) : ::kill(pid_, signal);
    if (rc == 0) return true;
    if (errno == ESRCH) return false;
    throw std::runtime_error(
        QStringLiteral("kill(%1) failed: %2").arg(signal).arg(errnoText(errno)).toStdString());
  }

  // The owner is gone: keep watching until the child is reaped.
  void orphan() {
    if (!finished_) self_ = shared_from_this();
  }

 private:
  void check() {
    if (finished_) return;
    auto keep = shared_from_this();
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return;
    finished_ = true;
    const int err = errno;
    dropNotifier(notifier_);
    if (poll_) {
      poll_->stop();
      poll_->deleteLater();
      poll_ = nullptr;
    }
    if (r == pid_) {
      exit_.complete(WIFEXITED(status)     ? WEXITSTATUS(status)
                     : WIFSIGNALED(status) ? -WTERMSIG(status)
                                           : -1);
    } else {
      exit_.fail(std::make_exception_ptr(
          std::runtime_error(("waitpid failed: " + errnoText(err)).toStdString())));
    }
    if (self_) {
      // Let go of ourselves once this call has returned.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [self = std::move(self_)] {}, Qt::QueuedConnection);
    }
  }

  pid_t pid_;
  int pidfd_ = -1;
  bool finished_ = false;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* poll_ = nullptr;
  Completer<int> exit_;
  std::shared_ptr<ExitWatch> self_;
};

class PosixProcess final : public RunningProcess {
 public:
  PosixProcess(pid_t pid, int outFd, int errFd)
      : pid_(pid), out_(outFd), err_(errFd), watch_(std::make_shared<ExitWatch>(pid)) {
    watch_->start();
  }
  ~PosixProcess() override { watch_->orphan(); }

  qint64 pid() const override { return pid_; }
  OutputStream& standardOutput() override { return out_; }
  OutputStream& standardError() override { return err_; }
  SharedTask<int> exitCode() override { return watch_->exitCode(); }
  bool kill(int signal) override { return watch_->kill(signal); }

 private:
  pid_t pid_;
  PipeStream out_;
  PipeStream err_;
  std::shared_ptr<ExitWatch> watch_;
};

// The program's file: a path as given, a bare name looked up in PATH. Done
// here rather than by posix_spawnp so that a missing or non-executable
// program is always reported as such.
QByteArray resolveProgram(const QString& executable, int* err) {
  auto usable = [err](const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) < 0) {
      *err = errno;
      return false;
    }
    if (!S_ISREG(st.st_mode) || ::access(path.constData(), X_OK) < 0) {
      *err = EACCES;
      return false;
    }
    return true;
  };
  *err = ENOENT;
  if (executable.isEmpty()) return {};
  const QByteArray name = QFile::encodeName(executable);
  if (name.contains('/')) return usable(name) ? name : QByteArray();
  QByteArray path = qgetenv("PATH");
  if (path.isEmpty()) path = "/usr/local/bin:/usr/bin:/bin";
  int firstRefusal = 0;
  for (const QByteArray& dir : path.split(':')) {
    const QByteArray candidate = (dir.isEmpty() ? QByteArray(".") : dir) + '/' + name;
    if (usable(candidate)) return candidate;
    if (*err == EACCES && !firstRefusal) firstRefusal = EACCES;
  }
  *err = firstRefusal ? firstRefusal : ENOENT;
  return {};
}

struct Fds {
  std::vector<int> fds;
  ~Fds() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::unique_ptr<RunningProcess> spawnProcess(const QString& executable,
                                             const QStringList& arguments) {
  return spawnProcess(executable, arguments, SpawnOptions{});
}

std::unique_ptr<RunningProcess> spawnProcess(const QString& executable,
                                             const QStringList& arguments,
                                             const SpawnOptions& options) {
  auto fail = [&](int err) -> ProcessStartError {
    return ProcessStartError(
        QStringLiteral("Failed to start '%1': %2").arg(executable, errnoText(err)), err);
  };
  int resolveError = 0;
  const QByteArray program = resolveProgram(executable, &resolveError);
  if (program.isEmpty()) throw fail(resolveError);

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) < 0) throw fail(errno);
  Fds owned{{out[0], out[1]}};
  if (::pipe2(err, O_CLOEXEC) < 0) throw fail(errno);
  owned.fds.insert(owned.fds.end(), {err[0], err[1]});
  const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull < 0) throw fail(errno);
  owned.fds.push_back(devnull);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, devnull, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const QByteArray workingDirectory = QFile::encodeName(options.workingDirectory);
  if (!workingDirectory.isEmpty())
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.constData());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<QByteArray> storage;
  storage.reserve(arguments.size() + 1);
  storage.push_back(QFile::encodeName(executable));
  for (const auto& a : arguments) storage.push_back(a.toUtf8());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  char* noEnvironment[] = {nullptr};
  pid_t pid = -1;
  // The file found above is the one started: a second PATH search could
  // land on another program (a folder changed in between, an empty PATH).
  const int rc = ::posix_spawn(&pid, program.constData(), &actions, &attr, argv.data(),
                               options.emptyEnvironment ? noEnvironment : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw fail(rc);

  // The parent keeps only the read ends.
  owned.fds = {out[1], err[1], devnull};
  ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
  ::fcntl(err[0], F_SETFL, ::fcntl(err[0], F_GETFL) | O_NONBLOCK);
  return std::make_unique<PosixProcess>(pid, out[0], err[0]);
}

QCoro::Task<std::unique_ptr<RunningProcess>> startProcess(QString executable,
                                                          QStringList arguments) {
  co_return spawnProcess(executable, arguments);
}

}  // namespace quorvex
