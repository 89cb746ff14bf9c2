/*
 * Asks the core for one delay test and reduces the answer to milliseconds or nothing. JSON travels
 * as text both ways: the parameters are dumped into a string, and the answer's data is a string
 * that is parsed again here.
 */
#include "core/core_delay.h"

#include "core/core_action.h"
#include "core/core_calls.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "models/core_params.h"

namespace quorvex {

QCoro::Task<std::optional<int>> testProxyDelay(std::weak_ptr<CoreConnection> link, QString proxy, QString url,
                                               std::chrono::milliseconds testTimeout,
                                               std::optional<std::chrono::milliseconds> callTimeout) {
  Json params = Json::object();
  params["proxy-name"] = proxy.toStdString();
  params["test-url"] = url.toStdString();
  // Sent as a plain count of milliseconds, 5000 by default; it is separate from how long the call
  // itself waits.
  params["timeout"] = testTimeout.count();
  CoreInvokeOptions options;
  options.timeout = callTimeout;
  CoreCall asking =
      invokeCoreAction(link, CoreAction::asyncTestDelay, Json(params.dump()), options);
  const std::optional<CoreAnswer> answer = co_await std::move(asking);
  const Json data = answerData(answer);
  const QString text = data.is_string() ? QString::fromStdString(data.get<std::string>()) : QString();
  // Data that is not a string counts as empty text and ends here without a log line; only text
  // that cannot be read is logged.
  if (text.isEmpty()) co_return std::nullopt;
  try {
    const Delay delay = Delay::fromJson(Json::parse(text.toStdString()));
    if (!delay.value) co_return std::nullopt;
    co_return int(*delay.value);
  } catch (...) {
    appLog(QStringLiteral("[delay-test] unreadable answer for %1: %2").arg(proxy, describeException(std::current_exception())), LogLevel::warning);
    co_return std::nullopt;
  }
}

}  // namespace quorvex
