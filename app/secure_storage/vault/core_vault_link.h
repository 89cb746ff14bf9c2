#pragma once
// What the secure profile store asks of the core link: the descriptor of the
// current core connection (its carrier: which connection, and whether the
// running core announced vault reads), and the two validation requests, by
// path and from a sealed pack.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/core_session.h"
#include "secure_storage/vault/vault_read_coordinator.h"

namespace quorvex {

class AppContext;

inline constexpr std::chrono::milliseconds kValidateByPathWait{10'000};
inline constexpr std::chrono::milliseconds kValidateFromVaultWait{3000};
inline constexpr int kVaultCapabilityVersion = 1;

class CoreVaultLink {
 public:
  explicit CoreVaultLink(AppContext& context);

  // The current connection's carrier, or none without a connection.
  std::optional<CoreCarrier> currentCoreCarrier();

  // validateConfig with the file's path; the core's message (empty when
  // valid). Without an answer within 10 s: CoreTimeoutError "validateConfig
  // IPC null/timeout — likely core hung or socket race".
  QCoro::Task<QString> validateConfigFile(QString path);

  // validateConfig with a key record's wire text, bound to `carrier` and
  // checked by `sendCheck` at the send point. The answer text, or nothing
  // when none came; `sent` tells whether the request went out. Throws
  // HandoffNotSentException / HandoffOwnerLostException.
  QCoro::Task<std::optional<QString>> validateFromVault(QByteArray wire, CoreCarrier carrier,
                                                        std::function<bool()> sendCheck,
                                                        std::shared_ptr<bool> sent,
                                                        std::chrono::milliseconds timeout);

  // The live token a carrier was made for; null when it is gone, so a
  // request bound to it is refused before anything is sent.
  SessionToken tokenOf(const CoreCarrier& carrier) const;

 private:
  quint64 identityOf(const SessionToken& token);

  AppContext& context_;
  std::weak_ptr<const CoreSessionTokenTag> lastToken_;
  quint64 lastIdentity_ = 0;
  quint64 identities_ = 0;
};

// Validates by path up to `attempts` times (1 or 2): a time-out is logged
// "[validate-retry cid=<cid>] attempt <j>/<n> TimeoutException: <error>" and,
// unless it was the last attempt, retried after 1 s. The last time-out and
// any other failure propagate. Answers the core's message.
QCoro::Task<QString> validateWithRetry(QString path, QString cid, int attempts);

}  // namespace quorvex
