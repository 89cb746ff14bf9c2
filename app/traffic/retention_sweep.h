#pragma once
// The retention sweep of the "traffic_sample" folder: one bounded round
// deletes history files of accounts that have not been written for 180
// days. A round holds at most 64 names and spends at most 2 s; the cursor
// file "sweep.cursor" ("1|<name>") says where the last round stopped, so a
// large folder is worked through over several rounds.
//
// Blocking; runs on a worker as one operation of the sampler's write lane.
// Waits are bounded by checking the round's deadline before every step (a
// blocking system call itself cannot be interrupted).
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/files/atomic_file.h"
#include "foundation/files/file_ops.h"
#include "foundation/json/enum_desc.h"

namespace quorvex {

QV_ENUM(DirectoryScanStop, completed, error, timeout, scanLimit, matchLimit);

inline constexpr qint64 kRetentionWindowMs = 15'552'000LL * 1000;
inline constexpr int kSweepBatchLimit = 64;
inline constexpr qint64 kSweepRoundMs = 2000;
inline const QString kSweepCursorName = QStringLiteral("sweep.cursor");
inline const QString kSweepCursorTempPrefix = QStringLiteral("sweep.cursor.tmp.");

// Monotonic milliseconds; the sweep reads time only through it.
using SweepTime = std::function<qint64()>;
SweepTime steadySweepTime();

struct DirectoryScanResult {
  int scanned = 0;
  DirectoryScanStop stop = DirectoryScanStop::completed;
  bool vanished = false;

  bool complete() const {
    return stop == DirectoryScanStop::completed && !(vanished && scanned >= 1);
  }
};

// Lists one folder level, calling `onFile` for each file (a stop reason
// ends the listing with it), within `budgetMs`. `entries`, when given,
// stands in for the folder's listing.
DirectoryScanResult boundedDirectoryScan(
    const QString& folder, const QString& label, const QString& tag,
    std::optional<int> entryLimit,
    const std::function<std::optional<DirectoryScanStop>(const DirEntry&)>& onFile,
    qint64 budgetMs, const SweepTime& time,
    const std::optional<std::vector<DirEntry>>& entries = std::nullopt);

bool isTrafficStoreName(const QString& name);
// The name of a valid cursor text ("1|u42.bin"), or nothing.
std::optional<QString> parseSweepCursor(const QString& text);

// The last swept name per folder, for this process; consulted before the
// cursor file and kept when writing the file fails.
class SweepCursorStore {
 public:
  std::optional<QString> get(const QString& folder) const;
  void set(const QString& folder, const QString& name);
  void remove(const QString& folder);

 private:
  mutable std::mutex mutex_;
  QHash<QString, QString> names_;
};

// The round's batch: the smallest names after the cursor, then (when the
// listing was complete and that falls short) the smallest from the head.
class SweepCandidateWindow {
 public:
  explicit SweepCandidateWindow(std::optional<QString> cursor, int limit = kSweepBatchLimit)
      : cursor_(std::move(cursor)), limit_(limit) {}
  void offer(const QString& name);
  QStringList batch(bool listingComplete) const;
  bool wraps(bool listingComplete) const;

 private:
  void insert(QStringList& list, const QString& name) const;
  std::optional<QString> cursor_;
  int limit_;
  QStringList after_;
  QStringList wrap_;
};

struct RetentionSweepResult {
  int matched = 0;
  int inspections = 0;
  int deleted = 0;
  int fresh = 0;
  int statFailed = 0;
  int failed = 0;
  bool wrapped = false;
  bool hitBudget = false;
  bool listingCompleted = false;
  bool cursorCommitted = false;

  QString text() const;
};

struct SweepEnvironment {
  FileOps& ops;
  const AtomicFileWriter& writer;
  SweepCursorStore& cursors;
  SweepTime time;
  std::optional<std::vector<DirEntry>> entries;  // listing stand-in (tests)
};

std::optional<QString> readSweepCursor(SweepEnvironment& env, const QString& folder,
                                       qint64 budgetMs);
// Throws when the file cannot be written; the in-memory cursor is set first.
void commitSweepCursor(SweepEnvironment& env, const QString& folder, const QString& name);
// True when the cursor file is gone and no cursor temporary file is left.
bool clearSweepCursor(SweepEnvironment& env, const QString& folder, qint64 budgetMs);

// One round; `cutoffMs` is wall time (files modified before it expire).
RetentionSweepResult retentionSweep(SweepEnvironment& env, const QString& folder, qint64 cutoffMs);

}  // namespace quorvex
