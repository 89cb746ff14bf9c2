/*
 * Builds the account stores over one shared base and passes each call to the store that does the
 * work. The functions are not coroutines: they return the store's task as it is, with by-value
 * arguments moved in. An owner pointer is forwarded unchanged, null included.
 */
#include "secure_storage/secure_storage.h"

namespace quorvex {

using Json = SecureStorage::Json;

// The token store needs the sealed store, and all three need the base. Members are built in the
// order of their declaration, so that order must stay as it is.
SecureStorage::SecureStorage(AppContext& context)
    : base_(std::make_shared<AccountStorageBase>(context)),
      sealed_(std::make_shared<SealedPreferences>(base_)),
      tokens_(std::make_shared<AccountTokens>(base_, sealed_)),
      accountPreferences_(std::make_shared<AccountPreferences>(base_)) {}

// sharedBase() hands out the base, which can therefore outlive this object; close() is called here
// rather than left to the base's destruction.
SecureStorage::~SecureStorage() {
  base_->close();
}

AsyncOwnerLock& SecureStorage::lock() {
  return base_->lock();
}

QString SecureStorage::tokenSource() const {
  return tokens_->tokenSource();
}

// A call from inside a locked operation must pass that operation's token. With a null owner it
// would queue behind the lock its own caller holds, and awaiting it there would never end.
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

// A first read may have to restore the tokens, so reads take an owner too; inside a locked
// operation, pass its token here as well.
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

// Takes no owner, unlike the other savers of this store: it runs unlocked, so holding the lock
// does not keep another scope write away.
QCoro::Task<> SecureStorage::saveFailoverPolicyScope(Json scope) {
  return accountPreferences_->saveFailoverPolicyScope(std::move(scope));
}

QCoro::Task<bool> SecureStorage::saveDavPassword(QString password) {
  return sealed_->saveDavPassword(std::move(password));
}

QCoro::Task<std::optional<QString>> SecureStorage::getDavPassword() {
  return sealed_->getDavPassword();
}

}  // namespace quorvex
