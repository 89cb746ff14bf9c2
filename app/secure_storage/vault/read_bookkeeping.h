#pragma once
// What the profile store keeps about the reads it handed out: the handle of
// each profile's last read (until its clean-up), the legacy "<id>.yaml" paths
// held under a reader claim, and the transient files whose delete is tried
// again at the next clean-up. UI thread only.
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

#include "secure_storage/vault/core_read_handle.h"

namespace quorvex {

class ReadBookkeeping {
 public:
  // --- handles handed to the core ---
  void recordHandle(qint64 id, CoreReadHandle handle);
  void forgetHandle(qint64 id);
  std::optional<CoreReadHandle> liveHandle(qint64 id) const;
  // The profile's handle, no longer kept.
  std::optional<CoreReadHandle> takeHandle(qint64 id);
  bool handedOut(const QString& path) const;

  // --- legacy reader claims ---
  bool hasLegacyClaim(qint64 id) const;
  // An empty path marks a claim still being set up.
  void noteLegacyClaim(qint64 id, QString path = {});
  // Drops a claim that never got a path; true when one was dropped.
  bool dropUnsetLegacyClaim(qint64 id);
  // True when the profile had a claim.
  bool dropLegacyClaim(qint64 id);

  // --- transient files ---
  // After a delete: a deleted file is forgotten everywhere, a managed
  // temporary one that stayed is tried again later (up to the retry limit).
  void noteDeleted(const QString& path, bool deleted);
  // The files to try again now; the retry set starts empty.
  QStringList takeRetryWork();
  int retrySetSize() const { return int(retrySet_.size()); }

 private:
  QHash<qint64, CoreReadHandle> liveHandles_;
  QHash<qint64, QString> legacyClaims_;
  QStringList retrySet_;
};

}  // namespace quorvex
