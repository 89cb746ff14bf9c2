#pragma once
// How settings salvage and the damaged-column reporter write about what they
// dropped: values summarised and cut, secret-looking content reduced to its
// kind, error texts bounded, and each message logged once per process per
// key and value.
//
//   logSettingsRecoveryOnce("config.tun#summary", raw, "path=... probes=3 ...");
#include <QSet>
#include <QString>
#include <exception>

#include "foundation/json/json.h"

namespace quorvex {

// The text, or its first `length` characters followed by "…".
QString truncateForLog(const QString& text, int length);

// "null", "boolean", "number", "string", "array" or "object".
QString describeJsonKind(const Json& value);

// A map: "type=object count=<n> keys=<first 10>"; a list: "type=array
// count=<n>"; else "type=<kind> length=<n> raw=<text, masked, 120>".
QString summariseValueForLog(const Json& value);

// The error's type name when `raw` holds a secret-looking key, else its
// text cut to 200 characters (whole when asked).
QString describeErrorForRecovery(const std::exception_ptr& error, const Json& raw, bool whole = false);

// The type name of a failure ("std::runtime_error"); "unknown" for a
// non-standard one.
QString errorTypeName(const std::exception_ptr& error);

// The first 16 hex digits of the SHA-256 of the value's text (a string as
// it is, anything else as JSON).
QString valueFingerprint(const Json& value);

// "[settings-recovery] <message>" at warning, once per key and value while
// fewer than 256 are remembered; every time after.
void logSettingsRecoveryOnce(const QString& key, const Json& value, const QString& message);

// The remembered keys (a service of the context).
class RecoveryLogMemory {
 public:
  static constexpr int kCapacity = 256;
  // True when the key is new (and now remembered, while there is room).
  bool remember(const QString& key);

 private:
  QSet<QString> keys_;
};

}  // namespace quorvex
