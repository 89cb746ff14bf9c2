#pragma once
// Launch attempts of the core. Every start is an attempt with its own
// generation, private folder, socket session and process; a newer attempt
// retires the older one, and an attempt that is no longer wanted may not
// start a core, may not publish its connection and cleans up after itself.
//
//   auto& launcher = AppContext::current().service<CoreLauncher>();
//   auto attempt = launcher.beginLaunchAttempt(ownerGuard);
//   QString problem = co_await attempt->start();   // throws StaleLaunch when superseded
//   ...
//   co_await launcher.shutdownCore(/*isUser=*/true);
#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <stdexcept>

#include "core/core_session.h"
#include "foundation/async/shared_task.h"
#include "models/enums/core_enums.h"

namespace quorvex {

class AppContext;
class CoreConnection;
class CoreProcess;
class CoreLauncher;

inline constexpr std::chrono::milliseconds kCoreConnectBackWait{30'000};
// Before a new core starts: how long an earlier one may take to exit after
// its SIGTERM, and to go after the SIGKILL that follows.
inline constexpr std::chrono::milliseconds kEarlierCoreExitWait{1'000};
inline constexpr std::chrono::milliseconds kEarlierCoreKillWait{3'000};

// This attempt is no longer the one that may act. Callers treat it as a
// quiet abort, never as a failure of the core.
class StaleLaunch : public std::runtime_error {
 public:
  StaleLaunch(int generation, int currentGeneration, const QString& after = {});
  int generation() const { return generation_; }
  int currentGeneration() const { return currentGeneration_; }

 private:
  int generation_;
  int currentGeneration_;
};

// A wait on the core that ran out of time.
class CoreTimeoutError : public std::runtime_error {
 public:
  CoreTimeoutError(const QString& message, std::chrono::milliseconds duration);
  std::chrono::milliseconds duration() const { return duration_; }

 private:
  std::chrono::milliseconds duration_;
};

class CoreLaunchStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CoreLaunchFailure {
  CoreLaunchFailureSource source = CoreLaunchFailureSource::directLaunch;
  std::optional<int> osErrorCode;
  QString message;
  int generation = 0;

  // "CoreLaunchFailure(directLaunch os=<code or -> gen=<n> message=<text>)".
  QString text() const;
  bool operator==(const CoreLaunchFailure&) const = default;
};

// The last failed process start; the start-up failure screen reads it and
// start-up clears it at each attempt.
class LastCoreLaunchFailure {
 public:
  const std::optional<CoreLaunchFailure>& value() const { return value_; }
  void set(CoreLaunchFailure failure) { value_ = std::move(failure); }
  void clear() { value_.reset(); }

  // How the newest core process ended: its exit code, or minus the signal
  // that ended it; none while it runs (or none was started).
  std::optional<int> lastExit() const { return lastExit_; }
  void setLastExit(std::optional<int> code) { lastExit_ = code; }

 private:
  std::optional<CoreLaunchFailure> value_;
  std::optional<int> lastExit_;
};

class CoreLaunchAttempt : public std::enable_shared_from_this<CoreLaunchAttempt> {
 public:
  using OwnerGuard = std::function<bool()>;

  int generation() const { return generation_; }
  bool isRetired() const { return retired_; }
  const std::optional<QString>& folder() const { return folder_; }
  const std::shared_ptr<CoreSession>& session() const { return session_; }
  const std::shared_ptr<CoreProcess>& process() const { return process_; }
  bool ownerWants() const { return !ownerGuard_ || ownerGuard_(); }

  // The launcher's current attempt, of the connection's generation.
  bool isCurrent() const;
  // Current, not retired, and still wanted by its owner.
  bool isWanted() const;

  // Runs the launch sequence once; every caller gets the same result: the
  // empty text once the core has connected back.
  SharedTask<QString> start();

  // SIGTERM to the owned process (SIGKILL follows if it lingers); never
  // fails, never waits.
  // `now`: SIGKILL at once (a core that does not answer), else SIGTERM first.
  void killOwnedProcess(const QString& reason, bool now = false);

 private:
  friend class CoreLauncher;
  friend struct CoreLaunchInternals;
  struct Shared;
  CoreLaunchAttempt(std::weak_ptr<Shared> launcher, int generation, OwnerGuard ownerGuard);
  StaleLaunch staleError(const QString& after = {}) const;
  int connectionGeneration() const;

  std::weak_ptr<Shared> launcher_;
  int generation_;
  OwnerGuard ownerGuard_;
  bool retired_ = false;
  std::optional<QString> folder_;
  std::shared_ptr<CoreSession> session_;
  std::shared_ptr<CoreProcess> process_;
  std::optional<SharedTask<QString>> launch_;
  std::optional<SharedTask<>> retirement_;
};

// The process-wide owner of the attempts, on the client's core connection.
class CoreLauncher {
 public:
  explicit CoreLauncher(AppContext& context);
  ~CoreLauncher();

  // Raises the generation, makes a new current attempt and starts the
  // retirement of the previous one ("superseded by gen=<n>").
  std::shared_ptr<CoreLaunchAttempt> beginLaunchAttempt(CoreLaunchAttempt::OwnerGuard ownerGuard);
  std::shared_ptr<CoreLaunchAttempt> currentAttempt() const;

  // Once per attempt: marks it retired, takes its session off the
  // connection, stops its process and removes its endpoint. A second call
  // answers the first one's result.
  SharedTask<> retireLaunchAttempt(const std::shared_ptr<CoreLaunchAttempt>& attempt,
                                   const QString& reason);

  // Raises the generation and retires the current attempt. For a user
  // shutdown of a connected core, answers whether the end of its connection
  // was seen; otherwise true.
  // `killNow`: the core is ended with SIGKILL (it stopped answering).
  QCoro::Task<bool> shutdownCore(bool isUser, bool killNow = false);
  // Ends once every core this launcher stopped has exited (the kill grace
  // bounds it).
  QCoro::Task<> stoppedCoresExited();
  // The processes of this client's cores still running: the current one and
  // those stopped but not yet gone.
  std::vector<qint64> ownCorePids() const;

  CoreConnection& connection();
  std::weak_ptr<CoreConnection> connectionPtr() const;
  LastCoreLaunchFailure& lastLaunchFailure();

  // Starts the core for `generation` with the socket path as its only
  // argument; refuses with StaleLaunch when the generation is no longer the
  // connection's. Records or clears the last launch failure. `onSpawned`
  // gets the process id before the core can connect.
  QCoro::Task<std::shared_ptr<CoreProcess>> startCoreProcess(
      int generation, QString socketPath, std::function<void(qint64 pid)> onSpawned = {});

  // The program to start; coreExecutablePath() unless replaced.
  void setExecutableResolver(std::function<QString()> resolver);
  QString executablePath() const;

 private:
  std::shared_ptr<CoreLaunchAttempt::Shared> shared_;
};

// A new private folder "/tmp/tandrel-<pid>-<random>" (mode 0700, checked to
// be ours).
QCoro::Task<QString> createAttemptFolder();

}  // namespace quorvex
