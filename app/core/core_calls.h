#pragma once
// Every request of the client to the core: wait for the link, check the
// caller's preconditions, send, and wait a bounded time for the answer.
// A silent core never fails a call: no answer in time is no answer.
#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

#include "core/core_connection.h"

namespace quorvex {

inline constexpr std::chrono::milliseconds kCoreReadyWait{10'000};
inline constexpr std::chrono::milliseconds kDefaultAnswerWait{180'000};
// A parked answer slot outlives its wait by this much.
inline constexpr std::chrono::milliseconds kAnswerCleanupGrace{300};
inline constexpr std::chrono::milliseconds kConnectionsFetchWait{10'000};

// The caller's guard said the request is no longer wanted; nothing was sent.
class HandoffOwnerLostException : public std::runtime_error {
 public:
  explicit HandoffOwnerLostException(QString phase);
  const QString& phase() const { return phase_; }

 private:
  QString phase_;
};

// The request was bound to a connection that is no longer current; nothing
// was sent.
class HandoffNotSentException : public std::runtime_error {
 public:
  explicit HandoffNotSentException(QString phase);
  const QString& phase() const { return phase_; }

 private:
  QString phase_;
};

struct CoreInvokeOptions {
  // The answer wait; 180 s when not given.
  std::optional<std::chrono::milliseconds> timeout;
  // The session token the caller captured when it prepared the request
  // (may be a null token: then only a link without a session matches).
  std::optional<SessionToken> expectedSessionToken;
  // Synchronous: true while the request is still wanted.
  std::function<bool()> guard;
  // Runs once the checks passed, right before the request is sent.
  std::function<void()> onPass;
};

// Throws HandoffOwnerLostException / HandoffNotSentException.
void checkInvokePreconditions(const CoreConnection& connection,
                              const std::optional<SessionToken>& expectedSessionToken,
                              CoreAction action, const std::function<bool()>& guard,
                              const std::function<void()>& onPass);

// One call as its caller awaits it, awaited once. On a connected link the
// request is already written and the answer resumes the caller directly,
// with no coroutine frame in between; otherwise a task does the waiting.
// Dropped without being awaited, the call still runs to its end and its
// outcome is recorded. Failures are thrown where it is awaited.
class CoreCall {
 public:
  using Result = std::optional<CoreAnswer>;

  CoreCall(CoreCall&& other) noexcept;
  CoreCall& operator=(CoreCall&&) = delete;
  ~CoreCall();

  // Awaited through a pointer to it: the call itself is never copied.
  auto operator co_await() & noexcept { return Awaiter{this}; }
  auto operator co_await() && noexcept { return Awaiter{this}; }

  // For callers that keep, pass on or chain a task.
  operator QCoro::Task<Result>() &&;

 private:
  friend CoreCall invokeCoreAction(std::weak_ptr<CoreConnection>, CoreAction, Json,
                                   CoreInvokeOptions);
  friend CoreCall startCoreCall(std::shared_ptr<CoreConnection>, std::weak_ptr<CoreConnection>,
                                CoreAction, Json, CoreInvokeOptions);

  // Written on a connected link: its slot, and where its outcome goes.
  struct Written {
    std::weak_ptr<CoreConnection> connection;
    std::shared_ptr<CoreConnection::PendingAnswer> slot;
    CoreAction action;
  };
  using State =
      std::variant<Result, std::exception_ptr, Written, QCoro::Task<Result>, std::monostate>;

  explicit CoreCall(State state) : state_(std::move(state)) {}

  struct Awaiter {
    CoreCall* call;
    bool await_ready() const noexcept { return call->ready(); }
    void await_suspend(std::coroutine_handle<> caller) { call->suspend(caller); }
    Result await_resume() { return call->take(); }
  };
  bool ready() const noexcept;
  void suspend(std::coroutine_handle<> caller);
  Result take();

  State state_;
  std::coroutine_handle<> suspended_;
  bool taken_ = false;
};

// Waits at most 10 s for the link, checks, sends and records the outcome in
// the call-health tracker. Nothing when no answer came.
CoreCall invokeCoreAction(std::weak_ptr<CoreConnection> connection, CoreAction action,
                          Json data = nullptr, CoreInvokeOptions options = {});

// The lower step: identifier, pending slot, write, bounded answer wait.
QCoro::Task<std::optional<CoreAnswer>> sendCoreRequest(
    std::weak_ptr<CoreConnection> connection, CoreAction action,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt, Json data = nullptr);

// getConnections with a 10 s answer wait; no answer is the empty text.
QCoro::Task<QString> fetchConnectionsText(std::weak_ptr<CoreConnection> connection);

// The JSON data of an answer (null for none; the config answer's data for
// getConfig).
Json answerData(const std::optional<CoreAnswer>& answer);
// The same taken out of the answer, without a copy of a large tree.
Json answerData(std::optional<CoreAnswer>&& answer);

}  // namespace quorvex
