#include "core/core_assets.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "core/core_executable.h"

namespace quorvex {

AppAssets::AppAssets() {
  // The core sits in the client's own folder; so do the assets.
  roots_ << QFileInfo(coreExecutablePath()).path() << QStringLiteral(":");
}

QByteArray AppAssets::load(const QString& key) const {
  for (const QString& root : roots_) {
    QFile file(root + u'/' + key);
    if (!file.exists()) continue;
    if (!file.open(QIODevice::ReadOnly))
      throw std::runtime_error("cannot read asset " + key.toStdString() + ": " +
                               file.errorString().toStdString());
    return file.readAll();
  }
  throw std::runtime_error("asset not found: " + key.toStdString());
}

}  // namespace quorvex
