#pragma once
// Sealed packs ("gzip-aesgcm-v1"): the configuration gzip-compressed and
// sealed under a fresh one-time key, so the core can be handed a file and a
// key record instead of plaintext. The key leaves the builder only as its
// base64 text.
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>

#include "secure_storage/crypto/secret_bytes.h"
#include "secure_storage/vault/vault_key_record.h"

namespace quorvex {

inline constexpr qsizetype kPackRawLimit = 16'777'216;
inline constexpr qsizetype kPackCompressedLimit = 1'048'576;
inline constexpr qsizetype kPackCipherMin = 28;
inline constexpr qsizetype kPackCipherMax = kPackCompressedLimit + 28;

struct SealedPack {
  // Set when the pack was built.
  std::shared_ptr<SecretBytes> cipher;
  QString keyText;  // base64 of the 32-byte key; never logged
  qsizetype rawLength = 0;
  qsizetype compressedLength = 0;  // 0 when the raw limit refused it
  // Set when a size limit refused the plaintext; not an error.
  std::optional<QString> rejection;

  bool built() const { return !rejection && cipher; }
  // Zeroes the cipher and the key text.
  void wipe();
};

// Builds the pack; throws only when the crypto library fails.
SealedPack buildSealedPack(QByteArrayView plaintext);
// The same on a worker thread; the worker's copy of the plaintext is zeroed
// when it is done, also on failure.
QCoro::Task<SealedPack> buildSealedPackOnWorker(std::shared_ptr<SecretBytes> plaintext);

// The key record that names a pack staged as `handoffName`.
VaultKeyRecord packKeyRecord(const QString& handoffName, const QString& keyText);

// gzip (deflate level 6, 15-bit window, memory level 8, default strategy).
// The result is a fixed buffer: the first `*length` bytes are the stream.
SecretBytes gzipCompress(QByteArrayView input, qsizetype* length);

}  // namespace quorvex
