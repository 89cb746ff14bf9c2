#pragma once
// The secure profile store: every profile's configuration is kept only
// encrypted ("<id>.bin" under the local data key) and is handed to the core
// as a sealed pack with its key record whenever the running core reads
// vault packs, otherwise as a short-lived managed plaintext copy.
//
// Saving: content gate, validation by the core (from a sealed pack, or from
// a managed plaintext file when it must), encryption, a replace that keeps
// the old file until the new one is in place, a ready sidecar of what the
// core validated, then retirement of the legacy "<id>.yaml".
//
//   auto& store = AppContext::current().service<SecureProfileStore>();
//   auto saving = store.saveProfile(id, yaml, cid, owner, true,
//                                   SaveValidationFallbackPolicy::preserveVerifiedEncryptedLastGood);
//   co_await std::move(saving);
//
// Reading for the core (configuration building), and the clean-up when the
// apply that used the handle has ended:
//
//   auto reading = store.prepareForCoreRead(id, stamp, ownerCheck, carrier);
//   std::optional<CoreReadHandle> handle = co_await std::move(reading);
//   ...
//   auto cleaning = store.cleanupTransientFiles(id);
//   co_await std::move(cleaning);
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/owner_lock.h"
#include "foundation/json/enum_desc.h"
#include "models/enums/profiles_enums.h"
#include "models/enums/secure_storage_enums.h"
#include "secure_storage/vault/core_read_handle.h"
#include "secure_storage/vault/legacy_plaintext.h"

namespace quorvex {

class AppContext;
class ProfileBackgroundJobs;
class ProfileCoreRead;
class ProfileOwnerLock;
class ProfileReadabilityProbe;
class ProfileWrites;
class ReadBookkeeping;
class ReadyPackProduction;
class TransientCleanup;
class VaultReadCoordinator;

QV_MODULE_ENUM(CorruptProbeVerdict, deleted, probeFailed, replacedOrGone);
QV_MODULE_ENUM(VaultSaveValidationOutcome, fullPathFallback, passed, singlePathFallback);

inline constexpr std::chrono::milliseconds kProfileReadBudget{1500};
inline constexpr std::chrono::milliseconds kTransientCleanupBudget{3000};
inline constexpr int kTransientRetryLimit = 4;
inline constexpr qsizetype kDirectCipherLimit = 4'194'304;
inline constexpr qsizetype kInlinePackRawLimit = 1'048'576;

// The caller's proof that it still owns the profile write.
struct WriteOwner {
  std::function<bool()> isStillOwner;
  bool check() const { return !isStillOwner || isStillOwner(); }
};

struct ManagedContentCheck {
  ManagedConfigVerdict verdict = ManagedConfigVerdict::undecidable;
  QString detail;
  bool operator==(const ManagedContentCheck&) const = default;
};

// The content gate: does the configuration prove at least one remote line?
ManagedContentCheck checkManagedContent(const QString& text);

class SecureProfileStore {
 public:
  explicit SecureProfileStore(AppContext& context);
  ~SecureProfileStore();
  SecureProfileStore(const SecureProfileStore&) = delete;
  SecureProfileStore& operator=(const SecureProfileStore&) = delete;

  // --- saving (under the profile owner lock) ---
  QCoro::Task<> saveProfile(qint64 id, QByteArray bytes, QString cid, WriteOwner owner,
                            bool retireLegacy, SaveValidationFallbackPolicy policy,
                            const OwnerToken* parent = nullptr);
  QCoro::Task<> saveProfileRaw(qint64 id, QByteArray bytes, const OwnerToken* parent = nullptr);
  QCoro::Task<> deleteProfileRaw(qint64 id, const OwnerToken* parent = nullptr);
  // Deletes "<id>.bin" and the raw answer file, each with its ".tmp" and
  // ".bak", then the profile's persistent sidecars; as "delete#<id>" under
  // the profile owner lock, inside the mutation window "profile-delete"
  // (which retires a pack published for the profile). Missing files are
  // fine; any other failure propagates once the window is closed.
  QCoro::Task<> deleteProfileFiles(qint64 id, const OwnerToken* parent = nullptr);

  // --- reading for the core ---
  // Nothing when the profile has no stored configuration (or no id).
  QCoro::Task<std::optional<CoreReadHandle>> prepareForCoreRead(std::optional<qint64> id,
                                                                qint64 readStamp,
                                                                std::function<bool()> ownerCheck,
                                                                std::optional<CoreCarrier> carrier,
                                                                bool allowVault = true);
  // Never fails.
  QCoro::Task<> cleanupTransientFiles(std::optional<qint64> id);
  // Deletes a managed temporary file or an active handoff source; anything
  // else is left alone. True when deleted.
  QCoro::Task<bool> deleteTransientFile(QString path);
  void retireStalePayload(const CoreReadHandle& handle);
  QCoro::Task<std::optional<QString>> probeLegacyYaml(qint64 id);
  // Deletes `file` only when it still holds exactly `bytesRead`.
  QCoro::Task<CorruptProbeVerdict> deleteCorruptBinIfUnchanged(QString file,
                                                               std::optional<QByteArray> bytesRead,
                                                               QString label,
                                                               std::optional<qint64> id = {});

  // --- readability probes ---
  QCoro::Task<ProfileReadability> probeEncryptedLastGood(qint64 id);
  QCoro::Task<ProfileReadability> probeProfileReadability(qint64 id);
  QCoro::Task<bool> isStoredProfileReadable(std::optional<qint64> id);

  // --- bookkeeping ---
  bool isActiveHandoffSource(const QString& path) const;
  ActiveSourceTest activeSourceTest() const;
  std::optional<CoreReadHandle> liveHandle(qint64 id) const;
  int retrySetSize() const;
  // Jobs still running on their own (backfills, clones, late cleanups).
  int pendingBackgroundJobs() const;

 private:
  // Process-wide services, resolved once.
  VaultReadCoordinator* coordinator_ = nullptr;
  ProfileOwnerLock* owner_ = nullptr;
  ProfileBackgroundJobs* jobs_ = nullptr;
  // The legs, each given only what it uses; shared with their coroutines.
  std::shared_ptr<ReadBookkeeping> reads_;
  std::shared_ptr<ProfileReadabilityProbe> probes_;
  std::shared_ptr<ReadyPackProduction> ready_;
  std::shared_ptr<ProfileWrites> writes_;
  std::shared_ptr<ProfileCoreRead> read_;
  std::shared_ptr<TransientCleanup> cleanup_;
};

}  // namespace quorvex
