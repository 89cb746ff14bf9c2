#pragma once
// The fixed configuration file "config.yaml" in the home folder: the legacy
// way of handing the core its configuration, in plaintext. A crash can
// leave it behind and after an account switch it may belong to another
// account, so every operation on it runs on the one serial queue with a
// time budget, every write takes a numbered claim, and a file is deleted
// only by the apply that owns its claim (or by the start-up clean-up).
#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "foundation/async/budget.h"
#include "models/enums/core_enums.h"

namespace quorvex {

class HandoffFileSide;

inline constexpr std::chrono::milliseconds kApplyFixedBudget{5000};
inline constexpr std::chrono::milliseconds kFallbackFixedLimit{3000};

struct FixedWriteResult {
  int claim = 0;  // 0 for none
  FixedOpOutcome outcome = FixedOpOutcome::failed;
  bool operator==(const FixedWriteResult&) const = default;
};

// True while the apply that asked still owns the write.
using FixedOwnerCheck = std::function<bool()>;

// The apply could not stage its configuration in time; nothing was sent.
class HandoffStagingTimeoutException : public std::runtime_error {
 public:
  HandoffStagingTimeoutException(QString reason, QString fixedPath);
  const QString& reason() const { return reason_; }

 private:
  QString reason_;
};

// No source the core could safely read; nothing was sent.
class HandoffNoUsableSourceException : public std::runtime_error {
 public:
  HandoffNoUsableSourceException(QString reason, QString fixedPath);
  const QString& reason() const { return reason_; }

 private:
  QString reason_;
};

class FixedConfigFile {
 public:
  explicit FixedConfigFile(HandoffFileSide& side) : side_(&side) {}

  QCoro::Task<QString> resolveFixedConfigPath();

  // Writes the text (0600, through an exclusive temporary file and a
  // rename, folder 0700) on the queue. A file missing right after the write
  // is written once more. When `check` fails during the operation, what
  // was written is deleted and HandoffOwnerLostException("prepare.fixed-
  // write") is thrown once the queue answered.
  QCoro::Task<FixedWriteResult> writeFixedConfig(QString path, std::string yaml,
                                                 std::chrono::milliseconds budget,
                                                 FixedOwnerCheck check);
  // The same within what is left of the apply's budget (or `override`); a
  // budget used up answers (0, indeterminate) without queueing.
  QCoro::Task<FixedWriteResult> writeFixedConfigWithin(
      Budget applyBudget, QString path, FixedOwnerCheck check, std::string yaml,
      std::optional<std::chrono::milliseconds> override = std::nullopt);
  // (exists, outcome); exists is false unless the outcome is done.
  QCoro::Task<std::pair<bool, FixedOpOutcome>> fixedConfigExists(QString path, Budget applyBudget);
  // Deletes a stale file on the queue ("delete-stale-fixed").
  QCoro::Task<FixedOpOutcome> deleteStaleFixed(QString path, Budget applyBudget);

  // After a successful apply: deletes the file in the background while
  // `claim` still owns it; 0 does nothing. Failures are only logged.
  void deleteFixedConfigAfterApply(int claim);
  // Deletes the file while `claim` still owns it; 0 answers done at once.
  QCoro::Task<FixedOpOutcome> deleteFixedConfigIfClaimMatches(int claim);
  // Starts deleteFixedConfigIfClaimMatches in the background; a failure is
  // logged "[handoff] <place> 清理固定明文失败:<error>".
  void deleteFixedByClaimInBackground(int claim, QString place);

  HandoffFileSide& side() { return *side_; }

 private:
  HandoffFileSide* side_;
};

}  // namespace quorvex
