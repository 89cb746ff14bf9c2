#pragma once
// The files of the secure profile store: where they are, how "<id>.bin" and
// "<id>.raw.bin" are replaced with a backup kept until the new file is in
// place, and how they are read. The blocking functions here run on worker
// threads; each takes the file operations it may use.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/files/file_ops.h"

namespace quorvex {

class AppContext;

// "<support>/profiles".
QCoro::Task<QString> profilesFolderPath();
QString profileBinPath(const QString& profilesFolder, qint64 id);
QString profileRawBinPath(const QString& profilesFolder, qint64 id);
QString legacyYamlPath(const QString& profilesFolder, qint64 id);

// Writes `bytes` to "<path>.tmp", then moves it over `path`, keeping the old
// file as "<path>.bak" until the new one is in place; a failure after the old
// file was moved puts it back. A crash that left only the backup is mended
// first: the backup becomes the file again.
void writeFileWithBackupSync(FileOps& ops, const QString& path, QByteArrayView bytes);
QCoro::Task<> writeFileWithBackup(QString path, QByteArray bytes);

// When `path` is missing but "<path>.bak" exists (a replace died between
// its two renames), renames the backup back, never over a file that
// appeared meanwhile (a save's new file). True when it restored.
bool restoreFromBackupSync(FileOps& ops, const QString& path);

// Deletes the file when present; absence is fine, any other failure throws.
void deleteTolerantSync(FileOps& ops, const QString& path);

// Reads whole files for the store; tests replace it to make reads slow or
// fail. Nothing when the file does not exist.
class ProfileFileReader {
 public:
  using ReadFn = std::function<std::optional<QByteArray>(const QString& path)>;
  ProfileFileReader();
  std::optional<QByteArray> read(const QString& path) const { return read_(path); }
  ReadFn function() const { return read_; }
  void replace(ReadFn fn) { read_ = std::move(fn); }

 private:
  ReadFn read_;
};

// The plain reader: open without following a link, read everything.
std::optional<QByteArray> readWholeFileSync(const QString& path);

}  // namespace quorvex
