#pragma once
// The preference keys of the account-bound and update-state values.
#include <vector>

namespace quorvex {

namespace secure_storage_keys {
inline constexpr const char* accessToken = "client_access_token";
inline constexpr const char* refreshToken = "client_refresh_token";
inline constexpr const char* userInfo = "client_user_info";
// The service's registration links of the user (they carry the invite code), sealed.
inline constexpr const char* registerUrls = "client_register_urls";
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

}  // namespace quorvex
