/*
 * Records what the core executable looks like after a start and later compares the file on disk
 * with that record. writeCoreFingerprint stores size, modification time and client version as JSON
 * in the support directory; inspectCoreFingerprint reads that back, looks at the core file again
 * and picks a verdict, which coreBinaryVerdictFinding words as a diagnostic row. The JSON file is
 * all that links a write to a later inspection, so until one has succeeded there is no baseline to
 * compare with. A record that cannot be read or written ends in an empty result or false, not in
 * an exception.
 */
#include "diagnostics/diagnosis/core_fingerprint.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include "foundation/async/failure.h"
#include "foundation/files/atomic_file.h"
#include "diagnostics/diagnosis/diagnosis_checks.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"

namespace quorvex {

namespace {

// Size is in bytes and mtimeMs in milliseconds since the epoch, the units the record stores, so
// both can be compared directly.
struct FileFacts {
  qint64 size = 0;
  qint64 mtimeMs = 0;
};

// A regular file, not followed through a link.
std::optional<FileFacts> regularFile(const QString& path) {
  struct stat st {};
  // lstat describes a link itself and not its target, so S_ISREG turns links away along with
  // directories and devices. An empty path is refused before the system call.
  if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  // Seconds and nanoseconds are joined into whole milliseconds: 5 s and 123'456'789 ns give 5123.
  // The finer digits are dropped both when recording and when comparing, so an untouched file
  // still compares equal.
  return FileFacts{qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000};
}

// The missing part as 0 makes "1.2" equal to "1.2.0". A part that is no number sorts below 0, so
// "1.2.beta" comes before "1.2", and an empty version before "0".
int versionPart(const QStringList& parts, int i) {
  if (i >= parts.size()) return 0;
  bool ok = false;
  const int value = parts[i].toInt(&ok);
  return ok ? value : -1;
}

// A missing key or a value of another type gives an empty text; the type is tested first because
// get would throw on a mismatch.
QString jsonText(const nlohmann::ordered_json& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The counterpart of jsonText for numbers: a missing key or a non-number reads 0, and a fraction
// is cut to a whole number.
qint64 number(const nlohmann::ordered_json& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_number() ? it->get<qint64>() : 0;
}

}  // namespace

nlohmann::ordered_json CoreFingerprintRecord::toJson() const {
  nlohmann::ordered_json out;
  out["core_basename"] = coreBasename.toStdString();
  out["mtime_ms"] = mtimeMs;
  out["size"] = size;
  out["app_version"] = appVersion.toStdString();
  out["app_build"] = appBuild.toStdString();
  out["recorded_at_ms"] = recordedAtMs;
  out["schema"] = schema;
  return out;
}

std::optional<CoreFingerprintRecord> CoreFingerprintRecord::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return std::nullopt;
  CoreFingerprintRecord r;
  r.coreBasename = jsonText(json, "core_basename");
  // An older record holds a full path, of which the part after the last slash or backslash is
  // kept. Without a path the split still yields one empty text, so last() has an element to
  // return.
  if (r.coreBasename.isEmpty()) {
    const QString path = jsonText(json, "path");
    r.coreBasename = path.split(QRegularExpression(QStringLiteral("[/\\\\]"))).last();
  }
  r.mtimeMs = number(json, "mtime_ms");
  r.size = number(json, "size");
  r.appVersion = jsonText(json, "app_version");
  r.appBuild = jsonText(json, "app_build");
  r.recordedAtMs = number(json, "recorded_at_ms");
  // This replaces the member's default of 2: a record without a schema reads 0 and is thereby told
  // from a current one.
  r.schema = int(number(json, "schema"));
  return r;
}

// Parts are compared as numbers, so "1.10" is above "1.9", which a comparison of the texts would
// reverse. Returns -1, 0 or 1.
int compareVersions(const QString& a, const QString& b) {
  const QStringList pa = a.split(u'.');
  const QStringList pb = b.split(u'.');
  // The longer version sets the count, so extra parts matter: "1.2" against "1.2.1" reaches the
  // third part, 0 against 1, and gives -1.
  const int n = int(std::max(pa.size(), pb.size()));
  for (int i = 0; i < n; ++i) {
    const int x = versionPart(pa, i);
    const int y = versionPart(pb, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The version decides alone when it differs, so a lower version is no upgrade whatever its build.
// With equal versions the build must have grown and both builds must be whole numbers: 120 to 121
// is an upgrade, "121-a" over 120 is not.
bool isUpgrade(const QString& currentVersion, const QString& currentBuild, const QString& recordedVersion,
               const QString& recordedBuild) {
  const int order = compareVersions(currentVersion, recordedVersion);
  if (order != 0) return order > 0;
  bool okCurrent = false;
  bool okRecorded = false;
  const qint64 current = currentBuild.toLongLong(&okCurrent);
  const qint64 recorded = recordedBuild.toLongLong(&okRecorded);
  return okCurrent && okRecorded && recorded < current;
}

std::optional<CoreFingerprintRecord> readCoreFingerprint(const QString& supportDir) {
  const QString path = supportDir + QLatin1Char('/') + QLatin1String(kCoreFingerprintFileName);
  if (!regularFile(path)) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // The read stops at 64 KiB. JSON cut off there, like an empty file, throws in parse and ends in
  // the catch below as no baseline.
  const QByteArray bytes = file.read(64 * 1024);
  try {
    return CoreFingerprintRecord::fromJson(nlohmann::ordered_json::parse(bytes.toStdString()));
  } catch (const std::exception& error) {
    appLog(QStringLiteral("[core-fp] read existing failed: %1").arg(QString::fromUtf8(error.what())), LogLevel::warning);
    return std::nullopt;
  }
}

// The parameters are taken by value because the coroutine may suspend during the write, when
// references to a caller's temporaries would dangle.
QCoro::Task<bool> writeCoreFingerprint(QString supportDir, QString corePath, QString version, QString build,
                                       qint64 nowMs) {
  const std::optional<FileFacts> facts = regularFile(corePath);
  // Without a regular core file nothing is written, so an earlier record stays as the baseline.
  if (supportDir.isEmpty() || !facts) co_return false;
  CoreFingerprintRecord record;
  record.coreBasename = QFileInfo(corePath).fileName();
  record.mtimeMs = facts->mtimeMs;
  record.size = facts->size;
  record.appVersion = version;
  record.appBuild = build;
  record.recordedAtMs = nowMs;
  try {
    co_await writeStringAtomically(supportDir + QLatin1Char('/') + QLatin1String(kCoreFingerprintFileName),
                                   QString::fromStdString(record.toJson().dump()));
  } catch (...) {
    appLog(QStringLiteral("[core-fp] write failed: %1").arg(describeException(std::current_exception())),
           LogLevel::warning);
    co_return false;
  }
  co_return true;
}

CoreFingerprintInspection inspectCoreFingerprint(const QString& supportDir, const QString& corePath,
                                                 const QString& version, const QString& build) {
  CoreFingerprintInspection seen;
  // Without a core path there is nothing to judge: the defaults go back, verdict firstRun with
  // empty versions.
  if (corePath.isEmpty()) return seen;
  seen.currentVersion = version;
  seen.currentBuild = build;
  const std::optional<CoreFingerprintRecord> baseline =
      supportDir.isEmpty() ? std::nullopt : readCoreFingerprint(supportDir);
  // The baseline is copied before the core file is looked at, so the missing verdict can still
  // tell the last known size and version.
  if (baseline) {
    seen.baselineSize = baseline->size;
    seen.baselineVersion = baseline->appVersion;
    seen.baselineBuild = baseline->appBuild;
  }
  const std::optional<FileFacts> facts = regularFile(corePath);
  if (!facts) {
    seen.verdict = CoreFingerprintVerdict::missing;
    return seen;
  }
  seen.currentSize = facts->size;
  if (!baseline) {
    seen.verdict = CoreFingerprintVerdict::firstRun;
    return seen;
  }
  // Size and time must both match. A replaced file of the same size shows through its time, and
  // one whose time was restored through a different size.
  if (baseline->mtimeMs == facts->mtimeMs && baseline->size == facts->size) {
    seen.verdict = CoreFingerprintVerdict::unchanged;
  } else {
    seen.verdict = isUpgrade(version, build, baseline->appVersion, baseline->appBuild)
                       ? CoreFingerprintVerdict::mutatedAfterUpgrade
                       : CoreFingerprintVerdict::mutatedSuspicious;
  }
  return seen;
}

DiagnosticFinding coreBinaryVerdictFinding(const CoreFingerprintInspection& seen) {
  FindingText detail = QString();
  switch (seen.verdict) {
    case CoreFingerprintVerdict::unchanged:
      detail = findingText("核心可执行文件指纹未发生变化", "The core executable's fingerprint is unchanged", "findingFingerprintUnchanged");
      break;
    case CoreFingerprintVerdict::firstRun:
      detail = findingText("尚无基线指纹（首次启动，或首次启用本检查）",
                           "No baseline fingerprint yet (a first start, or the first time this check runs)", "findingFingerprintFirstRun");
      break;
    case CoreFingerprintVerdict::mutatedAfterUpgrade:
      detail = findingText("核心可执行文件已更新（与版本升级一致）", "The core executable was updated (in line with a version upgrade)",
                           "findingFingerprintUpgraded");
      break;
    case CoreFingerprintVerdict::mutatedSuspicious:
      detail = findingText("核心可执行文件发生变化，但版本号未升级", "The core executable changed, but the version did not go up",
                           "findingFingerprintChanged");
      break;
    case CoreFingerprintVerdict::missing:
      detail = findingText("核心可执行文件不存在", "The core executable does not exist", "findingFingerprintMissing");
      break;
  }
  QString shown = detail.shown.value_or(detail.support);
  // A first run has no earlier size to show. For a missing core the current size stays 0.
  if (seen.verdict != CoreFingerprintVerdict::firstRun) {
    detail.support += QStringLiteral("\n上次成功启动时大小：%1 字节；当前大小：%2 字节").arg(seen.baselineSize).arg(seen.currentSize);
    shown += QLatin1Char('\n') + localizedMessage("Size at the last successful start: {x} bytes; size now: {y} bytes",
                                                  "findingFingerprintSizes",
                                                  {QString::number(seen.baselineSize), QString::number(seen.currentSize)});
  }
  // An inspection without a baseline, or with a record lacking the version, leaves this line out.
  // Version and build are joined as in "1.4.0+120".
  if (!seen.baselineVersion.isEmpty()) {
    detail.support += QStringLiteral("\n上次成功启动时版本：%1+%2；当前版本：%3+%4")
                          .arg(seen.baselineVersion, seen.baselineBuild, seen.currentVersion, seen.currentBuild);
    shown += QLatin1Char('\n') + localizedMessage("Version at the last successful start: {x}; version now: {y}", "findingFingerprintVersions",
                                                  {seen.baselineVersion + QLatin1Char('+') + seen.baselineBuild,
                                                   seen.currentVersion + QLatin1Char('+') + seen.currentBuild});
  }
  // The shown text grew beside the support text, line for line, and is put back only here; a line
  // added to one belongs in the other too.
  detail.shown = shown;
  return diagnosticRow(QStringLiteral("core_binary_verdict"), DiagnosticStatus::passed,
                       findingText("核心可执行文件指纹", "Core executable fingerprint", "findingFingerprintTitle"), detail);
}

}  // namespace quorvex
