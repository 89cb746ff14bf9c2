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

QCoro::Task<std::optional<CoreAnswer>> invokeCoreAction(std::weak_ptr<CoreConnection> connection,
                                                        CoreAction action, Json data,
                                                        CoreInvokeOptions options) {
  auto link = connection.lock();
  if (!link) co_return std::nullopt;
  std::optional<QString> notReady;
  if (!link->isReadyNow()) {
    QCoro::Task<std::optional<QString>> ready = link->waitReady(kCoreReadyWait);
    link.reset();  // no strong hold across a wait: the link may go meanwhile
    notReady = co_await ready;
    link = connection.lock();
    if (!link) co_return std::nullopt;
  }
  if (notReady) {
    appLog(QStringLiteral("Invoke pre %1 timeout %2").arg(coreActionName(action), *notReady),
           LogLevel::error);
    link->health().recordFailure(action);
    co_return std::nullopt;
  }
  checkInvokePreconditions(*link, options.expectedSessionToken, action, options.guard,
                           options.onPass);
  std::optional<CoreAnswer> answer;
  try {
    // Connected: written here and awaited directly, no further step.
    if (auto pending =
            link->writeRequestNow(action, data, options.timeout.value_or(kDefaultAnswerWait))) {
      link.reset();
      answer = co_await *pending;
    } else {
      link.reset();
      QCoro::Task<std::optional<CoreAnswer>> send =
          sendCoreRequest(connection, action, options.timeout, std::move(data));
      answer = co_await send;
    }
  } catch (...) {
    if (auto again = connection.lock()) again->health().recordFailure(action);
    throw;
  }
  link = connection.lock();
  if (!link) co_return answer;
  if (answer)
    link->health().recordSuccess(action);
  else
    link->health().recordFailure(action);
  co_return answer;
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
