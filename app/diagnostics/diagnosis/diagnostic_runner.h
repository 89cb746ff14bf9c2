#pragma once
// The network diagnosis run: every applicable check of the catalogue in
// order (a failed network check once more after 3 s), the environment
// guards' answers, the rows of the local software environment, the last
// start-up failure and the configuration channel, wrapped in a report with
// the installation's facts. One run at a time: a caller during a run gets
// that run's report. A run gets 90 s; a cancel or the limit leaves the rows
// not reached skipped ("已取消"). Progress is told as check n of N with its
// title.
//
//   auto& runner = context.service<DiagnosticRunner>();   // the composition installs it
//   DiagnosticReport report = co_await runner.runDiagnosis();
//   if (auto recent = runner.cachedReport()) ...          // at most 300 s old
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "diagnostics/diagnosis/diagnosis_checks.h"
#include "diagnostics/startup_failure.h"
#include "foundation/async/shared_task.h"
#include "foundation/port_audit.h"
#include "models/diagnostic_report.h"
#include "net_env/env_blocker.h"

namespace quorvex {

class AppContext;

inline constexpr std::chrono::milliseconds kDiagnosisRunLimit{90'000};
inline constexpr std::chrono::milliseconds kNetworkCheckRetryDelay{3'000};
inline constexpr qint64 kDiagnosisReuseMs = 300'000;
inline constexpr qint64 kStartupFailureRowAgeMs = 14LL * 24 * 3600 * 1000;

struct DiagnosisProgress {
  int index = 0;  // 1-based
  int total = 0;
  QString title;
};

// The facts of a report besides its rows.
struct DiagnosisFacts {
  std::optional<QString> appVersion;
  std::optional<QString> osVersion;
  // Unmasked; the run masks it.
  std::optional<QString> fingerprint;
  std::optional<QString> authRestoreSource;
  std::optional<QString> fingerprintSource;
};

class DiagnosticRunner {
 public:
  using InstalledByComposition = void;

  struct Ports {
    std::function<DiagnosticChecks()> catalogue;
    std::function<EnvBlockerChecks()> environmentChecks;
    std::function<EnvBlockerContext::Getters()> environmentGetters;
    std::function<QCoro::Task<ProcessNames>()> enumerateProcesses;
    std::function<DiagnosisFacts()> facts;
    std::function<QCoro::Task<std::optional<PreviousStartupFailure>>()> previousStartupFailure;
    // The configuration channel's reason when it runs in compatibility mode.
    std::function<std::optional<QString>()> handoffCompatReason;
    QV_PORTS(catalogue, environmentChecks, environmentGetters, enumerateProcesses, facts, previousStartupFailure,
             handoffCompatReason)
  };

  DiagnosticRunner(AppContext& context, Ports ports);
  ~DiagnosticRunner();

  QCoro::Task<DiagnosticReport> runDiagnosis();
  // The rows not reached are skipped; the report is never healthy.
  void cancel();
  bool isRunning() const;
  std::optional<DiagnosticReport> cachedReport() const;
  // Told before each check; until the handle goes.
  std::shared_ptr<void> listenProgress(std::function<void(const DiagnosisProgress&)> listener);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// "abcd****wxyz" for a text of at least 8 characters, else none.
std::optional<QString> maskFingerprint(const std::optional<QString>& fingerprint);
// The informational row of a start-up failure at most 14 days old.
std::optional<DiagnosticFinding> startupFailureRow(const StartupFailureRecord& record, qint64 nowMs);
// The skipped row when the process list could not be read.
std::optional<DiagnosticFinding> processEnumerationSkippedItem(bool succeeded);

}  // namespace quorvex
