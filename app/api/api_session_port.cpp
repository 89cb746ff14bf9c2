#include "api/api_session_port.h"

#include "api/api_client.h"

#include <QTimer>
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/secure_storage.h"

namespace quorvex {
namespace {

QString tokenText(const Json& data, const char* key) {
  if (!data.is_object()) return {};
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                             : QString();
}

}  // namespace

ApiSessionPort::~ApiSessionPort() = default;

StoredTokenSession::StoredTokenSession(AppContext& context) : context_(context) {}
StoredTokenSession::~StoredTokenSession() { *alive_ = false; }

bool StoredTokenSession::isGenerationActive(quint64 generation) const {
  return !invalidated_ && generation == generation_.current();
}

QCoro::Task<std::optional<QString>> StoredTokenSession::accessToken() {
  return context_.service<SecureStorage>().getAccessToken();
}

void StoredTokenSession::beginSession() {
  generation_.bump();
  invalidated_ = false;
  refreshes_.clear();
}

void StoredTokenSession::endSession() {
  generation_.bump();
  invalidated_ = true;
  refreshes_.clear();
}

QCoro::Task<TokenRefreshOutcome> StoredTokenSession::refresh(quint64 generation,
                                                            QString rejectedToken) {
  return refreshOrJoin(&context_, alive_, generation, std::move(rejectedToken));
}

QCoro::Task<TokenRefreshOutcome> StoredTokenSession::refreshOrJoin(AppContext* context,
                                                                  std::shared_ptr<bool> alive,
                                                                  quint64 generation,
                                                                  QString rejectedToken) {
  auto& self = context->service<StoredTokenSession>();
  if (!self.isGenerationActive(generation)) co_return TokenRefreshOutcome::superseded;
  auto& flight = self.refreshes_[generation];
  if (!flight.isRunning()) {
    // A request that went out with the old token and came back after the
    // renewal needs no second renewal.
    auto current = co_await context->service<SecureStorage>().getAccessToken();
    if (!*alive) co_return TokenRefreshOutcome::superseded;
    if (!self.isGenerationActive(generation)) co_return TokenRefreshOutcome::superseded;
    if (current && !current->isEmpty() && !rejectedToken.isEmpty() && *current != rejectedToken)
      co_return TokenRefreshOutcome::renewed;
  }
  auto shared = self.refreshes_[generation].run(
      [context, generation] { return runRefresh(context, generation); });
  co_return co_await shared;
}

QCoro::Task<TokenRefreshOutcome> StoredTokenSession::runRefresh(AppContext* context,
                                                               quint64 generation) {
  auto& storage = context->service<SecureStorage>();
  const std::optional<QString> refreshToken = co_await storage.getRefreshToken();
  if (!refreshToken || refreshToken->isEmpty()) co_return TokenRefreshOutcome::rejected;
  auto& api = context->service<ApiClient>();
  Json body = Json::object();
  body["refresh_token"] = refreshToken->toStdString();
  auto call = api.post(QStringLiteral("/client-api/v1/auth/refresh"), std::move(body),
                       std::nullopt, {}, false);
  ApiEnvelope env = co_await std::move(call);
  auto& self = context->service<StoredTokenSession>();
  if (!self.isGenerationActive(generation)) co_return TokenRefreshOutcome::superseded;
  const QString access = tokenText(env.data, "access_token");
  const QString renewed = tokenText(env.data, "refresh_token");
  if (env.code == 0 && !access.isEmpty() && !renewed.isEmpty()) {
    co_await storage.saveTokens(access, renewed);
    appLog("[auth] token refresh renewed");
    co_return TokenRefreshOutcome::renewed;
  }
  if (isAuthRejectionCode(env.code)) co_return TokenRefreshOutcome::rejected;
  const QString line = QStringLiteral("[auth] token refresh transient failure code=%1").arg(env.code);
  appLog(line, LogLevel::warning);
  co_return TokenRefreshOutcome::transient;
}

void StoredTokenSession::onAuthExpired(quint64 generation) {
  if (!isGenerationActive(generation)) return;
  appLog(QStringLiteral("[auth] session expired (gen=%1); tokens cleared").arg(generation),
         LogLevel::warning);
  // The teardown runs after the rejected request has handed its answer back.
  QTimer::singleShot(0, [alive = alive_, this, generation] {
    if (*alive && isGenerationActive(generation)) endSession();
  });
  [](AppContext* context) -> QCoro::Task<> {
    try {
      co_await context->service<SecureStorage>().clearTokens();
    } catch (...) {
      appLog("[auth] token clear after expiry failed: " +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  }(&context_);
}

}  // namespace quorvex
