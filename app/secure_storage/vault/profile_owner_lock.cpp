/*
 * Connects the shared owner lock to the log. The constructor installs two static hooks, one
 * judging the wait and one the hold; nested entries are skipped because the outer one already
 * accounts for the time.
 */
#include "secure_storage/vault/profile_owner_lock.h"

#include "foundation/logging/app_log.h"

namespace quorvex {

ProfileOwnerLock::ProfileOwnerLock()
    : lock_(std::make_shared<AsyncOwnerLock>(
          nullptr, AsyncOwnerLock::Hooks{&ProfileOwnerLock::noteAcquired,
                                         &ProfileOwnerLock::noteReleased})) {}

void ProfileOwnerLock::noteAcquired(const QString& label, const AsyncOwnerLock::Guard& guard) {
  // The limit itself is not logged: a wait of 1000 ms stays silent, 1001 ms is written.
  if (guard.reentered() || guard.waitedMs() <= kSlowWaitMs) return;
  appLog(QStringLiteral("[profile-owner] %1 acquired after %2ms wait (queued=%3)")
             .arg(label)
             .arg(guard.waitedMs())
             .arg(guard.queuedAhead()));
}

void ProfileOwnerLock::noteReleased(const QString& label, const AsyncOwnerLock::Guard& guard) {
  if (guard.reentered()) return;
  const qint64 held = guard.heldMs();
  // Likewise, exactly 30000 ms is still accepted.
  if (held <= kLongHoldMs) return;
  appLog(QStringLiteral("[profile-owner] %1 held owner for %2ms (> 30000ms) — "
                        "队列被拖慢,若非 validateConfig 慢则需排查")
             .arg(label)
             .arg(held),
         LogLevel::warning);
}

}  // namespace quorvex
