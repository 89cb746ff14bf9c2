#pragma once
// What happens when the core goes away: the status goes down, the user is
// told that the connection is being optimised, the core is shut down and
// the automatic recovery is asked for; at most once per connected period.
// Also the two pieces of a restart takeover that the restart path uses.
#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/core_event_hub.h"
#include "core/detail/wait_shared.h"
#include "foundation/async/shared_task.h"
#include "models/enums/startup_enums.h"

namespace quorvex {

class AppContext;

// The crash handler of the client's core event listener.
class CoreCrashHandler : public CoreEventListener {
 public:
  explicit CoreCrashHandler(AppContext& context);
  ~CoreCrashHandler() override;

  void onCrash(const QString& message) override { onCoreCrash(message); }
  // Does nothing unless the core status is connected.
  void onCoreCrash(const QString& message);
  // A connected core that stopped answering is handled as one that crashed,
  // except that it is ended with SIGKILL: a stopped or hung process cannot
  // act on SIGTERM, and it would keep the port from its successor.
  void onCoreHung(const QString& message);
  // The steps after the status went down: log, notice, shutdown, recovery.
  // Used directly when the core died before it was ever reported connected.
  void reportCrash(const QString& message, bool killNow = false);

  // Shutdowns still running (the crash does not wait for them).
  int shutdownsInFlight() const { return *inFlight_; }

 private:
  AppContext* context_;
  CoreEventHub* hub_;
  std::shared_ptr<int> inFlight_ = std::make_shared<int>(0);
};

// The restart path's context of one takeover; its reason is preset to
// coreDisconnected and overwritten by the classifier.
struct TakeoverContext {
  StartupFailureReason failureReason = StartupFailureReason::coreDisconnected;
};

struct TakeoverTerminalOutcome {
  bool success = false;
  std::optional<StartupFailureReason> failureReason;
  std::optional<StartRequestOutcome> startOutcome;
};

// The restart takeover record of the start-up coordinator, as the connect
// and the restart wait see it.
class RestartTakeoverRecord {
 public:
  virtual ~RestartTakeoverRecord();
  // The record is the coordinator's current takeover and not yet finished.
  virtual bool holdsStartupSlot() const = 0;
  virtual void setRetirementHook(std::function<void(const QString& reason)> hook) = 0;
  virtual SharedTask<TakeoverTerminalOutcome> terminalOutcome() const = 0;
};

void classifyTakeoverFailure(TakeoverContext& context, const std::exception_ptr& error);
// The start outcome of a successful takeover; notReady otherwise. Fails
// with a time-out error when the takeover ended on an IPC time-out.
QCoro::Task<StartRequestOutcome> awaitRestartTerminal(
    std::shared_ptr<RestartTakeoverRecord> takeover);

// True when `task` completes with a value within `timeout`; false when the
// time runs out first (the task keeps running). Its failure propagates.
template <class T>
QCoro::Task<bool> completesWithin(SharedTask<T> task, std::chrono::milliseconds timeout) {
  auto waiting = core_detail::waitShared(std::move(task), timeout);
  auto waited = co_await waiting;
  waited.rethrowIfFailed();
  co_return waited.ok();
}

}  // namespace quorvex
