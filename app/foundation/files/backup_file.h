#pragma once
// The replace-with-backup writer: a file replaced this way keeps its old
// copy as "<path>.bak" until the new one is in place, so a crash between the
// two renames loses neither. The blocking functions run on worker threads;
// each takes the file operations it may use.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>

#include "foundation/files/file_ops.h"

namespace quorvex {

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

}  // namespace quorvex
