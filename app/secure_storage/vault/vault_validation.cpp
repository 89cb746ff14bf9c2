/*
 * Lets the core check a configuration without giving it the plain text: the configuration is
 * sealed into a pack, the pack is written to a file in the handoff folder, and the core receives a
 * record made from the file's name and key. validateThroughVault drives the steps: stagePack
 * builds and writes the pack, runLeg asks through askCore and turns the answer or failure into an
 * outcome, and then the staged file, cipher and key are released. Trouble in staging ends as a
 * fallback outcome, while a rejected configuration or a lost write ownership leaves as an
 * exception.
 */
#include "secure_storage/vault/vault_validation.h"

#include <QFileInfo>

#include "core/core_calls.h"
#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "foundation/async/duration_text.h"
#include "foundation/async/worker.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/crypto/sealed_pack.h"
#include "secure_storage/storage_log.h"
#include "secure_storage/vault/core_vault_link.h"
#include "secure_storage/vault/handoff_file_side.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "secure_storage/vault/vault_persistent.h"

namespace quorvex {

using std::chrono::milliseconds;

namespace {

// One allowance for the whole of staging, not for each step: if the folder lookup takes 300 ms and
// the pack build 700 ms, about 500 ms remain for the write.
constexpr milliseconds kStageAllowance{1500};

}  // namespace

QCoro::Task<std::optional<VaultValidation::StagedPack>> VaultValidation::stagePack(
    Self self, std::shared_ptr<SecretBytes> plaintext, CoreCarrier carrier) {
  // Either tripped fuse state stops staging here, computeDisabled as well as allReads, before a
  // file name is made or the configuration is copied.
  if (self->coordinator_->fuseState() != VaultReadFuseState::none) co_return std::nullopt;
  const Budget allowance = Budget::fromNow(kStageAllowance);
  QString path;
  std::shared_ptr<SecretBytes> cipher;
  bool timedOut = false;
  std::exception_ptr failure;
  try {
    auto resolving = self->channel_->handoffFolder();
    auto resolveRace = withBudget<QString>(std::move(resolving), allowance);
    const BudgetResult<QString> folder = co_await std::move(resolveRace);
    if (folder.timedOut())
      throw CoreTimeoutError(QStringLiteral("handoff folder lookup timed out"), allowance.total());
    folder.rethrowIfFailed();
    path = *folder.value + u'/' + newHandoffName();
    // Registered before the file exists. From here on, each way out without a StagedPack has to
    // forget the path again; with one, that duty passes to the caller.
    self->channel_->registerLiveHandoff(path);

    // The worker gets a buffer of its own, because a build that outlasts the allowance goes on
    // running after this coroutine has given up and its caller may have dropped the plaintext.
    auto copy = std::make_shared<SecretBytes>(plaintext->clone());
    auto packing = buildSealedPackOnWorker(std::move(copy));
    // Receives a build that finishes after the timeout. Nobody is waiting for that pack any more,
    // so its contents are wiped here.
    LateHandler<SealedPack> late = [](BudgetResult<SealedPack> end) {
      if (end.ok()) end.value->wipe();
    };
    auto packRace = withBudget<SealedPack>(std::move(packing), allowance, late);
    BudgetResult<SealedPack> built = co_await std::move(packRace);
    if (built.timedOut()) {
      timedOut = true;
      throw CoreTimeoutError(QStringLiteral("sealed pack build timed out"), allowance.total());
    }
    built.rethrowIfFailed();
    SealedPack pack = std::move(*built.value);
    // A pack refused for its size says something about this configuration, not about the vault, so
    // this exit leaves vault compute enabled and the next save may try again.
    if (!pack.built()) {
      appLog(QStringLiteral("[vault-validate] pack 被尺寸闸拒绝 reason=%1 raw=%2B compressed=%3B")
                 .arg(pack.rejection.value_or(QString()))
                 .arg(pack.rawLength)
                 .arg(pack.compressedLength),
             LogLevel::warning);
      self->channel_->forgetLiveHandoff(path);
      co_return std::nullopt;
    }
    cipher = pack.cipher;
    // Filled by the callback below when the write is still pending as its time runs out. The
    // callback holds a reference to this local, so it must be called while this coroutine is
    // alive.
    std::optional<SharedTask<void>> lateWrite;
    auto writing = self->channel_->writeHandoffCarrier(
        path, cipher, allowance.remaining(),
        [&lateWrite](SharedTask<void> pending) { lateWrite = std::move(pending); });
    const bool written = co_await std::move(writing);
    if (written) {
      co_return StagedPack{packKeyRecord(QFileInfo(path).fileName(), pack.keyText), path, carrier,
                           cipher};
    }
    wipeString(pack.keyText);
    // A late write may still be reading the cipher, so the bytes are zeroed once it has settled,
    // not at once.
    zeroBytesWhenSettled<void>(cipher, lateWrite);
    self->channel_->forgetLiveHandoff(path);
    self->coordinator_->disableVaultCompute(QStringLiteral("validate_stage_write_failed"));
    co_return std::nullopt;
  } catch (...) {
    failure = std::current_exception();
  }
  // An empty path means the folder lookup itself failed: no name was registered and there is no
  // file to delete.
  if (!path.isEmpty()) {
    self->channel_->forgetLiveHandoff(path);
    self->channel_->deleteBestEffort(path, QStringLiteral("validate-stage-error"));
  }
  if (cipher) cipher->clear();
  // The flag is set by the pack build alone; a folder lookup that ran out of time is recognised by
  // its exception type.
  self->coordinator_->disableVaultCompute(timedOut || failedWith<CoreTimeoutError>(failure)
                                              ? QStringLiteral("validate_stage_timeout")
                                              : QStringLiteral("validate_stage_error"));
  appLog(QStringLiteral("[vault-validate] staging 失败,本次退明文腿: ") + errorText(failure),
         LogLevel::warning);
  co_return std::nullopt;
}

QCoro::Task<QString> VaultValidation::askCore(Self self, VaultKeyRecord keyRecord,
                                              CoreCarrier carrier,
                                              std::function<bool()> sendCheck) {
  // Shared with the link, which marks whether the request went out. Without an answer, this
  // decides between "not ready, nothing sent" and a real timeout, and runLeg treats the two very
  // differently.
  auto sent = std::make_shared<bool>(false);
  QByteArray wire = encodeVaultKeyRecord(keyRecord);
  auto asking = self->link_->validateFromVault(wire, carrier, std::move(sendCheck), sent,
                                               kValidateFromVaultWait);
  wipeByteArray(wire);
  const std::optional<QString> answer = co_await std::move(asking);
  // Made while the record is still whole, since both errors below need it after the key has been
  // wiped.
  const QString description = describe(keyRecord);
  wipeString(keyRecord.key);
  if (answer) co_return *answer;
  if (!*sent)
    throw VaultPreflightNotReadyException(
        QStringLiteral("validateConfigFromVault core-ready gate timed out — "
                       "零字节已发送、核侧无在跑的校验: ") +
            description,
        kValidateFromVaultWait);
  throw CoreTimeoutError(QStringLiteral("validateConfigFromVault IPC null/timeout: ") + description,
                         kValidateFromVaultWait);
}

// `staged` is a plain pointer into the caller's frame, so the caller has to keep the pack in place
// until this task has finished.
QCoro::Task<VaultSaveValidationOutcome> VaultValidation::runLeg(Self self, StagedPack* staged,
                                                                QString cid, WriteOwner owner) {
  const QString tag = QStringLiteral("[vault-validate cid=%1]").arg(cid);
  std::optional<QString> answer;
  std::exception_ptr failure;
  try {
    auto exchange = askCore(self, staged->keyRecord, staged->carrier, owner.isStillOwner);
    answer = co_await std::move(exchange);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const QString error = errorText(failure);
    try {
      // Rethrown to sort the failure by type. A lost owner must end the save, because falling back
      // would let it continue a write it no longer owns. The two types after it mean that nothing
      // was sent, so the full fallback is open and no fuse is touched.
      std::rethrow_exception(failure);
    } catch (const HandoffOwnerLostException&) {
      appLog(tag + QStringLiteral(" 发送点归属失效,终止本次保存: ") + error, LogLevel::warning);
      throw ProfileWriteOwnerLostException(QStringLiteral("save.vaultSendGate#") + cid);
    } catch (const HandoffNotSentException&) {
      appLog(tag + QStringLiteral(" 发送闸否决(零发送),退明文腿: ") + error, LogLevel::warning);
      co_return VaultSaveValidationOutcome::fullPathFallback;
    } catch (const VaultPreflightNotReadyException&) {
      appLog(tag + QStringLiteral(" 预检未就绪(零发送),退明文腿: ") + error, LogLevel::warning);
      co_return VaultSaveValidationOutcome::fullPathFallback;
    } catch (...) {
      appLog(tag + QStringLiteral(" 未能完成(已熔断本进程 vault 腿),退明文腿: ") + error,
             LogLevel::warning);
      // The request may have reached the core, as with the CoreTimeoutError askCore throws after
      // sending. Vault reads are turned off, and the caller is told by a different fallback value
      // than in the cases where nothing was sent.
      self->coordinator_->disableVaultReads();
      co_return VaultSaveValidationOutcome::singlePathFallback;
    }
  }
  switch (validateDisposition(*answer)) {
    case VaultValidateDisposition::passed:
      co_return VaultSaveValidationOutcome::passed;
    case VaultValidateDisposition::fallbackToPath:
      appLog(tag + QStringLiteral(" 信封层失败,退明文腿: ") + *answer, LogLevel::warning);
      co_return VaultSaveValidationOutcome::fullPathFallback;
    // Leaves the switch for the throw below: the core has judged the configuration itself, so its
    // text becomes the error and no fallback is tried.
    case VaultValidateDisposition::rejected:
      break;
  }
  throw ProfileFormatException(*answer);
}

QCoro::Task<VaultSaveValidationOutcome> VaultValidation::validateThroughVault(
    Self self, std::shared_ptr<SecretBytes> plaintext, QString cid, WriteOwner owner,
    OnPassed onPassed) {
  const std::optional<CoreCarrier> carrier = self->link_->currentCoreCarrier();
  // Without a known core, or with one not admitted for vault reads, the save falls back before
  // anything is sealed or written.
  if (!carrier || !self->coordinator_->isVaultReadAdmitted(carrier))
    co_return VaultSaveValidationOutcome::fullPathFallback;
  auto staging = stagePack(self, plaintext, *carrier);
  std::optional<StagedPack> staged = co_await std::move(staging);
  if (!staged) co_return VaultSaveValidationOutcome::fullPathFallback;

  bool handedOver = false;
  std::exception_ptr failure;
  VaultSaveValidationOutcome outcome = VaultSaveValidationOutcome::fullPathFallback;
  try {
    auto leg = runLeg(self, &*staged, cid, owner);
    outcome = co_await std::move(leg);
    if (outcome == VaultSaveValidationOutcome::passed) {
      if (!staged->cipher || staged->cipher->empty())
        throw ProfileStoreStateError(QStringLiteral("vault validate payload ownership missing"));
      // Hand over a buffer of its own: the staged one dies with the release.
      auto cipher = std::make_shared<SecretBytes>(staged->cipher->clone());
      // Called inside the try, so an exception from the callback still passes through the release
      // below before it reaches the caller.
      onPassed(std::move(cipher), staged->keyRecord.key);
      handedOver = true;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The release runs for success, fallback and exception alike, which is why a failure is stored
  // above and rethrown only after it. The cipher can be cleared here because onPassed was given a
  // clone.
  self->channel_->forgetLiveHandoff(staged->path);
  self->channel_->deleteBestEffort(staged->path, QStringLiteral("validate-release"));
  if (staged->cipher) staged->cipher->clear();
  wipeString(staged->keyRecord.key);
  Q_UNUSED(handedOver);
  if (failure) std::rethrow_exception(failure);
  co_return outcome;
}

}  // namespace quorvex
