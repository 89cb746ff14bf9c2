#include "api/api_transport.h"

#include <qcoro/qcoronetworkreply.h>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrlQuery>
#include <cerrno>

#include "api/api_endpoint_settings.h"
#include "api/api_errors.h"
#include "foundation/async/next_turn.h"

namespace quorvex {

ApiTransport::~ApiTransport() = default;

QtApiTransport::QtApiTransport(const ApiEndpointSettings& settings)
    : settings_(settings), manager_(std::make_unique<QNetworkAccessManager>()) {
  // The API never goes through a proxy, whatever the desktop says.
  manager_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QtApiTransport::~QtApiTransport() = default;

void QtApiTransport::setProxy(const QNetworkProxy& proxy) { manager_->setProxy(proxy); }

namespace {

struct ExchangeWatch {
  bool requestSent = false;
  bool sslErrors = false;
  bool encrypted = false;
  bool finished = false;
  std::optional<TransportFailureKind> abortKind;
  QString abortReason;
};

// The reply belongs to the manager too: it is let go later, never deleted
// here, and never touched once the manager took it down.
class HeldReply {
 public:
  explicit HeldReply(QNetworkReply* reply) : reply_(reply) {}
  ~HeldReply() {
    if (!reply_) return;
    reply_->disconnect();
    if (reply_->isRunning()) reply_->abort();
    reply_->deleteLater();
  }
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;
  QNetworkReply* get() const { return reply_.data(); }
  QNetworkReply* operator->() const { return reply_.data(); }
  explicit operator bool() const { return !reply_.isNull(); }

 private:
  QPointer<QNetworkReply> reply_;
};

}  // namespace

QCoro::Task<HttpAnswer> QtApiTransport::send(HttpExchange ex) {
  QUrl url(ex.url);
  if (!ex.query.isEmpty()) {
    QUrlQuery q;
    for (const auto& [k, v] : ex.query) q.addQueryItem(k, v);
    url.setQuery(q);
  }
  const QString uri = ex.url;
  if (ex.cancel) ex.cancel->throwIfCancelled(uri);

  // The first request of a start would otherwise hold the interface
  // thread until the system's authorities have loaded.
  co_await settings_.untilTrustLoaded();
  if (ex.cancel) ex.cancel->throwIfCancelled(uri);

  QNetworkRequest request(url);
  for (const auto& [k, v] : ex.headers) request.setRawHeader(k, v);
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.setCaCertificates(settings_.trustedCertificates());
  ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
  request.setSslConfiguration(ssl);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                       QNetworkRequest::AlwaysNetwork);

  HeldReply reply(ex.body ? manager_->sendCustomRequest(request, ex.method, *ex.body)
                          : manager_->sendCustomRequest(request, ex.method));
  QPointer<QNetworkReply> guard(reply.get());
  auto watch = std::make_shared<ExchangeWatch>();
  // Runs inside a timer's, the reply's or the cancel token's call; the
  // reply's finished it causes is left at once (below), so nothing that
  // emits here is destroyed before its emission returns.
  auto abortWith = [guard, watch](TransportFailureKind kind, const QString& reason) {
    if (watch->abortKind || watch->finished || !guard) return;
    watch->abortKind = kind;
    watch->abortReason = reason;
    guard->abort();
  };

  QObject::connect(reply.get(), &QNetworkReply::requestSent, reply.get(),
                   [watch] { watch->requestSent = true; });
  QObject::connect(reply.get(), &QNetworkReply::encrypted, reply.get(),
                   [watch] { watch->encrypted = true; });
  QObject::connect(reply.get(), &QNetworkReply::sslErrors, reply.get(),
                   [watch](const QList<QSslError>&) { watch->sslErrors = true; });
  if (ex.maxBodyBytes >= 0) {
    const qint64 limit = ex.maxBodyBytes;
    const auto tooLarge = [abortWith] {
      abortWith(TransportFailureKind::cancelled, QString::fromLatin1(kBodyTooLargeReason));
    };
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [tooLarge, limit](qint64 received, qint64 declared) {
                       if (received > limit || declared > limit) tooLarge();
                     });
    // A compressed answer counts as what it unpacks to.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [guard, tooLarge, limit] {
      if (guard && guard->bytesAvailable() > limit) tooLarge();
    });
  }

  QTimer connectTimer;
  connectTimer.setSingleShot(true);
  QObject::connect(&connectTimer, &QTimer::timeout, &connectTimer, [watch, abortWith] {
    if (!watch->requestSent)
      abortWith(TransportFailureKind::connectionTimeout, QStringLiteral("connection timed out"));
  });
  connectTimer.start(ex.connectTimeout);
  QTimer exchangeTimer;
  exchangeTimer.setSingleShot(true);
  QObject::connect(&exchangeTimer, &QTimer::timeout, &exchangeTimer, [watch, abortWith] {
    abortWith(watch->requestSent ? TransportFailureKind::receiveTimeout
                                 : TransportFailureKind::connectionTimeout,
              watch->requestSent ? QStringLiteral("no answer in time")
                                 : QStringLiteral("connection timed out"));
  });
  exchangeTimer.start(ex.sendReceiveTimeout);

  int cancelId = 0;
  if (ex.cancel)
    cancelId = ex.cancel->subscribe([abortWith, token = *ex.cancel] {
      abortWith(TransportFailureKind::cancelled, token.reason());
    });

  co_await reply.get();
  watch->finished = true;
  connectTimer.stop();
  exchangeTimer.stop();
  // Resumed inside the reply's finished, maybe inside an abort from one of
  // the timers: the rest runs on a turn of its own, where this frame (the
  // timers, the exchange) and the caller's may go.
  co_await nextTurn();
  if (ex.cancel && cancelId) ex.cancel->unsubscribe(cancelId);
  if (!reply)
    throw TransportFailure(TransportFailureKind::cancelled, uri, QStringLiteral("cancelled"),
                           QStringLiteral("transport closed"));

  if (watch->abortKind)
    throw TransportFailure(*watch->abortKind, uri,
                           *watch->abortKind == TransportFailureKind::cancelled
                               ? QStringLiteral("cancelled")
                               : QStringLiteral("TimeoutException"),
                           watch->abortReason);

  const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (statusAttr.isValid()) {
    HttpAnswer answer;
    answer.status = statusAttr.toInt();
    answer.body = reply->readAll();
    answer.redirected = answer.status >= 300 && answer.status <= 399;
    for (const auto& pair : reply->rawHeaderPairs())
      if (pair.first.compare("location", Qt::CaseInsensitive) == 0)
        answer.locations << QString::fromUtf8(pair.second);
    co_return answer;
  }

  const auto error = reply->error();
  const QString text = reply->errorString();
  const QString type = QStringLiteral("QNetworkReply::NetworkError(%1)").arg(int(error));
  switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
      if (watch->sslErrors)
        throw TransportFailure(TransportFailureKind::badCertificate, uri, type, text, {}, {}, true);
      throw TransportFailure(TransportFailureKind::unknown, uri, type, text, {}, {}, true);
    case QNetworkReply::ConnectionRefusedError:
      throw TransportFailure(TransportFailureKind::connectionError, uri, type, text, {}, {}, false,
                             ECONNREFUSED);
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
      throw TransportFailure(TransportFailureKind::connectionError, uri, type, text);
    case QNetworkReply::TimeoutError:
      throw TransportFailure(TransportFailureKind::connectionTimeout, uri, type, text);
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::UnknownContentError:
      throw TransportFailure(TransportFailureKind::badResponse, uri, type, text);
    default:
      throw TransportFailure(TransportFailureKind::unknown, uri, type, text, {}, {},
                             watch->sslErrors && !watch->encrypted);
  }
}

}  // namespace quorvex
