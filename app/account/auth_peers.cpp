/*
 * Looks services up in the context at each call, and gives the sign-in code small helpers for
 * reading JSON, logging and running steps that may fail. An exception from a checkpoint or a
 * guarded step ends there, so it cannot stop the sequence around it.
 */
#include "account/auth_peers.h"

#include "api/api_client.h"
#include "foundation/app_context.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "secure_storage/secure_storage.h"

namespace quorvex {

ApiClient& AuthPeers::api() const { return context->service<ApiClient>(); }
SecureStorage& AuthPeers::storage() const { return context->service<SecureStorage>(); }
PreferencesStore& AuthPeers::prefs() const { return context->service<PreferencesStore>(); }

QCoro::Task<> AuthPeers::openPrefs() const {
  auto& store = prefs();
  // Makes repeated calls cheap: with the store already open there is nothing to await.
  if (store.isOpen()) co_return;
  auto open = store.open();
  co_await std::move(open);
}

namespace auth_detail {

QString u8(const char* text) { return QString::fromUtf8(text); }
QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

std::optional<QString> textMember(const Json& data, const char* key) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  // A number or null under the key answers none, while an empty string is returned as such.
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

void checkpoint(const QString& tag, const CheckpointFields& fields) {
  try {
    auto& writer = LogFileWriter::instance();
    if (!writer.isClosed()) writer.checkpoint(tag, fields);
  } catch (...) {
    // The checkpoint is itself the log: a writer that throws has nowhere to say so.
  }
}

void guarded(const QString& failureText, const std::function<void()>& step) {
  // An empty function, such as a hook nobody joined, counts as a step with nothing to do.
  if (!step) return;
  try {
    step();
  } catch (...) {
    appLog(failureText + describeException(std::current_exception()), LogLevel::warning);
  }
}

}  // namespace auth_detail

}  // namespace quorvex
