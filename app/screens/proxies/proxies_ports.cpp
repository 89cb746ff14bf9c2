/*
 * Binds three of the page ports to the core and serves the start failure that the empty view
 * shows. The bound ports run coroutines that send one core action and read its answer, while the
 * failure functions read and clear the process-wide storage failure tracker.
 */
#include "screens/proxies/proxies_ports.h"

#include "core/core_action.h"
#include "core/core_calls.h"
#include "foundation/files/local_storage_failure_tracker.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"

namespace quorvex {
namespace {

// Data that is not a JSON string gives the empty text too.
QString answerText(const std::optional<CoreAnswer>& answer) {
  const Json data = answerData(answer);
  return data.is_string() ? QString::fromStdString(data.get<std::string>()) : QString();
}

QCoro::Task<bool> changeProxyOn(std::weak_ptr<CoreConnection> link, ChangeProxyParams params) {
  // The parameters are dumped first, so the core gets a JSON string holding the object's text
  // rather than a nested object.
  QCoro::Task<std::optional<CoreAnswer>> asking =
      invokeCoreAction(link, CoreAction::changeProxy, Json(params.toJson().dump()));
  const std::optional<CoreAnswer> answer = co_await std::move(asking);
  // The core answers the empty text when it took the choice.
  co_return answer.has_value() && answerText(answer).isEmpty();
}

// Only a boolean true counts as closed; data of another type gives false.
QCoro::Task<bool> closeOn(std::weak_ptr<CoreConnection> link, QString id) {
  QCoro::Task<std::optional<CoreAnswer>> asking =
      invokeCoreAction(link, CoreAction::closeConnection, Json(id.toStdString()));
  const std::optional<CoreAnswer> answer = co_await std::move(asking);
  const Json data = answerData(answer);
  co_return data.is_boolean() && data.get<bool>();
}

// Waits for the core but drops its answer, so the caller learns when the call ended and not how.
QCoro::Task<> closeAllOn(std::weak_ptr<CoreConnection> link) {
  QCoro::Task<std::optional<CoreAnswer>> asking = invokeCoreAction(link, CoreAction::closeConnections);
  co_await std::move(asking);
}

}  // namespace

// The lambdas hold weak pointers, so the ports don't keep the connection alive. The other ports
// stay unset for the caller to fill.
ProxiesPorts coreProxiesPorts(std::weak_ptr<CoreConnection> connection) {
  ProxiesPorts ports;
  ports.changeProxy = [connection](ChangeProxyParams params) { return changeProxyOn(connection, std::move(params)); };
  ports.closeConnection = [connection](QString id) { return closeOn(connection, std::move(id)); };
  ports.closeConnections = [connection] { return closeAllOn(connection); };
  return ports;
}

// A record without a path still returns a failure, with an empty path; nullopt means there is
// none.
std::optional<LineConfigFailure> registeredStartFailure() {
  const std::optional<StorageFailureRecord> record = localStorageFailureTracker().blockingFailure();
  if (!record) return std::nullopt;
  // Every registered failure is a full disk or an exhausted quota.
  return LineConfigFailure{record->path.value_or(QString())};
}

void clearRegisteredStartFailures() { localStorageFailureTracker().resolveAll(); }

}  // namespace quorvex
