#pragma once
// The one client of the service's HTTPS API. Every feature sends through
// get() and post(); the pipeline picks the host (working domain, else the
// pool), signs, decodes the envelope, applies meta, keeps the breaker,
// renews the session once on a rejection and re-signs once on clock skew.
//
//   auto& api = AppContext::current().service<ApiClient>();
//   co_await api.initialize();
//   ApiEnvelope info = co_await api.get("/client-api/v1/user/info");
//   if (info.ok()) use(info.data); else show(info.message);
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "api/api_envelope.h"
#include "api/api_session_port.h"
#include "api/api_transport.h"
#include "api/cancel_token.h"
#include "api/request_signer.h"
#include "foundation/async/shared_task.h"
#include "foundation/json/enum_desc.h"
#include "foundation/placed_list.h"
#include "foundation/port_audit.h"

namespace quorvex {

class AppContext;

struct ApiActivity {
  QString phase = QStringLiteral("idle");
  int current = 0;
  int total = 0;
  QString lane = QStringLiteral("background");
  bool operator==(const ApiActivity&) const = default;
};

// The places of the answers' meta that owners above the API layer take,
// in the order the meta is applied: the LAN count the heartbeat reported
// (network environment), the active revocations (updates), the default
// region once stored (lines), then the other side effects (failover
// switches, update hint, messages revision, smart selection, ...).
QV_ENUM(ApiMetaStep, lanCount, revocations, defaultRegion, sideEffects);

// What an owner learns of the answer beside its meta.
struct ApiMetaAnswer {
  QString path;
  int code = 0;
  // Whether the answer still belongs to the current session.
  bool generationActive = true;
  // The fields the owners added to the request that got this answer.
  HeaderList sent;
};

// Meta side effects whose owners sit above the API layer, as ordered steps:
// owners at one place run in the order added, a failing one is logged and
// the next one runs.
struct ApiMetaHooks {
  using Owner = std::function<QCoro::Task<>(ApiMeta meta, ApiMetaAnswer answer)>;
  // Adds an owner's fields to a request to `path` before it is signed.
  using RequestFields = std::function<void(const QString& path, HeaderList& fields)>;

  void addOwner(ApiMetaStep place, QString name, Owner owner);
  void addRequestFields(QString name, RequestFields fields);
  // The owners' names in the order they run.
  QStringList steps() const;

  std::function<void(QString notice)> clockSkewNotice;

  PlacedList<ApiMetaStep, Owner> owners;
  std::vector<std::pair<QString, RequestFields>> requestFields;
  QV_PORTS(clockSkewNotice)
};

struct ApiRequest {
  QByteArray method = "GET";
  QString path;
  bool authenticated = true;
  std::optional<Json> body;
  QList<QPair<QString, QString>> query;
  std::optional<CancelToken> cancel;
  ApiDecode decode;
  QString lane = QStringLiteral("background");
  bool replay = false;
  bool refreshed = false;
  quint64 generation = 0;
  qint64 epoch = 0;
  quint64 seq = 0;
};

QV_ENUM(ScanOutcomeKind, winner, gatewayExhausted, transportExhausted, aborted);

struct ScanOutcome {
  ScanOutcomeKind kind = ScanOutcomeKind::aborted;
  QString winner;
  std::optional<int> gatewayCode;
  QString gatewayMessage;
  std::exception_ptr transportError;
  QString abortReason;
  std::optional<ApiEnvelope> ownerAnswer;  // only for the scan's owner
};

class ApiClient : public QObject {
  Q_OBJECT
 public:
  explicit ApiClient(AppContext& context);
  ~ApiClient() override;

  // --- requests ---
  QCoro::Task<ApiEnvelope> get(QString path, ApiDecode decode = {}, bool authenticated = true,
                               QList<QPair<QString, QString>> query = {});
  QCoro::Task<ApiEnvelope> post(QString path, Json body, std::optional<CancelToken> cancel = {},
                                ApiDecode decode = {}, bool authenticated = true,
                                QString lane = QStringLiteral("background"));
  QCoro::Task<ApiEnvelope> csBind(QString sessionId);

  // --- start-up ---
  QCoro::Task<> initialize();
  QCoro::Task<> invalidatePersistedWorkingDomain();

  // --- headers ---
  struct HeaderValues {
    std::optional<QString> fingerprint;
    QString fingerprintSource;
    QString platform = QStringLiteral("linux");
    std::optional<QString> appVersion;
    std::optional<QString> appBuild;
    std::optional<QString> deviceInfo;
  };
  HeaderValues& headerValues() { return headers_; }
  // The first rows of the header table, sanitised, in order.
  QCoro::Task<HeaderList> buildHeaders(bool authenticated);
  SignatureHeaders signRequestHeaders(const QByteArray& method, const QString& path,
                                      const std::optional<QByteArray>& body) const;
  QCoro::Task<> repairFingerprint();
  std::optional<QString> clockSkewNotice();
  // Drops values with bytes outside tab and 0x20..0x7E.
  static HeaderList sanitizeHeaders(HeaderList headers);

  // --- working domain and breaker ---
  std::optional<QString> workingDomain() const;
  void setWorkingDomain(std::optional<QString> host);
  int breakerFailures() const { return breakerFailures_; }
  void markHostFailed(const QString& host, bool confirmedUnusable);
  void markHostSucceeded(const QString& host);
  bool hasUsableWorkingDomain() const { return workingDomain().has_value(); }

  // --- ports ---
  void setSessionPort(ApiSessionPort* port) { sessionPort_ = port; }
  bool hasSessionPort() const { return sessionPort_ != nullptr; }
  ApiSessionPort& session();
  void setTransport(std::unique_ptr<ApiTransport> transport) { transport_ = std::move(transport); }
  ApiTransport& transport();
  ApiMetaHooks& metaHooks() { return hooks_; }
  AppContext& context() { return context_; }

  // --- watchable state ---
  ApiActivity activity() const { return activity_; }
  std::optional<QDateTime> lastSuccessAt() const { return lastSuccessAt_; }
  std::optional<QDateTime> lastFailureAt() const { return lastFailureAt_; }
  quint64 requestSequence() const { return seq_; }

  // Total sends to the network (one per exchange); for tests and diagnostics.
  quint64 sendCount() const { return sends_; }

 signals:
  void activityChanged(ApiActivity activity);
  void hostSucceeded(QDateTime at);

 private:
  friend struct ApiPipeline;
  static QCoro::Task<> runInitialize(QPointer<ApiClient> self);
  void publish(const QString& phase, int current, int total, const QString& lane);
  void setIdle();

  AppContext& context_;
  HeaderValues headers_;
  std::optional<QString> workingDomain_;
  int breakerFailures_ = 0;
  ApiActivity activity_;
  std::optional<QDateTime> lastSuccessAt_;
  std::optional<QDateTime> lastFailureAt_;
  quint64 seq_ = 0;
  quint64 sends_ = 0;
  quint64 unshareableCounter_ = 0;
  ApiSessionPort* sessionPort_ = nullptr;
  std::unique_ptr<ApiTransport> transport_;
  ApiMetaHooks hooks_;
  std::optional<qint64> skewCheckedAtMs_;
  bool skewNoticeShown_ = false;
  SingleFlight<void> init_;

  struct ScanSlot {
    Completer<ScanOutcome> done;
    QSet<QString> tried;
    QString contract;
  };
  std::optional<ScanSlot> scanSlot_;
};

}  // namespace quorvex

Q_DECLARE_METATYPE(quorvex::ApiActivity)
