#pragma once
// Ready sidecars "<id>.vault-<G>-ready-<R>": beside "<id>.bin", the sealed
// pack of exactly that version of the configuration (G is the hexadecimal
// nonce of "<id>.bin"), so a later read can serve the core from it without
// decrypting and packing again. The pack key is kept sealed under the local
// data key together with its binding to the profile and the generation.
//
// File (big-endian): "TDV2DR01", M (u32), P (u32), wrapped metadata (M bytes),
// pack cipher (P bytes). Metadata (58 bytes before wrapping): schema 1,
// format 1, profile id (i64), main nonce (12), P (u32), pack key (32).
#include <qcoro/qcorotask.h>

#include <QByteArrayView>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/budget.h"
#include "secure_storage/crypto/secret_bytes.h"

namespace quorvex {

inline constexpr qsizetype kSidecarMetaLength = 58;
inline constexpr qsizetype kSidecarWrappedMetaMax = 86;
inline constexpr qsizetype kSidecarHeaderLength = 16;
inline constexpr qsizetype kSidecarMaxLength = 16 + 86 + 1'048'604;
inline constexpr int kColdSidecarAttemptLimit = 8;
inline constexpr std::chrono::milliseconds kSidecarCommitBudget{1500};
inline const QString kVaultPersistentTag = QStringLiteral("[vault-persistent]");

// A pack read back from a sidecar (or handed to the backfill).
struct PackMaterial {
  std::shared_ptr<SecretBytes> cipher;
  QString keyText;
  void wipe();
};

// The 24 lower-case hex digits of the main ciphertext's nonce; throws
// VaultFormatError "main profile ciphertext too short" for a short file.
QString sidecarGeneration(QByteArrayView mainCipher);
// "<folder>/<id>.vault-<G>-ready-<32 hex>", a fresh name.
QString newReadySidecarPath(const QString& profilesFolder, qint64 id, QByteArrayView mainCipher);
// The candidate of a published name: "-ready-" becomes "-pending-". Throws
// ArgumentError (finalPath) for a name without "-ready-".
QString sidecarCandidatePath(const QString& readyPath);
// "<id>.vault-<G>-ready-<32 lower-case hex>" for this generation.
bool isCurrentReadySidecarName(const QString& baseName, qint64 id, const QString& generation);

SecretBytes encodeVaultSidecar(QByteArrayView mainCipher, const SecretBytes& dataKey,
                               const SecretBytes& packCipher, const QString& keyText,
                               qint64 profileId);
// Throws VaultFormatError with the failed check's text, or the crypto
// failure of unwrapping the metadata.
PackMaterial decodeVaultSidecar(QByteArrayView mainCipher, const SecretBytes& dataKey,
                                qint64 profileId, QByteArrayView file);

// Writes the sidecar as its candidate, renames it to `readyPath` and then
// deletes the profile's other sidecars, all within `budget`. Answers whether
// it was published; never throws. The bytes are zeroed on every path.
QCoro::Task<bool> commitSidecar(Budget budget, std::shared_ptr<SecretBytes> sidecarBytes,
                                QString readyPath, qint64 profileId,
                                std::function<bool()> ownerCheck);

// Deletes one sidecar file; absence is logged as such, failures are logged
// and swallowed. Waits at most 2 s.
QCoro::Task<> deleteSidecarFile(QString path, QString reason);

// A verified ready sidecar of the generation of `binBytes`, or nothing.
QCoro::Task<std::optional<PackMaterial>> listColdSidecars(qint64 profileId, QString binPath,
                                                          QByteArray binBytes,
                                                          std::shared_ptr<SecretBytes> dataKey,
                                                          Budget budget);

// Writes a sidecar for the generation of `binBytes` from a pack a read
// produced, under the profile owner lock; returns at once.
void scheduleVaultBackfill(QByteArray binBytes, std::shared_ptr<SecretBytes> dataKey,
                           std::function<bool()> ownerCheck, PackMaterial pack, qint64 profileId);

}  // namespace quorvex
