#include "database/column_damage.h"

#include <QCryptographicHash>

#include "foundation/app_context.h"
#include "foundation/json/json.h"
#include "foundation/logging/app_log.h"
#include "foundation/recovery/sensitive_keys.h"

namespace quorvex {

namespace {

QString sha256Prefix(const QString& text) {
  const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.toHex().left(16));
}

}  // namespace

bool RecoveryLogMemory::remember(const QString& key) {
  if (keys_.contains(key)) return false;
  if (keys_.size() < kCapacity) keys_.insert(key);
  return true;
}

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
  try {
    const QString key = path + u':' + sha256Prefix(rawText);
    if (AppContext::hasCurrent() &&
        !AppContext::current().service<RecoveryLogMemory>().remember(key))
      return;
    appLog(QStringLiteral("[settings-recovery] ") + message, LogLevel::warning);
  } catch (...) {
    // The recovery log line itself failed: there is nowhere left to tell.
  }
}

void reportColumnDamage(const QString& columnPath, const QString& rawText, const QString& error,
                        const QStringList& droppedPaths) {
  QString line = QStringLiteral("column=%1 error=%2 length=%3 sha256=%4")
                     .arg(columnPath, error)
                     .arg(rawText.size())
                     .arg(sha256Prefix(rawText));
  bool validJson = false;
  try {
    validJson = parseJson(rawText).has_value();
  } catch (...) {
    // Not JSON: the line goes out without the raw text.
  }
  if (validJson && !jsonTextMayHoldCredentials(rawText))
    line += QStringLiteral(" raw=") + rawText.left(120) + QChar(0x2026);
  if (!droppedPaths.isEmpty()) {
    line += QStringLiteral(" discarded=") + droppedPaths.mid(0, 20).join(u',') +
            QStringLiteral(" dropped-count=") + QString::number(droppedPaths.size());
  }
  logRecoveryOnce(columnPath, rawText, line);
}

}  // namespace quorvex
