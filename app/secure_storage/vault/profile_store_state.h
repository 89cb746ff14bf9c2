#pragma once
// Inside the secure profile store: its shared bookkeeping and the legs that
// save, validate and read. Coroutines hold the state by shared pointer, so
// none of them keeps the store object itself across a suspension.
#include <qcoro/qcorotask.h>

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/budget.h"
#include "models/enums/secure_storage_enums.h"
#include "secure_storage/crypto/sealed_pack.h"
#include "secure_storage/vault/core_read_handle.h"
#include "secure_storage/vault/read_bookkeeping.h"
#include "secure_storage/vault/ready_sidecar.h"
#include "secure_storage/vault/profile_readability.h"
#include "secure_storage/vault/secure_profile_store.h"
#include "secure_storage/vault/store_io.h"
#include "secure_storage/vault/vault_validation.h"

namespace quorvex {

class AppContext;
class CoreVaultLink;
class HandoffFileSide;
class InstallationIdentity;
class LegacyPlaintextIoCoordinator;
class LocalStorageFailureTracker;
class ProfileBackgroundJobs;
class ProfileFileReader;
class ProfileOwnerLock;
class VaultReadCoordinator;

using OwnerCheck = std::function<bool()>;
using OnHit = std::function<void(const ReadyHandle&)>;
using OnPackForBackfill = std::function<void(PackMaterial pack)>;

struct ProfileStoreState {
  // Resolves every collaborator from the context once, in the order below;
  // none is ever missing or replaced.
  explicit ProfileStoreState(AppContext& context);
  ProfileStoreState(const ProfileStoreState&) = delete;
  ProfileStoreState& operator=(const ProfileStoreState&) = delete;

  AppContext* const context;
  VaultReadCoordinator* const coordinator;
  HandoffFileSide* const channel;
  LegacyPlaintextIoCoordinator* const legacy;
  CoreVaultLink* const link;
  ProfileOwnerLock* const owner;
  InstallationIdentity* const identity;
  ProfileBackgroundJobs* const jobs;
  LocalStorageFailureTracker* const tracker;
  ProfileFileReader* const reader;

  ReadBookkeeping reads;
  const std::shared_ptr<VaultValidation> validation;
  const std::shared_ptr<ProfileReadabilityProbe> probes;
  // The owner check of the read whose registry take is running (a hit
  // starts a sealed clone that inherits it).
  OwnerCheck cloneOwnerCheck;
  bool firstDirectStage = true;

  bool isActiveHandoffSource(const QString& path) const;
};

using StatePtr = std::shared_ptr<ProfileStoreState>;

// --- ready packs (ready_packs.cpp) ---
struct DecryptResult {
  ProfileDecryptStatus status = ProfileDecryptStatus::ok;
  std::optional<ProfileDecryptInputRejection> rejection;
  QString detail;
  std::shared_ptr<SecretBytes> plaintext;
};
DecryptResult decryptProfileBin(QByteArrayView binBytes, const SecretBytes& dataKey);

struct DirectStageResult {
  VaultStagingStatus status = VaultStagingStatus::ok;
  std::optional<VaultBinInputRejection> rejection;
  QString detail = QStringLiteral("bin-failed");
  qsizetype binLength = 0;
  qsizetype rawLength = 0;
  qsizetype compressedLength = 0;
  qint64 decryptMicros = 0;
  qint64 packMicros = 0;
  SealedPack pack;  // built only for ok
};
DirectStageResult stageBinCipher(QByteArrayView binBytes, const SecretBytes& dataKey);

struct ReadTake {
  ReadySlot slot;
  std::optional<VaultReadyTakeKind> kind;
  std::optional<ProducerToken> inFlight;
  std::optional<ReadyHandle> handle;  // on hit
};

struct DirectLegResult {
  VaultDirectLifecycle lifecycle = VaultDirectLifecycle::notStarted;
  std::optional<VaultDirectSettledKind> settled;
  std::optional<VaultDirectInfrastructureFailureKind> failure;
  QString detail;
  std::optional<ProducerToken> inFlight;
  std::optional<ReadyHandle> handle;
};
// What one direct leg works from: the registry's take, the profile's
// ciphertext and key, and the read's budget, carrier and callbacks.
struct DirectStageRequest {
  ReadTake take;
  QByteArray binBytes;
  std::shared_ptr<SecretBytes> dataKey;
  Budget budget;
  CoreCarrier carrier;
  OnPackForBackfill onPackForBackfill;
  OwnerCheck ownerCheck;
  OnHit onHit;
};
QCoro::Task<DirectLegResult> runDirectStage(StatePtr s, DirectStageRequest request);

struct HydrateResult {
  VaultReadyHydrateKind kind = VaultReadyHydrateKind::noAdmission;
  std::optional<ReadyHandle> handle;
};
QCoro::Task<HydrateResult> hydrateFromSidecar(StatePtr s, Budget budget, CoreCarrier carrier,
                                              PackMaterial pack, OwnerCheck ownerCheck, OnHit onHit,
                                              ReadySlot slot);
// Writes and publishes one ready pack under `lease`. The cipher is kept by
// the published pack or zeroed.
QCoro::Task<> sealReadyClone(StatePtr s, ProducerLease lease, PackMaterial pack,
                             OwnerCheck ownerCheck, std::optional<Budget> budget);
QCoro::Task<HydrateResult> inlineSealedRecovery(StatePtr s, Budget budget, CoreCarrier carrier,
                                                OnPackForBackfill onPackForBackfill,
                                                OwnerCheck ownerCheck,
                                                std::shared_ptr<SecretBytes> plaintext, OnHit onHit,
                                                ReadySlot slot);
void producePackOnly(StatePtr s, QByteArray binBytes, std::shared_ptr<SecretBytes> dataKey,
                     OwnerCheck ownerCheck, std::shared_ptr<SecretBytes> plaintext,
                     qint64 profileId, ReadySlot slot);

// The registry's take for a read, with the sealed clone of a hit.
ReadTake takeForRead(StatePtr s, qint64 id, qint64 readStamp, const CoreCarrier& carrier,
                     const OwnerCheck& ownerCheck, const OnHit& onHit);

}  // namespace quorvex
