#include "core/core_calls.h"

#include "core/core_call_health.h"
#include "core/detail/json_line.h"
#include "core/detail/wait_shared.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

std::string ownerLostText(const QString& phase) {
  return QStringLiteral(
             "HandoffOwnerLostException(%1): 发送点发现账号归属已变更,本次请求未发送(零副作用)")
      .arg(phase)
      .toStdString();
}

std::string notSentText(const QString& phase) {
  return QStringLiteral(
             "HandoffNotSentException(%1): "
             "发送点连接代已与描述符捕获时不一致,本次请求未发送(零副作用)")
      .arg(phase)
      .toStdString();
}

}  // namespace

HandoffOwnerLostException::HandoffOwnerLostException(QString phase)
    : std::runtime_error(ownerLostText(phase)), phase_(std::move(phase)) {}

HandoffNotSentException::HandoffNotSentException(QString phase)
    : std::runtime_error(notSentText(phase)), phase_(std::move(phase)) {}

void checkInvokePreconditions(const CoreConnection& connection,
                              const std::optional<SessionToken>& expectedSessionToken,
                              CoreAction action, const std::function<bool()>& guard,
                              const std::function<void()>& onPass) {
  if (guard && !guard()) throw HandoffOwnerLostException(coreActionName(action));
  if (expectedSessionToken && *expectedSessionToken != connection.currentSessionToken())
    throw HandoffNotSentException(coreActionName(action));
  if (onPass) onPass();
}

CoreCall startCoreCall(std::shared_ptr<CoreConnection> link,
                       std::weak_ptr<CoreConnection> connection, CoreAction action, Json data,
                       CoreInvokeOptions options);

namespace {

void recordOutcome(const std::weak_ptr<CoreConnection>& connection, CoreAction action,
                   bool answered) {
  auto link = connection.lock();
  if (!link) return;
  if (answered)
    link->health().recordSuccess(action);
  else
    link->health().recordFailure(action);
}

// The waiting path once the checks passed: sendCoreRequest, then the outcome.
QCoro::Task<CoreCall::Result> sendRecorded(std::weak_ptr<CoreConnection> connection,
                                           CoreAction action,
                                           std::optional<std::chrono::milliseconds> timeout,
                                           Json data) {
  std::optional<CoreAnswer> answer;
  try {
    QCoro::Task<std::optional<CoreAnswer>> send =
        sendCoreRequest(connection, action, timeout, std::move(data));
    answer = co_await send;
  } catch (...) {
    if (auto again = connection.lock()) again->health().recordFailure(action);
    throw;
  }
  recordOutcome(connection, action, answer.has_value());
  co_return answer;
}

// A call nobody awaits still ends, and its outcome is recorded.
QCoro::Task<> recordWhenEnded(std::weak_ptr<CoreConnection> connection, CoreAction action,
                              std::shared_ptr<CoreConnection::PendingAnswer> slot) {
  const std::optional<CoreAnswer> answer = co_await *slot;
  recordOutcome(connection, action, answer.has_value());
}

// The link was not ready when the call began: wait for it, then as a call
// on a ready link.
QCoro::Task<CoreCall::Result> invokeWhenReady(std::weak_ptr<CoreConnection> connection,
                                              CoreAction action, Json data,
                                              CoreInvokeOptions options) {
  auto link = connection.lock();
  if (!link) co_return std::nullopt;
  QCoro::Task<std::optional<QString>> ready = link->waitReady(kCoreReadyWait);
  link.reset();  // no strong hold across a wait: the link may go meanwhile
  const std::optional<QString> notReady = co_await ready;
  link = connection.lock();
  if (!link) co_return std::nullopt;
  if (notReady) {
    appLog(QStringLiteral("Invoke pre %1 timeout %2").arg(coreActionName(action), *notReady),
           LogLevel::error);
    link->health().recordFailure(action);
    co_return std::nullopt;
  }
  CoreCall call =
      startCoreCall(std::move(link), connection, action, std::move(data), std::move(options));
  CoreCall::Result answer = co_await call;
  co_return answer;
}

QCoro::Task<CoreCall::Result> awaitCall(CoreCall call) {
  CoreCall::Result answer = co_await call;
  co_return answer;
}

}  // namespace

// On a ready link: the caller's checks, then the request written at once.
CoreCall startCoreCall(std::shared_ptr<CoreConnection> link,
                       std::weak_ptr<CoreConnection> connection, CoreAction action, Json data,
                       CoreInvokeOptions options) {
  try {
    checkInvokePreconditions(*link, options.expectedSessionToken, action, options.guard,
                             options.onPass);
  } catch (...) {
    return CoreCall(std::current_exception());
  }
  try {
    if (auto pending =
            link->writeRequestNow(action, data, options.timeout.value_or(kDefaultAnswerWait)))
      return CoreCall(CoreCall::Written{std::move(connection), std::move(pending), action});
  } catch (...) {
    link->health().recordFailure(action);
    return CoreCall(std::current_exception());
  }
  link.reset();
  return CoreCall(sendRecorded(std::move(connection), action, options.timeout, std::move(data)));
}

CoreCall invokeCoreAction(std::weak_ptr<CoreConnection> connection, CoreAction action, Json data,
                          CoreInvokeOptions options) {
  auto link = connection.lock();
  if (!link) return CoreCall(CoreCall::Result());
  if (!link->isReadyNow()) {
    link.reset();
    return CoreCall(
        invokeWhenReady(std::move(connection), action, std::move(data), std::move(options)));
  }
  return startCoreCall(std::move(link), std::move(connection), action, std::move(data),
                       std::move(options));
}

CoreCall::CoreCall(CoreCall&& other) noexcept
    : state_(std::exchange(other.state_, std::monostate())),
      suspended_(std::exchange(other.suspended_, {})),
      taken_(std::exchange(other.taken_, false)) {}

CoreCall::~CoreCall() {
  auto* written = std::get_if<Written>(&state_);
  if (!written || taken_) return;
  // Its caller's frame went while it waited: nothing may resume into it.
  if (suspended_ && written->slot->waiter == suspended_) written->slot->waiter = {};
  if (written->slot->isCompleted())
    recordOutcome(written->connection, written->action, written->slot->end->has_value());
  else
    recordWhenEnded(std::move(written->connection), written->action, std::move(written->slot));
}

bool CoreCall::ready() const noexcept {
  if (const auto* written = std::get_if<Written>(&state_)) return written->slot->isCompleted();
  if (const auto* task = std::get_if<QCoro::Task<Result>>(&state_)) return task->isReady();
  return true;
}

void CoreCall::suspend(std::coroutine_handle<> caller) {
  if (auto* written = std::get_if<Written>(&state_)) {
    suspended_ = caller;
    written->slot->waiter = caller;  // the link resumes the caller itself
    return;
  }
  std::get<QCoro::Task<Result>>(state_).operator co_await().await_suspend(caller);
}

CoreCall::Result CoreCall::take() {
  taken_ = true;
  suspended_ = {};
  if (auto* written = std::get_if<Written>(&state_)) {
    Result answer = std::move(*written->slot->end);
    recordOutcome(written->connection, written->action, answer.has_value());
    return answer;
  }
  if (auto* task = std::get_if<QCoro::Task<Result>>(&state_))
    return task->operator co_await().await_resume();
  if (auto* error = std::get_if<std::exception_ptr>(&state_)) std::rethrow_exception(*error);
  if (auto* done = std::get_if<Result>(&state_)) return std::move(*done);
  throw std::logic_error("a core call awaited twice, or after it was moved");
}

CoreCall::operator QCoro::Task<CoreCall::Result>() && {
  if (auto* task = std::get_if<QCoro::Task<Result>>(&state_)) return std::move(*task);
  return awaitCall(std::move(*this));
}

QCoro::Task<std::optional<CoreAnswer>> sendCoreRequest(
    std::weak_ptr<CoreConnection> connection, CoreAction action,
    std::optional<std::chrono::milliseconds> timeout, Json data) {
  using std::chrono::milliseconds;
  auto link = connection.lock();
  if (!link) co_return std::nullopt;
  const milliseconds wait = timeout.value_or(kDefaultAnswerWait);
  if (auto now = link->writeRequestNow(action, data, wait)) {
    link.reset();
    std::optional<CoreAnswer> answer = co_await *now;
    co_return answer;
  }
  const Budget budget = Budget::fromNow(wait);
  auto pending = std::make_shared<CoreConnection::PendingAnswer>();
  pending->id = makeRequestId(action);
  link->addPending(pending);
  auto forget = [&connection, &pending] {
    if (auto l = connection.lock()) l->removePending(pending);
  };

  CoreWriteResult written;
  try {
    QByteArray line = CoreRequest::encodeLine(action, data, pending->id);
    data = nullptr;
    if (std::shared_ptr<CoreSession> session = link->currentSession()) {
      link.reset();
      std::function<bool()> stillWanted = [pending] { return !pending->isCompleted(); };
      QCoro::Task<CoreWriteResult> write =
          session->writeLine(std::move(line), wait, std::move(stillWanted));
      written = co_await write;
      link = connection.lock();
    } else {
      // No session: nothing is written and the call ends at its time-out.
      Completer<> ready = link->ownReady_;
      link.reset();
      auto readyWait = core_detail::waitShared(ready.task(), wait);
      co_await readyWait;
      written.outcome = CoreWriteOutcome::timedOut;
      link = connection.lock();
    }
  } catch (...) {
    forget();
    throw;
  }

  if (!link) co_return std::nullopt;
  if (written.outcome == CoreWriteOutcome::retired || pending->isCompleted()) {
    link->removePending(pending);
    co_return std::nullopt;
  }
  pending->writtenOn = written.token;
  // The wait ends at the call's deadline; the slot stays parked a little
  // longer, then goes.
  link->startAnswerDeadline(pending, budget.deadlineMs());
  link.reset();
  std::optional<CoreAnswer> answer = co_await *pending;
  co_return answer;
}

QCoro::Task<QString> fetchConnectionsText(std::weak_ptr<CoreConnection> connection) {
  CoreInvokeOptions options{kConnectionsFetchWait};
  QCoro::Task<std::optional<CoreAnswer>> fetch = invokeCoreAction(
      std::move(connection), CoreAction::getConnections, nullptr, std::move(options));
  auto answer = co_await fetch;
  const Json data = answerData(answer);
  if (data.is_string()) co_return QString::fromStdString(data.get_ref<const std::string&>());
  if (data.is_null()) co_return QString();
  co_return QString::fromStdString(data.dump());
}

namespace {

// The whole map of a proxies answer read as records, as the line holds it.
Json proxiesAnswerData(const ProxiesAnswerPtr& proxies) {
  Json whole = core_detail::parseJsonLine(*proxies->line);
  return std::exchange(whole["data"], Json());
}

}  // namespace

Json answerData(const std::optional<CoreAnswer>& answer) {
  if (!answer) return nullptr;
  if (const auto* config = std::get_if<CoreConfigAnswer>(&*answer)) return config->data;
  if (const auto* proxies = std::get_if<ProxiesAnswerPtr>(&*answer))
    return proxiesAnswerData(*proxies);
  return std::get<Json>(*answer);
}

Json answerData(std::optional<CoreAnswer>&& answer) {
  if (!answer) return nullptr;
  if (auto* config = std::get_if<CoreConfigAnswer>(&*answer)) return std::move(config->data);
  if (const auto* proxies = std::get_if<ProxiesAnswerPtr>(&*answer))
    return proxiesAnswerData(*proxies);
  return std::move(std::get<Json>(*answer));
}

}  // namespace quorvex
