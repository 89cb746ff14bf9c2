#pragma once
// The application's bundled assets by key ("assets/data/GEOIP.dat"), read
// from the folders beside the client's executable and from the compiled-in
// resources.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quorvex {

class AppAssets {
 public:
  AppAssets();
  // Throws std::runtime_error when no root holds the asset.
  QByteArray load(const QString& key) const;
  // Searched in order; tests point them at a folder of their own.
  void setRoots(QStringList roots) { roots_ = std::move(roots); }
  const QStringList& roots() const { return roots_; }

 private:
  QStringList roots_;
};

}  // namespace quorvex
