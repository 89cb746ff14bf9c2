#pragma once
// The file side of the configuration hand-off that the secure profile store
// and configuration building share: the hand-off folder (the application's
// home folder, where the core reads ".handoff-<24 hex>.bin" packs by base
// name), the set of hand-off files in use that no sweep may touch, bounded
// writes and best-effort deletes of those files, and the one serial queue
// of operations on the fixed plaintext "config.yaml" with the claim of the
// write whose content is on disk. Configuration building runs the fixed
// file's writes and owned deletes on this queue; the store's start-up
// clean-up deletes the file through it unconditionally.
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
#include "secure_storage/crypto/secret_bytes.h"

namespace quorvex {

class AppContext;

inline constexpr std::chrono::milliseconds kHandoffDeleteSlow{10'000};
inline constexpr std::chrono::milliseconds kFixedPathBudget{5000};

// A base name of at most 128 characters, without "/", "\" or "..", that
// begins with ".handoff-", ends with ".bin" and has a non-empty middle of
// letters, digits, "_" and "-".
bool isHandoffFileName(const QString& baseName);
// ".handoff-<24 lower-case hex>.bin" from 12 fresh random bytes.
QString newHandoffName();

class HandoffFileSide {
 public:
  explicit HandoffFileSide(AppContext& context);

  // The application's home folder.
  QCoro::Task<QString> handoffFolder();

  void registerLiveHandoff(const QString& path) { live_.insert(path); }
  void forgetLiveHandoff(const QString& path) { live_.remove(path); }
  bool isLiveHandoff(const QString& path) const { return live_.contains(path); }

  // Writes the file (0600, exclusive; folder created 0700) on a worker
  // within `budget`. True when written. On time-out the write goes on:
  // `lateWrite` receives its pending end and the file is deleted once it
  // ends ("late-write"). Failures are logged and recorded with the storage
  // failure tracker.
  QCoro::Task<bool> writeHandoffCarrier(QString path, std::shared_ptr<SecretBytes> bytes,
                                        std::chrono::milliseconds budget,
                                        std::function<void(SharedTask<void>)> lateWrite = {});
  // Best-effort delete; never fails, never cancelled. The result says when
  // it ended, for callers that want to wait.
  SharedTask<void> deleteBestEffort(QString path, QString tag);

  // --- the serial queue of fixed-path operations ---------------------------
  // Runs `op` after every earlier operation has ended (whatever its end).
  // The caller waits at most `budget`: `indeterminate` when the operation
  // is still queued or running (it is not cancelled), `failed` when it
  // failed, else `done`.
  using FixedPathOp = std::function<QCoro::Task<>()>;
  QCoro::Task<FixedOpOutcome> runFixedPathOp(FixedPathOp op, QString tag,
                                             std::chrono::milliseconds budget = kFixedPathBudget);
  // Increased for every fixed write that left the file on disk.
  // Shared with the queued operations, which may outlive their caller.
  struct Claims {
    int writeCounter = 0;
    int claimOwner = 0;  // the claim of the write whose content is on disk
  };
  const std::shared_ptr<Claims>& claims() const { return claims_; }

  // "<home>/config.yaml".
  QCoro::Task<QString> resolveFixedConfigPath();
  // Removes the fixed file whatever its claim (the start-up clean-up).
  QCoro::Task<FixedOpOutcome> deleteFixedConfig(std::optional<std::chrono::milliseconds> budget);

 private:
  AppContext& context_;
  QSet<QString> live_;
  std::shared_ptr<SerialLane> lane_ = std::make_shared<SerialLane>(QStringLiteral("fixed-path"));
  std::shared_ptr<Claims> claims_ = std::make_shared<Claims>();
};

}  // namespace quorvex
