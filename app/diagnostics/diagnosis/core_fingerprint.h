#pragma once
// The installed core's fingerprint: its name, size and modification time
// with the client's version, recorded in "core_fingerprint.json" after each
// start that brought the core up, and the verdict of the core file against
// that record: unchanged, first run, changed by an upgrade, changed without
// one (suspicious), missing. Files are looked at with lstat: a link is not
// the core.
//
//   writeCoreFingerprint(supportDir, corePath, version, build, nowMs);
//   CoreFingerprintInspection seen = inspectCoreFingerprint(supportDir, corePath, version, build);
#include <qcoro/qcorotask.h>

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "models/diagnostic_report.h"
#include "models/enums/screen_enums.h"

namespace quorvex {

inline constexpr char kCoreFingerprintFileName[] = "core_fingerprint.json";

struct CoreFingerprintRecord {
  QString coreBasename;
  qint64 mtimeMs = 0;
  qint64 size = 0;
  QString appVersion;
  QString appBuild;
  qint64 recordedAtMs = 0;
  int schema = 2;

  nlohmann::ordered_json toJson() const;
  // Missing numbers read 0, missing texts ""; an older record's "path"
  // gives the base name. None for anything but a JSON object.
  static std::optional<CoreFingerprintRecord> fromJson(const nlohmann::ordered_json& json);
  bool operator==(const CoreFingerprintRecord&) const = default;
};

struct CoreFingerprintInspection {
  CoreFingerprintVerdict verdict = CoreFingerprintVerdict::firstRun;
  QString currentVersion;
  QString currentBuild;
  qint64 currentSize = 0;
  qint64 baselineSize = 0;
  QString baselineVersion;
  QString baselineBuild;
};

// Dotted versions part by part: a missing part is 0, one that is not a
// number -1; the first difference decides.
int compareVersions(const QString& a, const QString& b);
bool isUpgrade(const QString& currentVersion, const QString& currentBuild, const QString& recordedVersion,
               const QString& recordedBuild);

std::optional<CoreFingerprintRecord> readCoreFingerprint(const QString& supportDir);
// After a start that brought the core up; never throws (false when not written).
QCoro::Task<bool> writeCoreFingerprint(QString supportDir, QString corePath, QString version, QString build,
                                       qint64 nowMs);
CoreFingerprintInspection inspectCoreFingerprint(const QString& supportDir, const QString& corePath,
                                                 const QString& version, const QString& build);
// The "core_binary_verdict" row.
DiagnosticFinding coreBinaryVerdictFinding(const CoreFingerprintInspection& seen);

}  // namespace quorvex
