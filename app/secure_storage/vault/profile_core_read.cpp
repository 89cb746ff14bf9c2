/*
 * Finds a way for the core to read one profile's configuration, falling back from leg to leg.
 * prepareForCoreRead calls prepareRead, which tries a ready pack, then loads the stored bytes and
 * the data key and tries a sidecar or a direct pack, and at last decrypts into a managed temporary
 * file. Damaged bytes go to handleCorruptBin, which may set the file aside and read once more; a
 * missing file or another failure ends in readLegacyForCore. Loss of the owner stops the read with
 * an exception at whichever step notices it.
 */
#include "secure_storage/vault/profile_core_read.h"

#include <QFileInfo>
#include <cerrno>

#include "core/core_calls.h"
#include "foundation/async/worker.h"
#include "foundation/files/backup_file.h"
#include "foundation/files/file_system_error.h"
#include "foundation/files/local_storage_failure_tracker.h"
#include "foundation/files/managed_temp.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/crypto/installation_identity.h"
#include "secure_storage/storage_log.h"
#include "secure_storage/vault/legacy_plaintext.h"
#include "secure_storage/vault/profile_files.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "secure_storage/vault/read_bookkeeping.h"
#include "secure_storage/vault/store_io.h"
#include "secure_storage/vault/vault_persistent.h"

namespace quorvex {

using std::chrono::milliseconds;

namespace {

// Carried by the busy exception; tryClaimReader answers at once, so readLegacyForCore itself does
// not wait this long.
constexpr milliseconds kLegacyClaimBudget{3000};

// Takes the kind of damage out of the exception handlers in prepareRead, since C++ forbids
// co_await inside a handler.
enum class Corrupt { none, auth, format };

}  // namespace

// Tests existence alone, not whether the content can be read. A failed test is logged and answered
// like a missing file, so callers need no error path of their own.
QCoro::Task<std::optional<QString>> ProfileCoreRead::probeLegacyYaml(qint64 id) {
  try {
    auto locating = profilesFolderPath();
    const QString folder = co_await std::move(locating);
    const QString path = legacyYamlPath(folder, id);
    auto ops = currentFileOps();
    auto checking = runOnWorker([ops, path] { return ops->status(path).has_value(); });
    if (co_await std::move(checking)) co_return path;
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[SecureProfileStore] legacy yaml 探测失败 profile=%1: %2")
               .arg(id)
               .arg(exceptionTypeName(e)),
           LogLevel::warning);
  }
  co_return std::nullopt;
}

// The claim comes before the probe, so that no retirement can start between finding the file and
// handing its name to the core. On success the claim stays held after the return, because the core
// still has to read the file by that name.
QCoro::Task<std::optional<CoreReadHandle>> ProfileCoreRead::readLegacyForCore(Self self,
                                                                              qint64 id) {
  // A claim this store already holds is reused: tryClaimReader refuses while a reader claim
  // exists, so asking again would fail against our own claim.
  if (!self->reads_->hasLegacyClaim(id)) {
    if (!self->legacy_->tryClaimReader(id)) {
      appLog(QStringLiteral("[secure-store] legacy yaml 当前有物理删除/写者,拒绝把稳定名交给 core "
                            "profile=%1 retireInFlight=%2")
                 .arg(id)
                 .arg(self->legacy_->retireInFlight(id) ? QStringLiteral("true")
                                                        : QStringLiteral("false")),
             LogLevel::warning);
      throw LegacyPlaintextIoBusyException(QStringLiteral("core-reader"), id, kLegacyClaimBudget);
    }
    // Noted without a path at first; the path is added once the probe has found the file.
    self->reads_->noteLegacyClaim(id);
  }
  auto probing = probeLegacyYaml(id);
  const std::optional<QString> legacy = co_await std::move(probing);
  if (legacy) {
    self->reads_->noteLegacyClaim(id, *legacy);
    co_return CoreReadHandle{PathHandle{*legacy}};
  }
  // The claim is given back only if the bookkeeping dropped one without a path. A claim that an
  // earlier read completed with a path must survive this miss.
  if (self->reads_->dropUnsetLegacyClaim(id)) self->legacy_->releaseReader(id);
  co_return std::nullopt;
}

// Re-reads the file and moves it aside only if every byte equals what failed to decrypt. A changed
// or vanished file gives replacedOrGone, a check that could not be made gives probeFailed, and in
// both cases the file is left alone.
QCoro::Task<CorruptProbeVerdict> ProfileCoreRead::deleteCorruptBinIfUnchanged(
    Self self, QString file, std::optional<QByteArray> bytesRead, QString label,
    std::optional<qint64> id) {
  // Without the earlier bytes there is nothing to compare with, so nothing may be moved.
  if (!bytesRead) co_return CorruptProbeVerdict::probeFailed;
  auto ops = currentFileOps();
  std::optional<QByteArray> now;
  try {
    auto checking = runOnWorker([ops, file] { return ops->status(file).has_value(); });
    if (!co_await std::move(checking)) co_return CorruptProbeVerdict::replacedOrGone;
    auto reading = readStoreFile(self->reader_, file);
    now = co_await std::move(reading);
  } catch (...) {
    appLog(QStringLiteral("[secure-store] %1 删除前重读失败 —— 既不删也不静默,交调用方处置"
                          "(有 legacy 则回退,否则上抛成可诊断失败): %2")
               .arg(label, errorText(std::current_exception())),
           LogLevel::warning);
    co_return CorruptProbeVerdict::probeFailed;
  }
  if (!now) co_return CorruptProbeVerdict::replacedOrGone;
  if (*now != *bytesRead) {
    appLog(QStringLiteral("[secure-store] 放弃删除 %1 —— 文件已被替换(读到 %2B,现盘上 %3B),"
                          "删它就会误删刚写好的新配置")
               .arg(label)
               .arg(bytesRead->size())
               .arg(now->size()),
           LogLevel::warning);
    co_return CorruptProbeVerdict::replacedOrGone;
  }
  // Never deleted: a key lost with a fresh identity and a damaged file look
  // alike, and only the bytes kept aside can still be recovered.
  const QString aside = file + QStringLiteral(".undecryptable-%1").arg(appClock().nowMs());
  auto fromBackup = std::make_shared<bool>(false);
  // Kept as a function so the same steps can run either inside the mutation window or, without a
  // profile id, directly.
  auto removing = [ops, file, aside, fromBackup]() -> QCoro::Task<> {
    auto work = runOnWorker([ops, file, aside, fromBackup] {
      // The damaged file must move first: the backup is then renamed without replacing and needs
      // the name to be free.
      ops->rename(file, aside);
      // The backup of an unfinished replace gets its chance before the
      // profile is given up; never over a file a save put there meanwhile.
      const QString backup = file + QStringLiteral(".bak");
      try {
        if (ops->status(backup)) {
          ops->renameNoReplace(backup, file);
          *fromBackup = true;
        }
      } catch (const FileSystemError& e) {
        // ENOENT means the backup vanished after the status check, EEXIST that a new file took the
        // name first. Both leave nothing to restore; other errors go to the caller.
        if (e.osError() != ENOENT && e.osError() != EEXIST) throw;
      }
    });
    co_await std::move(work);
  };
  if (id) {
    auto windowed =
        runInMutationWindow(&self->coordinator_->registry(), *id,
                            QString::fromLatin1(kMutationScopeCorruptBinDelete), removing);
    co_await std::move(windowed);
  } else {
    auto plain = removing();
    co_await std::move(plain);
  }
  appLog(QStringLiteral("[secure-store] set aside undecryptable %1 -> %2%3")
             .arg(label, aside,
                  *fromBackup ? QStringLiteral("; its backup is read instead") : QString()),
         LogLevel::warning);
  // A restored backup counts as a replacement, which makes handleCorruptBin read the file again
  // instead of going straight to the legacy yaml.
  co_return *fromBackup ? CorruptProbeVerdict::replacedOrGone : CorruptProbeVerdict::deleted;
}

// Chooses what follows a damaged file: one more read if the content changed, otherwise the legacy
// yaml.
QCoro::Task<std::optional<CoreReadHandle>> ProfileCoreRead::handleCorruptBin(
    Self self, qint64 id, QString binPath, QByteArray bytes, QString label, qint64 readStamp,
    OwnerCheck ownerCheck, bool retryOnReplace, std::optional<CoreCarrier> carrier) {
  auto probing = deleteCorruptBinIfUnchanged(self, binPath, bytes, label, id);
  const CorruptProbeVerdict verdict = co_await std::move(probing);
  if (verdict == CorruptProbeVerdict::replacedOrGone && retryOnReplace) {
    appLog(QStringLiteral("[secure-store] %1 已被替换 —— 重读一次新内容").arg(label));
    // Both flags are false: the second read skips the vault legs, and a second replacement cannot
    // start a third read. If a restored backup is damaged too, it is set aside in turn and the
    // legacy yaml is tried.
    auto again = prepareRead(self, id, false, readStamp, ownerCheck, false, carrier);
    co_return co_await std::move(again);
  }
  auto legacy = readLegacyForCore(self, id);
  std::optional<CoreReadHandle> handle = co_await std::move(legacy);
  // An empty answer means that no configuration is stored. After a failed probe the damaged file
  // is still there, so that answer would be wrong and the read must fail instead.
  if (verdict == CorruptProbeVerdict::probeFailed && !handle)
    throw FileSystemError(QStringLiteral(".bin 解密失败且删除前探测也失败 —— 拒绝盲删,"
                                         "本次启动如实报错而不是静默进入空节点首页"),
                          binPath);
  co_return handle;
}

// Steps that fail softly fall through to the next leg. Failures are stored and handled below the
// try blocks, where co_await is allowed again.
QCoro::Task<std::optional<CoreReadHandle>> ProfileCoreRead::prepareRead(
    Self self, qint64 id, bool allowVault, qint64 readStamp, OwnerCheck ownerCheck,
    bool retryOnReplace, std::optional<CoreCarrier> carrier) {
  auto record = [reads = self->reads_, id](const ReadyHandle& handle) {
    reads->recordHandle(id, CoreReadHandle{handle});
  };
  // Stays empty when the vault is not allowed, there is no carrier or the read is not admitted. A
  // filled value therefore also proves that carrier can be dereferenced in the legs below.
  std::optional<ReadTake> take;
  if (allowVault && carrier && self->coordinator_->isVaultReadAdmitted(carrier)) {
    ReadTake t = self->ready_->takeForRead(id, readStamp, *carrier, ownerCheck, record);
    if (t.kind == VaultReadyTakeKind::hit && t.handle) co_return CoreReadHandle{*t.handle};
    // A hit without a handle also lands here. It skips the sidecar and direct legs, which want a
    // miss, but still lets a pack be produced at the end.
    take = std::move(t);
  }

  auto locating = profilesFolderPath();
  const QString folder = co_await std::move(locating);
  const QString binPath = profileBinPath(folder, id);
  std::optional<QByteArray> bytes;
  Corrupt corrupt = Corrupt::none;
  std::shared_ptr<SecretBytes> plaintext;
  std::exception_ptr failure;
  try {
    // A backup left by an interrupted replace is put back before reading. While the profile is
    // being changed the backup may belong to that running change, so it is left alone.
    if (!self->coordinator_->registry().isMutating(id)) {
      auto ops = currentFileOps();
      auto mending = runOnWorker([ops, binPath] { return restoreFromBackupSync(*ops, binPath); });
      co_await std::move(mending);
    }
    auto reading = readStoreFile(self->reader_, binPath);
    bytes = co_await std::move(reading);
  } catch (...) {
    failure = std::current_exception();
  }
  // Neither bytes nor an error means the file does not exist, so only the legacy yaml can answer.
  if (!failure && !bytes) {
    auto legacy = readLegacyForCore(self, id);
    co_return co_await std::move(legacy);
  }

  std::optional<CoreReadHandle> answer;
  bool inlineRan = false;
  try {
    // Rethrown here so that a failed read takes the same handlers as a failure of the later steps.
    if (failure) std::rethrow_exception(failure);
    auto keying = loadDataKey(self->identity_);
    const std::shared_ptr<SecretBytes> key = co_await std::move(keying);
    // Wipes the key on every way out of this block, early returns and exceptions included. Work
    // that may run longer must therefore get its own copy from keyCopy, called while the block is
    // still active.
    struct WipeKey {
      const std::shared_ptr<SecretBytes>& key;
      ~WipeKey() { key->clear(); }
    } wipeKey{key};
    auto keyCopy = [&key] { return std::make_shared<SecretBytes>(key->clone()); };
    const QByteArray bin = *bytes;
    // The callback may outlive this read (a late direct result): it holds
    // its own key copy, wiped when the callback goes.
    OnPackForBackfill onPack = [bin, backfillKey = keyCopy(), ownerCheck, id](PackMaterial pack) {
      scheduleVaultBackfill(bin, std::make_shared<SecretBytes>(backfillKey->clone()), ownerCheck,
                            std::move(pack), id);
    };

    std::optional<DirectLegResult> direct;
    if (take && take->kind == VaultReadyTakeKind::miss) {
      // One budget covers the sidecar search and whichever leg follows it, so a slow search leaves
      // less time for that leg.
      const Budget budget = Budget::fromNow(kProfileReadBudget);
      auto listing = listColdSidecars(id, binPath, bin, keyCopy(), budget);
      std::optional<PackMaterial> cold = co_await std::move(listing);
      if (!cold) {
        auto leg = ReadyPackProduction::runDirectStage(
            self->ready_, DirectStageRequest{*take, bin, keyCopy(), budget, *carrier, onPack,
                                             ownerCheck, record});
        direct = co_await std::move(leg);
        if (direct->lifecycle == VaultDirectLifecycle::ownerLost)
          throw HandoffOwnerLostException(QStringLiteral("prepareForCoreRead.direct#%1").arg(id));
        if (direct->lifecycle == VaultDirectLifecycle::settled) {
          if (direct->settled == VaultDirectSettledKind::ready && direct->handle)
            co_return CoreReadHandle{*direct->handle};
          // Damage found by the direct leg is thrown as the same types that local decryption
          // throws, so both reach the same handling below. Other settled results fall through to
          // local decryption.
          if (direct->settled == VaultDirectSettledKind::binAuthCorrupt)
            throw CryptoAuthenticationError("AES-GCM decryption failed");
          if (direct->settled == VaultDirectSettledKind::binFormatCorrupt)
            throw CryptoFormatError(
                (direct->detail.isEmpty() ? QStringLiteral("format") : direct->detail)
                    .toStdString());
        }
      } else {
        // A usable sidecar replaces the direct leg. If it cannot be hydrated, the read goes on
        // with local decryption.
        auto leg = ReadyPackProduction::hydrateFromSidecar(
            self->ready_, budget, *carrier, std::move(*cold), ownerCheck, record, take->slot);
        const HydrateResult hydrated = co_await std::move(leg);
        if (hydrated.kind == VaultReadyHydrateKind::ready && hydrated.handle)
          co_return CoreReadHandle{*hydrated.handle};
        if (hydrated.kind == VaultReadyHydrateKind::ownerLost)
          throw HandoffOwnerLostException(QStringLiteral("prepareForCoreRead.hydrate#%1").arg(id));
      }
    }

    // Decrypts on a worker with a separate key copy, which the guard wipes there even if
    // decryption throws.
    auto opening = runOnWorker([bin, key = keyCopy()] {
      struct Wipe {
        std::shared_ptr<SecretBytes> k;
        ~Wipe() { k->clear(); }
      } wipe{key};
      return std::make_shared<SecretBytes>(crypto::openAesGcm(bin, *key));
    });
    plaintext = co_await std::move(opening);

    // Only this one failure of the direct leg is worth another try with the decrypted bytes at
    // hand. It gets a fresh budget, as the first may be used up.
    if (direct &&
        direct->failure == VaultDirectInfrastructureFailureKind::stageTaskFailedAfterRawSettled &&
        take) {
      inlineRan = true;
      auto recovering = ReadyPackProduction::inlineSealedRecovery(
          self->ready_, Budget::fromNow(kProfileReadBudget), *carrier, onPack, ownerCheck,
          plaintext, record, take->slot);
      const HydrateResult recovered = co_await std::move(recovering);
      if (recovered.kind == VaultReadyHydrateKind::ready && recovered.handle) {
        plaintext->clear();
        co_return CoreReadHandle{*recovered.handle};
      }
      if (recovered.kind == VaultReadyHydrateKind::ownerLost) {
        plaintext->clear();
        throw HandoffOwnerLostException(
            QStringLiteral("prepareForCoreRead.inlineRecovery#%1").arg(id));
      }
      appLog(QStringLiteral("[vault-ready] inline sealed recovery unavailable，保留现役 path 腿 "
                            "profileId=%1 outcome=%2")
                 .arg(id)
                 .arg(memberName(recovered.kind)),
             LogLevel::warning);
    }

    // The path leg.
    auto naming = newManagedTempPath();
    const QString file = co_await std::move(naming);
    // Checked before any plaintext reaches the disk. An empty ownerCheck counts as still owned.
    if (ownerCheck && !ownerCheck())
      throw HandoffOwnerLostException(QStringLiteral("prepareForCoreRead.beforeWrite#%1").arg(id));
    // Recorded before writing starts, so the bookkeeping knows the path even while the file is
    // only partly written.
    self->reads_->recordHandle(id, CoreReadHandle{PathHandle{file}});
    std::exception_ptr writeFailure;
    try {
      auto writing = writeManagedTempBounded(
          file, QByteArray(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
      co_await std::move(writing);
    } catch (...) {
      writeFailure = std::current_exception();
    }
    // Deletion needs co_await and so waits until the handler has ended. The partial file goes
    // first, then its record, then the original error is passed on.
    if (writeFailure) {
      auto deleting = deleteManagedTemp(file);
      co_await std::move(deleting);
      self->reads_->forgetHandle(id);
      std::rethrow_exception(writeFailure);
    }
    // The owner may have gone while the write was suspended; the finished plaintext file must not
    // outlive it.
    if (ownerCheck && !ownerCheck()) {
      auto deleting = deleteManagedTemp(file);
      co_await std::move(deleting);
      self->reads_->forgetHandle(id);
      throw HandoffOwnerLostException(QStringLiteral("prepareForCoreRead.afterWrite#%1").arg(id));
    }
    // Starts a pack for later reads while this one is answered by path. It is skipped if inline
    // recovery already ran, and it gets a clone because the plaintext is wiped next.
    if (take && !inlineRan)
      ReadyPackProduction::producePackOnly(self->ready_, bin, keyCopy(), ownerCheck,
                                           std::make_shared<SecretBytes>(plaintext->clone()), id,
                                           take->slot);
    plaintext->clear();
    answer = CoreReadHandle{PathHandle{file}};
  } catch (const HandoffOwnerLostException&) {
    // Owner loss, a busy legacy file and a write timeout go to the caller unchanged, without
    // trying the legacy yaml.
    if (plaintext) plaintext->clear();
    throw;
  } catch (const LegacyPlaintextIoBusyException&) {
    if (plaintext) plaintext->clear();
    throw;
  } catch (const ManagedTempWriteTimeout&) {
    if (plaintext) plaintext->clear();
    throw;
  } catch (const CryptoAuthenticationError&) {
    corrupt = Corrupt::auth;
  } catch (const CryptoFormatError&) {
    corrupt = Corrupt::format;
  } catch (...) {
    failure = std::current_exception();
  }
  if (plaintext) plaintext->clear();
  if (answer) co_return answer;
  if (corrupt != Corrupt::none) {
    // For profile 7 the label is "bin/decrypt#7" after failed authentication and "bin/format#7"
    // after a format error.
    const QString label = (corrupt == Corrupt::auth ? QStringLiteral("bin/decrypt#")
                                                    : QStringLiteral("bin/format#")) +
                          QString::number(id);
    auto handling = handleCorruptBin(self, id, binPath, bytes.value_or(QByteArray()), label,
                                     readStamp, ownerCheck, retryOnReplace, carrier);
    co_return co_await std::move(handling);
  }
  appLog(QStringLiteral("[secure-store] prepareForCoreRead 失败,退 legacy profileId=%1: %2")
             .arg(id)
             .arg(errorText(failure)),
         LogLevel::warning);
  // Reported before the fallback, so the failure is on record even if the legacy read throws.
  self->tracker_->report(LocalStorageSite::prepareRead, failure, binPath);
  auto legacy = readLegacyForCore(self, id);
  co_return co_await std::move(legacy);
}

// The entry point and the one caller that permits a re-read after a replacement.
QCoro::Task<std::optional<CoreReadHandle>> ProfileCoreRead::prepareForCoreRead(
    Self self, std::optional<qint64> id, qint64 readStamp, OwnerCheck ownerCheck,
    std::optional<CoreCarrier> carrier, bool allowVault) {
  if (!id) co_return std::nullopt;
  auto reading = prepareRead(self, *id, allowVault, readStamp, ownerCheck, true, carrier);
  std::optional<CoreReadHandle> handle = co_await std::move(reading);
  // Any handle clears the reported failure, one from the legacy yaml too; an empty answer leaves
  // it standing.
  if (handle) self->tracker_->resolve(LocalStorageSite::prepareRead);
  co_return handle;
}

}  // namespace quorvex
