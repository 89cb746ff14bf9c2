#include "secure_storage/account/sealed_preferences.h"

#include <stdexcept>

#include "platform/preferences_store.h"
#include "secure_storage/account/account_keys.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/crypto/installation_identity.h"
#include "secure_storage/crypto/sealed_text.h"
#include "secure_storage/crypto/secret_bytes.h"
#include "secure_storage/storage_log.h"

namespace quorvex {

namespace keys = secure_storage_keys;
using namespace account_values;
using Json = nlohmann::ordered_json;

QCoro::Task<SealedPreferenceRead> SealedPreferences::readSealed(QString key, bool sealPlain) {
  auto self = shared_from_this();
  auto open = self->prefs().open();
  co_await std::move(open);
  SealedPreferenceRead read;
  if (!self->prefs().containsKey(key)) co_return read;
  const std::optional<QString> stored = self->prefs().getString(key);
  if (!stored) {
    read.status = SealedPreferenceRead::Status::notText;
    co_return read;
  }
  read.status = SealedPreferenceRead::Status::text;
  if (!isSealedText(*stored)) {
    read.text = *stored;
    if (sealPlain && !stored->isEmpty()) {
      auto seal = self->sealPlainInPlace(key, *stored);
      co_await std::move(seal);
    }
    co_return read;
  }
  try {
    auto load = self->service<InstallationIdentity>().loadConfigEncryptionKey();
    const SecretBytes k = co_await std::move(load);
    read.text = openSealedText(*stored, k);
  } catch (...) {
    read.status = SealedPreferenceRead::Status::unreadable;
    read.error = errorText(std::current_exception());
  }
  co_return read;
}

// A plain value an earlier version left; a failure keeps it for the next read.
QCoro::Task<> SealedPreferences::sealPlainInPlace(QString key, QString plain) {
  auto self = shared_from_this();
  try {
    auto load = self->service<InstallationIdentity>().loadConfigEncryptionKey();
    const SecretBytes k = co_await std::move(load);
    const QString sealed = sealText(plain, k);
    // A newer write while the key was derived wins over this rewrite.
    if (self->prefs().getString(key) != plain) co_return;
    auto write = self->prefs().setString(key, sealed);
    if (!co_await std::move(write)) throw std::runtime_error("prefs flush returned false");
    appLog(QStringLiteral("[SecureStorage] %1: plain value of an earlier version sealed in place")
               .arg(key));
  } catch (...) {
    appLog(QStringLiteral(
               "[SecureStorage] %1: sealing the plain value failed (kept until the next read): ")
                   .arg(key) +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<std::optional<Json>> SealedPreferences::readUserInfo(bool sealPlain) {
  auto self = shared_from_this();
  try {
    auto reading = self->readSealed(QString::fromLatin1(keys::userInfo), sealPlain);
    const SealedPreferenceRead read = co_await std::move(reading);
    if (read.status == SealedPreferenceRead::Status::unreadable)
      throw std::runtime_error(("sealed value cannot be opened: " + read.error).toStdString());
    if (read.status == SealedPreferenceRead::Status::notText)
      throw std::runtime_error("client_user_info is not a text");
    if (!read.text || read.text->isEmpty()) co_return std::nullopt;
    Json parsed = parseStored(*read.text);
    if (!parsed.is_object()) throw std::runtime_error("client_user_info is not a JSON object");
    co_return parsed;
  } catch (...) {
    if (!self->userInfoWarningLogged_) {
      self->userInfoWarningLogged_ = true;
      appLog(QStringLiteral("[SecureStorage] getUserInfo: client_user_info "
                            "无法读取,本次返回空资料: ") +
                 errorText(std::current_exception()),
             LogLevel::warning);
    }
    co_return std::nullopt;
  }
}

QCoro::Task<QString> SealedPreferences::sealForPreferences(QString plain) {
  auto self = shared_from_this();
  auto load = self->service<InstallationIdentity>().loadConfigEncryptionKey();
  const SecretBytes key = co_await std::move(load);
  co_return sealText(plain, key);
}

QCoro::Task<bool> SealedPreferences::saveDavPassword(QString password) {
  auto self = shared_from_this();
  try {
    co_await self->prefs().open();
    if (password.isEmpty()) co_return co_await self->prefs().remove(keys::davPasswordSealed);
    const SecretBytes key =
        co_await self->service<InstallationIdentity>().loadConfigEncryptionKey();
    const SecretBytes plain = SecretBytes::fromUtf8(password);
    wipeString(password);
    const QByteArray sealed = crypto::sealAesGcm(plain.view(), key);
    co_return co_await self->prefs().setString(keys::davPasswordSealed,
                                               QString::fromLatin1(sealed.toBase64()));
  } catch (...) {
    wipeString(password);
    appLog(QStringLiteral("[secure-storage] saveDavPassword failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
    co_return false;
  }
}

QCoro::Task<std::optional<QString>> SealedPreferences::getDavPassword() {
  auto self = shared_from_this();
  try {
    const std::optional<QString> stored = co_await self->storedText(keys::davPasswordSealed);
    if (!stored) co_return std::nullopt;
    const SecretBytes key =
        co_await self->service<InstallationIdentity>().loadConfigEncryptionKey();
    const SecretBytes plain = crypto::openAesGcm(QByteArray::fromBase64(stored->toLatin1()), key);
    co_return plain.toUtf8String();
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] WebDAV password unreadable; treating as absent: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
    co_return std::nullopt;
  }
}
}  // namespace quorvex
