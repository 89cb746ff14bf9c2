#include "api/endpoint_service.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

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

namespace quorvex {
namespace {

constexpr auto kCatalogKey = "client_endpoint_catalog";
constexpr auto kDlCatalogKey = "client_dl_catalog";
constexpr qint64 kRememberedLifetimeMs = 24LL * 3600 * 1000;

QString hostOfUrl(const QString& url) {
  const QUrl u(url);
  return u.isValid() ? u.host().toLower() : QString();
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
  for (const auto& s : catalog_.siteUrls)
    if (auto h = hostOfUrl(s.url); !h.isEmpty()) hosts.insert(h);
  return hosts;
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
  for (const auto& s : catalog_.siteUrls) add(hostOfUrl(s.url));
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
  if (rememberedInForce()) co_return rememberedWebHost_;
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

}  // namespace quorvex
