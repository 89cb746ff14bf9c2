#include "settings/controller_secret.h"

#include "foundation/app_context.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/secure_storage.h"

namespace quorvex {

ControllerSecret::ControllerSecret(AppContext& context) : context_(context) {}

QCoro::Task<QString> ControllerSecret::read() {
  SecureStorage* storage = &context_.service<SecureStorage>();
  auto reading = storage->readSealedPreference(QString::fromLatin1(kKey));
  const SealedPreferenceRead stored = co_await std::move(reading);
  if (stored.status == SealedPreferenceRead::Status::unreadable)
    appLog(QStringLiteral("[controller-secret] stored secret cannot be opened: ") + stored.error,
           LogLevel::warning);
  cached_ = stored.status == SealedPreferenceRead::Status::text ? stored.text.value_or(QString())
                                                                : QString();
  // A copy: the task's return moves from what it is given.
  co_return QString(cached_);
}

QCoro::Task<QString> ControllerSecret::ensure() {
  auto reading = read();
  const QString existing = co_await std::move(reading);
  if (!existing.isEmpty()) co_return existing;
  SecureStorage* storage = &context_.service<SecureStorage>();
  PreferencesStore* prefs = &context_.service<PreferencesStore>();
  try {
    const QString fresh = crypto::randomHex(16);
    auto sealing = storage->sealForPreferences(fresh);
    const QString sealed = co_await std::move(sealing);
    auto opening = prefs->open();
    co_await std::move(opening);
    auto writing = prefs->setString(QString::fromLatin1(kKey), sealed);
    if (!co_await std::move(writing))
      throw std::runtime_error("preference not written");
    cached_ = fresh;
    appLog(QStringLiteral("[controller-secret] made a new secret (length %1)").arg(fresh.size()));
  } catch (...) {
    appLog(QStringLiteral("[controller-secret] no secret could be made: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
    cached_.clear();
  }
  // A copy: the task's return moves from what it is given.
  co_return QString(cached_);
}

}  // namespace quorvex
