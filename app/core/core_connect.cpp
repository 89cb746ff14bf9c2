/*
 * Brings the core up in two stages and holds the smaller calls they use. _connectCore launches the
 * core inside a time window and ends as connected, disconnected or stale; _initCore asks whether
 * the core is initialised, initialises it if not, and publishes its capabilities. Both reach the
 * context's services through a weak state and check it and the owner guard again after long waits,
 * since either may have gone meanwhile. A run whose owner was superseded leaves the status alone,
 * because a newer run may be writing it.
 */
#include "core/core_connect.h"
#include "core/core_start_tracker.h"

#include <QDir>
#include <QFileInfo>

#include "core/core_assets.h"
#include "core/core_calls.h"
#include "core/core_capabilities.h"
#include "core/core_crash.h"
#include "core/core_launch.h"
#include "core/core_process.h"
#include "core/core_status.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/duration_text.h"
#include "foundation/files/atomic_file.h"
#include "foundation/logging/app_log.h"
#include "platform/app_paths.h"

namespace quorvex {

namespace {

// What a bring-up run needs of the context, reached weakly across waits.
struct BringUp {
  // Plain pointers to services that the context owns. They are used only through a locked state,
  // and that lock is released before each wait.
  CoreLauncher* launcher;
  CoreStatusProvider* status;
  CoreHostHooks* hooks;
  PublishedCapabilitiesSlot* caps;
  CoreCrashHandler* crash;
  CoreStartTracker* startTracker;
};

// Holds the lasting strong reference to the state. Once this service is destroyed, lock() fails in
// a suspended run as soon as no other run holds the state, and a connect then ends as stale.
class CoreBringUp {
 public:
  explicit CoreBringUp(AppContext& context)
      : state_(std::make_shared<BringUp>(BringUp{
            &context.service<CoreLauncher>(), &context.service<CoreStatusProvider>(),
            &context.service<CoreHostHooks>(), &context.service<PublishedCapabilitiesSlot>(),
            &context.service<CoreCrashHandler>(), &context.service<CoreStartTracker>()})) {}
  std::weak_ptr<BringUp> state() const { return state_; }

 private:
  std::shared_ptr<BringUp> state_;
};

void staleLog(const QString& message) {
  appLog(message, LogLevel::warning);
}

// The launch and the shortest connect, together.
QCoro::Task<QString> launchWithMinimum(SharedTask<QString> launching) {
  // Started before the launch is awaited, so the two run side by side and the total is the longer
  // of them, not their sum.
  SharedTask<> pause = SharedTask<>::start(appClock().sleep(kConnectMinimum));
  std::exception_ptr error;
  QString text;
  try {
    text = co_await launching;
  } catch (...) {
    // Kept for later because co_await is not allowed in a catch handler, and a failed launch has
    // to sit out the minimum as well.
    error = std::current_exception();
  }
  co_await pause;
  if (error) std::rethrow_exception(error);
  co_return text;
}

QCoro::Task<ConnectCoreResult> connectCoreOn(std::weak_ptr<BringUp> weak, bool isCoordinator,
                                             std::function<bool()> ownerGuard,
                                             std::shared_ptr<RestartTakeoverRecord> takeover) {
  Q_UNUSED(isCoordinator);  // only the Windows transport's errors depend on it
  std::shared_ptr<CoreLaunchAttempt> attempt;
  // Captures `attempt` by reference, so its meaning grows: at the entry check only the owner guard
  // counts, and after beginLaunchAttempt the attempt has to be current too.
  auto current = [&] {
    return (!ownerGuard || ownerGuard()) && (!attempt || attempt->isCurrent());
  };
  auto s = weak.lock();
  if (!s) co_return ConnectCoreResult::stale;
  if (!current()) {
    staleLog(QStringLiteral(
        "[connect-core] owner already superseded at entry — skip connecting state and preload"));
    co_return ConnectCoreResult::stale;
  }
  appLog(QStringLiteral("[connect-core] enter"));
  s->status->status = CoreStatus::connecting;

  attempt = s->launcher->beginLaunchAttempt(ownerGuard ? ownerGuard : [] { return true; });
  if (takeover && takeover->holdsStartupSlot()) {
    // The hook holds only weak references, so the takeover record keeps neither the attempt nor
    // the state alive. When either is gone the hook does nothing.
    std::weak_ptr<CoreLaunchAttempt> weakAttempt = attempt;
    takeover->setRetirementHook([weak, weakAttempt](const QString& reason) {
      auto state = weak.lock();
      auto a = weakAttempt.lock();
      if (state && a) state->launcher->retireLaunchAttempt(a, reason);
    });
  }
  SharedTask<QString> launching = attempt->start();
  // Registers this start so that it can be abandoned from outside. The id is given back right
  // after the wait, before the result is looked at, so each outcome ends the registration while
  // the context stands.
  const CoreStartTracker::Pending pending = s->startTracker->beginPendingStart();
  s.reset();

  // The minimum pause lies inside the window: it uses up part of kConnectWindow and is not added
  // to it.
  QCoro::Task<QString> together = launchUnlessAbandoned(launchWithMinimum(launching), pending.abandoned);
  QCoro::Task<BudgetResult<QString>> bounded =
      withBudget<QString>(std::move(together), kConnectWindow);
  BudgetResult<QString> ended = co_await bounded;
  // The tracker goes with the context: reached only while the context stands
  // (a connect that outlived its client must not touch the next one's).
  s = weak.lock();
  if (!s) co_return ConnectCoreResult::stale;
  s->startTracker->endPendingStart(pending.id);

  // Has to come before the general failure branch, which would report a disconnect for a start
  // that nobody is waiting for.
  if (ended.failed() && failedWith<StartAbandoned>(ended.error)) {
    // Nobody waits for this core any more: it goes, and no failure is told.
    SharedTask<> retiring = s->launcher->retireLaunchAttempt(attempt, QStringLiteral("start-abandoned"));
    if (current()) s->status->status = CoreStatus::disconnected;
    s.reset();
    appLog(QStringLiteral("[connect-core] pending start abandoned — attempt retired, no failure reported"));
    try {
      co_await retiring;
    } catch (const std::exception& e) {
      staleLog(QStringLiteral("[connect-core] exact POSIX retirement failed: ") + QString::fromUtf8(e.what()));
    }
    co_return ConnectCoreResult::stale;
  }

  // Covers two cases: the launch threw, or the window ran out without an error. The second gets a
  // CoreTimeoutError made for it, so the code below deals with a single exception pointer.
  if (!ended.ok()) {
    std::exception_ptr error =
        ended.failed()
            ? ended.error
            : std::make_exception_ptr(CoreTimeoutError(
                  QStringLiteral("connect timed out after ") + formatDuration(kConnectWindow),
                  kConnectWindow));
    const QString text = describeException(error);
    // A stale launch returns without retiring anything or touching the status.
    if (failedWith<StaleLaunch>(error)) {
      staleLog(QStringLiteral("[connect-core] stale launch superseded (%1) — abort: no shutdown, "
                              "no state write")
                   .arg(text));
      co_return ConnectCoreResult::stale;
    }
    SharedTask<> retiring =
        s->launcher->retireLaunchAttempt(attempt, QStringLiteral("connect-error"));
    s.reset();
    // A failed retirement is only logged; the outcome of the connect is still decided by the
    // checks after it.
    try {
      co_await retiring;
    } catch (const std::exception& e) {
      staleLog(QStringLiteral("[connect-core] exact POSIX retirement failed: ") +
               QString::fromUtf8(e.what()));
    }
    // The context or the owner may have changed during the retirement, so both are checked again
    // before disconnected is written.
    s = weak.lock();
    if (!s) co_return ConnectCoreResult::stale;
    if (!current()) {
      staleLog(QStringLiteral("[connect-core] error after superseded (%1) — abort leaked runner: "
                              "no shutdown, no disconnected write")
                   .arg(text));
      co_return ConnectCoreResult::stale;
    }
    appLog(QStringLiteral("_connectCore error: ") + text, LogLevel::warning);
    s->status->status = CoreStatus::disconnected;
    co_return ConnectCoreResult::disconnected;
  }

  const QString text = *ended.value;
  if (!current()) {
    staleLog(
        QStringLiteral("[connect-core] preload returned after owner superseded — ignore "
                       "result (no connected/disconnected write, no stale notifier)"));
    co_return ConnectCoreResult::stale;
  }
  // The launch can also fail without throwing: a non-empty text is its error message, and the
  // empty text means success.
  if (!text.isEmpty()) {
    // Only the log line is cut: a text of 1000 characters is logged as its first 400 and "...",
    // while the notice gets all of it.
    const QString shown = text.size() > 400 ? text.left(400) + QStringLiteral("...") : text;
    appLog(QStringLiteral("[connect-core] preload failed: ") + shown, LogLevel::warning);
    s->status->status = CoreStatus::disconnected;
    if (s->hooks->showNotice) s->hooks->showNotice(text);
    co_return ConnectCoreResult::disconnected;
  }

  // A crash inside the connect window finds the status still connecting and
  // is ignored there; it must not end up reported as connected.
  const SessionToken token = attempt->session() ? attempt->session()->token() : SessionToken();
  // The core counts as alive only if its session has a token, that token is the connection's
  // active one and the process still runs. The order matters, as each pointer is tested before it
  // is used.
  const bool alive = token && s->launcher->connection().isActiveToken(token) &&
                     attempt->process() && attempt->process()->isRunning();
  if (!alive) {
    appLog(QStringLiteral("[connect-core] core went away inside the connect window — reported "
                          "as a crash, not as connected"),
           LogLevel::warning);
    // The status leaves connecting before the crash is reported, since a crash seen while
    // connecting is ignored.
    s->status->status = CoreStatus::disconnected;
    s->crash->reportCrash(QStringLiteral("socket done"));
    co_return ConnectCoreResult::disconnected;
  }
  s->status->status = CoreStatus::connected;
  appLog(QStringLiteral("[connect-core] connected"));
  co_return ConnectCoreResult::connected;
}

QCoro::Task<> initCoreOn(std::weak_ptr<BringUp> weak, std::function<bool()> ownerGuard) {
  auto owned = [&] { return !ownerGuard || ownerGuard(); };
  auto s = weak.lock();
  if (!s) co_return;
  std::weak_ptr<CoreConnection> connection = s->launcher->connectionPtr();
  CapsAttemptTicket ticket;
  // Holds its own copy of the guard, whereas `owned` refers to the coroutine's parameter.
  ticket.isCurrent = [ownerGuard] { return !ownerGuard || ownerGuard(); };
  ticket.readToken = [connection] {
    auto c = connection.lock();
    return c ? c->currentSessionToken() : SessionToken();
  };
  ticket.invalidate = [weak](const QString& reason) {
    if (auto state = weak.lock()) state->caps->invalidate(reason);
  };
  ticket.publish = [weak](PublishedCoreCapabilities caps) {
    if (auto state = weak.lock()) state->caps->publish(std::move(caps));
  };
  // If the owner is still current, this empties the slot before getIsInit goes out. Until the new
  // publish, forToken finds nothing.
  CapsHandshake handshake = beginCapsHandshake(std::move(ticket));
  // Read now because the state is released before the first wait. Without the hook the version
  // sent is 0.
  const int version = s->hooks->clientVersion ? s->hooks->clientVersion() : 0;
  s.reset();

  QCoro::Task<CoreInitStatus> asking = queryCoreInitStatus(connection);
  const CoreInitStatus status = co_await asking;
  if (!owned()) co_return;
  handshake.status = status;

  // The core is already initialised, so initClash is not sent again; only the capabilities and the
  // groups are refreshed. An unreadable answer parses as init false and takes the longer way
  // below.
  if (status.init) {
    publishCapabilities(handshake);
    s = weak.lock();
    if (!s || !s->hooks->updateGroups) co_return;
    QCoro::Task<> refreshing = s->hooks->updateGroups(ownerGuard);
    s.reset();
    co_await refreshing;
    co_return;
  }

  QCoro::Task<bool> initialising = initCore(connection, version);
  const bool ok = co_await initialising;
  if (!owned()) co_return;
  if (!ok) {
    appLog(QStringLiteral("[init-core] coreController.init() returned false — likely IPC "
                          "null/timeout (TD-024 helper/core cold-start race); throwing "
                          "TimeoutException for coordinator soft-restart retry"),
           LogLevel::warning);
    // Thrown before the publish, so the capabilities learned by the probe stay unpublished when
    // initialisation fails.
    throw CoreTimeoutError(
        QStringLiteral("_initCore: init() returned false (likely IPC null/timeout)"),
        kInitClashWait);
  }
  // These sets date from the probe before initCore. publishCapabilities compares the tokens, so a
  // reconnect during initialisation keeps them out.
  publishCapabilities(handshake);
}

}  // namespace

QCoro::Task<ConnectCoreResult> _connectCore(bool isCoordinator, std::function<bool()> ownerGuard,
                                            std::shared_ptr<RestartTakeoverRecord> takeover) {
  // The current context is looked up here, at the call, and only the weak state enters the
  // coroutine. A run therefore stays with the context it began in.
  return connectCoreOn(AppContext::current().service<CoreBringUp>().state(), isCoordinator,
                       std::move(ownerGuard), std::move(takeover));
}

QCoro::Task<> _initCore(std::function<bool()> ownerGuard) {
  return initCoreOn(AppContext::current().service<CoreBringUp>().state(), std::move(ownerGuard));
}

QCoro::Task<QString> homeDirectoryPath() {
  SharedTask<QString> support = AppPaths::instance().supportDirPath();
  const QString path = co_await support;
  co_return path;
}

QCoro::Task<> initGeo() {
  const AppAssets assets = AppContext::current().service<AppAssets>();
  try {
    QCoro::Task<QString> locating = homeDirectoryPath();
    const QString home = co_await locating;
    if (!QDir().mkpath(home)) throw std::runtime_error("cannot create " + home.toStdString());
    for (const QString& name : kGeoDataFiles) {
      const QString target = home + u'/' + name;
      // A file that is already there is kept whatever it contains, so only missing ones are
      // written.
      if (QFileInfo::exists(target)) continue;
      // Written whole or not at all: a half-copied file would never be replaced.
      QCoro::Task<> writing =
          writeBytesAtomically(target, assets.load(QStringLiteral("assets/data/") + name));
      co_await writing;
    }
  } catch (const std::exception& e) {
    // The failure is logged and not passed on, so initCore continues. It also ends the loop: the
    // names after the failed one are not tried in this run.
    appLog(QStringLiteral("[initGeo] Failed to write geo assets: ") + QString::fromUtf8(e.what()),
           LogLevel::error);
  }
}

QCoro::Task<bool> initCore(std::weak_ptr<CoreConnection> connection, int version) {
  // Awaited first, so that the attempt to put the geo files in the home directory is over before
  // the core is told to use it.
  QCoro::Task<> copying = initGeo();
  co_await copying;
  QCoro::Task<QString> locating = homeDirectoryPath();
  const QString home = co_await locating;
  Json params = Json::object();
  params["home-dir"] = home.toStdString();
  params["version"] = version;
  CoreInvokeOptions options;
  options.timeout = kInitClashWait;
  CoreCall asking = invokeCoreAction(
      std::move(connection), CoreAction::initClash, Json(params.dump()), std::move(options));
  const std::optional<CoreAnswer> answer = co_await asking;
  const Json data = answerData(answer);
  // Only a literal true is success. False, null and data of any other kind all give false, which
  // initCoreOn turns into a CoreTimeoutError.
  co_return data.is_boolean() && data.get<bool>();
}

namespace {

// Shared by the start and stop calls, which differ only in the action sent. It sets no wait of its
// own and, as in initCore, takes nothing but a literal true as success.
QCoro::Task<bool> listenerCall(std::weak_ptr<CoreConnection> connection, CoreAction action) {
  CoreCall asking = invokeCoreAction(std::move(connection), action);
  const std::optional<CoreAnswer> answer = co_await asking;
  const Json data = answerData(answer);
  co_return data.is_boolean() && data.get<bool>();
}

}  // namespace

QCoro::Task<bool> startCoreListener(std::weak_ptr<CoreConnection> connection) {
  return listenerCall(std::move(connection), CoreAction::startListener);
}

QCoro::Task<bool> stopCoreListener(std::weak_ptr<CoreConnection> connection) {
  return listenerCall(std::move(connection), CoreAction::stopListener);
}

}  // namespace quorvex
