/*
 * Writes the readable log bundle, shrinks it towards a size limit and builds the JSON request body
 * around the log bytes. composeBundleText() lays out the header, the stored runtime log and the
 * in-memory entries, and reports two positions where core runtime data can be inserted.
 * fitRuntimeLog() composes and compresses in a limited number of rounds, cutting the oldest
 * runtime lines. The estimate functions measure the JSON, and applyRequestLimit() swaps the report
 * for a small marker when the estimate is too large.
 */
#include "diagnostics/upload/log_bundle.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cmath>

#include "secure_storage/crypto/sealed_pack.h"

namespace quorvex {

namespace {

std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

Json LogBundle::toJson() const {
  Json body = Json::object();
  body["schema_version"] = 2;
  body["snapshot"] = snapshot;
  if (report) body["diagnostic_report"] = *report;
  body["log_data"] = logBytes.toBase64().toStdString();
  body["content_encoding"] = contentEncoding.toStdString();
  return body;
}

qint64 LogBundle::estimateExtraJsonBytes() const {
  Json extra = Json::object();
  extra["snapshot"] = snapshot;
  extra["diagnostic_report"] = report ? *report : Json(nullptr);
  const std::string text = dumped(extra);
  qint64 bytes = static_cast<qint64>(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '/') bytes += 1;
    // U+2028 and U+2029 in UTF-8: E2 80 A8 / E2 80 A9.
    if (static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
      bytes += 3;
  }
  return bytes;
}

// Adds 5 percent and rounds to the nearest byte: 1000 becomes 1050, and 10 becomes 11.
qint64 scaledRequestEstimate(qint64 bodyBytes) {
  return static_cast<qint64>(std::llround(static_cast<long double>(bodyBytes) * 105.0L / 100.0L));
}

qint64 estimateRequestBytes(const LogBundle& bundle) {
  try {
    return scaledRequestEstimate(static_cast<qint64>(dumped(bundle.toJson()).size()));
  } catch (...) {
    return 0;
  }
}

Json pendingMarker(const QString& reason) {
  Json marker = Json::object();
  marker["pending"] = true;
  marker["reason"] = reason.toStdString();
  return marker;
}

bool isPendingMarker(const Json& report) {
  return report.is_object() && report.contains("pending") && report["pending"] == true;
}

// Only the report is given up; snapshot and log stay. An estimate equal to the limit still passes,
// and a larger one is recorded in the reason, as in payload_oversize_1050b.
void applyRequestLimit(LogBundle& bundle, qint64 estimate) {
  if (estimate > kMaxRequestBytes) bundle.report = pendingMarker(QStringLiteral("payload_oversize_%1b").arg(estimate));
}

namespace {

QString levelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return QStringLiteral("debug");
    case LogLevel::info: return QStringLiteral("info");
    case LogLevel::warning: return QStringLiteral("warning");
    case LogLevel::error: return QStringLiteral("error");
    case LogLevel::silent: return QStringLiteral("silent");
  }
  return QStringLiteral("info");
}

}  // namespace

QString bundleLogLine(const Log& entry) {
  const QString time = entry.dateTime.isEmpty() ? QStringLiteral("--:--:--") : entry.dateTime;
  return time + QStringLiteral(" [") + levelName(entry.logLevel) + QStringLiteral("] ") + entry.payload;
}

LogBundleText composeBundleText(const BundleHeader& header, const QList<Log>& logs, const QString& runtimeLog) {
  QString text;
  qsizetype reserve = runtimeLog.size() + 4096;
  for (const Log& entry : logs) reserve += entry.payload.size() + 40;
  text.reserve(reserve);
  auto line = [&text](const QString& value) {
    text += value;
    text += QLatin1Char('\n');
  };
  line(QStringLiteral("=== Quorvex Diagnostic Log Bundle v2 ==="));
  line(QStringLiteral("Upload-Time: ") + header.uploadTime);
  line(QStringLiteral("Platform: linux ") + header.osVersion);
  line(QStringLiteral("App-Version: ") + header.appVersion.value_or(QStringLiteral("unknown")));
  line(QStringLiteral("App-Brand: ") + header.brand.value_or(QStringLiteral("unknown")));
  line(QStringLiteral("App-CommitHash: ") + header.commitHash);
  line(QStringLiteral("App-InstallationId: ") + header.installationTag.value_or(QStringLiteral("unknown")));
  for (const QString& configured : header.configuredLines) line(configured);
  line(QStringLiteral("Core-IPC-Snapshot: ") + header.coreCalls.value_or(QStringLiteral("error")));
  LogBundleText out;
  // Lies before the blank line, so a line inserted here closes the header; the second point lies
  // after it, ahead of the log sections. Both are offsets into this exact text, and a change of
  // length in front of them makes them stale.
  out.runtimeLineAt = text.size();
  line(QString());
  out.runtimeBlockAt = text.size();
  if (!runtimeLog.isEmpty()) {
    line(QStringLiteral("=== RuntimeLogStore Snapshot (cross-session) ==="));
    text += runtimeLog;
    if (!runtimeLog.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
    line(QString());
  }
  line(QStringLiteral("=== In-Memory Logs (last %1 entries) ===").arg(logs.size()));
  for (const Log& entry : logs) line(bundleLogLine(entry));
  out.text = std::move(text);
  return out;
}

FittedRuntimeLog fitRuntimeLog(const BundleHeader& header, const QList<Log>& logs, const QString& runtimeLog,
                               qint64 maxLogBytes) {
  FittedRuntimeLog fitted{runtimeLog, 0, 0};
  qint64 compressed = gzipText(composeBundleText(header, logs, runtimeLog).text).size();
  if (compressed <= maxLogBytes || runtimeLog.isEmpty()) return fitted;
  const qint64 wholeBytes = runtimeLog.toUtf8().size();
  // Aim a little below the limit: the core's runtime block may still come in.
  const qint64 target = maxLogBytes * 9 / 10;
  qsizetype keep = runtimeLog.size();
  for (int round = 0; round < 8; ++round) {
    // Assumes that the compressed size shrinks in proportion to the kept text. With a limit of
    // 1000 the target is 900; at 1800 compressed, 10000 kept characters become 5000.
    keep = qsizetype(double(keep) * double(target) / double(std::max<qint64>(compressed, 1)));
    // The kept part starts after a line break, so no line is cut in two.
    qsizetype from = runtimeLog.size() - keep;
    if (from > 0) {
      // Searching from one character earlier leaves a cut that already sits at a line start where
      // it is. If no line break follows, nothing is kept.
      const qsizetype lineStart = runtimeLog.indexOf(QLatin1Char('\n'), from - 1);
      from = lineStart < 0 ? runtimeLog.size() : lineStart + 1;
    }
    const QString kept = runtimeLog.mid(from);
    const QStringView left = QStringView(runtimeLog).left(from);
    fitted.omittedBytes = wholeBytes - kept.toUtf8().size();
    // The extra one counts a last line without a line break, which happens only if the whole log
    // is dropped.
    fitted.omittedLines = left.count(QLatin1Char('\n')) + (left.isEmpty() || left.endsWith(QLatin1Char('\n')) ? 0 : 1);
    fitted.text = QStringLiteral("=== 运行日志过大，已省略较早的 %1 字节（%2 行），以下为最新部分 ===\n")
                      .arg(fitted.omittedBytes)
                      .arg(fitted.omittedLines) +
                  kept;
    compressed = gzipText(composeBundleText(header, logs, fitted.text).text).size();
    // The header and in-memory logs are not cut, so even with no runtime log left the result may
    // exceed the limit.
    if (compressed <= maxLogBytes || kept.isEmpty()) break;
  }
  return fitted;
}

QByteArray gzipText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  qsizetype length = 0;
  const SecretBytes compressed = gzipCompress(utf8, &length);
  return QByteArray(reinterpret_cast<const char*>(compressed.data()), length);
}

QString buildCommitHash() {
#ifdef QUORVEX_COMMIT_HASH
  return QStringLiteral(QUORVEX_COMMIT_HASH);
#else
  return QStringLiteral("00000000");
#endif
}

// Unlike an address tag this has no random part, so an installation keeps its tag from one upload
// to the next as long as the label stays the same.
QString installationTag(const QString& installationId) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(QByteArrayView("quorvex-bundle-installation-v1"));
  // The length is given explicitly because the zero byte would otherwise end the literal; it
  // separates the label from the id.
  hash.addData(QByteArrayView("\0", 1));
  hash.addData(installationId.toUtf8());
  return QString::fromLatin1(hash.result().toHex().left(16));
}

}  // namespace quorvex
