#pragma once
// The one entry through which the client configures the core: applyProfile
// serialises applies behind one lock, refuses a configuration without an
// owner, prepares the profile for reading (fetching a missing one once),
// runs the setup under a guarded runner that tells the user what went
// wrong, waits for core restarts deferred behind it, and always answers a
// receipt.
//
//   ConfigApplyReceipt r = co_await applyProfile({.force = true});
//   if (r.outcome == ConfigApplyOutcome::appliedHandoff) ...
#include <qcoro/qcorotask.h>

#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apply/apply_neighbours.h"
#include "config_build/apply_records.h"
#include "config_build/profile_read.h"
#include "foundation/async/shared_task.h"
#include "state/apply_runner.h"

namespace quorvex {

class AppContext;

// One apply's working values, shared by its steps.
struct ApplyRun {
  ApplyOptions options;
  QString cid;
  std::optional<qint64> profileId;
  qint64 authGen = 0;
  qint64 seq = 0;
  std::optional<CoreReadHandle> token;
  std::optional<ConfigApplyReceipt> receipt;
  std::exception_ptr transient;  // a transient configuration I/O failure
  bool leaseCurrent() const { return !options.lease || options.lease(); }
};

class ApplyPipeline : public ApplyRunner {
 public:
  using InstalledByComposition = void;
  explicit ApplyPipeline(AppContext& context);

  // The controller whose state the apply reads and writes, and the
  // controller's way back to the apply; the composition connects them.
  void connectController(const std::shared_ptr<AppController>& controller);
  ApplyNeighbours& neighbours() { return neighbours_; }

  QCoro::Task<ConfigApplyReceipt> applyProfile(ApplyOptions options) override;

  // Told of every applied receipt whose account is still the current one
  // (the start-up coordinator listens).
  using AppliedListener = std::function<void(const ConfigApplyReceipt&)>;
  void onSuccessfulApply(AppliedListener listener) {
    appliedListeners_.push_back(std::move(listener));
  }

  bool isLockHeld() const { return lock_.has_value(); }
  // The forced apply holding the lock, when it applies profile `id` read
  // from the file whose signature (`profileInputSignature`) is `input`:
  // its receipt, for a caller that would only apply the same text again.
  std::optional<SharedTask<ConfigApplyReceipt>> runningApplyOf(qint64 id, const QString& input) const;
  const std::optional<SetupState>& lastSetupState() const { return lastSetupState_; }
  void setLastSetupState(std::optional<SetupState> state) { lastSetupState_ = std::move(state); }
  qint64 applySeq() const { return applySeq_; }
  QCoro::Task<bool> isSetupNeeded();

  // Deferred restarts behind the held lock: none when no apply holds it.
  // `start` answers the restart apply's receipt (or none).
  using RestartStart = std::function<SharedTask<std::optional<ConfigApplyReceipt>>()>;
  std::optional<SharedTask<std::optional<ConfigApplyReceipt>>> registerRestartHandoff(
      RestartStart start);

  // The apply queued behind a running one (key applyProfile, 600 ms).
  void scheduleDebouncedApply(bool force);

  // A self-healing fetch of a missing profile runs; a second one is not
  // started from inside it.
  bool selfHealing() const { return selfHeal_; }
  void setSelfHealing(bool on) { selfHeal_ = on; }

  // Loading generation of the refresh after apply.
  qint64 loadingGeneration() const { return loadingGeneration_; }

  // Expires with the pipeline: a refresh or check still waiting when the
  // context goes tests it before it touches the pipeline again.
  std::weak_ptr<bool> lifeToken() const { return alive_; }

 private:
  friend QCoro::Task<ConfigApplyReceipt> runApply(ApplyPipeline* self, ApplyOptions options,
                                                  std::shared_ptr<Completer<ConfigApplyReceipt>> done);
  friend QCoro::Task<> startRefreshAfterApply(ApplyPipeline* self, std::shared_ptr<ApplyRun> run);
  friend QCoro::Task<> drainRefreshLane(ApplyPipeline* self);
  friend QCoro::Task<> runSetupConfigStep(ApplyPipeline* self, std::shared_ptr<ApplyRun> run);
  friend QCoro::Task<ConfigApplyReceipt> setupConfig(ApplyPipeline* self,
                                                     std::shared_ptr<ApplyRun> run);

  void recordSuccessfulApply(const ConfigApplyReceipt& receipt);

  AppContext& context_;
  ApplyNeighbours neighbours_;
  std::vector<AppliedListener> appliedListeners_;
  std::optional<Completer<void>> lock_;
  struct RunningApply {
    qint64 seq = 0;
    qint64 profileId = 0;
    QString input;
    SharedTask<ConfigApplyReceipt> receipt;
  };
  std::optional<RunningApply> running_;
  std::vector<SharedTask<std::optional<ConfigApplyReceipt>>> restarts_;
  bool restartOwnerOpen_ = false;
  qint64 applySeq_ = 0;
  qint64 correlation_ = 0;
  bool selfHeal_ = false;
  std::optional<SetupState> lastSetupState_;
  qint64 loadingGeneration_ = 0;
  // The refresh lane: at most the newest pending refresh waits.
  std::function<QCoro::Task<>()> pendingRefresh_;
  bool refreshRunning_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// What an apply of profile `id` reads, as far as a second apply of the same
// text can tell: the stored file's size and time of change; empty when
// there is no file.
QString profileInputSignature(const QString& profilesFolder, qint64 id);

// The entry the controller calls: the current context's pipeline.
QCoro::Task<ConfigApplyReceipt> applyProfile(ApplyOptions options = {});

// Runs `body` with the page's loading hooks when asked; a failure is logged,
// shown as its notice (with "重试" when it offers one) and rethrown only on
// request. False when the body failed.
QCoro::Task<bool> runApplyGuarded(const ApplyNeighbours* n, QCoro::Task<> body, bool withPage,
                                  NoticeMode mode, bool rethrow);

}  // namespace quorvex
