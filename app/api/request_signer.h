#pragma once
// The request signature and the server-time offset it is stamped with.
//
//   canonical = METHOD|path|timestamp|nonce|md5(body)
//   X-Signature = hex(HMAC-SHA256(key text bytes, canonical))
#include <QByteArray>
#include <QString>
#include <optional>
#include <string_view>

namespace quorvex {

class AppContext;

inline constexpr qint64 kServerTimeOffsetBoundMs = 31536000000LL;  // 365 days

// Device time minus service time, process-wide.
class ServerTimeOffset {
 public:
  explicit ServerTimeOffset(AppContext&) {}
  ServerTimeOffset() = default;
  qint64 offsetMs() const { return offsetMs_; }
  // Kept when its magnitude is at most 365 days; answers whether it was.
  bool accept(qint64 offsetMs);

 private:
  qint64 offsetMs_ = 0;
};

struct SignatureHeaders {
  QByteArray timestamp;
  QByteArray nonce;
  QByteArray signature;
};

QByteArray md5Hex(const QByteArray& data);
QByteArray hmacSha256Hex(std::string_view key, const QByteArray& data);
// 16 lower-case hexadecimal digits from the CSPRNG.
QByteArray randomNonce();

QByteArray canonicalSignatureText(const QByteArray& method, const QString& path,
                                  const QByteArray& timestamp, const QByteArray& nonce,
                                  const QByteArray& body);

// Signs with the build's key. `body` is the JSON text sent (none: "").
SignatureHeaders signRequest(const QByteArray& method, const QString& path,
                             const std::optional<QByteArray>& body, qint64 deviceNowMs,
                             qint64 serverOffsetMs);
SignatureHeaders signRequestWithKey(std::string_view key, const QByteArray& method,
                                    const QString& path, const std::optional<QByteArray>& body,
                                    qint64 deviceNowMs, qint64 serverOffsetMs,
                                    QByteArray nonce = {});

// Server time from meta: values up to 10,000,000,000 are seconds.
qint64 serverTimeToMs(qint64 serverTime);

}  // namespace quorvex
