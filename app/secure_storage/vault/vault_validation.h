#pragma once
// Validation of a configuration by the core from a sealed pack, without any
// plaintext on disk. A save asks it first; on every outcome but `passed` the
// save validates from a managed plaintext file instead.
//
// Held by shared pointer; its coroutines take that pointer, never `this`.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "secure_storage/crypto/secret_bytes.h"
#include "secure_storage/vault/secure_profile_store.h"
#include "secure_storage/vault/vault_key_record.h"
#include "secure_storage/vault/vault_read_coordinator.h"

namespace quorvex {

class CoreVaultLink;
class HandoffFileSide;

class VaultValidation {
 public:
  using Self = std::shared_ptr<VaultValidation>;
  using OnPassed = std::function<void(std::shared_ptr<SecretBytes> cipher, QString keyText)>;

  VaultValidation(VaultReadCoordinator* coordinator, HandoffFileSide* channel, CoreVaultLink* link)
      : coordinator_(coordinator), channel_(channel), link_(link) {}

  // On `passed`, onPassed receives a copy of the validated pack's cipher and
  // its key; the staged pack itself is always released.
  static QCoro::Task<VaultSaveValidationOutcome> validateThroughVault(
      Self self, std::shared_ptr<SecretBytes> plaintext, QString cid, WriteOwner owner,
      OnPassed onPassed);

 private:
  struct StagedPack {
    VaultKeyRecord keyRecord;
    QString path;
    CoreCarrier carrier;
    std::shared_ptr<SecretBytes> cipher;
  };

  static QCoro::Task<std::optional<StagedPack>> stagePack(Self self,
                                                          std::shared_ptr<SecretBytes> plaintext,
                                                          CoreCarrier carrier);
  static QCoro::Task<QString> askCore(Self self, VaultKeyRecord keyRecord, CoreCarrier carrier,
                                      std::function<bool()> sendCheck);
  // The exchange's outcome as the save pipeline needs it.
  static QCoro::Task<VaultSaveValidationOutcome> runLeg(Self self, StagedPack* staged, QString cid,
                                                        WriteOwner owner);

  VaultReadCoordinator* const coordinator_;
  HandoffFileSide* const channel_;
  CoreVaultLink* const link_;
};

}  // namespace quorvex
