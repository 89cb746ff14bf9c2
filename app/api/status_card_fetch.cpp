#include "api/status_card_fetch.h"

#include <QElapsedTimer>
#include <QPointer>

#include "api/api_client.h"
#include "api/api_endpoint_settings.h"
#include "api/domain_resolver.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"

namespace quorvex {
namespace {

constexpr auto kPath = "/client-api/v1/user/status-card";

ApiOutcome outcomeOf(ApiOutcomeKind kind, QString detail = {}, std::optional<int> status = {}) {
  ApiOutcome o;
  o.kind = kind;
  o.detail = std::move(detail);
  o.httpStatus = status;
  return o;
}

struct Fetch {
  QString host;
  std::optional<int> status;
  QString extra;
  bool deadlineFired = false;
  bool tooLarge = false;
};

QCoro::Task<ApiOutcome> run(QPointer<ApiClient> self, std::shared_ptr<Fetch> f, CancelToken cancel,
                            quint64 gen) {
  auto replaced = [&](const char* where) {
    const quint64 now = self ? self->session().currentGeneration() : gen;
    const bool active = self && self->session().isGenerationActive(gen);
    f->extra += QStringLiteral(" where=%1 gen=%2→%3 active=%4")
                    .arg(where)
                    .arg(gen)
                    .arg(now)
                    .arg(active ? "true" : "false");
    return outcomeOf(ApiOutcomeKind::sessionReplaced);
  };
  auto voided = [&] { return !self || !self->session().isGenerationActive(gen); };

  HeaderList headers = co_await self->buildHeaders(true);
  if (!self) co_return replaced("before_send");
  const auto host = self->workingDomain();
  if (!host) {
    f->extra += QStringLiteral(" reason=no_working_domain");
    co_return outcomeOf(ApiOutcomeKind::noHost);
  }
  f->host = *host;
  if (self->context().service<DomainResolver>().isCoolingDown(*host)) {
    f->extra += QStringLiteral(" reason=penalized");
    co_return outcomeOf(ApiOutcomeKind::noHost);
  }
  if (cancel.isCancelled()) {
    f->extra += QStringLiteral(" where=before_send");
    co_return outcomeOf(ApiOutcomeKind::transport, QStringLiteral("cancel"));
  }
  const SignatureHeaders sig = self->signRequestHeaders("GET", kPath, std::nullopt);
  headers.emplace_back("X-Timestamp", sig.timestamp);
  headers.emplace_back("X-Nonce", sig.nonce);
  headers.emplace_back("X-Signature", sig.signature);
  if (voided()) co_return replaced("before_send");

  HttpExchange ex;
  ex.method = "GET";
  ex.url = self->context().service<ApiEndpointSettings>().urlFor(*host, kPath);
  ex.headers = std::move(headers);
  ex.connectTimeout = std::chrono::seconds(5);
  ex.sendReceiveTimeout = std::chrono::seconds(8);
  ex.cancel = cancel;
  ex.maxBodyBytes = kStatusCardMaxBytes;
  HttpAnswer answer;
  try {
    auto send = self->transport().send(std::move(ex));
    answer = co_await std::move(send);
  } catch (const TransportFailure& t) {
    if (voided()) co_return replaced("after_error");
    if (t.kind() == TransportFailureKind::cancelled && f->deadlineFired)
      co_return outcomeOf(ApiOutcomeKind::transport, QStringLiteral("deadline"));
    if (t.kind() == TransportFailureKind::cancelled && t.innerMessage() == QLatin1String(kBodyTooLargeReason)) {
      f->tooLarge = true;
      f->extra += QStringLiteral(" bytes>%1 too_large").arg(kStatusCardMaxBytes);
      co_return outcomeOf(ApiOutcomeKind::unusable, QStringLiteral("too_large"), f->status);
    }
    f->extra += " kind=" + transportFailureKindName(t.kind()) + innerErrorText(std::current_exception());
    co_return outcomeOf(ApiOutcomeKind::transport, transportFailureKindName(t.kind()));
  }
  if (!self) co_return replaced("after_response");
  f->status = answer.status;
  if (voided()) co_return replaced("after_response");
  if (answer.redirected) {
    f->extra += " location=" + (answer.locations.isEmpty() ? QStringLiteral("-")
                                                            : answer.locations.join(", "));
    co_return outcomeOf(ApiOutcomeKind::unusable, QStringLiteral("redirect"), answer.status);
  }
  Json json;
  try {
    auto decode = decodeJsonBytes(answer.body);
    json = co_await std::move(decode);
  } catch (...) {
    if (voided()) co_return replaced("after_decode_error");
    f->extra += QStringLiteral(" bytes=%1 decodeError=%2")
                    .arg(answer.body.size())
                    .arg(describeException(std::current_exception()));
    co_return outcomeOf(ApiOutcomeKind::unusable, bodyKind(answer.body), answer.status);
  }
  if (voided()) co_return replaced("after_decode");
  if (json.is_object() && hasEnvelopeShape(json)) {
    Json bare = Json::object();
    bare["code"] = json["code"];
    bare["message"] = json["message"];
    if (json.contains("data")) bare["data"] = json["data"];
    const ApiEnvelope env = parseEnvelope(bare);
    ApiOutcome o = envelopeToOutcome(env, answer.status);
    if (o.kind != ApiOutcomeKind::ok)
      f->extra += QStringLiteral(" code=%1 message=%2").arg(env.code).arg(env.message);
    co_return o;
  }
  if (json.is_object()) {
    QStringList keys;
    for (auto it = json.begin(); it != json.end() && keys.size() < 12; ++it)
      keys << QString::fromStdString(it.key());
    f->extra += " keys=" + keys.join(',');
    co_return outcomeOf(ApiOutcomeKind::unusable, QStringLiteral("invalid_envelope"), answer.status);
  }
  f->extra += " type=" + jsonKindName(json);
  co_return outcomeOf(ApiOutcomeKind::unusable, QStringLiteral("non_json"), answer.status);
}

}  // namespace

QCoro::Task<ApiOutcome> fetchStatusCard(ApiClient* client) {
  QPointer<ApiClient> self(client);
  const quint64 gen = client->session().currentGeneration();
  QElapsedTimer watch;
  watch.start();
  auto f = std::make_shared<Fetch>();
  CancelToken cancel;
  auto deadline = appClock().startSingleShot(std::chrono::seconds(20), [f, cancel]() mutable {
    if (cancel.isCancelled()) return;
    f->deadlineFired = true;
    cancel.cancel(QStringLiteral("isolated total deadline"));
  });
  ApiOutcome outcome;
  try {
    auto fetch = run(self, f, cancel, gen);
    outcome = co_await std::move(fetch);
  } catch (...) {
    f->extra += " error=" + describeException(std::current_exception());
    outcome = outcomeOf(ApiOutcomeKind::transport, QStringLiteral("unexpected"));
  }
  deadline.reset();
  appLog(QStringLiteral("[http-isolated] GET %1 %2 → %3 http=%4 in %5ms%6")
             .arg(f->host.isEmpty() ? QStringLiteral("-") : f->host, QString::fromLatin1(kPath),
                  outcome.text(),
                  f->status ? QString::number(*f->status) : QStringLiteral("-"))
             .arg(watch.elapsed())
             .arg(f->extra),
         outcome.kind == ApiOutcomeKind::ok ? LogLevel::info : LogLevel::warning);
  co_return outcome;
}

}  // namespace quorvex
