#include "profiles/profile_http.h"

#include <qcoro/qcoronetworkreply.h>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include "foundation/async/next_turn.h"
#include "foundation/logging/app_log.h"
#include "profiles/subscription_service.h"

namespace quorvex {

std::optional<QString> UrlResponse::header(const QByteArray& name) const {
  const auto it = headers.find(name.toLower());
  if (it == headers.end()) return std::nullopt;
  return QString::fromUtf8(*it);
}

ProfileDownloadError::ProfileDownloadError(Kind kind, const QString& detail)
    : std::runtime_error(detail.toStdString()), kind_(kind), detail_(detail) {}

QString ProfileDownloadError::key() const {
  switch (kind_) {
    case Kind::unknown:
      return QStringLiteral("unknownNetworkError");
    case Kind::badResponse:
      return QStringLiteral("networkException");
    default:
      return {};
  }
}

QString ProfileDownloadError::text() const {
  switch (kind_) {
    case Kind::unknown:
      return QStringLiteral("Unknown network error");
    case Kind::badResponse:
      return QStringLiteral("Network exception, please check your connection and try again");
    default:
      return detail_;
  }
}

bool isFetchableProfileUrl(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  const QString scheme = parsed.scheme().toLower();
  return scheme == QStringLiteral("https") || scheme == QStringLiteral("http");
}

ProfileHttp::ProfileHttp(AppContext&) : manager_(std::make_unique<QNetworkAccessManager>()) {
  // Redirects are followed here, one hop at a time, so each is checked.
  manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  manager_->setStrictTransportSecurityEnabled(true);
}

ProfileHttp::~ProfileHttp() = default;

void ProfileHttp::addCaCertificates(QList<QSslCertificate> certificates) {
  extraCas_ += certificates;
}

namespace {

using Kind = ProfileDownloadError::Kind;

QCoro::Task<UrlResponse> getOnce(QNetworkAccessManager* manager, QNetworkRequest request,
                                 qint64 maxBody, bool* redirected, QUrl* next) {
  // Let go later, never deleted inside one of its own signals (the refusal
  // below aborts from inside readyRead), and left alone once the manager,
  // whose child it is, took it down.
  struct HeldReply {
    QPointer<QNetworkReply> reply;
    QNetworkReply* get() const { return reply.data(); }
    QNetworkReply* operator->() const { return reply.data(); }
    ~HeldReply() {
      if (!reply) return;
      reply->disconnect();
      if (reply->isRunning()) reply->abort();
      reply->deleteLater();
    }
  } reply{manager->get(request)};
  // The body is taken as it comes into a buffer of our own, and the reply
  // keeps only a small one: past the cap the transfer ends at once, so the
  // memory a long or endless body takes stays near the cap.
  reply->setReadBufferSize(kProfileReadChunkBytes);
  QPointer<QNetworkReply> guard(reply.get());
  auto state = std::make_shared<std::pair<QByteArray, bool>>();  // body, too large
  auto refuse = [guard, state] {
    state->second = true;
    state->first.clear();
    if (guard) guard->abort();
  };
  QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [guard, maxBody, refuse] {
    if (!guard) return;
    // A declared length over the cap is refused before its body is read.
    bool ok = false;
    const qint64 declared = guard->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    const int status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (ok && declared > maxBody && (status < 300 || status >= 400)) refuse();
  });
  QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [guard, maxBody, state, refuse] {
    if (!guard || state->second) return;
    state->first += guard->readAll();
    if (state->first.size() > maxBody) refuse();
  });
  co_await qCoro(reply.get()).waitForFinished();
  // Maybe resumed inside the refusal's abort: the rest, and the caller's
  // next hop, run on a turn of their own.
  co_await nextTurn();
  if (!reply.get()) throw ProfileDownloadError(Kind::badResponse, QStringLiteral("download ended with its client"));
  if (state->second)
    throw ProfileDownloadError(Kind::tooLarge,
                               QStringLiteral("profile larger than %1 bytes").arg(maxBody));
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QNetworkReply::NetworkError error = reply->error();
  if (status >= 300 && status < 400) {
    *redirected = true;
    *next = request.url().resolved(QUrl(QString::fromUtf8(reply->rawHeader("location"))));
    co_return UrlResponse{};
  }
  // The reply's own error text names the whole address, query included.
  if (error != QNetworkReply::NoError && status == 0)
    throw ProfileDownloadError(Kind::badResponse,
                               QStringLiteral("network error %1 (%2)")
                                   .arg(int(error))
                                   .arg(redactedUrl(request.url().toString())));
  if (status < 200 || status >= 300)
    throw ProfileDownloadError(Kind::badResponse, QStringLiteral("HTTP status %1").arg(status));
  UrlResponse response;
  response.status = status;
  response.body = std::move(state->first) + reply->readAll();
  if (response.body.size() > maxBody)
    throw ProfileDownloadError(Kind::tooLarge,
                               QStringLiteral("profile larger than %1 bytes").arg(maxBody));
  for (const auto& [name, value] : reply->rawHeaderPairs()) response.headers[name.toLower()] = value;
  co_return response;
}

}  // namespace

QCoro::Task<UrlResponse> ProfileHttp::get(QString url, QString userAgent) {
  QUrl current(url, QUrl::StrictMode);
  if (!isFetchableProfileUrl(url))
    throw ProfileDownloadError(Kind::refusedAddress,
                               QStringLiteral("only http and https addresses can be downloaded"));
  QString agent = userAgent;
  for (QChar& c : agent)
    if (c.unicode() < 0x20 || c.unicode() > 0x7e) c = u'?';
  for (int hop = 0;; ++hop) {
    QNetworkRequest request(current);
    request.setHeader(QNetworkRequest::UserAgentHeader, agent);
    request.setRawHeader("Accept", "*/*");
    request.setTransferTimeout(static_cast<int>(timeout_.count()));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!extraCas_.isEmpty()) tls.addCaCertificates(extraCas_);
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    bool redirected = false;
    QUrl next;
    auto once = getOnce(manager_.get(), request, maxBody_, &redirected, &next);
    UrlResponse response = co_await std::move(once);
    if (!redirected) co_return response;
    if (hop + 1 > kMaxProfileRedirects)
      throw ProfileDownloadError(Kind::badResponse, QStringLiteral("too many redirects"));
    const QString nextText = next.toString();
    if (!isFetchableProfileUrl(nextText) ||
        (current.scheme() == QStringLiteral("https") && next.scheme() != QStringLiteral("https")))
      throw ProfileDownloadError(Kind::badResponse,
                                 QStringLiteral("redirect refused to %1").arg(redactedUrl(nextText)));
    current = next;
  }
}

}  // namespace quorvex
