#pragma once
// The resources page: the core's four geo data files, each with its size
// and age on disk, its download address (edited with a reset to the
// default) and a sync that asks the core to download it again.
//
//   ResourcesPorts ports{.updateGeoData = ..., .supportDir = ...};
//   shell.pushSubPage(new ResourcesPage(state, ports));
#include <qcoro/qcorotask.h>

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/port_audit.h"
#include "ui_common/page/page_scaffold.h"

namespace quorvex {

class StateContainer;
struct GeoXUrl;

struct GeoDataFile {
  QString label;     // "GEOIP"
  QString key;       // "geoip", the address's key in geox-url
  QString fileName;  // "GEOIP.dat" in the support folder
};
const QList<GeoDataFile>& geoDataFiles();

// The address of one file, and the addresses with one of them replaced.
QString geoAddress(const GeoXUrl& urls, const QString& key);
GeoXUrl withGeoAddress(GeoXUrl urls, const QString& key, const QString& address);

struct ResourcesPorts {
  // The core's download of one file: empty text when done, else the error.
  std::function<QCoro::Task<QString>(QString label, QString fileName)> updateGeoData;
  std::function<QCoro::Task<QString>()> supportDir;
  // The core reads the download addresses from its configuration: a new
  // one reaches it with an apply.
  std::function<void()> applyAddresses;
  QV_PORTS(updateGeoData, supportDir, applyAddresses)
};

// The file line: "1.2 MB  ·  3 minutes ago"; none when the file is missing.
std::optional<QString> geoFileLine(const QString& path);

class ResourcesPage : public PageScaffold {
  Q_OBJECT
 public:
  ResourcesPage(StateContainer& state, ResourcesPorts ports, QWidget* parent = nullptr);
  ~ResourcesPage() override;

  bool syncing(const QString& key) const { return running_.contains(key); }
  // The address dialog's answer for one file (none: dismissed).
  void applyAddress(const GeoDataFile& file, std::optional<QString> address);
  static QCoro::Task<> sync(QPointer<ResourcesPage> self, GeoDataFile file);
  static QCoro::Task<> edit(QPointer<ResourcesPage> self, GeoDataFile file);

 private:
  void rebuild();
  QWidget* tile(const GeoDataFile& file);
  static QCoro::Task<> readFileLine(QPointer<QLabel> line, std::function<QCoro::Task<QString>()> dir, QString name);

  StateContainer& state_;
  ResourcesPorts ports_;
  QSet<QString> running_;
  std::shared_ptr<void> watch_;
};

}  // namespace quorvex
