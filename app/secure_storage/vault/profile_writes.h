#pragma once
// Every change of a profile's files, each run already under the profile
// owner lock. A save: the content gate, validation (through the vault, else
// from a managed plaintext file), encryption, the replace inside the
// mutation window with a ready sidecar of what the core validated, and the
// legacy retirement. Also the raw answer file and the delete of a profile.
//
// Held by shared pointer; its coroutines take that pointer, never `this`.
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>

#include "models/enums/profiles_enums.h"
#include "secure_storage/crypto/secret_bytes.h"
#include "secure_storage/vault/secure_profile_store.h"

namespace quorvex {

class InstallationIdentity;
class LegacyPlaintextIoCoordinator;
class ProfileReadabilityProbe;
class ReadyRegistry;
class VaultValidation;

class ProfileWrites {
 public:
  using Self = std::shared_ptr<ProfileWrites>;

  ProfileWrites(std::shared_ptr<VaultValidation> validation,
                std::shared_ptr<ProfileReadabilityProbe> probes, InstallationIdentity* identity,
                ReadyRegistry* registry, LegacyPlaintextIoCoordinator* legacy)
      : validation_(std::move(validation)),
        probes_(std::move(probes)),
        identity_(identity),
        registry_(registry),
        legacy_(legacy) {}

  static QCoro::Task<> save(Self self, qint64 id, std::shared_ptr<SecretBytes> plain, QString cid,
                            WriteOwner owner, bool retireLegacy,
                            SaveValidationFallbackPolicy policy);
  static QCoro::Task<> saveRaw(Self self, qint64 id, std::shared_ptr<SecretBytes> plain);
  static QCoro::Task<> deleteRaw(qint64 id);
  static QCoro::Task<> deleteFiles(Self self, qint64 id);

 private:
  static QCoro::Task<> applyValidationFallback(Self self, qint64 id, QString cid, WriteOwner owner,
                                               SaveValidationFallbackPolicy policy);

  const std::shared_ptr<VaultValidation> validation_;
  const std::shared_ptr<ProfileReadabilityProbe> probes_;
  InstallationIdentity* const identity_;
  ReadyRegistry* const registry_;
  LegacyPlaintextIoCoordinator* const legacy_;
};

}  // namespace quorvex
