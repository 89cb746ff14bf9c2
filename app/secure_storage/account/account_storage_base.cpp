/*
 * Gives the account stores their services behind one closed flag, plus small helpers for stored
 * text and JSON. prefs() and blob() test the flag at each call, so a coroutine that resumes after
 * close() gets an exception at its next access instead of a service.
 */
#include "secure_storage/account/account_storage_base.h"

#include <stdexcept>

#include "foundation/json/json.h"
#include "platform/preferences_store.h"
#include "secure_storage/auth_blob/secure_blob_store.h"
#include "secure_storage/crypto/secret_bytes.h"

namespace quorvex {

PreferencesStore& AccountStorageBase::prefs() {
  requireOpen();
  return context_.service<PreferencesStore>();
}

SecureBlobStore& AccountStorageBase::blob() {
  requireOpen();
  return context_.service<SecureBlobStore>();
}

void AccountStorageBase::requireOpen() const {
  if (closed_) throw std::runtime_error("secure storage closed");
}

QCoro::Task<std::optional<QString>> AccountStorageBase::storedText(const char* key) {
  auto self = shared_from_this();
  co_await self->prefs().open();
  // prefs() is called again after the wait instead of being kept in a reference: if close() ran
  // meanwhile, it throws here.
  co_return account_values::nonEmpty(self->prefs().getString(key));
}

namespace account_values {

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

// The parser's own message quotes the text it read last, and stored texts
// hold e-mail addresses and tokens: only the place goes on.
nlohmann::ordered_json parseStored(const QString& text) {
  using Json = nlohmann::ordered_json;
  try {
    const std::string utf8 = text.toStdString();
    return quorvex::parseUntrustedJson(utf8.data(), utf8.data() + utf8.size());
  } catch (const Json::parse_error& e) {
    throw std::runtime_error("stored text is not JSON at byte " + std::to_string(e.byte));
  }
}

// Only a JSON integer is compared, so a field holding 5.0 or the string "5" does not equal 5; a
// missing field or a non-object gives false.
bool integerFieldEquals(const nlohmann::ordered_json& object, const char* field, qint64 expected) {
  if (!object.is_object()) return false;
  const auto it = object.find(field);
  return it != object.end() && it->is_number_integer() && it->get<qint64>() == expected;
}

// The text must reach wipeString before the reset, which by itself would merely release it.
void wipe(std::optional<QString>& text) {
  if (text) wipeString(*text);
  text.reset();
}

}  // namespace account_values

}  // namespace quorvex
