#pragma once
// The installation's random identity ("client_installation_id" in the
// preferences) and the local data key derived from it. The key is derived on
// demand and held in memory for the process; it is never written anywhere.
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>

#include "foundation/async/shared_task.h"
#include "secure_storage/crypto/secret_bytes.h"

namespace quorvex {

class AppContext;

inline constexpr const char* kInstallationIdKey = "client_installation_id";

class InstallationIdentity {
 public:
  explicit InstallationIdentity(AppContext& context);
  InstallationIdentity(const InstallationIdentity&) = delete;
  InstallationIdentity& operator=(const InstallationIdentity&) = delete;

  // The stored identity, or none. Throws when the preferences are unavailable.
  QCoro::Task<std::optional<QString>> readInstallationId();
  // 64 lower-case hex digits of 32 fresh random bytes; not stored.
  static QString generateInstallationId();
  // Stores the identity; on a failed write removes the key again so that no
  // half-written identity survives, then throws.
  QCoro::Task<> saveInstallationId(QString id);
  QCoro::Task<QString> loadOrCreateInstallationId();
  // Every caller goes through here: concurrent first callers share one
  // load-or-create, so two identities are never drawn.
  QCoro::Task<QString> sharedInstallationId();

  // A copy of the local data key for the caller to wipe; derived once.
  QCoro::Task<SecretBytes> loadConfigEncryptionKey();
  void clearCachedConfigKey();
  bool hasHeldConfigKey() const;

  bool installationIdCreatedThisRun() const;

  ~InstallationIdentity();
  struct State;

 private:
  // Coroutines hold the state, not the service, across their suspensions.
  std::shared_ptr<State> state_;
};

}  // namespace quorvex
