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
  QCoro::connect(std::move(stopping), &context_->service<CoreClient>().connection(),
                 [hooks = &hooks]() {
                   if (hooks->scheduleAutoRecovery) hooks->scheduleAutoRecovery();
                 });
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
  if (!outcome.success && outcome.failureReason == StartupFailureReason::startupIpcTimeout)
    throw CoreTimeoutError(QStringLiteral("POSIX restart did not reach its IPC terminal"),
                           std::chrono::milliseconds(0));
  if (outcome.success && outcome.startOutcome) co_return *outcome.startOutcome;
  co_return StartRequestOutcome::notReady;
}

}  // namespace quorvex
