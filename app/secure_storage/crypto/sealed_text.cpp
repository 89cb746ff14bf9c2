/*
 * Turns a text into a prefixed, base64-coded AES-GCM value that fits in a string preference, and
 * back. Both directions take the same key, and opening checks the prefix before it decodes or
 * decrypts.
 */
#include "secure_storage/crypto/sealed_text.h"

#include "secure_storage/crypto/crypto.h"

namespace quorvex {

bool isSealedText(QStringView stored) {
  return stored.startsWith(kSealedTextPrefix);
}

QString sealText(const QString& plain, const SecretBytes& key) {
  const SecretBytes bytes = SecretBytes::fromUtf8(plain);
  const QByteArray sealed = crypto::sealAesGcm(bytes.view(), key);
  return QString(kSealedTextPrefix) + QString::fromLatin1(sealed.toBase64());
}

QString openSealedText(const QString& stored, const SecretBytes& key) {
  if (!isSealedText(stored)) throw CryptoFormatError("not a sealed text");
  // Strict mode: Qt's default skips characters outside the base64 alphabet, so a damaged value
  // would decode to other bytes instead of failing here.
  const auto decoded = QByteArray::fromBase64Encoding(
      stored.mid(kSealedTextPrefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw CryptoFormatError("sealed text is not base64");
  return crypto::openAesGcm(*decoded, key).toUtf8String();
}

}  // namespace quorvex
