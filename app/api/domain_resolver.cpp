#include "api/domain_resolver.h"

#include <algorithm>

#include "api/api_client.h"
#include "api/api_endpoint_settings.h"
#include "api/api_envelope.h"
#include "api/api_transport.h"
#include "api/endpoint_service.h"
#include "api/request_signer.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "foundation/async/failure.h"

namespace quorvex {
namespace {

constexpr auto kLastDomainKey = "client_last_domain";
constexpr auto kLastDomainAtKey = "client_last_domain_success_at";
constexpr auto kCachedDomainsKey = "client_cached_domains";

PreferencesStore& prefsOf(AppContext& c) { return c.service<PreferencesStore>(); }

}  // namespace

struct DomainResolver::Alive {
  bool alive = true;
};

void applyServerTimeValue(AppContext& context, qint64 serverTime) {
  if (serverTime <= 0) return;
  try {
    const qint64 now = appClock().nowMs();
    const qint64 offset = now - serverTimeToMs(serverTime);
    if (offset >= kServerTimeOffsetBoundMs || offset <= -kServerTimeOffsetBoundMs) return;
    context.service<ServerTimeOffset>().accept(offset);
    // Every answer carries server_time; the stored copy (read at start and
    // by the skew notice) is rewritten only when it moved or is a minute old,
    // not with two file writes per answer.
    auto& prefs = prefsOf(context);
    const auto stored = prefs.getInt("client_server_time_offset");
    const auto storedAt = prefs.getInt("client_server_time_fetched_at");
    if (stored && storedAt && std::llabs(*stored - offset) < 1000 && now - *storedAt < 60000) return;
    prefs.setInt("client_server_time_offset", offset);
    prefs.setInt("client_server_time_fetched_at", now);
  } catch (...) {
    appLog(QStringLiteral("[DomainResolver] server time offset not kept: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

DomainResolver::DomainResolver(AppContext& context)
    : context_(context), alive_(std::make_shared<Alive>()) {}

DomainResolver::~DomainResolver() { alive_->alive = false; }

QCoro::Task<> DomainResolver::ensureLoaded() {
  if (loaded_) co_return;
  auto alive = alive_;
  auto& prefs = prefsOf(context_);
  co_await prefs.open();
  if (!alive->alive || loaded_) co_return;
  if (auto last = prefs.getString(kLastDomainKey); last && isBareHost(*last))
    lastDomain_ = last->trimmed();
  cachedDomains_ = prefs.getStringList(kCachedDomainsKey).value_or(QStringList{});
  loaded_ = true;
}

QCoro::Task<> DomainResolver::rememberSuccess(QString host) {
  lastDomain_ = host;
  cooldownUntil_.remove(host);
  auto& prefs = prefsOf(context_);
  const qint64 now = appClock().nowMs();
  auto a = prefs.setString(kLastDomainKey, host);
  auto b = prefs.setInt(kLastDomainAtKey, now);
  co_await std::move(a);
  co_await std::move(b);
}

void DomainResolver::penalize(const QString& host) {
  failureCount_[host] = failureCount_.value(host, 0) + 1;
  cooldownUntil_[host] = appClock().nowMs() + kHostCooldownMs;
}

bool DomainResolver::isCoolingDown(const QString& host) const {
  auto it = cooldownUntil_.find(host);
  return it != cooldownUntil_.end() && *it > appClock().nowMs();
}

QList<BuiltInEndpoint> DomainResolver::builtInEndpoints() const {
  return context_.service<ApiEndpointSettings>().endpointsForThisBuild();
}

QStringList DomainResolver::allHosts() const {
  QStringList collected;
  auto add = [&](const QString& h) {
    if (isBareHost(h) && !collected.contains(h.trimmed())) collected << h.trimmed();
  };
  if (lastDomain_) add(*lastDomain_);
  for (const auto& h : cachedDomains_) add(h);
  for (const auto& e : builtInEndpoints()) add(e.host);
  QStringList healthy, cooling;
  for (const auto& h : collected) (isCoolingDown(h) ? cooling : healthy) << h;
  std::stable_sort(cooling.begin(), cooling.end(), [this](const QString& a, const QString& b) {
    return cooldownUntil_.value(a) < cooldownUntil_.value(b);
  });
  return healthy + cooling;
}

QStringList DomainResolver::candidates(bool includeHealthy, bool includeCoolingDown) const {
  QStringList taken;
  auto qualifies = [&](const QString& h) {
    if (!isBareHost(h) || taken.contains(h.trimmed())) return false;
    const bool cooling = isCoolingDown(h.trimmed());
    return cooling ? includeCoolingDown : includeHealthy;
  };
  if (lastDomain_ && qualifies(*lastDomain_)) taken << lastDomain_->trimmed();
  if (taken.size() < 4)
    for (const auto& h : cachedDomains_)
      if (qualifies(h)) {
        taken << h.trimmed();
        break;
      }
  const auto builtIn = builtInEndpoints();
  QSet<int> served;
  for (const auto& e : builtIn) {
    if (taken.size() >= 4) break;
    if (e.tier >= 4 || served.contains(e.tier)) continue;
    if (qualifies(e.host)) {
      taken << e.host.trimmed();
      served.insert(e.tier);
    }
  }
  for (const auto& e : builtIn) {
    if (taken.size() >= 4) break;
    if (e.tier < 4 && qualifies(e.host)) taken << e.host.trimmed();
  }
  return taken;
}

QCoro::Task<> DomainResolver::updateCachedDomains(QStringList list) {
  QStringList hosts;
  for (const auto& h : list)
    if (auto bare = bareHostOf(h)) hosts << *bare;
  // Every answer carries the list; an unchanged one needs no write.
  if (hosts.isEmpty() || (hosts == cachedDomains_ && loaded_)) co_return;
  cachedDomains_ = hosts;
  auto& prefs = prefsOf(context_);
  auto write = prefs.setStringList(kCachedDomainsKey, hosts);
  bool builtIn = false;
  if (lastDomain_)
    for (const auto& e : builtInEndpoints()) builtIn = builtIn || e.host == *lastDomain_;
  if (lastDomain_ && !hosts.contains(*lastDomain_) && !builtIn) {
    lastDomain_.reset();
    prefs.remove(kLastDomainKey);
    prefs.remove(kLastDomainAtKey);
  }
  co_await std::move(write);
}

HttpExchange appConfigProbeExchange(AppContext& context, const QString& host, std::chrono::milliseconds limit) {
  const QString path = QStringLiteral("/client-api/v1/system/app-config");
  HttpExchange ex;
  ex.method = "GET";
  ex.url = context.service<ApiEndpointSettings>().urlFor(host, path);
  ex.headers.emplace_back("X-Site", "quorvex");
  auto sig = signRequest("GET", path, std::nullopt, appClock().nowMs(), context.service<ServerTimeOffset>().offsetMs());
  ex.headers.emplace_back("X-Timestamp", sig.timestamp);
  ex.headers.emplace_back("X-Nonce", sig.nonce);
  ex.headers.emplace_back("X-Signature", sig.signature);
  ex.connectTimeout = limit;
  ex.sendReceiveTimeout = limit;
  ex.maxBodyBytes = apiAnswerByteCap(path);
  return ex;
}

namespace {

bool failedOnIdentity(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TransportFailure& failure) {
    return failure.kind() == TransportFailureKind::badCertificate;
  } catch (...) {
    return false;
  }
}

}  // namespace

QCoro::Task<bool> DomainResolver::probe(QString host) { return probeHost(this, alive_, host); }

QCoro::Task<bool> DomainResolver::probeHost(DomainResolver* self, std::shared_ptr<Alive> alive,
                                           QString host) {
  const int startCount = self->failureCount(host);
  ApiTransport* transport = self->clientProvider_ ? self->clientProvider_() : nullptr;
  if (!transport) {
    if (!self->ownTransport_)
      self->ownTransport_ =
          std::make_unique<QtApiTransport>(self->context_.service<ApiEndpointSettings>());
    transport = self->ownTransport_.get();
  }
  AppContext* context = &self->context_;
  HttpExchange ex = appConfigProbeExchange(*context, host, std::chrono::seconds(3));
  HttpAnswer answer;
  Json body;
  try {
    answer = co_await transport->send(std::move(ex));
    if (!alive->alive) co_return false;
    if (answer.status != 200) co_return false;
    try {
      body = decodeJsonBytesInPlace(answer.body);
    } catch (...) {
      co_return false;  // an HTML page or other text: simply not healthy
    }
  } catch (...) {
    if (alive->alive) {
      appLog("[DomainResolver] probe failed for " + host + ": " +
                 describeException(std::current_exception()) + "\n",
             LogLevel::warning);
      if (failedOnIdentity(std::current_exception())) self->identityUnverified_ = true;
    }
    co_return false;
  }
  if (!body.is_object() || !body.contains("code") || !body.contains("message")) co_return false;
  if (!isOkEnvelope(body)) {
    appLog(QStringLiteral("[DomainResolver] %1 returned 200 but app-config code=%2 (!= 0); skipping "
                          "as unhealthy (not caching as working domain).")
               .arg(host, QString::fromStdString(body["code"].dump())),
           LogLevel::warning);
    co_return false;
  }
  if (self->failureCount(host) != startCount) {
    appLog("[DomainResolver] ignore stale probe success from " + host +
               ": the host was penalized after this probe started",
           LogLevel::warning);
    co_return false;
  }
  try {
    if (auto meta = body.find("meta"); meta != body.end() && meta->is_object()) {
      if (auto st = meta->find("server_time"); st != meta->end() && st->is_number_integer())
        applyServerTimeValue(*context, st->get<qint64>());
      if (auto cat = meta->find("endpoint_catalog"); cat != meta->end() && cat->is_object()) {
        auto catalog = EndpointCatalog::fromJson(*cat);
        if (!catalog.siteUrls.isEmpty())
          co_await context->service<EndpointService>().updateFromServer(catalog);
      }
    }
  } catch (...) {
    appLog(QStringLiteral("[DomainResolver] endpoint catalog of the answer not applied: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (!alive->alive) co_return false;
  co_await self->rememberSuccess(host);
  if (!alive->alive) co_return false;
  if (self->failureCount(host) != startCount) {
    appLog("[DomainResolver] ignore stale probe success from " + host +
               ": the host failed while probe success was being persisted",
           LogLevel::warning);
    co_return false;
  }
  co_return true;
}

QCoro::Task<std::optional<QString>> DomainResolver::race(DomainResolver* self,
                                                        std::shared_ptr<Alive> alive,
                                                        QStringList hosts, int limitMs) {
  if (hosts.isEmpty()) co_return std::nullopt;
  struct State {
    Completer<std::optional<QString>> result;
    int pending = 0;
  };
  auto state = std::make_shared<State>();
  state->pending = int(hosts.size());
  auto one = [](DomainResolver* self, std::shared_ptr<Alive> alive, std::shared_ptr<State> state,
                QString host) -> QCoro::Task<> {
    const bool ok = co_await probeHost(self, alive, host);
    --state->pending;
    if (ok && alive->alive && !self->isCoolingDown(host)) state->result.complete(host);
    if (state->pending == 0) state->result.complete(std::nullopt);
  };
  for (const auto& h : hosts) one(self, alive, state, h);
  auto timer = appClock().startSingleShot(std::chrono::milliseconds(limitMs),
                                          [state] { state->result.complete(std::nullopt); });
  co_return co_await state->result.task();
}

QCoro::Task<std::optional<QString>> DomainResolver::resolve(bool exhaustive) {
  auto alive = alive_;
  DomainResolver* self = this;
  self->identityUnverified_ = false;
  co_await self->ensureLoaded();
  if (!alive->alive) co_return std::nullopt;
  const QStringList round1 = self->candidates(true, false);
  if (auto h = co_await race(self, alive, round1, 6000)) co_return h;
  if (!alive->alive) co_return std::nullopt;
  const QStringList round2 = self->candidates(false, true);
  if (auto h = co_await race(self, alive, round2, 3000)) co_return h;
  if (!alive->alive || !exhaustive) co_return std::nullopt;
  QStringList rest;
  for (const auto& h : self->allHosts())
    if (!round1.contains(h) && !round2.contains(h)) rest << h;
  const qint64 deadline = appClock().monotonicMs() + 20000;
  for (const auto& h : rest) {
    if (appClock().monotonicMs() > deadline) co_return std::nullopt;
    const bool ok = co_await probeHost(self, alive, h);
    if (!alive->alive) co_return std::nullopt;
    if (ok && !self->isCoolingDown(h)) co_return h;
  }
  co_return std::nullopt;
}

}  // namespace quorvex
