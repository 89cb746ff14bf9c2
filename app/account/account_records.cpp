/*
 * Writes the cached user record and reads back the marker of an installed update, both through the
 * preferences store. A save turns the record into text, queues a job under the secure storage's
 * lock, and inside that job opens the store if needed, seals the text and writes it; a failure
 * there is thrown. The read works the other way round: it takes no lock here and turns every
 * problem into a logged "none", so callers need no error path for it.
 */
#include "account/account_records.h"

#include <QPointer>
#include <stdexcept>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "secure_storage/secure_storage.h"

namespace quorvex {

namespace {

// Opens the store on first use and returns at once when it is already open.
QCoro::Task<> openPrefs(AppContext* context) {
  auto& prefs = context->service<PreferencesStore>();
  if (prefs.isOpen()) co_return;
  auto open = prefs.open();
  co_await std::move(open);
}

// The write may wait for the lock past its context's end (a background
// cache write at shutdown): it then writes nothing. The services live as long
// as the context, so a live store vouches for the context too. Sealed under
// the lock, so a sign-out's clear queued meanwhile still comes after it.
QCoro::Task<> writeUserInfo(AppContext* context, QPointer<PreferencesStore> prefs, QString text) {
  auto gone = [] { return std::runtime_error("saveUserInfo failed: the preferences store is gone"); };
  // The store can disappear during a wait, so the pointer is tested again after opening and after
  // sealing, before the store or the context is used once more.
  if (!prefs) throw gone();
  if (!prefs->isOpen()) {
    auto open = prefs->open();
    co_await std::move(open);
    if (!prefs) throw gone();
  }
  // The record holds the address, which never rests in the clear.
  auto seal = context->service<SecureStorage>().sealForPreferences(text);
  const QString sealed = co_await std::move(seal);
  if (!prefs) throw gone();
  auto write = prefs->setString(QStringLiteral("client_user_info"), sealed);
  if (!co_await std::move(write)) throw std::runtime_error("saveUserInfo failed: prefs flush returned false");
}

// Accepts a JSON integer above zero: 7 gives 7, while 0, -3, 7.5, the string "7" and a missing key
// give none.
std::optional<qint64> positiveInt(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  const qint64 v = it->get<qint64>();
  return v > 0 ? std::optional<qint64>(v) : std::nullopt;
}

}  // namespace

QCoro::Task<> saveUserInfo(AppContext* context, Json map) {
  // Serialised before the lock is requested, so the text written is the record as it was at the
  // call, however long the job queues.
  const QString text = QString::fromStdString(map.dump());
  QPointer<PreferencesStore> prefs = &context->service<PreferencesStore>();
  auto job = context->service<SecureStorage>().runLocked(
      QStringLiteral("saveUserInfo"), nullptr,
      [context, prefs, text](const OwnerToken*) { return writeUserInfo(context, prefs, text); });
  co_await std::move(job);
}

// The checks form one chain, so the first that fails supplies the logged reason and the notice is
// filled in after all have passed. A missing or empty marker is the normal case and is answered
// without a warning.
QCoro::Task<std::optional<PostUpdateNotice>> getPostUpdateNotice(AppContext* context) {
  try {
    auto open = openPrefs(context);
    co_await std::move(open);
    const auto text = context->service<PreferencesStore>().getString(QString::fromLatin1(kPostUpdateNoticeKey));
    if (!text || text->isEmpty()) co_return std::nullopt;
    const Json o = Json::parse(text->toStdString());
    QString reason;
    PostUpdateNotice notice;
    if (!o.is_object()) {
      reason = QStringLiteral("not a JSON object");
    } else if (!o.contains("schema_version") || o["schema_version"] != 1) {
      // The value is logged as JSON text: a marker with version 2 reads "unknown schema_version
      // 2", and one without the field reads "unknown schema_version null".
      reason = "unknown schema_version " + QString::fromStdString(o.value("schema_version", Json()).dump());
    } else if (const auto build = positiveInt(o, "target_build"); !build) {
      reason = QStringLiteral("bad target_build");
    } else if (!o.contains("target_version") || !o["target_version"].is_string() ||
               o["target_version"].get<std::string>().empty()) {
      reason = QStringLiteral("bad target_version");
    } else if (const auto armed = positiveInt(o, "armed_at"); !armed) {
      reason = QStringLiteral("bad armed_at");
    } else {
      notice.targetBuild = *build;
      notice.targetVersion = QString::fromStdString(o["target_version"].get<std::string>());
      notice.armedAt = *armed;
      // The two source fields are optional: a missing or wrongly typed one stays unset and does
      // not make the marker invalid.
      if (o.contains("source_build") && o["source_build"].is_number_integer())
        notice.sourceBuild = o["source_build"].get<qint64>();
      if (o.contains("source") && o["source"].is_string())
        notice.source = QString::fromStdString(o["source"].get<std::string>());
      co_return notice;
    }
    appLog("[SecureStorage] post-update marker invalid (" + reason + "); treating as absent", LogLevel::warning);
    co_return std::nullopt;
  } catch (...) {
    appLog("[SecureStorage] getPostUpdateNotice parse failed: " + describeException(std::current_exception()),
           LogLevel::warning);
    co_return std::nullopt;
  }
}

}  // namespace quorvex
