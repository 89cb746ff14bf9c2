#pragma once
// The user's override scripts: each a row of the scripts table and a file
// "<id>.js" in the support folder's "scripts". The list the pages show is
// the state's scriptsProvider, replaced here on every change and fed from
// the table by `watch`. Scripts are stored and edited, never run.
//
//   ScriptStore store(state, db, [] { return supportFolder(); });
//   auto saving = store.saveScript(script, text);   // the name is checked first
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/profile.h"

namespace quorvex {

class AppDatabase;
class StateContainer;
class TableWatcher;

// The text of a new script, and of one whose file is missing.
inline constexpr char kDefaultScriptText[] = "const main = (config) => {\n  return config;\n}";

// A script file larger than this is refused on reading and importing.
inline constexpr qint64 kMaxScriptBytes = 1024 * 1024;

// "<support>/scripts/<id>.js".
QString scriptFilePath(const QString& supportDir, qint64 id);

class ScriptStore {
 public:
  using FolderSource = std::function<QCoro::Task<QString>()>;
  ScriptStore(StateContainer& state, AppDatabase& db, FolderSource supportDir);
  ~ScriptStore();

  // Feeds scriptsProvider from the table, at once and after every change.
  void watch();

  QList<Script> scripts() const;
  std::optional<Script> script(qint64 id) const;
  bool labelExists(const QString& label) const;

  // The file's text; none when there is no file. A file past the bound or
  // not UTF-8 throws.
  QCoro::Task<std::optional<QString>> readText(qint64 id);
  // Written atomically (folders made); the script with its time now.
  QCoro::Task<Script> writeText(Script script, QString text);
  // Replaces or appends the script in the list, then writes its row.
  QCoro::Task<void> upsert(Script script);
  // Removes it from the list, deletes its row, then its file.
  QCoro::Task<void> remove(qint64 id);

 private:
  StateContainer& state_;
  AppDatabase& db_;
  FolderSource supportDir_;
  std::unique_ptr<TableWatcher> watcher_;
};

}  // namespace quorvex
