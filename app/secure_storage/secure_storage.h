#pragma once
// The single owner of account-bound and update-state values. Tokens live in
// memory and in auth.bin only; plain values live in the preferences under
// fixed keys; the WebDAV password, the cached user record and the last
// sign-in address are kept sealed with the local data key.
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

namespace quorvex {

class AppContext;

namespace secure_storage_keys {
inline constexpr const char* accessToken = "client_access_token";
inline constexpr const char* refreshToken = "client_refresh_token";
inline constexpr const char* userInfo = "client_user_info";
inline constexpr const char* fingerprint = "client_fingerprint";
inline constexpr const char* installEpoch = "client_install_epoch";
inline constexpr const char* defaultRegion = "client_default_region";
inline constexpr const char* failoverPolicyScope = "client_failover_policy_scope";
inline constexpr const char* lineTierPreference = "client_line_tier_preference";
inline constexpr const char* failoverSidecarMap = "client_failover_sidecar_map";
inline constexpr const char* failoverProtocolMap = "client_failover_protocol_map";
inline constexpr const char* lanPinnedIpsPrefix = "client_lan_pinned_ips_v1_";
inline constexpr const char* pendingUpdateHint = "client_pending_update_hint";
inline constexpr const char* lastHintHandledVersion = "client_last_update_hint_handled_version";
inline constexpr const char* lastHintHandledAt = "client_last_update_hint_handled_at";
inline constexpr const char* lastHintHandledUrgency = "client_last_update_hint_handled_urgency";
inline constexpr const char* postUpdateNotice = "client_post_update_notice";
inline constexpr const char* pendingDownloadMeta = "client_pending_download_meta";
inline constexpr const char* pendingDownloadFailure = "client_pending_download_failure";
inline constexpr const char* pendingDownloadPausedOffset = "client_pending_download_paused_offset";
inline constexpr const char* macosInappFailureBuild = "client_macos_inapp_failure_build";
inline constexpr const char* macosInappFailureCount = "client_macos_inapp_failure_count";
inline constexpr const char* macosPendingUpgradeState = "client_macos_pending_upgrade_state";
inline constexpr const char* updateRevocationRegistry = "client_update_revocation_registry";
// The WebDAV password, sealed with the local data key (base64).
inline constexpr const char* davPasswordSealed = "client_dav_password_sealed";
}  // namespace secure_storage_keys

// The fixed account-bound keys in the order the account clear removes them.
const std::vector<const char*>& accountBoundKeys();

inline constexpr int kFailoverMapCap = 2000;

struct LastUpdateHintHandled {
  qint64 versionCode = 0;
  qint64 atMs = 0;
  QString urgency;
  bool operator==(const LastUpdateHintHandled&) const = default;
};

// A preference value kept sealed (sealed_text.h), as read back.
struct SealedPreferenceRead {
  enum class Status { absent, text, notText, unreadable };
  Status status = Status::absent;
  // The plain value, with Status::text.
  std::optional<QString> text;
  // Why the value could not be opened, with Status::unreadable.
  QString error;
};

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

  // --- update state (unlocked) ---
  // Answers false for a revoked build; while none is installed every hint
  // is admitted.
  void setUpdateHintAdmissionHook(std::function<bool(qint64 build)> hook);
  QCoro::Task<> saveFailoverPolicyScope(Json scope);
  QCoro::Task<> savePendingUpdateHint(QString urgency, qint64 versionCode);
  QCoro::Task<> saveLastUpdateHintHandled(qint64 atMs, QString urgency, qint64 versionCode);
  QCoro::Task<std::optional<LastUpdateHintHandled>> getLastUpdateHintHandled();
  QCoro::Task<bool> clearPendingUpdateHintIfVersion(qint64 versionCode);
  QCoro::Task<> clearPendingUpdateHint();
  QCoro::Task<bool> clearPostUpdateNoticeIfTargetBuild(qint64 build);
  QCoro::Task<bool> clearPostUpdateNotice();
  QCoro::Task<> clearMacosUpdateFailureIfBuild(qint64 build);
  QCoro::Task<bool> clearMacosPendingUpgradeStateIfBuild(qint64 build);
  QCoro::Task<bool> clearPendingDownloadMetaIfVersion(qint64 versionCode);
  QCoro::Task<bool> clearPendingDownloadMetaIfRawEquals(QString raw);
  QCoro::Task<> clearPendingDownloadPausedOffset();
  QCoro::Task<> clearAllPendingDownloadState();
  QCoro::Task<bool> saveUpdateRevocationRegistryRaw(QString raw);
  // Logs a failure and passes it on.
  QCoro::Task<std::optional<QString>> getUpdateRevocationRegistryRaw();

  // --- WebDAV password (sealed; survives an account clear) ---
  // An empty password removes the entry.
  QCoro::Task<bool> saveDavPassword(QString password);
  QCoro::Task<std::optional<QString>> getDavPassword();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace quorvex
