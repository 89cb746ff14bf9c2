#pragma once
// The few primitives secure storage is built on: HMAC-SHA256, SHA-256, the
// secure random source and the one sealed layout shared by every encrypted
// file of the client (12-byte nonce, AES-256-GCM ciphertext, 16-byte tag,
// no associated data).
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <stdexcept>

#include "secure_storage/crypto/secret_bytes.h"

namespace quorvex {

// Input that cannot be sealed data at all ("Encrypted data too short").
class CryptoFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The tag did not verify: wrong key or damaged data.
class CryptoAuthenticationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The library itself failed (random source, cipher set-up).
class CryptoFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace crypto {

inline constexpr qsizetype kNonceLength = 12;
inline constexpr qsizetype kTagLength = 16;
inline constexpr qsizetype kSealOverhead = kNonceLength + kTagLength;
inline constexpr qsizetype kKeyLength = 32;

SecretBytes hmacSha256(QByteArrayView key, QByteArrayView message);
QByteArray sha256(QByteArrayView data);

// Bytes from the system's cryptographically secure random source.
QByteArray randomBytes(qsizetype n);
SecretBytes randomSecret(qsizetype n);
// n random bytes written as 2n lower-case hexadecimal digits.
QString randomHex(qsizetype n);

// Seals under a 32-byte key with a fresh random nonce.
QByteArray sealAesGcm(QByteArrayView plaintext, const SecretBytes& key);
// Seals with the given nonce; for callers that must name the nonce (and for
// known-answer checks).
QByteArray sealAesGcmWithNonce(QByteArrayView plaintext, const SecretBytes& key,
                               QByteArrayView nonce);
// Opens sealed bytes; throws CryptoFormatError or CryptoAuthenticationError.
SecretBytes openAesGcm(QByteArrayView sealed, const SecretBytes& key);

}  // namespace crypto
}  // namespace quorvex
