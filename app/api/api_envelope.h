#pragma once
// The service's answer: the envelope {code, message, data, meta}, its meta
// keys, the catalogues it carries, and the texts of the error model.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "api/api_errors.h"
#include "foundation/json/json.h"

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

// The body has the envelope shape: "code" an integer or numeric text,
// "message" a text.
bool hasEnvelopeShape(const Json& body);
// Both keys present and code 0 (integer or the text "0"); the probe's test.
bool isOkEnvelope(const Json& body);

ApiMeta parseMeta(const Json& map);
// Throws JsonReadError when a meta key's reading fails as a whole.
ApiEnvelope parseEnvelope(const Json& map, const ApiDecode& decode = {});
ApiOutcome envelopeToOutcome(const ApiEnvelope& envelope, std::optional<int> httpStatus);

// Strict UTF-8 JSON; from 51,200 bytes on decoded in a worker thread.
// Throws ApiJsonFormatError.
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
ApiEnvelope noHostResult(bool beforeSignIn);
ApiEnvelope supersededResult();
// A transport failure that ended a request, logged and turned into a result.
ApiEnvelope transportResult(const QByteArray& method, const TransportFailure& failure,
                            bool beforeSignIn, const std::exception_ptr& error);

}  // namespace quorvex
