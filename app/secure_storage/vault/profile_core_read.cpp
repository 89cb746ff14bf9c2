// Reading a profile for the core: the cheapest safe leg first (a ready pack,
// a ready sidecar, a direct pack), then a managed plaintext copy, and the
// legacy "<id>.yaml" only under the legacy coordinator's reader claim. A
// damaged "<id>.bin" is deleted only after a re-read shows the same bytes.
#include <QFileInfo>
#include <cerrno>

#include "core/core_calls.h"
#include "foundation/app_context.h"
#include "foundation/async/duration_text.h"
#include "foundation/async/worker.h"
#include "foundation/files/file_system_error.h"
#include "foundation/files/local_storage_failure_tracker.h"
#include "foundation/files/managed_temp.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/crypto/installation_identity.h"
#include "secure_storage/storage_log.h"
#include "secure_storage/vault/handoff_file_side.h"
#include "secure_storage/vault/profile_files.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "secure_storage/vault/profile_store_state.h"
#include "secure_storage/vault/vault_persistent.h"

namespace quorvex {

using std::chrono::milliseconds;

namespace {

constexpr milliseconds kLegacyClaimBudget{3000};

QCoro::Task<std::optional<CoreReadHandle>> prepareRead(StatePtr s, qint64 id, bool allowVault,
                                                       qint64 readStamp, OwnerCheck ownerCheck,
                                                       bool retryOnReplace,
                                                       std::optional<CoreCarrier> carrier);

QCoro::Task<std::optional<QString>> probeLegacy(StatePtr s, qint64 id) {
  Q_UNUSED(s);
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

QCoro::Task<std::optional<CoreReadHandle>> readLegacyForCore(StatePtr s, qint64 id) {
  if (!s->reads.hasLegacyClaim(id)) {
    if (!s->legacy->tryClaimReader(id)) {
      appLog(QStringLiteral("[secure-store] legacy yaml 当前有物理删除/写者,拒绝把稳定名交给 core "
                            "profile=%1 retireInFlight=%2")
                 .arg(id)
                 .arg(s->legacy->retireInFlight(id) ? QStringLiteral("true")
                                                    : QStringLiteral("false")),
             LogLevel::warning);
      throw LegacyPlaintextIoBusyException(QStringLiteral("core-reader"), id, kLegacyClaimBudget);
    }
    s->reads.noteLegacyClaim(id);
  }
  auto probing = probeLegacy(s, id);
  const std::optional<QString> legacy = co_await std::move(probing);
  if (legacy) {
    s->reads.noteLegacyClaim(id, *legacy);
    co_return CoreReadHandle{PathHandle{*legacy}};
  }
  if (s->reads.dropUnsetLegacyClaim(id)) s->legacy->releaseReader(id);
  co_return std::nullopt;
}

QCoro::Task<CorruptProbeVerdict> deleteCorruptIfUnchanged(StatePtr s, QString file,
                                                          std::optional<QByteArray> bytesRead,
                                                          QString label, std::optional<qint64> id) {
  if (!bytesRead) co_return CorruptProbeVerdict::probeFailed;
  auto ops = currentFileOps();
  std::optional<QByteArray> now;
  try {
    auto checking = runOnWorker([ops, file] { return ops->status(file).has_value(); });
    if (!co_await std::move(checking)) co_return CorruptProbeVerdict::replacedOrGone;
    auto reading = readStoreFile(s->reader, file);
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
  auto removing = [ops, file, aside, fromBackup]() -> QCoro::Task<> {
    auto work = runOnWorker([ops, file, aside, fromBackup] {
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
        if (e.osError() != ENOENT && e.osError() != EEXIST) throw;
      }
    });
    co_await std::move(work);
  };
  if (id) {
    auto windowed =
        runInMutationWindow(&s->coordinator->registry(), *id,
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
  co_return *fromBackup ? CorruptProbeVerdict::replacedOrGone : CorruptProbeVerdict::deleted;
}

QCoro::Task<std::optional<CoreReadHandle>> handleCorruptBin(StatePtr s, qint64 id, QString binPath,
                                                            QByteArray bytes, QString label,
                                                            qint64 readStamp, OwnerCheck ownerCheck,
                                                            bool retryOnReplace,
                                                            std::optional<CoreCarrier> carrier) {
  auto probing = deleteCorruptIfUnchanged(s, binPath, bytes, label, id);
  const CorruptProbeVerdict verdict = co_await std::move(probing);
  if (verdict == CorruptProbeVerdict::replacedOrGone && retryOnReplace) {
    appLog(QStringLiteral("[secure-store] %1 已被替换 —— 重读一次新内容").arg(label));
    auto again = prepareRead(s, id, false, readStamp, ownerCheck, false, carrier);
    co_return co_await std::move(again);
  }
  auto legacy = readLegacyForCore(s, id);
  std::optional<CoreReadHandle> handle = co_await std::move(legacy);
  if (verdict == CorruptProbeVerdict::probeFailed && !handle)
    throw FileSystemError(QStringLiteral(".bin 解密失败且删除前探测也失败 —— 拒绝盲删,"
                                         "本次启动如实报错而不是静默进入空节点首页"),
                          binPath);
  co_return handle;
}

enum class Corrupt { none, auth, format };

QCoro::Task<std::optional<CoreReadHandle>> prepareRead(StatePtr s, qint64 id, bool allowVault,
                                                       qint64 readStamp, OwnerCheck ownerCheck,
                                                       bool retryOnReplace,
                                                       std::optional<CoreCarrier> carrier) {
  auto record = [s, id](const ReadyHandle& handle) {
    s->reads.recordHandle(id, CoreReadHandle{handle});
  };
  std::optional<ReadTake> take;
  if (allowVault && carrier && s->coordinator->isVaultReadAdmitted(carrier)) {
    ReadTake t = s->ready->takeForRead(id, readStamp, *carrier, ownerCheck, record);
    if (t.kind == VaultReadyTakeKind::hit && t.handle) co_return CoreReadHandle{*t.handle};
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
    if (!s->coordinator->registry().isMutating(id)) {
      auto ops = currentFileOps();
      auto mending = runOnWorker([ops, binPath] { return restoreFromBackupSync(*ops, binPath); });
      co_await std::move(mending);
    }
    auto reading = readStoreFile(s->reader, binPath);
    bytes = co_await std::move(reading);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure && !bytes) {
    auto legacy = readLegacyForCore(s, id);
    co_return co_await std::move(legacy);
  }

  std::optional<CoreReadHandle> answer;
  bool inlineRan = false;
  try {
    if (failure) std::rethrow_exception(failure);
    auto keying = loadDataKey(s->identity);
    const std::shared_ptr<SecretBytes> key = co_await std::move(keying);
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
      const Budget budget = Budget::fromNow(kProfileReadBudget);
      auto listing = listColdSidecars(id, binPath, bin, keyCopy(), budget);
      std::optional<PackMaterial> cold = co_await std::move(listing);
      if (!cold) {
        auto leg = ReadyPackProduction::runDirectStage(
            s->ready, DirectStageRequest{*take, bin, keyCopy(), budget, *carrier, onPack,
                                         ownerCheck, record});
        direct = co_await std::move(leg);
        if (direct->lifecycle == VaultDirectLifecycle::ownerLost)
          throw HandoffOwnerLostException(QStringLiteral("prepareForCoreRead.direct#%1").arg(id));
        if (direct->lifecycle == VaultDirectLifecycle::settled) {
          if (direct->settled == VaultDirectSettledKind::ready && direct->handle)
            co_return CoreReadHandle{*direct->handle};
          if (direct->settled == VaultDirectSettledKind::binAuthCorrupt)
            throw CryptoAuthenticationError("AES-GCM decryption failed");
          if (direct->settled == VaultDirectSettledKind::binFormatCorrupt)
            throw CryptoFormatError(
                (direct->detail.isEmpty() ? QStringLiteral("format") : direct->detail)
                    .toStdString());
        }
      } else {
        auto leg = ReadyPackProduction::hydrateFromSidecar(
            s->ready, budget, *carrier, std::move(*cold), ownerCheck, record, take->slot);
        const HydrateResult hydrated = co_await std::move(leg);
        if (hydrated.kind == VaultReadyHydrateKind::ready && hydrated.handle)
          co_return CoreReadHandle{*hydrated.handle};
        if (hydrated.kind == VaultReadyHydrateKind::ownerLost)
          throw HandoffOwnerLostException(QStringLiteral("prepareForCoreRead.hydrate#%1").arg(id));
      }
    }

    auto opening = runOnWorker([bin, key = keyCopy()] {
      struct Wipe {
        std::shared_ptr<SecretBytes> k;
        ~Wipe() { k->clear(); }
      } wipe{key};
      return std::make_shared<SecretBytes>(crypto::openAesGcm(bin, *key));
    });
    plaintext = co_await std::move(opening);

    if (direct &&
        direct->failure == VaultDirectInfrastructureFailureKind::stageTaskFailedAfterRawSettled &&
        take) {
      inlineRan = true;
      auto recovering = ReadyPackProduction::inlineSealedRecovery(
          s->ready, Budget::fromNow(kProfileReadBudget), *carrier, onPack, ownerCheck, plaintext,
          record, take->slot);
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
    if (ownerCheck && !ownerCheck())
      throw HandoffOwnerLostException(QStringLiteral("prepareForCoreRead.beforeWrite#%1").arg(id));
    s->reads.recordHandle(id, CoreReadHandle{PathHandle{file}});
    std::exception_ptr writeFailure;
    try {
      auto writing = writeManagedTempBounded(
          file, QByteArray(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
      co_await std::move(writing);
    } catch (...) {
      writeFailure = std::current_exception();
    }
    if (writeFailure) {
      auto deleting = deleteManagedTemp(file);
      co_await std::move(deleting);
      s->reads.forgetHandle(id);
      std::rethrow_exception(writeFailure);
    }
    if (ownerCheck && !ownerCheck()) {
      auto deleting = deleteManagedTemp(file);
      co_await std::move(deleting);
      s->reads.forgetHandle(id);
      throw HandoffOwnerLostException(QStringLiteral("prepareForCoreRead.afterWrite#%1").arg(id));
    }
    if (take && !inlineRan)
      ReadyPackProduction::producePackOnly(s->ready, bin, keyCopy(), ownerCheck,
                                           std::make_shared<SecretBytes>(plaintext->clone()), id,
                                           take->slot);
    plaintext->clear();
    answer = CoreReadHandle{PathHandle{file}};
  } catch (const HandoffOwnerLostException&) {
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
    const QString label = (corrupt == Corrupt::auth ? QStringLiteral("bin/decrypt#")
                                                    : QStringLiteral("bin/format#")) +
                          QString::number(id);
    auto handling = handleCorruptBin(s, id, binPath, bytes.value_or(QByteArray()), label, readStamp,
                                     ownerCheck, retryOnReplace, carrier);
    co_return co_await std::move(handling);
  }
  appLog(QStringLiteral("[secure-store] prepareForCoreRead 失败,退 legacy profileId=%1: %2")
             .arg(id)
             .arg(errorText(failure)),
         LogLevel::warning);
  s->tracker->report(LocalStorageSite::prepareRead, failure, binPath);
  auto legacy = readLegacyForCore(s, id);
  co_return co_await std::move(legacy);
}

// Waits at most `limit` for the delete; true when the file is gone.
QCoro::Task<bool> boundedDelete(QString path, milliseconds limit) {
  if (isManagedTempName(path)) {
    auto deleting = deleteManagedTemp(path, limit);
    co_return co_await std::move(deleting);
  }
  if (limit.count() <= 0) co_return false;
  auto ops = currentFileOps();
  auto raced = onWorkerWithin(limit, [ops, path] { deleteIfExistsSync(*ops, path, false); });
  const BudgetResult<void> r = co_await std::move(raced);
  if (!r.ok())
    appLog(QStringLiteral("[secure-store] transient delete not confirmed path=%1: %2")
               .arg(path, r.timedOut() ? QStringLiteral("timed out") : r.errorMessage),
           LogLevel::warning);
  co_return r.ok();
}

}  // namespace

QCoro::Task<std::optional<CoreReadHandle>> SecureProfileStore::prepareForCoreRead(
    std::optional<qint64> id, qint64 readStamp, std::function<bool()> ownerCheck,
    std::optional<CoreCarrier> carrier, bool allowVault) {
  if (!id) co_return std::nullopt;
  auto s = state_;
  auto reading = prepareRead(s, *id, allowVault, readStamp, ownerCheck, true, carrier);
  std::optional<CoreReadHandle> handle = co_await std::move(reading);
  if (handle) s->tracker->resolve(LocalStorageSite::prepareRead);
  co_return handle;
}

QCoro::Task<std::optional<QString>> SecureProfileStore::probeLegacyYaml(qint64 id) {
  return probeLegacy(state_, id);
}

QCoro::Task<CorruptProbeVerdict> SecureProfileStore::deleteCorruptBinIfUnchanged(
    QString file, std::optional<QByteArray> bytesRead, QString label, std::optional<qint64> id) {
  return deleteCorruptIfUnchanged(state_, std::move(file), std::move(bytesRead), std::move(label),
                                  id);
}

QCoro::Task<bool> SecureProfileStore::deleteTransientFile(QString path) {
  auto s = state_;
  if (!isManagedTempName(path) && !s->isActiveHandoffSource(path)) co_return false;
  auto deleting = boundedDelete(path, managed_temp::kDeleteLimit);
  const bool deleted = co_await std::move(deleting);
  s->reads.noteDeleted(path, deleted);
  co_return deleted;
}

void SecureProfileStore::retireStalePayload(const CoreReadHandle& handle) {
  const ReadyHandle* ready = handle.ready();
  if (!ready) return;
  auto run = [](SecureProfileStore* store, QString path) -> QCoro::Task<> {
    try {
      auto deleting = store->deleteTransientFile(path);
      co_await std::move(deleting);
    } catch (...) {
      appLog(QStringLiteral("[vault] 陈旧载荷退役失败(sweep 兜底): ") +
                 errorText(std::current_exception()),
             LogLevel::warning);
    }
  };
  // deleteTransientFile reads the store only before its first suspension.
  run(this, ready->handoffPath);
}

QCoro::Task<> SecureProfileStore::cleanupTransientFiles(std::optional<qint64> id) {
  auto s = state_;
  const Budget budget = Budget::fromNow(kTransientCleanupBudget);
  try {
    QStringList work = s->reads.takeRetryWork();
    std::optional<CoreReadHandle> handle;
    if (id) {
      handle = s->reads.takeHandle(*id);
      if (handle) work.removeAll(handle->path());
      if (s->reads.dropLegacyClaim(*id)) s->legacy->releaseReader(*id);
      if (s->legacy->retirementOwed(*id))
        appLog(QStringLiteral("[secure-store] legacy 退役凭证保留到下一次已验证服务器刷新 "
                              "profile=%1")
                   .arg(*id));
    }
    if (handle) {
      const QString path = handle->path();
      const bool ours = handle->isReady() || isManagedTempName(path);
      if (ours) {
        auto deleting =
            boundedDelete(path, std::min(budget.remaining(), managed_temp::kDeleteLimit));
        const bool deleted = co_await std::move(deleting);
        s->reads.noteDeleted(path, deleted);
      }
    }
    for (qsizetype i = 0; i < work.size(); ++i) {
      if (budget.expired()) {
        const qsizetype left = work.size() - i;
        for (qsizetype j = i; j < work.size(); ++j) s->reads.noteDeleted(work[j], false);
        appLog(QStringLiteral("[secure-store] apply-finally 临时明文清理总预算耗尽 budget=%1 "
                              "skipped=%2;留给启动清扫")
                   .arg(formatDuration(kTransientCleanupBudget))
                   .arg(left),
               LogLevel::warning);
        break;
      }
      auto deleting =
          boundedDelete(work[i], std::min(budget.remaining(), managed_temp::kDeleteLimit));
      const bool deleted = co_await std::move(deleting);
      s->reads.noteDeleted(work[i], deleted);
    }
  } catch (...) {
    appLog(QStringLiteral("[secure-store] cleanupTransientFiles 失败 profile=%1: %2")
               .arg(id ? QString::number(*id) : QStringLiteral("null"))
               .arg(errorText(std::current_exception())),
           LogLevel::warning);
  }
}

}  // namespace quorvex
