#pragma once
// The recovery dialog: what the core recovery does now and the ways on.
// Three forms: an advice (a missing core, say) with its actions; recovering
// with cancel and an immediate retry; failed with the reason's texts, a hint
// (a residual system proxy with its one-click fix, another program's system
// proxy, security software) and the retry. After four failed manual retries
// in a row, or 15 minutes into the failure, the failure form turns into the
// hard cap: restart the app, keep retrying, or copy the diagnostic text for
// support. It follows the recovery while open and closes itself on success,
// on a cancel and when the recovery returns to idle.
//
//   co_await showCoreRecoveryDialog(window, &recovery, ports);   // the root fills the ports
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "diagnostics/recovery/core_recovery_manager.h"
#include "diagnostics/recovery/recovery_diagnosis.h"
#include "diagnostics/startup_failure.h"
#include "foundation/port_audit.h"

class QVBoxLayout;

namespace quorvex {

class DialogRoute;
class Timer;

inline constexpr int kHardCapManualStreak = 3;  // more than this many failed manual retries
inline constexpr qint64 kHardCapEpisodeMs = 900'000;

// Whether the failure has lasted long enough for the hard cap.
bool recoveryHardCapReached(int manualFailureStreak, std::optional<qint64> episodeStartedAtMs, qint64 nowMs);

// What the dialog reaches beside the recovery it holds: the diagnosis and
// its fix, the diagnostic text, the clipboard, the support chat, the exit,
// the install folder and the notices.
struct RecoveryDialogPorts {
  // The recovery diagnosis' primary finding.
  std::function<QCoro::Task<std::optional<RecoveryProblem>>()> diagnose;
  std::function<std::optional<QString>()> securitySoftware;
  std::function<QCoro::Task<RecoveryFixOutcome>()> fixProxy;
  std::function<QString()> diagnosticText;
  // False when the text did not reach the clipboard.
  std::function<bool(QString text)> copyText;
  std::function<void()> contactSupport;
  // The application's one exit; and the exit followed by a new start.
  std::function<void()> exitApp;
  std::function<void()> relaunchApp;
  std::function<QString()> installDir;
  std::function<void(QString path)> openFolder;
  std::function<void(QString text, int ms)> notice;
  QV_PORTS(diagnose, securitySoftware, fixProxy, diagnosticText, copyText, contactSupport, exitApp, relaunchApp,
           installDir, openFolder, notice)
};

// Without Q_OBJECT: moc cannot read the recovery's enum headers.
class CoreRecoveryDialog : public QWidget {
 public:
  CoreRecoveryDialog(DialogRoute& route, CoreRecoveryPrompt& recovery, RecoveryDialogPorts ports,
                     QWidget* parent = nullptr);
  ~CoreRecoveryDialog() override;

  // "advice", "recovering", "failed" or "hardCap".
  QString form() const;
  std::optional<RecoveryProblem> diagnosis() const { return diagnosis_; }
  bool fixBusy() const { return fixBusy_; }

 private:
  void rebuild();
  void snapshotChanged();
  void startDiagnosis();
  void checkHardCap();
  void closeOnce();
  bool hardCap() const;
  QWidget* adviceForm(const StartupFailureAnalysis& advice);
  QWidget* recoveringForm();
  QWidget* failureForm();
  QWidget* hint();
  void runAdvice(StartupFailureActionKind kind);
  void thenRetry(bool bypassCooldown);
  static QCoro::Task<> diagnoseTask(QPointer<CoreRecoveryDialog> self);
  static QCoro::Task<> fixTask(QPointer<CoreRecoveryDialog> self);

  QPointer<DialogRoute> route_;
  CoreRecoveryPrompt& recovery_;
  RecoveryDialogPorts ports_;
  CoreRecoveryUiSnapshot shown_;
  std::optional<RecoveryProblem> diagnosis_;
  bool diagnosing_ = false;
  bool fixBusy_ = false;
  bool closed_ = false;
  std::unique_ptr<Timer> hardCapTimer_;
  std::shared_ptr<void> snapshotWatch_;
  std::shared_ptr<void> outcomeWatch_;
  QWidget* card_ = nullptr;
  QVBoxLayout* box_ = nullptr;
};

// `recovery` outlives the dialog (the composition's recovery manager).
QCoro::Task<> showCoreRecoveryDialog(QPointer<QWidget> context, CoreRecoveryPrompt* recovery, RecoveryDialogPorts ports);

}  // namespace quorvex
