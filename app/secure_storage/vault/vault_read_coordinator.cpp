/*
 * Decides whether a read may use a sealed pack and looks after such packs until they are consumed
 * or retired. A read first passes the admission gate, then takes the pack from the registry; the
 * consumed pack goes on to the clone hook, which prepares the next one. The fuse is shared by all
 * of this and only rises. Wherever a pack ends here, its cipher and key are wiped.
 */
#include "secure_storage/vault/vault_read_coordinator.h"

#include <QFile>

#include "foundation/files/atomic_file.h"
#include "secure_storage/storage_log.h"

namespace quorvex {
namespace {

// Until the handoff channel installs its delete: off the UI thread, best
// effort, never throwing out of the detached task.
void deleteQuietly(const QString& path, const QString& tag) {
  // File and label are coroutine parameters, not captures: the closure is gone when this function
  // returns, while the task may still be running.
  auto run = [](QString file, QString label) -> QCoro::Task<> {
    try {
      auto removal = deleteIfExists(file);
      co_await std::move(removal);
    } catch (...) {
      appLog(QStringLiteral("[vault] retired pack delete failed tag=%1 path=%2: %3")
                 .arg(label, file, errorText(std::current_exception())),
             LogLevel::warning);
    }
  };
  run(path, tag);
}

}  // namespace

// Packs the registry drops by itself take the same retirement route as those dropped here.
VaultReadCoordinator::VaultReadCoordinator()
    : registry_([this](ReadyPack pack, const QString& reason) {
        retireReadyPack(std::move(pack), reason);
      }) {}

void VaultReadCoordinator::raiseReadFuse(VaultReadFuseState target, const QString& reason) {
  // A repeated or weaker request changes nothing, so after allReads a later computeDisabled cannot
  // reopen the reads.
  if (fuse_ >= target) return;
  fuse_ = target;
  if (target == VaultReadFuseState::allReads) {
    // Only the top level drops the published pack; with computeDisabled an existing pack can still
    // be consumed.
    if (auto taken = registry_.invalidateAllReadyPacks())
      retireReadyPack(std::move(*taken), QStringLiteral("read-disabled:") + reason);
    appLog(QStringLiteral("[vault] read leg disabled reason=%1 —— 本进程余下 apply 走现役腿")
               .arg(reason),
           LogLevel::warning);
  } else {
    appLog(QStringLiteral("[vault] new compute disabled reason=%1 —— 已认证 sealed ready 仍可消费")
               .arg(reason),
           LogLevel::warning);
  }
}

bool VaultReadCoordinator::isVaultReadAdmitted(const std::optional<CoreCarrier>& carrier) const {
  if (fuse_ >= VaultReadFuseState::allReads || !carrier) return false;
  if (!hooks_.currentCoreCarrier) return false;
  const std::optional<CoreCarrier> current = hooks_.currentCoreCarrier();
  // The whole carrier is compared, so one obtained before the core connection changed identity is
  // refused even if the new core can read vault packs too.
  return current && current->vaultCapable && *current == *carrier;
}

void VaultReadCoordinator::retireReadyPack(ReadyPack pack, const QString& reason,
                                           const std::shared_ptr<SecretBytes>& keep) {
  const QString tag = QStringLiteral("ready-") + reason;
  if (hooks_.deleteHandoffFile)
    hooks_.deleteHandoffFile(pack.handoffPath, tag);
  else if (!pack.handoffPath.isEmpty())
    deleteQuietly(pack.handoffPath, tag);
  // The caller may still need the cipher, for instance to publish it again; it is recognised by
  // being the same buffer, not by equal content.
  if (pack.cipher && pack.cipher != keep) pack.cipher->clear();
  wipeString(pack.keyRecord.key);
}

ReadyReadResult VaultReadCoordinator::takeReadyPackForRead(
    qint64 profileId, qint64 readStamp, const CoreCarrier& carrier,
    const std::function<bool()>& ownerCheck, const std::function<void(const ReadyHandle&)>& onHit) {
  ReadyReadResult result;
  result.slot = registry_.makeSlot(profileId, readStamp);
  // The slot is already filled in, but kind stays empty, which tells the caller that no take was
  // attempted, as opposed to a miss.
  if (fuse_ >= VaultReadFuseState::allReads || (ownerCheck && !ownerCheck())) return result;
  ReadyTakeResult take = registry_.takeReadyPack(result.slot);
  // A displaced pack did not fit this slot and no longer belongs to the registry, so it has to be
  // retired here.
  if (take.displaced) retireReadyPack(std::move(*take.displaced), QStringLiteral("slot-mismatch"));
  result.kind = take.kind;
  result.inFlight = take.inFlight;
  if (take.kind != VaultReadyTakeKind::hit || !take.pack) return result;

  ReadyPack pack = std::move(*take.pack);
  result.handle = ReadyHandle{pack.keyRecord, pack.handoffPath, carrier};
  // The reader learns of its handle first, so the file is on record as in use before any clone
  // work begins.
  if (onHit) onHit(*result.handle);
  // The consumed pack's material seeds a fresh pack for the next read.
  const ReadyStartResult clone =
      hooks_.startSealedClone
          ? registry_.startProducer(result.slot, VaultReadyProducerKind::cloneSealed)
          : ReadyStartResult{VaultReadyStartKind::stale, std::nullopt};
  if (clone.kind == VaultReadyStartKind::started && clone.token) {
    // The hook now owns the pack and its key material. Without a started producer the material is
    // wiped below, but the hand-off file stays because the reader's handle points to it.
    hooks_.startSealedClone(*clone.token, std::move(pack));
  } else {
    if (pack.cipher) pack.cipher->clear();
    wipeString(pack.keyRecord.key);
  }
  return result;
}

void VaultReadCoordinator::retireReadyPackForAuth(const QString& reason) {
  if (auto taken = registry_.invalidateAllReadyPacks())
    retireReadyPack(std::move(*taken), QStringLiteral("auth:") + reason);
}

void VaultReadCoordinator::retireReadyPackAtExit() {
  std::optional<ReadyPack> taken = registry_.invalidateAllReadyPacks();
  if (!taken) return;
  // Removed directly rather than through the hook, which might only queue the delete.
  if (!taken->handoffPath.isEmpty() && QFile::exists(taken->handoffPath) && !QFile::remove(taken->handoffPath))
    appLog(QStringLiteral("[vault] ready pack left at exit path=%1 (the next start sweeps it)")
               .arg(taken->handoffPath),
           LogLevel::warning);
  if (taken->cipher) taken->cipher->clear();
  wipeString(taken->keyRecord.key);
}

}  // namespace quorvex
