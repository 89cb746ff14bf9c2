// Validation of a configuration by the core from a sealed pack, without any
// plaintext on disk, and the two readability probes of a stored profile.
#include <QFileInfo>

#include "core/core_calls.h"
#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "foundation/async/duration_text.h"
#include "foundation/async/worker.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/storage_log.h"
#include "secure_storage/vault/core_vault_link.h"
#include "secure_storage/vault/handoff_file_side.h"
#include "secure_storage/vault/profile_files.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "secure_storage/vault/profile_store_state.h"
#include "secure_storage/vault/vault_persistent.h"

namespace quorvex {

using std::chrono::milliseconds;

namespace {

constexpr milliseconds kStageAllowance{1500};

}  // namespace

QCoro::Task<std::optional<StagedValidatePack>> stageValidatePack(
    StatePtr s, std::shared_ptr<SecretBytes> plaintext, CoreCarrier carrier) {
  // Stricter than the read gate: computeDisabled already stops staging, though finished packs may
  // still be read.
  if (s->coordinator->fuseState() != VaultReadFuseState::none) co_return std::nullopt;
  // Folder lookup, pack build and file write share this one allowance. If the first two take 200
  // ms and 900 ms, the write has about 400 ms left.
  const Budget allowance = Budget::fromNow(kStageAllowance);
  QString path;
  std::shared_ptr<SecretBytes> cipher;
  bool timedOut = false;
  std::exception_ptr failure;
  try {
    auto resolving = s->channel->handoffFolder();
    auto resolveRace = withBudget<QString>(std::move(resolving), allowance);
    const BudgetResult<QString> folder = co_await std::move(resolveRace);
    if (folder.timedOut())
      throw CoreTimeoutError(QStringLiteral("handoff folder lookup timed out"), allowance.total());
    folder.rethrowIfFailed();
    path = *folder.value + u'/' + newHandoffName();
    // Registered before the file exists, so that isActiveHandoffSource recognises the path from
    // its first byte on. Each exit without a staged pack has to undo this; on success the
    // registration stays until validateThroughVault releases it.
    s->channel->registerLiveHandoff(path);

    // The build gets its own copy because it can run on after the allowance has ended, when the
    // caller may have wiped the plaintext.
    auto copy = std::make_shared<SecretBytes>(plaintext->clone());
    auto packing = buildSealedPackOnWorker(std::move(copy));
    // A build that finishes after the wait was given up has no taker left, so its cipher and key
    // are wiped on arrival.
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
    // the fuse stays as it is and only this save falls back.
    if (!pack.built()) {
      appLog(QStringLiteral("[vault-validate] pack 被尺寸闸拒绝 reason=%1 raw=%2B compressed=%3B")
                 .arg(pack.rejection.value_or(QString()))
                 .arg(pack.rawLength)
                 .arg(pack.compressedLength),
             LogLevel::warning);
      s->channel->forgetLiveHandoff(path);
      co_return std::nullopt;
    }
    cipher = pack.cipher;
    // Receives the write if it is still running when the wait ends; the cipher must not be wiped
    // under it.
    std::optional<SharedTask<void>> lateWrite;
    auto writing = s->channel->writeHandoffCarrier(
        path, cipher, allowance.remaining(),
        [&lateWrite](SharedTask<void> pending) { lateWrite = std::move(pending); });
    const bool written = co_await std::move(writing);
    // The key text moves into the record, and the cipher is kept beside the file so that a passed
    // validation can hand it on.
    if (written) {
      co_return StagedValidatePack{packKeyRecord(QFileInfo(path).fileName(), pack.keyText), path,
                                   carrier, cipher};
    }
    wipeString(pack.keyText);
    // Wipes at once if no write is pending, otherwise when that write has settled.
    zeroBytesWhenSettled<void>(cipher, lateWrite);
    s->channel->forgetLiveHandoff(path);
    // Raises the fuse to computeDisabled, so later saves return at the check on top instead of
    // spending the allowance again.
    s->coordinator->disableVaultCompute(QStringLiteral("validate_stage_write_failed"));
    co_return std::nullopt;
  } catch (...) {
    failure = std::current_exception();
  }
  // The path is still empty when the folder lookup failed; then nothing was registered and there
  // is no file to delete.
  if (!path.isEmpty()) {
    s->channel->forgetLiveHandoff(path);
    s->channel->deleteBestEffort(path, QStringLiteral("validate-stage-error"));
  }
  if (cipher) cipher->clear();
  // Timeouts and other errors raise the same fuse level and differ only in the logged reason. The
  // caller sees no exception, just an empty result, and goes on with the plaintext path.
  s->coordinator->disableVaultCompute(timedOut || failedWith<CoreTimeoutError>(failure)
                                          ? QStringLiteral("validate_stage_timeout")
                                          : QStringLiteral("validate_stage_error"));
  appLog(QStringLiteral("[vault-validate] staging 失败,本次退明文腿: ") + errorText(failure),
         LogLevel::warning);
  co_return std::nullopt;
}

// Returns the core's answer unchanged, an empty text included. No answer becomes one of two
// exceptions, because the caller must know whether the core may have received the request.
QCoro::Task<QString> validateConfigFromVault(StatePtr s, VaultKeyRecord keyRecord,
                                             CoreCarrier carrier, OwnerCheck sendCheck) {
  auto sent = std::make_shared<bool>(false);
  QByteArray wire = encodeVaultKeyRecord(keyRecord);
  auto asking =
      s->link->validateFromVault(wire, carrier, std::move(sendCheck), sent, kValidateFromVaultWait);
  // The encoded record holds the key in clear and is not needed once the call has been made.
  wipeByteArray(wire);
  const std::optional<QString> answer = co_await std::move(asking);
  // Taken before the key is wiped, since it reports the key's length; the errors below use it
  // instead of the record.
  const QString description = describe(keyRecord);
  wipeString(keyRecord.key);
  if (answer) co_return *answer;
  // The wait ended before anything was sent, so the core has no validation running and the vault
  // need not be given up.
  if (!*sent)
    throw VaultPreflightNotReadyException(
        QStringLiteral("validateConfigFromVault core-ready gate timed out — "
                       "零字节已发送、核侧无在跑的校验: ") +
            description,
        kValidateFromVaultWait);
  // The request did go out, so the core may still be working on it; the caller treats this as an
  // unclear state.
  throw CoreTimeoutError(QStringLiteral("validateConfigFromVault IPC null/timeout: ") + description,
                         kValidateFromVaultWait);
}

namespace {

// The exchange's outcome as the save pipeline needs it.
QCoro::Task<VaultSaveValidationOutcome> runVaultValidateLeg(StatePtr s, StagedValidatePack* staged,
                                                            QString cid, WriteOwner owner) {
  const QString tag = QStringLiteral("[vault-validate cid=%1]").arg(cid);
  std::optional<QString> answer;
  std::exception_ptr failure;
  try {
    auto exchange =
        validateConfigFromVault(s, staged->keyRecord, staged->carrier, owner.isStillOwner);
    answer = co_await std::move(exchange);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const QString error = errorText(failure);
    try {
      // Rethrown to sort it by type. What matters is whether the request was sent: if not, a full
      // fallback is harmless; if so, or if that is unknown, the vault is switched off.
      std::rethrow_exception(failure);
    } catch (const HandoffOwnerLostException&) {
      appLog(tag + QStringLiteral(" 发送点归属失效,终止本次保存: ") + error, LogLevel::warning);
      // The profile now belongs to another writer, so the save ends here; falling back would let
      // the old owner go on.
      throw ProfileWriteOwnerLostException(QStringLiteral("save.vaultSendGate#") + cid);
    } catch (const HandoffNotSentException&) {
      appLog(tag + QStringLiteral(" 发送闸否决(零发送),退明文腿: ") + error, LogLevel::warning);
      // Nothing reached the core, so the fuse is left alone and the next save may try the vault
      // again.
      co_return VaultSaveValidationOutcome::fullPathFallback;
    } catch (const VaultPreflightNotReadyException&) {
      appLog(tag + QStringLiteral(" 预检未就绪(零发送),退明文腿: ") + error, LogLevel::warning);
      co_return VaultSaveValidationOutcome::fullPathFallback;
    } catch (...) {
      appLog(tag + QStringLiteral(" 未能完成(已熔断本进程 vault 腿),退明文腿: ") + error,
             LogLevel::warning);
      // Takes in the timeout after sending and every unexpected error. The fuse goes to allReads,
      // which also retires a published pack, and the caller gets the single-path fallback instead
      // of the full one.
      s->coordinator->disableVaultReads();
      co_return VaultSaveValidationOutcome::singlePathFallback;
    }
  }
  // The answer is present here, since every failure has left above. An empty text passes, an
  // envelope usually falls back, and "proxy not found" is a rejection.
  switch (validateDisposition(*answer)) {
    case VaultValidateDisposition::passed:
      co_return VaultSaveValidationOutcome::passed;
    case VaultValidateDisposition::fallbackToPath:
      appLog(tag + QStringLiteral(" 信封层失败,退明文腿: ") + *answer, LogLevel::warning);
      co_return VaultSaveValidationOutcome::fullPathFallback;
    case VaultValidateDisposition::rejected:
      break;
  }
  // The core has judged the configuration itself, so its text goes to the caller as an error and
  // no plaintext attempt follows.
  throw ProfileFormatException(*answer);
}

}  // namespace

// Checks the gate, stages the pack, asks the core and then releases what was staged. onPassed runs
// only after a pass and before the release. Fallbacks come back as outcomes, while a rejected
// configuration or a lost owner is thrown.
QCoro::Task<VaultSaveValidationOutcome> validateThroughVault(
    StatePtr s, std::shared_ptr<SecretBytes> plaintext, QString cid, WriteOwner owner,
    std::function<void(std::shared_ptr<SecretBytes>, QString)> onPassed) {
  const std::optional<CoreCarrier> carrier = s->link->currentCoreCarrier();
  // Both tests are made before staging, so a core without the vault capability costs no pack build
  // and no file.
  if (!carrier || !s->coordinator->isVaultReadAdmitted(carrier))
    co_return VaultSaveValidationOutcome::fullPathFallback;
  auto staging = stageValidatePack(s, plaintext, *carrier);
  std::optional<StagedValidatePack> staged = co_await std::move(staging);
  if (!staged) co_return VaultSaveValidationOutcome::fullPathFallback;

  bool handedOver = false;
  std::exception_ptr failure;
  VaultSaveValidationOutcome outcome = VaultSaveValidationOutcome::fullPathFallback;
  try {
    auto leg = runVaultValidateLeg(s, &*staged, cid, owner);
    outcome = co_await std::move(leg);
    if (outcome == VaultSaveValidationOutcome::passed) {
      // A pass without cipher bytes would give the callback an unusable pack, so it counts as an
      // error.
      if (!staged->cipher || staged->cipher->empty())
        throw ProfileStoreStateError(QStringLiteral("vault validate payload ownership missing"));
      // Hand over a buffer of its own: the staged one dies with the release.
      auto cipher = std::make_shared<SecretBytes>(staged->cipher->clone());
      onPassed(std::move(cipher), staged->keyRecord.key);
      handedOver = true;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached after a pass, a fallback and a failure alike: the file served this one validation
  // only. The failure is held back until the file, cipher and key have been dealt with.
  s->channel->forgetLiveHandoff(staged->path);
  s->channel->deleteBestEffort(staged->path, QStringLiteral("validate-release"));
  if (staged->cipher) staged->cipher->clear();
  wipeString(staged->keyRecord.key);
  Q_UNUSED(handedOver);
  if (failure) std::rethrow_exception(failure);
  co_return outcome;
}

// ---------------------------------------------------------------------------
// Readability probes

namespace {

// Keeps a missing file apart from the two kinds of damage, so each probe can log and judge them in
// its own way.
enum class BinProbe { absent, usable, authCorrupt, formatCorrupt };

QCoro::Task<BinProbe> probeBin(StatePtr s, qint64 id, QString* errorType) {
  auto locating = profilesFolderPath();
  const QString folder = co_await std::move(locating);
  const QString path = profileBinPath(folder, id);
  // A replace in progress may have its backup lying there on purpose; restoring it then would
  // interfere with the writer. Outside a mutation window a leftover backup is put back first, so
  // an interrupted replace does not read as a missing profile.
  if (!s->coordinator->registry().isMutating(id)) {
    auto ops = currentFileOps();
    auto mending = runOnWorker([ops, path] { return restoreFromBackupSync(*ops, path); });
    co_await std::move(mending);
  }
  auto reading = readStoreFile(s, path);
  const std::optional<QByteArray> bytes = co_await std::move(reading);
  // Returns before the key is loaded, so a missing file is reported as absent even if the key
  // cannot be read.
  if (!bytes) co_return BinProbe::absent;
  auto keying = loadDataKey(s);
  const std::shared_ptr<SecretBytes> key = co_await std::move(keying);
  // Only the two crypto errors become results. Anything else thrown in the worker reaches the
  // probes, which answer indeterminate instead of calling the file corrupt.
  auto opening = runOnWorker([data = *bytes, key]() -> BinProbe {
    try {
      // The plaintext is dropped at once; that the decryption succeeds is the whole test.
      SecretBytes plain = crypto::openAesGcm(data, *key);
      return BinProbe::usable;
    } catch (const CryptoAuthenticationError&) {
      return BinProbe::authCorrupt;
    } catch (const CryptoFormatError&) {
      return BinProbe::formatCorrupt;
    }
  });
  const BinProbe probe = co_await std::move(opening);
  // The worker shares this buffer, so it is cleared only after the decryption has returned.
  key->clear();
  // Also written for a usable file, where it reads CryptoFormatError; it has meaning only after
  // one of the corrupt results.
  if (errorType)
    *errorType = probe == BinProbe::authCorrupt ? QStringLiteral("CryptoAuthenticationError")
                                                : QStringLiteral("CryptoFormatError");
  co_return probe;
}

}  // namespace

// Looks at the encrypted file alone. With a damaged ".bin" and an intact legacy file this gives
// absentOrCorrupt, while probeProfileReadability gives usable.
QCoro::Task<ProfileReadability> probeEncryptedLastGood(StatePtr s, qint64 id) {
  QString errorType;
  try {
    auto probing = probeBin(s, id, &errorType);
    switch (co_await std::move(probing)) {
      case BinProbe::absent:
        co_return ProfileReadability::absentOrCorrupt;
      case BinProbe::usable:
        co_return ProfileReadability::usable;
      case BinProbe::authCorrupt:
        appLog(QStringLiteral(
                   "[SecureProfileStore] A1 profile %1 的 .bin 密文损坏，保留明文修复腿: %2")
                   .arg(id)
                   .arg(errorType),
               LogLevel::warning);
        co_return ProfileReadability::absentOrCorrupt;
      case BinProbe::formatCorrupt:
        appLog(QStringLiteral(
                   "[SecureProfileStore] A1 profile %1 的 .bin 格式损坏，保留明文修复腿: %2")
                   .arg(id)
                   .arg(errorType),
               LogLevel::warning);
        co_return ProfileReadability::absentOrCorrupt;
    }
  } catch (...) {
    appLog(QStringLiteral(
               "[SecureProfileStore] A1 profile %1 的加密 last-good 无法确定，保留明文修复腿: %2")
               .arg(id)
               .arg(errorText(std::current_exception())),
           LogLevel::warning);
  }
  // Reached only after an exception, since each case above returns. A failed key load, for
  // example, proves nothing about the file and must not pass for corruption.
  co_return ProfileReadability::indeterminate;
}

QCoro::Task<ProfileReadability> probeProfileReadability(StatePtr s, qint64 id) {
  QString errorType;
  try {
    auto probing = probeBin(s, id, &errorType);
    const BinProbe probe = co_await std::move(probing);
    // Only a usable ".bin" settles the question; absent and both corrupt results go on to the
    // legacy file.
    if (probe == BinProbe::usable) co_return ProfileReadability::usable;
    if (probe == BinProbe::authCorrupt)
      appLog(QStringLiteral("[SecureProfileStore] profile %1 的 .bin 密文损坏,继续查 legacy: %2")
                 .arg(id)
                 .arg(errorType),
             LogLevel::warning);
    if (probe == BinProbe::formatCorrupt)
      appLog(QStringLiteral("[SecureProfileStore] profile %1 的 .bin 格式损坏,继续查 legacy: %2")
                 .arg(id)
                 .arg(errorType),
             LogLevel::warning);
    auto locating = profilesFolderPath();
    const QString folder = co_await std::move(locating);
    auto ops = currentFileOps();
    const QString legacy = legacyYamlPath(folder, id);
    // Mere existence is enough for the legacy file: its content is neither read nor checked.
    auto checking = runOnWorker([ops, legacy] { return ops->status(legacy).has_value(); });
    co_return co_await std::move(checking) ? ProfileReadability::usable
                                           : ProfileReadability::absentOrCorrupt;
  } catch (...) {
    appLog(QStringLiteral("[SecureProfileStore] profile %1 可读性判定不出结果(保守视为仍可用): %2")
               .arg(id)
               .arg(errorText(std::current_exception())),
           LogLevel::warning);
  }
  // Kept apart from absentOrCorrupt so that a passing read or key error does not make a stored
  // profile look lost.
  co_return ProfileReadability::indeterminate;
}

}  // namespace quorvex
