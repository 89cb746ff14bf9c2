#pragma once
// The files of the secure profile store: where they are and how they are
// read; "<id>.bin" and "<id>.raw.bin" are replaced with the backup-keeping
// writer of foundation/files. The blocking functions here run on worker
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
