#pragma once
// The single owner of account-bound values. Tokens live in memory and in
// auth.bin only; plain values live in the preferences under fixed keys; the
// WebDAV password, the cached user record and the last sign-in address are
// kept sealed with the local data key. The work is done by three stores over
// one lock (account/): AccountTokens, AccountPreferences and
// SealedPreferences; this facade hands each call to its store. The update
// state's store (update/) shares the same lock and preferences.
//
// Locked operations run one at a time on a FIFO lock. A call made from
// inside a locked operation passes that operation's OwnerToken and runs at
// once (the lock is re-entrant along the call chain that holds it).
//
//   auto& storage = AppContext::current().service<SecureStorage>();
//   co_await storage.saveTokens(access, refresh);
//   auto job = storage.runLocked("saveUserInfo", nullptr, [&](const OwnerToken* t)
//       -> QCoro::Task<> { ... co_await storage.getRefreshToken(t); ... });
//   co_await std::move(job);   // never a lambda inside the co_await itself (GCC 12)
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "foundation/async/owner_lock.h"
#include "secure_storage/account/account_keys.h"
#include "secure_storage/account/account_preferences.h"
#include "secure_storage/account/account_tokens.h"
#include "secure_storage/account/sealed_preferences.h"

namespace quorvex {

class AppContext;

class SecureStorage {
 public:
  using Json = nlohmann::ordered_json;

  explicit SecureStorage(AppContext& context);
  ~SecureStorage();
  SecureStorage(const SecureStorage&) = delete;
  SecureStorage& operator=(const SecureStorage&) = delete;

  // Runs fn under the facade's lock; fn takes `const OwnerToken*` (or
  // nothing) and returns a QCoro::Task.
  template <class F>
  auto runLocked(QString label, const OwnerToken* owner, F fn) {
    return lock().run(std::move(label), owner, std::move(fn));
  }
  AsyncOwnerLock& lock();

  // --- locked ---
  QCoro::Task<> saveTokens(QString accessToken, QString refreshToken,
                           const OwnerToken* owner = nullptr);
  QCoro::Task<> saveFingerprint(QString fingerprint, const OwnerToken* owner = nullptr);
  QCoro::Task<> restoreTokensLocked(const OwnerToken* owner = nullptr);
  // True only when neither auth.bin nor the preferences hold tokens any more.
  QCoro::Task<bool> clearTokens(const OwnerToken* owner = nullptr);
  // Throws "clearAccountState incomplete: ..." after trying every key.
  QCoro::Task<> clearAccountState(bool purgeRuntimeLog, const OwnerToken* owner = nullptr);
  QCoro::Task<> saveFailoverProtocolMap(Json map, const OwnerToken* owner = nullptr);
  QCoro::Task<> saveFailoverSidecarMap(Json map, const OwnerToken* owner = nullptr);
  QCoro::Task<> saveLineTierPreference(QString value, const OwnerToken* owner = nullptr);
  QCoro::Task<> saveDefaultRegion(QString region, const OwnerToken* owner = nullptr);

  // --- token reads (restore once on first need) ---
  QCoro::Task<std::optional<QString>> getAccessToken(const OwnerToken* owner = nullptr);
  QCoro::Task<std::optional<QString>> getRefreshToken(const OwnerToken* owner = nullptr);
  QCoro::Task<std::optional<QString>> getFingerprint(const OwnerToken* owner = nullptr);
  QCoro::Task<bool> hasTokens(const OwnerToken* owner = nullptr);
  // "none", "blob", "blob-rejected" or "prefs".
  QString tokenSource() const;

  // The stored user record (JSON object), or none.
  QCoro::Task<std::optional<Json>> getUserInfo();

  // --- sealed preference values (unlocked) ---
  // `plain` sealed for storing; throws when the local data key is unavailable.
  QCoro::Task<QString> sealForPreferences(QString plain);
  // A sealed value is opened; a plain one an earlier version left is answered
  // and rewritten sealed unless it changed meanwhile. A value that cannot be
  // opened (another machine's, damaged) is answered as unreadable, never thrown.
  QCoro::Task<SealedPreferenceRead> readSealedPreference(QString key);

  // --- failover policy scope (unlocked) ---
  QCoro::Task<> saveFailoverPolicyScope(Json scope);

  // --- WebDAV password (sealed; survives an account clear) ---
  // An empty password removes the entry.
  QCoro::Task<bool> saveDavPassword(QString password);
  QCoro::Task<std::optional<QString>> getDavPassword();

  AccountTokens& tokens() { return *tokens_; }
  AccountPreferences& accountPreferences() { return *accountPreferences_; }
  SealedPreferences& sealedPreferences() { return *sealed_; }
  // The shared lock and preferences, for the stores of floors above that
  // keep their values beside these (the update state).
  std::shared_ptr<AccountStorageBase> sharedBase() const { return base_; }

 private:
  std::shared_ptr<AccountStorageBase> base_;
  std::shared_ptr<SealedPreferences> sealed_;
  std::shared_ptr<AccountTokens> tokens_;
  std::shared_ptr<AccountPreferences> accountPreferences_;
};

}  // namespace quorvex
