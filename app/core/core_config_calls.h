#pragma once
// The core's reads of a configuration (getConfig, by path or from a sealed
// pack's key record), the push of changed runtime settings to a running
// core (updateConfig), and the reads of what the running configuration
// produced: its proxy groups and its external providers.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/core_connection.h"
#include "core/core_proxies.h"
#include "models/core_params.h"

namespace quorvex {

inline constexpr std::chrono::milliseconds kGetConfigWait{10'000};

// A getConfig from a sealed pack that never left the client: the link was
// not ready in time. Nothing reached the core.
class CoreReadNotSentError : public std::runtime_error {
 public:
  explicit CoreReadNotSentError(const QString& message)
      : std::runtime_error(message.toStdString()) {}
};

// getConfig with the file's path. No answer within 10 s throws
// CoreTimeoutError "getConfig IPC null/timeout — likely core hung or socket
// race: <path>".
QCoro::Task<CoreConfigAnswer> getConfigAtPath(std::weak_ptr<CoreConnection> connection,
                                              QString path, std::function<bool()> guard);

// getConfig with a key record's wire text, bound to the connection of
// `sessionToken`. `described` is the record's loggable text form. No answer
// after the request went out throws CoreTimeoutError; when it never went
// out, CoreReadNotSentError. Precondition failures pass through.
QCoro::Task<CoreConfigAnswer> getConfigFromVault(std::weak_ptr<CoreConnection> connection,
                                                 QByteArray wire, QString described,
                                                 std::optional<SessionToken> sessionToken,
                                                 std::function<bool()> guard);

// The answer's data as the configuration map: the rule list moved from
// "rule" to "rules" (null when absent). Throws the message text when the
// answer is not a success; `onFailure` may throw something more specific
// first.
Json configMapOfAnswer(const CoreConfigAnswer& answer,
                       const std::function<void(const QString&)>& onFailure = {});
Json configMapOfAnswer(CoreConfigAnswer&& answer, const std::function<void(const QString&)>& onFailure = {});

// updateConfig with the parameters' JSON text and the default wait; a
// non-empty answer is the core's error and is thrown as text.
QCoro::Task<> pushUpdateParams(std::weak_ptr<CoreConnection> connection, Json params);

// getProxies built into the screens' groups: members ordered by `sortType`,
// with the delays and selections given. The build runs on a worker thread;
// no answer builds from an empty snapshot (no groups).
QCoro::Task<QList<Group>> fetchProxyGroups(std::weak_ptr<CoreConnection> connection,
                                           ProxiesSortType sortType, DelayTable delayTable,
                                           QString testUrl, SelectionMap selectedMap);

// getExternalProviders as records; no answer or the empty text is an empty
// list. Throws JsonReadError when the text is no list of provider maps.
QCoro::Task<QList<ExternalProvider>> fetchExternalProviders(
    std::weak_ptr<CoreConnection> connection);

}  // namespace quorvex
