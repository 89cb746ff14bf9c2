/*
 * Keeps a random installation id in the preferences and derives the configuration key from it. The
 * first request for the key loads or creates the id, derives the key and holds a copy in memory;
 * later requests get clones of that copy. A lost id is replaced by a new one, and the key changes
 * with it.
 */
#include "secure_storage/installation_identity.h"

#include <QPointer>
#include <stdexcept>

#include "foundation/app_context.h"
#include "platform/preferences_store.h"
#include "secure_storage/crypto.h"
#include "secure_storage/key_derivation.h"

namespace quorvex {

InstallationIdentity::InstallationIdentity(AppContext& context) : context_(context) {}

QCoro::Task<std::optional<QString>> InstallationIdentity::readInstallationId() {
  auto& prefs = context_.service<PreferencesStore>();
  co_await prefs.open();
  co_return prefs.getString(kInstallationIdKey);
}

QString InstallationIdentity::generateInstallationId() {
  return crypto::randomHex(32);
}

QCoro::Task<> InstallationIdentity::saveInstallationId(QString id) {
  auto& prefs = context_.service<PreferencesStore>();
  co_await prefs.open();
  bool flushed = false;
  std::exception_ptr failure;
  try {
    flushed = co_await prefs.setString(kInstallationIdKey, id);
  } catch (...) {
    failure = std::current_exception();
  }
  // setString() can fail by throwing or by returning false. Both lead to the removal below, so
  // that a later read does not pick up an id whose save was not confirmed.
  if (flushed) co_return;
  try {
    co_await prefs.remove(kInstallationIdKey);
  } catch (...) {
    // The write already failed; that failure is what the caller sees.
  }
  if (failure) std::rethrow_exception(failure);
  throw std::runtime_error("saveInstallationId failed: prefs flush returned false");
}

// Has suspension points between read and save, so two runs side by side could each make an id;
// call it through sharedInstallationId().
QCoro::Task<QString> InstallationIdentity::loadOrCreateInstallationId() {
  const std::optional<QString> stored = co_await readInstallationId();
  if (stored && !stored->isEmpty()) co_return *stored;
  createdThisRun_ = true;
  QString id = generateInstallationId();
  co_await saveInstallationId(id);
  co_return id;
}

QCoro::Task<QString> InstallationIdentity::sharedInstallationId() {
  // The service lives as long as its context; the flight's state is shared,
  // so awaiting it needs no `this` afterwards.
  SharedTask<QString> pending = flight_.run([this] { return loadOrCreateInstallationId(); });
  co_return co_await pending;
}

QCoro::Task<SecretBytes> InstallationIdentity::loadConfigEncryptionKey() {
  if (!heldKey_.empty()) co_return heldKey_.clone();
  QString id = co_await sharedInstallationId();
  SecretBytes key = deriveConfigKey(id);
  wipeString(id);
  // Another call may have filled the held key during the await, so it is tested again. The caller
  // gets a separate buffer and may clear it freely.
  if (heldKey_.empty()) heldKey_ = key.clone();
  co_return key;
}

}  // namespace quorvex
