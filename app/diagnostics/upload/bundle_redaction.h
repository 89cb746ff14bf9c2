#pragma once
// The one cleaning pass of everything a diagnostic upload carries, built on
// the runtime log's own masking: URLs lose user information, query and
// fragment, e-mail addresses are masked, "Bearer …" values, JWT-shaped
// tokens and values under secret-looking keys become their length, and the
// client's live secrets are replaced wherever they stand, raw, percent- or
// JSON-escaped or in Base64. Addresses go too: every IP address (loopback
// and unspecified aside) and every host name that is not one of the kept
// hosts (the product's own) becomes a short tag, the same for the same
// address within one redactor, so support can still tell two apart; a URL
// on such a host keeps only its scheme, the tag and the port, and an
// e-mail's domain is tagged as well. It runs on one worker at a time.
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
  // `keptHosts` stay as they are, with every name under them ("quorvex.net"
  // keeps "api.quorvex.net").
  explicit BundleRedactor(const QStringList& liveSecrets = {}, const QStringList& masked = {},
                          const QStringList& keptHosts = {});

  QString text(QString text) const;
  // Every string of the tree through text(); a value under a secret-looking
  // key (a whole map or list too) becomes its length.
  Json json(const Json& value) const;

  // "<N chars>", what a masked value becomes.
  static QString lengthMark(qsizetype length);

  // "<ip-1a2b3c>" or "<host-1a2b3c>" for an address; the address itself
  // when it stays.
  QString addressTag(const QString& address) const;

 private:
  QString replaceLiveSecrets(QString text) const;
  QString maskAddresses(QString text) const;
  bool keptHost(const QString& host) const;
  QByteArray salt_;
  QStringList keptHosts_;
  std::vector<std::pair<QString, QString>> variants_;  // form and replacement, longest first
};

}  // namespace quorvex
