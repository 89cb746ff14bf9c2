#pragma once
// Pieces of the profile vault that every change of a profile's files uses:
// mutation windows that close on every path, the sweep of a deleted
// profile's persistent sidecars, and wiping of pack and plaintext buffers.
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>

#include "foundation/async/shared_task.h"
#include "foundation/files/managed_temp.h"
#include "secure_storage/crypto/secret_bytes.h"
#include "secure_storage/vault/ready_registry.h"

namespace quorvex {

// Runs body inside the mutation window `scope` of the profile; the window is
// closed also when body fails, and the failure goes on to the caller.
template <class F>
auto runInMutationWindow(ReadyRegistry* registry, qint64 profileId, QString scope, F body)
    -> decltype(body()) {
  registry->markMutationBegin(profileId, scope);
  try {
    auto work = body();
    if constexpr (std::is_void_v<typename decltype(body())::value_type>) {
      co_await std::move(work);
      registry->markMutationEnd(profileId, scope);
    } else {
      auto result = co_await std::move(work);
      registry->markMutationEnd(profileId, scope);
      co_return result;
    }
  } catch (...) {
    registry->markMutationEnd(profileId, scope);
    throw;
  }
}

// Deletes the profile's "<id>.vault-<G>-pending-<R>" and "-ready-<R>" files in
// the profiles folder: no minimum age, 1.5 s in all, 250 ms per file.
QCoro::Task<ManagedTempSweepStats> sweepProfileSidecars(QString profilesFolder, qint64 profileId);

inline void zeroBytes(SecretBytes& buffer) {
  buffer.clear();
}

// Wipes the buffer now, or when a write that still reads it has settled
// (successfully or not; its failure is not reported again).
template <class T>
void zeroBytesWhenSettled(std::shared_ptr<SecretBytes> buffer,
                          std::optional<SharedTask<T>> pendingWrite) {
  if (!buffer) return;
  if (!pendingWrite || !pendingWrite->isRunning()) {
    buffer->clear();
    return;
  }
  auto wipeLater = [](std::shared_ptr<SecretBytes> held, SharedTask<T> write) -> QCoro::Task<> {
    try {
      co_await write;
    } catch (...) {
      // The writer reported its own failure.
    }
    held->clear();
  };
  wipeLater(std::move(buffer), std::move(*pendingWrite));
}

}  // namespace quorvex
