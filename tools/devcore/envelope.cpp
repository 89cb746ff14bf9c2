/*
 * Turns a sealed pack held in memory back into text. The key and the pack size are checked first,
 * then the body is decrypted and its tag verified, and only verified bytes are inflated. Each
 * failure returns early with a kind and a detail while ok stays false.
 */
#include "envelope.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <memory>

namespace devcore {
namespace {

constexpr int kNonce = 12;
constexpr int kTag = 16;
// The client refuses packs whose gzip payload exceeds 1 MiB; the raw text
// is capped at 16 MiB, so inflating past that is a broken pack.
constexpr size_t kMaxPlain = 16u * 1024 * 1024;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Inflates in 64 KiB steps and succeeds only if the gzip stream reaches its end within the cap. On
// failure out may hold partial text, which the caller clears.
bool gunzip(const QByteArray& in, std::string& out) {
  z_stream zs{};
  // 15 selects the largest window; adding 16 makes zlib expect a gzip header.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buf[64 * 1024];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buf, sizeof buf - zs.avail_out);
    // Checked after each step, so out passes the cap by at most one buffer.
    if (out.size() > kMaxPlain) break;
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) break;  // truncated
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END && out.size() <= kMaxPlain;
}

}  // namespace

OpenedPack openSealedPack(const QByteArray& cipher, const std::string& keyBase64) {
  OpenedPack r;
  // Stray characters make the decoding fail instead of being skipped.
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(keyBase64),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() != 32) {
    r.kind = "malformed";
    r.detail = "key is not 32 bytes of base64";
    return r;
  }
  if (cipher.size() < kNonce + kTag) {
    r.kind = "malformed";
    r.detail = "pack shorter than 28 bytes";
    return r;
  }
  const QByteArray& key = decoded.decoded;
  const auto* nonce = reinterpret_cast<const unsigned char*>(cipher.constData());
  const auto* body = nonce + kNonce;
  // In a 100-byte pack the ciphertext is the 72 bytes from offset 12, and the tag is the last 16.
  const int bodyLen = static_cast<int>(cipher.size()) - kNonce - kTag;
  QByteArray tag = cipher.right(kTag);

  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  QByteArray plain(bodyLen > 0 ? bodyLen : 1, '\0');
  int len = 0;
  int total = 0;
  // The cipher is set first because the nonce length applies to a chosen cipher; key and nonce
  // follow.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr,
                               reinterpret_cast<const unsigned char*>(key.constData()), nonce);
  if (ok && bodyLen > 0) {
    ok = EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, body,
                           bodyLen);
    total = len;
  }
  // The final call compares the tag, so the tag must be set before it. Until that succeeds, the
  // bytes in plain are unverified.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) &&
       EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + total,
                           &len) > 0;
  if (!ok) {
    r.kind = "decrypt";
    r.detail = "authentication failed";
    return r;
  }
  plain.resize(total);
  if (!gunzip(plain, r.text)) {
    r.kind = "malformed";
    r.detail = "payload is not gzip";
    r.text.clear();
    return r;
  }
  // Valid gzip that holds no text gets a kind of its own, apart from a broken payload.
  if (r.text.empty()) {
    r.kind = "empty";
    r.detail = "payload is empty";
    return r;
  }
  r.ok = true;
  return r;
}

}  // namespace devcore
