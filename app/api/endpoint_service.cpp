#include "api/endpoint_service.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHostAddress>

#include "api/api_client.h"
#include "api/api_envelope.h"
#include "api/api_endpoint_settings.h"
#include "api/api_hosts.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "platform/preferences_store.h"
#include "foundation/async/failure.h"
#include "quorvex/build_secrets.h"
#include "foundation/async/kept_copy.h"

namespace quorvex {
namespace {

constexpr auto kCatalogKey = "client_endpoint_catalog";
constexpr auto kDlCatalogKey = "client_dl_catalog";
constexpr auto kStickyHostKey = "client_dl_sticky_host_quorvex";
constexpr auto kStickyAtKey = "client_dl_sticky_at_quorvex";
constexpr qint64 kStickyLifetimeUs = 30LL * 60 * 1000 * 1000;
constexpr auto kSite = "quorvex";
constexpr qint64 kRememberedLifetimeMs = 24LL * 3600 * 1000;

QString hostOfUrl(const QString& url) {
  const QUrl u(url);
  return u.isValid() ? u.host().toLower() : QString();
}

// A web host the catalogue names; never one on the local network (a local
// run's service double may name loopback hosts).
QString catalogHostOf(const QString& url, bool localRun) {
  const QString host = hostOfUrl(url);
  if (!isLocalNetworkHost(host)) return host;
  return localRun && QHostAddress(host).isLoopback() ? host : QString();
}

}  // namespace

struct EndpointService::Alive {
  bool alive = true;
};

EndpointService::EndpointService(AppContext& context)
    : context_(context), alive_(std::make_shared<Alive>()) {}

EndpointService::~EndpointService() { alive_->alive = false; }

QCoro::Task<> EndpointService::init() {
  if (initialised_) co_return;
  initialised_ = true;
  auto alive = alive_;
  auto& prefs = context_.service<PreferencesStore>();
  try {
    co_await prefs.open();
    if (!alive->alive) co_return;
    if (auto text = prefs.getString(kCatalogKey)) {
      if (auto json = parseJsonObject(*text)) {
        auto catalog = EndpointCatalog::fromJson(*json);
        if (!catalog.siteUrls.isEmpty()) catalog_ = catalog;
      }
    }
  } catch (...) {
    appLog("[EndpointService] init: failed to load cached catalog: " +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<> EndpointService::updateFromServer(EndpointCatalog catalog) {
  if (catalog.siteUrls.isEmpty() || catalog.version == catalog_.version) co_return;
  catalog_ = catalog;
  if (rememberedWebHost_) {
    QSet<QString> hosts;
    for (const auto& s : catalog.siteUrls)
      if (auto h = hostOfUrl(s.url); !h.isEmpty()) hosts.insert(h);
    if (!hosts.contains(rememberedWebHost_->toLower())) {
      rememberedWebHost_.reset();
      rememberedAtMs_.reset();
    }
  }
  const bool ok = co_await context_.service<PreferencesStore>().setString(
      kCatalogKey, jsonToText(catalog.toJson()));
  if (!ok)
    appLog(QStringLiteral("[EndpointService] updateFromServer: persist failed: prefs flush returned "
                          "false"),
           LogLevel::warning);
}

QSet<QString> EndpointService::knownWebHosts() const {
  QSet<QString> hosts{context_.service<ApiEndpointSettings>().webDomain().toLower()};
  const bool localRun = context_.service<ApiEndpointSettings>().localRun().has_value();
  for (const auto& s : catalog_.siteUrls)
    if (auto h = catalogHostOf(s.url, localRun); !h.isEmpty()) hosts.insert(h);
  return hosts;
}

LinkHosts EndpointService::linkHosts() const {
  const ApiEndpointSettings& settings = context_.service<ApiEndpointSettings>();
  LinkHosts allowed;
  allowed.localRun = settings.localRun().has_value();
  for (const QString& host : knownWebHosts()) allowed.hosts << host + settings.portSuffix();
  for (const MirrorEntry& mirror : builtInDownloadMirrors()) allowed.hosts << mirror.host;
  return allowed;
}

QStringList EndpointService::webHostCandidates() const {
  QStringList out;
  auto add = [&](const QString& h) {
    if (h.isEmpty() || !isBareHost(h)) return;
    for (const auto& e : out)
      if (e.compare(h, Qt::CaseInsensitive) == 0) return;
    out << h;
  };
  if (rememberedWebHost_) add(*rememberedWebHost_);
  const bool localRun = context_.service<ApiEndpointSettings>().localRun().has_value();
  for (const auto& s : catalog_.siteUrls) add(catalogHostOf(s.url, localRun));
  add(context_.service<ApiEndpointSettings>().webDomain());
  return out;
}

bool EndpointService::rememberedInForce() const {
  if (!rememberedWebHost_ || !rememberedAtMs_) return false;
  if (appClock().nowMs() - *rememberedAtMs_ > kRememberedLifetimeMs) return false;
  return knownWebHosts().contains(rememberedWebHost_->toLower());
}

QCoro::Task<std::optional<QString>> EndpointService::runWebProbe(std::shared_ptr<Alive> alive,
                                                                AppContext* context,
                                                                QStringList hosts) {
  struct State {
    Completer<std::optional<QString>> result;
    int pending = 0;
    std::vector<CancelToken> tokens;
  };
  auto state = std::make_shared<State>();
  state->pending = int(hosts.size());
  auto& settings = context->service<ApiEndpointSettings>();
  ApiTransport* transport = &context->service<ApiClient>().transport();
  for (const auto& host : hosts) {
    CancelToken token;
    state->tokens.push_back(token);
    HttpExchange ex;
    ex.method = "HEAD";
    ex.url = settings.urlFor(host, QStringLiteral("/favicon.ico"));
    ex.connectTimeout = std::chrono::milliseconds(1500);
    ex.sendReceiveTimeout = std::chrono::milliseconds(1500);
    ex.cancel = token;
    ex.maxBodyBytes = kApiAnswerMaxBytes;
    [](ApiTransport* t, HttpExchange ex, QString host,
       std::shared_ptr<State> state) -> QCoro::Task<> {
      bool reachable = false;
      try {
        HttpAnswer a = co_await t->send(std::move(ex));
        reachable = (a.status >= 200 && a.status <= 399) || a.status == 401 || a.status == 403;
      } catch (...) {
        // A host that cannot be reached is the probe's answer, not a fault.
      }
      --state->pending;
      if (reachable && state->result.complete(host)) {
        for (auto& tok : state->tokens) tok.cancel(QStringLiteral("endpoint-probe-done"));
      }
      if (state->pending == 0) state->result.complete(std::nullopt);
    }(transport, std::move(ex), host, state);
  }
  auto timer = appClock().startSingleShot(std::chrono::milliseconds(1800),
                                          [state] { state->result.complete(std::nullopt); });
  auto out = co_await state->result.task();
  for (auto& tok : state->tokens) tok.cancel(QStringLiteral("endpoint-probe-done"));
  Q_UNUSED(alive);
  co_return out;
}

QCoro::Task<std::optional<QString>> EndpointService::reachableWebHost() {
  if (rememberedInForce()) co_return keptCopy(rememberedWebHost_);
  const QStringList hosts = webHostCandidates();
  if (hosts.isEmpty()) co_return std::nullopt;
  auto alive = alive_;
  AppContext* context = &context_;
  auto probe = webProbe_.run([=] { return runWebProbe(alive, context, hosts); });
  std::optional<QString> found;
  try {
    found = co_await probe;
  } catch (...) {
    appLog(QStringLiteral("[EndpointService] web host probe failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
    co_return std::nullopt;
  }
  co_return found ? found : std::optional<QString>(hosts.first());
}

bool EndpointService::launchExternal(const QString& url, bool redactLog) {
  const QUrl u(url);
  if (!u.isValid() || u.scheme().isEmpty()) return false;
  const QString scheme = u.scheme().toLower();
  if (scheme != "https" && scheme != "http") {
    appLog("[EndpointService] launchUrl refused scheme \"" + scheme + "\"", LogLevel::warning);
    return false;
  }
  try {
    return browser_ ? browser_(u) : QDesktopServices::openUrl(u);
  } catch (...) {
    if (redactLog)
      appLog("[EndpointService] launchUrl threw for host=" + u.host() + ": exception",
             LogLevel::warning);
    else
      appLog("[EndpointService] launchUrl threw for " + url + ": " +
                 describeException(std::current_exception()),
             LogLevel::warning);
    return false;
  }
}

QCoro::Task<bool> EndpointService::launchUrlViaWorkingDomain(QString url, bool redactLog) {
  const QUrl parsed(url);
  auto alive = alive_;
  if (parsed.isValid() && !parsed.scheme().isEmpty() && !parsed.host().isEmpty() &&
      knownWebHosts().contains(parsed.host().toLower())) {
    const std::optional<QString> host = co_await reachableWebHost();
    if (!alive->alive) co_return false;
    if (host) {
      QUrl rewritten;
      rewritten.setScheme(QStringLiteral("https"));
      rewritten.setHost(*host);
      if (auto& s = context_.service<ApiEndpointSettings>(); s.localRun() && s.localRun()->port != 443)
        rewritten.setPort(s.localRun()->port);
      rewritten.setPath(parsed.path());
      if (parsed.hasQuery() && !parsed.query().isEmpty()) rewritten.setQuery(parsed.query());
      if (parsed.hasFragment() && !parsed.fragment().isEmpty())
        rewritten.setFragment(parsed.fragment());
      const bool opened = launchExternal(rewritten.toString(), redactLog);
      if (opened) {
        rememberedWebHost_ = *host;
        rememberedAtMs_ = appClock().nowMs();
      }
      co_return opened;
    }
  }
  co_return launchExternal(url, redactLog);
}

QCoro::Task<OpenUrlResult> OpenUrlHelper::openUrl(QString url, bool notify, Notice notice,
                                                  Clipboard clipboard) {
  bool opened = false;
  try {
    opened = co_await AppContext::current().service<EndpointService>().launchUrlViaWorkingDomain(url);
  } catch (...) {
    appLog("[OpenUrlHelper] browser failed url=" + url + ": " +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (opened) co_return OpenUrlResult::opened;
  OpenUrlResult result = OpenUrlResult::copiedLink;
  try {
    bool copied = false;
    if (clipboard) {
      copied = clipboard(url);
    } else if (auto* cb = QGuiApplication::clipboard()) {
      cb->setText(url);
      copied = true;
    }
    if (!copied) throw std::runtime_error("no clipboard");
  } catch (...) {
    appLog("[OpenUrlHelper] clipboard failed url=" + url + ": " +
               describeException(std::current_exception()),
           LogLevel::warning);
    result = OpenUrlResult::failed;
  }
  if (notify && notice)
    notice(result == OpenUrlResult::copiedLink
               ? localizedMessage(QStringLiteral("Could not open the browser; the website link was copied, paste it into your browser"), QStringLiteral("apiBrowserLinkCopied"))
               : localizedMessage(QStringLiteral("Could not open the browser or copy the link; please type the website address into your browser: "), QStringLiteral("apiBrowserLinkNotCopied")) + url,
           3000);
  co_return result;
}

QCoro::Task<> DlEndpointResolver::ensureLoaded() {
  if (loaded_) co_return;
  auto alive = alive_;
  DlEndpointResolver* self = this;
  // Named, not a temporary of the co_await: GCC destroys such a temporary
  // twice, and the second release of its copy of the flag freed it while
  // this resolver still held it (written again by the destructor at exit).
  auto loader = [self, alive] { return load(self, alive); };
  SharedTask<void> loading = loading_.run(loader);
  co_await std::move(loading);
}

QCoro::Task<> DlEndpointResolver::load(DlEndpointResolver* self, std::shared_ptr<bool> alive) {
  auto& prefs = self->context_.service<PreferencesStore>();
  try {
    co_await prefs.open();
    if (!*alive || self->loaded_) co_return;
    if (auto text = prefs.getString(kDlCatalogKey))
      if (auto json = parseJsonObject(*text))
        if (auto catalog = DownloadCatalog::fromJson(*json); catalog && !catalog->hosts.isEmpty()) {
          self->catalog_ = catalog;
          self->hosts_ = catalog->hosts;
        }
  } catch (...) {
    appLog("[DlEndpointResolver] init load failed: " + describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (*alive) self->loaded_ = true;
}

QCoro::Task<> DlEndpointResolver::updateFromServer(DownloadCatalog catalog) {
  auto& prefs = context_.service<PreferencesStore>();
  if (catalog.hosts.isEmpty()) {
    catalog_.reset();
    hosts_.clear();
    loaded_ = true;
    co_await prefs.remove(kDlCatalogKey);
    co_return;
  }
  if (catalog_ && catalog_->version == catalog.version) {
    loaded_ = true;
    co_return;
  }
  catalog_ = catalog;
  hosts_ = catalog.hosts;
  loaded_ = true;
  if (!co_await prefs.setString(kDlCatalogKey, jsonToText(catalog.toJson())))
    appLog(QStringLiteral("[DlEndpointResolver] saveDlCatalog failed: prefs flush returned false"),
           LogLevel::warning);
}

namespace {

QList<MirrorEntry> mirrorsOfSetting(std::string_view setting, const QString& site) {
  QList<MirrorEntry> out;
  const QStringList hosts = QString::fromUtf8(setting.data(), qsizetype(setting.size()))
                                .split(u',', Qt::SkipEmptyParts);
  for (qsizetype i = 0; i < hosts.size(); ++i) {
    MirrorEntry entry;
    entry.host = hosts[i].trimmed().toLower();
    entry.tier = int(i) + 1;
    entry.site = site;
    // The first three are named hosts, the rest addresses reached directly.
    entry.sniBypass = i >= 3;
    out << entry;
  }
  return out;
}

bool isBuiltInMirrorHost(const QString& lowerHost) {
  for (const MirrorEntry& entry : builtInDownloadMirrors())
    if (entry.host == lowerHost) return true;
  return false;
}

bool servesThisSite(const MirrorEntry& entry) {
  return !entry.site || *entry.site == QLatin1String(kSite);
}

}  // namespace

const QList<MirrorEntry>& builtInDownloadMirrors() {
  static const QList<MirrorEntry> list =
      mirrorsOfSetting(BuildSettings::downloadMirrorsQuorvex, QStringLiteral("quorvex")) +
      mirrorsOfSetting(BuildSettings::downloadMirrorsOstravel, QStringLiteral("ostravel"));
  return list;
}

void DlEndpointResolver::loadSticky() {
  if (stickyLoaded_) return;
  stickyLoaded_ = true;
  try {
    const auto& prefs = context_.service<PreferencesStore>();
    const std::optional<QString> host = prefs.getString(kStickyHostKey);
    const std::optional<qint64> atMs = prefs.getInt(kStickyAtKey);
    if (host && !host->isEmpty() && atMs && *atMs > 0) {
      stickyHost_ = *host;
      stickyAtUs_ = *atMs * 1000;
    }
  } catch (...) {
    appLog("[DlEndpointResolver] sticky load failed: " + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<QList<MirrorEntry>> DlEndpointResolver::resolve() {
  co_await ensureLoaded();
  loadSticky();

  QList<MirrorEntry> candidates;
  for (const MirrorEntry& entry : builtInDownloadMirrors())
    if (servesThisSite(entry)) candidates << entry;
  if (catalog_ && !hosts_.isEmpty()) {
    for (MirrorEntry entry : hosts_) {
      if (!servesThisSite(entry)) continue;
      entry.host = entry.host.toLower();
      auto same = std::find_if(candidates.begin(), candidates.end(),
                               [&](const MirrorEntry& c) { return c.host.toLower() == entry.host; });
      if (same != candidates.end())
        *same = entry;
      else
        candidates << entry;
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const MirrorEntry& a, const MirrorEntry& b) { return a.tier < b.tier; });

  if (!stickyHost_ || !stickyAtUs_) co_return candidates;
  const qint64 ageUs = context_.service<ClockService>().clock().nowUs() - *stickyAtUs_;
  if (ageUs > kStickyLifetimeUs) co_return candidates;
  const QString sticky = stickyHost_->toLower();
  auto found = std::find_if(candidates.begin(), candidates.end(),
                            [&](const MirrorEntry& c) { return c.host.toLower() == sticky; });
  if (found == candidates.end()) co_return candidates;
  QList<MirrorEntry> ordered{*found};
  for (const MirrorEntry& c : candidates)
    if (c.host.toLower() != sticky) ordered << c;
  co_return ordered;
}

QCoro::Task<QList<DownloadAttempt>> DlEndpointResolver::buildAttemptList(QString canonicalUrl,
                                                                         QStringList legacyUrls) {
  QList<DownloadAttempt> attempts;
  QSet<QString> seen;
  auto addAttempt = [&](const QString& url, bool sniBypass, std::optional<QString> host) {
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty() || seen.contains(trimmed.toLower())) return;
    seen.insert(trimmed.toLower());
    attempts << DownloadAttempt{trimmed, sniBypass, std::move(host)};
  };

  const QUrl canonical(canonicalUrl.trimmed(), QUrl::StrictMode);
  if (canonical.isValid() && !canonical.host().isEmpty()) {
    QString suffix = canonical.path(QUrl::FullyEncoded);
    if (canonical.hasQuery()) suffix += u'?' + canonical.query(QUrl::FullyEncoded);
    if (canonical.hasFragment()) suffix += u'#' + canonical.fragment(QUrl::FullyEncoded);
    const QString host = canonical.host().toLower();
    if (isBuiltInMirrorHost(host)) {
      try {
        const QList<MirrorEntry> mirrors = co_await resolve();
        for (const MirrorEntry& entry : mirrors)
          addAttempt(QStringLiteral("https://") + entry.host + suffix, entry.sniBypass, entry.host);
      } catch (...) {
        appLog("[UpdateService] DlEndpointResolver.resolve failed: " +
                   describeException(std::current_exception()),
               LogLevel::warning);
      }
    } else {
      appLog(QStringLiteral("[UpdateService] canonical host \"%1\" not in built-in mirror set; "
                            "skipping resolver, using canonical + legacy only")
                 .arg(host));
    }
  }
  addAttempt(canonicalUrl, false, std::nullopt);
  for (const QString& legacy : legacyUrls) addAttempt(legacy, false, std::nullopt);
  co_return attempts;
}

void DlEndpointResolver::markSticky(const QString& host) {
  if (host.isEmpty()) return;
  const qint64 nowUs = context_.service<ClockService>().clock().nowUs();
  stickyHost_ = host;
  stickyAtUs_ = nowUs;
  stickyLoaded_ = true;
  auto persisting = persistSticky(&context_, host, nowUs / 1000);
  Q_UNUSED(persisting);
}

QCoro::Task<> DlEndpointResolver::persistSticky(AppContext* context, QString host, qint64 atMs) {
  try {
    auto& prefs = context->service<PreferencesStore>();
    co_await prefs.open();
    const bool hostWritten = co_await prefs.setString(kStickyHostKey, host);
    const bool timeWritten = co_await prefs.setInt(kStickyAtKey, atMs);
    if (!hostWritten || !timeWritten)
      appLog(QStringLiteral("[DlEndpointResolver] sticky persist failed: prefs flush returned false"),
             LogLevel::warning);
  } catch (...) {
    appLog("[DlEndpointResolver] sticky persist failed: " +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

}  // namespace quorvex
