/*
 * Turns a text into a 32-byte key with two chained HMAC-SHA256 steps; the label alone separates
 * the configuration key from the blob key when the material is equal.
 */
#include "secure_storage/crypto/key_derivation.h"

#include "quorvex/build_secrets.h"
#include "secure_storage/crypto/crypto.h"

namespace quorvex {

SecretBytes deriveLocalKey(const QString& keyMaterial, std::string_view saltText,
                           std::string_view label) {
  const SecretBytes material = SecretBytes::fromUtf8(keyMaterial);
  const SecretBytes prk = crypto::hmacSha256(
      material.view(), QByteArrayView(saltText.data(), qsizetype(saltText.size())));
  // The 17-character configuration label gives 18 bytes, with 0x01 at index 17. One block suffices
  // because the HMAC output is already the 32-byte key.
  SecretBytes info(qsizetype(label.size()) + 1);
  std::copy(label.begin(), label.end(), info.data());
  info.data()[label.size()] = 0x01;
  return crypto::hmacSha256(prk.view(), info.view());
}

SecretBytes deriveConfigKey(const QString& installationId) {
  return deriveLocalKey(installationId, BuildSecrets::keyDerivationSalt, kConfigKeyLabel);
}

SecretBytes deriveAuthBlobKey(const QString& keyMaterial) {
  return deriveLocalKey(keyMaterial, BuildSecrets::keyDerivationSalt, kAuthBlobKeyLabel);
}

}  // namespace quorvex
