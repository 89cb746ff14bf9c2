#include "core/core_config_calls.h"

#include "core/core_calls.h"
#include "core/core_launch.h"

namespace quorvex {

QCoro::Task<CoreConfigAnswer> getConfigAtPath(std::weak_ptr<CoreConnection> connection,
                                              QString path, std::function<bool()> guard) {
  CoreInvokeOptions options;
  options.timeout = kGetConfigWait;
  options.guard = std::move(guard);
  auto invoking = invokeCoreAction(std::move(connection), CoreAction::getConfig,
                                   Json(path.toStdString()), std::move(options));
  const std::optional<CoreAnswer> answer = co_await std::move(invoking);
  if (answer) {
    if (const auto* config = std::get_if<CoreConfigAnswer>(&*answer)) co_return *config;
  }
  throw CoreTimeoutError(
      QStringLiteral("getConfig IPC null/timeout — likely core hung or socket race: ") + path,
      kGetConfigWait);
}

QCoro::Task<CoreConfigAnswer> getConfigFromVault(std::weak_ptr<CoreConnection> connection,
                                                 QByteArray wire, QString described,
                                                 std::optional<SessionToken> sessionToken,
                                                 std::function<bool()> guard) {
  auto sent = std::make_shared<bool>(false);
  CoreInvokeOptions options;
  options.timeout = kGetConfigWait;
  options.expectedSessionToken = std::move(sessionToken);
  options.guard = std::move(guard);
  options.onPass = [sent] { *sent = true; };
  auto invoking = invokeCoreAction(std::move(connection), CoreAction::getConfig,
                                   Json(wire.toStdString()), std::move(options));
  const std::optional<CoreAnswer> answer = co_await std::move(invoking);
  if (answer) {
    if (const auto* config = std::get_if<CoreConfigAnswer>(&*answer)) co_return *config;
  }
  if (*sent)
    throw CoreTimeoutError(
        QStringLiteral("getConfigFromVault IPC null/timeout — likely core hung or socket race: ") +
            described,
        kGetConfigWait);
  throw CoreReadNotSentError(
      QStringLiteral(
          "getConfigFromVault core-ready gate timed out — 零字节已发送、核侧无在跑的读: ") +
      described);
}

Json configMapOfAnswer(const CoreConfigAnswer& answer,
                       const std::function<void(const QString&)>& onFailure) {
  if (answer.code != ResultType::success) {
    if (onFailure) onFailure(answer.message);
    throw std::runtime_error(answer.message.toStdString());
  }
  if (!answer.data.is_object())
    throw std::runtime_error("getConfig answered something that is not a map");
  Json out = Json::object();
  for (const auto& [key, value] : answer.data.items()) {
    if (key == "rule" || key == "rules") continue;
    out[key] = value;
  }
  out["rules"] = answer.data.contains("rule") ? answer.data["rule"] : Json();
  return out;
}

QCoro::Task<> pushUpdateParams(std::weak_ptr<CoreConnection> connection, Json params) {
  auto invoking =
      invokeCoreAction(std::move(connection), CoreAction::updateConfig, Json(params.dump()));
  const std::optional<CoreAnswer> answer = co_await std::move(invoking);
  const Json data = answerData(answer);
  const QString text =
      data.is_string() ? QString::fromStdString(data.get<std::string>()) : QString();
  if (!text.isEmpty()) throw std::runtime_error(text.toStdString());
}

}  // namespace quorvex
