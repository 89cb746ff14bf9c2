#pragma once
// The two small files that let an interrupted reset of the local data be
// resumed or finished at the next start: the pending marker, written before
// anything is destroyed, and the completion sidecar, written after a run
// that cleared everything. Both sit in the support folder; a reader treats
// anything it cannot trust as corrupt, deletes it and reads nothing.
//
//   auto pending = LocalRescueMarker::readFrom(folder + "/" + kPendingMarkerName);
//   co_await LocalRescueMarker::writeTo(path, {QStringLiteral("cleaning"), 1, nowMs});
#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "foundation/json/json.h"

namespace quorvex {

inline constexpr char kPendingMarkerName[] = "local_rescue_pending.json";
inline constexpr char kCompletedMarkerName[] = "local_rescue_completed.json";

struct LocalRescueMarker {
  static constexpr int kSchemaVersion = 1;
  static constexpr int kMaxAttempt = 2;
  static constexpr qint64 kMaxBytes = 16384;

  QString phase;
  int attempt = 0;
  qint64 startedAtMs = 0;
  std::optional<QString> lastError;

  Json toJson() const;
  // Throws std::runtime_error with the reason when a field breaks the rules.
  static LocalRescueMarker fromJson(const Json& json);

  // None for a missing, corrupt or invalid file; the latter two are deleted.
  static std::optional<LocalRescueMarker> readFrom(const QString& path);
  // Atomic replace (0600), the folder made (0700) when missing; false on
  // any failure, logged.
  static QCoro::Task<bool> writeTo(QString path, LocalRescueMarker marker);
  // True when the file is gone afterwards.
  static bool clearAt(const QString& path);
};

}  // namespace quorvex
