#include "database/column_damage.h"


#include "foundation/app_context.h"
#include "foundation/json/json.h"
#include "foundation/logging/app_log.h"
#include "foundation/logging/log_file_writer.h"
#include "foundation/recovery/sensitive_keys.h"

namespace quorvex {

bool jsonTextMayHoldCredentials(const QString& rawText) {
  try {
    const std::optional<Json> parsed = parseJson(rawText);
    if (!parsed) return false;
    return containsSensitiveKey(*parsed);
  } catch (...) {
    // Text that cannot be read counts as holding credentials, so it is never logged raw.
    return true;
  }
}

void logRecoveryOnce(const QString& path, const QString& rawText, const QString& message) {
  logSettingsRecoveryOnce(path, Json(rawText.toStdString()), message);
}

// The text's digest: the first 8 hex digits of its SHA-256.
QString contentDigestPrefix(const QString& text) { return valueFingerprint(Json(text.toStdString())).left(8); }

void reportColumnDamage(const QString& columnPath, const QString& rawText, const QString& error,
                        const QStringList& droppedPaths) {
  QString line = QStringLiteral("column=%1 error=%2 length=%3").arg(columnPath, error).arg(rawText.size());
  bool validJson = false;
  try {
    validJson = parseJson(rawText).has_value();
  } catch (...) {
    // Not JSON: the line goes out without the raw text.
  }
  if (!jsonTextMayHoldCredentials(rawText)) {
    line += QStringLiteral(" sha256=") + contentDigestPrefix(rawText);
    if (validJson) line += QStringLiteral(" raw=") + truncateForLog(maskSecretsInLine(rawText), 120);
  }
  if (!droppedPaths.isEmpty()) {
    line += QStringLiteral(" discarded=") + droppedPaths.mid(0, 20).join(u',') +
            QStringLiteral(" dropped-count=") + QString::number(droppedPaths.size());
  }
  logRecoveryOnce(columnPath, rawText, line);
}

}  // namespace quorvex
