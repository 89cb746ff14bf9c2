#pragma once
// The user's file chooser as the flows below the desktop shell see it: one
// existing file to open, or one place to save bytes. The shell's file
// picker implements it over the desktop portal and Qt's dialog; a cancel is
// an answer (none), never an error.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <optional>

namespace quorvex {

struct PickedFile {
  QString path;
  QString name;       // the last component of the path
  qint64 size = 0;    // 0 when the file does not exist
  std::optional<QByteArray> content;  // only when asked for
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // One existing file; none when cancelled or when the answer is no local
  // file. With `withData` the content is read, but only when the file holds
  // at most `maxBytes` (below 0: no bound); a larger one throws before
  // anything is read.
  virtual QCoro::Task<std::optional<PickedFile>> pickFile(bool withData = true, qint64 maxBytes = -1) = 0;
  // Asks where to save, proposing `name`, then writes `bytes` there once.
  // The chosen path, or none when cancelled (nothing is created). A failed
  // write throws.
  virtual QCoro::Task<std::optional<QString>> saveFile(QString name, QByteArray bytes) = 0;
};

// The content of one chosen file of at most `maxBytes`; none when cancelled.
QCoro::Task<std::optional<QByteArray>> pickFileBytes(FileChooser* chooser, qint64 maxBytes);

}  // namespace quorvex
