#pragma once
// Register of local writes that failed because the disk is full or a quota is
// exhausted, per reporting site. Writers report and resolve; re-applying the
// line configuration clears it; screens watch `revision`; diagnostics read
// `snapshot`. Everything else a writer meets stays with the writer.
#include <QDateTime>
#include <QProperty>
#include <QString>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

// The catalogue enumerations are header-only descriptions; nothing links.
#include "foundation/foundation_enums.h"
#include "foundation/json/record.h"

namespace quorvex {

class AppContext;

struct StorageFailureClassification {
  StorageFailureKind kind = StorageFailureKind::notStorage;
  std::optional<int> osCode;
  bool operator==(const StorageFailureClassification&) const = default;
  // "StorageFailureClassification(noSpace, osCode=28)"
  QString toString() const;
};

struct StorageFailureRecord {
  LocalStorageSite site;
  StorageFailureKind kind;
  std::optional<int> osCode;
  std::optional<QString> path;
  QDateTime at;
  bool operator==(const StorageFailureRecord&) const = default;
  Json toJson() const;
};

// "at" is local wall time with milliseconds and no zone.
struct StorageFailureTimeCodec {
  static Json write(const QDateTime& at);
};

QV_DESCRIBE_RECORD(StorageFailureRecord, QV_FIELD(site, "site"), QV_FIELD(kind, "kind"),
                   QV_FIELD(osCode, "os_code"), QV_FIELD(path, "path"),
                   QV_FIELD(at, "at", rec::codec<StorageFailureTimeCodec>));

StorageFailureKind storageFailureKindForOsCode(int code, const QString& platform);
StorageFailureClassification classifyStorageFailure(const QString& errorText,
                                                    const QString& platform);
StorageFailureClassification classifyStorageFailure(const std::exception& error,
                                                    const QString& platform);
// The path quoted as "path = '<path>'" in an error's text.
std::optional<QString> extractErrorPath(const QString& errorText);

class LocalStorageFailureTracker {
 public:
  LocalStorageFailureTracker();
  // Times records with `now` (local wall time) instead of the context clock.
  explicit LocalStorageFailureTracker(std::function<QDateTime()> now);

  void report(LocalStorageSite site, const QString& errorText,
              std::optional<QString> path = std::nullopt) noexcept;
  void report(LocalStorageSite site, const std::exception& error,
              std::optional<QString> path = std::nullopt) noexcept;
  void report(LocalStorageSite site, const std::exception_ptr& error,
              std::optional<QString> path = std::nullopt) noexcept;
  void resolve(LocalStorageSite site) noexcept;
  void resolveAll() noexcept;

  std::optional<StorageFailureRecord> blockingFailure() const;
  bool hasBlockingFailure() const { return blockingFailure().has_value(); }
  nlohmann::ordered_json snapshot() const;
  QBindable<int> revision() { return QBindable<int>(&revision_); }
  int revisionValue() const { return revision_.value(); }

  std::vector<StorageFailureRecord> failures() const;
  int failureCount(LocalStorageSite site) const;

  static bool blocksConfigLoad(LocalStorageSite site) {
    return site != LocalStorageSite::handoffCarrier;
  }

 private:
  std::function<QDateTime()> now_;
  // Insertion order is the map order of the logs and the snapshot.
  std::vector<StorageFailureRecord> failures_;
  std::vector<std::pair<LocalStorageSite, int>> counts_;
  QProperty<int> revision_{0};
  int prefsFlushFailures_ = 0;
  std::optional<int> prefsFlushLastOsCode_;
};

LocalStorageFailureTracker& localStorageFailureTracker();

}  // namespace quorvex
