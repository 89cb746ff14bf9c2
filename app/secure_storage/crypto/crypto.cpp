/*
 * Wraps OpenSSL and the kernel's random source in functions that return a finished buffer or
 * throw. Sealing lays nonce, ciphertext and tag out in one buffer and opening walks the same
 * offsets, so the two must change together. Keys and opened plaintext travel in SecretBytes, while
 * nonces and sealed bytes are plain QByteArray. Calls share no cipher state: every seal or open
 * makes its own context.
 */
#include "secure_storage/crypto/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <memory>

namespace quorvex::crypto {
namespace {

// Ties the context to scope, so the throwing paths below free it as well.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Straight from the kernel, the source OpenSSL's generator seeds from: an
// identifier made at start does not bring up that generator and the
// configuration it reads. Large requests come back in parts.
void fillRandom(unsigned char* out, qsizetype n) {
  while (n > 0) {
    const ssize_t got = ::getrandom(out, static_cast<std::size_t>(n), 0);
    if (got < 0) {
      // A signal arrived before any byte was delivered; out and n are unchanged, so the retry asks
      // for the same range.
      if (errno == EINTR) continue;
      throw CryptoFailure("secure random source failed");
    }
    out += got;
    n -= got;
  }
}

const unsigned char* bytes(QByteArrayView v) {
  return reinterpret_cast<const unsigned char*>(v.data());
}

// EVP takes the key as a bare pointer without a length, so a shorter key would be read past its
// end; the size has to be checked before set-up.
void requireKey(const SecretBytes& key) {
  if (key.size() != kKeyLength) throw std::invalid_argument("AES-256-GCM key must be 32 bytes");
}

}  // namespace

SecretBytes hmacSha256(QByteArrayView key, QByteArrayView message) {
  SecretBytes out(32);
  unsigned int len = 0;
  // HMAC() with a null key pointer would mean "reuse"; pass a valid pointer
  // for an empty key.
  static const unsigned char kEmpty = 0;
  const unsigned char* keyPtr = key.isEmpty() ? &kEmpty : bytes(key);
  if (HMAC(EVP_sha256(), keyPtr, static_cast<int>(key.size()), bytes(message),
           static_cast<std::size_t>(message.size()), out.data(), &len) == nullptr ||
      len != 32) {
    throw CryptoFailure("HMAC-SHA256 failed");
  }
  return out;
}

QByteArray sha256(QByteArrayView data) {
  QByteArray out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(bytes(data), static_cast<std::size_t>(data.size()),
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

QByteArray randomBytes(qsizetype n) {
  QByteArray out(n, '\0');
  fillRandom(reinterpret_cast<unsigned char*>(out.data()), n);
  return out;
}

SecretBytes randomSecret(qsizetype n) {
  SecretBytes out(n);
  fillRandom(out.data(), n);
  return out;
}

QString randomHex(qsizetype n) {
  return QString::fromLatin1(randomBytes(n).toHex());
}

QByteArray sealAesGcm(QByteArrayView plaintext, const SecretBytes& key) {
  // The temporary nonce lives until the whole call returns, and the callee copies it to the front
  // of the result, so nobody has to keep it.
  return sealAesGcmWithNonce(plaintext, key, randomBytes(kNonceLength));
}

QByteArray sealAesGcmWithNonce(QByteArrayView plaintext, const SecretBytes& key,
                               QByteArrayView nonce) {
  requireKey(key);
  if (nonce.size() != kNonceLength) throw std::invalid_argument("nonce must be 12 bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw CryptoFailure("cipher context allocation failed");
  // GCM does not pad, so ciphertext and plaintext have equal length. 100 bytes of plaintext give
  // 128: nonce at 0 to 11, ciphertext at 12 to 111, tag at 112 to 127.
  QByteArray out(kNonceLength + plaintext.size() + kTagLength, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  std::copy(nonce.begin(), nonce.end(), out.begin());
  int len = 0;
  // The order matters: choose the cipher, fix the nonce length, and only then hand over key and
  // nonce, which are read according to those settings.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) != 1) {
    throw CryptoFailure("AES-GCM set-up failed");
  }
  // Empty plaintext skips this step and leaves len at 0; the final call still yields a tag, so the
  // result is 28 bytes.
  if (!plaintext.isEmpty() && EVP_EncryptUpdate(ctx.get(), o + kNonceLength, &len, bytes(plaintext),
                                                static_cast<int>(plaintext.size())) != 1) {
    throw CryptoFailure("AES-GCM encryption failed");
  }
  int tail = 0;
  // The tag exists only after the final call, which adds no bytes in GCM mode, so the tag directly
  // follows the ciphertext.
  if (EVP_EncryptFinal_ex(ctx.get(), o + kNonceLength + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLength,
                          o + kNonceLength + plaintext.size()) != 1) {
    throw CryptoFailure("AES-GCM encryption failed");
  }
  return out;
}

SecretBytes openAesGcm(QByteArrayView sealed, const SecretBytes& key) {
  // Checked first so that cipherLen cannot go negative. Exactly 28 bytes is accepted and opens to
  // an empty plaintext if the tag verifies.
  if (sealed.size() < kSealOverhead) throw CryptoFormatError("Encrypted data too short");
  requireKey(key);
  const qsizetype cipherLen = sealed.size() - kSealOverhead;
  const unsigned char* in = bytes(sealed);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw CryptoFailure("cipher context allocation failed");
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), in) != 1) {
    throw CryptoFailure("AES-GCM set-up failed");
  }
  SecretBytes plain(cipherLen);
  int len = 0;
  // This writes plaintext before anything has been authenticated, so plain must not be used or
  // returned until the final call below succeeds.
  if (cipherLen > 0 && EVP_DecryptUpdate(ctx.get(), plain.data(), &len, in + kNonceLength,
                                         static_cast<int>(cipherLen)) != 1) {
    throw CryptoAuthenticationError("AES-GCM decryption failed");
  }
  // The tag is only read by the library; the const_cast is for its C signature.
  auto* tag = const_cast<unsigned char*>(in + kNonceLength + cipherLen);
  int tail = 0;
  // The expected tag has to be set before the final call, because that call does the comparison.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &tail) != 1) {
    // plain is wiped by its destructor on the way out.
    throw CryptoAuthenticationError("AES-GCM authentication failed");
  }
  return plain;
}

}  // namespace quorvex::crypto
