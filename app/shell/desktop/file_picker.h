#pragma once
// The one file chooser of the client. It asks the desktop portal's file
// chooser (open one file, save one file) and falls back to Qt's own dialog
// when there is no bus, no portal or the portal answers with an error. A
// cancel is an answer: nothing is opened again. Neither dialog is modal.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QDBusConnection>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <stdexcept>

#include "platform/file_chooser.h"

namespace quorvex {

// A chosen file larger than the caller's bound; nothing of it was read.
class FileTooLargeError : public std::runtime_error {
 public:
  FileTooLargeError(qint64 size, qint64 limit);
  qint64 size;
  qint64 limit;
};

// The user's download folder; the temporary folder when there is none.
QString filePickerStartFolder();
// A proposed file name without "/" and control characters; "file" when
// nothing is left.
QString safeProposedFileName(const QString& name);

class FilePickerService : public FileChooser {
 public:
  using InstalledByComposition = void;
  // Which dialog answered the last request (for the log and the tests).
  enum class Via { none, portal, qtDialog };

  explicit FilePickerService(QDBusConnection bus = QDBusConnection::sessionBus());

  // The window the Qt dialog stands over.
  void setWindow(QWidget* window) { window_ = window; }
  void setStartFolder(QString folder) { startFolder_ = std::move(folder); }
  QString startFolder() const;

  // A file larger than `maxBytes` throws FileTooLargeError; a save writes
  // through the atomic writer.
  QCoro::Task<std::optional<PickedFile>> pickFile(bool withData = true, qint64 maxBytes = -1) override;
  QCoro::Task<std::optional<QString>> saveFile(QString name, QByteArray bytes) override;

  Via lastVia() const { return lastVia_; }

 private:
  struct Answer {
    bool fallback = false;  // the portal could not serve: use the Qt dialog
    std::optional<QString> path;
  };
  QCoro::Task<Answer> askPortal(bool save, QString name);
  QCoro::Task<std::optional<QString>> askQtDialog(bool save, QString name);
  QCoro::Task<std::optional<QString>> choose(bool save, QString name);

  QDBusConnection bus_;
  QPointer<QWidget> window_;
  QString startFolder_;
  Via lastVia_ = Via::none;
};

}  // namespace quorvex
