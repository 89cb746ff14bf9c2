/*
 * Turns the core's crash and hang reports into a status change, a notice, a shutdown and the
 * recovery hooks, and holds the listener list and takeover helpers that go with them. The status
 * is lowered before the steps run, so a second report that arrives during the shutdown finds it no
 * longer connected and returns. The shutdown runs on its own; the recovery listeners start when it
 * has finished.
 */
#include "core/core_crash.h"

#include "core/core_connection.h"
#include "core/core_launch.h"
#include "core/core_status.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

CoreCrashHandler::CoreCrashHandler(AppContext& context)
    : context_(&context), hub_(&context.service<CoreClient>().connection().eventHub()) {
  hub_->addListener(this);
}

CoreCrashHandler::~CoreCrashHandler() {
  // The hub keeps a bare pointer, so the handler has to take itself out before it goes.
  hub_->removeListener(this);
}

void CoreCrashHandler::onCoreCrash(const QString& message) {
  auto& status = context_->service<CoreStatusProvider>().status;
  if (status.value() != CoreStatus::connected) return;
  status = CoreStatus::disconnected;
  reportCrash(message);
}

void CoreCrashHandler::onCoreHung(const QString& message) {
  auto& status = context_->service<CoreStatusProvider>().status;
  if (status.value() != CoreStatus::connected) return;
  status = CoreStatus::disconnected;
  reportCrash(message, true);
}

namespace {

// The counter is held weakly because the handler may be destroyed while the shutdown is still
// running. A failed shutdown is logged and swallowed here, so the recovery that follows in
// reportCrash still runs.
QCoro::Task<> shutdownAfterCrash(CoreLauncher* launcher, std::weak_ptr<int> inFlight,
                                 bool killNow) {
  if (auto n = inFlight.lock()) ++*n;
  try {
    QCoro::Task<bool> stopping = launcher->shutdownCore(false, killNow);
    co_await stopping;
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[oncrash-shutdown] threw — continuing to recovery: ") +
               QString::fromUtf8(e.what()),
           LogLevel::warning);
  }
  if (auto n = inFlight.lock()) --*n;
}

}  // namespace

void CoreCrashHandler::reportCrash(const QString& message, bool killNow) {
  appLog(QStringLiteral("[core-crash] raw=\"%1\"").arg(message));
  auto& hooks = context_->service<CoreHostHooks>();
  const bool foreground = !hooks.isForeground || hooks.isForeground();
  if (foreground) {
    QString text;
    try {
      // Thrown so that a missing hook takes the same path as a failing one: a log line and the
      // built-in text.
      if (!hooks.connectionOptimizingText) throw std::runtime_error("no localization loaded");
      text = hooks.connectionOptimizingText();
    } catch (const std::exception& e) {
      appLog(QStringLiteral("[core-crash] l10n unavailable: %1; using fallback")
                 .arg(QString::fromUtf8(e.what())));
      text = QStringLiteral("正在优化连接");
    }
    try {
      if (hooks.showNotice) hooks.showNotice(text);
    } catch (const std::exception& e) {
      appLog(QStringLiteral("[core-crash] showNotifier failed: %1 (ignored)")
                 .arg(QString::fromUtf8(e.what())));
    }
  }
  // The shutdown stops this core and makes every launch or connect still in
  // flight stale; recovery starts a fresh one.
  QCoro::Task<> stopping = shutdownAfterCrash(&context_->service<CoreLauncher>(), inFlight_, killNow);
  // The connection is the context object: if it is destroyed first, the recovery hooks are not
  // run.
  QCoro::connect(std::move(stopping), &context_->service<CoreClient>().connection(),
                 [hooks = &hooks]() { hooks->afterCrash.run(); });
}

RestartTakeoverRecord::~RestartTakeoverRecord() = default;

void classifyTakeoverFailure(TakeoverContext& context, const std::exception_ptr& error) {
  const bool timeout = failedWith<CoreTimeoutError>(error);
  context.failureReason =
      timeout ? StartupFailureReason::startupIpcTimeout : StartupFailureReason::retryFailed;
  appLog(QStringLiteral("[restart-core] POSIX takeover body failed: ") + describeException(error),
         LogLevel::warning);
}

QCoro::Task<StartRequestOutcome> awaitRestartTerminal(
    std::shared_ptr<RestartTakeoverRecord> takeover) {
  SharedTask<TakeoverTerminalOutcome> terminal = takeover->terminalOutcome();
  const TakeoverTerminalOutcome outcome = co_await terminal;
  // Only the IPC time-out becomes an exception. Any other failure, and a success that carries no
  // start outcome, ends as notReady.
  if (!outcome.success && outcome.failureReason == StartupFailureReason::startupIpcTimeout)
    throw CoreTimeoutError(QStringLiteral("POSIX restart did not reach its IPC terminal"),
                           std::chrono::milliseconds(0));
  if (outcome.success && outcome.startOutcome) co_return *outcome.startOutcome;
  co_return StartRequestOutcome::notReady;
}

void CoreCrashListeners::add(CoreCrashStep place, QString name, std::function<void()> listener) {
  // One listener a name: a later composition of the same part replaces it.
  std::erase_if(entries_, [&](const Entry& e) { return e.name == name; });
  // A replaced listener moves to the end: adding A, B and then A again leaves B, A.
  entries_.push_back({place, std::move(name), std::move(listener)});
}

QStringList CoreCrashListeners::names() const {
  QStringList out;
  // Lists the names in the order run() calls them: the state step first, then recovery, each in
  // order of registration.
  for (const CoreCrashStep place : {CoreCrashStep::state, CoreCrashStep::recovery})
    for (const Entry& e : entries_)
      if (e.place == place) out << e.name;
  return out;
}

void CoreCrashListeners::run() const {
  // Copied: a listener may add listeners, never under the loop.
  const std::vector<Entry> entries = entries_;
  for (const CoreCrashStep place : {CoreCrashStep::state, CoreCrashStep::recovery})
    for (const Entry& e : entries) {
      if (e.place != place) continue;
      // Caught for each listener, so one that throws does not keep the later ones, recovery
      // included, from running.
      try {
        if (e.listener) e.listener();
      } catch (...) {
        appLog(QStringLiteral("[core-crash] %1 failed after the crash (continue): %2")
                   .arg(e.name, describeException(std::current_exception())),
               LogLevel::warning);
      }
    }
}

}  // namespace quorvex
