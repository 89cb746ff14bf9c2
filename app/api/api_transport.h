#pragma once
// One HTTPS exchange of the API client. The real transport is one
// QNetworkAccessManager: never through a proxy, certificate checks always
// on, redirects never followed, every HTTP status taken as an answer.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "api/cancel_token.h"

class QNetworkAccessManager;

class QNetworkProxy;

namespace quorvex {

class ApiEndpointSettings;

using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

// The cancel reason of an answer cut off at its exchange's byte cap.
inline constexpr char kBodyTooLargeReason[] = "isolated body too large";

struct HttpExchange {
  QByteArray method = "GET";
  QString url;  // "https://<host>[:port]<path>"
  HeaderList headers;
  QList<QPair<QString, QString>> query;
  std::optional<QByteArray> body;
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds sendReceiveTimeout{8000};
  std::optional<CancelToken> cancel;
  // Cancels with kBodyTooLargeReason once more bytes than this arrive, or
  // as soon as the answer declares a longer body (-1: no limit).
  qint64 maxBodyBytes = -1;
};

struct HttpAnswer {
  int status = 0;
  QByteArray body;
  bool redirected = false;  // status 300..399
  QStringList locations;    // values of "location"
};

class ApiTransport {
 public:
  virtual ~ApiTransport();
  // Throws TransportFailure (kind cancelled for a cancel, with its reason).
  virtual QCoro::Task<HttpAnswer> send(HttpExchange exchange) = 0;
};

class QtApiTransport final : public ApiTransport {
 public:
  explicit QtApiTransport(const ApiEndpointSettings& settings);
  ~QtApiTransport() override;
  // The API goes direct; the diagnosis also asks through the local proxy.
  void setProxy(const QNetworkProxy& proxy);
  QCoro::Task<HttpAnswer> send(HttpExchange exchange) override;

 private:
  const ApiEndpointSettings& settings_;
  std::unique_ptr<QNetworkAccessManager> manager_;
};

}  // namespace quorvex
