/*
 * Judges whether a profile can still be read, without handing out its content. probeBin restores
 * an interrupted replace, reads the encrypted file and tries to decrypt it; the two other probes
 * turn its answer into a verdict. One looks at the encrypted file alone, the other also accepts a
 * legacy yaml. Errors that prove nothing about the file give indeterminate, so damage and a
 * passing fault stay apart.
 */
#include "secure_storage/vault/profile_readability.h"

#include "foundation/async/worker.h"
#include "foundation/files/backup_file.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/storage_log.h"
#include "secure_storage/vault/profile_files.h"
#include "secure_storage/vault/ready_registry.h"
#include "secure_storage/vault/store_io.h"

namespace quorvex {

// Returns damage as a value, while failures to read the file or load the key leave as exceptions.
QCoro::Task<ProfileReadabilityProbe::BinProbe> ProfileReadabilityProbe::probeBin(
    Self self, qint64 id, QString* errorType) {
  auto locating = profilesFolderPath();
  const QString folder = co_await std::move(locating);
  const QString path = profileBinPath(folder, id);
  // The backup is not touched while the profile is being changed, since that change may still need
  // it.
  if (!self->registry_->isMutating(id)) {
    auto ops = currentFileOps();
    auto mending = runOnWorker([ops, path] { return restoreFromBackupSync(*ops, path); });
    co_await std::move(mending);
  }
  auto reading = readStoreFile(self->reader_, path);
  const std::optional<QByteArray> bytes = co_await std::move(reading);
  // Leaves before the key is loaded, so a missing key cannot hide that the file is simply absent.
  if (!bytes) co_return BinProbe::absent;
  auto keying = loadDataKey(self->identity_);
  const std::shared_ptr<SecretBytes> key = co_await std::move(keying);
  // Only the two crypto errors are turned into values on the worker; anything else is rethrown at
  // the await and ends as indeterminate in the callers.
  auto opening = runOnWorker([data = *bytes, key]() -> BinProbe {
    try {
      SecretBytes plain = crypto::openAesGcm(data, *key);
      return BinProbe::usable;
    } catch (const CryptoAuthenticationError&) {
      return BinProbe::authCorrupt;
    } catch (const CryptoFormatError&) {
      return BinProbe::formatCorrupt;
    }
  });
  const BinProbe probe = co_await std::move(opening);
  key->clear();
  if (errorType)
    *errorType = probe == BinProbe::authCorrupt ? QStringLiteral("CryptoAuthenticationError")
                                                : QStringLiteral("CryptoFormatError");
  co_return probe;
}

// Ignores the legacy yaml: a profile with only a plaintext file counts as absentOrCorrupt here but
// as usable in probeProfileReadability.
QCoro::Task<ProfileReadability> ProfileReadabilityProbe::probeEncryptedLastGood(Self self,
                                                                                qint64 id) {
  QString errorType;
  try {
    auto probing = probeBin(self, id, &errorType);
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
  // Reached after a caught exception, when neither readable nor damaged has been shown.
  co_return ProfileReadability::indeterminate;
}

// Damage to the encrypted file is logged but does not decide the verdict; the legacy yaml is
// checked next.
QCoro::Task<ProfileReadability> ProfileReadabilityProbe::probeProfileReadability(Self self,
                                                                                 qint64 id) {
  QString errorType;
  try {
    auto probing = probeBin(self, id, &errorType);
    const BinProbe probe = co_await std::move(probing);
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
    auto checking = runOnWorker([ops, legacy] { return ops->status(legacy).has_value(); });
    // The await binds before the conditional, so its result picks the verdict. Existence of the
    // yaml is enough; its content is not parsed.
    co_return co_await std::move(checking) ? ProfileReadability::usable
                                           : ProfileReadability::absentOrCorrupt;
  } catch (...) {
    appLog(QStringLiteral("[SecureProfileStore] profile %1 可读性判定不出结果(保守视为仍可用): %2")
               .arg(id)
               .arg(errorText(std::current_exception())),
           LogLevel::warning);
  }
  // A failed check must not pass for absentOrCorrupt, which would declare a perhaps intact profile
  // lost.
  co_return ProfileReadability::indeterminate;
}

}  // namespace quorvex
