#pragma once
// The clean-up after the reads the profile store handed out: deleting the
// managed plaintext copies and hand-off files once their apply has ended,
// releasing legacy reader claims, and retrying deletes that did not finish.
//
// Held by shared pointer; its coroutines take that pointer, never `this`.
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>

#include "secure_storage/vault/core_read_handle.h"

namespace quorvex {

class HandoffFileSide;
class LegacyPlaintextIoCoordinator;
class ReadBookkeeping;
class ReadyRegistry;

class TransientCleanup {
 public:
  using Self = std::shared_ptr<TransientCleanup>;

  TransientCleanup(std::shared_ptr<ReadBookkeeping> reads, LegacyPlaintextIoCoordinator* legacy,
                   HandoffFileSide* channel, ReadyRegistry* registry)
      : reads_(std::move(reads)), legacy_(legacy), channel_(channel), registry_(registry) {}

  // A file a live read, the hand-off side or the registry still uses.
  bool isActiveHandoffSource(const QString& path) const;

  // Never fails.
  static QCoro::Task<> cleanupTransientFiles(Self self, std::optional<qint64> id);
  // Deletes a managed temporary file or an active handoff source; anything
  // else is left alone. True when deleted.
  static QCoro::Task<bool> deleteTransientFile(Self self, QString path);
  // Starts the delete of a stale ready handle's hand-off file on its own.
  static void retireStalePayload(Self self, const CoreReadHandle& handle);

 private:
  static QCoro::Task<> retireQuietly(Self self, QString path);

  const std::shared_ptr<ReadBookkeeping> reads_;
  LegacyPlaintextIoCoordinator* const legacy_;
  HandoffFileSide* const channel_;
  ReadyRegistry* const registry_;
};

}  // namespace quorvex
