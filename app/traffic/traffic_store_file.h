#pragma once
// The history file of one account: "u<id>.bin" in the "traffic_sample"
// folder, gzip-compressed JSON sealed with the local data key, replaced with
// a ".bak" kept until the new file is in place. Everything here blocks and
// runs on a worker; the sampler hands it copies and gets results back.
#include <QByteArray>
#include <QString>
#include <optional>

#include "foundation/files/file_ops.h"
#include "foundation/logging/log_level.h"
#include "models/enums/screen_enums.h"
#include "secure_storage/crypto/secret_bytes.h"
#include "traffic/traffic_history.h"

namespace quorvex {

inline constexpr qsizetype kTrafficRawCap = 1'310'720;
inline constexpr qsizetype kTrafficCipherCap = 524'288;
inline constexpr qsizetype kTrafficReadLimit = 786'432;
inline constexpr qsizetype kTrafficInflateCap = 4'194'304;
inline constexpr int kMaxDegradeLevel = 5;

inline const QString kTrafficSampleFolderName = QStringLiteral("traffic_sample");

// "[traffic-sample] " + text at info level (or the given level).
void logTrafficSample(const QString& text, LogLevel level = LogLevel::info) noexcept;

QString trafficSampleFilePath(const QString& folder, qint64 accountId);

struct HistoryEncodeResult {
  std::optional<QByteArray> bytes;  // sealed
  int level = 0;
  qsizetype rawLength = 0;
  QString error;
};

// Shrinks level by level until the JSON and the sealed bytes fit their caps.
HistoryEncodeResult encodeHistoryForStore(const Json& document, const SecretBytes& key,
                                          int startLevel);

// Nothing when the input is not gzip or inflates beyond the cap.
std::optional<QByteArray> gunzipCapped(QByteArrayView input);

struct TrafficStoreOpen {
  TrafficDecodeStatus status = TrafficDecodeStatus::error;
  Json object;
  QString reason;
};
TrafficStoreOpen openTrafficStore(QByteArrayView sealed, const SecretBytes& key);

struct StoreFileRead {
  RawFileReadStatus status = RawFileReadStatus::transient;
  QByteArray bytes;
  QString error;
};
StoreFileRead readStoreFileBounded(FileOps& ops, const QString& path, qsizetype limit);

// The replace-with-backup write; the file is created 0600 in a 0700 folder.
void writeTrafficStoreFile(FileOps& ops, const QString& path, QByteArrayView bytes);

enum class HydrateResult { ok, transient, aborted };

struct TrafficStoreLoad {
  HydrateResult result = HydrateResult::transient;
  std::optional<TrafficHistory> history;  // set when ok
  bool needsRewrite = false;              // came from the backup or started fresh
};

// Reads the account's file, falls back to its backup, and starts fresh only
// when both were read and found bad; damaged copies are moved aside as
// "<file>.undecryptable-<ms>" rather than lost to the next write.
TrafficStoreLoad loadTrafficStore(FileOps& ops, const QString& path, qint64 accountId,
                                  const SecretBytes& key, qint64 nowMs);

// Best-effort delete of P, P.tmp and P.bak.
void deleteTrafficStoreFiles(FileOps& ops, const QString& path);
bool anyTrafficStoreFileExists(FileOps& ops, const QString& path);
// Deletes the folder with everything in it; true when it is gone afterwards.
bool deleteDirectoryAndConfirm(FileOps& ops, const QString& folder);

}  // namespace quorvex
