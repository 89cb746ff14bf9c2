/*
 * Tracks, in memory, which files the core may still be reading and which deletes are owed. A read
 * records its handle, a clean-up takes it out and reports each delete back; failed deletes of
 * managed temporary files wait in a bounded list for the next clean-up.
 */
#include "secure_storage/vault/read_bookkeeping.h"

#include "foundation/files/managed_temp.h"
#include "secure_storage/vault/secure_profile_store.h"

namespace quorvex {

void ReadBookkeeping::recordHandle(qint64 id, CoreReadHandle handle) {
  liveHandles_.insert(id, std::move(handle));
}

void ReadBookkeeping::forgetHandle(qint64 id) {
  liveHandles_.remove(id);
}

std::optional<CoreReadHandle> ReadBookkeeping::liveHandle(qint64 id) const {
  auto it = liveHandles_.constFind(id);
  if (it == liveHandles_.constEnd()) return std::nullopt;
  return *it;
}

std::optional<CoreReadHandle> ReadBookkeeping::takeHandle(qint64 id) {
  auto it = liveHandles_.find(id);
  if (it == liveHandles_.end()) return std::nullopt;
  // Copied out first, because erase() invalidates the iterator.
  CoreReadHandle handle = *it;
  liveHandles_.erase(it);
  return handle;
}

bool ReadBookkeeping::handedOut(const QString& path) const {
  for (const CoreReadHandle& handle : liveHandles_)
    if (handle.path() == path) return true;
  return false;
}

bool ReadBookkeeping::hasLegacyClaim(qint64 id) const {
  return legacyClaims_.contains(id);
}

void ReadBookkeeping::noteLegacyClaim(qint64 id, QString path) {
  legacyClaims_.insert(id, std::move(path));
}

bool ReadBookkeeping::dropUnsetLegacyClaim(qint64 id) {
  auto it = legacyClaims_.find(id);
  // A claim that already has a path is left alone, so abandoning a setup cannot drop a claim in
  // use.
  if (it == legacyClaims_.end() || !it->isEmpty()) return false;
  legacyClaims_.erase(it);
  return true;
}

bool ReadBookkeeping::dropLegacyClaim(qint64 id) {
  return legacyClaims_.remove(id) > 0;
}

void ReadBookkeeping::noteDeleted(const QString& path, bool deleted) {
  if (deleted) {
    retrySet_.removeAll(path);
    for (auto it = liveHandles_.begin(); it != liveHandles_.end();) {
      if (it->path() == path)
        it = liveHandles_.erase(it);
      else
        ++it;
    }
    return;
  }
  // Duplicates, other file names and anything beyond the limit are dropped.
  if (isManagedTempName(path) && !retrySet_.contains(path) &&
      retrySet_.size() < kTransientRetryLimit)
    retrySet_.append(path);
}

QStringList ReadBookkeeping::takeRetryWork() {
  QStringList work = retrySet_;
  // Emptied so that files failing again re-enter through noteDeleted.
  retrySet_.clear();
  return work;
}

}  // namespace quorvex
