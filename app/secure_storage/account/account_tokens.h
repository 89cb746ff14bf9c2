#pragma once
// The signed-in account's tokens: held in memory and in auth.bin, restored
// once on first need (taking over what older versions left in the
// preferences), and cleared with every account-bound value.
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>

#include "secure_storage/account/account_storage_base.h"

namespace quorvex {

class SealedPreferences;

class AccountTokens : public AccountStoragePart,
                      public std::enable_shared_from_this<AccountTokens> {
 public:
  // The account clear reads the user record through `sealed`.
  AccountTokens(std::shared_ptr<AccountStorageBase> base,
                std::shared_ptr<SealedPreferences> sealed);
  ~AccountTokens();

  // --- locked ---
  QCoro::Task<> saveTokens(QString accessToken, QString refreshToken, const OwnerToken* owner);
  QCoro::Task<> saveFingerprint(QString fingerprint, const OwnerToken* owner);
  QCoro::Task<> restoreTokensLocked(const OwnerToken* owner);
  // True only when neither auth.bin nor the preferences hold tokens any more.
  QCoro::Task<bool> clearTokens(const OwnerToken* owner);
  // Throws "clearAccountState incomplete: ..." after trying every key.
  QCoro::Task<> clearAccountState(bool purgeRuntimeLog, const OwnerToken* owner);

  // --- reads (restore once on first need) ---
  QCoro::Task<std::optional<QString>> getAccessToken(const OwnerToken* owner);
  QCoro::Task<std::optional<QString>> getRefreshToken(const OwnerToken* owner);
  QCoro::Task<std::optional<QString>> getFingerprint(const OwnerToken* owner);
  QCoro::Task<bool> hasTokens(const OwnerToken* owner);
  // "none", "blob", "blob-rejected" or "prefs".
  QString tokenSource() const { return tokenSource_; }

 private:
  void forgetTokens();
  bool holdsBothTokens() const;
  QCoro::Task<> restoreFromBlobOnce();
  QCoro::Task<> takeOverLegacyTokens();
  QCoro::Task<> restoreLocked();
  QCoro::Task<bool> clearTokensLocked();
  QCoro::Task<> clearAccountStateLocked(bool purgeRuntimeLog);

  std::shared_ptr<SealedPreferences> sealed_;
  std::optional<QString> accessToken_;
  std::optional<QString> refreshToken_;
  bool restoreAttempted_ = false;
  QString tokenSource_ = QStringLiteral("none");
};

}  // namespace quorvex
