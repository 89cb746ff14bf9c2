#include "api/token_renewal.h"

#include <optional>

#include "api/api_client.h"
#include "foundation/app_context.h"
#include "foundation/async/failure.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/secure_storage.h"

namespace quorvex {

struct TokenRenewal::State {
  AppContext* context = nullptr;
  RenewalSessionView session;
  bool inFlight = false;
  quint64 generation = 0;
  std::optional<SharedTask<TokenRefreshOutcome>> flight;
  int renewals = 0;
  std::vector<std::function<void()>> renewedListeners;

  SecureStorage& storage() const { return context->service<SecureStorage>(); }
  bool isActive(quint64 g) const { return session.isActive(g); }

  // "(发起=<g>,现=<generation>,active=<bool>" and the tail.
  QString tail(quint64 g, const char* text) const {
    return QStringLiteral("(发起=%1,现=%2,active=%3")
               .arg(g)
               .arg(session.generation())
               .arg(session.phaseActive() ? QStringLiteral("true") : QStringLiteral("false")) +
           QString::fromUtf8(text);
  }

  TokenRefreshOutcome finish(TokenRefreshOutcome outcome) {
    inFlight = false;
    generation = 0;
    flight.reset();
    return outcome;
  }
};

namespace {

using StatePtr = std::shared_ptr<TokenRenewal::State>;

std::optional<QString> tokenText(const Json& data, const char* key) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

QCoro::Task<TokenRefreshOutcome> runRefresh(StatePtr s, quint64 g) {
  try {
    auto read = s->storage().getRefreshToken();
    std::optional<QString> token = co_await std::move(read);
    if (!token || token->isEmpty()) co_return s->finish(TokenRefreshOutcome::transient);
    if (!s->isActive(g)) {
      appLog(QString::fromUtf8("[auth-gen] refresh **发送前**发现会话非 active 或代次已变") +
                 s->tail(g, ")—— 读到的很可能是新账号的 refresh token,**不发送**"
                            "(发出去就会让服务端作废它,事后无法撤销)"),
             LogLevel::warning);
      co_return s->finish(TokenRefreshOutcome::superseded);
    }
    Json body = Json::object();
    body["refresh_token"] = token->toStdString();
    auto call = s->context->service<ApiClient>().post(QStringLiteral("/client-api/v1/auth/refresh"),
                                                      std::move(body), std::nullopt, {}, false);
    ApiEnvelope env = co_await std::move(call);
    if (!s->isActive(g)) {
      appLog(QString::fromUtf8("[auth-gen] refresh 往返期间会话非 active 或代次已变") +
                 s->tail(g, ")—— 不消费响应、不写/清 token,判 superseded"),
             LogLevel::warning);
      co_return s->finish(TokenRefreshOutcome::superseded);
    }
    const auto access = tokenText(env.data, "access_token");
    const auto renewed = tokenText(env.data, "refresh_token");
    if (env.code == 0 && access && renewed && !access->isEmpty() && !renewed->isEmpty()) {
      auto save = s->storage().saveTokens(*access, *renewed);
      co_await std::move(save);
      if (s->isActive(g)) {
        ++s->renewals;
        appLog("[auth] token refresh renewed");
        for (const auto& listener : std::vector(s->renewedListeners)) listener();
        co_return s->finish(TokenRefreshOutcome::renewed);
      }
      appLog(QString::fromUtf8("[auth-gen] refresh 写入完成后会话非 active 或代次已变") +
                 s->tail(g, ")—— 不报 renewed,判 superseded(不让调用方拿旧会话的 token 去重试)"),
             LogLevel::warning);
      co_return s->finish(TokenRefreshOutcome::superseded);
    }
    if (isAuthRejectionCode(env.code)) {
      auto clear = s->storage().clearTokens();
      co_await std::move(clear);
      if (s->isActive(g)) co_return s->finish(TokenRefreshOutcome::rejected);
      appLog(QString::fromUtf8("[auth-gen] refresh 清 token 后会话非 active 或代次已变") +
                 s->tail(g, ")—— 不报 rejected,判 superseded(绝不用旧会话的拒绝结论去拆新会话)"),
             LogLevel::warning);
      co_return s->finish(TokenRefreshOutcome::superseded);
    }
    appLog(QStringLiteral("[auth] token refresh transient failure code=%1").arg(env.code),
           LogLevel::warning);
    co_return s->finish(TokenRefreshOutcome::transient);
  } catch (...) {
    appLog(QString::fromUtf8("[auth-gen] refresh 异常(保留 token,判 transient): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
    co_return s->finish(TokenRefreshOutcome::transient);
  }
}

QCoro::Task<TokenRefreshOutcome> refreshOn(StatePtr s, quint64 g, QString rejectedToken) {
  if (!s->isActive(g)) {
    appLog(QString::fromUtf8("[auth-gen] refresh 入口拒绝：会话非 active 或代次已变") + s->tail(g, ")"),
           LogLevel::warning);
    co_return TokenRefreshOutcome::superseded;
  }
  if (!s->inFlight && !rejectedToken.isEmpty()) {
    // An answer that carried the old token and came back after a renewal
    // needs no second renewal.
    auto read = s->storage().getAccessToken();
    std::optional<QString> current = co_await std::move(read);
    if (!s->isActive(g)) co_return TokenRefreshOutcome::superseded;
    if (!s->inFlight && current && !current->isEmpty() && *current != rejectedToken)
      co_return TokenRefreshOutcome::renewed;
  }
  if (s->inFlight) {
    if (s->generation != g) {
      appLog(QStringLiteral("[auth-gen] refresh 单飞代次不匹配(等待者=%1,在飞=%2)—— 判 superseded,不复用结果、不强退")
                     .arg(g).arg(s->generation) + s->tail(g, ")"),
             LogLevel::warning);
      co_return TokenRefreshOutcome::superseded;
    }
    if (!s->flight) co_return TokenRefreshOutcome::transient;
    SharedTask<TokenRefreshOutcome> joined = *s->flight;
    co_return co_await joined;
  }
  s->inFlight = true;
  s->generation = g;
  auto flight = SharedTask<TokenRefreshOutcome>::start(runRefresh(s, g));
  if (s->inFlight && s->generation == g) s->flight = flight;
  co_return co_await flight;
}

}  // namespace

TokenRenewal::TokenRenewal(AppContext& context, RenewalSessionView session)
    : state_(std::make_shared<State>()) {
  state_->context = &context;
  state_->session = std::move(session);
}

TokenRenewal::~TokenRenewal() = default;

QCoro::Task<TokenRefreshOutcome> TokenRenewal::refresh(quint64 generation, QString rejectedToken) {
  return refreshOn(state_, generation, std::move(rejectedToken));
}

int TokenRenewal::renewalCount() const { return state_->renewals; }

void TokenRenewal::onRenewed(std::function<void()> listener) { state_->renewedListeners.push_back(std::move(listener)); }

}  // namespace quorvex
