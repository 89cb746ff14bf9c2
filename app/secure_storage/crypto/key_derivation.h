#pragma once
// Derivation of the client's two local keys from a key material text: HMAC
// keyed with the material over the built-in salt text, then one expand block
// over the label and 0x01. The order in the first step (material as key,
// salt as message) is the stored format: every reader and writer shares it.
#include <QString>
#include <string_view>

#include "secure_storage/crypto/secret_bytes.h"

namespace quorvex {

inline constexpr std::string_view kConfigKeyLabel = "tandrel-config-v1";
inline constexpr std::string_view kAuthBlobKeyLabel = "tandrel-auth-blob-v1";

// The derivation with an explicit salt text; the two functions below use the
// built-in one.
SecretBytes deriveLocalKey(const QString& keyMaterial, std::string_view saltText,
                           std::string_view label);

// Local data key from the installation id text.
SecretBytes deriveConfigKey(const QString& installationId);
// Authentication blob key from the machine identity or the fallback text.
SecretBytes deriveAuthBlobKey(const QString& keyMaterial);

}  // namespace quorvex
