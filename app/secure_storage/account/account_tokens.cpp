/*
 * Keeps the account's access and refresh token in memory, with auth.bin as their lasting copy, and
 * clears them together with the other account-bound preferences. The public calls that change or
 * restore state run their bodies inside the shared lock. A getter answers from memory first and
 * otherwise starts the restore, which reads auth.bin and then deals with tokens left in the
 * preferences. restoreAttempted_ limits that to one run per object, and both clears set it too, so
 * a cleared account is not restored again. tokenSource_ records where the tokens came from and
 * also steers the legacy takeover.
 */
#include "secure_storage/account/account_tokens.h"

#include <QStringList>
#include <stdexcept>

#include "foundation/logging/log_file_writer.h"
#include "platform/preferences_store.h"
#include "secure_storage/account/account_keys.h"
#include "secure_storage/account/sealed_preferences.h"
#include "secure_storage/auth_blob/secure_blob_store.h"
#include "secure_storage/crypto/secret_bytes.h"
#include "secure_storage/storage_log.h"

namespace quorvex {

namespace keys = secure_storage_keys;
using namespace account_values;
using Json = nlohmann::ordered_json;

// clearAccountStateLocked walks this list from top to bottom. The fingerprint and the install
// epoch are not in it and so outlive an account clear. The pinned LAN addresses are missing
// because their key ends in the user id and has to be built at run time.
const std::vector<const char*>& accountBoundKeys() {
  static const std::vector<const char*> list = {
      keys::accessToken,
      keys::refreshToken,
      keys::userInfo,
      keys::registerUrls,
      "client_profile_id",
      "client_last_config_refresh",
      keys::defaultRegion,
      "client_subscription_revision",
      "client_tun_auto_fallback",
      "client_pending_custom_purchase",
      "client_failover_policy_snapshot",
      "client_failover_policy_revision",
      "client_failover_policy_fetched_at",
      keys::failoverPolicyScope,
      keys::lineTierPreference,
      "client_smart_selection_user_enabled",
      "client_smart_selection_state",
      keys::failoverSidecarMap,
      keys::failoverProtocolMap,
      "client_line_recommendation_state",
  };
  return list;
}

AccountTokens::AccountTokens(std::shared_ptr<AccountStorageBase> base,
                             std::shared_ptr<SealedPreferences> sealed)
    : AccountStoragePart(std::move(base)), sealed_(std::move(sealed)) {}

AccountTokens::~AccountTokens() {
  forgetTokens();
}

// The destructor, both clears and saveTokens go through here, so a token leaves memory by way of
// wipe and not by plain overwriting.
void AccountTokens::forgetTokens() {
  wipe(accessToken_);
  wipe(refreshToken_);
}

bool AccountTokens::holdsBothTokens() const {
  return accessToken_ && !accessToken_->isEmpty() && refreshToken_ && !refreshToken_->isEmpty();
}

// --- restore -------------------------------------------------------------

QCoro::Task<> AccountTokens::restoreFromBlobOnce() {
  auto self = shared_from_this();
  // Set before the first wait and not taken back on failure: a refused or unreadable auth.bin is
  // not tried again by this object.
  self->restoreAttempted_ = true;
  try {
    std::optional<AuthBlobRecord> record = co_await self->blob().readAuthBlob();
    if (!record || record->isEmpty()) {
      self->tokenSource_ = QStringLiteral("none");
      co_return;
    }
    const std::optional<QString> prefEpoch = co_await self->storedText(keys::installEpoch);
    const std::optional<QString>& blobEpoch = record->installEpoch;
    QString refusal;
    // The record is accepted when both epochs are equal or both are missing. A record with "a"
    // against a preference with "b" is a mismatch, and an epoch on one side only is refused as
    // well, with a reason that tells which side lacked it.
    if (blobEpoch && prefEpoch && *blobEpoch != *prefEpoch)
      refusal = QStringLiteral("epoch_mismatch");
    else if (!blobEpoch && prefEpoch)
      refusal = QStringLiteral("legacy_blob_in_v0_6_state");
    else if (blobEpoch && !prefEpoch)
      refusal = QStringLiteral("missing_pref_epoch_with_v0_6_blob");
    if (!refusal.isEmpty()) {
      // This label differs from "blob" on purpose of the takeover below: after a refusal, legacy
      // tokens in the preferences may still be moved.
      self->tokenSource_ = QStringLiteral("blob-rejected");
      appLog(QStringLiteral("[SecureStorage] _restoreFromBlobOnce refused (reason=%1, "
                            "blob_epoch_len=%2, pref_epoch_len=%3)")
                 .arg(refusal)
                 .arg(lengthOf(blobEpoch))
                 .arg(lengthOf(prefEpoch)),
             LogLevel::warning);
      co_return;
    }
    // Tokens saved in this run are newer than any blob; they are kept.
    if (!self->accessToken_ && !self->refreshToken_) {
      // The two are taken as a pair or not at all. If saveTokens left an access token but no
      // refresh token, the record's refresh token is not mixed in, and the refresh token stays
      // none.
      self->accessToken_ = record->accessToken;
      self->refreshToken_ = record->refreshToken;
    }
    // getFingerprint reads only the preferences, so a fingerprint found in auth.bin has to be
    // copied there to be seen.
    if (record->fingerprint)
      co_await self->prefs().setString(keys::fingerprint, *record->fingerprint);
    self->tokenSource_ = QStringLiteral("blob");
    appLog(QStringLiteral("[SecureStorage] restored from auth.bin (access_len=%1, "
                          "refresh_len=%2, fp_len=%3)")
               .arg(lengthOf(record->accessToken))
               .arg(lengthOf(record->refreshToken))
               .arg(lengthOf(record->fingerprint)));
  } catch (...) {
    self->tokenSource_ = QStringLiteral("none");
    appLog(QStringLiteral("[SecureStorage] _restoreFromBlobOnce failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
}

// Older versions kept the tokens in the preferences: when the restore left
// no tokens and accepted no auth.bin they move into it once; either way the
// plaintext entries go.
QCoro::Task<> AccountTokens::takeOverLegacyTokens() {
  auto self = shared_from_this();
  try {
    co_await self->prefs().open();
    std::optional<QString> access = nonEmpty(self->prefs().getString(keys::accessToken));
    std::optional<QString> refresh = nonEmpty(self->prefs().getString(keys::refreshToken));
    // An accepted auth.bin is newer than any preference entry (a tokenless
    // one is what a sign-out left), so its leftovers are never taken in; they
    // are not kept in the clear either.
    const bool stale =
        self->accessToken_ || self->refreshToken_ || self->tokenSource_ == QLatin1String("blob");
    // One legacy token is enough to go on: with an access entry and no refresh entry, the move
    // below runs with refresh as none. Only when both are missing or empty is there nothing to
    // move.
    if (stale || (!access && !refresh)) {
      bool removed = true;
      for (const char* key : {keys::accessToken, keys::refreshToken}) {
        const QString name = QString::fromLatin1(key);
        // An entry holding an empty text reads as none above but still exists, so it is removed
        // here, without the log line below. A key that is absent costs no write.
        if (!self->prefs().containsKey(name)) continue;
        QCoro::Task<bool> removing = self->prefs().remove(name);
        if (!co_await std::move(removing)) removed = false;
      }
      if (access || refresh) {
        appLog(QStringLiteral("[SecureStorage] stale legacy tokens removed from preferences "
                              "(access_len=%1, refresh_len=%2, removed=%3)")
                   .arg(lengthOf(access))
                   .arg(lengthOf(refresh))
                   .arg(removed ? "true" : "false"),
               removed ? LogLevel::info : LogLevel::warning);
      }
      wipe(access);
      wipe(refresh);
      co_return;
    }
    // Memory is filled before the write, so the tokens serve this run even when auth.bin can't be
    // written.
    self->accessToken_ = access;
    self->refreshToken_ = refresh;
    self->tokenSource_ = QStringLiteral("prefs");
    // This write has to come before the two removals; in the other order a failed write would
    // leave no copy on disk.
    const bool written = co_await self->blob().writeAuthBlob(
        nonEmpty(self->prefs().getString(keys::fingerprint)),
        nonEmpty(self->prefs().getString(keys::installEpoch)), access, refresh);
    if (!written) {
      // The preferences hold the only copy on disk: removing it would sign
      // the user out. A later run moves them again.
      appLog(QStringLiteral("[SecureStorage] legacy tokens kept in preferences: auth.bin could "
                            "not be written (access_len=%1, refresh_len=%2)")
                 .arg(lengthOf(access))
                 .arg(lengthOf(refresh)),
             LogLevel::warning);
      wipe(access);
      wipe(refresh);
      co_return;
    }
    const bool removedAccess = co_await self->prefs().remove(keys::accessToken);
    const bool removedRefresh = co_await self->prefs().remove(keys::refreshToken);
    appLog(QStringLiteral("[SecureStorage] legacy tokens moved out of preferences "
                          "(access_len=%1, refresh_len=%2, blob=%3, removed=%4)")
               .arg(lengthOf(access))
               .arg(lengthOf(refresh))
               .arg(written ? "true" : "false")
               .arg(removedAccess && removedRefresh ? "true" : "false"),
           written && removedAccess && removedRefresh ? LogLevel::info : LogLevel::warning);
    wipe(access);
    wipe(refresh);
  } catch (...) {
    appLog(QStringLiteral("[SecureStorage] legacy token takeover failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<> AccountTokens::restoreLocked() {
  auto self = shared_from_this();
  if (self->restoreAttempted_) co_return;
  // The order matters: the takeover decides between moving and discarding by the tokens and the
  // tokenSource_ this call leaves behind.
  co_await self->restoreFromBlobOnce();
  co_await self->takeOverLegacyTokens();
}

QCoro::Task<bool> AccountTokens::clearTokensLocked() {
  auto self = shared_from_this();
  // With the flag set, a later getter does not read auth.bin again, so a token whose deletion
  // fails below can't come back into memory through a restore.
  self->restoreAttempted_ = true;
  self->tokenSource_ = QStringLiteral("none");
  self->forgetTokens();

  bool prefsOpen = false;
  std::optional<QString> fingerprint;
  std::optional<QString> epoch;
  try {
    co_await self->prefs().open();
    prefsOpen = true;
    // Read before the delete, which is handed both values. If the preferences did not open, both
    // stay none and the delete is still tried.
    fingerprint = nonEmpty(self->prefs().getString(keys::fingerprint));
    epoch = nonEmpty(self->prefs().getString(keys::installEpoch));
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] clearTokens could not open preferences; blob "
                          "deletion will still be attempted: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }

  const bool blobOk = co_await self->blob().deleteAuthBlobChecked(epoch, fingerprint);
  // Without open preferences the token entries can't be removed, so the clear counts as incomplete
  // even if the blob delete succeeded.
  if (!prefsOpen) co_return false;

  // Turns a throwing removal into false, so one key's failure does not keep the other from being
  // tried. The lambda lives in this coroutine's frame and each call is awaited, so its captured
  // self stays valid while it runs.
  auto removeOne = [self](const char* key, const char* label) -> QCoro::Task<bool> {
    try {
      co_return co_await self->prefs().remove(key);
    } catch (...) {
      appLog(QStringLiteral("[secure-storage] clearTokens %1 remove threw: %2")
                 .arg(QLatin1String(label), errorText(std::current_exception())),
             LogLevel::warning);
      co_return false;
    }
  };

  bool prefsOk = false;
  bool anyAttemptFailed = false;
  // Only a first attempt that removes both keys gives prefsOk. If attempt 1 fails on the refresh
  // token and attempt 2 removes both, anyAttemptFailed is already set, so the result stays false
  // although the entries were removed; the caller then learns that the clear did not go through at
  // once.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const bool removedAccess = co_await removeOne(keys::accessToken, "access-token");
    const bool removedRefresh = co_await removeOne(keys::refreshToken, "refresh-token");
    if (removedAccess && removedRefresh && !anyAttemptFailed) {
      prefsOk = true;
      break;
    }
    anyAttemptFailed = true;
    appLog(QStringLiteral("[secure-storage] clearTokens prefs verification attempt %1 failed "
                          "(removeAccess=%2,removeRefresh=%3,forcedSnapshot=null)")
               .arg(attempt)
               .arg(removedAccess ? "true" : "false")
               .arg(removedRefresh ? "true" : "false"),
           LogLevel::warning);
    if (attempt == 2) {
      // A last removal of both keys after the second attempt; its results do not change the
      // answer.
      co_await removeOne(keys::accessToken, "access-token-final-cache");
      co_await removeOne(keys::refreshToken, "refresh-token-final-cache");
    }
  }

  if (!blobOk || !prefsOk) {
    appLog(QStringLiteral("[secure-storage] durable token clear incomplete (blob=%1,prefs=%2); "
                          "current auth generation remains invalidated and teardown will "
                          "retry once after clearAll")
               .arg(blobOk ? "true" : "false")
               .arg(prefsOk ? "true" : "false"),
           LogLevel::error);
  }
  co_return blobOk&& prefsOk;
}

QCoro::Task<> AccountTokens::clearAccountStateLocked(bool purgeRuntimeLog) {
  auto self = shared_from_this();
  self->restoreAttempted_ = true;
  self->tokenSource_ = QStringLiteral("none");
  self->forgetTokens();

  co_await self->blob().deleteAuthBlobChecked(std::nullopt, std::nullopt);

  co_await self->prefs().open();
  std::optional<qint64> userId;
  // The id must be read before the loop below, since the user info is among the keys it removes.
  if (const std::optional<Json> user = co_await self->sealed_->readUserInfo(false)) {
    const auto id = user->find("id");
    // A missing, non-integer, zero or negative id leaves userId empty, and then no pinned-address
    // key is added.
    if (id != user->end() && id->is_number_integer() && id->get<qint64>() > 0)
      userId = id->get<qint64>();
  }

  QStringList keysToRemove;
  for (const char* key : accountBoundKeys()) keysToRemove << QString::fromLatin1(key);
  // For user id 42 this adds "client_lan_pinned_ips_v1_42"; the entries of other users stay.
  if (userId) keysToRemove << QLatin1String(keys::lanPinnedIpsPrefix) + QString::number(*userId);

  QStringList records;
  for (const QString& key : keysToRemove) {
    // Collected per key, so that a failed removal is noted and the loop still reaches the
    // remaining keys.
    QString failure;
    try {
      // A removal the file never received is as incomplete as one that threw.
      requireFlushed(co_await self->prefs().remove(key));
    } catch (...) {
      failure = errorText(std::current_exception());
    }
    if (failure.isEmpty()) continue;
    appLog(QStringLiteral("[SecureStorage] clearAccountState: 删除 %1 "
                          "抛异常,继续删其余键(本进程已读不到该键;Android "
                          "上平台未落盘时下次启动可能回来): %2")
               .arg(key, failure),
           LogLevel::warning);
    records << key + QStringLiteral(": ") + failure;
  }

  if (purgeRuntimeLog) {
    try {
      // A failed purge is logged but not added to records, so it does not make the account clear
      // fail.
      co_await self->service<LogFileWriter>().purge();
    } catch (...) {
      appLog(QStringLiteral("[SecureStorage] clearAccountState runtime log purge failed: ") +
                 errorText(std::current_exception()) +
                 QStringLiteral(" (fail-open; purge() already swallows internally)"),
             LogLevel::warning);
    }
  }

  if (!records.isEmpty()) {
    const QString joined = records.join(QStringLiteral("; "));
    appLog(QStringLiteral("[SecureStorage] clearAccountState: %1 "
                          "个键删除抛异常(其余已尝试删除): %2。本进程已读不到这些键;Android "
                          "上平台未落盘的键可能在下次启动回来,需后续成功清理或覆盖")
               .arg(records.size())
               .arg(joined),
           LogLevel::error);
    // Thrown only after each key and the requested log purge were tried. The message lists the
    // failed keys with their errors, so a caller that catches it knows the rest were removed.
    throw std::runtime_error(("clearAccountState incomplete: " + joined).toStdString());
  }
}

QCoro::Task<> AccountTokens::saveTokens(QString accessToken, QString refreshToken,
                                        const OwnerToken* owner) {
  auto self = shared_from_this();
  auto locked = self->lock().run("saveTokens", owner,
                                 [self, access = std::move(accessToken),
                                  refresh = std::move(refreshToken)]() mutable -> QCoro::Task<> {
                                   self->forgetTokens();
                                   // An empty token is held as none, so the checks in the getters
                                   // and the blob write see one form of "no token".
                                   self->accessToken_ = nonEmpty(access);
                                   self->refreshToken_ = nonEmpty(refresh);
                                   std::optional<QString> fingerprint;
                                   std::optional<QString> epoch;
                                   try {
                                     fingerprint = co_await self->storedText(keys::fingerprint);
                                     // storedText has opened the preferences in the line above, so
                                     // the epoch can be read directly.
                                     epoch = nonEmpty(self->prefs().getString(keys::installEpoch));
                                   } catch (...) {
                                     // The blob is still written; it then carries no fingerprint.
                                   }
                                   co_await self->blob().writeAuthBlob(
                                       fingerprint, epoch, self->accessToken_, self->refreshToken_);
                                   wipeString(access);
                                   wipeString(refresh);
                                 });
  co_await std::move(locked);
}

QCoro::Task<> AccountTokens::saveFingerprint(QString fingerprint, const OwnerToken* owner) {
  auto self = shared_from_this();
  auto locked = self->lock().run(
      "saveFingerprint", owner, [self, fingerprint = std::move(fingerprint)]() -> QCoro::Task<> {
        std::optional<QString> epoch;
        try {
          co_await self->prefs().open();
          requireFlushed(co_await self->prefs().setString(keys::fingerprint, fingerprint));
          epoch = nonEmpty(self->prefs().getString(keys::installEpoch));
        } catch (...) {
          appLog(QStringLiteral("[secure-storage] saveFingerprint persist failed: ") +
                     errorText(std::current_exception()),
                 LogLevel::warning);
        }
        // The record has to carry the new fingerprint too: the next restore copies the record's
        // fingerprint into the preferences and would bring the older one back. With one token or
        // none in memory, auth.bin is left as it is.
        if (self->holdsBothTokens()) {
          co_await self->blob().writeAuthBlob(nonEmpty(fingerprint), epoch, self->accessToken_,
                                              self->refreshToken_);
        }
      });
  co_await std::move(locked);
}

// Takes the lock itself, despite its name; restoreLocked, clearTokensLocked and
// clearAccountStateLocked are the bodies that run with the lock already held.
QCoro::Task<> AccountTokens::restoreTokensLocked(const OwnerToken* owner) {
  auto self = shared_from_this();
  auto locked = self->lock().run("restoreTokensLocked", owner,
                                 [self]() -> QCoro::Task<> { co_await self->restoreLocked(); });
  co_await std::move(locked);
}

// True only when the blob delete and the preference removals both succeeded; the tokens in memory
// are gone in either case.
QCoro::Task<bool> AccountTokens::clearTokens(const OwnerToken* owner) {
  auto self = shared_from_this();
  auto locked =
      self->lock().run("clearTokens", owner, [self]() { return self->clearTokensLocked(); });
  co_return co_await std::move(locked);
}

QCoro::Task<> AccountTokens::clearAccountState(bool purgeRuntimeLog, const OwnerToken* owner) {
  auto self = shared_from_this();
  auto locked = self->lock().run("clearAccountState", owner, [self, purgeRuntimeLog]() {
    return self->clearAccountStateLocked(purgeRuntimeLog);
  });
  co_await std::move(locked);
}

QCoro::Task<std::optional<QString>> AccountTokens::getAccessToken(const OwnerToken* owner) {
  auto self = shared_from_this();
  // Answered without the lock when a token is in memory. If no restore or clear has run yet, the
  // token came from saveTokens, and the source is then labelled "prefs".
  if (self->accessToken_ && !self->accessToken_->isEmpty()) {
    if (!self->restoreAttempted_) self->tokenSource_ = QStringLiteral("prefs");
    co_return std::optional<QString>(self->accessToken_);  // a copy, never a move
  }
  // Callers that arrive together queue on the lock: the first one restores, the next finds
  // restoreAttempted_ set and reads the result from memory. After a clear this gives none without
  // touching auth.bin.
  co_await self->restoreTokensLocked(owner);
  co_return nonEmpty(self->accessToken_);
}

QCoro::Task<std::optional<QString>> AccountTokens::getRefreshToken(const OwnerToken* owner) {
  auto self = shared_from_this();
  if (self->refreshToken_ && !self->refreshToken_->isEmpty()) {
    if (!self->restoreAttempted_) self->tokenSource_ = QStringLiteral("prefs");
    co_return std::optional<QString>(self->refreshToken_);
  }
  co_await self->restoreTokensLocked(owner);
  co_return nonEmpty(self->refreshToken_);
}

QCoro::Task<std::optional<QString>> AccountTokens::getFingerprint(const OwnerToken* owner) {
  auto self = shared_from_this();
  // No copy is kept in memory, so the preferences are asked first. If they hold none, the restore
  // may write the one from auth.bin, which is why the same key is read a second time below.
  if (auto stored = co_await self->storedText(keys::fingerprint)) co_return stored;
  co_await self->restoreTokensLocked(owner);
  co_return co_await self->storedText(keys::fingerprint);
}

// A single token is not enough: with an access token but no refresh token this tries the restore,
// which does not fill the gap, and answers false.
QCoro::Task<bool> AccountTokens::hasTokens(const OwnerToken* owner) {
  auto self = shared_from_this();
  if (self->holdsBothTokens()) {
    if (!self->restoreAttempted_) self->tokenSource_ = QStringLiteral("prefs");
    co_return true;
  }
  co_await self->restoreTokensLocked(owner);
  co_return self->holdsBothTokens();
}
}  // namespace quorvex
