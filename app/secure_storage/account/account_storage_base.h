#pragma once
// What the account value stores share: the context they fetch services
// from, the one FIFO lock of the facade and its closed flag. Each store is
// held by shared pointer; its coroutines keep it alive with
// shared_from_this, never the facade.
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "foundation/app_context.h"
#include "foundation/async/owner_lock.h"

namespace quorvex {

class PreferencesStore;
class SecureBlobStore;

class AccountStorageBase : public std::enable_shared_from_this<AccountStorageBase> {
 public:
  explicit AccountStorageBase(AppContext& context) : context_(context) {}

  AsyncOwnerLock& lock() { return lock_; }
  void close() { closed_ = true; }

  // Services of a live facade; fetched anew after every suspension, since
  // the context may be shutting down meanwhile.
  PreferencesStore& prefs();
  SecureBlobStore& blob();
  template <class T>
  T& service() {
    requireOpen();
    return context_.service<T>();
  }
  void requireOpen() const;

  // Opens the preferences and answers the stored text of a key (none when
  // missing or empty).
  QCoro::Task<std::optional<QString>> storedText(const char* key);

 private:
  AppContext& context_;
  AsyncOwnerLock lock_;
  bool closed_ = false;
};

// One part of the account values over the shared base.
class AccountStoragePart {
 public:
  using Json = nlohmann::ordered_json;

  explicit AccountStoragePart(std::shared_ptr<AccountStorageBase> base) : base_(std::move(base)) {}

 protected:
  AsyncOwnerLock& lock() { return base_->lock(); }
  PreferencesStore& prefs() { return base_->prefs(); }
  SecureBlobStore& blob() { return base_->blob(); }
  template <class T>
  T& service() {
    return base_->service<T>();
  }
  QCoro::Task<std::optional<QString>> storedText(const char* key) { return base_->storedText(key); }

 private:
  std::shared_ptr<AccountStorageBase> base_;
};

namespace account_values {
void requireFlushed(bool flushed);
std::optional<QString> nonEmpty(std::optional<QString> text);
qsizetype lengthOf(const std::optional<QString>& text);
// A stored JSON text, parsed; throws when the text is not JSON.
nlohmann::ordered_json parseStored(const QString& text);
bool integerFieldEquals(const nlohmann::ordered_json& object, const char* field, qint64 expected);
void wipe(std::optional<QString>& text);
}  // namespace account_values

}  // namespace quorvex
