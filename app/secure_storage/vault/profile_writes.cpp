/*
 * Carries a configuration from plaintext to an encrypted file: content gate, validation through
 * the vault or from plaintext, sealing with the data key, then the replace. Ownership of the write
 * is asked again around the suspensions, because another writer may take over while a coroutine
 * waits. Up to the commit a lost owner ends the save with an exception; once the main file is
 * replaced it only skips the sidecar. The main save and the profile delete run inside the
 * registry's mutation window, while the raw answer file is written and deleted without one.
 */
#include "secure_storage/vault/profile_writes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>

#include "foundation/async/worker.h"
#include "foundation/files/backup_file.h"
#include "foundation/files/managed_temp.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/crypto/installation_identity.h"
#include "secure_storage/storage_log.h"
#include "secure_storage/vault/core_vault_link.h"
#include "secure_storage/vault/legacy_plaintext.h"
#include "secure_storage/vault/profile_files.h"
#include "secure_storage/vault/profile_readability.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "secure_storage/vault/ready_sidecar.h"
#include "secure_storage/vault/store_io.h"
#include "secure_storage/vault/vault_persistent.h"
#include "secure_storage/vault/vault_validation.h"

namespace quorvex {

namespace {

// The step text ends in '#', so "save.beforeWrite#" with id 7 gives the scope
// "save.beforeWrite#7".
void requireOwner(const WriteOwner& owner, const QString& step, qint64 id) {
  if (!owner.check()) throw ProfileWriteOwnerLostException(step + QString::number(id));
}

QByteArray plainCopy(const SecretBytes& plain) {
  return QByteArray(reinterpret_cast<const char*>(plain.data()), plain.size());
}

// The text behind a descriptor that has no name, read by the core through
// this process's descriptor folder: a crash leaves nothing of it on disk.
class UnnamedText {
 public:
  // A write may take fewer bytes than offered: with 10000 left and 4096 written, the loop goes on
  // with 5904. An interrupted write is repeated. Any other failure closes the descriptor, so ok()
  // turns false and the caller uses a named file instead of validating a truncated text. An empty
  // text writes nothing and still counts as ok.
  explicit UnnamedText(const SecretBytes& plain) : fd_(::memfd_create("quorvex-validate", MFD_CLOEXEC)) {
    const char* at = reinterpret_cast<const char*>(plain.data());
    size_t left = plain.size();
    while (fd_ >= 0 && left > 0) {
      const ssize_t n = ::write(fd_, at, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close();
        break;
      }
      at += n;
      left -= size_t(n);
    }
  }
  ~UnnamedText() { close(); }
  UnnamedText(const UnnamedText&) = delete;
  UnnamedText& operator=(const UnnamedText&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Gives for example "/proc/4321/fd/17". Opening that path makes a new open file starting at
  // offset 0, so the position left by the writes does not matter. The path works only while this
  // object lives.
  QString path() const { return QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(fd_); }

 private:
  // Resetting to -1 makes a second call harmless: the destructor runs after a failed write too,
  // and by then the number could belong to another file.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

QCoro::Task<> runPlaintextValidation(std::shared_ptr<SecretBytes> plain, qint64 id, QString cid,
                                     WriteOwner owner, int attempts) {
  requireOwner(owner, QStringLiteral("save.beforeWrite#"), id);
  // Has to stay alive across the co_await below, since its destructor closes the descriptor the
  // core reads from.
  const UnnamedText unnamed(*plain);
  if (unnamed.ok()) {
    auto validating = validateWithRetry(unnamed.path(), cid, attempts);
    const QString answer = co_await std::move(validating);
    // A non-empty answer is the core's reason for refusing the configuration; an empty one means
    // it passed.
    if (!answer.isEmpty()) throw ProfileFormatException(answer);
    co_return;
  }
  // No such descriptor here: a named file in the managed folder, removed
  // after, and by the next start's sweep should this process die first.
  auto naming = newManagedTempPath();
  const QString file = co_await std::move(naming);
  // Asked again because finding the path suspended; no plaintext reaches the disk for a writer
  // that has lost the profile meanwhile.
  requireOwner(owner, QStringLiteral("save.beforeWrite#"), id);
  // co_await is not allowed inside a catch block. The failure is therefore stored, the plaintext
  // file deleted, and the failure rethrown last, so the delete runs after success, refusal and
  // lost ownership alike.
  std::exception_ptr failure;
  try {
    auto writing = writeManagedTempBounded(file, plainCopy(*plain));
    co_await std::move(writing);
    requireOwner(owner, QStringLiteral("save.afterWrite#"), id);
    auto validating = validateWithRetry(file, cid, attempts);
    const QString answer = co_await std::move(validating);
    if (!answer.isEmpty()) throw ProfileFormatException(answer);
  } catch (...) {
    failure = std::current_exception();
  }
  auto deleting = deleteManagedTemp(file);
  co_await std::move(deleting);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

// Returning normally means that plaintext validation may go ahead; refusal is an exception. With
// any policy other than the preserving one it returns at once, without probing.
QCoro::Task<> ProfileWrites::applyValidationFallback(Self self, qint64 id, QString cid,
                                                     WriteOwner owner,
                                                     SaveValidationFallbackPolicy policy) {
  if (policy != SaveValidationFallbackPolicy::preserveVerifiedEncryptedLastGood) co_return;
  requireOwner(owner, QStringLiteral("save.beforeLastGoodProbe#"), id);
  auto probing = ProfileReadabilityProbe::probeEncryptedLastGood(self->probes_, id);
  const ProfileReadability readability = co_await std::move(probing);
  requireOwner(owner, QStringLiteral("save.afterLastGoodProbe#"), id);
  // Only a proven usable last-good blocks the plaintext leg. Any other probe result lets it
  // continue, so that a profile with nothing readable can still be created or repaired.
  if (readability == ProfileReadability::usable) {
    appLog(QStringLiteral("[secure-store] 安全校验载荷不可用，拒绝明文校验回落并保留已验证的加密 "
                          "last-good profileId=%1 cid=%2")
               .arg(id)
               .arg(cid),
           LogLevel::warning);
    throw SecureProfileValidationUnavailableException(id);
  }
  appLog(QStringLiteral("[secure-store] 加密 last-good 未被证明可用(%1)，保留建档/修复兼容校验腿 "
                        "profileId=%2 cid=%3")
             .arg(memberName(readability))
             .arg(id)
             .arg(cid),
         LogLevel::warning);
}

// Everything that can refuse the new configuration comes before the commit, so a refused save
// leaves the main file as it was. From the replace on, trouble with the sidecar is logged and the
// save still succeeds.
QCoro::Task<> ProfileWrites::save(Self self, qint64 id, std::shared_ptr<SecretBytes> plain,
                                  QString cid, WriteOwner owner, bool retireLegacy,
                                  SaveValidationFallbackPolicy policy) {
  const qsizetype size = plain->size();
  // 1. Content gate, off the UI thread.
  auto gating = runOnWorker([plain] {
    QString text = QString::fromUtf8(plain->view());
    ManagedContentCheck verdict = checkManagedContent(text);
    // The decoded string is a second copy of the plaintext, so it is wiped on the worker before
    // the verdict is returned.
    wipeString(text);
    return verdict;
  });
  const ManagedContentCheck gate = co_await std::move(gating);
  // Undecidable is not a refusal: it is logged and the core's validation decides. Only a proven
  // lack of remote nodes stops the save here.
  if (gate.verdict == ManagedConfigVerdict::undecidable) {
    appLog(QStringLiteral("[secure-store] 托管订阅内容门无法判定(交给 core 的 validateConfig) "
                          "profileId=%1 cid=%2 bytes=%3 errorType=%4")
               .arg(id)
               .arg(cid)
               .arg(size)
               .arg(gate.detail),
           LogLevel::warning);
  } else if (gate.verdict == ManagedConfigVerdict::noRemoteNodes) {
    appLog(QStringLiteral("[secure-store] 托管订阅内容门拒绝落盘(证明不出任何远端线路) "
                          "profileId=%1 cid=%2 bytes=%3 detail=%4 —— 保留上一份可用配置")
               .arg(id)
               .arg(cid)
               .arg(size)
               .arg(gate.detail),
           LogLevel::warning);
    // Only a profile written before has a working configuration to keep.
    auto locating = profilesFolderPath();
    const bool kept = QFileInfo::exists(profileBinPath(co_await std::move(locating), id));
    throw ProfileFormatException(
        kept ? localizedMessage(
                   QStringLiteral("The subscription has no usable nodes; the previous working configuration was kept"),
                   QStringLiteral("storageNoUsableNodes"))
             : localizedMessage(QStringLiteral("The subscription has no usable nodes"),
                                QStringLiteral("storageNoUsableNodesFirst")));
  }

  // 2-4. Validation.
  PackMaterial validated;
  // Covers the exits by exception between here and the explicit wipe below, where the validated
  // pack would otherwise keep its key text and cipher.
  struct Wipe {
    PackMaterial& pack;
    ~Wipe() { pack.wipe(); }
  } wipeValidated{validated};
  // The callback stores the pack the core has validated, so the sidecar can later be made from
  // that same pack. It writes into this frame by reference, which works because the frame waits
  // for the leg to finish.
  auto vaultLeg = VaultValidation::validateThroughVault(
      self->validation_, plain, cid, owner,
      [&validated](std::shared_ptr<SecretBytes> cipher, QString keyText) {
        validated.cipher = std::move(cipher);
        validated.keyText = std::move(keyText);
      });
  const VaultSaveValidationOutcome outcome = co_await std::move(vaultLeg);
  if (outcome != VaultSaveValidationOutcome::passed) {
    auto fallback = applyValidationFallback(self, id, cid, owner, policy);
    co_await std::move(fallback);
    // The plaintext leg gets two attempts after fullPathFallback and one after any other outcome
    // that did not pass.
    auto checking = runPlaintextValidation(
        plain, id, cid, owner, outcome == VaultSaveValidationOutcome::fullPathFallback ? 2 : 1);
    co_await std::move(checking);
  }

  // 5-7. Encrypt, and bind the validated pack to the new ciphertext.
  auto keying = loadDataKey(self->identity_);
  const std::shared_ptr<SecretBytes> key = co_await std::move(keying);
  // Sealed before the sidecar is encoded, because both the sidecar's content and its file name are
  // derived from this exact ciphertext. Sealing again later would break that binding.
  const QByteArray mainCipher = crypto::sealAesGcm(plain->view(), *key);
  std::shared_ptr<SecretBytes> sidecar;
  if (validated.cipher && !validated.cipher->empty()) {
    // Without a sidecar the configuration is still complete, so a failure here leaves the pointer
    // null and the commit writes the main file alone.
    try {
      sidecar = std::make_shared<SecretBytes>(
          encodeVaultSidecar(mainCipher, *key, *validated.cipher, validated.keyText, id));
    } catch (...) {
      appLog(QStringLiteral("[vault-persistent] sidecar 编码失败，保留主配置保存并回现役读腿 "
                            "profileId=%1: %2")
                 .arg(id)
                 .arg(errorText(std::current_exception())),
             LogLevel::warning);
    }
  }
  validated.wipe();
  key->clear();

  // 8-12. Commit inside the mutation window.
  requireOwner(owner, QStringLiteral("save.beforeCommit#"), id);
  auto locating = profilesFolderPath();
  const QString folder = co_await std::move(locating);
  const QString binPath = profileBinPath(folder, id);
  auto committing = runInMutationWindow(
      self->registry_, id, QString::fromLatin1(kMutationScopeMainBinSave),
      [binPath, mainCipher, sidecar, folder, id, owner]() -> QCoro::Task<> {
        // The sidecar bytes are cleared however the window ends: committed, skipped, timed out or
        // thrown.
        struct WipeSidecar {
          const std::shared_ptr<SecretBytes>& bytes;
          ~WipeSidecar() {
            if (bytes) bytes->clear();
          }
        } wipeSidecar{sidecar};
        // The main file goes first. A sidecar published before it would be bound to a ciphertext
        // that is not yet on disk.
        auto replacing = writeFileWithBackup(binPath, mainCipher);
        co_await std::move(replacing);
        // The main file is already replaced here, so a lost owner ends the window quietly instead
        // of failing a save that has taken effect.
        if (!sidecar || !owner.check()) co_return;
        const QString readyPath = newReadySidecarPath(folder, id, mainCipher);
        const qsizetype sidecarSize = sidecar->size();
        try {
          auto publishing = commitSidecar(Budget::fromNow(kSidecarCommitBudget), sidecar, readyPath,
                                          id, owner.isStillOwner);
          if (co_await std::move(publishing)) {
            appLog(QStringLiteral("[vault-persistent] ready sidecar committed profileId=%1 "
                                  "cipher=%2B")
                       .arg(id)
                       .arg(sidecarSize));
          } else {
            appLog(QStringLiteral("[vault-persistent] sidecar 未在预算内提交，主 .bin 已成功；"
                                  "冷读回现役腿 profileId=%1 path=%2")
                       .arg(id)
                       .arg(QFileInfo(readyPath).fileName()),
                   LogLevel::warning);
          }
        } catch (...) {
          appLog(QStringLiteral("[vault-persistent] sidecar 写入失败，主 .bin 已提交；冷读回现役腿 "
                                "profileId=%1: %2")
                     .arg(id)
                     .arg(errorText(std::current_exception())),
                 LogLevel::warning);
        }
      });
  co_await std::move(committing);

  // 13. Legacy plaintext retirement.
  if (retireLegacy && !self->identity_->installationIdCreatedThisRun()) {
    auto retiring = self->legacy_->coordinateLegacyRetire(id, legacyYamlPath(folder, id));
    co_await std::move(retiring);
  }
}

// Seals the raw answer with the same data key as the main file, but runs no gate or validation and
// makes no sidecar. The caller's plaintext is cleared before the file is written, so it cannot be
// used again after this call.
QCoro::Task<> ProfileWrites::saveRaw(Self self, qint64 id, std::shared_ptr<SecretBytes> plain) {
  auto keying = loadDataKey(self->identity_);
  const std::shared_ptr<SecretBytes> key = co_await std::move(keying);
  const QByteArray sealed = crypto::sealAesGcm(plain->view(), *key);
  key->clear();
  plain->clear();
  auto locating = profilesFolderPath();
  const QString folder = co_await std::move(locating);
  auto replacing = writeFileWithBackup(profileRawBinPath(folder, id), sealed);
  co_await std::move(replacing);
}

QCoro::Task<> ProfileWrites::deleteRaw(qint64 id) {
  auto locating = profilesFolderPath();
  const QString folder = co_await std::move(locating);
  const QString raw = profileRawBinPath(folder, id);
  auto ops = currentFileOps();
  // The temporary and backup names are deleted as well, so the raw answer is not left behind under
  // one of them.
  auto deleting = runOnWorker([ops, raw] {
    deleteTolerantSync(*ops, raw);
    deleteTolerantSync(*ops, raw + QStringLiteral(".tmp"));
    deleteTolerantSync(*ops, raw + QStringLiteral(".bak"));
  });
  co_await std::move(deleting);
}

QCoro::Task<> ProfileWrites::deleteFiles(Self self, qint64 id) {
  auto locating = profilesFolderPath();
  const QString folder = co_await std::move(locating);
  // A coroutine lambda reads its captures from the closure, not from its own frame, and folder and
  // id are needed again after the first suspension. The closure therefore has to outlive the whole
  // run.
  auto deleting = [folder, id]() -> QCoro::Task<> {
    auto ops = currentFileOps();
    auto files = runOnWorker([ops, folder, id] {
      // Two files with three suffixes each make six deletes, for example "", ".tmp" and ".bak" of
      // the main file.
      for (const QString& file : {profileBinPath(folder, id), profileRawBinPath(folder, id)})
        for (const char* suffix : {"", ".tmp", ".bak"})
          deleteTolerantSync(*ops, file + QLatin1String(suffix));
    });
    co_await std::move(files);
    auto sweeping = sweepProfileSidecars(folder, id);
    co_await std::move(sweeping);
  };
  auto windowed = runInMutationWindow(self->registry_, id,
                                      QString::fromLatin1(kMutationScopeProfileDelete), deleting);
  co_await std::move(windowed);
}

}  // namespace quorvex
