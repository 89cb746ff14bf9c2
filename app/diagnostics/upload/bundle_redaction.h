#pragma once
// The one cleaning pass of everything a diagnostic upload carries, built on
// the runtime log's own masking: URLs lose user information, query and
// fragment, e-mail addresses are masked, "Bearer …" values, JWT-shaped
// tokens and values under secret-looking keys become their length, and the
// client's live secrets are replaced wherever they stand, raw, percent- or
// JSON-escaped or in Base64. It is pure and runs on a worker.
//
//   BundleRedactor redact({accessToken, refreshToken, davPassword});
//   const QString clean = redact.text(bundleText);
//   const Json cleanSnapshot = redact.json(snapshot);
#include <QString>
#include <QStringList>
#include <vector>

#include "foundation/json/json.h"

namespace quorvex {

// What stands in place of a live secret.
inline const QString kRedactedSecret = QStringLiteral("[redacted]");

class BundleRedactor {
 public:
  // Secrets shorter than 6 characters are not searched for: they would
  // blot out ordinary words.
  // `masked` values (the device fingerprint) keep their first and last
  // four characters wherever they stand.
  explicit BundleRedactor(const QStringList& liveSecrets = {}, const QStringList& masked = {});

  QString text(QString text) const;
  // Every string of the tree through text(); a value under a secret-looking
  // key (a whole map or list too) becomes its length.
  Json json(const Json& value) const;

  // "<N chars>", what a masked value becomes.
  static QString lengthMark(qsizetype length);

 private:
  QString replaceLiveSecrets(QString text) const;
  std::vector<std::pair<QString, QString>> variants_;  // form and replacement, longest first
};

}  // namespace quorvex
