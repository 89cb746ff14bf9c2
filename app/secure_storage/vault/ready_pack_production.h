#pragma once
// The vault legs of a read for the core that produce ready packs: the
// registry's take, the direct leg (decrypt and pack in a worker within the
// read's budget), sealed clones of a pack for the next read, the hydrate leg
// from a ready sidecar, inline sealed recovery and the pack-only producer
// after a plaintext path leg.
//
// Held by shared pointer; its coroutines take that pointer, never `this`.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/budget.h"
#include "models/enums/secure_storage_enums.h"
#include "secure_storage/crypto/sealed_pack.h"
#include "secure_storage/crypto/secret_bytes.h"
#include "secure_storage/vault/profile_background.h"
#include "secure_storage/vault/ready_registry.h"
#include "secure_storage/vault/ready_sidecar.h"
#include "secure_storage/vault/vault_read_coordinator.h"

namespace quorvex {

class HandoffFileSide;

using OwnerCheck = std::function<bool()>;
using OnHit = std::function<void(const ReadyHandle&)>;
using OnPackForBackfill = std::function<void(PackMaterial pack)>;

// --- the worker's steps of the direct leg ---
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

// --- what the legs answer ---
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

struct HydrateResult {
  VaultReadyHydrateKind kind = VaultReadyHydrateKind::noAdmission;
  std::optional<ReadyHandle> handle;
};

class ReadyPackProduction {
 public:
  using Self = std::shared_ptr<ReadyPackProduction>;

  ReadyPackProduction(VaultReadCoordinator* coordinator, HandoffFileSide* channel,
                      ProfileBackgroundJobs* jobs)
      : coordinator_(coordinator), channel_(channel), jobs_(jobs) {}

  // The registry's take for a read. A hit starts a sealed clone of the
  // consumed pack, which inherits `ownerCheck`.
  ReadTake takeForRead(qint64 id, qint64 readStamp, const CoreCarrier& carrier,
                       const OwnerCheck& ownerCheck, const OnHit& onHit);
  // The clone the coordinator starts for a pack a read just consumed.
  static void cloneConsumed(Self self, ProducerToken token, PackMaterial pack);

  // Writes and publishes one ready pack under `lease`. The cipher is kept by
  // the published pack or zeroed.
  static QCoro::Task<> sealReadyClone(Self self, ProducerLease lease, PackMaterial pack,
                                      OwnerCheck ownerCheck, std::optional<Budget> budget);
  static QCoro::Task<DirectLegResult> runDirectStage(Self self, DirectStageRequest request);
  static QCoro::Task<HydrateResult> hydrateFromSidecar(Self self, Budget budget,
                                                       CoreCarrier carrier, PackMaterial pack,
                                                       OwnerCheck ownerCheck, OnHit onHit,
                                                       ReadySlot slot);
  static QCoro::Task<HydrateResult> inlineSealedRecovery(
      Self self, Budget budget, CoreCarrier carrier, OnPackForBackfill onPackForBackfill,
      OwnerCheck ownerCheck, std::shared_ptr<SecretBytes> plaintext, OnHit onHit, ReadySlot slot);
  // Starts the pack-only producer on its own, when the slot admits one.
  static void producePackOnly(Self self, QByteArray binBytes, std::shared_ptr<SecretBytes> dataKey,
                              OwnerCheck ownerCheck, std::shared_ptr<SecretBytes> plaintext,
                              qint64 profileId, ReadySlot slot);

 private:
  struct DirectRun;

  // A pack written to `path` handed to the registry. A stale one is deleted;
  // one published after its owner left is retired again at once.
  enum class PackPublish { stale, published, ownerLost };
  struct PublishLabels {
    QString replaced;
    QString ownerLost;
    QString stale;
  };
  PackPublish publishWrittenPack(const ProducerToken& token, const QString& path,
                                 const QString& name, const std::shared_ptr<SecretBytes>& cipher,
                                 const QString& keyText, const OwnerCheck& ownerCheck,
                                 const PublishLabels& labels);

  // The direct leg, step by step.
  std::optional<DirectLegResult> refusalBeforeStart(const DirectStageRequest& request) const;
  static LateHandler<DirectStageResult> lateDirectHandler(Self self,
                                                          const DirectStageRequest& request,
                                                          DirectRun run);
  static QCoro::Task<BudgetResult<DirectStageResult>> stageWithinBudget(
      Self self, const DirectStageRequest& request, DirectRun run);
  std::optional<DirectLegResult> refusalOfRace(ProducerLease& lease,
                                               const BudgetResult<DirectStageResult>& staged,
                                               const DirectRun& run) const;
  std::optional<DirectLegResult> refusalAfterSettle(const DirectStageRequest& request,
                                                    const DirectStageResult& result,
                                                    const DirectRun& run) const;
  DirectLegResult consumePublished(const DirectStageRequest& request,
                                   std::optional<PackMaterial>& backfillCopy);
  static QCoro::Task<DirectLegResult> publishAndConsume(Self self, DirectStageRequest request,
                                                        ProducerLease lease, SealedPack pack);
  static QCoro::Task<> runPackOnly(Self self, ProducerLease lease, QByteArray binBytes,
                                   std::shared_ptr<SecretBytes> dataKey, OwnerCheck ownerCheck,
                                   std::shared_ptr<SecretBytes> plaintext, qint64 id,
                                   ProfileBackgroundJobs::Ticket ticket);

  VaultReadCoordinator* const coordinator_;
  HandoffFileSide* const channel_;
  ProfileBackgroundJobs* const jobs_;
  // The owner check of the read whose registry take is running (a hit
  // starts a sealed clone that inherits it).
  OwnerCheck cloneOwnerCheck_;
  bool firstDirectStage_ = true;
};

}  // namespace quorvex
