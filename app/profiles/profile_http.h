#pragma once
// The one HTTP client for profile downloads: a single QNetworkAccessManager,
// http and https only, certificate checks always on, at most five
// redirects and never from https down to http, a time limit and a cap on
// the body. Addresses are logged without user information, query or
// fragment.
//
//   auto& http = AppContext::current().service<ProfileHttp>();
//   UrlResponse r = co_await http.get(url, userAgent);
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

namespace quorvex {

class AppContext;

inline constexpr qint64 kMaxProfileBodyBytes = 32LL * 1024 * 1024;
inline constexpr int kMaxProfileRedirects = 5;
// What the reply itself buffers before we take it.
inline constexpr qint64 kProfileReadChunkBytes = 256 * 1024;
inline constexpr std::chrono::milliseconds kProfileTransferTimeout{60'000};

struct UrlResponse {
  int status = 0;
  QByteArray body;
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  std::optional<QString> header(const QByteArray& name) const;
};

// A failed download. kind "unknown" and "badResponse" reach the user as
// the texts of `key()`; the others carry their own message.
class ProfileDownloadError : public std::runtime_error {
 public:
  enum class Kind { unknown, badResponse, refusedAddress, tooLarge };
  ProfileDownloadError(Kind kind, const QString& detail);
  Kind kind() const { return kind_; }
  // "unknownNetworkError" or "networkException"; empty for the others.
  QString key() const;
  // The English text of the key, or the detail.
  QString text() const;

 private:
  Kind kind_;
  QString detail_;
};

class ProfileHttp {
 public:
  explicit ProfileHttp(AppContext& context);
  ~ProfileHttp();

  QCoro::Task<UrlResponse> get(QString url, QString userAgent);

  // For a local server with its own certificate authority.
  void addCaCertificates(QList<QSslCertificate> certificates);
  void setTransferTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  void setMaxBodyBytes(qint64 bytes) { maxBody_ = bytes; }

 private:
  std::unique_ptr<QNetworkAccessManager> manager_;
  QList<QSslCertificate> extraCas_;
  std::chrono::milliseconds timeout_ = kProfileTransferTimeout;
  qint64 maxBody_ = kMaxProfileBodyBytes;
};

// Whether a profile address may be fetched: http or https with a host.
bool isFetchableProfileUrl(const QString& url);

}  // namespace quorvex
