#include "api/api_envelope.h"


#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "foundation/async/budget.h"
#include "foundation/async/worker.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"

namespace quorvex {
namespace {

QString textOr(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>());
}

JsonReadError unreadable(const char* expected, const Json& value) {
  return JsonReadError(
      {}, QStringLiteral("expected %1, got ").arg(QLatin1String(expected)) + jsonKindName(value));
}

constexpr std::size_t kMetaMapLimit = 2000;

}  // namespace

namespace api_detail {

bool LenientFlagCodec::read(const Json& value) {
  const auto flag = readLenientFlag(value);
  if (!flag) throw unreadable("a truth value", value);
  return *flag;
}

QStringList TextListCodec::read(const Json& value) {
  if (!value.is_array()) throw unreadable("a list", value);
  QStringList out;
  for (const auto& v : value)
    if (v.is_string()) out << QString::fromStdString(v.get<std::string>());
  return out;
}

QList<SiteUrl> SiteUrlsCodec::read(const Json& value) {
  QList<SiteUrl> out;
  if (!value.is_array()) return out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_object())
      throw JsonReadError(QStringLiteral("[%1]").arg(i),
                          "expected map, got " + jsonKindName(value[i]));
    SiteUrl s = rec::readRecord<SiteUrl>(value[i]);
    if (!s.url.isEmpty()) out << s;
  }
  return out;
}

Json SiteUrlsCodec::write(const QList<SiteUrl>& sites) {
  Json out = Json::array();
  for (const SiteUrl& s : sites) out.push_back(rec::writeRecord(s));
  return out;
}

QList<SiteUrl> RegisterUrlsCodec::read(const Json& value) {
  if (!value.is_array()) throw unreadable("a list", value);
  QList<SiteUrl> out;
  for (const auto& e : value)
    if (e.is_object()) out << rec::readRecord<SiteUrl>(e);
  return out;
}

std::vector<std::pair<QString, qint64>> LineIdMapCodec::read(const Json& value) {
  if (!value.is_object()) throw unreadable("a map", value);
  std::vector<std::pair<QString, qint64>> out;
  for (auto e = value.begin(); e != value.end() && out.size() < kMetaMapLimit; ++e) {
    auto n = readLenientInt(e.value());
    if (n && *n >= 1) out.emplace_back(QString::fromStdString(e.key()), *n);
  }
  return out;
}

std::vector<std::pair<QString, QString>> ProtocolMapCodec::read(const Json& value) {
  if (!value.is_object()) throw unreadable("a map", value);
  std::vector<std::pair<QString, QString>> out;
  for (auto e = value.begin(); e != value.end() && out.size() < kMetaMapLimit; ++e) {
    if (!e.value().is_string()) continue;
    const QString v = QString::fromStdString(e.value().get<std::string>()).trimmed();
    if (v == "ssr" || v == "anytls" || v == "vmess" || v == "ss")
      out.emplace_back(QString::fromStdString(e.key()), v);
  }
  return out;
}

std::optional<EndpointCatalog> EndpointCatalogCodec::read(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  return EndpointCatalog::fromJson(value);
}

std::optional<DownloadCatalog> DownloadCatalogCodec::read(const Json& value) {
  return DownloadCatalog::fromJson(value);
}

double ShareCodec::read(const Json& value) {
  std::optional<double> p;
  if (value.is_number()) p = value.get<double>();
  if (value.is_string()) {
    bool ok = false;
    const double d = QString::fromStdString(value.get<std::string>()).toDouble(&ok);
    if (ok) p = d;
  }
  if (!p || !std::isfinite(*p)) throw unreadable("a finite number", value);
  return std::clamp(*p, 0.05, 0.5);
}

QString NonEmptyTextCodec::read(const Json& value) {
  if (!value.is_string()) throw unreadable("text", value);
  QString text = QString::fromStdString(value.get<std::string>());
  if (text.isEmpty()) throw JsonReadError({}, QStringLiteral("empty text"));
  return text;
}

QString HostNameCodec::read(const Json& value) {
  if (!value.is_string()) throw unreadable("text", value);
  const QString host = QString::fromStdString(value.get<std::string>()).trimmed();
  if (host.isEmpty() || host.contains(QRegularExpression("[/?#@:]")))
    throw JsonReadError({}, QStringLiteral("not a bare host name: ") + host);
  return host.toLower();
}

bool SniBypassCodec::read(const Json& value) {
  return (value.is_boolean() && value.get<bool>()) ||
         (value.is_number_integer() && value.get<qint64>() == 1) ||
         (value.is_string() && value.get<std::string>() == "true");
}

QList<DownloadHost> DownloadHostsCodec::read(const Json& value) {
  if (!value.is_array()) throw unreadable("a list", value);
  QList<DownloadHost> out;
  for (const auto& e : value) {
    if (!e.is_object()) continue;
    if (auto host = rec::readUsableRecord<DownloadHost>(e)) out << *host;
  }
  return out;
}

Json DownloadHostsCodec::write(const QList<DownloadHost>& hosts) {
  Json out = Json::array();
  for (const DownloadHost& h : hosts) out.push_back(rec::writeRecord(h));
  return out;
}

Json MapCodec::read(const Json& value) {
  if (!value.is_object()) throw unreadable("a map", value);
  return value;
}

}  // namespace api_detail

std::optional<qint64> readLenientInt(const Json& value) {
  if (value.is_number_integer()) return value.get<qint64>();
  if (value.is_string()) {
    bool ok = false;
    qint64 n = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

std::optional<bool> readLenientFlag(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<qint64>() != 0;
  if (value.is_string()) {
    const QString t = QString::fromStdString(value.get<std::string>()).toLower();
    if (t == "true" || t == "1" || t == "yes") return true;
    if (t == "false" || t == "0" || t == "no") return false;
  }
  return std::nullopt;
}

EndpointCatalog EndpointCatalog::fromJson(const Json& value) {
  if (!value.is_object()) return {};
  return rec::readRecord<EndpointCatalog>(value);
}

Json EndpointCatalog::toJson() const {
  return rec::writeRecord(*this);
}

std::optional<DownloadCatalog> DownloadCatalog::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  return rec::readUsableRecord<DownloadCatalog>(value);
}

Json DownloadCatalog::toJson() const {
  return rec::writeRecord(*this);
}

QString ApiOutcome::text() const {
  switch (kind) {
    case ApiOutcomeKind::ok: return QStringLiteral("ok");
    case ApiOutcomeKind::noHost: return QStringLiteral("no_host");
    case ApiOutcomeKind::sessionReplaced: return QStringLiteral("session_replaced");
    case ApiOutcomeKind::transport: return "transport:" + detail;
    case ApiOutcomeKind::unusable:
      return "unusable:" + detail + (httpStatus ? "@" + QString::number(*httpStatus) : QString());
    case ApiOutcomeKind::auth: return "auth:" + QString::number(code);
    case ApiOutcomeKind::signature: return "signature:" + QString::number(code);
    case ApiOutcomeKind::rateLimited: return QStringLiteral("rate_limited");
    case ApiOutcomeKind::server: return "server:" + QString::number(code);
    case ApiOutcomeKind::otherCode: return "code:" + QString::number(code);
  }
  return {};
}

bool isGatewayCode(int code) {
  switch (code) {
    case 404: case 410: case 451: case 502: case 503: case 504: case 520: case 522: case 524:
      return true;
    default: return false;
  }
}

bool isAuthRejectionCode(int code) {
  return code == 401 || code == 1001 || code == 1002 || code == 1003;
}

bool hasEnvelopeShape(const Json& body) {
  if (!body.is_object()) return false;
  auto c = body.find("code");
  auto m = body.find("message");
  if (c == body.end() || m == body.end() || !m->is_string()) return false;
  if (c->is_number_integer()) return true;
  if (c->is_string()) {
    bool ok = false;
    QString::fromStdString(c->get<std::string>()).trimmed().toDouble(&ok);
    return ok;
  }
  return false;
}

bool isOkEnvelope(const Json& body) {
  if (!body.is_object() || !body.contains("code") || !body.contains("message")) return false;
  const Json& c = body["code"];
  if (c.is_number_integer()) return c.get<qint64>() == 0;
  if (c.is_string()) {
    bool ok = false;
    qint64 n = QString::fromStdString(c.get<std::string>()).trimmed().toLongLong(&ok);
    return ok && n == 0;
  }
  return false;
}

ApiMeta parseMeta(const Json& map) {
  if (!map.is_object()) return {};
  try {
    return rec::readRecord<ApiMeta>(map);
  } catch (const JsonReadError& e) {
    throw e.within(QStringLiteral("meta"));
  }
}

ApiEnvelope parseEnvelope(const Json& map, const ApiDecode& decode) {
  ApiEnvelope e;
  const Json& c = map.at("code");
  if (c.is_number_integer()) {
    e.code = int(c.get<qint64>());
  } else {
    bool ok = false;
    double d = c.is_string() ? QString::fromStdString(c.get<std::string>()).trimmed().toDouble(&ok) : 0;
    e.code = ok ? int(d) : -1;
  }
  e.message = textOr(map, "message");
  if (auto it = map.find("data"); it != map.end()) e.data = decode ? decode(*it) : *it;
  if (auto it = map.find("meta"); it != map.end() && it->is_object()) e.meta = parseMeta(*it);
  return e;
}

ApiOutcome envelopeToOutcome(const ApiEnvelope& envelope, std::optional<int> httpStatus) {
  ApiOutcome o;
  o.code = envelope.code;
  o.httpStatus = httpStatus;
  const int c = envelope.code;
  if (c == 0) {
    o.kind = ApiOutcomeKind::ok;
    o.data = envelope.data;
  } else if (isAuthRejectionCode(c)) {
    o.kind = ApiOutcomeKind::auth;
  } else if (c == 1009) {
    o.kind = ApiOutcomeKind::rateLimited;
  } else if (c == 1012 || c == 1014) {
    o.kind = ApiOutcomeKind::signature;
  } else if (c == 5000) {
    o.kind = ApiOutcomeKind::server;
  } else if (isGatewayCode(c)) {
    o.kind = ApiOutcomeKind::unusable;
    o.detail = QStringLiteral("gateway_code");
  } else {
    o.kind = ApiOutcomeKind::otherCode;
  }
  if (o.kind != ApiOutcomeKind::unusable) o.httpStatus.reset();
  return o;
}

qint64 apiAnswerByteCap(const QString& path) {
  return path == QLatin1String("/client-api/v1/subscription/clash-config") ? kConfigAnswerMaxBytes
                                                                           : kApiAnswerMaxBytes;
}

QString answerTooLargeMessage() {
  return localizedMessage(QStringLiteral("The server's answer was too large to read"),
                          QStringLiteral("apiAnswerTooLarge"));
}

Json decodeJsonBytesInPlace(const QByteArray& bytes) {
  try {
    return parseUntrustedJson(bytes.constData(), bytes.constData() + bytes.size());
  } catch (const std::exception& e) {
    throw ApiJsonFormatError(QString::fromUtf8(e.what()));
  }
}

QCoro::Task<Json> decodeJsonBytes(QByteArray bytes) {
  if (bytes.size() < kBackgroundDecodeThreshold) co_return decodeJsonBytesInPlace(bytes);
  // On a worker; a malformed body still fails as the format error.
  auto decoding = runOnWorker([b = bytes] { return decodeJsonBytesInPlace(b); });
  co_return co_await std::move(decoding);
}

std::optional<QString> serverMessage(const Json& body) {
  if (body.is_object()) {
    auto it = body.find("message");
    if (it != body.end() && it->is_string() && !it->get<std::string>().empty())
      return QString::fromStdString(it->get<std::string>());
    return std::nullopt;
  }
  if (body.is_string()) {
    const QString t = QString::fromStdString(body.get<std::string>());
    if (t.trimmed().isEmpty() || t.startsWith('<')) return std::nullopt;
    if (t.size() < 242) return t;
    return t.left(240) + "...";
  }
  return std::nullopt;
}

QString httpStatusMessage(std::optional<int> status) {
  if (!status) return localizedMessage(QStringLiteral("The server sent an unexpected response"), QStringLiteral("apiServerBadResponse"));
  if (*status > 499) return localizedMessage(QStringLiteral("Server error (HTTP %1)"), QStringLiteral("apiServerInternalError")).arg(*status);
  if (*status > 399) return localizedMessage(QStringLiteral("Request failed (HTTP %1)"), QStringLiteral("apiRequestFailedHttp")).arg(*status);
  return localizedMessage(QStringLiteral("The server sent an unexpected response (HTTP %1)"), QStringLiteral("apiServerBadResponseHttp")).arg(*status);
}

QString bodyKind(const QByteArray& bytes) {
  const QString head = QString::fromUtf8(bytes.left(512)).trimmed();
  if (head.isEmpty() && bytes.size() <= 512) return QStringLiteral("empty");
  if (head.startsWith('<')) return QStringLiteral("html");
  return QStringLiteral("non_json");
}

int surfacedCode(std::optional<int> status) {
  return status && isGatewayCode(*status) ? *status : -1;
}

QString innerErrorText(const std::exception_ptr& error) {
  if (!error) return {};
  QString type;
  QString text;
  try {
    std::rethrow_exception(error);
  } catch (const TransportFailure& t) {
    if (t.innerType().isEmpty() && t.innerMessage().isEmpty()) return {};
    type = t.innerType();
    text = t.innerMessage();
  } catch (const std::exception& e) {
    type = QStringLiteral("exception");
    text = QString::fromUtf8(e.what());
  } catch (...) {
    // Names the failure itself: one it cannot name adds nothing to the line.
    return {};
  }
  if (text.size() > 401) text = text.left(400) + "...";
  return " innerError=" + type + " innerMessage=" + text;
}

QString networkErrorText(const QString& key) {
  if (key == "unknownNetworkError") return QStringLiteral("Unknown network error");
  if (key == "networkException")
    return QStringLiteral("Network exception, please check your connection and try again");
  return {};
}

bool isTerminalPersisted(const ApiEnvelope& envelope) {
  if (envelope.code != 1013 && envelope.code != 1006) return false;
  if (!envelope.data.is_object()) return false;
  auto it = envelope.data.find("terminal_persisted");
  return it != envelope.data.end() && it->is_boolean() && it->get<bool>();
}

bool isSignInPath(const QString& path) {
  return path == "/client-api/v1/auth/login" || path == "/client-api/v1/auth/register" ||
         path == "/client-api/v1/auth/send-verify" || path == "/client-api/v1/auth/reset-password";
}

QString transportMessage(const TransportFailure& failure, bool beforeSignIn) {
  switch (failure.kind()) {
    case TransportFailureKind::connectionTimeout: return localizedMessage(QStringLiteral("Connecting to the server timed out; please check your network"), QStringLiteral("apiConnectTimeout"));
    case TransportFailureKind::sendTimeout: return localizedMessage(QStringLiteral("Sending the request timed out; please try again later"), QStringLiteral("apiSendTimeout"));
    case TransportFailureKind::receiveTimeout: return localizedMessage(QStringLiteral("The server took too long to respond; please try again later"), QStringLiteral("apiReceiveTimeout"));
    case TransportFailureKind::badCertificate: return serverIdentityText();
    case TransportFailureKind::connectionError: return localizedMessage(QStringLiteral("Could not connect to the server; please check your network"), QStringLiteral("apiConnectFailed"));
    default: break;
  }
  if (failure.tlsHandshake())
    return beforeSignIn
               ? localizedMessage(QStringLiteral("Could not set up a secure connection to the server. Check your network and try again; if that does not help, try another network."), QStringLiteral("apiTlsFailedSignIn"))
               : localizedMessage(QStringLiteral("Could not set up a secure connection to the server. If the home page shows \"Connected\", try another line; if that does not help, try another network."), QStringLiteral("apiTlsFailed"));
  if (failure.osError() != 0) return localizedMessage(QStringLiteral("Could not connect to the server; please check your network and try again"), QStringLiteral("apiConnectFailedRetry"));
  return beforeSignIn
             ? localizedMessage(QStringLiteral("Network error. Check your network and try again; if that does not help, try again later or use another network."), QStringLiteral("apiNetworkErrorSignIn"))
             : localizedMessage(QStringLiteral("Network error; please try again later. If it keeps happening, open the network diagnostics and upload a report"), QStringLiteral("apiNetworkError"));
}

QString serverIdentityText() {
  return localizedMessage(QStringLiteral("The server's identity could not be verified, so nothing was sent. Your network may be redirecting the connection; try another network."),
                          QStringLiteral("apiServerIdentityUnverified"));
}

ApiEnvelope noHostResult(bool beforeSignIn) {
  return ApiEnvelope::failure(
      beforeSignIn ? localizedMessage(QStringLiteral("Cannot reach the server. Check your network and try again; if that does not help, try again later or use another network."), QStringLiteral("apiNoHostSignIn"))
                   : localizedMessage(QStringLiteral("Cannot reach the server. If the home page shows \"Connected\", try another line; if that does not help, check your network."), QStringLiteral("apiNoHost")));
}

ApiEnvelope supersededResult() {
  return ApiEnvelope::failure(localizedMessage(QStringLiteral("The account changed, so this request was cancelled"), QStringLiteral("apiAccountSwitched")));
}

ApiEnvelope transportResult(const QByteArray& method, const TransportFailure& failure,
                            bool beforeSignIn, const std::exception_ptr& error) {
  std::optional<Json> body;
  if (!failure.body().isEmpty()) {
    try {
      body = decodeJsonBytesInPlace(failure.body());
    } catch (...) {
      // Not JSON: the body is kept as its text.
      body = Json(failure.body().toStdString());
    }
  }
  if (body && body->is_object() && hasEnvelopeShape(*body)) {
    try {
      return parseEnvelope(*body);
    } catch (...) {
      // Not a usable envelope: the message below comes from the failure itself.
    }
  }
  QString message;
  if (body) message = serverMessage(*body).value_or(QString());
  if (message.isEmpty()) {
    if (auto s = failure.status())
      message = *s < 500 ? localizedMessage(QStringLiteral("Request failed (HTTP %1)"), QStringLiteral("apiRequestFailedHttp")).arg(*s)
                         : localizedMessage(QStringLiteral("Server error (HTTP %1)"), QStringLiteral("apiServerInternalError")).arg(*s);
    else
      message = transportMessage(failure, beforeSignIn);
  }
  const int code = surfacedCode(failure.status());
  appLog(QStringLiteral("[ApiClient] %1 %2 failed: type=%3, status=%4, osError=%5/%6, message=%7, "
                        "surfaced as code=%8")
                 .arg(QString::fromLatin1(method), failure.uri(),
                      transportFailureKindName(failure.kind()),
                      failure.status() ? QString::number(*failure.status()) : QStringLiteral("null"))
                 .arg(failure.osError())
                 .arg(failure.osError() ? QString::fromLocal8Bit(strerror(failure.osError()))
                                        : QString(),
                      message)
                 .arg(code) +
             innerErrorText(error),
         LogLevel::warning);
  return ApiEnvelope::failure(message, code);
}

}  // namespace quorvex
