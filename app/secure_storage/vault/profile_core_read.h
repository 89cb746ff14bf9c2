#pragma once
// Reading a profile for the core: the cheapest safe leg first (a ready pack,
// a ready sidecar, a direct pack), then a managed plaintext copy, and the
// legacy "<id>.yaml" only under the legacy coordinator's reader claim. A
// damaged "<id>.bin" is set aside only after a re-read shows the same bytes.
//
// Held by shared pointer; its coroutines take that pointer, never `this`.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

#include "secure_storage/vault/core_read_handle.h"
#include "secure_storage/vault/ready_pack_production.h"
#include "secure_storage/vault/secure_profile_store.h"

namespace quorvex {

class InstallationIdentity;
class LegacyPlaintextIoCoordinator;
class LocalStorageFailureTracker;
class ProfileFileReader;
class ReadBookkeeping;

class ProfileCoreRead {
 public:
  using Self = std::shared_ptr<ProfileCoreRead>;

  ProfileCoreRead(VaultReadCoordinator* coordinator, LegacyPlaintextIoCoordinator* legacy,
                  ProfileFileReader* reader, InstallationIdentity* identity,
                  LocalStorageFailureTracker* tracker, std::shared_ptr<ReadBookkeeping> reads,
                  std::shared_ptr<ReadyPackProduction> ready)
      : coordinator_(coordinator),
        legacy_(legacy),
        reader_(reader),
        identity_(identity),
        tracker_(tracker),
        reads_(std::move(reads)),
        ready_(std::move(ready)) {}

  // Nothing when the profile has no stored configuration (or no id).
  static QCoro::Task<std::optional<CoreReadHandle>> prepareForCoreRead(
      Self self, std::optional<qint64> id, qint64 readStamp, OwnerCheck ownerCheck,
      std::optional<CoreCarrier> carrier, bool allowVault);
  static QCoro::Task<std::optional<QString>> probeLegacyYaml(qint64 id);
  // Sets `file` aside only when it still holds exactly `bytesRead`.
  static QCoro::Task<CorruptProbeVerdict> deleteCorruptBinIfUnchanged(
      Self self, QString file, std::optional<QByteArray> bytesRead, QString label,
      std::optional<qint64> id);

 private:
  static QCoro::Task<std::optional<CoreReadHandle>> prepareRead(Self self, qint64 id,
                                                                bool allowVault, qint64 readStamp,
                                                                OwnerCheck ownerCheck,
                                                                bool retryOnReplace,
                                                                std::optional<CoreCarrier> carrier);
  static QCoro::Task<std::optional<CoreReadHandle>> readLegacyForCore(Self self, qint64 id);
  static QCoro::Task<std::optional<CoreReadHandle>> handleCorruptBin(
      Self self, qint64 id, QString binPath, QByteArray bytes, QString label, qint64 readStamp,
      OwnerCheck ownerCheck, bool retryOnReplace, std::optional<CoreCarrier> carrier);

  VaultReadCoordinator* const coordinator_;
  LegacyPlaintextIoCoordinator* const legacy_;
  ProfileFileReader* const reader_;
  InstallationIdentity* const identity_;
  LocalStorageFailureTracker* const tracker_;
  const std::shared_ptr<ReadBookkeeping> reads_;
  const std::shared_ptr<ReadyPackProduction> ready_;
};

}  // namespace quorvex
