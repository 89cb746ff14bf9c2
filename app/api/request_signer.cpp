#include "api/request_signer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QCryptographicHash>
#include <stdexcept>

#include "quorvex/build_secrets.h"
#include "secure_storage/crypto/crypto.h"

namespace quorvex {

bool ServerTimeOffset::accept(qint64 offsetMs) {
  if (offsetMs > kServerTimeOffsetBoundMs || offsetMs < -kServerTimeOffsetBoundMs) return false;
  offsetMs_ = offsetMs;
  return true;
}

QByteArray md5Hex(const QByteArray& data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

QByteArray hmacSha256Hex(std::string_view key, const QByteArray& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), int(key.size()),
            reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), out,
            &len))
    throw std::runtime_error("HMAC-SHA256 failed");
  return QByteArray(reinterpret_cast<const char*>(out), int(len)).toHex();
}

// From the kernel's source, as every other random value of the client.
QByteArray randomNonce() { return crypto::randomBytes(8).toHex(); }

QByteArray canonicalSignatureText(const QByteArray& method, const QString& path,
                                  const QByteArray& timestamp, const QByteArray& nonce,
                                  const QByteArray& body) {
  return method.toUpper() + '|' + path.toUtf8() + '|' + timestamp + '|' + nonce + '|' +
         md5Hex(body);
}

SignatureHeaders signRequestWithKey(std::string_view key, const QByteArray& method,
                                    const QString& path, const std::optional<QByteArray>& body,
                                    qint64 deviceNowMs, qint64 serverOffsetMs, QByteArray nonce) {
  SignatureHeaders h;
  h.timestamp = QByteArray::number((deviceNowMs - serverOffsetMs) / 1000);
  h.nonce = nonce.isEmpty() ? randomNonce() : std::move(nonce);
  h.signature = hmacSha256Hex(
      key, canonicalSignatureText(method, path, h.timestamp, h.nonce, body.value_or(QByteArray())));
  return h;
}

SignatureHeaders signRequest(const QByteArray& method, const QString& path,
                             const std::optional<QByteArray>& body, qint64 deviceNowMs,
                             qint64 serverOffsetMs) {
  return signRequestWithKey(BuildSecrets::apiSigningKey, method, path, body, deviceNowMs,
                            serverOffsetMs);
}

qint64 serverTimeToMs(qint64 serverTime) {
  return serverTime <= 10000000000LL ? serverTime * 1000 : serverTime;
}

}  // namespace quorvex
