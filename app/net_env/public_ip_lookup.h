#pragma once
// The public address lookup: seven public services asked at once, the
// first usable answer wins and the rest are cancelled. While the proxy
// runs the requests go through the core's mixed port.
//
//   PublicIpLookup lookup;                       // the table of services
//   lookup.setProxyPort(7890);                   // or std::nullopt: direct
//   IpLookupResult r = co_await lookup.lookup(token);
//   if (r.success() && r.data) show(r.data->ip, r.data->countryCode);
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include "api/cancel_token.h"
#include "models/connection_records.h"

class QNetworkAccessManager;

namespace quorvex {

struct PublicIpService {
  QUrl endpoint;
  QString ipField;
  QString countryField;
};

inline constexpr int kPublicIpRequestLimitMs = 10000;
inline constexpr const char* kLookupUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

// The services in table order; their hosts are settings.
QList<PublicIpService> defaultPublicIpLookupServices();

// The service's reader: both fields present and texts, else none.
std::optional<IpInfo> readIpAnswer(const PublicIpService& service, const QByteArray& body);

struct IpLookupResult {
  enum class Type { success, error };
  std::optional<IpInfo> data;
  Type type = Type::success;
  QString message;
  bool success() const { return type == Type::success; }
  // Result<IpInfo>(data: ..., type: ResultType.success, message: )
  QString text() const;
};

// Every unit outside printable ASCII becomes "?"; a changed value is
// logged once per distinct raw value.
QString sanitizeUserAgent(const QString& value);

class PublicIpLookup {
 public:
  explicit PublicIpLookup(QList<PublicIpService> services = defaultPublicIpLookupServices());
  ~PublicIpLookup();

  // Through the local proxy on this port; none: direct.
  void setProxyPort(std::optional<int> port) { proxyPort_ = port; }
  const QList<PublicIpService>& services() const { return services_; }

  // Never throws. A token cancelled from outside before any success gives
  // an error "cancelled".
  QCoro::Task<IpLookupResult> lookup(std::optional<CancelToken> token = std::nullopt);

 private:
  QList<PublicIpService> services_;
  std::optional<int> proxyPort_;
  std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace quorvex
