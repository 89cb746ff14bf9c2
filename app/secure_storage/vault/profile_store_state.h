#pragma once
// Inside the secure profile store: its shared bookkeeping and the legs that
// save, validate and read. Coroutines hold the state by shared pointer, so
// none of them keeps the store object itself across a suspension.
#include <qcoro/qcorotask.h>

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/budget.h"
#include "models/enums/secure_storage_enums.h"
#include "secure_storage/crypto/sealed_pack.h"
#include "secure_storage/vault/core_read_handle.h"
#include "secure_storage/vault/profile_readability.h"
#include "secure_storage/vault/read_bookkeeping.h"
#include "secure_storage/vault/ready_pack_production.h"
#include "secure_storage/vault/ready_sidecar.h"
#include "secure_storage/vault/secure_profile_store.h"
#include "secure_storage/vault/store_io.h"
#include "secure_storage/vault/vault_validation.h"

namespace quorvex {

class AppContext;
class CoreVaultLink;
class HandoffFileSide;
class InstallationIdentity;
class LegacyPlaintextIoCoordinator;
class LocalStorageFailureTracker;
class ProfileBackgroundJobs;
class ProfileFileReader;
class ProfileOwnerLock;
class VaultReadCoordinator;

struct ProfileStoreState {
  // Resolves every collaborator from the context once, in the order below;
  // none is ever missing or replaced.
  explicit ProfileStoreState(AppContext& context);
  ProfileStoreState(const ProfileStoreState&) = delete;
  ProfileStoreState& operator=(const ProfileStoreState&) = delete;

  AppContext* const context;
  VaultReadCoordinator* const coordinator;
  HandoffFileSide* const channel;
  LegacyPlaintextIoCoordinator* const legacy;
  CoreVaultLink* const link;
  ProfileOwnerLock* const owner;
  InstallationIdentity* const identity;
  ProfileBackgroundJobs* const jobs;
  LocalStorageFailureTracker* const tracker;
  ProfileFileReader* const reader;

  ReadBookkeeping reads;
  const std::shared_ptr<VaultValidation> validation;
  const std::shared_ptr<ProfileReadabilityProbe> probes;
  const std::shared_ptr<ReadyPackProduction> ready;

  bool isActiveHandoffSource(const QString& path) const;
};

using StatePtr = std::shared_ptr<ProfileStoreState>;

}  // namespace quorvex
