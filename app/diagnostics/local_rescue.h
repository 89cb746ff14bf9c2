#pragma once
// The local rescue: the reset of a stuck client's local data ("重置本地数据")
// and its resume after an interrupted run, with the cache check of the
// attach. A run clears the signed-in account's local state in fixed steps
// inside the accounts' destructive runner and ends signed out; two marker
// files let the next start finish or resume it, at most twice.
//
//   context.install<LocalRescue>(std::make_unique<LocalRescue>(context, ports));  // the root
//   LocalRescue& rescue = context.require<LocalRescue>();
//   LocalRescueCheck check = co_await rescue.checkLocalRescue(mounted);
//   bool done = co_await rescue.run(0);                  // a confirmed reset
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "diagnostics/rescue/local_account_cleaner.h"
#include "foundation/async/shared_task.h"
#include "foundation/port_audit.h"
#include "models/enums/screen_enums.h"

namespace quorvex {

class AppContext;

// One step of a run. A best-effort step that throws is logged and the run
// goes on; a critical one that throws (or is skipped for a newer session)
// keeps the pending marker. A capped step is waited for at most 6 s.
struct RescueStep {
  enum class Kind { bestEffort, critical };
  QString label;
  Kind kind = Kind::bestEffort;
  bool capped = false;
  std::function<QCoro::Task<>()> body;
};

struct LocalRescuePorts {
  // The steps of a run in their order; the two critical ones come from
  // `cleanerStep` and `accountStateStep`.
  std::function<std::vector<RescueStep>()> steps;
  // The service client's fresh start after a resumed run.
  std::function<QCoro::Task<>()> reinitApiClient;
  // The cache dialog: true when the user chose to clear.
  std::function<QCoro::Task<bool>()> confirmClearCache;
  // The reset's confirmation: true only when the user confirmed.
  std::function<QCoro::Task<bool>()> confirmReset;
  // The application's exit.
  std::function<QCoro::Task<>()> exit;
  QV_PORTS(steps, reinitApiClient, confirmClearCache, confirmReset, exit)
};

// What the gate shows after the rescue check took the screen over.
struct RescueErrorScreen {
  QString message;
  // The reset and help actions are offered.
  bool actionable = false;
  LocalRescueHelpReason help = LocalRescueHelpReason::localConfigUnknown;
};

struct LocalRescueCheck {
  bool tookOver = false;
  // A resumed run ended signed out: the sign-in page follows.
  bool resumed = false;
  std::optional<RescueErrorScreen> error;
};

class LocalRescue {
 public:
  // Only the composition makes it, with its ports: a rescue without its
  // steps would report a reset it never ran.
  using InstalledByComposition = void;
  LocalRescue(AppContext& context, LocalRescuePorts ports);

  const LocalRescuePorts& ports() const { return ports_; }

  // True when the preferences store could not be opened at start.
  bool cacheCorrupt() const;
  // Asks whether to clear the cache (the preferences file goes when
  // confirmed), then exits whichever the answer.
  QCoro::Task<> cacheDialogAndExit();

  // The start-up check: ends a finished rescue, resumes an interrupted one,
  // or routes an exhausted one to the error screen. `mounted` says whether
  // the gate still stands.
  QCoro::Task<LocalRescueCheck> checkLocalRescue(std::function<bool()> mounted = {});
  // One run; attempt 0 for a reset the user confirmed. A caller that joins
  // a run in flight gets that run's result.
  QCoro::Task<bool> run(int attempt);
  // The error screen's reset: the confirmation, then a run. None when
  // nothing ran (busy, declined); else the run's result.
  QCoro::Task<std::optional<bool>> resetFromErrorScreen(std::function<bool()> stands);
  bool resetBusy() const { return resetBusy_; }
  // The label of the step that runs now; empty between runs.
  QString runningStep() const { return runningStep_; }
  // Told of every step as it starts, and once with "" at the end.
  void onStep(std::function<void(const QString& label)> listener) { stepListener_ = std::move(listener); }

  // The two critical steps.
  static RescueStep cleanerStep(AppContext& context, LocalAccountCleanerPorts ports);
  static RescueStep accountStateStep(AppContext& context);


 private:
  static QCoro::Task<bool> runOnce(LocalRescue* self, int attempt);
  static QCoro::Task<> body(LocalRescue* self, int attempt, quint64 generation, std::shared_ptr<bool> result);
  static QCoro::Task<LocalRescueCheck> check(LocalRescue* self, std::function<bool()> mounted);
  void tellStep(const QString& label);

  AppContext* context_;
  LocalRescuePorts ports_;
  std::optional<SharedTask<bool>> running_;
  bool resetBusy_ = false;
  QString runningStep_;
  std::function<void(const QString&)> stepListener_;
};

// The runtime log helpers of the rescue and the orderly exit; neither
// throws. The flush writes the queued lines to the open file; the close
// (once) stops the writer's timers, writes what is queued and closes the
// file, after which no line or checkpoint is written.
QCoro::Task<> flushRuntimeLogQuietly();
QCoro::Task<> closeRuntimeLogQuietly();

// The gate's error screen as its reset sees it.
struct ErrorScreenResetView {
  // Whether the screen still stands (mounted, with its view).
  std::function<bool()> stands;
  // The step that runs now, shown on the screen; empty at the end.
  std::function<void(const QString& label)> showStep;
  // The run is over: no step is shown any more (nothing repainted).
  std::function<void()> clearStep;
  // A complete reset ends signed out: the sign-in page.
  std::function<void()> showSignIn;
  // An incomplete one keeps an error with its retry and help.
  std::function<void()> showIncomplete;
  QV_PORTS(stands, showStep, clearStep, showSignIn, showIncomplete)
};

// "重置本地数据" from the error screen: the confirmation and the run with
// its steps on the screen, then the sign-in page or the incomplete error,
// while the screen still stands; nothing when no run took place.
QCoro::Task<> resetFromErrorScreen(LocalRescue* rescue, ErrorScreenResetView view);

}  // namespace quorvex
