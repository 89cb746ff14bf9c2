/*
 * Gathers the inputs of one diagnostic upload through ports, has a worker redact and compress
 * them, and posts the result. uploadDiagnosticLogs drives the full path: buildLogBundle awaits the
 * inputs one after another, assembleBundle turns them into a bundle, and the bundle is encoded to
 * JSON on a worker before the post. An input that fails is in most cases left empty or replaced by
 * a marker, so that the upload still goes out. sendToSupport takes this path when the user is
 * signed in and sends only the report otherwise. The service's coroutines hold their own pointer
 * to Core, which keeps the ports, the busy flag and the last number alive while they are
 * suspended.
 */
#include "diagnostics/upload/log_upload_service.h"

#include <cxxabi.h>

#include <QDateTime>
#include <cstdlib>
#include <typeinfo>

#include "diagnostics/upload/bundle_redaction.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/async/worker.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "models/byte_size.h"

namespace quorvex {

namespace {

const QString kUploadPath = QStringLiteral("/client-api/v1/support/upload-log");
const QString kReportPath = QStringLiteral("/client-api/v1/system/diagnostic-report");
// The API client's own time-outs end a request long before; this bounds a
// request that never ends at all.
constexpr std::chrono::milliseconds kPostBudget{60000};

// The failure's type without its namespace, as support reads it.
QString errorTypeName(const std::exception_ptr& error) {
  if (!error) return QStringLiteral("unknown");
  const char* raw = nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // typeid on the caught reference gives the thrown object's dynamic type, not std::exception.
    // The name has static storage, so the pointer stays valid after the handler ends.
    raw = typeid(e).name();
  } catch (...) {
    return QStringLiteral("unknown");
  }
  int status = 0;
  // The returned buffer comes from malloc and must be freed here. On a non-zero status the mangled
  // name is used, and freeing a null pointer does nothing.
  char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  QString name = QString::fromLatin1(status == 0 && demangled ? demangled : raw);
  std::free(demangled);
  const qsizetype colon = name.lastIndexOf(QLatin1String("::"));
  // "std::runtime_error" has its last "::" at index 3, so the text from index 5 on is kept:
  // "runtime_error".
  return colon >= 0 ? name.mid(colon + 2) : name;
}

LogUploadResult failure(QString message) {
  LogUploadResult r;
  r.message = std::move(message);
  return r;
}

// Holds values only: buildLogBundle fills it step by step and then moves it into the worker's
// lambda, so assembleBundle needs neither the ports nor the service.
struct BundleParts {
  BundleHeader header;
  QList<Log> logs;
  QString runtimeLog;
  Json snapshot;
  Json report;
  BundleSecrets secrets;
  // True when a diagnosis was pending or still running as the core was asked; it goes into the
  // core runtime summary.
  bool overlap = false;
  RuntimeSnapshotReply reply;
  SnapshotCapture capture;
};

// Everything heavy of one bundle, on a worker: the cleaning pass over
// every text and string, the text, both compressions and the estimates.
EnrichedBundle assembleBundle(const BundleParts& parts) {
  // One redactor serves the whole bundle and is handed on to the enrichment, so the runtime line
  // and block, which are added later, pass through the same rules.
  const BundleRedactor redact(parts.secrets.secrets, parts.secrets.masked, parts.secrets.keptHosts);
  // The fields are redacted before the text is composed. Redacting the finished text could change
  // its length and shift the two insertion offsets that composeBundleText returns.
  BundleHeader header = parts.header;
  header.osVersion = redact.text(header.osVersion);
  if (header.appVersion) header.appVersion = redact.text(*header.appVersion);
  for (QString& line : header.configuredLines) line = redact.text(line);
  if (header.coreCalls) header.coreCalls = redact.text(*header.coreCalls);
  QList<Log> logs = parts.logs;
  for (Log& entry : logs) entry.payload = redact.text(entry.payload);
  // An old log over the limit would refuse every upload: its newest part goes.
  const FittedRuntimeLog runtime = fitRuntimeLog(header, logs, redact.text(parts.runtimeLog), kMaxLogBytes);
  // Composed from the same redacted header and entries that the fit was measured with; other
  // values here would make the measured size meaningless.
  const LogBundleText text = composeBundleText(header, logs, runtime.text);
  LogBundle baseline;
  baseline.snapshot = redact.json(parts.snapshot);
  baseline.report = redact.json(parts.report);
  baseline.logBytes = gzipText(text.text);
  baseline.omittedLogBytes = runtime.omittedBytes;
  EnrichedBundle out = enrichWithCoreRuntime(baseline, parts.overlap, parts.reply, text, parts.capture.android,
                                             parts.capture.tunReal, redact);
  // Measured on the final bundle, after the enrichment was kept or dropped, so the runtime data
  // gives way before the diagnosis map does. Logs of the full 2,097,152 bytes take 2,796,204
  // characters as Base64; the estimate passes the limit from a body of 2,828,191 bytes on, which
  // leaves at most 31,986 bytes for the rest.
  applyRequestLimit(out.bundle, estimateRequestBytes(out.bundle));
  return out;
}

}  // namespace

QString logShortenedText(qint64 omittedBytes) {
  return localizedMessage("The log was too large: its oldest {x} were left out and the newest part was sent.",
                          "uploadLogShortened", {formatByteSize(omittedBytes).spaced()});
}

struct LogUploadService::Core {
  LogUploadPorts ports;
  // Set and cleared by sendToSupport alone; a direct uploadDiagnosticLogs call does not look at
  // it.
  bool busy = false;
  // The number of the last successful send, either a log number or a report number.
  // sendReportFromPage compares it before and after a send.
  QString lastResult;
};

LogUploadService::LogUploadService(LogUploadPorts ports) : core_(std::make_shared<Core>()) {
  core_->ports = std::move(ports);
}

bool LogUploadService::busy() const { return core_->busy; }
QString LogUploadService::lastResult() const { return core_->lastResult; }

// Works on a copy and returns either the complete enrichment or the untouched baseline, never a
// mixture. The outcome names the first limit that was passed, in the order log, request, extra
// JSON.
EnrichedBundle enrichWithCoreRuntime(const LogBundle& baseline, bool overlap, const RuntimeSnapshotReply& reply,
                                     const LogBundleText& text, bool platformAndroid, std::optional<bool> tunReal,
                                     const BundleRedactor& redactor) {
  try {
    const CoreRuntimeSummary summary =
        buildCoreRuntimeSummary(overlap, reply.status, reply.text, platformAndroid, tunReal);
    std::optional<QString> block;
    if (summary.stacksBlock) block = redactor.text(*summary.stacksBlock);
    // Both offsets refer to the text without any insertion, so line and block go in with one call.
    // Without stacks the block is empty and only the line is added.
    const QString enrichedText =
        insertAtPoints(text.text, text.runtimeLineAt, redactor.text(summary.line), text.runtimeBlockAt, block);
    LogBundle enriched = baseline;
    enriched.logBytes = gzipText(enrichedText);
    if (enriched.logBytes.size() > kMaxLogBytes) return {baseline, QStringLiteral("dropped_for_size:log")};
    enriched.snapshot["core_runtime"] = redactor.json(summary.fields);
    // The estimate may equal the limit: a body of 2,828,190 bytes gives 2,969,599.5, rounded to
    // 2,969,600, and passes. One byte more gives 2,969,601 and drops the enrichment.
    if (estimateRequestBytes(enriched) > kMaxRequestBytes) return {baseline, QStringLiteral("dropped_for_size:request")};
    if (enriched.estimateExtraJsonBytes() > kMaxExtraJsonBytes)
      return {baseline, QStringLiteral("dropped_for_size:extra_json")};
    return {std::move(enriched), block ? QStringLiteral("included") : QStringLiteral("included_without_stacks")};
  } catch (...) {
    return {baseline, QStringLiteral("error:") + errorTypeName(std::current_exception())};
  }
}

// Tries the cached report first, then a marker if a diagnosis is already running, and only then
// starts a run of its own. Every failure becomes a marker with its reason, so the caller always
// has JSON to put into the bundle.
QCoro::Task<Json> LogUploadService::diagnosticReportForBundle() {
  std::shared_ptr<Core> core = core_;
  try {
    if (auto cached = core->ports.cachedReport()) co_return cached->toJson();
    if (core->ports.diagnosisRunning()) co_return pendingMarker(QStringLiteral("diagnostic_already_running"));
    // On time-out the run goes on and keeps its report for the next ask.
    auto running = withBudget(core->ports.runDiagnosis(), kBundleDiagnosisBudget, {});
    const BudgetResult<DiagnosticReport> run = co_await std::move(running);
    if (run.timedOut()) co_return pendingMarker(QStringLiteral("diagnostic_timeout_5s"));
    if (run.failed()) co_return pendingMarker(QStringLiteral("diagnostic_error: ") + errorTypeName(run.error));
    // The value is read only after time-out and failure are ruled out, since it exists in neither
    // case.
    if (run.value->items.isEmpty()) co_return pendingMarker(QStringLiteral("diagnostic_returned_empty"));
    co_return run.value->toJson();
  } catch (...) {
    co_return pendingMarker(QStringLiteral("diagnostic_error: ") + errorTypeName(std::current_exception()));
  }
}

// In doubt the answer is true: a marker counts as overlap, and so does a check that throws. A
// complete cached report still overlaps when another diagnosis is running at this moment.
bool LogUploadService::diagnosticOverlap(const Json& report) const {
  try {
    if (isPendingMarker(report)) return true;
    return core_->ports.diagnosisRunning();
  } catch (...) {
    appLog(QStringLiteral("[core-runtime] diag overlap check failed: ") + errorTypeName(std::current_exception()),
           LogLevel::warning);
    return true;
  }
}

// Reports failures through the reply's status instead of throwing, so buildLogBundle can await it
// without a guard.
QCoro::Task<RuntimeSnapshotReply> LogUploadService::requestRuntimeSnapshot() {
  std::shared_ptr<Core> core = core_;
  RuntimeSnapshotReply reply;
  try {
    const qint64 started = appClock().monotonicMs();
    if (!core->ports.coreConnected()) {
      reply.status = QStringLiteral("not_connected");
    } else {
      auto asking = withBudget(core->ports.runtimeSnapshot(), kRuntimeSnapshotBudget, {});
      const BudgetResult<std::optional<QString>> answer = co_await std::move(asking);
      if (answer.failed()) {
        reply.status = QStringLiteral("error:") + errorTypeName(answer.error);
      } else if (answer.timedOut() || !*answer.value) {
        // Two cases share this status: the budget ran out, or the port finished in time but had no
        // answer, which is the empty inner optional.
        reply.status = QStringLiteral("no_reply");
      } else {
        reply.status = QStringLiteral("ok");
        reply.text = **answer.value;
      }
    }
    appLog(QStringLiteral("[core-runtime] status=%1 elapsed=%2ms bytes=%3")
               .arg(reply.status)
               .arg(appClock().monotonicMs() - started)
               .arg(reply.text ? reply.text->size() : 0));
  } catch (...) {
    const QString type = errorTypeName(std::current_exception());
    appLog(QStringLiteral("[core-runtime] request failed: ") + type, LogLevel::warning);
    // Replaces the whole reply, so no text stays beside an error status.
    reply = RuntimeSnapshotReply{std::nullopt, QStringLiteral("error:") + type};
  }
  co_return reply;
}

QCoro::Task<LogBundle> LogUploadService::buildLogBundle(QList<Log> logs) {
  std::shared_ptr<Core> core = core_;
  const LogUploadPorts& ports = core->ports;
  BundleParts parts;
  parts.logs = std::move(logs);
  try {
    // If this throws, the capture keeps its default values and the bundle is built from those.
    parts.capture = ports.capture();
  } catch (...) {
    appLog(QStringLiteral("[UploadBundleBuilder] capture failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  // Read before the awaits below, so the traffic sample gets the generation that was current when
  // the bundle was begun.
  const quint64 generation = ports.authGeneration();
  std::optional<qint64> account;
  try {
    account = ports.accountId();
  } catch (...) {
    appLog(QStringLiteral("[upload-bundle] current account id unavailable: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  parts.snapshot = ports.snapshot(parts.capture);
  auto reporting = diagnosticReportForBundle();
  parts.report = co_await std::move(reporting);
  // Judged after the report is settled and just before the core is asked, because it describes the
  // conditions under which the runtime snapshot is taken.
  parts.overlap = diagnosticOverlap(parts.report);
  // The core is asked while the rest is prepared.
  auto asking = requestRuntimeSnapshot();
  try {
    auto sampling = ports.trafficSample(parts.snapshot, parts.report, account, generation);
    Json traffic = co_await std::move(sampling);
    if (!traffic.is_null()) parts.snapshot["traffic_sample"] = std::move(traffic);
  } catch (...) {
    // The failure travels inside the section itself, so a reader can tell a failed sample from one
    // that was null and left the key out.
    Json failed = Json::object();
    failed["v"] = 1;
    failed["error"] = describeException(std::current_exception()).toStdString();
    parts.snapshot["traffic_sample"] = failed;
  }
  try {
    auto heading = ports.header();
    parts.header = co_await std::move(heading);
  } catch (...) {
    parts.header.coreCalls.reset();
  }
  // Must follow the header port, whose result replaces the whole header; values set earlier would
  // be lost.
  parts.header.uploadTime = appClock().now().toString(Qt::ISODateWithMs);
  parts.header.configuredLines = clientConfiguredLines(parts.capture);
  try {
    auto reading = ports.runtimeLogText();
    parts.runtimeLog = co_await std::move(reading);
  } catch (...) {
    parts.runtimeLog.clear();
  }
  // Not guarded, unlike the log text above: without the secrets the redactor would have nothing to
  // search for, so an exception here ends the build and reaches uploadDiagnosticLogs.
  auto secrets = ports.liveSecrets();
  parts.secrets = co_await std::move(secrets);
  // The request has been running since before the traffic sample, as QCoro tasks start when they
  // are called. Only what remains of its wait is spent here.
  parts.reply = co_await std::move(asking);
  // Moves all parts away; nothing after this line may read them.
  auto assembling = runOnWorker([parts = std::move(parts)] { return assembleBundle(parts); });
  EnrichedBundle built = co_await std::move(assembling);
  if (built.outcome.startsWith(QLatin1String("error:")))
    appLog(QStringLiteral("[core-runtime] enrichment failed, baseline kept: ") + built.outcome.mid(6),
           LogLevel::warning);
  appLog(QStringLiteral("[core-runtime] bundle ") + built.outcome);
  if (built.bundle.omittedLogBytes > 0)
    appLog(QStringLiteral("[log-upload] runtime log shortened to fit: %1 older bytes left out")
               .arg(built.bundle.omittedLogBytes),
           LogLevel::warning);
  co_return std::move(built.bundle);
}

// Every way out is a LogUploadResult: limits, time-outs, refusals by the service and exceptions
// all end as a failure with a text for the user.
QCoro::Task<LogUploadResult> LogUploadService::uploadDiagnosticLogs(QList<Log> logs) {
  std::shared_ptr<Core> core = core_;
  try {
    const quint64 generation = core->ports.authGeneration();
    auto building = buildLogBundle(std::move(logs));
    LogBundle bundle = co_await std::move(building);
    // Building can take seconds, as the diagnosis alone may use 5,000 ms. If the account changed
    // meanwhile, the old account's data would go out with the new account's bearer, so the bundle
    // is discarded.
    if (core->ports.authGeneration() != generation) {
      appLog(QStringLiteral("[log-upload] aborted: account changed during bundle build"));
      co_return failure(QStringLiteral("账号已切换，请重新上传"));
    }
    // Still needed after the fitting, which shortens only the runtime log: a long header or many
    // in-app entries can pass the limit on their own.
    if (bundle.logBytes.size() > kMaxLogBytes) co_return failure(QStringLiteral("日志文件过大，请清理后重试"));
    // Taken out before the bundle is moved into the encoding lambda.
    const qint64 omitted = bundle.omittedLogBytes;
    auto encoding = runOnWorker([bundle = std::move(bundle)] { return bundle.toJson(); });
    Json body = co_await std::move(encoding);
    auto posting = withBudget(core->ports.post(kUploadPath, std::move(body), true), kPostBudget, {});
    const BudgetResult<ApiEnvelope> answer = co_await std::move(posting);
    if (answer.timedOut()) co_return failure(QStringLiteral("请求超时，请稍后重试"));
    if (answer.failed()) co_return failure(QStringLiteral("上传失败: ") + answer.errorMessage);
    const ApiEnvelope& envelope = *answer.value;
    if (!envelope.ok()) co_return failure(envelope.message);
    // The lookup by key is made only on an object; other data counts as having no number.
    const Json id = envelope.data.is_object() ? envelope.data.value("log_id", Json(nullptr)) : Json(nullptr);
    if (!id.is_string() || id.get<std::string>().empty()) co_return failure(QStringLiteral("未知"));
    LogUploadResult done;
    done.ok = true;
    done.logId = QString::fromStdString(id.get<std::string>());
    done.omittedLogBytes = omitted;
    co_return done;
  } catch (...) {
    co_return failure(QStringLiteral("上传失败: ") + describeException(std::current_exception()));
  }
}

QCoro::Task<std::optional<QString>> LogUploadService::sendDiagnosticReport(DiagnosticReport report) {
  std::shared_ptr<Core> core = core_;
  try {
    auto secrets = core->ports.liveSecrets();
    const BundleSecrets live = co_await std::move(secrets);
    auto cleaning = runOnWorker([report = std::move(report), live] {
      // The redactor is built inside the lambda from copied secrets, so the work on the worker
      // depends on nothing in the coroutine.
      return BundleRedactor(live.secrets, live.masked, live.keptHosts).json(report.toJson());
    });
    Json body = co_await std::move(cleaning);
    auto posting = withBudget(core->ports.post(kReportPath, std::move(body), false), kPostBudget, {});
    const BudgetResult<ApiEnvelope> answer = co_await std::move(posting);
    // A missing value covers both the time-out and the failed request.
    if (!answer.value || !answer.value->ok() || !answer.value->data.is_object()) co_return std::nullopt;
    const Json id = answer.value->data.value("report_id", Json(nullptr));
    if (!id.is_string()) co_return std::nullopt;
    co_return QString::fromStdString(id.get<std::string>());
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<> LogUploadService::sendToSupport(std::optional<DiagnosticReport> report, SupportSendDialogs dialogs) {
  std::shared_ptr<Core> core = core_;
  if (!report || core->busy) co_return;
  bool signedIn = false;
  try {
    auto asking = core->ports.signedIn();
    signedIn = co_await std::move(asking);
  } catch (...) {
    // An unknown sign-in state counts as signed out, which leads to the report alone, without the
    // bearer.
    signedIn = false;
  }
  auto confirming = dialogs.confirm(signedIn);
  const bool confirmed = co_await std::move(confirming);
  // Busy is tested again because the dialog suspends and another send may have started meanwhile.
  // No suspension lies between this test and the assignment below, so two sends on one thread
  // cannot both pass.
  if (!confirmed || !dialogs.stillShown() || core->busy) co_return;
  core->busy = true;
  try {
    if (signedIn) {
      dialogs.showProgress();
      auto uploading = uploadDiagnosticLogs(dialogs.logs());
      const LogUploadResult result = co_await std::move(uploading);
      // Cleared before the result is shown, so a number dialog left open does not block the next
      // send.
      core->busy = false;
      if (!dialogs.stillShown()) co_return;
      dialogs.hideProgress();
      if (result.ok) {
        core->lastResult = result.logId;
        auto showing = dialogs.showLogNumber(result.logId, result.omittedLogBytes);
        co_await std::move(showing);
      } else {
        dialogs.notice(QStringLiteral("上传失败：") + result.message);
      }
      co_return;
    }
    auto sending = sendDiagnosticReport(*report);
    const std::optional<QString> number = co_await std::move(sending);
    core->busy = false;
    if (!dialogs.stillShown()) co_return;
    if (number) core->lastResult = *number;
    dialogs.notice(number ? QStringLiteral("报告已发送，编号: ") + *number : QStringLiteral("发送失败，请稍后重试"));
  } catch (...) {
    // Without this a throw would leave the flag set, and every later send would return at its
    // first check.
    core->busy = false;
    if (dialogs.stillShown()) dialogs.notice(QStringLiteral("发送失败，请检查网络连接"));
  }
}

QCoro::Task<LogUploadResult> uploadDiagnosticLogsOf(AppContext* context, QList<Log> logs) {
  if (!context->has<LogUploadService>()) co_return LogUploadResult{false, {}, QStringLiteral("未知")};
  auto uploading = context->require<LogUploadService>().uploadDiagnosticLogs(std::move(logs));
  co_return co_await std::move(uploading);
}

QCoro::Task<std::optional<QString>> sendReportFromPage(AppContext* context, DiagnosticReport report,
                                                       SupportSendDialogs dialogs) {
  if (!context->has<LogUploadService>()) co_return std::nullopt;
  LogUploadService& service = context->require<LogUploadService>();
  // Shared ownership, because the dialogs are moved into the send while this function still has to
  // read the number afterwards.
  auto number = std::make_shared<std::optional<QString>>();
  // Wraps the page's dialog to note the number on its way through; the page's own function still
  // does the showing.
  dialogs.showLogNumber = [number, show = std::move(dialogs.showLogNumber)](QString logId, qint64 omittedLogBytes) {
    *number = logId;
    return show(std::move(logId), omittedLogBytes);
  };
  // Needed to tell a new number from an old one: if the last result is "A" before and after,
  // nothing was sent and none is returned, while a change to "B" returns "B".
  const QString before = service.lastResult();
  auto sending = service.sendToSupport(std::move(report), std::move(dialogs));
  co_await std::move(sending);
  if (*number) co_return *number;
  // A report sent while signed out leaves its number as the last result.
  const QString after = service.lastResult();
  if (!after.isEmpty() && after != before) co_return after;
  co_return std::nullopt;
}

}  // namespace quorvex
