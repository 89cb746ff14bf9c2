/*
 * Keeps one random id in the preferences, creates it when none is stored, and derives the
 * configuration key from it. The methods forward to coroutines over a shared State that can
 * outlive the service object. Access to the preferences goes through prefs(), so a coroutine
 * resumed after destruction throws there instead of touching the context. Key loading takes the id
 * from the single flight and then caches the derived key in State.
 */
#include "secure_storage/crypto/installation_identity.h"

#include <stdexcept>

#include "foundation/app_context.h"
#include "platform/preferences_store.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/crypto/key_derivation.h"

namespace quorvex {

struct InstallationIdentity::State {
  explicit State(AppContext& c) : context(c) {}
  AppContext& context;
  bool alive = true;
  SingleFlight<QString> flight;
  // Empty means not derived yet or cleared; callers receive clones, never this buffer.
  SecretBytes heldKey;
  bool createdThisRun = false;

  // The preferences of a live context; throws once the service is gone.
  PreferencesStore& prefs() const {
    if (!alive) throw std::runtime_error("installation identity closed");
    return context.service<PreferencesStore>();
  }
};

namespace {

using State = InstallationIdentity::State;

// The state is taken by value, so the coroutine frame owns a reference for as long as it is
// suspended.
QCoro::Task<std::optional<QString>> readId(std::shared_ptr<State> state) {
  co_await state->prefs().open();
  co_return state->prefs().getString(kInstallationIdKey);
}

QCoro::Task<> saveId(std::shared_ptr<State> state, QString id) {
  co_await state->prefs().open();
  bool flushed = false;
  // A catch handler cannot contain co_await, so the exception is parked here and the clean-up runs
  // after the handler.
  std::exception_ptr failure;
  try {
    flushed = co_await state->prefs().setString(kInstallationIdKey, id);
  } catch (...) {
    failure = std::current_exception();
  }
  // A flush that returned false without throwing also falls through to the removal and ends in the
  // runtime_error below.
  if (flushed) co_return;
  try {
    co_await state->prefs().remove(kInstallationIdKey);
  } catch (...) {
    // The write already failed; that failure is what the caller sees.
  }
  if (failure) std::rethrow_exception(failure);
  throw std::runtime_error("saveInstallationId failed: prefs flush returned false");
}

QCoro::Task<QString> loadOrCreate(std::shared_ptr<State> state) {
  const std::optional<QString> stored = co_await readId(state);
  // An empty stored text counts as missing and is replaced.
  if (stored && !stored->isEmpty()) co_return *stored;
  // Set before the save, so it stays true even if the save throws.
  state->createdThisRun = true;
  QString id = InstallationIdentity::generateInstallationId();
  co_await saveId(state, id);
  co_return id;
}

QCoro::Task<QString> sharedId(std::shared_ptr<State> state) {
  SharedTask<QString> pending = state->flight.run([state] { return loadOrCreate(state); });
  co_return co_await pending;
}

}  // namespace

InstallationIdentity::InstallationIdentity(AppContext& context)
    : state_(std::make_shared<State>(context)) {}

InstallationIdentity::~InstallationIdentity() {
  // Must be set so that a key load still in flight does not refill heldKey after it is cleared
  // here.
  state_->alive = false;
  state_->heldKey.clear();
}

QCoro::Task<std::optional<QString>> InstallationIdentity::readInstallationId() {
  return readId(state_);
}

QString InstallationIdentity::generateInstallationId() {
  return crypto::randomHex(32);
}

QCoro::Task<> InstallationIdentity::saveInstallationId(QString id) {
  return saveId(state_, std::move(id));
}

QCoro::Task<QString> InstallationIdentity::loadOrCreateInstallationId() {
  return loadOrCreate(state_);
}

QCoro::Task<QString> InstallationIdentity::sharedInstallationId() {
  return sharedId(state_);
}

QCoro::Task<SecretBytes> InstallationIdentity::loadConfigEncryptionKey() {
  auto state = state_;
  if (!state->heldKey.empty()) co_return state->heldKey.clone();
  QString id = co_await sharedId(state);
  SecretBytes key = deriveConfigKey(id);
  wipeString(id);
  // Other code may have run during the wait: the service may be gone, or another caller may
  // already have stored the key.
  if (state->alive && state->heldKey.empty()) state->heldKey = key.clone();
  co_return key;
}

void InstallationIdentity::clearCachedConfigKey() {
  state_->heldKey.clear();
}

bool InstallationIdentity::hasHeldConfigKey() const {
  return !state_->heldKey.empty();
}

bool InstallationIdentity::installationIdCreatedThisRun() const {
  return state_->createdThisRun;
}

}  // namespace quorvex
