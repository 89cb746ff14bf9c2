#pragma once
// Where the API client sends its requests. Production builds use the built-in
// host list on port 443 with the system's certificate authorities; a local
// run (tests, the development service) names its own hosts, port and one
// extra trusted CA certificate:
//
//   QUORVEX_API_HOSTS=127.0.0.2,127.0.0.3  QUORVEX_API_PORT=18443
//   QUORVEX_API_CA=/tmp/devservice/ca.pem
//   or --api-hosts=... --api-port=... --api-ca=... on the command line.
//
// Certificate checks stay on either way; the CA only adds to the trusted set.
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>
#include <optional>

#include "api/api_hosts.h"

namespace quorvex {

class AppContext;

struct ApiLocalRun {
  QStringList hosts;
  int port = 443;
  QString caFile;
};

class ApiEndpointSettings {
 public:
  // Reads the environment; the command line may replace it (applyArguments).
  explicit ApiEndpointSettings(AppContext&);
  ApiEndpointSettings() = default;

  // Reads QUORVEX_API_HOSTS, QUORVEX_API_PORT, QUORVEX_API_CA. Bad values
  // are logged and ignored.
  static std::optional<ApiLocalRun> fromEnvironment();
  // Reads --api-hosts=, --api-port=, --api-ca= (each optional, over the env).
  static std::optional<ApiLocalRun> fromArguments(const QStringList& arguments,
                                                  std::optional<ApiLocalRun> base);

  void setLocalRun(std::optional<ApiLocalRun> run);
  void applyArguments(const QStringList& arguments);
  const std::optional<ApiLocalRun>& localRun() const { return local_; }

  // The built-in endpoints this build uses: the "quorvex" and site-less
  // records, or the local run's hosts (tier 1, in their order).
  QList<BuiltInEndpoint> endpointsForThisBuild() const;
  QString webDomain() const;
  // ":<port>" for a local port other than 443, else "".
  QString portSuffix() const;
  QString urlFor(const QString& host, const QString& path) const;
  // The system CAs plus the local run's CA. Waits for the system's to load
  // if they have not yet: a caller on the interface thread awaits
  // untilTrustLoaded() first.
  QList<QSslCertificate> trustedCertificates() const;
  // Resumes once the system's authorities are loaded, at once when they are.
  QCoro::Task<> untilTrustLoaded() const;
  // Starts loading them on a worker, so the first request finds them.
  void loadTrustAhead() const;

 private:
  void logUse() const;
  std::optional<ApiLocalRun> local_;
  mutable std::optional<QList<QSslCertificate>> trusted_;
};

}  // namespace quorvex
