#include "secure_storage/secure_storage.h"

#include <QStringList>
#include <stdexcept>

#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/logging/log_file_writer.h"
#include "platform/preferences_store.h"
#include "secure_storage/crypto.h"
#include "secure_storage/installation_identity.h"
#include "secure_storage/sealed_text.h"
#include "secure_storage/secret_bytes.h"
#include "secure_storage/secure_blob_store.h"
#include "secure_storage/storage_log.h"

namespace quorvex {

namespace keys = secure_storage_keys;
using Json = SecureStorage::Json;

const std::vector<const char*>& accountBoundKeys() {
  static const std::vector<const char*> list = {
      keys::accessToken,
      keys::refreshToken,
      keys::userInfo,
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

namespace {

void requireFlushed(bool flushed) {
  if (!flushed) throw std::runtime_error("prefs flush returned false");
}

std::optional<QString> nonEmpty(std::optional<QString> text) {
  if (text && text->isEmpty()) return std::nullopt;
  return text;
}

qsizetype lengthOf(const std::optional<QString>& text) {
  return text ? text->size() : 0;
}

// A stored JSON text, parsed; throws when the text is not JSON.
// The parser's own message quotes the text it read last, and stored texts
// hold e-mail addresses and tokens: only the place goes on.
Json parseStored(const QString& text) {
  try {
    return Json::parse(text.toStdString());
  } catch (const Json::parse_error& e) {
    throw std::runtime_error("stored text is not JSON at byte " + std::to_string(e.byte));
  }
}

bool integerFieldEquals(const Json& object, const char* field, qint64 expected) {
  if (!object.is_object()) return false;
  const auto it = object.find(field);
  return it != object.end() && it->is_number_integer() && it->get<qint64>() == expected;
}

void wipe(std::optional<QString>& text) {
  if (text) wipeString(*text);
  text.reset();
}

}  // namespace

struct SecureStorage::Core : std::enable_shared_from_this<SecureStorage::Core> {
  explicit Core(AppContext& c) : context(c) {}
  ~Core() {
    wipe(accessToken);
    wipe(refreshToken);
  }

  AppContext& context;
  AsyncOwnerLock lock;
  std::optional<QString> accessToken;
  std::optional<QString> refreshToken;
  bool closed = false;
  bool restoreAttempted = false;
  QString tokenSource = QStringLiteral("none");
  bool userInfoWarningLogged = false;
  std::function<bool(qint64)> admissionHook;

  // Services of a live facade; fetched anew after every suspension, since
  // the context may be shutting down meanwhile.
  PreferencesStore& prefs() {
    requireOpen();
    return context.service<PreferencesStore>();
  }
  SecureBlobStore& blob() {
    requireOpen();
    return context.service<SecureBlobStore>();
  }
  template <class T>
  T& service() {
    requireOpen();
    return context.service<T>();
  }
  void requireOpen() const {
    if (closed) throw std::runtime_error("secure storage closed");
  }

  void forgetTokens() {
    wipe(accessToken);
    wipe(refreshToken);
  }
  bool holdsBothTokens() const {
    return accessToken && !accessToken->isEmpty() && refreshToken && !refreshToken->isEmpty();
  }

  // Opens the preferences and answers the stored text of a key (none when
  // missing or empty).
  QCoro::Task<std::optional<QString>> storedText(const char* key) {
    auto self = shared_from_this();
    co_await self->prefs().open();
    co_return nonEmpty(self->prefs().getString(key));
  }

  QCoro::Task<> restoreFromBlobOnce();
  QCoro::Task<> takeOverLegacyTokens();
  QCoro::Task<> restoreLocked();
  QCoro::Task<bool> clearTokensLocked();
  QCoro::Task<> clearAccountStateLocked(bool purgeRuntimeLog);
  QCoro::Task<> saveFailoverMapLocked(const char* name, const char* key, Json map);
  // `sealPlain` false leaves a plain value as it is (a clear about to remove it).
  QCoro::Task<std::optional<Json>> readUserInfo(bool sealPlain = true);
  QCoro::Task<SealedPreferenceRead> readSealed(QString key, bool sealPlain = true);
  QCoro::Task<> sealPlainInPlace(QString key, QString plain);
  // Removes `key` when its stored JSON object carries `field` == `value`;
  // true when nothing matched or the removal was flushed.
  QCoro::Task<bool> clearJsonKeyIfField(const char* key, const char* field, qint64 value,
                                        QString failureLogPrefix);
};

// --- restore -------------------------------------------------------------

QCoro::Task<> SecureStorage::Core::restoreFromBlobOnce() {
  auto self = shared_from_this();
  self->restoreAttempted = true;
  try {
    std::optional<AuthBlobRecord> record = co_await self->blob().readAuthBlob();
    if (!record || record->isEmpty()) {
      self->tokenSource = QStringLiteral("none");
      co_return;
    }
    const std::optional<QString> prefEpoch = co_await self->storedText(keys::installEpoch);
    const std::optional<QString>& blobEpoch = record->installEpoch;
    QString refusal;
    if (blobEpoch && prefEpoch && *blobEpoch != *prefEpoch)
      refusal = QStringLiteral("epoch_mismatch");
    else if (!blobEpoch && prefEpoch)
      refusal = QStringLiteral("legacy_blob_in_v0_6_state");
    else if (blobEpoch && !prefEpoch)
      refusal = QStringLiteral("missing_pref_epoch_with_v0_6_blob");
    if (!refusal.isEmpty()) {
      self->tokenSource = QStringLiteral("blob-rejected");
      appLog(QStringLiteral("[SecureStorage] _restoreFromBlobOnce refused (reason=%1, "
                            "blob_epoch_len=%2, pref_epoch_len=%3)")
                 .arg(refusal)
                 .arg(lengthOf(blobEpoch))
                 .arg(lengthOf(prefEpoch)),
             LogLevel::warning);
      co_return;
    }
    // Tokens saved in this run are newer than any blob; they are kept.
    if (!self->accessToken && !self->refreshToken) {
      self->accessToken = record->accessToken;
      self->refreshToken = record->refreshToken;
    }
    if (record->fingerprint)
      co_await self->prefs().setString(keys::fingerprint, *record->fingerprint);
    self->tokenSource = QStringLiteral("blob");
    appLog(QStringLiteral("[SecureStorage] restored from auth.bin (access_len=%1, "
                          "refresh_len=%2, fp_len=%3)")
               .arg(lengthOf(record->accessToken))
               .arg(lengthOf(record->refreshToken))
               .arg(lengthOf(record->fingerprint)));
  } catch (...) {
    self->tokenSource = QStringLiteral("none");
    appLog(QStringLiteral("[SecureStorage] _restoreFromBlobOnce failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
}

// Older versions kept the tokens in the preferences: when the restore left
// no tokens and accepted no auth.bin they move into it once; either way the
// plaintext entries go.
QCoro::Task<> SecureStorage::Core::takeOverLegacyTokens() {
  auto self = shared_from_this();
  try {
    co_await self->prefs().open();
    std::optional<QString> access = nonEmpty(self->prefs().getString(keys::accessToken));
    std::optional<QString> refresh = nonEmpty(self->prefs().getString(keys::refreshToken));
    // An accepted auth.bin is newer than any preference entry (a tokenless
    // one is what a sign-out left), so its leftovers are never taken in; they
    // are not kept in the clear either.
    const bool stale =
        self->accessToken || self->refreshToken || self->tokenSource == QLatin1String("blob");
    if (stale || (!access && !refresh)) {
      bool removed = true;
      for (const char* key : {keys::accessToken, keys::refreshToken}) {
        const QString name = QString::fromLatin1(key);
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
    self->accessToken = access;
    self->refreshToken = refresh;
    self->tokenSource = QStringLiteral("prefs");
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

QCoro::Task<> SecureStorage::Core::restoreLocked() {
  auto self = shared_from_this();
  if (self->restoreAttempted) co_return;
  co_await self->restoreFromBlobOnce();
  co_await self->takeOverLegacyTokens();
}

// --- clears --------------------------------------------------------------

QCoro::Task<bool> SecureStorage::Core::clearTokensLocked() {
  auto self = shared_from_this();
  self->restoreAttempted = true;
  self->tokenSource = QStringLiteral("none");
  self->forgetTokens();

  bool prefsOpen = false;
  std::optional<QString> fingerprint;
  std::optional<QString> epoch;
  try {
    co_await self->prefs().open();
    prefsOpen = true;
    fingerprint = nonEmpty(self->prefs().getString(keys::fingerprint));
    epoch = nonEmpty(self->prefs().getString(keys::installEpoch));
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] clearTokens could not open preferences; blob "
                          "deletion will still be attempted: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }

  const bool blobOk = co_await self->blob().deleteAuthBlobChecked(epoch, fingerprint);
  if (!prefsOpen) co_return false;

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

QCoro::Task<SealedPreferenceRead> SecureStorage::Core::readSealed(QString key, bool sealPlain) {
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
QCoro::Task<> SecureStorage::Core::sealPlainInPlace(QString key, QString plain) {
  auto self = shared_from_this();
  try {
    auto load = self->service<InstallationIdentity>().loadConfigEncryptionKey();
    const SecretBytes k = co_await std::move(load);
    const QString sealed = sealText(plain, k);
    // A newer write while the key was derived wins over this rewrite.
    if (self->prefs().getString(key) != plain) co_return;
    auto write = self->prefs().setString(key, sealed);
    if (!co_await std::move(write)) throw std::runtime_error("prefs flush returned false");
    appLog(QStringLiteral("[SecureStorage] %1: plain value of an earlier version sealed in place").arg(key));
  } catch (...) {
    appLog(QStringLiteral("[SecureStorage] %1: sealing the plain value failed (kept until the next read): ")
                   .arg(key) +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<std::optional<Json>> SecureStorage::Core::readUserInfo(bool sealPlain) {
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
    if (!self->userInfoWarningLogged) {
      self->userInfoWarningLogged = true;
      appLog(QStringLiteral("[SecureStorage] getUserInfo: client_user_info "
                            "无法读取,本次返回空资料: ") +
                 errorText(std::current_exception()),
             LogLevel::warning);
    }
    co_return std::nullopt;
  }
}

QCoro::Task<> SecureStorage::Core::clearAccountStateLocked(bool purgeRuntimeLog) {
  auto self = shared_from_this();
  self->restoreAttempted = true;
  self->tokenSource = QStringLiteral("none");
  self->forgetTokens();

  co_await self->blob().deleteAuthBlobChecked(std::nullopt, std::nullopt);

  co_await self->prefs().open();
  std::optional<qint64> userId;
  if (const std::optional<Json> user = co_await self->readUserInfo(false)) {
    const auto id = user->find("id");
    if (id != user->end() && id->is_number_integer() && id->get<qint64>() > 0)
      userId = id->get<qint64>();
  }

  QStringList keysToRemove;
  for (const char* key : accountBoundKeys()) keysToRemove << QString::fromLatin1(key);
  if (userId) keysToRemove << QLatin1String(keys::lanPinnedIpsPrefix) + QString::number(*userId);

  QStringList records;
  for (const QString& key : keysToRemove) {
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
    throw std::runtime_error(("clearAccountState incomplete: " + joined).toStdString());
  }
}

QCoro::Task<> SecureStorage::Core::saveFailoverMapLocked(const char* name, const char* key,
                                                         Json map) {
  auto self = shared_from_this();
  try {
    co_await self->prefs().open();
    const std::size_t entries = map.is_object() || map.is_array() ? map.size() : 0;
    if (entries > std::size_t(kFailoverMapCap)) {
      appLog(QStringLiteral("[secure-storage] %1 rejected oversized map (entries=%2, cap=%3)")
                 .arg(QLatin1String(name))
                 .arg(entries)
                 .arg(kFailoverMapCap),
             LogLevel::warning);
      co_return;
    }
    requireFlushed(co_await self->prefs().setString(key, QString::fromStdString(map.dump())));
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] %1 persist failed: %2")
               .arg(QLatin1String(name), errorText(std::current_exception())),
           LogLevel::warning);
  }
}

QCoro::Task<bool> SecureStorage::Core::clearJsonKeyIfField(const char* key, const char* field,
                                                           qint64 value, QString failureLogPrefix) {
  auto self = shared_from_this();
  try {
    const std::optional<QString> text = co_await self->storedText(key);
    if (!text) co_return true;
    if (!integerFieldEquals(parseStored(*text), field, value)) co_return true;
    requireFlushed(co_await self->prefs().remove(key));
    co_return true;
  } catch (...) {
    appLog(failureLogPrefix + errorText(std::current_exception()), LogLevel::warning);
    co_return false;
  }
}

// --- facade --------------------------------------------------------------

SecureStorage::SecureStorage(AppContext& context) : core_(std::make_shared<Core>(context)) {}
SecureStorage::~SecureStorage() {
  core_->closed = true;
}

AsyncOwnerLock& SecureStorage::lock() {
  return core_->lock;
}

QString SecureStorage::tokenSource() const {
  return core_->tokenSource;
}

void SecureStorage::setUpdateHintAdmissionHook(std::function<bool(qint64)> hook) {
  core_->admissionHook = std::move(hook);
}

QCoro::Task<> SecureStorage::saveTokens(QString accessToken, QString refreshToken,
                                        const OwnerToken* owner) {
  auto core = core_;
  auto locked = core->lock.run("saveTokens", owner,
                               [core, access = std::move(accessToken),
                                refresh = std::move(refreshToken)]() mutable -> QCoro::Task<> {
                                 core->forgetTokens();
                                 core->accessToken = nonEmpty(access);
                                 core->refreshToken = nonEmpty(refresh);
                                 std::optional<QString> fingerprint;
                                 std::optional<QString> epoch;
                                 try {
                                   fingerprint = co_await core->storedText(keys::fingerprint);
                                   epoch = nonEmpty(core->prefs().getString(keys::installEpoch));
                                 } catch (...) {
                                   // The blob is still written; it then carries no fingerprint.
                                 }
                                 co_await core->blob().writeAuthBlob(
                                     fingerprint, epoch, core->accessToken, core->refreshToken);
                                 wipeString(access);
                                 wipeString(refresh);
                               });
  co_await std::move(locked);
}

QCoro::Task<> SecureStorage::saveFingerprint(QString fingerprint, const OwnerToken* owner) {
  auto core = core_;
  auto locked = core->lock.run(
      "saveFingerprint", owner, [core, fingerprint = std::move(fingerprint)]() -> QCoro::Task<> {
        std::optional<QString> epoch;
        try {
          co_await core->prefs().open();
          requireFlushed(co_await core->prefs().setString(keys::fingerprint, fingerprint));
          epoch = nonEmpty(core->prefs().getString(keys::installEpoch));
        } catch (...) {
          appLog(QStringLiteral("[secure-storage] saveFingerprint persist failed: ") +
                     errorText(std::current_exception()),
                 LogLevel::warning);
        }
        if (core->holdsBothTokens()) {
          co_await core->blob().writeAuthBlob(nonEmpty(fingerprint), epoch, core->accessToken,
                                              core->refreshToken);
        }
      });
  co_await std::move(locked);
}

QCoro::Task<> SecureStorage::restoreTokensLocked(const OwnerToken* owner) {
  auto core = core_;
  auto locked = core->lock.run("restoreTokensLocked", owner,
                               [core]() -> QCoro::Task<> { co_await core->restoreLocked(); });
  co_await std::move(locked);
}

QCoro::Task<bool> SecureStorage::clearTokens(const OwnerToken* owner) {
  auto core = core_;
  auto locked =
      core->lock.run("clearTokens", owner, [core]() { return core->clearTokensLocked(); });
  co_return co_await std::move(locked);
}

QCoro::Task<> SecureStorage::clearAccountState(bool purgeRuntimeLog, const OwnerToken* owner) {
  auto core = core_;
  auto locked = core->lock.run("clearAccountState", owner, [core, purgeRuntimeLog]() {
    return core->clearAccountStateLocked(purgeRuntimeLog);
  });
  co_await std::move(locked);
}

QCoro::Task<> SecureStorage::saveFailoverProtocolMap(Json map, const OwnerToken* owner) {
  auto core = core_;
  auto locked = core->lock.run("saveFailoverProtocolMap", owner, [core, map = std::move(map)]() {
    return core->saveFailoverMapLocked("saveFailoverProtocolMap", keys::failoverProtocolMap, map);
  });
  co_await std::move(locked);
}

QCoro::Task<> SecureStorage::saveFailoverSidecarMap(Json map, const OwnerToken* owner) {
  auto core = core_;
  auto locked = core->lock.run("saveFailoverSidecarMap", owner, [core, map = std::move(map)]() {
    return core->saveFailoverMapLocked("saveFailoverSidecarMap", keys::failoverSidecarMap, map);
  });
  co_await std::move(locked);
}

QCoro::Task<> SecureStorage::saveLineTierPreference(QString value, const OwnerToken* owner) {
  if (value != u"auto" && value != u"prefer_non_relay" && value != u"relay_first") co_return;
  auto core = core_;
  auto locked = core->lock.run("saveLineTierPreference", owner, [core, value]() -> QCoro::Task<> {
    try {
      co_await core->prefs().open();
      requireFlushed(co_await core->prefs().setString(keys::lineTierPreference, value));
    } catch (...) {
      appLog(QStringLiteral("[secure-storage] saveLineTierPreference persist failed "
                            "(value=\"%1\"): %2")
                 .arg(value, errorText(std::current_exception())),
             LogLevel::warning);
    }
  });
  co_await std::move(locked);
}

QCoro::Task<> SecureStorage::saveDefaultRegion(QString region, const OwnerToken* owner) {
  auto core = core_;
  auto locked = core->lock.run("saveDefaultRegion", owner, [core, region]() -> QCoro::Task<> {
    try {
      co_await core->prefs().open();
      requireFlushed(co_await core->prefs().setString(keys::defaultRegion, region));
    } catch (...) {
      appLog(QStringLiteral("[secure-storage] saveDefaultRegion persist failed "
                            "(region=\"%1\"): %2")
                 .arg(region, errorText(std::current_exception())),
             LogLevel::warning);
    }
  });
  co_await std::move(locked);
}

// --- token reads -----------------------------------------------------------

QCoro::Task<std::optional<QString>> SecureStorage::getAccessToken(const OwnerToken* owner) {
  auto core = core_;
  if (core->accessToken && !core->accessToken->isEmpty()) {
    if (!core->restoreAttempted) core->tokenSource = QStringLiteral("prefs");
    co_return std::optional<QString>(core->accessToken);  // a copy, never a move
  }
  co_await restoreTokensLocked(owner);
  co_return nonEmpty(core->accessToken);
}

QCoro::Task<std::optional<QString>> SecureStorage::getRefreshToken(const OwnerToken* owner) {
  auto core = core_;
  if (core->refreshToken && !core->refreshToken->isEmpty()) {
    if (!core->restoreAttempted) core->tokenSource = QStringLiteral("prefs");
    co_return std::optional<QString>(core->refreshToken);
  }
  co_await restoreTokensLocked(owner);
  co_return nonEmpty(core->refreshToken);
}

QCoro::Task<std::optional<QString>> SecureStorage::getFingerprint(const OwnerToken* owner) {
  auto core = core_;
  if (auto stored = co_await core->storedText(keys::fingerprint)) co_return stored;
  co_await restoreTokensLocked(owner);
  co_return co_await core->storedText(keys::fingerprint);
}

QCoro::Task<bool> SecureStorage::hasTokens(const OwnerToken* owner) {
  auto core = core_;
  if (core->holdsBothTokens()) {
    if (!core->restoreAttempted) core->tokenSource = QStringLiteral("prefs");
    co_return true;
  }
  co_await restoreTokensLocked(owner);
  co_return core->holdsBothTokens();
}

QCoro::Task<std::optional<Json>> SecureStorage::getUserInfo() {
  auto core = core_;
  co_return co_await core->readUserInfo();
}

QCoro::Task<QString> SecureStorage::sealForPreferences(QString plain) {
  auto core = core_;
  auto load = core->service<InstallationIdentity>().loadConfigEncryptionKey();
  const SecretBytes key = co_await std::move(load);
  co_return sealText(plain, key);
}

QCoro::Task<SealedPreferenceRead> SecureStorage::readSealedPreference(QString key) {
  auto core = core_;
  auto reading = core->readSealed(std::move(key));
  co_return co_await std::move(reading);
}

// --- update state ----------------------------------------------------------

QCoro::Task<> SecureStorage::saveFailoverPolicyScope(Json scope) {
  auto core = core_;
  try {
    co_await core->prefs().open();
    requireFlushed(co_await core->prefs().setString(keys::failoverPolicyScope,
                                                    QString::fromStdString(scope.dump())));
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] saveFailoverPolicyScope persist failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<> SecureStorage::savePendingUpdateHint(QString urgency, qint64 versionCode) {
  auto core = core_;
  if (core->admissionHook && !core->admissionHook(versionCode)) {
    appLog(QStringLiteral("[secure-storage] savePendingUpdateHint refused by admission hook "
                          "(build %1 revoked) — hint not persisted")
               .arg(versionCode),
           LogLevel::warning);
    co_return;
  }
  try {
    Json hint;
    hint["version_code"] = versionCode;
    hint["urgency"] = urgency.toStdString();
    hint["received_at"] = core->service<ClockService>().clock().nowMs();
    co_await core->prefs().open();
    co_await core->prefs().setString(keys::pendingUpdateHint, QString::fromStdString(hint.dump()));
  } catch (...) {
    // A hint that could not be kept is offered again by the next check.
  }
}

QCoro::Task<> SecureStorage::saveLastUpdateHintHandled(qint64 atMs, QString urgency,
                                                       qint64 versionCode) {
  auto core = core_;
  try {
    co_await core->prefs().open();
    requireFlushed(co_await core->prefs().setInt(keys::lastHintHandledVersion, versionCode));
    requireFlushed(co_await core->prefs().setInt(keys::lastHintHandledAt, atMs));
    requireFlushed(co_await core->prefs().setString(keys::lastHintHandledUrgency, urgency));
  } catch (...) {
    appLog(QStringLiteral("[SecureStorage] saveLastUpdateHintHandled failed (v%1 %2): %3")
               .arg(versionCode)
               .arg(urgency, errorText(std::current_exception())),
           LogLevel::warning);
  }
}

QCoro::Task<std::optional<LastUpdateHintHandled>> SecureStorage::getLastUpdateHintHandled() {
  auto core = core_;
  try {
    co_await core->prefs().open();
    const std::optional<qint64> version = core->prefs().getInt(keys::lastHintHandledVersion);
    const std::optional<qint64> at = core->prefs().getInt(keys::lastHintHandledAt);
    if (!version || !at || *version <= 0 || *at <= 0) co_return std::nullopt;
    co_return LastUpdateHintHandled{
        *version, *at, core->prefs().getString(keys::lastHintHandledUrgency).value_or("normal")};
  } catch (...) {
    appLog(QStringLiteral("[SecureStorage] getLastUpdateHintHandled failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
    co_return std::nullopt;
  }
}

QCoro::Task<bool> SecureStorage::clearPendingUpdateHintIfVersion(qint64 versionCode) {
  auto core = core_;
  co_return co_await core->clearJsonKeyIfField(
      keys::pendingUpdateHint, "version_code", versionCode,
      QStringLiteral("[secure-storage] clearPendingUpdateHintIfVersion(%1) failed: ")
          .arg(versionCode));
}

QCoro::Task<> SecureStorage::clearPendingUpdateHint() {
  auto core = core_;
  try {
    co_await core->prefs().open();
    requireFlushed(co_await core->prefs().remove(keys::pendingUpdateHint));
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] clearPendingUpdateHint persist failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<bool> SecureStorage::clearPostUpdateNoticeIfTargetBuild(qint64 build) {
  auto core = core_;
  co_return co_await core->clearJsonKeyIfField(
      keys::postUpdateNotice, "target_build", build,
      QStringLiteral("[SecureStorage] clearPostUpdateNoticeIfTargetBuild(%1) failed: ").arg(build));
}

QCoro::Task<bool> SecureStorage::clearPostUpdateNotice() {
  auto core = core_;
  try {
    co_await core->prefs().open();
    requireFlushed(co_await core->prefs().remove(keys::postUpdateNotice));
    co_return true;
  } catch (...) {
    appLog(QStringLiteral("[SecureStorage] clearPostUpdateNotice failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
    co_return false;
  }
}

QCoro::Task<> SecureStorage::clearMacosUpdateFailureIfBuild(qint64 build) {
  auto core = core_;
  try {
    co_await core->prefs().open();
    if (core->prefs().getInt(keys::macosInappFailureBuild) != build) co_return;
    // Both removals are started before either is awaited.
    QCoro::Task<bool> removeBuild = core->prefs().remove(keys::macosInappFailureBuild);
    QCoro::Task<bool> removeCount = core->prefs().remove(keys::macosInappFailureCount);
    const bool buildRemoved = co_await removeBuild;
    const bool countRemoved = co_await removeCount;
    if (!buildRemoved || !countRemoved) {
      appLog(QStringLiteral("[secure-storage] macOS update failure clear incomplete "
                            "(ifBuild=%1); keeping best-effort recovery")
                 .arg(build),
             LogLevel::warning);
    }
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] macOS update failure clear failed (ifBuild=%1): "
                          "%2; keeping best-effort recovery")
               .arg(build)
               .arg(errorText(std::current_exception())),
           LogLevel::warning);
  }
}

QCoro::Task<bool> SecureStorage::clearMacosPendingUpgradeStateIfBuild(qint64 build) {
  auto core = core_;
  co_return co_await core->clearJsonKeyIfField(
      keys::macosPendingUpgradeState, "build", build,
      QStringLiteral("[secure-storage] clearMacosPendingUpgradeStateIfBuild(%1) failed: ")
          .arg(build));
}

QCoro::Task<bool> SecureStorage::clearPendingDownloadMetaIfVersion(qint64 versionCode) {
  auto core = core_;
  co_return co_await core->clearJsonKeyIfField(
      keys::pendingDownloadMeta, "version_code", versionCode,
      QStringLiteral("[secure-storage] clearPendingDownloadMetaIfVersion(%1) failed: ")
          .arg(versionCode));
}

QCoro::Task<bool> SecureStorage::clearPendingDownloadMetaIfRawEquals(QString raw) {
  auto core = core_;
  try {
    co_await core->prefs().open();
    if (core->prefs().getString(keys::pendingDownloadMeta) != raw) co_return true;
    requireFlushed(co_await core->prefs().remove(keys::pendingDownloadMeta));
    co_return true;
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] clearPendingDownloadMetaIfRawEquals failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
    co_return false;
  }
}

QCoro::Task<> SecureStorage::clearPendingDownloadPausedOffset() {
  auto core = core_;
  try {
    co_await core->prefs().open();
    requireFlushed(co_await core->prefs().remove(keys::pendingDownloadPausedOffset));
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] clearPendingDownloadPausedOffset persist failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<> SecureStorage::clearAllPendingDownloadState() {
  auto core = core_;
  try {
    co_await core->prefs().open();
    requireFlushed(co_await core->prefs().remove(keys::pendingDownloadMeta));
    requireFlushed(co_await core->prefs().remove(keys::pendingDownloadFailure));
    requireFlushed(co_await core->prefs().remove(keys::pendingDownloadPausedOffset));
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] clearAllPendingDownloadState persist failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<bool> SecureStorage::saveUpdateRevocationRegistryRaw(QString raw) {
  auto core = core_;
  try {
    co_await core->prefs().open();
    co_return co_await core->prefs().setString(keys::updateRevocationRegistry, raw);
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] saveUpdateRevocationRegistryRaw failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
    co_return false;
  }
}

QCoro::Task<std::optional<QString>> SecureStorage::getUpdateRevocationRegistryRaw() {
  auto core = core_;
  try {
    co_return co_await core->storedText(keys::updateRevocationRegistry);
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] getUpdateRevocationRegistryRaw failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
    throw;
  }
}

// --- WebDAV password -----------------------------------------------------------

QCoro::Task<bool> SecureStorage::saveDavPassword(QString password) {
  auto core = core_;
  try {
    co_await core->prefs().open();
    if (password.isEmpty()) co_return co_await core->prefs().remove(keys::davPasswordSealed);
    const SecretBytes key =
        co_await core->service<InstallationIdentity>().loadConfigEncryptionKey();
    const SecretBytes plain = SecretBytes::fromUtf8(password);
    wipeString(password);
    const QByteArray sealed = crypto::sealAesGcm(plain.view(), key);
    co_return co_await core->prefs().setString(keys::davPasswordSealed,
                                               QString::fromLatin1(sealed.toBase64()));
  } catch (...) {
    wipeString(password);
    appLog(QStringLiteral("[secure-storage] saveDavPassword failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
    co_return false;
  }
}

QCoro::Task<std::optional<QString>> SecureStorage::getDavPassword() {
  auto core = core_;
  try {
    const std::optional<QString> stored = co_await core->storedText(keys::davPasswordSealed);
    if (!stored) co_return std::nullopt;
    const SecretBytes key =
        co_await core->service<InstallationIdentity>().loadConfigEncryptionKey();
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
