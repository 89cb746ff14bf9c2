#pragma once
// Short-lived plaintext copies for the proxy core, which reads configuration
// by path. They live only in a private per-user folder that is verified
// before every new name ("quorvex-transient-yaml" in the cache folder, mode
// 0700, ours, not a link), under unpredictable names
// "clash_<writer pid>_<64 hex>.yaml" (earlier versions: "clash_<64 hex>.yaml"),
// and every write and delete is bounded. A write that runs over its budget
// keeps going underneath and deletes its file by name when it ends; the
// names are unique, so that late delete can never hit another writer's file.
// Leftovers are removed by bounded sweeps at the next start.
//
//   const QString file = co_await newManagedTempPath();
//   co_await writeManagedTempBounded(file, plaintext);  // may throw ManagedTempWriteTimeout
//   ... hand `file` to the core ...
//   co_await deleteManagedTemp(file);
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "foundation/async/budget.h"
#include "foundation/async/shared_task.h"
#include "foundation/files/file_ops.h"
#include "foundation/foundation_enums.h"

namespace quorvex {

namespace managed_temp {
using std::chrono::milliseconds;
inline constexpr milliseconds kTrustBudget{2000};
inline constexpr milliseconds kWriteBudget{30000};
inline constexpr milliseconds kSlowWrite{2000};
inline constexpr milliseconds kDeleteLimit{2000};
inline constexpr int kScanLimit = 4096;
inline constexpr int kMatchLimit = 256;
inline constexpr milliseconds kSweepPerFileLimit{2000};
inline const QString kTag = QStringLiteral("[managed-temp]");
inline const QString kTransientFolderName = QStringLiteral("quorvex-transient-yaml");
}  // namespace managed_temp

// A call given a value it must refuse: "Invalid argument (<name>): <message>: <value>".
class ArgumentError : public std::invalid_argument {
 public:
  ArgumentError(QString name, QString value, QString message);
  const QString& name() const { return name_; }
  const QString& value() const { return value_; }

 private:
  QString name_;
  QString value_;
};

class ManagedTempWriteTimeout : public std::runtime_error {
 public:
  ManagedTempWriteTimeout(QString path, std::chrono::milliseconds budget);
  const QString& path() const { return path_; }
  std::chrono::milliseconds budget() const { return budget_; }

 private:
  QString path_;
  std::chrono::milliseconds budget_;
};

struct ScanResult {
  int scanned = 0;
  BoundedFileCollectionStopReason stopReason = BoundedFileCollectionStopReason::completed;
  bool folderMissing = false;
};

struct CollectionResult {
  std::vector<QString> files;  // in listing order
  int scanned = 0;
  BoundedFileCollectionStopReason stopReason = BoundedFileCollectionStopReason::completed;
};

struct ManagedTempSweepStats {
  int scanned = 0;
  int deleted = 0;
  int tooYoung = 0;
  int failed = 0;
  bool hitBudget = false;
  bool operator==(const ManagedTempSweepStats&) const = default;
  // "scanned=<n> deleted=<n> tooYoung=<n> failed=<n> hitBudget=<true|false>"
  QString toString() const;
};

// Called per file; a returned reason ends the scan with it.
using OnFile = std::function<std::optional<BoundedFileCollectionStopReason>(const QString& path)>;
// Entries to scan instead of listing the folder; nothing means "list it".
using EntrySource = std::function<std::optional<std::vector<DirEntry>>()>;
using PathPredicate = std::function<bool(const QString& path)>;

// Whether the last path component is "clash_[<pid>_]<64 lower-case hex>.yaml".
bool isManagedTempName(const QString& path);
// The writer's pid of a managed name; nothing for a name without one.
std::optional<qint64> managedTempOwnerPid(const QString& path);
enum class ManagedTempOwner { unknown, self, alive, gone };
// Whether the writer of a managed file still runs: `alive` only for another
// process of this program; `gone` also when its pid now runs something else.
ManagedTempOwner managedTempOwner(const QString& path);
// "clash_<this pid>_<64 hex>.yaml" from 32 fresh random bytes.
QString newManagedTempName();

// The transient folder in the cache folder (the support folder when the
// cache folder cannot be had); not verified.
QCoro::Task<QString> resolveTransientFolder();
// A new managed name in a trusted folder (not created). Throws
// FileSystemError "managed temp dir is not trustworthy" when neither the
// transient folder nor a fresh fallback folder can be trusted.
QCoro::Task<QString> newManagedTempPath();
// The verdict on one folder within what is left of `budget`; creates it
// (0700) when missing. `osError` receives the OS error of a failed check.
QCoro::Task<ManagedDirVerdict> verifyManagedFolder(QString folder, Budget budget,
                                                   int* osError = nullptr);

// Writes a new managed file (0600, exclusive) within 30 s. Throws
// ArgumentError for a name that is not managed (before any I/O),
// ManagedTempWriteTimeout at 30 s (the write goes on and its file is deleted
// when it ends), or the write's own FileSystemError.
QCoro::Task<> writeManagedTempBounded(QString file, QByteArray bytes);
// Deletes the file if it exists, waiting at most `timeLimit` (default and
// cap 2 s). True when done, false when not confirmed; never throws.
QCoro::Task<bool> deleteManagedTemp(QString file,
                                    std::optional<std::chrono::milliseconds> timeLimit = {});

// Bounded one-level scans; never throw.
QCoro::Task<ScanResult> scanFolderBounded(QString folder, QString label, QString tag,
                                          int entryLimit, OnFile onFile,
                                          std::chrono::milliseconds timeBudget,
                                          EntrySource entrySource = {});
QCoro::Task<CollectionResult> collectFilesBounded(QString folder, PathPredicate predicate,
                                                  QString label, QString tag,
                                                  std::chrono::milliseconds timeBudget);
// Deletes matching files at least `minAge` old within `budget`. With a
// `minAge`, a file whose writer is gone goes at any age and one whose writer
// is another live process stays at any age.
QCoro::Task<ManagedTempSweepStats> sweepManagedFolder(
    QString folder, QString label, std::chrono::milliseconds minAge,
    std::chrono::milliseconds budget, PathPredicate predicate = {},
    QString tag = managed_temp::kTag,
    std::chrono::milliseconds perFileTimeLimit = managed_temp::kSweepPerFileLimit);

// Fallback folders accepted in this run, in the order they were made.
std::vector<QString> recordedFallbackFolders();
// Every fallback folder of this client: those recorded in this run and
// those an earlier run left in the root, plus the transient and fallback
// folders that a run without a cache folder left in the support folder
// (real folders owned by this user).
QCoro::Task<std::vector<QString>> fallbackFoldersToSweep(std::chrono::milliseconds budget);
// Start-up sweep of the transient folder ("private") and every fallback
// folder ("private-fallback"), sharing `budget`.
QCoro::Task<std::vector<ManagedTempSweepStats>> sweepTransientFolders(
    std::chrono::milliseconds minAge, std::chrono::milliseconds budget);

// Process-wide state of the managed files: accepted fallback folders and the
// permission tightening runs in progress.
class ManagedTempState {
 public:
  struct Shared {
    std::vector<QString> fallbacks;
    std::map<QString, SharedTask<int>> tightening;
  };
  std::shared_ptr<Shared> shared() const { return shared_; }

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace quorvex
