#include "secure_storage/vault/secure_profile_store.h"

#include <yaml-cpp/yaml.h>

#include <typeinfo>

#include "foundation/app_context.h"
#include "foundation/files/local_storage_failure_tracker.h"
#include "secure_storage/crypto/installation_identity.h"
#include "secure_storage/storage_log.h"
#include "secure_storage/vault/core_vault_link.h"
#include "secure_storage/vault/handoff_file_side.h"
#include "secure_storage/vault/profile_background.h"
#include "secure_storage/vault/profile_core_read.h"
#include "secure_storage/vault/profile_files.h"
#include "secure_storage/vault/profile_owner_lock.h"
#include "secure_storage/vault/profile_readability.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "secure_storage/vault/profile_writes.h"
#include "secure_storage/vault/read_bookkeeping.h"
#include "secure_storage/vault/ready_pack_production.h"
#include "secure_storage/vault/transient_cleanup.h"
#include "secure_storage/vault/vault_validation.h"

namespace quorvex {

// ---------------------------------------------------------------------------
// Content gate

namespace {

bool isRemoteNodeEntry(const YAML::Node& entry) {
  if (!entry.IsMap()) return false;
  const YAML::Node type = entry["type"];
  if (!type || !type.IsScalar()) return false;
  const QString kind = QString::fromStdString(type.Scalar()).trimmed().toLower();
  static const QStringList local = {QStringLiteral("direct"), QStringLiteral("dns"),
                                    QStringLiteral("reject"), QStringLiteral("reject-drop"),
                                    QStringLiteral("pass"),   QStringLiteral("compatible")};
  return !local.contains(kind);
}

}  // namespace

ManagedContentCheck checkManagedContent(const QString& text) {
  if (text.trimmed().isEmpty())
    return {ManagedConfigVerdict::noRemoteNodes, QStringLiteral("blank")};
  YAML::Node root;
  try {
    std::string utf8 = text.toStdString();
    root = YAML::Load(utf8);
    std::fill(utf8.begin(), utf8.end(), '\0');
  } catch (const std::exception& e) {
    return {ManagedConfigVerdict::undecidable, exceptionTypeName(e)};
  }
  if (!root.IsMap())
    return {ManagedConfigVerdict::noRemoteNodes, QStringLiteral("top-level-not-map")};
  const YAML::Node& top = root;
  const YAML::Node proxies = top["proxies"];
  if (proxies && proxies.IsSequence()) {
    for (const YAML::Node& entry : proxies)
      if (isRemoteNodeEntry(entry)) return {ManagedConfigVerdict::hasRemoteNodes, QString()};
  }
  const YAML::Node providers = top["proxy-providers"];
  const bool hasProviders = providers && !providers.IsNull();
  return {ManagedConfigVerdict::noRemoteNodes,
          hasProviders ? QStringLiteral("provider-only") : QStringLiteral("no-proxies")};
}

// ---------------------------------------------------------------------------
// The store

SecureProfileStore::SecureProfileStore(AppContext& context) {
  // Resolved once, in this order: the context creates a service on first use.
  VaultReadCoordinator* coordinator = &context.service<VaultReadCoordinator>();
  HandoffFileSide* channel = &context.service<HandoffFileSide>();
  LegacyPlaintextIoCoordinator* legacy = &context.service<LegacyPlaintextIoCoordinator>();
  CoreVaultLink* link = &context.service<CoreVaultLink>();
  owner_ = &context.service<ProfileOwnerLock>();
  InstallationIdentity* identity = &context.service<InstallationIdentity>();
  jobs_ = &context.service<ProfileBackgroundJobs>();
  LocalStorageFailureTracker* tracker = &localStorageFailureTracker();
  ProfileFileReader* reader = &context.service<ProfileFileReader>();
  coordinator_ = coordinator;
  ReadyRegistry* registry = &coordinator->registry();

  auto reads = std::make_shared<ReadBookkeeping>();
  auto validation = std::make_shared<VaultValidation>(coordinator, channel, link);
  probes_ = std::make_shared<ProfileReadabilityProbe>(registry, reader, identity);
  ready_ = std::make_shared<ReadyPackProduction>(coordinator, channel, jobs_);
  writes_ = std::make_shared<ProfileWrites>(validation, probes_, identity, registry, legacy);
  read_ = std::make_shared<ProfileCoreRead>(coordinator, legacy, reader, identity, tracker, reads,
                                            ready_);
  cleanup_ = std::make_shared<TransientCleanup>(reads, legacy, channel, registry);
  reads_ = std::move(reads);

  auto& hooks = coordinator->hooks();
  hooks.deleteHandoffFile = [channel](const QString& path, const QString& tag) {
    channel->deleteBestEffort(path, tag);
  };
  hooks.currentCoreCarrier = [link] { return link->currentCoreCarrier(); };
  std::weak_ptr<ReadyPackProduction> weak = ready_;
  hooks.startSealedClone = [weak](ProducerToken token, ReadyPack consumed) {
    auto self = weak.lock();
    PackMaterial pack{consumed.cipher, consumed.keyRecord.key};
    wipeString(consumed.keyRecord.key);
    if (!self) {
      pack.wipe();
      return;
    }
    ReadyPackProduction::cloneConsumed(std::move(self), token, std::move(pack));
  };
}

SecureProfileStore::~SecureProfileStore() {
  // The coordinator may outlive the services these hooks reach.
  auto& hooks = coordinator_->hooks();
  hooks.startSealedClone = nullptr;
  hooks.deleteHandoffFile = nullptr;
  hooks.currentCoreCarrier = nullptr;
}

bool SecureProfileStore::isActiveHandoffSource(const QString& path) const {
  return cleanup_->isActiveHandoffSource(path);
}

ActiveSourceTest SecureProfileStore::activeSourceTest() const {
  std::weak_ptr<TransientCleanup> weak = cleanup_;
  return [weak](const QString& path) {
    auto cleanup = weak.lock();
    return cleanup && cleanup->isActiveHandoffSource(path);
  };
}

std::optional<CoreReadHandle> SecureProfileStore::liveHandle(qint64 id) const {
  return reads_->liveHandle(id);
}

int SecureProfileStore::retrySetSize() const {
  return reads_->retrySetSize();
}

int SecureProfileStore::pendingBackgroundJobs() const {
  return jobs_->pending();
}

// ---------------------------------------------------------------------------
// Saving

namespace {

// Waits for a save and wipes its plaintext whether the save succeeded or
// threw; the failure then goes on to the caller.
QCoro::Task<> awaitThenWipe(QCoro::Task<> saving, std::shared_ptr<SecretBytes> plain) {
  std::exception_ptr failure;
  try {
    co_await std::move(saving);
  } catch (...) {
    failure = std::current_exception();
  }
  plain->clear();
  if (failure) std::rethrow_exception(failure);
}
}  // namespace

QCoro::Task<> SecureProfileStore::saveProfile(qint64 id, QByteArray bytes, QString cid,
                                              WriteOwner owner, bool retireLegacy,
                                              SaveValidationFallbackPolicy policy,
                                              const OwnerToken* parent) {
  auto writes = writes_;
  auto plain = std::make_shared<SecretBytes>(SecretBytes::takeFrom(bytes));
  auto locked = owner_->runAsProfileOwner(QStringLiteral("save#%1").arg(id), parent,
                                          [writes, id, plain, cid, owner, retireLegacy, policy]() {
                                            return ProfileWrites::save(writes, id, plain, cid,
                                                                       owner, retireLegacy, policy);
                                          });
  auto wiping = awaitThenWipe(std::move(locked), std::move(plain));
  co_await std::move(wiping);
}

QCoro::Task<> SecureProfileStore::saveProfileRaw(qint64 id, QByteArray bytes,
                                                 const OwnerToken* parent) {
  auto writes = writes_;
  auto plain = std::make_shared<SecretBytes>(SecretBytes::takeFrom(bytes));
  auto locked = owner_->runAsProfileOwner(
      QStringLiteral("saveRaw#%1").arg(id), parent,
      [writes, id, plain]() { return ProfileWrites::saveRaw(writes, id, plain); });
  auto wiping = awaitThenWipe(std::move(locked), std::move(plain));
  co_await std::move(wiping);
}

QCoro::Task<> SecureProfileStore::deleteProfileRaw(qint64 id, const OwnerToken* parent) {
  auto locked = owner_->runAsProfileOwner(QStringLiteral("deleteRaw#%1").arg(id), parent,
                                          [id]() { return ProfileWrites::deleteRaw(id); });
  co_await std::move(locked);
}

QCoro::Task<> SecureProfileStore::deleteProfileFiles(qint64 id, const OwnerToken* parent) {
  auto writes = writes_;
  auto locked =
      owner_->runAsProfileOwner(QStringLiteral("delete#%1").arg(id), parent,
                                [writes, id]() { return ProfileWrites::deleteFiles(writes, id); });
  co_await std::move(locked);
}

QCoro::Task<ProfileReadability> SecureProfileStore::probeEncryptedLastGood(qint64 id) {
  return ProfileReadabilityProbe::probeEncryptedLastGood(probes_, id);
}

QCoro::Task<ProfileReadability> SecureProfileStore::probeProfileReadability(qint64 id) {
  return ProfileReadabilityProbe::probeProfileReadability(probes_, id);
}

QCoro::Task<bool> SecureProfileStore::isStoredProfileReadable(std::optional<qint64> id) {
  if (!id) co_return false;
  auto probing = ProfileReadabilityProbe::probeProfileReadability(probes_, *id);
  co_return co_await std::move(probing) != ProfileReadability::absentOrCorrupt;
}

// ---------------------------------------------------------------------------
// Reading for the core

QCoro::Task<std::optional<CoreReadHandle>> SecureProfileStore::prepareForCoreRead(
    std::optional<qint64> id, qint64 readStamp, std::function<bool()> ownerCheck,
    std::optional<CoreCarrier> carrier, bool allowVault) {
  return ProfileCoreRead::prepareForCoreRead(read_, id, readStamp, std::move(ownerCheck), carrier,
                                             allowVault);
}

QCoro::Task<std::optional<QString>> SecureProfileStore::probeLegacyYaml(qint64 id) {
  return ProfileCoreRead::probeLegacyYaml(id);
}

QCoro::Task<CorruptProbeVerdict> SecureProfileStore::deleteCorruptBinIfUnchanged(
    QString file, std::optional<QByteArray> bytesRead, QString label, std::optional<qint64> id) {
  return ProfileCoreRead::deleteCorruptBinIfUnchanged(read_, std::move(file), std::move(bytesRead),
                                                      std::move(label), id);
}

QCoro::Task<bool> SecureProfileStore::deleteTransientFile(QString path) {
  return TransientCleanup::deleteTransientFile(cleanup_, std::move(path));
}

void SecureProfileStore::retireStalePayload(const CoreReadHandle& handle) {
  TransientCleanup::retireStalePayload(cleanup_, handle);
}

QCoro::Task<> SecureProfileStore::cleanupTransientFiles(std::optional<qint64> id) {
  return TransientCleanup::cleanupTransientFiles(cleanup_, id);
}

}  // namespace quorvex
