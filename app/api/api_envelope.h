#pragma once
// The service's answer: the envelope {code, message, data, meta}, its meta
// keys, the catalogues it carries, and the texts of the error model.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "api/api_errors.h"
#include "foundation/json/json.h"
#include "foundation/json/record.h"

namespace quorvex {

struct SiteUrl {
  QString label;
  QString url;
  bool operator==(const SiteUrl&) const = default;
};

struct EndpointCatalog {
  qint64 version = 0;
  qint64 ttlSeconds = 86400;
  QList<SiteUrl> siteUrls;
  bool operator==(const EndpointCatalog&) const = default;

  // Throws JsonReadError when an element of "site_urls" is not an object.
  static EndpointCatalog fromJson(const Json& value);
  Json toJson() const;
};

struct DownloadHost {
  QString host;  // lower case
  int tier = 1;
  std::optional<QString> site;
  bool sniBypass = false;
  bool operator==(const DownloadHost&) const = default;
};

struct DownloadCatalog {
  QString version;
  QList<DownloadHost> hosts;
  std::optional<int> stallKbps;
  std::optional<int> stallWindowSeconds;
  std::optional<double> minProgress;
  bool operator==(const DownloadCatalog&) const = default;

  // None when the value has no non-empty text "version" or no "hosts" list.
  static std::optional<DownloadCatalog> fromJson(const Json& value);
  Json toJson() const;
};

struct ApiAppUpdate {
  qint64 revision = 0;
  QString urgency = QStringLiteral("normal");
  bool operator==(const ApiAppUpdate&) const = default;
};

struct ApiMeta {
  std::optional<qint64> serverTime;
  std::optional<QStringList> apiDomains;
  std::optional<QStringList> entryServerIps;
  std::optional<QString> defaultRegion;
  std::optional<QList<SiteUrl>> registerUrls;
  std::optional<qint64> subscriptionRevision;
  std::optional<EndpointCatalog> endpointCatalog;
  std::optional<bool> failoverKillSwitch;
  std::optional<qint64> failoverPolicyRevision;
  std::optional<bool> smartSelectionAllowed;
  std::optional<QString> tierPreference;
  std::optional<QString> windowsIpcTransport;
  std::optional<bool> windowsIpcTelemetryEnabled;
  std::optional<std::vector<std::pair<QString, qint64>>> proxyToLineIdMap;
  std::optional<std::vector<std::pair<QString, QString>>> proxyToProtocolMap;
  std::optional<bool> snifferEnabled;
  std::optional<bool> snifferOverrideDestination;
  std::optional<ApiAppUpdate> appUpdate;
  std::optional<qint64> appMessagesRevision;
  std::optional<DownloadCatalog> dlCatalog;
  std::optional<Json> activeRevocations;
  bool operator==(const ApiMeta&) const = default;
};

using ApiDecode = std::function<Json(const Json& data)>;

struct ApiEnvelope {
  int code = -1;
  QString message;
  Json data;  // null when absent
  std::optional<ApiMeta> meta;

  bool ok() const { return code == 0; }
  static ApiEnvelope failure(QString message, int code = -1) {
    ApiEnvelope e;
    e.code = code;
    e.message = std::move(message);
    return e;
  }
};

enum class ApiOutcomeKind {
  ok,
  noHost,
  sessionReplaced,
  transport,
  unusable,
  auth,
  signature,
  rateLimited,
  server,
  otherCode,
};

struct ApiOutcome {
  ApiOutcomeKind kind = ApiOutcomeKind::noHost;
  QString detail;  // transport or unusable kind
  std::optional<int> httpStatus;
  int code = 0;
  Json data;
  // "ok", "no_host", "transport:<kind>", "unusable:<kind>@<status>", ...
  QString text() const;
};

// The gateway set: a code here is a failure of the host, not an answer.
bool isGatewayCode(int code);
bool isAuthRejectionCode(int code);

// Number readers of the wire: integers, or texts that hold one.
std::optional<qint64> readLenientInt(const Json& value);
// true/false, 0/1 and "true", "1", "yes", "false", "0", "no" in any case.
std::optional<bool> readLenientFlag(const Json& value);

namespace api_detail {

// The wire's values as meta and the catalogues take them. Each fails on a
// value it cannot use, which the tolerant fields read as absent.

// An integer, or a text holding one, from Min to Max.
template <qint64 Min = std::numeric_limits<qint64>::min(),
          qint64 Max = std::numeric_limits<qint64>::max()>
struct LenientIntCodec {
  static qint64 read(const Json& value) {
    const auto n = readLenientInt(value);
    if (!n || *n < Min || *n > Max)
      throw JsonReadError({},
                          QStringLiteral("expected a whole number, got ") + jsonKindName(value));
    return *n;
  }
  static Json write(qint64 value) { return Json(value); }
};

struct LenientFlagCodec {
  static bool read(const Json& value);
};

// The texts of a list; its other members are passed over.
struct TextListCodec {
  static QStringList read(const Json& value);
};

// One of Texts::values, compared after lower-casing when Texts::lowerCase.
template <class Texts>
struct OneOfCodec {
  static QString read(const Json& value) {
    if (!value.is_string())
      throw JsonReadError({}, QStringLiteral("expected text, got ") + jsonKindName(value));
    QString v = QString::fromStdString(value.get<std::string>());
    if (Texts::lowerCase) v = v.toLower();
    for (const char* allowed : Texts::values)
      if (v == QLatin1String(allowed)) return v;
    throw JsonReadError({}, QStringLiteral("not an accepted value: ") + v);
  }
  static Json write(const std::optional<QString>& v) { return v ? Json(*v) : Json(); }
};

// An integer, or a text holding one, brought within Lo to Hi.
template <qint64 Lo, qint64 Hi>
struct ClampedIntCodec {
  static int read(const Json& value) {
    return static_cast<int>(std::clamp<qint64>(LenientIntCodec<>::read(value), Lo, Hi));
  }
  static Json write(const std::optional<int>& v) { return v ? Json(*v) : Json(); }
};

// A share from 0.05 to 0.5 (values outside are brought within): a finite
// number, or a text holding one.
struct ShareCodec {
  static double read(const Json& value);
  static Json write(const std::optional<double>& v) { return v ? Json(*v) : Json(); }
};

// Texts that must not be empty.
struct NonEmptyTextCodec {
  static QString read(const Json& value);
  static Json write(const QString& v) { return Json(v); }
};

// A bare host name, lower case: no path, query, fragment, user or port.
struct HostNameCodec {
  static QString read(const Json& value);
  static Json write(const QString& v) { return Json(v); }
};

// Set by true, 1 or "true"; anything else leaves it off. Written only when set.
struct SniBypassCodec {
  static bool read(const Json& value);
  static Json write(bool v) { return v ? Json(true) : Json(); }
};

// The mirrors: a list of which the usable hosts are kept.
struct DownloadHostsCodec {
  static QList<DownloadHost> read(const Json& value);
  static Json write(const QList<DownloadHost>& hosts);
};

struct TierPreferences {
  static constexpr const char* values[] = {"auto", "prefer_non_relay", "relay_first"};
  static constexpr bool lowerCase = false;
};
struct IpcTransports {
  static constexpr const char* values[] = {"pipe", "tcp", "clear"};
  static constexpr bool lowerCase = false;
};
struct MirrorSites {
  static constexpr const char* values[] = {"quorvex", "ostravel"};
  static constexpr bool lowerCase = false;
};
struct Urgencies {
  static constexpr const char* values[] = {"normal", "urgent", "critical"};
  static constexpr bool lowerCase = true;
};

// The catalogue's sites: every member a map, those without an address left out.
struct SiteUrlsCodec {
  static QList<SiteUrl> read(const Json& value);
  static Json write(const QList<SiteUrl>& sites);
};

// The sign-up links: the maps of a list, as they are.
struct RegisterUrlsCodec {
  static QList<SiteUrl> read(const Json& value);
};

// A map's first 2,000 usable entries, in order: line ids from 1 on, and the
// protocols the client knows.
struct LineIdMapCodec {
  static std::vector<std::pair<QString, qint64>> read(const Json& value);
};
struct ProtocolMapCodec {
  static std::vector<std::pair<QString, QString>> read(const Json& value);
};

// The endpoint catalogue when meta carries a map for it; its own failures
// fail meta.
struct EndpointCatalogCodec {
  static std::optional<EndpointCatalog> read(const Json& value);
};

struct DownloadCatalogCodec {
  static std::optional<DownloadCatalog> read(const Json& value);
};

struct MapCodec {
  static Json read(const Json& value);
};

}  // namespace api_detail

QV_DESCRIBE_RECORD(SiteUrl, QV_FIELD(label, "label", rec::tolerant),
                   QV_FIELD(url, "url", rec::tolerant));

QV_DESCRIBE_RECORD(EndpointCatalog,
                   QV_FIELD(version, "version", rec::tolerant,
                            rec::codec<api_detail::LenientIntCodec<>>),
                   QV_FIELD(ttlSeconds, "ttl_seconds", rec::tolerant,
                            rec::codec<api_detail::LenientIntCodec<>>),
                   QV_FIELD(siteUrls, "site_urls", rec::codec<api_detail::SiteUrlsCodec>));

QV_DESCRIBE_RECORD(
    DownloadHost, QV_FIELD(host, "host", rec::essential, rec::codec<api_detail::HostNameCodec>),
    QV_FIELD(tier, "tier", rec::essential, rec::codec<api_detail::LenientIntCodec<1, 99>>),
    QV_FIELD(site, "site", rec::tolerant, rec::omitNull,
             rec::codec<api_detail::OneOfCodec<api_detail::MirrorSites>>),
    QV_FIELD(sniBypass, "sni_bypass", rec::omitNull, rec::codec<api_detail::SniBypassCodec>));

// A download catalogue is of no use without its version and its list of hosts.
QV_DESCRIBE_RECORD(DownloadCatalog,
                   QV_FIELD(version, "version", rec::essential,
                            rec::codec<api_detail::NonEmptyTextCodec>),
                   QV_FIELD(hosts, "hosts", rec::essential,
                            rec::codec<api_detail::DownloadHostsCodec>),
                   QV_FIELD(stallKbps, "stall_kbps", rec::tolerant, rec::omitNull,
                            rec::codec<api_detail::ClampedIntCodec<5, 500>>),
                   QV_FIELD(stallWindowSeconds, "stall_window_s", rec::tolerant, rec::omitNull,
                            rec::codec<api_detail::ClampedIntCodec<5, 60>>),
                   QV_FIELD(minProgress, "min_progress", rec::tolerant, rec::omitNull,
                            rec::codec<api_detail::ShareCodec>));

// An update is announced by a revision from 1 on.
QV_DESCRIBE_RECORD(ApiAppUpdate,
                   QV_FIELD(revision, "revision", rec::essential,
                            rec::codec<api_detail::LenientIntCodec<1>>),
                   QV_FIELD(urgency, "urgency", rec::tolerant,
                            rec::codec<api_detail::OneOfCodec<api_detail::Urgencies>>));

// Meta is read as leniently as the service may send it: a value that does
// not fit reads as absent. Only the endpoint catalogue fails the read.
QV_DESCRIBE_RECORD(
    ApiMeta,
    QV_FIELD(serverTime, "server_time", rec::tolerant, rec::codec<api_detail::LenientIntCodec<>>),
    QV_FIELD(apiDomains, "api_domains", rec::tolerant, rec::codec<api_detail::TextListCodec>),
    QV_FIELD(entryServerIps, "entry_server_ips", rec::tolerant,
             rec::codec<api_detail::TextListCodec>),
    QV_FIELD(defaultRegion, "default_region", rec::tolerant),
    QV_FIELD(registerUrls, "register_urls", rec::tolerant,
             rec::codec<api_detail::RegisterUrlsCodec>),
    QV_FIELD(subscriptionRevision, "subscription_revision", rec::tolerant,
             rec::codec<api_detail::LenientIntCodec<>>),
    QV_FIELD(endpointCatalog, "endpoint_catalog", rec::codec<api_detail::EndpointCatalogCodec>),
    QV_FIELD(failoverKillSwitch, "failover_kill_switch", rec::tolerant,
             rec::codec<api_detail::LenientFlagCodec>),
    QV_FIELD(failoverPolicyRevision, "failover_policy_revision", rec::tolerant,
             rec::codec<api_detail::LenientIntCodec<>>),
    QV_FIELD(smartSelectionAllowed, "smart_selection_allowed", rec::tolerant,
             rec::codec<api_detail::LenientFlagCodec>),
    QV_FIELD(tierPreference, "tier_preference", rec::tolerant,
             rec::codec<api_detail::OneOfCodec<api_detail::TierPreferences>>),
    QV_FIELD(windowsIpcTransport, "windows_ipc_transport", rec::tolerant,
             rec::codec<api_detail::OneOfCodec<api_detail::IpcTransports>>),
    QV_FIELD(windowsIpcTelemetryEnabled, "windows_ipc_telemetry_enabled", rec::tolerant),
    QV_FIELD(proxyToLineIdMap, "proxy_to_line_id_map", rec::tolerant,
             rec::codec<api_detail::LineIdMapCodec>),
    QV_FIELD(proxyToProtocolMap, "proxy_to_protocol_map", rec::tolerant,
             rec::codec<api_detail::ProtocolMapCodec>),
    QV_FIELD(snifferEnabled, "sniffer_enabled", rec::tolerant,
             rec::codec<api_detail::LenientFlagCodec>),
    QV_FIELD(snifferOverrideDestination, "sniffer_override_destination", rec::tolerant,
             rec::codec<api_detail::LenientFlagCodec>),
    QV_FIELD(appUpdate, "app_update", rec::tolerant, rec::codec<rec::UsableCodec<ApiAppUpdate>>),
    QV_FIELD(appMessagesRevision, "app_messages_revision", rec::tolerant,
             rec::codec<api_detail::LenientIntCodec<>>),
    QV_FIELD(dlCatalog, "dl_catalog", rec::codec<api_detail::DownloadCatalogCodec>),
    QV_FIELD(activeRevocations, "active_revocations", rec::tolerant,
             rec::codec<api_detail::MapCodec>));

// The body has the envelope shape: "code" an integer or numeric text,
// "message" a text.
bool hasEnvelopeShape(const Json& body);
// Both keys present and code 0 (integer or the text "0"); the probe's test.
bool isOkEnvelope(const Json& body);

ApiMeta parseMeta(const Json& map);
// Throws JsonReadError when a meta key's reading fails as a whole.
ApiEnvelope parseEnvelope(const Json& map, const ApiDecode& decode = {});
ApiOutcome envelopeToOutcome(const ApiEnvelope& envelope, std::optional<int> httpStatus);

// The most bytes an answer of `path` may have; a longer one is cut off while
// it arrives. The configuration answer carries the profile text (the YAML
// reader takes 16 MiB), escaped as JSON text; every other answer is small.
inline constexpr qint64 kConfigAnswerMaxBytes = qint64{32} << 20;
inline constexpr qint64 kApiAnswerMaxBytes = qint64{2} << 20;
qint64 apiAnswerByteCap(const QString& path);
// What the user is told of an answer over its cap.
QString answerTooLargeMessage();

// Strict UTF-8 JSON nested at most kMaxJsonDepth deep; from 51,200 bytes on
// decoded in a worker thread. Throws ApiJsonFormatError.
QCoro::Task<Json> decodeJsonBytes(QByteArray bytes);
Json decodeJsonBytesInPlace(const QByteArray& bytes);
inline constexpr int kBackgroundDecodeThreshold = 51200;

std::optional<QString> serverMessage(const Json& body);
QString httpStatusMessage(std::optional<int> status);
QString bodyKind(const QByteArray& bytes);
int surfacedCode(std::optional<int> status);
QString innerErrorText(const std::exception_ptr& error);

// The messages of the shared network error table.
QString networkErrorText(const QString& key);

bool isTerminalPersisted(const ApiEnvelope& envelope);

// Texts and results of the error model.
bool isSignInPath(const QString& path);
QString transportMessage(const TransportFailure& failure, bool beforeSignIn);
// A certificate that did not prove the server's identity.
QString serverIdentityText();
ApiEnvelope noHostResult(bool beforeSignIn);
ApiEnvelope supersededResult();
// A transport failure that ended a request, logged and turned into a result.
ApiEnvelope transportResult(const QByteArray& method, const TransportFailure& failure,
                            bool beforeSignIn, const std::exception_ptr& error);

}  // namespace quorvex
