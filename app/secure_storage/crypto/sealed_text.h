#pragma once
// Preference values that must not be readable at rest (an e-mail address,
// the cached user record) are stored as "sealed:v1:" and the base64 of the
// value sealed with the local data key. The prefix tells a sealed value from
// the plain one an older version left, which the reader seals in place.
#include <QString>
#include <QStringView>

#include "secure_storage/crypto/secret_bytes.h"

namespace quorvex {

inline constexpr QLatin1StringView kSealedTextPrefix{"sealed:v1:"};

bool isSealedText(QStringView stored);
QString sealText(const QString& plain, const SecretBytes& key);
// Throws CryptoFormatError for a value that is not sealed text at all and
// CryptoAuthenticationError for one sealed under another key or damaged.
QString openSealedText(const QString& stored, const SecretBytes& key);

}  // namespace quorvex
