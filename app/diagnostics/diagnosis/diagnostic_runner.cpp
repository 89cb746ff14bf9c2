#include "diagnostics/diagnosis/diagnostic_runner.h"

#include <QDateTime>
#include <algorithm>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"

namespace quorvex {

struct DiagnosticRunner::State {
  AppContext* context = nullptr;
  Ports ports;
  SingleFlight<DiagnosticReport> flight;
  bool cancelRequested = false;
  std::optional<DiagnosticReport> lastReport;
  std::optional<qint64> lastReportAtMs;
  std::map<int, std::function<void(const DiagnosisProgress&)>> progress;
  int nextListener = 0;
  Clock& clock() { return context->service<ClockService>().clock(); }
  void tell(const DiagnosisProgress& step) {
    const auto listeners = progress;
    for (const auto& [id, listener] : listeners) listener(step);
  }
};

namespace {

template <class T>
QCoro::Task<T> awaited(SharedTask<T> shared) {
  co_return co_await shared;
}

DiagnosticFinding canceledRow(const DiagnosticCheck& check) {
  DiagnosticFinding f;
  f.id = check.id();
  f.status = DiagnosticStatus::skipped;
  f.title = check.title();
  f.shownTitle = check.shownTitle();
  f.detail = QStringLiteral("已取消");
  f.shownDetail = localizedMessage("Cancelled", "findingCancelled");
  return f;
}

QCoro::Task<DiagnosticReport> runOnce(std::shared_ptr<DiagnosticRunner::State> s) {
  std::weak_ptr<DiagnosticRunner::State> weak = s;
  Clock& clock = s->clock();
  const qint64 deadline = clock.monotonicMs() + kDiagnosisRunLimit.count();
  auto left = [&clock, deadline] { return std::chrono::milliseconds(std::max<qint64>(0, deadline - clock.monotonicMs())); };
  s->cancelRequested = false;
  const DiagnosticRunner::Ports ports = s->ports;

  SharedTask<ProcessNames> enumeration = SharedTask<ProcessNames>::start(
      ports.enumerateProcesses ? ports.enumerateProcesses() : enumerateProcessNames());
  auto envContext = std::make_shared<EnvBlockerContext>(
      ports.environmentGetters ? ports.environmentGetters() : EnvBlockerContext::Getters{}, enumeration);
  SharedTask<QList<EnvBlockerResult>> scan = SharedTask<QList<EnvBlockerResult>>::start(
      runAll(ports.environmentChecks ? ports.environmentChecks() : EnvBlockerChecks{}, envContext));

  DiagnosticChecks checks = ports.catalogue ? ports.catalogue() : DiagnosticChecks{};
  std::stable_sort(checks.begin(), checks.end(),
                   [](const auto& a, const auto& b) { return a->order() < b->order(); });
  DiagnosticChecks applicable;
  for (const auto& check : checks)
    if (check->applies()) applicable << check;

  DiagnosticReport report;
  bool stopped = false;
  for (int i = 0; i < applicable.size(); ++i) {
    const std::shared_ptr<DiagnosticCheck> check = applicable[i];
    s = weak.lock();
    if (!s) co_return report;
    stopped = stopped || s->cancelRequested || left().count() <= 0;
    if (stopped) {
      report.items << canceledRow(*check);
      continue;
    }
    s->tell(DiagnosisProgress{i + 1, int(applicable.size()), check->shownTitle()});
    s.reset();
    BudgetResult<DiagnosticFinding> ran = co_await withBudget(check->run(), left(), {}, clock);
    s = weak.lock();
    if (!s) co_return report;
    if (ran.ok() && ran.value->status == DiagnosticStatus::failed && isRetriedNetworkCheck(check->id()) &&
        !s->cancelRequested && left() > kNetworkCheckRetryDelay) {
      s.reset();
      co_await clock.sleep(kNetworkCheckRetryDelay);
      s = weak.lock();
      if (!s) co_return report;
      if (!s->cancelRequested) {
        s.reset();
        ran = co_await withBudget(check->run(), left(), {}, clock);
        s = weak.lock();
        if (!s) co_return report;
      }
    }
    if (ran.ok() && !s->cancelRequested) {
      report.items << *ran.value;
    } else {
      // Cut short: the row is not a verdict.
      stopped = true;
      report.items << canceledRow(*check);
    }
  }

  if (!stopped) {
    const BudgetResult<QList<EnvBlockerResult>> found = co_await withBudget(awaited(scan), left(), {}, clock);
    if (found.ok()) {
      for (const EnvBlockerResult& result : *found.value) report.items << result.finding;
    } else {
      appLog(QStringLiteral("[diagnostic] env-blocker probe failed (report continues): %1")
                 .arg(found.timedOut() ? QStringLiteral("timed out") : found.errorMessage),
             LogLevel::warning);
    }
    const BudgetResult<ProcessNames> names = co_await withBudget(awaited(enumeration), left(), {}, clock);
    if (auto skipped = processEnumerationSkippedItem(names.ok() && names.value->ok)) report.items << *skipped;
  }

  s = weak.lock();
  if (!s) co_return report;
  try {
    const DiagnosisFacts facts = ports.facts ? ports.facts() : DiagnosisFacts{};
    report.appVersion = facts.appVersion;
    report.osVersion = facts.osVersion;
    report.fingerprint = maskFingerprint(facts.fingerprint);
    report.authRestoreSource = facts.authRestoreSource;
    report.fingerprintSource = facts.fingerprintSource;
  } catch (...) {
    appLog(QStringLiteral("[diagnostic] report facts unreadable: %1").arg(describeException(std::current_exception())),
           LogLevel::warning);
  }
  if (!stopped) {
    try {
      if (ports.previousStartupFailure) {
        s.reset();
        auto reading = ports.previousStartupFailure();
        const std::optional<PreviousStartupFailure> previous = co_await std::move(reading);
        s = weak.lock();
        if (!s) co_return report;
        if (previous)
          if (auto failureRow = startupFailureRow(previous->record, clock.nowMs())) report.items << *failureRow;
      }
    } catch (...) {
      appLog(QStringLiteral("[diagnostics] previous start failure row left out: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
    try {
      if (ports.handoffCompatReason)
        if (const std::optional<QString> reason = ports.handoffCompatReason(); reason && !reason->isEmpty()) {
          DiagnosticFinding channel;
          channel.id = QStringLiteral("config_handoff_compat_mode");
          channel.status = DiagnosticStatus::passed;
          channel.title = QStringLiteral("配置通道：兼容模式");
          channel.shownTitle = localizedMessage("Configuration channel: compatibility mode", "findingHandoffCompat");
          channel.detail = *reason;
          report.items << channel;
        }
    } catch (...) {
      appLog(QStringLiteral("[diagnostics] configuration channel row left out: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
  report.createdAt = QDateTime::fromMSecsSinceEpoch(clock.nowMs());
  s = weak.lock();
  if (!s) co_return report;
  s->lastReport = report;
  s->lastReportAtMs = clock.nowMs();
  s->cancelRequested = false;
  co_return report;
}

}  // namespace

DiagnosticRunner::DiagnosticRunner(AppContext& context, Ports ports) : state_(std::make_shared<State>()) {
  state_->context = &context;
  state_->ports = std::move(ports);
}

DiagnosticRunner::~DiagnosticRunner() = default;

QCoro::Task<DiagnosticReport> DiagnosticRunner::runDiagnosis() {
  std::shared_ptr<State> s = state_;
  SharedTask<DiagnosticReport> running = s->flight.run([s] { return runOnce(s); });
  s.reset();
  co_return co_await running;
}

void DiagnosticRunner::cancel() {
  if (isRunning()) state_->cancelRequested = true;
}

bool DiagnosticRunner::isRunning() const { return state_->flight.isRunning(); }

std::optional<DiagnosticReport> DiagnosticRunner::cachedReport() const {
  if (!state_->lastReport || !state_->lastReportAtMs) return std::nullopt;
  if (state_->clock().nowMs() - *state_->lastReportAtMs > kDiagnosisReuseMs) return std::nullopt;
  return state_->lastReport;
}

std::shared_ptr<void> DiagnosticRunner::listenProgress(std::function<void(const DiagnosisProgress&)> listener) {
  const int id = state_->nextListener++;
  state_->progress[id] = std::move(listener);
  std::weak_ptr<State> weak = state_;
  return std::shared_ptr<void>(nullptr, [weak, id](void*) {
    if (auto s = weak.lock()) s->progress.erase(id);
  });
}

std::optional<QString> maskFingerprint(const std::optional<QString>& fingerprint) {
  if (!fingerprint || fingerprint->size() < 8) return std::nullopt;
  return fingerprint->left(4) + QStringLiteral("****") + fingerprint->right(4);
}

std::optional<DiagnosticFinding> startupFailureRow(const StartupFailureRecord& record, qint64 nowMs) {
  const qint64 age = std::max<qint64>(0, nowMs - record.timestampMs);
  if (age > kStartupFailureRowAgeMs) return std::nullopt;
  const qint64 hours = age / 3'600'000;
  const qint64 days = age / 86'400'000;
  const QString when = hours >= 24 ? QStringLiteral("%1 天前").arg(days) : QStringLiteral("%1 小时前").arg(hours);
  const QString shownWhen =
      hours >= 24 ? pluralMessage(double(days), QStringLiteral("daysAgo"), {QStringLiteral("1 day ago"), {}, {}, QStringLiteral("{x} days ago")})
                  : pluralMessage(double(hours), QStringLiteral("hoursAgo"), {QStringLiteral("1 hour ago"), {}, {}, QStringLiteral("{x} hours ago")});
  QString detail = QStringLiteral("%1：%2（阶段=%3，分类=%4）").arg(when, record.title, record.stage, record.category);
  // The record's own title and summary are shown as they were written.
  QString shownDetail = localizedMessage(
      "{x}: {y} ({z})", "findingStartupFailureLine",
      {shownWhen, record.title, localizedMessage("stage={x}, category={y}", "findingStartupFailureKinds", {record.stage, record.category})});
  const QString digest = record.redactedDigest.trimmed();
  if (!digest.isEmpty()) {
    detail += QStringLiteral("\n---\n") + digest;
    shownDetail += QStringLiteral("\n---\n") + digest;
  }
  DiagnosticFinding f;
  f.id = QStringLiteral("startup_failure_log");
  f.status = DiagnosticStatus::passed;
  f.title = QStringLiteral("上次启动异常记录（仅供排查）");
  f.shownTitle = localizedMessage("Last start-up failure (for troubleshooting only)", "findingStartupFailureTitle");
  f.detail = detail;
  f.shownDetail = shownDetail;
  f.suggestion = record.summary;
  return f;
}

std::optional<DiagnosticFinding> processEnumerationSkippedItem(bool succeeded) {
  if (succeeded) return std::nullopt;
  DiagnosticFinding f;
  f.id = QStringLiteral("process_enumeration");
  f.status = DiagnosticStatus::skipped;
  f.title = QStringLiteral("本机软件环境检测未完成");
  f.shownTitle = localizedMessage("The check of this computer's software did not finish", "findingProcessesTitle");
  const QStringList aspects = {QStringLiteral("是否存在冲突的代理软件")};
  f.detail = QStringLiteral("无法读取当前运行的程序列表(可能被安全软件/EDR 拦住或系统繁忙),因此「") +
             aspects.join(QStringLiteral("、")) + QStringLiteral("」") +
             (aspects.size() == 1 ? QStringLiteral("这一项") : QStringLiteral("这几项")) +
             QStringLiteral("本轮未能确认。这不代表一定没有,仅表示本次没查成;可稍后重试诊断。");
  // One aspect is asked today.
  f.shownDetail = localizedMessage("The list of running programs could not be read (security or EDR software may have blocked it, or the system was busy), so \"{x}\" could not be confirmed this time. That does not mean there is none, only that this run could not tell; you can run the diagnosis again later.",
                                   "findingProcessesDetail",
                                   {localizedMessage("whether a conflicting proxy program runs", "findingProcessesRivalAspect")});
  return f;
}

}  // namespace quorvex
