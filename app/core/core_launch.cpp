/*
 * Launches the core, waits for it to connect back over a socket in a private folder, and retires
 * it when it fails, is replaced or is shut down. beginLaunchAttempt() advances the connection's
 * generation and retires the previous attempt; start() then runs launch(), which tests after its
 * waits whether the attempt is still wanted. The launcher owns the shared state and attempts refer
 * to it weakly. A retired process goes to the reaper, and the next start first ends what the
 * reaper still holds.
 */
#include "core/core_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <cerrno>
#include <system_error>

#include "core/core_connection.h"
#include "core/core_executable.h"
#include "core/core_leftover.h"
#include "core/core_process.h"
#include "core/detail/wait_shared.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/duration_text.h"
#include "foundation/logging/app_log.h"
#include "foundation/process/running_process.h"
#include "foundation/async/failure.h"

namespace quorvex {

// --- errors ----------------------------------------------------------------

namespace {

// For example "StaleLaunch(gen=3 cur=4) after: ..." when generation 3 failed once 4 had begun.
std::string staleText(int generation, int current, const QString& after) {
  QString text = QStringLiteral("StaleLaunch(gen=%1 cur=%2)").arg(generation).arg(current);
  if (!after.isEmpty()) text += QStringLiteral(" after: ") + after;
  return text.toStdString();
}

}  // namespace

StaleLaunch::StaleLaunch(int generation, int currentGeneration, const QString& after)
    : std::runtime_error(staleText(generation, currentGeneration, after)),
      generation_(generation),
      currentGeneration_(currentGeneration) {}

CoreTimeoutError::CoreTimeoutError(const QString& message, std::chrono::milliseconds duration)
    : std::runtime_error(message.toStdString()), duration_(duration) {}

// The message is filled in last, so a "%1" inside it is not taken for a placeholder.
QString CoreLaunchFailure::text() const {
  return QStringLiteral("CoreLaunchFailure(%1 os=%2 gen=%3 message=%4)")
      .arg(memberName(source), osErrorCode ? QString::number(*osErrorCode) : QStringLiteral("-"))
      .arg(generation)
      .arg(message);
}

// --- shared state ------------------------------------------------------------

struct CoreLaunchAttempt::Shared {
  std::shared_ptr<CoreConnection> connection;
  // The newest attempt. It stays here after its retirement, until the next one replaces it.
  std::shared_ptr<CoreLaunchAttempt> current;
  // When empty, coreExecutablePath() is used.
  std::function<QString()> resolver;
  LastCoreLaunchFailure lastFailure;
  CoreProcessReaper reaper;
  // Empty until the first start; later starts wait on the same result, so the clean-up runs once
  // per launcher.
  std::optional<SharedTask<bool>> leftoverCleared;
};

struct CoreLaunchInternals {
  using Shared = CoreLaunchAttempt::Shared;

  // The newest core's end, for the failure screen that names it.
  static QCoro::Task<> noteExitOf(std::weak_ptr<Shared> weak, int generation, SharedTask<int> exited) {
    // The generation is compared after the wait, so the exit of a core that has been replaced or
    // explicitly shut down is not stored: both advance the generation.
    const int code = co_await exited;
    auto s = weak.lock();
    if (!s || s->connection->generation() != generation) co_return;
    s->lastFailure.setLastExit(code);
  }

  // Ends an attempt once. A repeated call gets the first call's clean-up task, and its reason and
  // killNow have no effect. The clean-up is started but not awaited here: shutdownCore() waits for
  // it, beginLaunchAttempt() does not.
  static SharedTask<> retire(const std::shared_ptr<Shared>& shared,
                             const std::shared_ptr<CoreLaunchAttempt>& attempt,
                             const QString& reason, bool killNow = false) {
    if (attempt->retired_)
      return attempt->retirement_ ? *attempt->retirement_ : SharedTask<>::ready();
    attempt->retired_ = true;
    // Calls still waiting on this session end now, with no answer.
    if (attempt->session_ && shared) shared->connection->clearCurrentSession(attempt->session_);
    attempt->killOwnedProcess(reason, killNow);
    // Session and folder are still empty when launch() has not recorded them yet; launch() then
    // cleans them up itself.
    SharedTask<> cleanup = SharedTask<>::start(
        cleanupSessionEndpoint(attempt->generation_, attempt->session_, attempt->folder_));
    attempt->retirement_ = cleanup;
    return cleanup;
  }

  static void check(const std::shared_ptr<CoreLaunchAttempt>& attempt) {
    if (!attempt->isWanted()) throw attempt->staleError();
  }

  static QCoro::Task<QString> launch(std::shared_ptr<CoreLaunchAttempt> self);
  static QCoro::Task<std::shared_ptr<CoreProcess>> startProcess(
      std::weak_ptr<Shared> weak, int generation, QString socketPath,
      std::function<void(qint64)> onSpawned);
  static QCoro::Task<bool> shutdownCore(std::shared_ptr<Shared> shared, bool isUser,
                                        bool killNow);
};

// --- attempt -----------------------------------------------------------------

CoreLaunchAttempt::CoreLaunchAttempt(std::weak_ptr<Shared> launcher, int generation,
                                     OwnerGuard ownerGuard)
    : launcher_(std::move(launcher)), generation_(generation), ownerGuard_(std::move(ownerGuard)) {}

// With the launcher gone there is nothing to compare with, so the attempt reports its own
// generation.
int CoreLaunchAttempt::connectionGeneration() const {
  auto shared = launcher_.lock();
  return shared ? shared->connection->generation() : generation_;
}

// The pointer alone is not enough: a shutdown advances the generation but leaves the attempt in
// place, so attempt 5 with the connection at 6 is no longer current.
bool CoreLaunchAttempt::isCurrent() const {
  auto shared = launcher_.lock();
  return shared && shared->current.get() == this && shared->connection->generation() == generation_;
}

bool CoreLaunchAttempt::isWanted() const {
  return isCurrent() && !retired_ && ownerWants();
}

StaleLaunch CoreLaunchAttempt::staleError(const QString& after) const {
  return StaleLaunch(generation_, connectionGeneration(), after);
}

// Repeated calls share one launch. The coroutine holds a shared pointer to the attempt, which
// keeps it alive until the launch ends.
SharedTask<QString> CoreLaunchAttempt::start() {
  if (!launch_)
    launch_ = SharedTask<QString>::start(CoreLaunchInternals::launch(shared_from_this()));
  return *launch_;
}

// Does nothing while no process is recorded; launch() calls it again for a process that turns up
// after the retirement.
void CoreLaunchAttempt::killOwnedProcess(const QString& reason, bool now) {
  if (!process_) return;
  const qint64 pid = process_->pid();
  try {
    const bool accepted = now ? process_->kill() : process_->terminate();
    appLog(QStringLiteral("[core-start] POSIX owned retirement gen=%1 pid=%2 reason=%3 "
                          "signalAccepted=%4 (acceptance is not exit confirmation)%5")
               .arg(generation_)
               .arg(pid)
               .arg(reason, accepted ? QStringLiteral("true") : QStringLiteral("false"),
                    now ? QStringLiteral(" signal=SIGKILL") : QString()),
           accepted ? LogLevel::info : LogLevel::warning);
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[core-start] POSIX owned kill failed gen=%1 pid=%2 reason=%3: %4; its "
                          "IPC remains retired; never publishing it to a successor")
               .arg(generation_)
               .arg(pid)
               .arg(reason, QString::fromUtf8(e.what())),
           LogLevel::warning);
  }
  // Handed over even if the signal was refused or threw, since a core that is still running must
  // be ended before the next one starts.
  if (auto shared = launcher_.lock()) shared->reaper.keepUntilExit(process_);
}

// Makes the folder, binds the socket, starts the process and waits for it to connect back, in that
// order, because the core is given the path of a socket that must already be bound. Returns an
// empty text on success and throws otherwise.
QCoro::Task<QString> CoreLaunchInternals::launch(std::shared_ptr<CoreLaunchAttempt> self) {
  std::optional<QString> folder;
  std::shared_ptr<CoreSession> session;
  bool recorded = false;  // folder and session are the attempt's
  std::exception_ptr failure;
  try {
    check(self);
    QCoro::Task<QString> making = createAttemptFolder();
    folder = co_await making;
    check(self);

    auto shared = self->launcher_.lock();
    if (!shared) throw self->staleError();
    std::weak_ptr<CoreLaunchAttempt> weak = self;
    // The predicate holds the attempt weakly: the attempt owns the session, so a strong pointer
    // here would form a cycle.
    session = shared->connection->createSession(*folder + QStringLiteral("/core.sock"), [weak] {
      auto attempt = weak.lock();
      return !attempt || !attempt->isWanted();
    });
    // Released before the waits, so a pending launch does not keep the launcher's state alive.
    shared.reset();
    QCoro::Task<QString> binding = session->bind();
    const QString path = co_await binding;
    check(self);

    // No wait lies between the check and these assignments. A retirement therefore either came
    // earlier and was caught, or finds both fields set and cleans them up.
    self->folder_ = folder;
    self->session_ = session;
    recorded = true;
    if (auto s = self->launcher_.lock()) s->connection->setCurrentSession(session);

    // Passed down as a callback because the core might connect before this coroutine resumes from
    // the start.
    std::weak_ptr<CoreSession> weakSession = session;
    std::function<void(qint64)> onSpawned = [weakSession](qint64 pid) {
      // From now on only that process may connect.
      if (auto s = weakSession.lock()) s->setExpectedPeerPid(static_cast<pid_t>(pid));
    };
    QCoro::Task<std::shared_ptr<CoreProcess>> starting =
        startProcess(self->launcher_, self->generation_, path, std::move(onSpawned));
    self->process_ = co_await starting;
    if (!self->isWanted()) {
      // The retirement ran before there was a process to stop.
      if (self->retired_) self->killOwnedProcess(QStringLiteral("late Process.start"));
      // If only the owner lost interest, the attempt is not retired yet; the failure path below
      // does that and signals the process.
      throw self->staleError();
    }

    CoreSession::ConnectedSignal connected = session->connectedSignal();
    auto waiting = core_detail::waitShared(connected.task(), kCoreConnectBackWait);
    auto waited = co_await waiting;
    if (waited.timedOut())
      throw CoreTimeoutError(QStringLiteral("[core-start] core did not connect back within ") +
                                 formatDuration(kCoreConnectBackWait),
                             kCoreConnectBackWait);
    check(self);
    // The core may have connected and gone again before this coroutine resumed, so a present token
    // is what counts as running.
    if (!session->token())
      throw CoreLaunchStateError("[core-start] POSIX core disconnected during launch");
    appLog(QStringLiteral("[core-start] running core pid=%1 gen=%2")
               .arg(self->process_->pid())
               .arg(self->generation_));
    co_return QString();
  } catch (...) {
    // Kept for later because co_await is not allowed inside a catch block, and the clean-up has to
    // wait.
    failure = std::current_exception();
  }

  const QString text = describeException(failure);
  if (recorded) {
    // If the attempt is already retired, this only waits for the clean-up that is under way.
    SharedTask<> retiring =
        retire(self->launcher_.lock(), self, QStringLiteral("launch failed: ") + text);
    co_await retiring;
  } else {
    QCoro::Task<> cleaning = cleanupSessionEndpoint(self->generation_, session, folder);
    co_await cleaning;
  }
  // isWanted() would not do here, because the retirement above has just set retired_. The real
  // error goes out only while the attempt is current and its owner still wants it; otherwise the
  // caller gets a StaleLaunch that carries the error's text.
  if (self->isCurrent() && self->ownerWants()) std::rethrow_exception(failure);
  if (failedWith<StaleLaunch>(failure)) std::rethrow_exception(failure);
  throw self->staleError(text);
}

// Can also be called through startCoreProcess() without an attempt, so it compares generations
// itself, on entry and again after the waits. A failure is stored for the failure screen and then
// passed on.
QCoro::Task<std::shared_ptr<CoreProcess>> CoreLaunchInternals::startProcess(
    std::weak_ptr<Shared> weak, int generation, QString socketPath,
    std::function<void(qint64)> onSpawned) {
  auto shared = weak.lock();
  if (!shared) throw StaleLaunch(generation, generation);
  const int current = shared->connection->generation();
  if (generation != current) {
    appLog(QStringLiteral("[core-start] stale attempt (gen=%1 cur=%2) at direct Process.start — "
                          "throw StaleLaunch (sending now would let the helper read us as a newer "
                          "generation and replace the live core)")
               .arg(generation)
               .arg(current),
           LogLevel::warning);
    throw StaleLaunch(generation, current);
  }
  const QString executable = shared->resolver ? shared->resolver() : coreExecutablePath();
  // The first start of a run ends what a killed earlier run left.
  if (!shared->leftoverCleared) {
    sweepDeadAttemptFolders();
    // Stored before anything is awaited, so a second start arriving meanwhile joins this task and
    // does not begin another.
    shared->leftoverCleared = SharedTask<bool>::start(endLeftoverCore(executable));
  }
  SharedTask<bool> clearing = *shared->leftoverCleared;
  // An earlier core of this run that is still going (stopped, hung) holds
  // the port the new one is to bind: it goes first.
  QCoro::Task<> ending = shared->reaper.endAll(kEarlierCoreExitWait, kEarlierCoreKillWait);
  shared.reset();
  // QCoro tasks begin running when they are created, so both clean-ups are already under way and
  // the waits overlap.
  co_await clearing;
  co_await std::move(ending);
  // A newer launch or a shutdown may have come during the waits; without this test an outdated
  // core would still be started.
  if (auto s = weak.lock(); !s || s->connection->generation() != generation)
    throw StaleLaunch(generation, s ? s->connection->generation() : generation);

  std::shared_ptr<CoreProcess> process;
  std::exception_ptr failure;
  try {
    QCoro::Task<std::shared_ptr<CoreProcess>> starting =
        CoreProcess::start(executable, socketPath, std::move(onSpawned));
    process = co_await starting;
    // Not awaited: the launch does not depend on when the record is written.
    auto recording = recordCoreProcess(process->pid());
    Q_UNUSED(recording);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    std::optional<int> code;
    try {
      std::rethrow_exception(failure);
    } catch (const ProcessStartError& e) {
      // Only a positive code is kept; without one the failure text shows "-".
      if (e.osError() > 0) code = e.osError();
    } catch (...) {
      // Not a start error: no OS code; the message below describes it.
    }
    const QString message = describeException(failure);
    appLog(QStringLiteral("[core-start] direct Process.start failed (gen=%1 errorCode=%2): %3")
               .arg(generation)
               .arg(code ? QString::number(*code) : QStringLiteral("-"), message),
           LogLevel::warning);
    // A late failure of an older generation must not overwrite what a newer one has stored.
    if (auto s = weak.lock(); s && s->connection->generation() == generation)
      s->lastFailure.set(
          CoreLaunchFailure{CoreLaunchFailureSource::directLaunch, code, message, generation});
    std::rethrow_exception(failure);
  }
  if (auto s = weak.lock()) {
    const auto& last = s->lastFailure.value();
    // Clears only a failure of this same generation. The last exit code is reset in any case,
    // because it belongs to an earlier core.
    if (last && last->generation == generation) s->lastFailure.clear();
    s->lastFailure.setLastExit(std::nullopt);
  }
  // Runs on by itself and stores the exit code if this generation is still the newest when the
  // core ends.
  noteExitOf(weak, generation, process->exited());
  co_return process;
}

// --- launcher ------------------------------------------------------------------

CoreLauncher::CoreLauncher(AppContext& context)
    : shared_(std::make_shared<CoreLaunchAttempt::Shared>()) {
  shared_->connection = context.service<CoreClient>().connectionPtr();
}

CoreLauncher::~CoreLauncher() = default;

CoreConnection& CoreLauncher::connection() {
  return *shared_->connection;
}

std::weak_ptr<CoreConnection> CoreLauncher::connectionPtr() const {
  return shared_->connection;
}

LastCoreLaunchFailure& CoreLauncher::lastLaunchFailure() {
  return shared_->lastFailure;
}

void CoreLauncher::setExecutableResolver(std::function<QString()> resolver) {
  shared_->resolver = std::move(resolver);
}

QString CoreLauncher::executablePath() const {
  return shared_->resolver ? shared_->resolver() : coreExecutablePath();
}

std::shared_ptr<CoreLaunchAttempt> CoreLauncher::currentAttempt() const {
  return shared_->current;
}

std::shared_ptr<CoreLaunchAttempt> CoreLauncher::beginLaunchAttempt(
    CoreLaunchAttempt::OwnerGuard ownerGuard) {
  // From here on the previous attempt fails its checks, even before it is retired below.
  const int generation = shared_->connection->advanceGeneration();
  auto attempt = std::shared_ptr<CoreLaunchAttempt>(
      new CoreLaunchAttempt(shared_, generation, std::move(ownerGuard)));
  // The successor is in place before the old attempt is retired, so code that runs during the
  // retirement already sees the new one.
  auto previous = std::exchange(shared_->current, attempt);
  if (previous)
    CoreLaunchInternals::retire(shared_, previous,
                                QStringLiteral("superseded by gen=%1").arg(generation));
  return attempt;
}

// Does not advance the generation: the attempt remains the current one but is no longer wanted.
SharedTask<> CoreLauncher::retireLaunchAttempt(const std::shared_ptr<CoreLaunchAttempt>& attempt,
                                               const QString& reason) {
  if (!attempt) return SharedTask<>::ready();
  return CoreLaunchInternals::retire(shared_, attempt, reason);
}

QCoro::Task<std::shared_ptr<CoreProcess>> CoreLauncher::startCoreProcess(
    int generation, QString socketPath, std::function<void(qint64 pid)> onSpawned) {
  return CoreLaunchInternals::startProcess(shared_, generation, std::move(socketPath),
                                           std::move(onSpawned));
}

QCoro::Task<bool> CoreLaunchInternals::shutdownCore(std::shared_ptr<Shared> shared, bool isUser,
                                                    bool killNow) {
  // Done even when there is no attempt, so that a process start made directly for this generation
  // becomes stale too.
  shared->connection->advanceGeneration();
  std::shared_ptr<CoreLaunchAttempt> attempt = shared->current;
  if (!attempt) co_return true;
  // Token and acknowledgement are taken before the retirement, which clears the session they
  // belong to.
  SessionToken token = attempt->session() ? attempt->session()->token() : SessionToken();
  std::optional<SharedTask<bool>> acknowledged;
  if (isUser && token) acknowledged = shared->connection->armShutdownAcknowledgement(token);
  SharedTask<> retiring =
      retire(shared, attempt,
             QStringLiteral("explicit shutdown isUser=%1")
                 .arg(isUser ? QStringLiteral("true") : QStringLiteral("false")),
             killNow);
  shared.reset();
  co_await retiring;
  // Without a user's request or a connected session there is no acknowledgement to wait for, and
  // the finished clean-up counts as success.
  if (!acknowledged) co_return true;
  SharedTask<bool> ack = *acknowledged;
  const bool seen = co_await ack;
  co_return seen;
}

QCoro::Task<> CoreLauncher::stoppedCoresExited() {
  // The list is taken once, so a core retired during these waits is not waited for.
  std::vector<SharedTask<int>> exits = shared_->reaper.pendingExits();
  for (SharedTask<int>& exit : exits) {
    try {
      co_await exit;
    } catch (...) {
      appLog(QStringLiteral("[core-start] waiting for a stopped core's exit failed: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
}

// Cores handed to the reaper, plus the current attempt's core while it is running.
std::vector<qint64> CoreLauncher::ownCorePids() const {
  std::vector<qint64> pids = shared_->reaper.runningPids();
  const auto& current = shared_->current;
  if (current && current->process() && current->process()->isRunning())
    pids.push_back(current->process()->pid());
  return pids;
}

QCoro::Task<bool> CoreLauncher::shutdownCore(bool isUser, bool killNow) {
  return CoreLaunchInternals::shutdownCore(shared_, isUser, killNow);
}

// --- folder ------------------------------------------------------------------

QCoro::Task<QString> createAttemptFolder() {
  // mkdtemp replaces the six X in place, so the buffer has to be writable and holds the real path
  // afterwards, such as /tmp/quorvex-4321-aB3xYz.
  QByteArray pattern = "/tmp/quorvex-" + QByteArray::number(::getpid()) + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    // Saved first, because building the message below may change errno.
    const int code = errno;
    throw std::system_error(code, std::generic_category(),
                            "cannot create attempt folder " + pattern.toStdString());
  }
  // lstat looks at the entry itself, so a symbolic link fails the folder test. Mode 0700 & 077
  // gives 0 and passes; 0750 & 077 gives 050 and is refused.
  struct stat info {};
  // mkdtemp makes it 0700; make sure nobody raced a link or a foreign folder in.
  if (::lstat(pattern.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    ::rmdir(pattern.constData());
    throw std::runtime_error("attempt folder is not private to this user: " +
                             pattern.toStdString());
  }
  co_return QString::fromLocal8Bit(pattern);
}

}  // namespace quorvex
