#include "api/api_endpoint_settings.h"

#include <qcoro/qcorofuture.h>

#include <QFuture>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtConcurrent/QtConcurrentRun>
#include <mutex>

#include "foundation/logging/app_log.h"

namespace quorvex {
namespace {

std::optional<ApiLocalRun> parse(std::optional<ApiLocalRun> base, const QString& hosts,
                                 const QString& port, const QString& ca, const char* source) {
  if (hosts.isEmpty() && port.isEmpty() && ca.isEmpty()) return base;
  ApiLocalRun run = base.value_or(ApiLocalRun{});
  if (!hosts.isEmpty()) {
    QStringList list;
    for (const QString& h : hosts.split(',', Qt::SkipEmptyParts)) {
      if (auto bare = bareHostOf(h))
        list << *bare;
      else
        appLog(QStringLiteral("[ApiClient] local run (%1): host \"%2\" ignored (not a bare host)")
                   .arg(source, h.trimmed()),
               LogLevel::warning);
    }
    if (!list.isEmpty()) run.hosts = list;
  }
  if (!port.isEmpty()) {
    bool ok = false;
    int p = port.toInt(&ok);
    if (ok && p > 0 && p < 65536)
      run.port = p;
    else
      appLog(QStringLiteral("[ApiClient] local run (%1): port \"%2\" ignored").arg(source, port),
             LogLevel::warning);
  }
  if (!ca.isEmpty()) run.caFile = ca;
  if (run.hosts.isEmpty()) {
    appLog(QStringLiteral("[ApiClient] local run (%1) names no usable host; built-in hosts stay")
               .arg(source),
           LogLevel::warning);
    return base;
  }
  return run;
}

// The TLS back end and the system's authorities are loaded once per process,
// on a worker: it takes about 100 ms, which the first request would
// otherwise spend on the interface thread right after the window shows.
// Not before the window: the back end maps libssl and libcrypto, and the
// loader's lock and the page faults slow the interface thread's own start.
QFuture<QList<QSslCertificate>>& systemTrust() {
  static std::once_flag once;
  static QFuture<QList<QSslCertificate>> loading;
  std::call_once(once, [] {
    loading = QtConcurrent::run([] {
      QSslSocket::supportsSsl();
      return QSslConfiguration::systemCaCertificates();
    });
  });
  return loading;
}

}  // namespace

ApiEndpointSettings::ApiEndpointSettings(AppContext&) { setLocalRun(fromEnvironment()); }

void ApiEndpointSettings::loadTrustAhead() const { systemTrust(); }

std::optional<ApiLocalRun> ApiEndpointSettings::fromEnvironment() {
  return parse(std::nullopt, qEnvironmentVariable("QUORVEX_API_HOSTS"),
               qEnvironmentVariable("QUORVEX_API_PORT"), qEnvironmentVariable("QUORVEX_API_CA"),
               "environment");
}

std::optional<ApiLocalRun> ApiEndpointSettings::fromArguments(const QStringList& arguments,
                                                              std::optional<ApiLocalRun> base) {
  QString hosts, port, ca;
  for (const QString& a : arguments) {
    if (a.startsWith("--api-hosts=")) hosts = a.mid(12);
    if (a.startsWith("--api-port=")) port = a.mid(11);
    if (a.startsWith("--api-ca=")) ca = a.mid(9);
  }
  return parse(std::move(base), hosts, port, ca, "command line");
}

void ApiEndpointSettings::setLocalRun(std::optional<ApiLocalRun> run) {
  local_ = std::move(run);
  trusted_.reset();
  if (local_) logUse();
}

void ApiEndpointSettings::applyArguments(const QStringList& arguments) {
  auto next = fromArguments(arguments, local_);
  if (next && (!local_ || next->hosts != local_->hosts || next->port != local_->port ||
               next->caFile != local_->caFile))
    setLocalRun(next);
}

void ApiEndpointSettings::logUse() const {
  appLog(QStringLiteral("[ApiClient] local run: hosts=%1 port=%2 extraCa=%3")
             .arg(local_->hosts.join(','))
             .arg(local_->port)
             .arg(local_->caFile.isEmpty() ? QStringLiteral("-") : local_->caFile),
         LogLevel::warning);
}

QList<BuiltInEndpoint> ApiEndpointSettings::endpointsForThisBuild() const {
  QList<BuiltInEndpoint> out;
  if (local_) {
    for (const QString& h : local_->hosts) out << BuiltInEndpoint{h, 1, 100, QStringLiteral("quorvex")};
    return out;
  }
  for (const auto& e : builtInEndpointList())
    if (!e.site || *e.site == "quorvex") out << e;
  std::stable_sort(out.begin(), out.end(), [](const BuiltInEndpoint& a, const BuiltInEndpoint& b) {
    if (a.tier != b.tier) return a.tier < b.tier;
    return a.weight < b.weight;
  });
  return out;
}

QString ApiEndpointSettings::webDomain() const {
  if (local_) return local_->hosts.first();
  return serviceWebDomain();
}

QString ApiEndpointSettings::portSuffix() const {
  if (local_ && local_->port != 443) return ":" + QString::number(local_->port);
  return {};
}

QString ApiEndpointSettings::urlFor(const QString& host, const QString& path) const {
  return "https://" + host + portSuffix() + path;
}

QCoro::Task<> ApiEndpointSettings::untilTrustLoaded() const {
  if (trusted_) co_return;
  QFuture<QList<QSslCertificate>> loading = systemTrust();
  if (!loading.isFinished()) co_await loading;
}

QList<QSslCertificate> ApiEndpointSettings::trustedCertificates() const {
  if (trusted_) return *trusted_;
  QList<QSslCertificate> certs = systemTrust().result();
  if (local_ && !local_->caFile.isEmpty()) {
    auto extra = QSslCertificate::fromPath(local_->caFile, QSsl::Pem);
    if (extra.isEmpty())
      appLog("[ApiClient] local run: no certificate readable in " + local_->caFile,
             LogLevel::warning);
    certs += extra;
  }
  trusted_ = certs;
  return certs;
}

}  // namespace quorvex
