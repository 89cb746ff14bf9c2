#pragma once
// The pool of API hosts: the last working host, the hosts the service
// announced, the built-in ones; per-host cool-downs; discovery by probing
// "/client-api/v1/system/app-config".
#include <qcoro/qcorotask.h>

#include <QHash>
#include <chrono>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "api/api_hosts.h"
#include "api/api_transport.h"
#include "foundation/json/json.h"

namespace quorvex {

class AppContext;
class ApiTransport;

inline constexpr qint64 kHostCooldownMs = 300000;

// Takes meta.server_time into the signing offset and the preferences when
// the offset is within 365 days. Errors are swallowed.
void applyServerTimeValue(AppContext& context, qint64 serverTime);

// The health probe of one API host: GET "/client-api/v1/system/app-config"
// with the site header and the request's signature, each phase within
// `limit`. The domain pool and the diagnosis send it.
HttpExchange appConfigProbeExchange(AppContext& context, const QString& host, std::chrono::milliseconds limit);

class DomainResolver {
 public:
  explicit DomainResolver(AppContext& context);
  ~DomainResolver();

  QCoro::Task<> ensureLoaded();
  bool loaded() const { return loaded_; }

  std::optional<QString> lastDomain() const { return lastDomain_; }
  const QStringList& cachedDomains() const { return cachedDomains_; }

  // Gives a host or none; never throws.
  QCoro::Task<std::optional<QString>> resolve(bool exhaustive = false);
  // A probe of the last resolve met a certificate that did not prove the
  // server's identity (a wrong name, an unknown issuer).
  bool lastResolveMetUnverifiedIdentity() const { return identityUnverified_; }
  QCoro::Task<bool> probe(QString host);
  QCoro::Task<> rememberSuccess(QString host);
  void penalize(const QString& host);
  bool isCoolingDown(const QString& host) const;
  int failureCount(const QString& host) const { return failureCount_.value(host, 0); }

  QList<BuiltInEndpoint> builtInEndpoints() const;
  QStringList allHosts() const;
  QStringList candidates(bool includeHealthy, bool includeCoolingDown) const;
  QCoro::Task<> updateCachedDomains(QStringList list);
  void clearLastDomain() { lastDomain_.reset(); }

  void setClientProvider(std::function<ApiTransport*()> provider) {
    clientProvider_ = std::move(provider);
  }

 private:
  struct Alive;
  static QCoro::Task<bool> probeHost(DomainResolver* self, std::shared_ptr<Alive> alive,
                                     QString host);
  static QCoro::Task<std::optional<QString>> race(DomainResolver* self,
                                                  std::shared_ptr<Alive> alive,
                                                  QStringList hosts, int limitMs);

  AppContext& context_;
  std::shared_ptr<Alive> alive_;
  bool loaded_ = false;
  std::optional<QString> lastDomain_;
  QStringList cachedDomains_;
  QHash<QString, qint64> cooldownUntil_;
  QHash<QString, int> failureCount_;
  std::function<ApiTransport*()> clientProvider_;
  bool identityUnverified_ = false;
  std::unique_ptr<ApiTransport> ownTransport_;
};

}  // namespace quorvex
