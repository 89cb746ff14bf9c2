#pragma once
// One diagnostic upload: the snapshot, the diagnosis report (or a pending
// marker), the gzip of the bundle text and its request body, with the size
// estimates the upload compares with its limits.
//
//   LogBundleText text = composeBundleText(header, logs, runtimeLog);
//   LogBundle bundle{snapshot, report, gzipText(text.text)};
//   if (estimateRequestBytes(bundle) > kMaxRequestBytes) ...
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "foundation/json/json.h"
#include "foundation/logging/log.h"

namespace quorvex {

inline constexpr qint64 kMaxLogBytes = 2'097'152;
inline constexpr qint64 kMaxRequestBytes = 2'969'600;
inline constexpr qint64 kMaxExtraJsonBytes = 261'120;

struct LogBundle {
  Json snapshot = Json::object();
  std::optional<Json> report;  // a diagnosis report's JSON or a pending marker
  QByteArray logBytes;         // gzip of the bundle text
  QString contentEncoding = QStringLiteral("gzip");
  // Bytes of the oldest runtime log left out so the log bytes fit; not sent.
  qint64 omittedLogBytes = 0;

  // "schema_version" 2, "snapshot", "diagnostic_report" (left out without a
  // report), "log_data" (standard Base64), "content_encoding".
  Json toJson() const;
  // UTF-8 bytes of {"snapshot", "diagnostic_report"} plus one per "/" and
  // three per U+2028 or U+2029: its size once a receiver escapes them.
  qint64 estimateExtraJsonBytes() const;
};

// UTF-8 bytes of the body's JSON text × 105 / 100, rounded half away from
// zero; 0 when it cannot be encoded.
qint64 estimateRequestBytes(const LogBundle& bundle);
qint64 scaledRequestEstimate(qint64 bodyBytes);

// {"pending": true, "reason": reason}.
Json pendingMarker(const QString& reason);
bool isPendingMarker(const Json& report);

// Over the request limit the diagnosis map gives way to
// "payload_oversize_<estimate>b"; snapshot and log bytes stay.
void applyRequestLimit(LogBundle& bundle, qint64 estimate);

// The bundle text and where the core's runtime line and block go.
struct LogBundleText {
  QString text;
  qsizetype runtimeLineAt = 0;
  qsizetype runtimeBlockAt = 0;
};

// The header lines' values, read before the text is composed; none gives
// the line's "unknown" (or "error") form.
struct BundleHeader {
  QString uploadTime;  // local ISO 8601
  QString osVersion;
  std::optional<QString> appVersion;  // version + "+" + build
  std::optional<QString> brand;
  QString commitHash;
  std::optional<QString> installationTag;  // the derived tag, never the id itself
  QStringList configuredLines;
  std::optional<QString> coreCalls;
};

LogBundleText composeBundleText(const BundleHeader& header, const QList<Log>& logs, const QString& runtimeLog);

// The newest part of the runtime log whose bundle text compresses within
// `maxLogBytes`: cut after a line break, headed by a line that says how
// much was left out, or only that line when no whole line fits. The text
// as it is when it fits already.
struct FittedRuntimeLog {
  QString text;
  qint64 omittedBytes = 0;  // UTF-8 bytes left out
  qint64 omittedLines = 0;
};
FittedRuntimeLog fitRuntimeLog(const BundleHeader& header, const QList<Log>& logs, const QString& runtimeLog,
                               qint64 maxLogBytes);

// The line of one in-app entry: "<time> [<level>] <message>", "--:--:--" without a time.
QString bundleLogLine(const Log& entry);

// UTF-8, gzip level 6, 15-bit window, memory level 8, default strategy.
QByteArray gzipText(const QString& text);

// The 8 hex digits of the commit fixed at build time.
QString buildCommitHash();

// The first 16 hex digits of SHA-256 over a fixed label and the id: support
// can tell installations apart, nobody can derive the local data key.
QString installationTag(const QString& installationId);

}  // namespace quorvex
