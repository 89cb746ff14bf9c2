/*
 * Compresses a plaintext, seals the result under a new random key and returns the cipher with the
 * key as text. Exceeding a size limit returns a pack with a rejection and no cipher, while library
 * failures throw.
 */
#include "secure_storage/crypto/sealed_pack.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "foundation/async/worker.h"
#include "secure_storage/crypto/crypto.h"

namespace quorvex {

void SealedPack::wipe() {
  if (cipher) cipher->clear();
  wipeString(keyText);
}

SecretBytes gzipCompress(QByteArrayView input, qsizetype* length) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw CryptoFailure("gzip set-up failed");
  // Declared only after set-up succeeded, so deflateEnd runs on an initialised stream, also when a
  // throw follows.
  struct End {
    z_stream* zs;
    ~End() { deflateEnd(zs); }
  } end{&zs};
  // deflateBound is an upper limit, so one Z_FINISH call can complete the stream; the unused tail
  // is why the length is reported separately.
  SecretBytes out(qsizetype(deflateBound(&zs, uLong(input.size()))));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = uInt(input.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw CryptoFailure("gzip compression failed");
  *length = qsizetype(zs.total_out);
  return out;
}

SealedPack buildSealedPack(QByteArrayView plaintext) {
  SealedPack pack;
  pack.rawLength = plaintext.size();
  // Tested before compression, so oversized input costs no work; exactly 16,777,216 bytes still
  // passes.
  if (plaintext.size() > kPackRawLimit) {
    pack.rejection = QStringLiteral("raw %1B > %2 B").arg(plaintext.size()).arg(kPackRawLimit);
    return pack;
  }
  qsizetype compressedLength = 0;
  SecretBytes compressed = gzipCompress(plaintext, &compressedLength);
  pack.compressedLength = compressedLength;
  if (compressedLength > kPackCompressedLimit) {
    pack.rejection = QStringLiteral(
                         "compressed %1B > %2 B (poorly compressible configuration: software AES "
                         "at about 0.73 ms per KiB would take it far beyond the probe budget)")
                         .arg(compressedLength)
                         .arg(kPackCompressedLimit);
    return pack;
  }
  SecretBytes key = crypto::randomSecret(crypto::kKeyLength);
  // Only the stream itself is sealed, not the slack behind it, so the cipher is compressedLength +
  // 28 bytes.
  QByteArray sealed = crypto::sealAesGcm(compressed.view().first(compressedLength), key);
  pack.cipher = std::make_shared<SecretBytes>(SecretBytes::takeFrom(sealed));
  // 32 bytes encode to 44 characters plus a terminating zero, 45 in all, which fits. The buffer
  // holds the key, so it is cleansed once the text is copied.
  unsigned char keyBase64[48] = {};
  const int textLength = EVP_EncodeBlock(keyBase64, key.data(), int(key.size()));
  pack.keyText = QString::fromLatin1(reinterpret_cast<const char*>(keyBase64), textLength);
  OPENSSL_cleanse(keyBase64, sizeof keyBase64);
  return pack;
}

QCoro::Task<SealedPack> buildSealedPackOnWorker(std::shared_ptr<SecretBytes> plaintext) {
  // The guard clears the buffer shared with the caller, not a private copy, so the caller finds it
  // empty afterwards.
  auto work = runOnWorker([plaintext] {
    struct Wipe {
      std::shared_ptr<SecretBytes> held;
      ~Wipe() { held->clear(); }
    } wipe{plaintext};
    return buildSealedPack(plaintext->view());
  });
  co_return co_await std::move(work);
}

VaultKeyRecord packKeyRecord(const QString& handoffName, const QString& keyText) {
  return VaultKeyRecord{1, handoffName, QString::fromLatin1(kSealedPackFormat), keyText};
}

}  // namespace quorvex
