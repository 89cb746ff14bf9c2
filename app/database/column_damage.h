#pragma once
// Warnings about stored JSON that had to be replaced by a default while it
// was read. The raw text is never logged where it may hold credentials; the
// same damage is logged once per process.
#include <QSet>
#include <QString>
#include <QStringList>

namespace quorvex {

// "column=<path> error=<kind> length=<n> sha256=<16 hex>" with, for valid
// JSON without credential-like keys, " raw=<first 120 characters>…", and
// " discarded=<first 20 paths> dropped-count=<n>" when entries were dropped.
void reportColumnDamage(const QString& columnPath, const QString& rawText, const QString& error,
                        const QStringList& droppedPaths = {});

// Logs "[settings-recovery] <message>" as a warning unless the same path and
// raw text were logged before in this process (up to 256 remembered).
void logRecoveryOnce(const QString& path, const QString& rawText, const QString& message);

// Whether decoded JSON holds a key that looks like a credential.
bool jsonTextMayHoldCredentials(const QString& rawText);

// The remembered keys of logRecoveryOnce (a service of the context).
class RecoveryLogMemory {
 public:
  static constexpr int kCapacity = 256;
  // True when the key is new (and now remembered, while there is room).
  bool remember(const QString& key);

 private:
  QSet<QString> keys_;
};

}  // namespace quorvex
