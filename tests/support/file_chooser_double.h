#pragma once
// The user's file chooser stood in for by answers the test sets: the desktop
// dialog needs a person. It records the bounds it was asked with and what
// it was handed to save.
#include <QList>
#include <QString>
#include <utility>

#include "platform/file_chooser.h"

namespace quorvex::test {

class FileChooserDouble : public FileChooser {
 public:
  std::optional<PickedFile> picked;  // none: the user cancels
  bool cancelSave = false;
  QList<qint64> bounds;
  QList<std::pair<QString, QByteArray>> saved;

  QCoro::Task<std::optional<PickedFile>> pickFile(bool, qint64 maxBytes) override {
    bounds << maxBytes;
    co_return picked;
  }
  QCoro::Task<std::optional<QString>> saveFile(QString name, QByteArray bytes) override {
    if (cancelSave) co_return std::nullopt;
    saved.append({name, bytes});
    co_return QStringLiteral("/chosen/") + name;
  }
};

inline PickedFile pickedFile(QString name, std::optional<QByteArray> content) {
  PickedFile file;
  file.path = QStringLiteral("/chosen/") + name;
  file.name = std::move(name);
  file.size = content ? content->size() : 0;
  file.content = std::move(content);
  return file;
}

}  // namespace quorvex::test
