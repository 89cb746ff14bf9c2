#pragma once
// Warnings about stored JSON that had to be replaced by a default while it
// was read. The raw text is never logged where it may hold credentials; the
// same damage is logged once per process.
#include <QSet>
#include <QString>
#include <QStringList>

#include "foundation/recovery/salvage_log.h"

namespace quorvex {

// "column=<path> error=<kind> length=<n>" with, for text without
// credential-like keys, " sha256=<8 hex>" and, when it is JSON,
// " raw=<first 120 characters, masked>" ("…" when cut), and
// " discarded=<first 20 paths> dropped-count=<n>" when entries were dropped.
void reportColumnDamage(const QString& columnPath, const QString& rawText, const QString& error,
                        const QStringList& droppedPaths = {});

// Logs "[settings-recovery] <message>" as a warning unless the same path and
// raw text were logged before in this process (logSettingsRecoveryOnce).
void logRecoveryOnce(const QString& path, const QString& rawText, const QString& message);

// The first 8 hex digits of the SHA-256 of the text.
QString contentDigestPrefix(const QString& text);

// Whether decoded JSON holds a key that looks like a credential.
bool jsonTextMayHoldCredentials(const QString& rawText);

}  // namespace quorvex
