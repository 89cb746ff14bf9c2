/*
 * Sends configuration requests to the core and turns its loosely typed answers into values or
 * exceptions. Each call moves its arguments into invokeCoreAction, waits for an optional answer
 * and then decides what a missing or unexpected one means: the getConfig calls throw, while the
 * provider list comes back empty. configMapOfAnswer is the step after a getConfig call and
 * reshapes the answer into the map that callers build on. Proxy groups are decoded and built on a
 * worker, because that data can be large.
 */
#include "core/core_config_calls.h"

#include <exception>

#include "core/core_calls.h"
#include "core/core_launch.h"
#include "foundation/async/worker.h"

namespace quorvex {
namespace {

// The answer's data, a JSON text decoded; none and the empty text are null.
Json decodedData(const std::optional<CoreAnswer>& answer) {
  Json data = answerData(answer);
  // Data that is already structured passes through unparsed; only a string is taken as JSON text.
  if (!data.is_string()) return data;
  const std::string& text = data.get_ref<const std::string&>();
  // Json::parse rejects empty text, so it has to be caught here to count as null.
  if (text.empty()) return nullptr;
  return Json::parse(text);
}

QString messageOf(const std::exception& error) { return QString::fromUtf8(error.what()); }

}  // namespace

QCoro::Task<CoreConfigAnswer> getConfigAtPath(std::weak_ptr<CoreConnection> connection,
                                              QString path, std::function<bool()> guard) {
  CoreInvokeOptions options;
  options.timeout = kGetConfigWait;
  options.guard = std::move(guard);
  auto invoking = invokeCoreAction(std::move(connection), CoreAction::getConfig,
                                   Json(path.toStdString()), std::move(options));
  std::optional<CoreAnswer> answer = co_await std::move(invoking);
  // An answer of another alternative than CoreConfigAnswer falls through to the same exception as
  // no answer at all.
  if (answer) {
    if (auto* config = std::get_if<CoreConfigAnswer>(&*answer)) co_return std::move(*config);
  }
  throw CoreTimeoutError(
      QStringLiteral("getConfig IPC null/timeout — likely core hung or socket race: ") + path,
      kGetConfigWait);
}

QCoro::Task<CoreConfigAnswer> getConfigFromVault(std::weak_ptr<CoreConnection> connection,
                                                 QByteArray wire, QString described,
                                                 std::optional<SessionToken> sessionToken,
                                                 std::function<bool()> guard) {
  // Shared by this coroutine and the onPass callback, which is moved into the call's options. It
  // tells the two failures below apart: a request that went out and got no usable answer, and one
  // that never left.
  auto sent = std::make_shared<bool>(false);
  CoreInvokeOptions options;
  options.timeout = kGetConfigWait;
  options.expectedSessionToken = std::move(sessionToken);
  options.guard = std::move(guard);
  options.onPass = [sent] { *sent = true; };
  auto invoking = invokeCoreAction(std::move(connection), CoreAction::getConfig,
                                   Json(wire.toStdString()), std::move(options));
  std::optional<CoreAnswer> answer = co_await std::move(invoking);
  if (answer) {
    if (auto* config = std::get_if<CoreConfigAnswer>(&*answer)) co_return std::move(*config);
  }
  // With the flag set the core may still be working on the read, so this is a timeout. With it
  // unset nothing was sent, and callers can tell that from the exception type.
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
  // Copies the answer and hands the copy to the moving overload, so the caller's answer keeps its
  // members. Callers that no longer need theirs avoid this copy by passing an rvalue.
  return configMapOfAnswer(CoreConfigAnswer(answer), onFailure);
}

namespace {
constexpr std::size_t kRoomForAddedMembers = 16;
}  // namespace

Json configMapOfAnswer(CoreConfigAnswer&& answer, const std::function<void(const QString&)>& onFailure) {
  if (answer.code != ResultType::success) {
    // The callback runs first so that it can throw its own exception; if it returns, the plain
    // message is thrown.
    if (onFailure) onFailure(answer.message);
    throw std::runtime_error(answer.message.toStdString());
  }
  if (!answer.data.is_object())
    throw std::runtime_error("getConfig answered something that is not a map");
  // The members are moved out: the proxies of a large configuration are
  // not copied on the interface thread.
  Json out = Json::object();
  // Room for every member first, and for the ones the build adds later
  // (tun, sniffer, dns...): growing the map copies the members it holds
  // (their keys are const, so they cannot move), the proxies with them.
  out.get_ref<Json::object_t&>().reserve(answer.data.size() + kRoomForAddedMembers);
  // Stays null unless a "rule" member turns up, and is then stored as a null "rules".
  Json rules;
  for (auto& [key, value] : answer.data.items()) {
    if (key == "rule") {
      rules = std::move(value);
      continue;
    }
    // An incoming "rules" is dropped, so the result has one source for that key: {"rule": [a],
    // "rules": [b], "mode": m} becomes {"mode": m, "rules": [a]}.
    if (key == "rules") continue;
    out[key] = std::move(value);
  }
  out["rules"] = std::move(rules);
  return out;
}

QCoro::Task<QList<Group>> fetchProxyGroups(std::weak_ptr<CoreConnection> connection,
                                           ProxiesSortType sortType, DelayTable delayTable,
                                           QString testUrl, SelectionMap selectedMap) {
  auto asking = invokeCoreAction(std::move(connection), CoreAction::getProxies);
  std::optional<CoreAnswer> answer = co_await std::move(asking);
  // The answer comes in one of two shapes: typed records, which are built from directly, or
  // general data, which the second half decodes first. A missing answer takes the second way too.
  if (auto* records = answer ? std::get_if<ProxiesAnswerPtr>(&*answer) : nullptr) {
    // Read straight from the line; built, and released, on the worker.
    auto building = runOnWorker([records = std::move(*records), sortType,
                                 delayTable = std::move(delayTable), testUrl = std::move(testUrl),
                                 selectedMap = std::move(selectedMap)] {
      return buildProxyGroups(*records, sortType, delayTable, selectedMap, testUrl);
    });
    // The co_await has to stand inside the try: an exception from the worker is rethrown at that
    // point, and only there can it be turned into JsonReadError.
    try {
      co_return co_await std::move(building);
    } catch (const std::exception& error) {
      throw JsonReadError({}, messageOf(error));
    }
  }
  // Thousands of nodes: the decode, the build and the answer's release stay
  // off the caller's thread.
  auto building = runOnWorker([data = answerData(std::move(answer)), sortType,
                               delayTable = std::move(delayTable), testUrl = std::move(testUrl),
                               selectedMap = std::move(selectedMap)]() mutable {
    // Moved into a local of the worker's function, so the decoded nodes are released on the worker
    // when it returns. The lambda is mutable because a const capture could only be copied.
    Json decoded = std::move(data);
    if (decoded.is_string()) {
      const std::string& text = decoded.get_ref<const std::string&>();
      // `text` refers into `decoded` itself. That works because the new value is complete before
      // the assignment replaces the string.
      decoded = text.empty() ? Json(nullptr) : Json::parse(text);
    }
    // Straight from the decoded map: no snapshot copy of every node.
    return buildProxyGroups(decoded, sortType, delayTable, selectedMap, testUrl);
  });
  try {
    co_return co_await std::move(building);
  } catch (const std::exception& error) {
    // Callers know one reading failure, whatever the decoder threw.
    throw JsonReadError({}, messageOf(error));
  }
}

QCoro::Task<QList<ExternalProvider>> fetchExternalProviders(
    std::weak_ptr<CoreConnection> connection) {
  auto asking = invokeCoreAction(std::move(connection), CoreAction::getExternalProviders);
  const std::optional<CoreAnswer> answer = co_await std::move(asking);
  const Json list = decodedData(answer);
  QList<ExternalProvider> providers;
  // Null covers both a missing answer and the empty text, and neither is an error here.
  if (list.is_null()) co_return providers;
  if (!list.is_array())
    throw JsonReadError({}, QStringLiteral("getExternalProviders answered no list"));
  for (const Json& item : list) {
    // One bad member fails the whole call; the providers read before it are not returned.
    if (!item.is_object())
      throw JsonReadError({}, QStringLiteral("getExternalProviders listed something that is not a map"));
    providers.append(ExternalProvider::fromJson(item));
  }
  co_return providers;
}

QCoro::Task<> pushUpdateParams(std::weak_ptr<CoreConnection> connection, Json params) {
  // The parameters travel as JSON text inside a JSON string, not as a nested object.
  auto invoking =
      invokeCoreAction(std::move(connection), CoreAction::updateConfig, Json(params.dump()));
  const std::optional<CoreAnswer> answer = co_await std::move(invoking);
  const Json data = answerData(answer);
  // Only a non-empty string counts as a failure; data of any other kind ends the call normally.
  const QString text =
      data.is_string() ? QString::fromStdString(data.get<std::string>()) : QString();
  if (!text.isEmpty()) throw std::runtime_error(text.toStdString());
}

}  // namespace quorvex
