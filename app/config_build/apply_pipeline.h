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

#include "config_build/apply_host.h"
#include "config_build/profile_read.h"
#include "foundation/async/shared_task.h"
#include "foundation/json/enum_desc.h"
#include "models/enums/core_enums.h"

namespace quorvex {

class AppContext;

QV_MODULE_ENUM(NoticeMode, inner, outerAll, outerTimeoutOnly);

struct ConfigApplyReceipt {
  ConfigApplyOutcome outcome = ConfigApplyOutcome::notApplied;
  std::optional<qint64> profileId;
  qint64 authGen = 0;
  qint64 seq = 0;
  std::optional<QString> reason;
  // "ConfigApplyReceipt(<outcome>, profile=<id>, authGen=<n>, seq=<n>[, reason=<r>])".
  QString text() const;
  bool operator==(const ConfigApplyReceipt&) const = default;
};

ApplyObservation observationOf(const ConfigApplyReceipt& receipt);

struct ApplyOptions {
  bool force = false;
  bool silence = false;
  bool critical = false;
  NoticeMode noticeMode = NoticeMode::inner;
  // The start-up attempt that asked; none is always current.
  CurrentCheck lease;
  bool fromSubscriptionFetch = false;
  bool awaitRefresh = true;
  bool rethrow = false;
  std::optional<QString> cid;
};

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

class ApplyPipeline {
 public:
  explicit ApplyPipeline(AppContext& context);

  // The state container installs its callbacks here.
  void setHost(ApplyHost host) { host_ = std::make_shared<const ApplyHost>(std::move(host)); }
  std::shared_ptr<const ApplyHost> host() const { return host_; }

  QCoro::Task<ConfigApplyReceipt> applyProfile(ApplyOptions options);

  bool isLockHeld() const { return lock_.has_value(); }
  const std::optional<SetupState>& lastSetupState() const { return lastSetupState_; }
  void setLastSetupState(std::optional<SetupState> state) { lastSetupState_ = std::move(state); }
  qint64 applySeq() const { return applySeq_; }
  bool isSetupNeeded() const;

  // Deferred restarts behind the held lock: none when no apply holds it.
  // `start` answers the restart apply's receipt (or none).
  using RestartStart = std::function<SharedTask<std::optional<ConfigApplyReceipt>>()>;
  std::optional<SharedTask<std::optional<ConfigApplyReceipt>>> registerRestartHandoff(
      RestartStart start);

  // The apply queued behind a running one (key applyProfile, 600 ms).
  void scheduleDebouncedApply(bool force);

  // Loading generation of the refresh after apply.
  qint64 loadingGeneration() const { return loadingGeneration_; }

 private:
  friend QCoro::Task<ConfigApplyReceipt> runApply(ApplyPipeline* self, ApplyOptions options);
  friend QCoro::Task<> startRefreshAfterApply(ApplyPipeline* self, std::shared_ptr<ApplyRun> run);
  friend QCoro::Task<> runSetupConfigStep(ApplyPipeline* self, std::shared_ptr<ApplyRun> run);
  friend QCoro::Task<ConfigApplyReceipt> setupConfig(ApplyPipeline* self,
                                                     std::shared_ptr<ApplyRun> run);

  AppContext& context_;
  std::shared_ptr<const ApplyHost> host_ = std::make_shared<const ApplyHost>();
  std::optional<Completer<void>> lock_;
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
};

// Publishes the omitted local rules of an applied configuration (none when
// there are none) for the skipped-rules hint.
void publishOmittedLocalRulesNotice(const ApplyHost& host, std::vector<std::string> lines,
                                    qint64 authOwner, std::optional<qint64> profileId);

// The entry the controller calls: the current context's pipeline.
QCoro::Task<ConfigApplyReceipt> applyProfile(ApplyOptions options = {});

}  // namespace quorvex
