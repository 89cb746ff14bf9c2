#pragma once
// auth.bin: the signed-in account's tokens, the device fingerprint and the
// installation epoch in one sealed file keyed by the machine identity.
//
//   offset 0  version 0x01
//   offset 1  reserved 0x00
//   offset 2  nonce (12) | AES-256-GCM ciphertext of the JSON payload | tag (16)
//
// Failures are results (absent record, false) plus a "[SecureBlobStore]" log
// line; nothing is thrown. Callers serialise through SecureStorage's lock,
// which the fixed temporary name relies on.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

#include "secure_storage/crypto/secret_bytes.h"

namespace quorvex {

class AppContext;

inline constexpr const char* kAuthBlobFileName = "auth.bin";
inline constexpr qsizetype kAuthBlobMinSize = 31;
inline constexpr qsizetype kAuthBlobMaxSize = 65536;

// Token texts are wiped when the record goes away.
struct AuthBlobRecord {
  std::optional<QString> accessToken;
  std::optional<QString> refreshToken;
  std::optional<QString> fingerprint;
  std::optional<QString> installEpoch;

  AuthBlobRecord() = default;
  AuthBlobRecord(const AuthBlobRecord&) = default;
  AuthBlobRecord(AuthBlobRecord&&) = default;
  AuthBlobRecord& operator=(const AuthBlobRecord&) = default;
  AuthBlobRecord& operator=(AuthBlobRecord&&) = default;
  ~AuthBlobRecord();

  // The installation epoch does not count.
  bool isEmpty() const { return !accessToken && !refreshToken && !fingerprint; }
};

class SecureBlobStore {
 public:
  explicit SecureBlobStore(AppContext& context);

  QCoro::Task<QString> authBlobPath();
  // Key over the machine identity, or over the fallback text when that is
  // unavailable.
  QCoro::Task<SecretBytes> authBlobKey();
  QCoro::Task<std::optional<AuthBlobRecord>> readAuthBlob();
  // Empty texts count as absent; false (and nothing written) when access
  // token, refresh token and fingerprint are all absent.
  QCoro::Task<bool> writeAuthBlob(std::optional<QString> fingerprint,
                                  std::optional<QString> installEpoch,
                                  std::optional<QString> accessToken,
                                  std::optional<QString> refreshToken);
  // True only when it is verified that no tokens remain on disk.
  QCoro::Task<bool> deleteAuthBlobChecked(std::optional<QString> installEpoch,
                                          std::optional<QString> fingerprint);

  static QByteArray buildAuthBlob(const std::optional<QString>& accessToken,
                                  const std::optional<QString>& fingerprint,
                                  const std::optional<QString>& installEpoch,
                                  const SecretBytes& key,
                                  const std::optional<QString>& refreshToken, qint64 nowMs);
  // Decoding with one key; none for any failure.
  static std::optional<AuthBlobRecord> decodeAuthBlob(QByteArrayView file, const SecretBytes& key);

  ~SecureBlobStore();
  SecureBlobStore(const SecureBlobStore&) = delete;
  SecureBlobStore& operator=(const SecureBlobStore&) = delete;

  class Impl;

 private:
  // Coroutines keep the implementation alive across their suspensions and
  // stop touching the context once the service is gone.
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvex
