/*
 * Keeps the app updates' state between runs as entries in the preferences store: the waiting hint,
 * the last handled one, the post-update marker, download progress, macOS failure records and the
 * set of revoked builds. Methods that go straight to the preferences await open() first, while the
 * JSON readers and the conditional clears go through storedText. Loading a structured entry checks
 * its fields before building a result, and an entry that fails the check reads as absent. Most
 * failures end here as a log line with an empty or false answer, but some reads let the error
 * reach the caller, so check each method before relying on either.
 */
#include "update/update_state_store.h"

#include <stdexcept>

#include "foundation/async/clock.h"
#include "platform/preferences_store.h"
#include "secure_storage/account/account_keys.h"
#include "secure_storage/storage_log.h"

namespace quorvex {

namespace keys = secure_storage_keys;
using namespace account_values;
using Json = nlohmann::ordered_json;

// Shared by the conditional clears. True means the entry no longer holds the given value: it was
// absent, held another value or has been removed. False means a step threw. With version_code 121
// stored, a clear for 120 answers true and leaves the entry alone. Both pointers are kept across
// suspensions, so they must point to text that outlives the task; the callers here pass key
// constants and literals.
QCoro::Task<bool> UpdateStateStore::clearJsonKeyIfField(const char* key, const char* field,
                                                        qint64 value, QString failureLogPrefix) {
  // The task holds its own reference, so the store survives a suspension even if its last outside
  // owner lets go. The object must therefore be owned by a shared_ptr, or this call throws. The
  // other coroutines here begin the same way.
  auto self = shared_from_this();
  try {
    const std::optional<QString> text = co_await self->storedText(key);
    if (!text) co_return true;
    if (!integerFieldEquals(parseStored(*text), field, value)) co_return true;
    requireFlushed(co_await self->prefs().remove(key));
    co_return true;
  } catch (...) {
    appLog(failureLogPrefix + errorText(std::current_exception()), LogLevel::warning);
    co_return false;
  }
}

QCoro::Task<> UpdateStateStore::savePendingUpdateHint(QString urgency, qint64 versionCode) {
  auto self = shared_from_this();
  // Without a hook every build is admitted. A refusal returns before anything is written, so a
  // hint stored earlier stays as it was.
  if (self->admissionHook_ && !self->admissionHook_(versionCode)) {
    appLog(QStringLiteral("[secure-storage] savePendingUpdateHint refused by admission hook "
                          "(build %1 revoked) — hint not persisted")
               .arg(versionCode),
           LogLevel::warning);
    co_return;
  }
  try {
    Json hint;
    hint["version_code"] = versionCode;
    hint["urgency"] = urgency.toStdString();
    // Read before the preferences are opened, so a slow open does not shift the time of receipt.
    hint["received_at"] = self->service<ClockService>().clock().nowMs();
    co_await self->prefs().open();
    co_await self->prefs().setString(keys::pendingUpdateHint, QString::fromStdString(hint.dump()));
  } catch (...) {
    // A hint that could not be kept is offered again by the next check.
  }
}

// Hands out the text unparsed and catches nothing, so a failed read reaches the caller instead of
// looking like an absent entry.
QCoro::Task<std::optional<QString>> UpdateStateStore::getPendingDownloadMetaRaw() {
  auto self = shared_from_this();
  co_return co_await self->storedText(keys::pendingDownloadMeta);
}

// Only the parse is guarded: malformed JSON gives no hint, while an error from storedText goes on
// to the caller.
QCoro::Task<std::optional<PendingUpdateHint>> UpdateStateStore::loadPendingUpdateHint() {
  auto self = shared_from_this();
  const std::optional<QString> text = co_await self->storedText(keys::pendingUpdateHint);
  if (!text || text->isEmpty()) co_return std::nullopt;
  Json hint;
  try {
    hint = parseStored(*text);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  if (!hint.is_object()) co_return std::nullopt;
  const auto code = hint.find("version_code");
  const auto urgency = hint.find("urgency");
  // The type is checked before get, which would convert a fraction silently: 120.5 is refused here
  // rather than read as 120. Zero and negative builds are refused too.
  if (code == hint.end() || !code->is_number_integer() || code->get<qint64>() <= 0) co_return std::nullopt;
  if (urgency == hint.end() || !urgency->is_string()) co_return std::nullopt;
  const QString u = QString::fromStdString(urgency->get<std::string>());
  // The match is exact and case-sensitive, so "Urgent" drops the whole hint. A new urgency level
  // must be added here, or its stored hints will read as absent.
  if (u != QLatin1String("normal") && u != QLatin1String("urgent") && u != QLatin1String("critical"))
    co_return std::nullopt;
  // The time is optional: a missing or non-integer value becomes 0 and the hint stays usable.
  const auto at = hint.find("received_at");
  co_return PendingUpdateHint{code->get<qint64>(), u,
                              at != hint.end() && at->is_number_integer() ? at->get<qint64>() : 0};
}

// Three separate writes, not one unit: an exception ends the sequence and keeps what was already
// written. On a first save, stopping after the version reads back as no record, because the reader
// also needs the time; stopping after the time reads back with urgency "normal".
QCoro::Task<> UpdateStateStore::saveLastUpdateHintHandled(qint64 atMs, QString urgency,
                                                          qint64 versionCode) {
  auto self = shared_from_this();
  try {
    co_await self->prefs().open();
    requireFlushed(co_await self->prefs().setInt(keys::lastHintHandledVersion, versionCode));
    requireFlushed(co_await self->prefs().setInt(keys::lastHintHandledAt, atMs));
    requireFlushed(co_await self->prefs().setString(keys::lastHintHandledUrgency, urgency));
  } catch (...) {
    appLog(QStringLiteral("[SecureStorage] saveLastUpdateHintHandled failed (v%1 %2): %3")
               .arg(versionCode)
               .arg(urgency, errorText(std::current_exception())),
           LogLevel::warning);
  }
}

QCoro::Task<std::optional<LastUpdateHintHandled>> UpdateStateStore::getLastUpdateHintHandled() {
  auto self = shared_from_this();
  try {
    co_await self->prefs().open();
    const std::optional<qint64> version = self->prefs().getInt(keys::lastHintHandledVersion);
    const std::optional<qint64> at = self->prefs().getInt(keys::lastHintHandledAt);
    // Version and time must both be present and positive; the urgency alone has a fallback.
    if (!version || !at || *version <= 0 || *at <= 0) co_return std::nullopt;
    co_return LastUpdateHintHandled{
        *version, *at, self->prefs().getString(keys::lastHintHandledUrgency).value_or("normal")};
  } catch (...) {
    appLog(QStringLiteral("[SecureStorage] getLastUpdateHintHandled failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
    co_return std::nullopt;
  }
}

// Clearing by version protects a hint for another build that was stored while the caller was still
// dealing with this one.
QCoro::Task<bool> UpdateStateStore::clearPendingUpdateHintIfVersion(qint64 versionCode) {
  auto self = shared_from_this();
  co_return co_await self->clearJsonKeyIfField(
      keys::pendingUpdateHint, "version_code", versionCode,
      QStringLiteral("[secure-storage] clearPendingUpdateHintIfVersion(%1) failed: ")
          .arg(versionCode));
}

QCoro::Task<> UpdateStateStore::clearPendingUpdateHint() {
  auto self = shared_from_this();
  try {
    co_await self->prefs().open();
    requireFlushed(co_await self->prefs().remove(keys::pendingUpdateHint));
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] clearPendingUpdateHint persist failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
}

// An invalid marker is logged and left in storage; removing it is up to the clear methods below.
// Read and parse errors also answer with nothing.
QCoro::Task<std::optional<PostUpdateMarker>> UpdateStateStore::getPostUpdateNotice() {
  auto self = shared_from_this();
  try {
    const std::optional<QString> text = co_await self->storedText(keys::postUpdateNotice);
    if (!text || text->isEmpty()) co_return std::nullopt;
    const Json marker = parseStored(*text);
    auto positive = [&](const char* key) {
      const auto it = marker.find(key);
      return it != marker.end() && it->is_number_integer() && it->get<qint64>() > 0;
    };
    QString reason;
    // The order of this chain matters. value() throws on anything but an object, so the object
    // test comes first, and the const operator[] needs an existing key, so contains() comes before
    // it. A marker without schema_version is reported as "unknown schema_version null"; the cut to
    // 32 characters bounds what stored data can add to the log.
    if (!marker.is_object()) reason = QStringLiteral("not a JSON object");
    else if (marker.value("schema_version", Json()) != Json(1))
      reason = QStringLiteral("unknown schema_version ") +
               QString::fromStdString(marker.value("schema_version", Json()).dump()).left(32);
    else if (!positive("target_build")) reason = QStringLiteral("bad target_build");
    else if (!marker.contains("target_version") || !marker["target_version"].is_string() ||
             marker["target_version"].get<std::string>().empty())
      reason = QStringLiteral("bad target_version");
    else if (!positive("armed_at")) reason = QStringLiteral("bad armed_at");
    if (!reason.isEmpty()) {
      appLog(QStringLiteral("[SecureStorage] post-update marker invalid (%1); treating as absent").arg(reason),
             LogLevel::warning);
      co_return std::nullopt;
    }
    PostUpdateMarker out;
    out.targetBuild = marker["target_build"].get<qint64>();
    out.targetVersion = QString::fromStdString(marker["target_version"].get<std::string>()).left(64);
    out.armedAt = marker["armed_at"].get<qint64>();
    // The source fields are optional: one that is missing or of the wrong type keeps its default
    // and does not invalidate the marker.
    if (marker.contains("source_build") && marker["source_build"].is_number_integer())
      out.sourceBuild = marker["source_build"].get<qint64>();
    if (marker.contains("source") && marker["source"].is_string())
      out.source = QString::fromStdString(marker["source"].get<std::string>()).left(64);
    co_return out;
  } catch (...) {
    appLog(QStringLiteral("[SecureStorage] getPostUpdateNotice parse failed: ") + errorText(std::current_exception()),
           LogLevel::warning);
    co_return std::nullopt;
  }
}

QCoro::Task<bool> UpdateStateStore::clearPostUpdateNoticeIfTargetBuild(qint64 build) {
  auto self = shared_from_this();
  co_return co_await self->clearJsonKeyIfField(
      keys::postUpdateNotice, "target_build", build,
      QStringLiteral("[SecureStorage] clearPostUpdateNoticeIfTargetBuild(%1) failed: ").arg(build));
}

QCoro::Task<bool> UpdateStateStore::clearPostUpdateNotice() {
  auto self = shared_from_this();
  try {
    co_await self->prefs().open();
    requireFlushed(co_await self->prefs().remove(keys::postUpdateNotice));
    co_return true;
  } catch (...) {
    appLog(QStringLiteral("[SecureStorage] clearPostUpdateNotice failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
    co_return false;
  }
}

QCoro::Task<> UpdateStateStore::clearMacosUpdateFailureIfBuild(qint64 build) {
  auto self = shared_from_this();
  try {
    co_await self->prefs().open();
    // An absent build compares unequal to any number, so this returns both when nothing is
    // recorded and when the record belongs to another build. The count is then left untouched.
    if (self->prefs().getInt(keys::macosInappFailureBuild) != build) co_return;
    // Both removals are started before either is awaited.
    QCoro::Task<bool> removeBuild = self->prefs().remove(keys::macosInappFailureBuild);
    QCoro::Task<bool> removeCount = self->prefs().remove(keys::macosInappFailureCount);
    // Both answers are collected before the test. Awaiting inside the condition would let || skip
    // the second one when the first is false.
    const bool buildRemoved = co_await removeBuild;
    const bool countRemoved = co_await removeCount;
    if (!buildRemoved || !countRemoved) {
      appLog(QStringLiteral("[secure-storage] macOS update failure clear incomplete "
                            "(ifBuild=%1); keeping best-effort recovery")
                 .arg(build),
             LogLevel::warning);
    }
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] macOS update failure clear failed (ifBuild=%1): "
                          "%2; keeping best-effort recovery")
               .arg(build)
               .arg(errorText(std::current_exception())),
           LogLevel::warning);
  }
}

QCoro::Task<bool> UpdateStateStore::clearMacosPendingUpgradeStateIfBuild(qint64 build) {
  auto self = shared_from_this();
  co_return co_await self->clearJsonKeyIfField(
      keys::macosPendingUpgradeState, "build", build,
      QStringLiteral("[secure-storage] clearMacosPendingUpgradeStateIfBuild(%1) failed: ")
          .arg(build));
}

QCoro::Task<bool> UpdateStateStore::clearPendingDownloadMetaIfVersion(qint64 versionCode) {
  auto self = shared_from_this();
  co_return co_await self->clearJsonKeyIfField(
      keys::pendingDownloadMeta, "version_code", versionCode,
      QStringLiteral("[secure-storage] clearPendingDownloadMetaIfVersion(%1) failed: ")
          .arg(versionCode));
}

// Compares the whole text rather than one field, so an entry rewritten for the same build with
// other details is kept. True covers an absent or different entry as well as a removed one.
QCoro::Task<bool> UpdateStateStore::clearPendingDownloadMetaIfRawEquals(QString raw) {
  auto self = shared_from_this();
  try {
    co_await self->prefs().open();
    // Nothing suspends between this comparison and the call to remove. An await added in between
    // would let another coroutine replace the entry, and the newer one would be deleted.
    if (self->prefs().getString(keys::pendingDownloadMeta) != raw) co_return true;
    requireFlushed(co_await self->prefs().remove(keys::pendingDownloadMeta));
    co_return true;
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] clearPendingDownloadMetaIfRawEquals failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
    co_return false;
  }
}

QCoro::Task<> UpdateStateStore::clearPendingDownloadPausedOffset() {
  auto self = shared_from_this();
  try {
    co_await self->prefs().open();
    requireFlushed(co_await self->prefs().remove(keys::pendingDownloadPausedOffset));
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] clearPendingDownloadPausedOffset persist failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
}

// The removals run one after another, and an exception skips the rest: if the failure entry's
// removal throws, the metadata is already gone but the paused offset remains.
QCoro::Task<> UpdateStateStore::clearAllPendingDownloadState() {
  auto self = shared_from_this();
  try {
    co_await self->prefs().open();
    requireFlushed(co_await self->prefs().remove(keys::pendingDownloadMeta));
    requireFlushed(co_await self->prefs().remove(keys::pendingDownloadFailure));
    requireFlushed(co_await self->prefs().remove(keys::pendingDownloadPausedOffset));
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] clearAllPendingDownloadState persist failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
}

// False covers both a write the preferences answered with false and one that threw; only the
// latter is logged here.
QCoro::Task<bool> UpdateStateStore::saveUpdateRevocationRegistryRaw(QString raw) {
  auto self = shared_from_this();
  try {
    co_await self->prefs().open();
    co_return co_await self->prefs().setString(keys::updateRevocationRegistry, raw);
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] saveUpdateRevocationRegistryRaw failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
    co_return false;
  }
}

// Logs and rethrows, unlike getPostUpdateNotice, so the caller can tell a failed read from a set
// that was never stored. Answering with nothing would make the two look the same.
QCoro::Task<std::optional<QString>> UpdateStateStore::getUpdateRevocationRegistryRaw() {
  auto self = shared_from_this();
  try {
    co_return co_await self->storedText(keys::updateRevocationRegistry);
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] getUpdateRevocationRegistryRaw failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
    throw;
  }
}
}  // namespace quorvex
