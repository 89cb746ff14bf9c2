/*
 * Puts real files into a temporary home and lets a test make chosen renames and removals fail. The
 * preference helpers add the "quorvex." prefix when writing and strip it when reading, so a test
 * deals in bare keys on both sides. The scripted operations keep their refusals under one mutex
 * and pass whatever is not refused to the base FileOps.
 */
#include "storage_test_support.h"

#include <QDir>
#include <QFile>

#include "platform/app_paths.h"

namespace quorvex::test {

QString prefsFilePath(TempHome& home) {
  return home.supportDir() + "/shared_preferences.json";
}

void writePrefsFile(TempHome& home, const Json& entries) {
  Json file = Json::object();
  for (auto it = entries.begin(); it != entries.end(); ++it) file["quorvex." + it.key()] = *it;
  QDir().mkpath(home.supportDir());
  writeFileBytes(prefsFilePath(home), QByteArray::fromStdString(file.dump()));
}

Json readPrefsFile(TempHome& home) {
  const QByteArray bytes = readFileBytes(prefsFilePath(home));
  Json out = Json::object();
  // An absent, unreadable or empty file yields an empty object; parsing empty text would throw
  // instead.
  if (bytes.isEmpty()) return out;
  const Json file = Json::parse(bytes.toStdString());
  for (auto it = file.begin(); it != file.end(); ++it) {
    const std::string& key = it.key();
    // The prefix is eight characters long, so "quorvex.a" comes back as "a"; keys without it are
    // left out.
    if (key.rfind("quorvex.", 0) == 0) out[key.substr(8)] = *it;
  }
  return out;
}

QByteArray readFileBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

void writeFileBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

void settleFolderLookups(TempHome& home) {
  if (!home.context().has<AppPaths>()) return;
  const SharedTask<QString> downloads = home.context().service<AppPaths>().downloadsFolder();
  try {
    await(downloads.wait());
  } catch (...) {
    // Only its end matters here.
  }
}

ScriptedFileOps& StorageHomeTest::fileOps() {
  // Created once: later calls return the same object, so refusals scripted earlier stay in force.
  if (!ops_) {
    ops_ = std::make_shared<ScriptedFileOps>();
    home_.context().service<FileOpsService>().setOps(ops_);
  }
  return *ops_;
}

void ScriptedFileOps::failRenamesOnto(const QString& target, int count) {
  std::lock_guard lock(mutex_);
  renameTarget_ = target;
  renameFailures_ = count;
}

void ScriptedFileOps::refuseRemovalOf(const QString& path) {
  std::lock_guard lock(mutex_);
  refusedRemoval_ = path;
}

void ScriptedFileOps::allowAll() {
  std::lock_guard lock(mutex_);
  renameTarget_.clear();
  renameFailures_ = 0;
  refusedRemoval_.clear();
}

void ScriptedFileOps::rename(const QString& from, const QString& to) {
  {
    // The lock ends with this block, so the real rename runs without holding it.
    std::lock_guard lock(mutex_);
    if (to == renameTarget_ && renameFailures_ != 0) {
      // Only a positive count runs down: 2 refuses two renames and lets the third through, while
      // kAlways (-1) stays as it is until allowAll or a new count.
      if (renameFailures_ > 0) --renameFailures_;
      throwErrno(QStringLiteral("rename failed"), to, ENOSPC);
    }
  }
  FileOps::rename(from, to);
}

void ScriptedFileOps::removeFile(const QString& path) {
  {
    std::lock_guard lock(mutex_);
    if (path == refusedRemoval_) throwErrno(QStringLiteral("remove refused"), path, EPERM);
  }
  FileOps::removeFile(path);
}

}  // namespace quorvex::test
