/*
 * Sends the two forms of the validateConfig request to the core and turns its answer into text.
 * currentCoreCarrier gives the session token of the moment a plain number, and validateFromVault
 * later maps that number back to the token, so that its request stays tied to one connection. The
 * token is held only weakly here, which lets a closed session disappear. validateWithRetry builds
 * on the by-path form and repeats it after a time-out.
 */
#include "secure_storage/vault/core_vault_link.h"

#include "core/core_calls.h"
#include "core/core_capabilities.h"
#include "core/core_connection.h"
#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

using std::chrono::milliseconds;

namespace {

// Null data gives a null QString, a JSON string its bare content without the quotes, and other
// data its JSON text.
QString answerText(const std::optional<CoreAnswer>& answer) {
  const Json data = answerData(answer);
  if (data.is_null()) return QString();
  if (data.is_string()) return QString::fromStdString(data.get<std::string>());
  return QString::fromStdString(data.dump());
}

}  // namespace

CoreVaultLink::CoreVaultLink(AppContext& context) : context_(context) {}

quint64 CoreVaultLink::identityOf(const SessionToken& token) {
  // The number changes whenever the token differs from the last one seen: tokens A, A, B, A get 1,
  // 1, 2, 3. Comparing through lock() keeps a new token at a reused address from passing for the
  // old one.
  if (lastToken_.lock() != token) {
    lastToken_ = token;
    lastIdentity_ = ++identities_;
  }
  return lastIdentity_;
}

SessionToken CoreVaultLink::tokenOf(const CoreCarrier& carrier) const {
  // Only the last numbered token is remembered, so a carrier with an earlier number gets null.
  if (carrier.identity != lastIdentity_) return nullptr;
  return lastToken_.lock();
}

std::optional<CoreCarrier> CoreVaultLink::currentCoreCarrier() {
  const SessionToken token = context_.service<CoreClient>().connection().currentSessionToken();
  if (!token) return std::nullopt;
  const auto caps = context_.service<PublishedCapabilitiesSlot>().forToken(token);
  const bool vault = caps && caps->vault.contains(kVaultCapabilityVersion);
  return CoreCarrier{identityOf(token), vault};
}

QCoro::Task<QString> CoreVaultLink::validateConfigFile(QString path) {
  std::weak_ptr<CoreConnection> connection = context_.service<CoreClient>().connectionPtr();
  CoreInvokeOptions options;
  options.timeout = kValidateByPathWait;
  auto asking = invokeCoreAction(std::move(connection), CoreAction::validateConfig,
                                 Json(path.toStdString()), std::move(options));
  const std::optional<CoreAnswer> answer = co_await std::move(asking);
  if (!answer)
    throw CoreTimeoutError(
        QStringLiteral("validateConfig IPC null/timeout — likely core hung or socket race"),
        kValidateByPathWait);
  co_return answerText(answer);
}

QCoro::Task<std::optional<QString>> CoreVaultLink::validateFromVault(
    QByteArray wire, CoreCarrier carrier, std::function<bool()> sendCheck,
    std::shared_ptr<bool> sent, milliseconds timeout) {
  std::weak_ptr<CoreConnection> connection = context_.service<CoreClient>().connectionPtr();
  CoreInvokeOptions options;
  options.timeout = timeout;
  // A carrier whose connection is gone matches no live session.
  options.expectedSessionToken = tokenOf(carrier);
  // A newly made tag equals no session's token, while a null token is also what a link without a
  // session reports.
  if (!*options.expectedSessionToken)
    options.expectedSessionToken = std::make_shared<const CoreSessionTokenTag>();
  options.guard = std::move(sendCheck);
  options.onPass = [sent] { *sent = true; };
  auto asking = invokeCoreAction(std::move(connection), CoreAction::validateConfig,
                                 Json(wire.toStdString()), std::move(options));
  const std::optional<CoreAnswer> answer = co_await std::move(asking);
  if (!answer) co_return std::nullopt;
  co_return answerText(answer);
}

QCoro::Task<QString> validateWithRetry(QString path, QString cid, int attempts) {
  for (int attempt = 1;; ++attempt) {
    try {
      auto asking = AppContext::current().service<CoreVaultLink>().validateConfigFile(path);
      co_return co_await std::move(asking);
    } catch (const CoreTimeoutError& e) {
      appLog(QStringLiteral("[validate-retry cid=%1] attempt %2/%3 TimeoutException: %4")
                 .arg(cid)
                 .arg(attempt)
                 .arg(attempts)
                 .arg(QString::fromUtf8(e.what())),
             LogLevel::warning);
      if (attempt >= attempts) throw;
    }
    // The pause stands outside the handler because C++ forbids co_await in a catch block. With
    // attempts = 2, one pause separates the two tries, and the second time-out is rethrown above.
    auto pause = appClock().sleep(milliseconds(1000));
    co_await std::move(pause);
  }
}

}  // namespace quorvex
