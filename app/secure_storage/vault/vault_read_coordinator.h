#pragma once
// The process's vault read coordinator: the ready registry, the read fuse
// that switches vault paths off after trouble, the vault read gate and the
// read path's entry into the registry.
#include <QString>
#include <functional>
#include <optional>

#include "models/enums/secure_storage_enums.h"
#include "secure_storage/vault/ready_registry.h"

namespace quorvex {

class AppContext;

// What the core process subsystem tells the vault about its current
// connection: who it is and whether the running core announced the vault
// capability.
struct CoreCarrier {
  quint64 identity = 0;
  bool vaultCapable = false;
  bool operator==(const CoreCarrier&) const = default;
};

struct ReadyHandle {
  VaultKeyRecord keyRecord;
  QString handoffPath;
  CoreCarrier carrier;
};

struct ReadyReadResult {
  ReadySlot slot;
  std::optional<VaultReadyTakeKind> kind;  // none when the read may not take
  std::optional<ReadyHandle> handle;       // on hit
  std::optional<ProducerToken> inFlight;
};

class VaultReadCoordinator {
 public:
  // Hooks to neighbouring subsystems, installed by them.
  struct Hooks {
    // Best-effort delete of a handoff file, logged by its owner.
    std::function<void(const QString& path, const QString& tag)> deleteHandoffFile;
    // The core connection's descriptor, or none without a connection.
    std::function<std::optional<CoreCarrier>()> currentCoreCarrier;
    // Takes a pack that was just consumed and makes a fresh sealed clone of
    // it for the next read, under the given producer token.
    std::function<void(ProducerToken token, ReadyPack consumed)> startSealedClone;
  };

  VaultReadCoordinator();
  explicit VaultReadCoordinator(AppContext&) : VaultReadCoordinator() {}

  Hooks& hooks() { return hooks_; }
  ReadyRegistry& registry() { return registry_; }

  VaultReadFuseState fuseState() const { return fuse_; }
  void raiseReadFuse(VaultReadFuseState target, const QString& reason);
  void disableVaultReads() { raiseReadFuse(VaultReadFuseState::allReads, "ipc_indeterminate"); }
  void disableVaultCompute(const QString& reason) {
    raiseReadFuse(VaultReadFuseState::computeDisabled, reason);
  }

  bool isVaultReadAdmitted(const std::optional<CoreCarrier>& carrier) const;

  // Deletes the pack's handoff file (tag "ready-<reason>") and wipes its
  // cipher unless it is the buffer to keep.
  void retireReadyPack(ReadyPack pack, const QString& reason,
                       const std::shared_ptr<SecretBytes>& keep = nullptr);

  // The read path's entry; the hit callback receives the handle before the
  // clone of the consumed pack is started.
  ReadyReadResult takeReadyPackForRead(qint64 profileId, qint64 readStamp,
                                       const CoreCarrier& carrier,
                                       const std::function<bool()>& ownerCheck,
                                       const std::function<void(const ReadyHandle&)>& onHit);

  // Used by the accounts subsystem when the signed-in account changes.
  void retireReadyPackForAuth(const QString& reason);
  // At exit no later read takes the sealed pack, so its file goes now, on
  // this thread, not on a queue the exit outruns.
  void retireReadyPackAtExit();

 private:
  Hooks hooks_;
  ReadyRegistry registry_;
  VaultReadFuseState fuse_ = VaultReadFuseState::none;
};

}  // namespace quorvex
