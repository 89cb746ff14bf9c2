#pragma once
// The file side of the hand-off channel that the secure profile store needs:
// the handoff folder (the application's home folder, where the core reads
// ".handoff-<24 hex>.bin" packs by base name), bounded writes and
// best-effort deletes of those files, the set of live handoff files that no
// sweep may touch, and the removal of the fixed plaintext "config.yaml" that
// older hand-offs left. Configuration building owns the channel; until it
// takes these over, they live here.
#include <qcoro/qcorotask.h>

#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/serial_lane.h"
#include "foundation/async/shared_task.h"
#include "models/enums/core_enums.h"
#include "secure_storage/secret_bytes.h"

namespace quorvex {

class AppContext;

inline constexpr std::chrono::milliseconds kHandoffDeleteSlow{10'000};
inline constexpr std::chrono::milliseconds kFixedConfigDeleteLimit{5000};

// A base name of at most 128 characters, without "/", "\" or "..", that
// begins with ".handoff-", ends with ".bin" and has a non-empty middle of
// letters, digits, "_" and "-".
bool isHandoffName(const QString& baseName);
// ".handoff-<24 lower-case hex>.bin" from 12 fresh random bytes.
QString newHandoffName();

class HandoffChannel {
 public:
  explicit HandoffChannel(AppContext& context);

  // The application's home folder.
  QCoro::Task<QString> handoffFolder();

  void registerLiveHandoff(const QString& path) { live_.insert(path); }
  void forgetLiveHandoff(const QString& path) { live_.remove(path); }
  bool isLiveHandoff(const QString& path) const { return live_.contains(path); }

  // Writes the file (0600, exclusive; folder created) within `budget`.
  // True when written. On time-out the write goes on: `lateWrite` receives
  // its pending end and the file is deleted once it ends. Failures are
  // logged and recorded with the storage failure tracker.
  QCoro::Task<bool> writeHandoffFile(QString path, std::shared_ptr<SecretBytes> bytes,
                                     std::chrono::milliseconds budget,
                                     std::function<void(SharedTask<void>)> lateWrite = {});
  // Best-effort delete; never fails, never cancelled. The result says when
  // it ended, for callers that want to wait.
  SharedTask<void> deleteHandoffFile(QString path, QString tag);
  // Removes "<home>/config.yaml" through the channel's lane.
  QCoro::Task<FixedOpOutcome> deleteFixedConfig(std::optional<std::chrono::milliseconds> budget);

 private:
  AppContext& context_;
  QSet<QString> live_;
  std::shared_ptr<SerialLane> lane_ = std::make_shared<SerialLane>(QStringLiteral("handoff"));
};

}  // namespace quorvex
