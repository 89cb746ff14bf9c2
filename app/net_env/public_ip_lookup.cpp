/*
 * Asks a table of web services for the machine's public address and gives back the first usable
 * answer. lookup() sets the proxy, sends a request to each service and waits on a LookupRun shared
 * by the replies; each reply either completes the run or adds to its failures. The run ends with
 * the first success, a cancellation or the last failure, and the token is then cancelled to abort
 * requests still open. sanitizeUserAgent stands apart and only cleans a header value.
 */
#include "net_env/public_ip_lookup.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <nlohmann/json.hpp>

#include "foundation/app_context.h"
#include "foundation/async/next_turn.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

// The services name their fields differently, so each row carries its own pair. The order is only
// the order of sending; the fastest usable answer wins.
QList<PublicIpService> defaultPublicIpLookupServices() {
  return {
      {QUrl(QStringLiteral("https://ipwho.is/")), QStringLiteral("ip"), QStringLiteral("country_code")},
      {QUrl(QStringLiteral("https://api.myip.com/")), QStringLiteral("ip"), QStringLiteral("cc")},
      {QUrl(QStringLiteral("https://ipapi.co/json")), QStringLiteral("ip"), QStringLiteral("country_code")},
      {QUrl(QStringLiteral("https://api.myip.la/json")), QStringLiteral("ip"), QStringLiteral("cc")},
      {QUrl(QStringLiteral("http://ip-api.com/json")), QStringLiteral("query"), QStringLiteral("countryCode")},
      {QUrl(QStringLiteral("https://api.ip.sb/geoip")), QStringLiteral("ip"), QStringLiteral("country_code")},
      {QUrl(QStringLiteral("https://ipinfo.io/json")), QStringLiteral("ip"), QStringLiteral("country")},
  };
}

std::optional<IpInfo> readIpAnswer(const PublicIpService& service, const QByteArray& body) {
  // With exceptions off, a broken body parses to a discarded value, which is not an object and so
  // yields none.
  const auto json = nlohmann::json::parse(body.toStdString(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto ip = json.find(service.ipField.toStdString());
  const auto country = json.find(service.countryField.toStdString());
  if (ip == json.end() || country == json.end() || !ip->is_string() || !country->is_string()) return std::nullopt;
  return IpInfo{QString::fromStdString(ip->get<std::string>()), QString::fromStdString(country->get<std::string>())};
}

// A cancelled lookup reads "Result<IpInfo>(data: null, type: ResultType.error, message:
// cancelled)". The arguments go in through one arg() call, so a percent sign in the message is not
// taken for a placeholder.
QString IpLookupResult::text() const {
  const QString shown = data ? QStringLiteral("IpInfo(ip: %1, countryCode: %2)").arg(data->ip, data->countryCode)
                             : QStringLiteral("null");
  return QStringLiteral("Result<IpInfo>(data: %1, type: ResultType.%2, message: %3)")
      .arg(shown, success() ? QStringLiteral("success") : QStringLiteral("error"), message);
}

namespace {
// The raw value of the last user agent a warning was logged for.
struct LastWarnedUserAgent {
  std::optional<QString> value;
};
}  // namespace

// Works on UTF-16 units, so the length is kept: an accented letter becomes one "?", an emoji
// outside the basic plane two, and a tab is replaced as well.
QString sanitizeUserAgent(const QString& value) {
  std::optional<QString>& lastWarned = AppContext::current().service<LastWarnedUserAgent>().value;
  QString out;
  out.reserve(value.size());
  bool changed = false;
  for (QChar c : value) {
    if (c.unicode() < 32 || c.unicode() > 126) {
      out += u'?';
      changed = true;
    } else {
      out += c;
    }
  }
  // Compared with the raw value, not the cleaned one; a repeat of the last warned value stays
  // quiet.
  if (changed && lastWarned != value) {
    lastWarned = value;
    appLog(QStringLiteral("[AppController] UA sanitised: contained non-ASCII bytes, which would make the platform's "
                          "HTTP client fail (raw=\"%1\")")
               .arg(value),
           LogLevel::warning);
  }
  return out;
}

PublicIpLookup::PublicIpLookup(QList<PublicIpService> services) : services_(std::move(services)) {}

// Defined here, where QNetworkAccessManager is a complete type that unique_ptr can delete.
PublicIpLookup::~PublicIpLookup() = default;

namespace {

// One lookup's shared state. Each reply's handler holds it by shared_ptr, so a reply that finishes
// after lookup() has returned still finds it.
struct LookupRun {
  int failures = 0;
  int total = 0;
  CancelToken token;
  std::optional<Completer<IpLookupResult>> first;
  bool done = false;
  void complete(IpLookupResult result) {
    if (done) return;
    // Set before completing, because the completion may resume the waiting lookup at once. Later
    // answers stop at the check above, so the completer is used a single time.
    done = true;
    first->complete(std::move(result));
  }
};

void queryLookupService(QNetworkAccessManager* network, const PublicIpService& service,
                        const std::shared_ptr<LookupRun>& run, std::optional<int> proxyPort) {
  QNetworkRequest request(service.endpoint);
  request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(kLookupUserAgent));
  request.setTransferTimeout(kPublicIpRequestLimitMs);
  // Redirects are not followed: a 301 arrives as a status other than 200 and counts as a failure.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = network->get(request);
  // The QPointer turns null once the reply is deleted, so a late cancel does not touch a dead
  // object.
  const int subscription = run->token.subscribe([reply = QPointer<QNetworkReply>(reply)] {
    if (reply) reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, run, service, subscription] {
    // Deleted later, since this handler runs inside the reply's own signal.
    reply->deleteLater();
    run->token.unsubscribe(subscription);
    // Every failing path counts itself before calling this. With seven services, six failures and
    // one open request still wait; the seventh failure gives the error.
    auto allFailed = [&] {
      // No source answered: a failure, never a success without an address.
      if (!run->done && run->failures == run->total)
        run->complete({std::nullopt, IpLookupResult::Type::error, QStringLiteral("no source answered")});
    };
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt reports a transfer timeout with this same error code, so the token decides: a timed-out
    // service is one failure among the others, while a cancelled token ends the whole run.
    if (reply->error() == QNetworkReply::OperationCanceledError && run->token.isCancelled()) {
      ++run->failures;
      run->complete({std::nullopt, IpLookupResult::Type::error, QStringLiteral("cancelled")});
      return;
    }
    // Status 0 means no HTTP response came at all. An HTTP error such as 403 also sets error(),
    // but has a status and is counted below.
    if (reply->error() != QNetworkReply::NoError && status == 0) {
      ++run->failures;
      return allFailed();
    }
    const QByteArray body = reply->readAll();
    if (status != 200 || body.isEmpty()) {
      ++run->failures;
      return allFailed();
    }
    if (auto info = readIpAnswer(service, body)) {
      run->complete({*info, IpLookupResult::Type::success, {}});
      return;
    }
    ++run->failures;  // "invalid json"
    allFailed();
  });
  Q_UNUSED(proxyPort);
}

}  // namespace

QCoro::Task<IpLookupResult> PublicIpLookup::lookup(std::optional<CancelToken> token) {
  if (!network_) network_ = std::make_unique<QNetworkAccessManager>();
  // Set before any request goes out. NoProxy is explicit because the manager would otherwise use
  // the application's proxy settings.
  network_->setProxy(proxyPort_ ? QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                quint16(*proxyPort_))
                                : QNetworkProxy(QNetworkProxy::NoProxy));
  auto run = std::make_shared<LookupRun>();
  run->token = token.value_or(CancelToken());
  run->total = int(services_.size());
  run->first.emplace();
  auto result = run->first->task();
  // With an empty table no reply would ever complete the run, and the await below would not end.
  if (services_.isEmpty())
    run->complete({std::nullopt, IpLookupResult::Type::error, QStringLiteral("no source answered")});
  if (run->token.isCancelled()) run->complete({std::nullopt, IpLookupResult::Type::error, QStringLiteral("cancelled")});
  for (const PublicIpService& service : services_) {
    // Already done for an empty table or a token cancelled beforehand: nothing is sent.
    if (run->done) break;
    queryLookupService(network_.get(), service, run, proxyPort_);
  }
  IpLookupResult answer = co_await result;
  // Answered from inside a reply's finished: the other replies' aborts and
  // the caller (who may drop this lookup's manager) wait for a turn of their own.
  co_await nextTurn();
  // A token passed in by the caller is cancelled here too, so it serves one lookup; a further
  // lookup with it would answer "cancelled".
  run->token.cancel(QStringLiteral("lookup answered"));
  co_return answer;
}

}  // namespace quorvex
