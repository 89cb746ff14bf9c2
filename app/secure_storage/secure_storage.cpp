#include "secure_storage/secure_storage.h"

namespace quorvex {

using Json = SecureStorage::Json;

SecureStorage::SecureStorage(AppContext& context)
    : base_(std::make_shared<AccountStorageBase>(context)),
      sealed_(std::make_shared<SealedPreferences>(base_)),
      tokens_(std::make_shared<AccountTokens>(base_, sealed_)),
      accountPreferences_(std::make_shared<AccountPreferences>(base_)),
      updateState_(std::make_shared<UpdateStateStore>(base_)) {}

SecureStorage::~SecureStorage() {
  base_->close();
}

AsyncOwnerLock& SecureStorage::lock() {
  return base_->lock();
}

QString SecureStorage::tokenSource() const {
  return tokens_->tokenSource();
}

QCoro::Task<> SecureStorage::saveTokens(QString accessToken, QString refreshToken,
                                        const OwnerToken* owner) {
  return tokens_->saveTokens(std::move(accessToken), std::move(refreshToken), owner);
}

QCoro::Task<> SecureStorage::saveFingerprint(QString fingerprint, const OwnerToken* owner) {
  return tokens_->saveFingerprint(std::move(fingerprint), owner);
}

QCoro::Task<> SecureStorage::restoreTokensLocked(const OwnerToken* owner) {
  return tokens_->restoreTokensLocked(owner);
}

QCoro::Task<bool> SecureStorage::clearTokens(const OwnerToken* owner) {
  return tokens_->clearTokens(owner);
}

QCoro::Task<> SecureStorage::clearAccountState(bool purgeRuntimeLog, const OwnerToken* owner) {
  return tokens_->clearAccountState(purgeRuntimeLog, owner);
}

QCoro::Task<> SecureStorage::saveFailoverProtocolMap(Json map, const OwnerToken* owner) {
  return accountPreferences_->saveFailoverProtocolMap(std::move(map), owner);
}

QCoro::Task<> SecureStorage::saveFailoverSidecarMap(Json map, const OwnerToken* owner) {
  return accountPreferences_->saveFailoverSidecarMap(std::move(map), owner);
}

QCoro::Task<> SecureStorage::saveLineTierPreference(QString value, const OwnerToken* owner) {
  return accountPreferences_->saveLineTierPreference(std::move(value), owner);
}

QCoro::Task<> SecureStorage::saveDefaultRegion(QString region, const OwnerToken* owner) {
  return accountPreferences_->saveDefaultRegion(std::move(region), owner);
}

QCoro::Task<std::optional<QString>> SecureStorage::getAccessToken(const OwnerToken* owner) {
  return tokens_->getAccessToken(owner);
}

QCoro::Task<std::optional<QString>> SecureStorage::getRefreshToken(const OwnerToken* owner) {
  return tokens_->getRefreshToken(owner);
}

QCoro::Task<std::optional<QString>> SecureStorage::getFingerprint(const OwnerToken* owner) {
  return tokens_->getFingerprint(owner);
}

QCoro::Task<bool> SecureStorage::hasTokens(const OwnerToken* owner) {
  return tokens_->hasTokens(owner);
}

QCoro::Task<std::optional<Json>> SecureStorage::getUserInfo() {
  return sealed_->readUserInfo();
}

QCoro::Task<QString> SecureStorage::sealForPreferences(QString plain) {
  return sealed_->sealForPreferences(std::move(plain));
}

QCoro::Task<SealedPreferenceRead> SecureStorage::readSealedPreference(QString key) {
  return sealed_->readSealed(std::move(key));
}

void SecureStorage::setUpdateHintAdmissionHook(std::function<bool(qint64)> hook) {
  return updateState_->setUpdateHintAdmissionHook(std::move(hook));
}

QCoro::Task<> SecureStorage::saveFailoverPolicyScope(Json scope) {
  return accountPreferences_->saveFailoverPolicyScope(std::move(scope));
}

QCoro::Task<> SecureStorage::savePendingUpdateHint(QString urgency, qint64 versionCode) {
  return updateState_->savePendingUpdateHint(std::move(urgency), versionCode);
}

QCoro::Task<> SecureStorage::saveLastUpdateHintHandled(qint64 atMs, QString urgency,
                                                       qint64 versionCode) {
  return updateState_->saveLastUpdateHintHandled(atMs, std::move(urgency), versionCode);
}

QCoro::Task<std::optional<LastUpdateHintHandled>> SecureStorage::getLastUpdateHintHandled() {
  return updateState_->getLastUpdateHintHandled();
}

QCoro::Task<bool> SecureStorage::clearPendingUpdateHintIfVersion(qint64 versionCode) {
  return updateState_->clearPendingUpdateHintIfVersion(versionCode);
}

QCoro::Task<> SecureStorage::clearPendingUpdateHint() {
  return updateState_->clearPendingUpdateHint();
}

QCoro::Task<bool> SecureStorage::clearPostUpdateNoticeIfTargetBuild(qint64 build) {
  return updateState_->clearPostUpdateNoticeIfTargetBuild(build);
}

QCoro::Task<bool> SecureStorage::clearPostUpdateNotice() {
  return updateState_->clearPostUpdateNotice();
}

QCoro::Task<> SecureStorage::clearMacosUpdateFailureIfBuild(qint64 build) {
  return updateState_->clearMacosUpdateFailureIfBuild(build);
}

QCoro::Task<bool> SecureStorage::clearMacosPendingUpgradeStateIfBuild(qint64 build) {
  return updateState_->clearMacosPendingUpgradeStateIfBuild(build);
}

QCoro::Task<bool> SecureStorage::clearPendingDownloadMetaIfVersion(qint64 versionCode) {
  return updateState_->clearPendingDownloadMetaIfVersion(versionCode);
}

QCoro::Task<bool> SecureStorage::clearPendingDownloadMetaIfRawEquals(QString raw) {
  return updateState_->clearPendingDownloadMetaIfRawEquals(std::move(raw));
}

QCoro::Task<> SecureStorage::clearPendingDownloadPausedOffset() {
  return updateState_->clearPendingDownloadPausedOffset();
}

QCoro::Task<> SecureStorage::clearAllPendingDownloadState() {
  return updateState_->clearAllPendingDownloadState();
}

QCoro::Task<bool> SecureStorage::saveUpdateRevocationRegistryRaw(QString raw) {
  return updateState_->saveUpdateRevocationRegistryRaw(std::move(raw));
}

QCoro::Task<std::optional<QString>> SecureStorage::getUpdateRevocationRegistryRaw() {
  return updateState_->getUpdateRevocationRegistryRaw();
}

QCoro::Task<bool> SecureStorage::saveDavPassword(QString password) {
  return sealed_->saveDavPassword(std::move(password));
}

QCoro::Task<std::optional<QString>> SecureStorage::getDavPassword() {
  return sealed_->getDavPassword();
}

}  // namespace quorvex
