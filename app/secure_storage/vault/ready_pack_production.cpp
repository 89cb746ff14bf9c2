// Every leg is optional: on any trouble the read takes the path leg, and the
// only lasting effect is the fuse that switches vault work off for the rest
// of the process.
#include "secure_storage/vault/ready_pack_production.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include "foundation/app_context.h"
#include "foundation/async/duration_text.h"
#include "foundation/async/worker.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/storage_log.h"
#include "secure_storage/vault/handoff_file_side.h"
#include "secure_storage/vault/profile_background.h"
#include "secure_storage/vault/secure_profile_store.h"
#include "secure_storage/vault/vault_persistent.h"
#include "secure_storage/vault/vault_read_coordinator.h"

namespace quorvex {

using std::chrono::milliseconds;

namespace {

// Limits carrier writes that have no read waiting on them: clones of consumed packs and pack-only
// jobs. A clone made for a read uses what is left of that read's budget instead.
constexpr milliseconds kCloneWriteBudget{1500};

// An unset check sets no condition and counts as still owning. A set one is called afresh each
// time, so the answer can change between two calls around a suspension.
bool holds(const OwnerCheck& check) {
  return !check || check();
}

// Clones the cipher into a buffer of its own, so that wiping or retiring one pack leaves the other
// intact. The pack must hold a cipher. The clone allocates and can throw, which is why callers
// wrap it and go on without the copy.
PackMaterial copyOf(const SealedPack& pack) {
  return PackMaterial{std::make_shared<SecretBytes>(pack.cipher->clone()), pack.keyText};
}

QString oneDecimal(qint64 micros) {
  return QString::number(double(micros) / 1000.0, 'f', 1);
}

// Reports what the two measured stages do not explain as spawn time. The late form marks the
// worker and spawn times as upper bounds, since the handler may run some time after the work
// ended.
void logDirectTiming(const QString& label, qint64 workerMs, const DirectStageResult& r, bool first,
                     bool late) {
  try {
    const QString mark = late ? QStringLiteral("(上界)") : QString();
    // With workerMs 12, decrypt 3400 µs and pack 5100 µs this is 12000 - 8500 = 3500, shown as
    // "3.5". As workerMs is cut to whole milliseconds, a very short wait can come out slightly
    // below zero.
    const qint64 spawnMicros = workerMs * 1000 - (r.decryptMicros + r.packMicros);
    // %3 stands twice in the text, and the one arg(mark) fills both places.
    appLog(QStringLiteral("[vault] %1 worker=%2ms%3 spawn=%4ms%3 decrypt=%5ms pack=%6ms first=%7 "
                          "status=%8 bin=%9B plain=%10B cipher=%11B")
               .arg(label)
               .arg(workerMs)
               .arg(mark)
               .arg(oneDecimal(spawnMicros))
               .arg(oneDecimal(r.decryptMicros))
               .arg(oneDecimal(r.packMicros))
               .arg(first ? QStringLiteral("true") : QStringLiteral("false"))
               .arg(memberName(r.status))
               .arg(r.binLength)
               .arg(r.rawLength)
               .arg(r.compressedLength));
  } catch (...) {
    // The measurement line itself failed: there is nowhere to tell.
  }
}

// For answers where the stage has no settled result: lost ownership, not started, or another
// producer still in flight. The token names that producer so that the caller can refer to it.
DirectLegResult lifecycle(VaultDirectLifecycle kind, QString detail = {},
                          std::optional<ProducerToken> inFlight = {}) {
  DirectLegResult r;
  r.lifecycle = kind;
  r.detail = std::move(detail);
  r.inFlight = std::move(inFlight);
  return r;
}

DirectLegResult settled(VaultDirectSettledKind kind, QString detail = {}) {
  DirectLegResult r;
  r.lifecycle = VaultDirectLifecycle::settled;
  r.settled = kind;
  r.detail = std::move(detail);
  return r;
}

// Settled too, but the failure lies in the mechanism and not in the stored bytes, so it says
// nothing about whether the profile file is intact.
DirectLegResult infrastructure(VaultDirectInfrastructureFailureKind kind, QString detail) {
  DirectLegResult r = settled(VaultDirectSettledKind::infrastructureFailure, std::move(detail));
  r.failure = kind;
  return r;
}

}  // namespace

// The handle is delivered through the callback while the coordinator is still inside the take, and
// onHit hears of it at that moment. The slot, kind and in-flight token come from the return value
// and are set on a miss too.
ReadTake ReadyPackProduction::takeForRead(qint64 id, qint64 readStamp, const CoreCarrier& carrier,
                                          const OwnerCheck& ownerCheck, const OnHit& onHit) {
  ReadTake take;
  // cloneConsumed receives no owner check of its own and reads this member, so it is set just for
  // the duration of the take.
  cloneOwnerCheck_ = ownerCheck;
  ReadyReadResult r = coordinator_->takeReadyPackForRead(
      id, readStamp, carrier, ownerCheck, [&take, &onHit](const ReadyHandle& handle) {
        take.handle = handle;
        if (onHit) onHit(handle);
      });
  cloneOwnerCheck_ = nullptr;
  take.slot = r.slot;
  take.kind = r.kind;
  take.inFlight = r.inFlight;
  return take;
}

void ReadyPackProduction::cloneConsumed(Self self, ProducerToken token, PackMaterial pack) {
  // Starts the clone and does not wait for it. Dropping a QCoro task does not stop the coroutine,
  // and its frame holds the shared pointer, so this object lives until the clone ends. The missing
  // budget means that no read is waiting.
  auto cloning = sealReadyClone(self, ProducerLease(self->coordinator_->registry(), token),
                                std::move(pack), self->cloneOwnerCheck_, std::nullopt);
  Q_UNUSED(cloning);
}

DecryptResult decryptProfileBin(QByteArrayView binBytes, const SecretBytes& dataKey) {
  DecryptResult r;
  // Key length and size are tested before any decryption, so a bad key or an oversized file is
  // reported as rejected input and not as corruption. A file exactly at the limit is still
  // accepted.
  if (dataKey.size() != crypto::kKeyLength) {
    r.status = ProfileDecryptStatus::inputRejected;
    r.rejection = ProfileDecryptInputRejection::keyInvalid;
    r.detail = QStringLiteral("key-length");
    return r;
  }
  if (binBytes.size() > kDirectCipherLimit) {
    r.status = ProfileDecryptStatus::inputRejected;
    r.rejection = ProfileDecryptInputRejection::cipherOversize;
    r.detail = QStringLiteral("oversize");
    return r;
  }
  // Failed authentication and a malformed envelope stay separate, because callers report them as
  // different kinds of corruption. Any other exception passes through and fails the stage.
  try {
    r.plaintext = std::make_shared<SecretBytes>(crypto::openAesGcm(binBytes, dataKey));
  } catch (const CryptoAuthenticationError&) {
    r.status = ProfileDecryptStatus::authCorrupt;
    r.detail = QStringLiteral("gcm-auth");
  } catch (const CryptoFormatError&) {
    r.status = ProfileDecryptStatus::formatCorrupt;
    r.detail = QStringLiteral("too-short");
  }
  return r;
}

// Runs on a worker and touches only its arguments. It decrypts the file and packs the plaintext
// again for the core, and it turns corrupt or rejected input into a status instead of an
// exception.
DirectStageResult stageBinCipher(QByteArrayView binBytes, const SecretBytes& dataKey) {
  DirectStageResult r;
  r.binLength = binBytes.size();
  QElapsedTimer timer;
  timer.start();
  DecryptResult opened = decryptProfileBin(binBytes, dataKey);
  // Nanoseconds to microseconds: 3400000 ns becomes 3400.
  r.decryptMicros = timer.nsecsElapsed() / 1000;
  switch (opened.status) {
    case ProfileDecryptStatus::authCorrupt:
      r.status = VaultStagingStatus::binAuthCorrupt;
      r.detail = opened.detail;
      return r;
    case ProfileDecryptStatus::formatCorrupt:
      r.status = VaultStagingStatus::binFormatCorrupt;
      r.detail = opened.detail;
      return r;
    case ProfileDecryptStatus::inputRejected:
      r.status = VaultStagingStatus::binInputRejected;
      r.rejection = opened.rejection == ProfileDecryptInputRejection::cipherOversize
                        ? VaultBinInputRejection::cipherOversize
                        : VaultBinInputRejection::keyInvalid;
      r.detail = opened.detail;
      return r;
    case ProfileDecryptStatus::ok:
      break;
  }
  // Clears the plaintext on every way out from here, including a rejected payload and an exception
  // while packing. It is declared after the switch because the branches that return there have no
  // plaintext.
  struct Wipe {
    std::shared_ptr<SecretBytes>& plain;
    ~Wipe() { plain->clear(); }
  } wipe{opened.plaintext};
  r.rawLength = opened.plaintext->size();
  timer.restart();
  SealedPack pack = buildSealedPack(opened.plaintext->view());
  r.packMicros = timer.nsecsElapsed() / 1000;
  r.compressedLength = pack.compressedLength;
  if (!pack.built()) {
    r.status = VaultStagingStatus::payloadRejected;
    r.detail = pack.rejection.value_or(QString());
    return r;
  }
  r.status = VaultStagingStatus::ok;
  r.detail.clear();
  r.pack = std::move(pack);
  return r;
}

// ---------------------------------------------------------------------------

QCoro::Task<> ReadyPackProduction::sealReadyClone(Self self, ProducerLease lease, PackMaterial pack,
                                                  OwnerCheck ownerCheck,
                                                  std::optional<Budget> budget) {
  // Locals are destroyed in reverse order, so declaring the ticket before the producer is what
  // makes the lease go back first.
  auto ticket = self->jobs_->begin();
  ProducerLease producer = std::move(lease);  // given back before the job ends
  ReadyRegistry& registry = self->coordinator_->registry();
  const ProducerToken token = producer.token();
  const qint64 id = token.slot.profileId;
  bool published = false;
  std::optional<SharedTask<void>> lateWrite;
  QString path;
  try {
    auto resolving = self->channel_->handoffFolder();
    QString folder;
    if (budget) {
      // With a budget even the folder lookup counts against the read. Running out throws into the
      // handler below, where path is still empty, so nothing is deleted.
      auto raced = withBudget<QString>(std::move(resolving), *budget);
      const BudgetResult<QString> r = co_await std::move(raced);
      if (r.timedOut())
        throw std::runtime_error("handoff folder lookup ran out of the read budget");
      r.rethrowIfFailed();
      folder = *r.value;
    } else {
      folder = co_await std::move(resolving);
    }
    // The lookup may have suspended, so ownership is asked again before anything is written.
    // Losing it is an ordinary end and leaves the fuse alone.
    if (!holds(ownerCheck)) {
      pack.wipe();
      co_return;
    }
    const QString name = newHandoffName();
    path = folder + u'/' + name;
    // Claimed before the write, so the registry knows the path by the time a file can exist there.
    // A refused claim ends the job with nothing written.
    if (!registry.claimHandoffPath(token, path)) {
      pack.wipe();
      co_return;
    }
    // A write that outlasts its time limit is handed back through the callback as a task that is
    // still running, and it may still be reading the cipher bytes.
    auto writing = self->channel_->writeHandoffCarrier(
        path, pack.cipher, budget ? budget->remaining() : kCloneWriteBudget,
        [&lateWrite](SharedTask<void> pending) { lateWrite = std::move(pending); });
    if (!co_await std::move(writing)) {
      producer.release();
      self->coordinator_->disableVaultCompute(QStringLiteral("ready_clone_write_failed"));
      wipeString(pack.keyText);
      // The key text has no reader left and is wiped at once. The cipher is zeroed only when a
      // late write has settled, since clearing it now would change the bytes under that write. The
      // early return also keeps the general wipe at the end away from it.
      zeroBytesWhenSettled<void>(pack.cipher, lateWrite);
      co_return;
    }
    const qsizetype size = pack.cipher->size();
    const PackPublish outcome = self->publishWrittenPack(
        token, path, name, pack.cipher, pack.keyText, ownerCheck,
        {QStringLiteral("ready-clone-replaced"), QStringLiteral("clone-owner-lost"),
         QStringLiteral("ready-clone-stale")});
    // An owner lost after the fill still counts as published here: the registry accepted the pack
    // and its retirement is arranged there. Only a stale fill leaves the bytes for this coroutine
    // to wipe.
    published = outcome != PackPublish::stale;
    if (outcome == PackPublish::published)
      appLog(QStringLiteral("[vault-ready] sealed clone ready profile=%1 cipher=%2B")
                 .arg(id)
                 .arg(size));
  } catch (...) {
    // Failures in this block are absorbed, so an awaiting caller gets no exception. It learns the
    // result by asking the registry and taking the pack afterwards.
    producer.release();
    if (!path.isEmpty())
      self->channel_->deleteBestEffort(path, QStringLiteral("ready-clone-error"));
    self->coordinator_->disableVaultCompute(QStringLiteral("ready_clone_error"));
    appLog(QStringLiteral("[vault-ready] sealed clone 失败，后续回现役 path 腿: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
  if (!published) pack.wipe();
}

// The last step shared by the clone and pack-only jobs, for a carrier file that is completely
// written. It does not suspend, so the fill and the owner check that follows it stay together.
ReadyPackProduction::PackPublish ReadyPackProduction::publishWrittenPack(
    const ProducerToken& token, const QString& path, const QString& name,
    const std::shared_ptr<SecretBytes>& cipher, const QString& keyText,
    const OwnerCheck& ownerCheck, const PublishLabels& labels) {
  ReadyFillResult fill = coordinator_->registry().fillReadyPack(
      token, ReadyPack{token.slot, path, packKeyRecord(name, keyText), cipher});
  // A refused fill means nobody will refer to the file, so it is deleted here. The caller still
  // owns the cipher and has to wipe it.
  if (fill.kind != VaultReadyFillKind::published) {
    channel_->deleteBestEffort(path, labels.stale);
    return PackPublish::stale;
  }
  if (fill.replaced)
    coordinator_->retireReadyPack(std::move(*fill.replaced), labels.replaced, cipher);
  // Asked after the fill, because the registry checks the token and not the caller's ownership. A
  // pack published for an owner that is gone is withdrawn at once.
  if (holds(ownerCheck)) return PackPublish::published;
  coordinator_->retireReadyPackForAuth(labels.ownerLost);
  return PackPublish::ownerLost;
}

// --- the direct leg, step by step ------------------------------------------

// Why the leg does not start for this take, or nothing when it may.
std::optional<DirectLegResult> ReadyPackProduction::refusalBeforeStart(
    const DirectStageRequest& request) const {
  const ReadTake& take = request.take;
  // An unset kind also differs from miss and ends as "take-disabled". A busy answer without a
  // token cannot name its producer, so it falls through to notStarted as well.
  if (take.kind != VaultReadyTakeKind::miss) {
    if (take.kind == VaultReadyTakeKind::busySameKey && take.inFlight)
      return lifecycle(VaultDirectLifecycle::stillInFlightSameKey, {}, take.inFlight);
    if (take.kind == VaultReadyTakeKind::busyOther && take.inFlight)
      return lifecycle(VaultDirectLifecycle::busyOther, {}, take.inFlight);
    return lifecycle(VaultDirectLifecycle::notStarted,
                     QStringLiteral("take-") +
                         (take.kind ? memberName(*take.kind) : QStringLiteral("disabled")));
  }
  // Tested before the fuse and the budget, so a read that has lost its profile hears ownerLost
  // whatever state the vault is in.
  if (!holds(request.ownerCheck) || !coordinator_->registry().isSlotCurrent(take.slot))
    return lifecycle(VaultDirectLifecycle::ownerLost);
  // Any blown fuse stops new work here. The checks after the stage look only for allReads, so a
  // pack already under way can still be used in the milder state.
  if (coordinator_->fuseState() != VaultReadFuseState::none)
    return lifecycle(VaultDirectLifecycle::notStarted, QStringLiteral("vault-read-disabled"));
  // A read that arrives with no time left also trips the compute fuse, so later reads in this
  // process skip the direct leg.
  if (request.budget.expired()) {
    coordinator_->disableVaultCompute(QStringLiteral("direct_stage_budget_exhausted"));
    return lifecycle(VaultDirectLifecycle::notStarted,
                     QStringLiteral("direct-stage-budget-exhausted"));
  }
  return std::nullopt;
}

namespace {

struct DirectAdmission {
  ProducerLease lease;                     // held when admitted
  std::optional<DirectLegResult> refusal;  // otherwise
};

// Turns the registry's answer into either a lease or the leg's final result. A lease is made only
// when a token came with it, since everything after this is keyed by the token.
DirectAdmission admitDirectProducer(ReadyRegistry& registry, const ReadySlot& slot) {
  const ReadyStartResult start =
      registry.startProducer(slot, VaultReadyProducerKind::stageBinCipher);
  if (start.kind == VaultReadyStartKind::started && start.token)
    return {ProducerLease(registry, *start.token), std::nullopt};
  switch (start.kind) {
    // The slot no longer matches the profile's files, or they are being changed right now; either
    // way this read cannot use them.
    case VaultReadyStartKind::stale:
    case VaultReadyStartKind::mutating:
      return {{}, lifecycle(VaultDirectLifecycle::ownerLost)};
    case VaultReadyStartKind::busySameKey:
      if (start.token)
        return {{}, lifecycle(VaultDirectLifecycle::stillInFlightSameKey, {}, start.token)};
      break;
    case VaultReadyStartKind::busyOther:
      if (start.token) return {{}, lifecycle(VaultDirectLifecycle::busyOther, {}, start.token)};
      break;
    // The registry already knows that this payload is rejected, so the leg counts as settled
    // without another decrypt and pack.
    case VaultReadyStartKind::knownPayloadRejected:
      return {{},
              settled(VaultDirectSettledKind::payloadRejected,
                      QStringLiteral("known-payload-rejected"))};
    // Reached when started came without a token. It joins the busy answers that lack one in the
    // common notStarted result.
    case VaultReadyStartKind::started:
      break;
  }
  return {{}, lifecycle(VaultDirectLifecycle::notStarted, QStringLiteral("start-without-owner"))};
}

}  // namespace

// What one run needs after its lease has moved on. The clock is shared, so the coroutine and a
// late handler measure from the same start.
struct ReadyPackProduction::DirectRun {
  ProducerToken token;
  bool first = false;
  std::shared_ptr<QElapsedTimer> wall;
};

// A result that settles after the budget is only logged and handed to the
// backfill; the late handler then gives the producer back itself.
LateHandler<DirectStageResult> ReadyPackProduction::lateDirectHandler(
    Self self, const DirectStageRequest& request, DirectRun run) {
  // Held weakly so that a slow worker does not keep this object alive. The owner check, callback
  // and id are copied, because the request may be gone when the stage ends.
  std::weak_ptr<ReadyPackProduction> weak = self;
  return [weak, run, ownerCheck = request.ownerCheck, onPackForBackfill = request.onPackForBackfill,
          id = request.take.slot.profileId](BudgetResult<DirectStageResult> end) {
    auto held = weak.lock();
    if (end.ok()) {
      DirectStageResult& r = *end.value;
      logDirectTiming(QStringLiteral("direct late (已超时,仅供归因)"), run.wall->elapsed(), r,
                      run.first, true);
      // The read has already taken another leg, so the pack serves only the persistent backfill,
      // and only if it was built, the owner still holds and someone takes it.
      if (r.status == VaultStagingStatus::ok && r.pack.built() && holds(ownerCheck) &&
          onPackForBackfill) {
        try {
          onPackForBackfill(PackMaterial{r.pack.cipher, r.pack.keyText});
          // The backfill now shares this cipher buffer. Letting go of it keeps the wipe below from
          // zeroing the bytes there; if the callback throws, the cipher stays and is wiped.
          r.pack.cipher.reset();
          appLog(QStringLiteral("[vault-ready] direct late sealed payload queued for "
                                "generation-checked backfill profile=%1")
                     .arg(id));
        } catch (...) {
          appLog(QStringLiteral("[vault-ready] direct late backfill handoff failed profile=%1: %2")
                     .arg(id)
                     .arg(errorText(std::current_exception())),
                 LogLevel::warning);
        }
      }
      r.pack.wipe();
    } else if (end.failed()) {
      appLog(QStringLiteral("[vault] direct staging 迟到失败: ") + end.errorMessage,
             LogLevel::warning);
    }
    // Runs after a late success and a late failure alike. The lease was detached at the timeout,
    // so without this call the producer would stay registered.
    if (held) held->coordinator_->registry().releaseProducer(run.token);
  };
}

// Not a coroutine itself: it reads the request, starts the worker and returns the race, so no
// reference to the request outlives the call.
QCoro::Task<BudgetResult<DirectStageResult>> ReadyPackProduction::stageWithinBudget(
    Self self, const DirectStageRequest& request, DirectRun run) {
  // The file bytes and the key are captured by value and shared pointer, so they stay valid for a
  // worker that is still running after the read has given up.
  auto staging = runOnWorker([binBytes = request.binBytes, dataKey = request.dataKey] {
    return stageBinCipher(binBytes, *dataKey);
  });
  auto late = lateDirectHandler(std::move(self), request, std::move(run));
  return withBudget<DirectStageResult>(std::move(staging), request.budget, std::move(late));
}

// The answer for a race that timed out or failed, or nothing with a result.
std::optional<DirectLegResult> ReadyPackProduction::refusalOfRace(
    ProducerLease& lease, const BudgetResult<DirectStageResult>& staged,
    const DirectRun& run) const {
  if (staged.timedOut()) {
    lease.detach();  // the late handler gives it back when the stage ends
    coordinator_->disableVaultCompute(QStringLiteral("direct_stage_timeout"));
    appLog(QStringLiteral("[vault] direct stage timed out after %1ms —— 本次退明文腿")
               .arg(run.wall->elapsed()),
           LogLevel::warning);
    // Answers with this run's own token: the stage that missed the budget is now the producer in
    // flight for the same key.
    return lifecycle(VaultDirectLifecycle::stillInFlightSameKey, {}, run.token);
  }
  if (staged.failed()) {
    // The stage ended within the budget, so no late handler will follow and the lease is given
    // back here.
    lease.release();
    coordinator_->disableVaultCompute(QStringLiteral("direct_stage_error"));
    appLog(QStringLiteral("[vault] direct stage failed: ") + staged.errorMessage,
           LogLevel::warning);
    return infrastructure(VaultDirectInfrastructureFailureKind::stageTaskFailedAfterRawSettled,
                          QStringLiteral("direct-stage-error"));
  }
  return std::nullopt;
}

// The answer when the settled stage cannot go on to a ready pack.
std::optional<DirectLegResult> ReadyPackProduction::refusalAfterSettle(
    const DirectStageRequest& request, const DirectStageResult& result,
    const DirectRun& run) const {
  ReadyRegistry& registry = coordinator_->registry();
  // The worker ran while this coroutine was suspended, so ownership is asked again. It comes
  // before the status, so a result for an outdated slot is never reported as a corrupt profile.
  if (!holds(request.ownerCheck) || !registry.isProducerSettledCurrent(run.token))
    return lifecycle(VaultDirectLifecycle::ownerLost);
  // Reported as an infrastructure failure and not as a lost owner: the stage did settle, but reads
  // were switched off in the meantime.
  if (coordinator_->fuseState() == VaultReadFuseState::allReads)
    return infrastructure(VaultDirectInfrastructureFailureKind::readsDisabledAfterSettle,
                          QStringLiteral("vault-read-disabled-after-settle"));
  if (!registry.isProducerSettledConsumable(run.token))
    return lifecycle(VaultDirectLifecycle::ownerLost);
  logDirectTiming(QStringLiteral("direct worker settled"), run.wall->elapsed(), result, run.first,
                  false);
  switch (result.status) {
    case VaultStagingStatus::payloadRejected:
      // Recorded with the registry so that a later start can be answered with
      // knownPayloadRejected. The corrupt and rejected-input cases are returned without such a
      // record.
      registry.rejectProducerPayload(run.token);
      return settled(VaultDirectSettledKind::payloadRejected, result.detail);
    case VaultStagingStatus::binInputRejected:
      return settled(result.rejection == VaultBinInputRejection::cipherOversize
                         ? VaultDirectSettledKind::binOversize
                         : VaultDirectSettledKind::keyInvalid,
                     result.detail);
    case VaultStagingStatus::binFormatCorrupt:
      return settled(VaultDirectSettledKind::binFormatCorrupt, result.detail);
    case VaultStagingStatus::binAuthCorrupt:
      return settled(VaultDirectSettledKind::binAuthCorrupt, result.detail);
    case VaultStagingStatus::ok:
      break;
  }
  return std::nullopt;
}

// After the clone: takes the pack just published for this read.
DirectLegResult ReadyPackProduction::consumePublished(const DirectStageRequest& request,
                                                      std::optional<PackMaterial>& backfillCopy) {
  ReadyRegistry& registry = coordinator_->registry();
  const ReadySlot slot = request.take.slot;
  const qint64 id = slot.profileId;
  // The clone suspended and absorbs its own failures, so ownership, fuse and slot are all tested
  // again before the take.
  if (!holds(request.ownerCheck) || !registry.isSlotCurrent(slot))
    return lifecycle(VaultDirectLifecycle::ownerLost);
  if (coordinator_->fuseState() == VaultReadFuseState::allReads)
    return infrastructure(VaultDirectInfrastructureFailureKind::readsDisabledAfterMaterialize,
                          QStringLiteral("vault-read-disabled-after-materialize"));
  if (!registry.isSlotConsumable(slot)) return lifecycle(VaultDirectLifecycle::ownerLost);
  // Uses the ordinary take, so a fresh pack passes the same checks and the same onHit as one found
  // ready. If the clone did not publish, there is no hit and the answer is consumeNoSource.
  ReadTake consumed =
      takeForRead(id, slot.readStamp, request.carrier, request.ownerCheck, request.onHit);
  if (consumed.kind != VaultReadyTakeKind::hit || !consumed.handle)
    return infrastructure(VaultDirectInfrastructureFailureKind::consumeNoSource,
                          QStringLiteral("direct-consume-no-source"));
  if (backfillCopy && request.onPackForBackfill) {
    // The read already has its handle, so a failed backfill is only logged. After a successful
    // handoff the reset empties the optional, and the caller's guard finds nothing left to wipe.
    try {
      request.onPackForBackfill(std::move(*backfillCopy));
      backfillCopy.reset();
    } catch (...) {
      appLog(QStringLiteral("[vault-ready] direct persistent handoff failed profile=%1: %2")
                 .arg(id)
                 .arg(errorText(std::current_exception())),
             LogLevel::warning);
    }
  }
  appLog(QStringLiteral("[vault-ready] direct miss consumed profile=%1").arg(id));
  DirectLegResult ready = settled(VaultDirectSettledKind::ready);
  ready.handle = consumed.handle;
  return ready;
}

// Publishes the staged pack as a sealed clone under the lease, then
// consumes it for this read. The clone keeps or zeroes the pack.
QCoro::Task<DirectLegResult> ReadyPackProduction::publishAndConsume(Self self,
                                                                    DirectStageRequest request,
                                                                    ProducerLease lease,
                                                                    SealedPack pack) {
  ProducerLease producer = std::move(lease);
  const qint64 id = request.take.slot.profileId;
  std::optional<PackMaterial> backfillCopy;
  // Made before the clone starts, since the clone may zero or give away the original buffer. A
  // failed copy costs the backfill, not the read.
  try {
    backfillCopy = copyOf(pack);
  } catch (...) {
    appLog(QStringLiteral("[vault-ready] direct persistent copy failed profile=%1: %2")
               .arg(id)
               .arg(errorText(std::current_exception())),
           LogLevel::warning);
  }
  // Declared after the copy, so it runs while the copy still exists. It wipes the copy whenever
  // the handoff to the backfill did not happen.
  struct WipeCopy {
    std::optional<PackMaterial>& copy;
    ~WipeCopy() {
      if (copy) copy->wipe();
    }
  } wipeCopy{backfillCopy};
  if (!holds(request.ownerCheck)) {
    pack.wipe();
    co_return lifecycle(VaultDirectLifecycle::ownerLost);
  }
  try {
    // The material shares the cipher buffer with pack, so from here on the clone decides whether
    // the bytes are kept or zeroed. It works within the same budget that the stage has already
    // used part of.
    auto cloning =
        sealReadyClone(self, std::move(producer), PackMaterial{pack.cipher, pack.keyText},
                       request.ownerCheck, request.budget);
    wipeString(pack.keyText);
    co_await std::move(cloning);
  } catch (...) {
    producer.release();
    self->coordinator_->disableVaultCompute(QStringLiteral("direct_publish_error"));
    appLog(QStringLiteral("[vault-ready] direct publish failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
    co_return infrastructure(VaultDirectInfrastructureFailureKind::materializationFailed,
                             QStringLiteral("direct-publish-error"));
  }
  // Called even if the clone failed quietly; the checks and the take inside turn that into the
  // right answer.
  co_return self->consumePublished(request, backfillCopy);
}

// Admission, timed worker stage, checks on the result, then publish and consume. Each step returns
// either a final answer or nothing, and the first answer ends the leg.
QCoro::Task<DirectLegResult> ReadyPackProduction::runDirectStage(Self self,
                                                                 DirectStageRequest request) {
  if (auto refusal = self->refusalBeforeStart(request)) co_return std::move(*refusal);
  DirectAdmission admission =
      admitDirectProducer(self->coordinator_->registry(), request.take.slot);
  if (admission.refusal) co_return std::move(*admission.refusal);
  ProducerLease lease = std::move(admission.lease);

  // The token is copied out because the lease may be detached or moved later, while the answers
  // and the late handler still need to name the producer.
  DirectRun run{lease.token(), self->firstDirectStage_, std::make_shared<QElapsedTimer>()};
  // Cleared before the first suspension, so a second run that starts during this one is not logged
  // as the first.
  self->firstDirectStage_ = false;
  run.wall->start();
  auto raced = stageWithinBudget(self, request, run);
  BudgetResult<DirectStageResult> staged = co_await std::move(raced);
  if (auto refusal = self->refusalOfRace(lease, staged, run)) co_return std::move(*refusal);

  DirectStageResult result = std::move(*staged.value);
  // While armed it wipes the staged pack, which covers each refusal after the settle and an
  // exception on the way.
  struct Wipe {
    DirectStageResult& r;
    bool armed = true;
    ~Wipe() {
      if (armed) r.pack.wipe();
    }
  } wipe{result};
  if (auto refusal = self->refusalAfterSettle(request, result, run)) co_return std::move(*refusal);
  wipe.armed = false;  // publishAndConsume keeps or zeroes the pack
  auto publishing =
      publishAndConsume(self, std::move(request), std::move(lease), std::move(result.pack));
  co_return co_await std::move(publishing);
}

// Publishes a pack that is already sealed and takes it for this read. The pack belongs to this
// coroutine until it is moved into the clone, so each refusal before that wipes it.
QCoro::Task<HydrateResult> ReadyPackProduction::hydrateFromSidecar(Self self, Budget budget,
                                                                   CoreCarrier carrier,
                                                                   PackMaterial pack,
                                                                   OwnerCheck ownerCheck,
                                                                   OnHit onHit, ReadySlot slot) {
  ReadyRegistry& registry = self->coordinator_->registry();
  if (!holds(ownerCheck) || !registry.isSlotCurrent(slot)) {
    pack.wipe();
    co_return HydrateResult{VaultReadyHydrateKind::ownerLost, std::nullopt};
  }
  if (self->coordinator_->fuseState() == VaultReadFuseState::allReads) {
    pack.wipe();
    co_return HydrateResult{VaultReadyHydrateKind::mechanismFallback, std::nullopt};
  }
  const ReadyStartResult start = registry.startProducer(slot, VaultReadyProducerKind::cloneSealed);
  if (start.kind != VaultReadyStartKind::started || !start.token) {
    pack.wipe();
    // Stale or mutating means the profile has changed under the read. Any other refusal, such as a
    // busy producer, only means that this pack is not admitted now.
    const bool lost =
        start.kind == VaultReadyStartKind::stale || start.kind == VaultReadyStartKind::mutating;
    co_return HydrateResult{
        lost ? VaultReadyHydrateKind::ownerLost : VaultReadyHydrateKind::noAdmission, std::nullopt};
  }
  auto cloning = sealReadyClone(self, ProducerLease(registry, *start.token), std::move(pack),
                                ownerCheck, budget);
  co_await std::move(cloning);
  // The same three conditions as before the clone, since each may have changed while it was
  // suspended. The pack needs no wipe here; the clone has already dealt with it.
  if (!holds(ownerCheck) || !registry.isSlotCurrent(slot))
    co_return HydrateResult{VaultReadyHydrateKind::ownerLost, std::nullopt};
  if (self->coordinator_->fuseState() == VaultReadFuseState::allReads)
    co_return HydrateResult{VaultReadyHydrateKind::mechanismFallback, std::nullopt};
  if (!registry.isSlotConsumable(slot))
    co_return HydrateResult{VaultReadyHydrateKind::ownerLost, std::nullopt};
  ReadTake consumed = self->takeForRead(slot.profileId, slot.readStamp, carrier, ownerCheck, onHit);
  if (consumed.kind == VaultReadyTakeKind::hit && consumed.handle) {
    appLog(
        QStringLiteral("[vault-ready] persistent ready consumed profile=%1").arg(slot.profileId));
    co_return HydrateResult{VaultReadyHydrateKind::ready, consumed.handle};
  }
  // Without a hit the fuse tells the reason: still intact means the pack was not admitted, blown
  // means the vault mechanism failed.
  co_return HydrateResult{self->coordinator_->fuseState() == VaultReadFuseState::none
                              ? VaultReadyHydrateKind::noAdmission
                              : VaultReadyHydrateKind::mechanismFallback,
                          std::nullopt};
}

// Builds a pack from plaintext the read already has, then follows the sidecar path. The plaintext
// is not cleared on any way out, so it stays the caller's to dispose of.
QCoro::Task<HydrateResult> ReadyPackProduction::inlineSealedRecovery(
    Self self, Budget budget, CoreCarrier carrier, OnPackForBackfill onPackForBackfill,
    OwnerCheck ownerCheck, std::shared_ptr<SecretBytes> plaintext, OnHit onHit, ReadySlot slot) {
  ReadyRegistry& registry = self->coordinator_->registry();
  const qint64 id = slot.profileId;
  if (!holds(ownerCheck) || !registry.isSlotConsumable(slot))
    co_return HydrateResult{VaultReadyHydrateKind::ownerLost, std::nullopt};
  if (self->coordinator_->fuseState() == VaultReadFuseState::allReads || budget.expired())
    co_return HydrateResult{VaultReadyHydrateKind::mechanismFallback, std::nullopt};
  // Packing runs right here and not on a worker, so the raw size is limited before any work is
  // done. A text exactly at the limit is still packed.
  if (plaintext->size() > kInlinePackRawLimit) {
    appLog(QStringLiteral("[vault-ready] inline sealed recovery raw admission rejected profile=%1 "
                          "raw=%2B limit=1048576B")
               .arg(id)
               .arg(plaintext->size()),
           LogLevel::warning);
    co_return HydrateResult{VaultReadyHydrateKind::noAdmission, std::nullopt};
  }
  SealedPack pack;
  try {
    pack = buildSealedPack(plaintext->view());
  } catch (...) {
    appLog(QStringLiteral("[vault-ready] inline sealed recovery pack failed profile=%1: %2")
               .arg(id)
               .arg(errorText(std::current_exception())),
           LogLevel::warning);
    co_return HydrateResult{VaultReadyHydrateKind::mechanismFallback, std::nullopt};
  }
  if (!pack.built()) {
    appLog(QStringLiteral("[vault-ready] inline sealed recovery rejected profile=%1 reason=%2 "
                          "raw=%3B compressed=%4B")
               .arg(id)
               .arg(pack.rejection.value_or(QString()))
               .arg(pack.rawLength)
               .arg(pack.compressedLength),
           LogLevel::warning);
    co_return HydrateResult{VaultReadyHydrateKind::noAdmission, std::nullopt};
  }
  // A separate buffer for the backfill, taken now because the original goes to the clone next. If
  // it cannot be made, the recovery continues without a backfill.
  std::optional<PackMaterial> copy;
  try {
    copy = copyOf(pack);
  } catch (...) {
    appLog(QStringLiteral("[vault-ready] inline recovery persistent copy failed profile=%1: %2")
               .arg(id)
               .arg(errorText(std::current_exception())),
           LogLevel::warning);
  }
  // Kept for the log line at the end, independent of what becomes of the pack.
  const qsizetype raw = pack.rawLength;
  const qsizetype compressed = pack.compressedLength;
  HydrateResult result{VaultReadyHydrateKind::mechanismFallback, std::nullopt};
  try {
    auto hydrating = hydrateFromSidecar(
        self, budget, carrier, PackMaterial{pack.cipher, pack.keyText}, ownerCheck, onHit, slot);
    wipeString(pack.keyText);
    result = co_await std::move(hydrating);
    if (result.kind == VaultReadyHydrateKind::ready) {
      // Offered to the backfill only after the core's read has really taken the pack, so one that
      // never became ready is not stored.
      if (copy && onPackForBackfill) {
        try {
          onPackForBackfill(std::move(*copy));
          copy.reset();
        } catch (...) {
          appLog(QStringLiteral("[vault-ready] inline recovery persistent handoff failed "
                                "profile=%1: %2")
                     .arg(id)
                     .arg(errorText(std::current_exception())),
                 LogLevel::warning);
        }
      }
      appLog(QStringLiteral("[vault-ready] inline sealed recovery consumed profile=%1 raw=%2B "
                            "compressed=%3B")
                 .arg(id)
                 .arg(raw)
                 .arg(compressed));
    }
  } catch (...) {
    appLog(QStringLiteral("[vault-ready] inline sealed recovery failed profile=%1: %2")
               .arg(id)
               .arg(errorText(std::current_exception())),
           LogLevel::warning);
    result = HydrateResult{VaultReadyHydrateKind::mechanismFallback, std::nullopt};
  }
  // Still set when the recovery was not ready, no backfill was wanted or the handoff threw; in
  // these cases the copy is wiped here.
  if (copy) copy->wipe();
  co_return result;
}

// Prepares a ready pack for a later read from plaintext just used. The block is nested instead of
// returning early, so that a lost owner, a refused claim and a failed write all reach the clean-up
// at the end.
QCoro::Task<> ReadyPackProduction::runPackOnly(Self self, ProducerLease lease, QByteArray binBytes,
                                               std::shared_ptr<SecretBytes> dataKey,
                                               OwnerCheck ownerCheck,
                                               std::shared_ptr<SecretBytes> plaintext, qint64 id,
                                               ProfileBackgroundJobs::Ticket ticket) {
  ProducerLease producer = std::move(lease);
  const ProducerToken token = producer.token();
  ReadyRegistry& registry = self->coordinator_->registry();
  QString path;
  SealedPack pack;
  bool published = false;
  std::optional<SharedTask<void>> lateWrite;
  try {
    auto resolving = self->channel_->handoffFolder();
    const QString folder = co_await std::move(resolving);
    if (holds(ownerCheck)) {
      const QString name = newHandoffName();
      path = folder + u'/' + name;
      if (!registry.claimHandoffPath(token, path)) {
        // An unclaimed path is forgotten, so the error handler below cannot delete a file this job
        // has no claim on.
        path.clear();
      } else {
        auto packing = buildSealedPackOnWorker(plaintext);
        pack = co_await std::move(packing);
        if (!pack.built()) {
          // Recorded as a property of the payload, and the fuse stays untouched: a pack refused
          // for its size is no failure of the mechanism.
          registry.rejectProducerPayload(token);
          appLog(QStringLiteral("[vault-ready] pack-only 被尺寸闸拒绝 reason=%1 raw=%2B "
                                "compressed=%3B")
                     .arg(pack.rejection.value_or(QString()))
                     .arg(pack.rawLength)
                     .arg(pack.compressedLength),
                 LogLevel::warning);
        } else if (holds(ownerCheck)) {
          auto writing = self->channel_->writeHandoffCarrier(
              path, pack.cipher, kCloneWriteBudget,
              [&lateWrite](SharedTask<void> pending) { lateWrite = std::move(pending); });
          if (!co_await std::move(writing)) {
            producer.release();
            self->coordinator_->disableVaultCompute(QStringLiteral("ready_pack_write_failed"));
          } else {
            const qsizetype size = pack.cipher->size();
            const PackPublish outcome = self->publishWrittenPack(
                token, path, name, pack.cipher, pack.keyText, ownerCheck,
                {QStringLiteral("ready-replaced"), QStringLiteral("pack-owner-lost"),
                 QStringLiteral("ready-pack-stale")});
            published = outcome != PackPublish::stale;
            if (outcome == PackPublish::published) {
              appLog(QStringLiteral("[vault-ready] pack-only ready profile=%1 cipher=%2B")
                         .arg(id)
                         .arg(size));
              // Has its own handler because the pack is already published: in the outer one a
              // failed backfill would delete the published file and trip the fuse.
              try {
                // The backfill gets clones of the key and the pack, since this job clears its own
                // key below and the registry holds the original cipher.
                scheduleVaultBackfill(binBytes, std::make_shared<SecretBytes>(dataKey->clone()),
                                      ownerCheck, copyOf(pack), id);
              } catch (...) {
                appLog(QStringLiteral("[vault-ready] persistent backfill handoff failed "
                                      "profile=%1: %2")
                           .arg(id)
                           .arg(errorText(std::current_exception())),
                       LogLevel::warning);
              }
            }
          }
        }
      }
    }
  } catch (...) {
    producer.release();
    if (!path.isEmpty()) self->channel_->deleteBestEffort(path, QStringLiteral("ready-pack-error"));
    self->coordinator_->disableVaultCompute(QStringLiteral("ready_pack_error"));
    appLog(QStringLiteral("[vault-ready] pack-only 失败，后续回现役 path 腿: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
  wipeString(pack.keyText);
  // A published cipher is shared with the registry's pack and must stay intact. Otherwise it is
  // zeroed, but only after a late write has finished reading it.
  if (!published) zeroBytesWhenSettled<void>(pack.cipher, lateWrite);
  plaintext->clear();
  dataKey->clear();
  ticket.done();
}

// Takes over the plaintext and clears it when the job is refused; once started, the job clears it
// itself. The caller must not use it after this call, which returns without waiting for the pack.
void ReadyPackProduction::producePackOnly(Self self, QByteArray binBytes,
                                          std::shared_ptr<SecretBytes> dataKey,
                                          OwnerCheck ownerCheck,
                                          std::shared_ptr<SecretBytes> plaintext, qint64 profileId,
                                          ReadySlot slot) {
  if (self->coordinator_->fuseState() != VaultReadFuseState::none || !holds(ownerCheck)) {
    plaintext->clear();
    return;
  }
  ReadyRegistry& registry = self->coordinator_->registry();
  const ReadyStartResult start =
      registry.startProducer(slot, VaultReadyProducerKind::packPlaintext);
  if (start.kind != VaultReadyStartKind::started || !start.token) {
    plaintext->clear();
    return;
  }
  // The job is not awaited. Its frame holds the shared pointer, the lease and a ticket from the
  // background jobs, so the work stays counted there while nobody waits for it.
  auto job = runPackOnly(self, ProducerLease(registry, *start.token), std::move(binBytes),
                         std::move(dataKey), std::move(ownerCheck), std::move(plaintext), profileId,
                         self->jobs_->begin());
  Q_UNUSED(job);
}

}  // namespace quorvex
