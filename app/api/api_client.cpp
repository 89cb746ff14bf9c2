#include "api/api_client.h"

#include <algorithm>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSysInfo>

#include "api/api_endpoint_settings.h"
#include "api/api_hosts.h"
#include "api/domain_resolver.h"
#include "api/endpoint_service.h"
#include "api/entry_pool.h"
#include "foundation/app_context.h"
#include "foundation/app_version.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "foundation/process/bounded_process_runner.h"
#include "l10n/localized_message.h"
#include "platform/preferences_store.h"
#include "secure_storage/crypto/machine_identity.h"
#include "secure_storage/secure_storage.h"
#include "foundation/async/failure.h"

namespace quorvex {

void ApiMetaHooks::addOwner(ApiMetaStep place, QString name, Owner owner) {
  owners.add(place, std::move(name), std::move(owner));
}

void ApiMetaHooks::addRequestFields(QString name, RequestFields fields) {
  requestFields.emplace_back(std::move(name), std::move(fields));
}

QStringList ApiMetaHooks::steps() const {
  return owners.names();
}
namespace {

const QRegularExpression& fingerprintPattern() {
  static const QRegularExpression re(QStringLiteral("^[a-f0-9]{64}$"));
  return re;
}

QString sha256Hex(const QByteArray& data) {
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

}  // namespace

ApiClient::ApiClient(AppContext& context) : context_(context) {
  qRegisterMetaType<ApiActivity>();
}

ApiClient::~ApiClient() = default;

ApiSessionPort& ApiClient::session() {
  // The signed-in session is the account service's; a client without one is
  // a wiring fault, not a reason to keep tokens of its own.
  if (!sessionPort_) return context_.require<ApiSessionPort>();
  return *sessionPort_;
}

ApiTransport& ApiClient::transport() {
  if (!transport_)
    transport_ = std::make_unique<QtApiTransport>(context_.service<ApiEndpointSettings>());
  return *transport_;
}

void ApiClient::publish(const QString& phase, int current, int total, const QString& lane) {
  ApiActivity next{phase, current, total, lane};
  if (next == activity_) return;
  activity_ = next;
  emit activityChanged(activity_);
}

void ApiClient::setIdle() { publish(QStringLiteral("idle"), 0, 0, QStringLiteral("background")); }

std::optional<QString> ApiClient::workingDomain() const {
  if (!workingDomain_ || !isBareHost(*workingDomain_)) return std::nullopt;
  return workingDomain_;
}

void ApiClient::setWorkingDomain(std::optional<QString> host) {
  workingDomain_ = std::move(host);
  breakerFailures_ = 0;
}

void ApiClient::markHostFailed(const QString& host, bool confirmedUnusable) {
  context_.service<DomainResolver>().penalize(host);
  const QString working = workingDomain_.value_or(QString());
  if (host != working) {
    appLog(QStringLiteral("[ApiClient] late failure from \"%1\" penalized without touching "
                          "current-domain breaker (current=\"%2\")")
               .arg(host, working),
           LogLevel::warning);
    return;
  }
  ++breakerFailures_;
  if (!confirmedUnusable && breakerFailures_ < 3) return;
  appLog(QStringLiteral("[ApiClient] Working domain breaker opened for \"%1\" after %2 failure(s)%3; "
                        "next request will rediscover safely.")
             .arg(host)
             .arg(breakerFailures_)
             .arg(confirmedUnusable ? QStringLiteral(" (non-replayable/confirmed unusable)")
                                    : QString()),
         LogLevel::warning);
  workingDomain_.reset();
  breakerFailures_ = 0;
}

void ApiClient::markHostSucceeded(const QString& host) {
  const QString working = workingDomain_.value_or(QString());
  if (host == working)
    breakerFailures_ = 0;
  else
    appLog(QStringLiteral("[ApiClient] late success from \"%1\" ignored for current-domain breaker "
                          "(current=\"%2\")")
               .arg(host, working),
           LogLevel::warning);
  lastSuccessAt_ = appClock().now();
  emit hostSucceeded(*lastSuccessAt_);
}

// --- headers ---

HeaderList ApiClient::sanitizeHeaders(HeaderList headers) {
  HeaderList out;
  out.reserve(headers.size());
  for (auto& [name, value] : headers) {
    bool printable = true;
    for (char ch : value) {
      const auto c = static_cast<unsigned char>(ch);
      if (!(c == 0x09 || (c >= 0x20 && c <= 0x7E))) {
        printable = false;
        break;
      }
    }
    if (printable) {
      out.emplace_back(std::move(name), std::move(value));
    } else {
      appLog("[ApiClient] Dropping header \"" + QString::fromLatin1(name) +
                 "\": its value contains bytes outside printable ASCII, which the HTTP client "
                 "cannot send",
             LogLevel::warning);
    }
  }
  return out;
}

QCoro::Task<> ApiClient::repairFingerprint() {
  QPointer<ApiClient> self(this);
  AppContext* context = &context_;
  auto& storage = context->service<SecureStorage>();
  const std::optional<QString> cached = co_await storage.getFingerprint();
  if (!self) co_return;
  if (cached && fingerprintPattern().match(*cached).hasMatch()) {
    self->headers_.fingerprint = *cached;
    self->headers_.fingerprintSource = QStringLiteral("cache");
    co_return;
  }
  const std::optional<QString> machineId = co_await context->service<MachineIdentity>().machineId();
  if (!self) co_return;
  QStringList parts;
  if (machineId && !machineId->trimmed().isEmpty()) parts << machineId->trimmed();
  parts << QSysInfo::machineHostName().trimmed() << QStringLiteral("linux");
  const QString generated = sha256Hex(parts.join('|').toUtf8());
  if (fingerprintPattern().match(generated).hasMatch()) {
    self->headers_.fingerprint = generated;
    self->headers_.fingerprintSource = QStringLiteral("regenerated_v1");
    try {
      co_await storage.saveFingerprint(generated);
    } catch (...) {
      appLog("[ApiClient] fingerprint store failed: " + describeException(std::current_exception()),
             LogLevel::warning);
    }
    if (cached && !cached->isEmpty())
      appLog(QStringLiteral("[ApiClient] Rebuilt invalid fingerprint (oldLen=%1, newLen=%2, algo=v1)")
                 .arg(cached->size())
                 .arg(generated.size()),
             LogLevel::warning);
  } else if (self) {
    self->headers_.fingerprint.reset();
    appLog(QStringLiteral("[ApiClient] Fingerprint generation returned invalid value (len=%1, algo=v1)")
               .arg(generated.size()),
           LogLevel::warning);
  }
}

QCoro::Task<HeaderList> ApiClient::buildHeaders(bool authenticated) {
  QPointer<ApiClient> self(this);
  if (!headers_.fingerprint || !fingerprintPattern().match(*headers_.fingerprint).hasMatch()) {
    co_await repairFingerprint();
    if (!self) throw ApiClientGone();
  }
  const HeaderValues& v = self->headers_;
  HeaderList h;
  h.emplace_back("content-type", "application/json");
  h.emplace_back("X-Site", "quorvex");
  if (v.fingerprint) h.emplace_back("X-Device-Fingerprint", v.fingerprint->toUtf8());
  const QString platform = v.platform.isEmpty() ? QStringLiteral("linux") : v.platform;
  h.emplace_back("X-Platform", platform.toUtf8());
  if (v.appVersion) h.emplace_back("X-App-Version", v.appVersion->toUtf8());
  if (v.appBuild) h.emplace_back("X-App-Build", v.appBuild->toUtf8());
  if (v.deviceInfo && !v.deviceInfo->isEmpty()) h.emplace_back("X-Device-Info", v.deviceInfo->toUtf8());
  if (authenticated) {
    const std::optional<QString> token = co_await self->session().accessToken();
    if (!self) throw ApiClientGone();
    if (token && !token->isEmpty()) h.emplace_back("authorization", ("Bearer " + *token).toUtf8());
  }
  co_return sanitizeHeaders(std::move(h));
}

SignatureHeaders ApiClient::signRequestHeaders(const QByteArray& method, const QString& path,
                                               const std::optional<QByteArray>& body) const {
  return signRequest(method, path, body, appClock().nowMs(),
                     context_.service<ServerTimeOffset>().offsetMs());
}

std::optional<QString> ApiClient::clockSkewNotice() {
  try {
    const qint64 now = appClock().nowMs();
    if (skewNoticeShown_) return std::nullopt;
    if (skewCheckedAtMs_ && now - *skewCheckedAtMs_ < 300000) return std::nullopt;
    skewCheckedAtMs_ = now;
    auto& prefs = context_.service<PreferencesStore>();
    const auto offset = prefs.getInt("client_server_time_offset");
    const auto at = prefs.getInt("client_server_time_fetched_at");
    if (!offset || !at || now - *at > 86400000 || std::llabs(*offset) <= 120000) return std::nullopt;
    skewNoticeShown_ = true;
    const QString text =
        localizedMessage(QStringLiteral("Your device clock is far off the standard time, which may cause problems. Please turn on automatic time sync in the system settings"), QStringLiteral("apiClockSkew"));
    if (hooks_.clockSkewNotice) hooks_.clockSkewNotice(text);
    return text;
  } catch (...) {
    appLog(QStringLiteral("[ApiClient] clock skew check failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
    return std::nullopt;
  }
}

// --- start-up ---

QCoro::Task<> ApiClient::invalidatePersistedWorkingDomain() {
  auto& prefs = context_.service<PreferencesStore>();
  auto a = prefs.remove("client_last_domain");
  auto b = prefs.remove("client_last_domain_success_at");
  context_.service<DomainResolver>().clearLastDomain();
  workingDomain_.reset();
  breakerFailures_ = 0;
  co_await std::move(a);
  co_await std::move(b);
}

QCoro::Task<> ApiClient::initialize() {
  if (init_.current().isValid() && init_.current().isReady() && !init_.current().hasFailed())
    co_return;
  QPointer<ApiClient> self(this);
  auto shared = init_.run([self] { return runInitialize(self); });
  co_await shared;
}

QCoro::Task<> ApiClient::runInitialize(QPointer<ApiClient> self) {
  if (!self) throw ApiClientGone();
  AppContext* context = &self->context_;
  auto& pool = context->service<DomainResolver>();
  auto& prefs = context->service<PreferencesStore>();
  co_await pool.ensureLoaded();  // 1
  if (!self) throw ApiClientGone();
  pool.setClientProvider([self]() -> ApiTransport* { return self ? &self->transport() : nullptr; });
  if (auto offset = prefs.getInt("client_server_time_offset"))  // 3
    context->service<ServerTimeOffset>().accept(*offset);
  co_await self->repairFingerprint();  // 4
  if (!self) throw ApiClientGone();
  {  // 5, 6
    self->headers_.appVersion = applicationVersionNumber(QStringLiteral("unknown"));
    self->headers_.appBuild = applicationBuildNumber(QStringLiteral("0"));
    self->headers_.platform = QStringLiteral("linux");
  }
  try {  // 7
    QString hostname = QSysInfo::machineHostName();
    auto r = co_await runBoundedProcess(QStringLiteral("hostname"), {}, std::chrono::seconds(2));
    if (!self) throw ApiClientGone();
    if (r.outcome == BoundedProcessOutcome::ok && r.exitCode == 0 &&
        !r.standardOutput.trimmed().isEmpty())
      hostname = r.standardOutput.trimmed();
    auto printable = [](QString s) {
      for (auto& c : s)
        if (c.unicode() < 32 || c.unicode() > 126) c = '?';
      return s;
    };
    const QString os = QSysInfo::prettyProductName();
    Json info{{"model", printable(QSysInfo::machineHostName())},
              {"os_version", printable(os.isEmpty() ? QStringLiteral("unknown") : os)},
              {"hostname", printable(hostname)}};
    const QString text = jsonToText(info);
    if (text.size() > 1024) {
      self->headers_.deviceInfo.reset();
      appLog(QStringLiteral("[ApiClient] X-Device-Info too large (%1 bytes); omitting to avoid "
                            "invalid-JSON truncation")
                 .arg(text.size()),
             LogLevel::warning);
    } else {
      self->headers_.deviceInfo = text;
    }
  } catch (const ApiClientGone&) {
    throw;
  } catch (...) {
    if (self) self->headers_.deviceInfo.reset();
    appLog("[ApiClient] Failed to build X-Device-Info header, omitting: " +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  self->workingDomain_ = prefs.getString("client_last_domain");  // 8
  try {  // 9
    const QString running = self->headers_.appBuild.value_or(QStringLiteral("0"));
    const auto stored = prefs.getString("client_last_app_build");
    if (stored != running) {
      if (stored) {
        appLog(QStringLiteral("[ApiClient] App build changed (%1 -> %2); invalidating cached "
                              "working domain to force fresh probe.")
                   .arg(*stored, running));
        co_await self->invalidatePersistedWorkingDomain();
        if (!self) throw ApiClientGone();
      }
      co_await prefs.setString("client_last_app_build", running);
      if (!self) throw ApiClientGone();
    }
  } catch (const ApiClientGone&) {
    throw;
  } catch (...) {
    appLog(QStringLiteral("[ApiClient] init: last-build check failed (continue): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  try {  // 10
    if (self->workingDomain_) {
      const QString domain = *self->workingDomain_;
      if (auto at = prefs.getInt("client_last_domain_success_at")) {
        const qint64 age = appClock().nowMs() - *at;
        if (age > 86400000) {
          appLog(QStringLiteral("[ApiClient] Cached working domain is %1min old (>24h); "
                                "invalidating to force fresh probe.")
                     .arg(age / 60000));
          co_await self->invalidatePersistedWorkingDomain();
        } else {
          const QStringList cached =
              prefs.getStringList("client_cached_domains").value_or(QStringList{});
          const auto builtIn = pool.builtInEndpoints();
          bool allowed = cached.contains(domain);
          for (const auto& e : builtIn) allowed = allowed || e.host == domain;
          if (!allowed) {
            appLog(QStringLiteral("[ApiClient] Cached working domain \"%1\" not in allow-list "
                                  "(cached=%2, builtIn=%3); likely cross-site pollution, "
                                  "invalidating.")
                       .arg(domain)
                       .arg(cached.size())
                       .arg(builtIn.size()),
                   LogLevel::warning);
            co_await self->invalidatePersistedWorkingDomain();
          }
        }
        if (!self) throw ApiClientGone();
      }
    }
  } catch (const ApiClientGone&) {
    throw;
  } catch (...) {
    appLog(QStringLiteral("[ApiClient] init: working domain check failed (continue): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (!self->workingDomain()) {  // 11, 12
    auto host = co_await pool.resolve(false);
    if (!self) throw ApiClientGone();
    if (host) self->setWorkingDomain(*host);
  }
  try {  // 13: legacy plaintext tokens move into auth.bin once
    co_await context->service<SecureStorage>().restoreTokensLocked();
  } catch (...) {
    appLog("[SecureStorage] seedBlobFromPrefsIfAbsent failed: " +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

}  // namespace quorvex
