#pragma once
// The service's web addresses (endpoint catalogue) and download hosts
// (download catalogue) that arrive in meta and persist in the preferences,
// and the opening of service web links on a web host that answers.
#include <qcoro/qcorotask.h>

#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "models/enums/service_enums.h"
#include "api/api_envelope.h"
#include "api/api_hosts.h"
#include "foundation/async/shared_task.h"
#include "foundation/json/enum_desc.h"

namespace quorvex {

class AppContext;

class EndpointService {
 public:
  explicit EndpointService(AppContext& context);
  ~EndpointService();

  QCoro::Task<> init();
  const EndpointCatalog& catalog() const { return catalog_; }
  QCoro::Task<> updateFromServer(EndpointCatalog catalog);

  // --- web links ---
  QSet<QString> knownWebHosts() const;
  // The hosts a link from service data may open on: the web hosts and the
  // build's download mirrors (isServiceHostLink).
  LinkHosts linkHosts() const;
  QStringList webHostCandidates() const;
  QCoro::Task<std::optional<QString>> reachableWebHost();
  QCoro::Task<bool> launchUrlViaWorkingDomain(QString url, bool redactLog = false);
  bool launchExternal(const QString& url, bool redactLog);

  std::optional<QString> rememberedWebHost() const { return rememberedWebHost_; }
  void setRememberedWebHost(std::optional<QString> host, qint64 atMs) {
    rememberedWebHost_ = std::move(host);
    rememberedAtMs_ = atMs;
  }
  // The browser hand-off (default QDesktopServices::openUrl); tests replace it.
  void setBrowserLauncher(std::function<bool(const QUrl&)> launcher) {
    browser_ = std::move(launcher);
  }

 private:
  struct Alive;
  bool rememberedInForce() const;
  static QCoro::Task<std::optional<QString>> runWebProbe(std::shared_ptr<Alive> alive,
                                                         AppContext* context, QStringList hosts);

  AppContext& context_;
  std::shared_ptr<Alive> alive_;
  bool initialised_ = false;
  EndpointCatalog catalog_;
  std::optional<QString> rememberedWebHost_;
  std::optional<qint64> rememberedAtMs_;
  SingleFlight<std::optional<QString>> webProbe_;
  std::function<bool(const QUrl&)> browser_;
};

// One download mirror: a host name or IPv4 address, its tier, its site
// (none for every site) and whether it is reached by address.
using MirrorEntry = DownloadHost;

// One place to fetch the package from: the mirrors carry their host, so the
// one that delivered can be remembered; the canonical and legacy URLs do not.
struct DownloadAttempt {
  QString url;
  bool sniBypass = false;
  std::optional<QString> host;
  bool operator==(const DownloadAttempt&) const = default;
};

// The build's ten mirrors, five per site ("quorvex", then "ostravel").
const QList<MirrorEntry>& builtInDownloadMirrors();

// Where the update package comes from, and in which order; one per process.
class DlEndpointResolver {
 public:
  explicit DlEndpointResolver(AppContext& context) : context_(context) {}

  QCoro::Task<> ensureLoaded();
  QCoro::Task<> updateFromServer(DownloadCatalog catalog);
  const std::optional<DownloadCatalog>& catalog() const { return catalog_; }
  const QList<DownloadHost>& hosts() const { return hosts_; }
  bool loaded() const { return loaded_; }

  // This site's mirrors: built-in merged with the catalogue, by tier, the
  // mirror that last delivered first for 30 minutes.
  QCoro::Task<QList<MirrorEntry>> resolve();
  // The mirrors (only when the canonical host is a built-in mirror), then the
  // canonical URL, then the legacy ones; each URL once, whatever its case.
  QCoro::Task<QList<DownloadAttempt>> buildAttemptList(QString canonicalUrl, QStringList legacyUrls);
  void markSticky(const QString& host);

  // The catalogue's settings for the download speed watchdog.
  std::optional<int> stallKbps() const { return catalog_ ? catalog_->stallKbps : std::nullopt; }
  std::optional<int> stallWindowSeconds() const {
    return catalog_ ? catalog_->stallWindowSeconds : std::nullopt;
  }
  std::optional<double> minProgress() const {
    return catalog_ ? catalog_->minProgress : std::nullopt;
  }

 private:
  static QCoro::Task<> load(DlEndpointResolver* self, std::shared_ptr<bool> alive);
  static QCoro::Task<> persistSticky(AppContext* context, QString host, qint64 atMs);
  void loadSticky();
  AppContext& context_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::optional<DownloadCatalog> catalog_;
  QList<DownloadHost> hosts_;
  bool loaded_ = false;
  SingleFlight<void> loading_;
  std::optional<QString> stickyHost_;
  std::optional<qint64> stickyAtUs_;
  bool stickyLoaded_ = false;

 public:
  ~DlEndpointResolver() { *alive_ = false; }
};

// The screens' way to open a link: browser, else clipboard, with a notice.
class OpenUrlHelper {
 public:
  using Notice = std::function<void(const QString& text, int durationMs)>;
  using Clipboard = std::function<bool(const QString& text)>;
  static QCoro::Task<OpenUrlResult> openUrl(QString url, bool notify = true, Notice notice = {},
                                            Clipboard clipboard = {});
};

}  // namespace quorvex
