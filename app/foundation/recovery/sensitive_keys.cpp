/*
 * Tests whether a key names a secret and walks a whole value in search of such a key. A key is
 * tried three ways in turn: as a whole word, by a camel-case ending, and by an ending after a
 * separator. The walk passes its depth down and stops at the first hit; an exception from it is
 * logged and answered with true.
 */
#include "foundation/recovery/sensitive_keys.h"

#include <QRegularExpression>
#include <QString>
#include <exception>
#include <typeinfo>

#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

bool holdsSensitiveKey(const Json& value, int depth) {
  // Deeper than any stored record: treat as holding one rather than recurse on.
  if (depth > 128) return true;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      // The key alone decides, so even a null or empty value under "token" counts.
      if (isSensitiveKey(QString::fromStdString(it.key()))) return true;
      if (holdsSensitiveKey(it.value(), depth + 1)) return true;
    }
  } else if (value.is_array()) {
    for (const auto& item : value)
      if (holdsSensitiveKey(item, depth + 1)) return true;
  }
  return false;
}

}  // namespace

bool isSensitiveKey(QStringView key) {
  // "API-Key" and "api_key" both fold to "apikey".
  QString folded = key.toString().toLower();
  folded.remove(u'-');
  folded.remove(u'_');
  static const char* const kWords[] = {"password",     "passwd",     "pwd",          "pass",
                                       "passphrase",   "psk",        "presharedkey", "secret",
                                       "token",        "apikey",     "privatekey",   "obfspassword",
                                       "uuid",         "clientsecret", "secretkey"};
  for (const char* word : kWords)
    if (folded == QLatin1String(word)) return true;

  // Compared with the unfolded key, since the capital marks where a word starts: "authToken"
  // matches, "authtoken" does not.
  static const char* const kEndings[] = {"Password", "Passphrase", "Pwd",        "Psk",      "Secret",
                                         "Token",    "ApiKey",     "PrivateKey", "SecretKey"};
  for (const char* ending : kEndings)
    if (key.endsWith(QLatin1String(ending), Qt::CaseSensitive)) return true;

  // The word must end the key: "db_password" matches, "password_hint" does not.
  static const QRegularExpression kPattern(
      QStringLiteral("(?:^|[-_])(?:password|passwd|pwd|pass|passphrase|psk|pre[-_]?shared[-_]?key|secret|token|"
                     "api[-_]?key|private[-_]?key)$"),
      QRegularExpression::CaseInsensitiveOption);
  return kPattern.match(key).hasMatch();
}

bool containsSensitiveKey(const Json& value) {
  try {
    return holdsSensitiveKey(value, 0);
  } catch (const std::exception& error) {
    appLog(QStringLiteral("[settings-recovery] credential scan unavailable (%1); omitting content")
               .arg(QString::fromLatin1(typeid(error).name())),
           LogLevel::warning);
    return true;
  }
}

}  // namespace quorvex
