#pragma once
// The update state kept in the preferences: the pending update hint and
// the last one handled, the post-update notice, the pending download, the
// macOS in-app update records and the revocation registry. It shares the
// secure storage's lock object and preferences; its operations take no
// lock.
//
// Create with std::make_shared (its operations keep it alive across waits):
//
//   auto store = std::make_shared<UpdateStateStore>(storage.sharedBase());
//   co_await store->savePendingUpdateHint(QStringLiteral("urgent"), 120);
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "secure_storage/account/account_storage_base.h"

namespace quorvex {

struct LastUpdateHintHandled {
  qint64 versionCode = 0;
  qint64 atMs = 0;
  QString urgency;
  bool operator==(const LastUpdateHintHandled&) const = default;
};

// The stored hint the next check acts on.
struct PendingUpdateHint {
  qint64 versionCode = 0;
  QString urgency;
  qint64 receivedAtMs = 0;
  bool operator==(const PendingUpdateHint&) const = default;
};

// The marker an installation leaves for the next start.
struct PostUpdateMarker {
  qint64 targetBuild = 0;
  QString targetVersion;
  qint64 armedAt = 0;
  std::optional<qint64> sourceBuild;
  QString source;
};

class UpdateStateStore : public AccountStoragePart,
                         public std::enable_shared_from_this<UpdateStateStore> {
 public:
  using AccountStoragePart::AccountStoragePart;

  // Answers false for a revoked build; while none is installed every hint
  // is admitted.
  void setUpdateHintAdmissionHook(std::function<bool(qint64 build)> hook) {
    admissionHook_ = std::move(hook);
  }
  QCoro::Task<> savePendingUpdateHint(QString urgency, qint64 versionCode);
  // None unless the stored hint names a build above 0 and a known urgency;
  // a read failure throws.
  QCoro::Task<std::optional<PendingUpdateHint>> loadPendingUpdateHint();
  QCoro::Task<> saveLastUpdateHintHandled(qint64 atMs, QString urgency, qint64 versionCode);
  QCoro::Task<std::optional<LastUpdateHintHandled>> getLastUpdateHintHandled();
  QCoro::Task<bool> clearPendingUpdateHintIfVersion(qint64 versionCode);
  QCoro::Task<> clearPendingUpdateHint();
  // None when absent or invalid (logged; the stored text stays).
  QCoro::Task<std::optional<PostUpdateMarker>> getPostUpdateNotice();
  QCoro::Task<bool> clearPostUpdateNoticeIfTargetBuild(qint64 build);
  QCoro::Task<bool> clearPostUpdateNotice();
  QCoro::Task<> clearMacosUpdateFailureIfBuild(qint64 build);
  QCoro::Task<bool> clearMacosPendingUpgradeStateIfBuild(qint64 build);
  QCoro::Task<bool> clearPendingDownloadMetaIfVersion(qint64 versionCode);
  QCoro::Task<bool> clearPendingDownloadMetaIfRawEquals(QString raw);
  // The stored download snapshot's text as kept; a read failure throws.
  QCoro::Task<std::optional<QString>> getPendingDownloadMetaRaw();
  QCoro::Task<> clearPendingDownloadPausedOffset();
  QCoro::Task<> clearAllPendingDownloadState();
  QCoro::Task<bool> saveUpdateRevocationRegistryRaw(QString raw);
  // Logs a failure and passes it on.
  QCoro::Task<std::optional<QString>> getUpdateRevocationRegistryRaw();

 private:
  // Removes `key` when its stored JSON object carries `field` == `value`;
  // true when nothing matched or the removal was flushed.
  QCoro::Task<bool> clearJsonKeyIfField(const char* key, const char* field, qint64 value,
                                        QString failureLogPrefix);

  std::function<bool(qint64)> admissionHook_;
};

}  // namespace quorvex
