/*
 * Keeps the scripts in step across the state's list, the database table and one file per script.
 * Lookups read the list only; upsert() and remove() change the list first and the table after it.
 * File work waits for the support folder and then goes through runOnWorker(). writeText() touches
 * the file alone, so the script it returns must go to upsert() for the new time to reach the list
 * and the table.
 */
#include "profiles/script_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "database/app_database.h"
#include "foundation/async/clock.h"
#include "foundation/async/worker.h"
#include "foundation/files/atomic_file.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "state/state_container.h"

namespace quorvex {
namespace {

// Only an absent file gives an empty result; other failures throw, so a caller can tell a missing
// script from an unreadable one. A file of exactly 1048576 bytes passes, one byte more is refused.
std::optional<QString> readBounded(const QString& path) {
  QFile file(path);
  if (!file.exists()) return std::nullopt;
  if (file.size() > kMaxScriptBytes)
    throw std::runtime_error(localizedMessage(QStringLiteral("The file is too large"), QStringLiteral("fileTooLarge"))
                                 .toStdString());
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
  // Read one byte past the bound: the file may have grown since the check.
  const QByteArray bytes = file.read(kMaxScriptBytes + 1);
  // A file that grew yields 1048577 bytes here and is refused instead of being cut short.
  if (bytes.size() > kMaxScriptBytes)
    throw std::runtime_error(localizedMessage(QStringLiteral("The file is too large"), QStringLiteral("fileTooLarge"))
                                 .toStdString());
  // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
  // next call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode() returns a lazy object; storing it in a QString runs the conversion, which must happen
  // before hasError() is asked.
  QString text = decoder.decode(bytes);
  if (decoder.hasError())
    throw std::runtime_error(
        localizedMessage(QStringLiteral("The text is not valid UTF-8"), QStringLiteral("textNotUtf8")).toStdString());
  return text;
}

}  // namespace

// The file is named by id and not by label, so a relabelled script keeps its file.
QString scriptFilePath(const QString& supportDir, qint64 id) {
  return supportDir + QStringLiteral("/scripts/") + QString::number(id) + QStringLiteral(".js");
}

ScriptStore::ScriptStore(StateContainer& state, AppDatabase& db, FolderSource supportDir)
    : state_(state), db_(db), supportDir_(std::move(supportDir)) {}

// Defined here because the header only forward declares TableWatcher, and destroying the
// unique_ptr needs the complete type.
ScriptStore::~ScriptStore() = default;

void ScriptStore::watch() {
  // A second call keeps the running watcher. The callbacks capture the holder, which belongs to
  // the state, and not the store.
  if (watcher_) return;
  StateHolder<AsyncValue<QList<Script>>>* holder = &state_.scriptsProvider;
  watcher_ = db_.scriptsAccessor().watchAllScripts(
      [holder](const QList<Script>& scripts) { holder->set(AsyncValue<QList<Script>>::loaded(scripts)); },
      [holder](std::exception_ptr error) { holder->set(holder->value().failed(describeException(error))); });
}

QList<Script> ScriptStore::scripts() const { return state_.scriptsProvider.value().value.value_or(QList<Script>{}); }

std::optional<Script> ScriptStore::script(qint64 id) const {
  for (const Script& s : scripts())
    if (s.id == id) return s;
  return std::nullopt;
}

// An exact, case-sensitive match against the list; before the list has loaded it finds nothing.
bool ScriptStore::labelExists(const QString& label) const {
  for (const Script& s : scripts())
    if (s.label == label) return true;
  return false;
}

QCoro::Task<std::optional<QString>> ScriptStore::readText(qint64 id) {
  auto locating = supportDir_();
  const QString folder = co_await std::move(locating);
  const QString path = scriptFilePath(folder, id);
  auto reading = runOnWorker([path] { return readBounded(path); });
  co_return co_await std::move(reading);
}

QCoro::Task<Script> ScriptStore::writeText(Script script, QString text) {
  auto locating = supportDir_();
  const QString folder = co_await std::move(locating);
  const QString path = scriptFilePath(folder, script.id);
  auto writing = runOnWorker([path, text] {
    // mkpath() also succeeds when the folder is already there, so false is a real failure.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
      throw std::runtime_error(QStringLiteral("cannot create the folder of %1").arg(path).toStdString());
    AtomicFileWriter().writeString(path, text);
    return true;
  });
  co_await std::move(writing);
  // Stamped only once the file is written; a failed write leaves by exception before this.
  script.lastUpdateTime = appClock().now();
  co_return script;
}

QCoro::Task<void> ScriptStore::upsert(Script script) {
  QList<Script> list = scripts();
  bool replaced = false;
  for (Script& s : list)
    if (s.id == script.id) {
      s = script;
      replaced = true;
    }
  if (!replaced) list.append(script);
  state_.scriptsProvider.set(AsyncValue<QList<Script>>::loaded(list));
  auto writing = db_.insertOrUpdate(scriptToCompanion(script));
  co_await std::move(writing);
}

QCoro::Task<void> ScriptStore::remove(qint64 id) {
  QList<Script> list = scripts();
  const qsizetype before = list.size();
  list.removeIf([id](const Script& s) { return s.id == id; });
  // An id missing from the list ends here, with neither the table nor a file touched.
  if (list.size() == before) co_return;
  state_.scriptsProvider.set(AsyncValue<QList<Script>>::loaded(list));
  // The row goes before the file, so a delete that throws leaves the script with its text.
  auto deleting = db_.deleteMatching(db_.scripts(), SqlPredicate::equals(QStringLiteral("id"), id));
  co_await std::move(deleting);
  auto locating = supportDir_();
  const QString folder = co_await std::move(locating);
  const QString path = scriptFilePath(folder, id);
  auto removing = runOnWorker([path] {
    // An absent file is fine. One that can't be deleted is only logged, as the row is already
    // gone.
    if (QFile::exists(path) && !QFile::remove(path))
      appLog(QStringLiteral("[scripts] the file of a deleted script stays: ") + path, LogLevel::warning);
    return true;
  });
  co_await std::move(removing);
}

}  // namespace quorvex
