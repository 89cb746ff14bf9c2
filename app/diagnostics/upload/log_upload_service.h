#pragma once
// The process-wide upload of diagnostic logs to customer service: the
// bundle (capture, snapshot, diagnosis report, traffic summary, text of the
// header and the logs, the core's runtime snapshot) cleaned by one pass and
// compressed on a worker, checked against its limits and posted with the
// account's bearer; signed out, only the diagnosis report goes, without it.
//
//   LogUploadResult r = co_await service.uploadDiagnosticLogs(logs);
//   if (r.ok) show(r.logId); else show("上传失败：" + r.message);
//   co_await service.sendToSupport(report, dialogs);
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "api/api_envelope.h"
#include "diagnostics/upload/core_runtime.h"
#include "diagnostics/upload/log_bundle.h"
#include "foundation/json/json.h"
#include "foundation/logging/log.h"
#include "foundation/port_audit.h"
#include "models/diagnostic_report.h"

namespace quorvex {

class AppContext;

class BundleRedactor;

inline constexpr std::chrono::milliseconds kBundleDiagnosisBudget{5000};
inline constexpr std::chrono::milliseconds kRuntimeSnapshotBudget{4000};

struct RuntimeSnapshotReply {
  std::optional<QString> text;
  QString status;  // "ok", "no_reply", "not_connected", "error:<type>"
};

// An upload's end: the service's number, or what went wrong.
struct LogUploadResult {
  bool ok = false;
  QString logId;
  QString message;
  // Bytes of the oldest runtime log the bundle left out to fit; 0 when whole.
  qint64 omittedLogBytes = 0;
  // The number on success, else the failure text the user reads after "上传失败：".
  QString text() const { return ok ? logId : message; }
};

// What the user reads when the bundle left `omittedBytes` of old runtime
// log out, in the interface's language.
QString logShortenedText(qint64 omittedBytes);

// What the cleaning pass searches for.
struct BundleSecrets {
  // Tokens, installation id, controller secret, stored passwords and
  // subscription addresses: replaced wherever they stand.
  QStringList secrets;
  // The device fingerprint: only masked.
  QStringList masked;
  // The product's own hosts (API, web, download, probes): they stay, every
  // other address is tagged.
  QStringList keptHosts;
};

// What the enrichment made of one bundle.
struct EnrichedBundle {
  LogBundle bundle;
  QString outcome;  // "included", "dropped_for_size:log", "error:<type>", …
};

struct LogUploadPorts {
  std::function<SnapshotCapture()> capture;
  std::function<Json(SnapshotCapture)> snapshot;
  std::function<std::optional<DiagnosticReport>()> cachedReport;  // at most 300 s old
  std::function<bool()> diagnosisRunning;
  std::function<QCoro::Task<DiagnosticReport>()> runDiagnosis;
  std::function<bool()> coreConnected;
  // The core's getRuntimeSnapshot answer text; none without an answer.
  std::function<QCoro::Task<std::optional<QString>>()> runtimeSnapshot;
  // The "traffic_sample" section for this snapshot and report.
  std::function<QCoro::Task<Json>(Json snapshot, Json report, std::optional<qint64> accountId, quint64 generation)>
      trafficSample;
  std::function<quint64()> authGeneration;
  std::function<std::optional<qint64>()> accountId;
  std::function<QCoro::Task<bool>()> signedIn;
  std::function<QCoro::Task<QString>()> runtimeLogText;
  std::function<QCoro::Task<BundleSecrets>()> liveSecrets;
  // The header's values; the configured lines and the upload time are the builder's.
  std::function<QCoro::Task<BundleHeader>()> header;
  std::function<QCoro::Task<ApiEnvelope>(QString path, Json body, bool authenticated)> post;

  QV_PORTS(capture, snapshot, cachedReport, diagnosisRunning, runDiagnosis, coreConnected, runtimeSnapshot,
           trafficSample, authGeneration, accountId, signedIn, runtimeLogText, liveSecrets, header, post)
};

// The dialogs and notices of the send-to-support action.
struct SupportSendDialogs {
  std::function<QList<Log>()> logs;  // the in-app log list
  std::function<QCoro::Task<bool>(bool signedIn)> confirm;
  std::function<bool()> stillShown;
  std::function<void()> showProgress;
  std::function<void()> hideProgress;
  // The number, and the bytes of old runtime log left out (0: none).
  std::function<QCoro::Task<>(QString logId, qint64 omittedLogBytes)> showLogNumber;
  std::function<void(QString text)> notice;
  QV_PORTS(logs, confirm, stillShown, showProgress, hideProgress, showLogNumber, notice)
};

class LogUploadService {
 public:
  // The composition makes it with its ports.
  using InstalledByComposition = void;
  explicit LogUploadService(LogUploadPorts ports);

  // Never throws.
  QCoro::Task<LogUploadResult> uploadDiagnosticLogs(QList<Log> logs);
  QCoro::Task<LogBundle> buildLogBundle(QList<Log> logs);
  // The report's number, or none on any failure.
  QCoro::Task<std::optional<QString>> sendDiagnosticReport(DiagnosticReport report);
  // The whole action of the diagnosis page; one at a time.
  QCoro::Task<> sendToSupport(std::optional<DiagnosticReport> report, SupportSendDialogs dialogs);

  QCoro::Task<Json> diagnosticReportForBundle();
  bool diagnosticOverlap(const Json& report) const;
  QCoro::Task<RuntimeSnapshotReply> requestRuntimeSnapshot();

  bool busy() const;
  QString lastResult() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// Runtime line and block into the text, compressed, checked against the
// three limits; the baseline on any failure.
EnrichedBundle enrichWithCoreRuntime(const LogBundle& baseline, bool overlap, const RuntimeSnapshotReply& reply,
                                     const LogBundleText& text, bool platformAndroid, std::optional<bool> tunReal,
                                     const BundleRedactor& redactor);

// The tools page's upload; without the service, a failure that reads "未知".
QCoro::Task<LogUploadResult> uploadDiagnosticLogsOf(AppContext* context, QList<Log> logs);
// The diagnosis page's send with the page's dialogs: the number the dialog
// showed, else the one a signed-out send left as the last result; none on
// failure or without the service.
QCoro::Task<std::optional<QString>> sendReportFromPage(AppContext* context, DiagnosticReport report,
                                                       SupportSendDialogs dialogs);

}  // namespace quorvex
