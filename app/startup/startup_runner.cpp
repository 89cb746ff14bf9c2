/*
 * Carries one start-up attempt from connecting the core to its first configuration push.
 * runStartupAttempt takes the coordinator's lease and rechecks it after its waits, since a newer
 * attempt may have taken over meanwhile; initStatus does the same and then either starts through
 * updateStatus or just applies the profile. Which of the two it does depends on the recorded start
 * time, the auto-run setting, a restart takeover and whether the selected profile has a file on
 * disk. The outcome comes back as a StartupConfigFact, which the runner passes on only while the
 * lease is still current.
 */
#include "startup/startup_runner.h"

#include <QDir>
#include <QFileInfo>

#include "core/core_connect.h"
#include "core/core_executable.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/vault/profile_files.h"
#include "diagnostics/recovery/core_recovery_manager.h"
#include "startup/start_gate.h"
#include "startup/startup_control.h"
#include "diagnostics/startup_failure.h"

namespace quorvex {

namespace {

void quietWarn(const QString& line) { appLog(line, LogLevel::warning); }

// Gives the result for an attempt that lost its lease: a skipped fact with neither receipt nor
// outcome. The stage ends up in the detail, so "entry" gives "startup-attempt-superseded-entry";
// "before-config-push" has a wording of its own.
InitStatusResult supersededAt(const StartupAttemptLease& lease, const QString& stage,
                              int authGen) {
  quietWarn(QStringLiteral("[init-status] startup attempt superseded at %1 — no further "
                           "config/start commit (%2)")
                .arg(stage, lease.text()));
  StartupConfigFact fact;
  fact.kind = StartupConfigDisposition::skipped;
  fact.detail = stage == QLatin1String("before-config-push")
                    ? QStringLiteral("superseded-before-config-push")
                    : QStringLiteral("startup-attempt-superseded-") + stage;
  fact.gen = authGen;
  return {fact, std::nullopt, std::nullopt};
}

StartupConfigFact factOf(StartupConfigDisposition kind, const QString& detail, int gen) {
  return {kind, detail, gen};
}

}  // namespace

// Tests that a file exists, not that its content can be decoded. No selected profile, or a
// profiles folder that can't be resolved, counts as unreadable instead of throwing.
QCoro::Task<bool> isProfileReadable(std::optional<qint64> profileId) {
  if (!profileId) co_return false;
  QString folder;
  try {
    folder = co_await profilesFolderPath();
  } catch (...) {
    co_return false;
  }
  const QString base = folder + QLatin1Char('/') + QString::number(*profileId);
  if (QFileInfo::exists(base + QStringLiteral(".bin"))) co_return true;
  co_return QFileInfo::exists(base + QStringLiteral(".yaml"));
}

// Gathers facts for one log line about a selected profile without a usable file. If the file probe
// throws, its fields become "?" and the exception's type is appended as probe_errors, so the
// caller still gets a line.
QCoro::Task<QString> staleProfileDiagnostic(qint64 profileId) {
  QStringList probeErrors;
  QString facts;
  try {
    const QString folder = co_await profilesFolderPath();
    const QString base = folder + QLatin1Char('/') + QString::number(profileId);
    auto flag = [](const QString& path) {
      return QFileInfo::exists(path) ? QStringLiteral("1") : QStringLiteral("0");
    };
    const QDir dir(folder);
    const QString entries =
        dir.exists() ? QString::number(dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size())
                     : QStringLiteral("?");
    // All values go in through one arg() call, so a folder name containing something like "%1" is
    // not substituted again.
    facts = QStringLiteral("bin=%1 raw=%2 legacy=%3 profiles_dir=%4 dir_entries=%5")
                .arg(flag(base + ".bin"), flag(base + ".raw.bin"), flag(base + ".yaml"), folder,
                     entries);
  } catch (...) {
    probeErrors << QStringLiteral("fileFacts:") + StartupError::of(std::current_exception()).typeName;
    facts = QStringLiteral("bin=? raw=? legacy=? profiles_dir=? dir_entries=?");
  }
  // db_row reflects the profile list held in StartupControl, not a fresh query of the database.
  const auto& profiles = AppContext::current().service<StartupControl>().profiles;
  const bool inDb = std::any_of(profiles.begin(), profiles.end(),
                                [profileId](const Profile& p) { return p.id == profileId; });
  QString line = QStringLiteral("[diag stale-profile id=%1] %2 db_row=%3 platform=linux "
                                "av=none-or-not-yet-scanned")
                     .arg(profileId)
                     .arg(facts, inDb ? QStringLiteral("1") : QStringLiteral("0"));
  if (!probeErrors.isEmpty()) line += QStringLiteral(" probe_errors=") + probeErrors.join(',');
  co_return line;
}

// Settles whether to start, checks that the profile has a file, then pushes the configuration
// along one of two paths. After each wait the lease is tested again before anything else is done.
// A takeover changes the rules: it passes the needInit latch, explicitStart can force the start,
// and an unreadable profile does not end the call.
QCoro::Task<InitStatusResult> initStatus(StartupAttemptLease lease, bool waitForRefresh,
                                         std::shared_ptr<RestartTakeover> takeover,
                                         bool explicitStart) {
  AppContext& context = AppContext::current();
  StartupControl& control = context.service<StartupControl>();
  StartupCoordinator& coordinator = context.require<StartupCoordinator>();
  const auto ports = control.ports();
  const int gen = ports.authGeneration();
  if (!lease.isCurrent()) co_return supersededAt(lease, QStringLiteral("entry"), gen);
  // Nothing left to initialise: the coordinator is still given a "no start" decision before the
  // call returns.
  if (!control.needInit && !takeover) {
    coordinator.decideStart(lease, false);
    appLog(QStringLiteral("init status cancel"));
    co_return InitStatusResult{
        factOf(StartupConfigDisposition::skipped, QStringLiteral("need-init-status-latched"), gen),
        std::nullopt, std::nullopt};
  }
  appLog(QStringLiteral("init status"));
  const std::optional<qint64> startedAt = ports.recordedStartMs();
  // A recorded start time wins over the settings: recorded at 1000 with the clock at 5000 means
  // start, while a time in the future means don't. Without a record, auto-run decides, unless
  // start-up is already attached.
  bool wantStart = startedAt ? *startedAt < context.service<ClockService>().clock().nowMs()
                             : control.config.appSettingProps.autoRun && !control.attached;
  // A takeover with needInit already cleared proposes no start here, whatever wantStart says.
  const bool recorded =
      coordinator.decideStart(lease, !takeover || control.needInit ? wantStart : false);
  // The coordinator's answer replaces wantStart for a takeover alone; an ordinary start keeps its
  // own value.
  if (takeover) wantStart = explicitStart ? true : recorded;

  const std::optional<qint64> profileId = control.currentProfileId();
  // A takeover that may not start skips the file check and goes on as if the profile were
  // readable.
  bool readable = true;
  if (!takeover || coordinator.takeoverStartAllowed(lease))
    readable = co_await isProfileReadable(profileId);
  if (!lease.isCurrent())
    co_return supersededAt(lease, QStringLiteral("after-readable-profile-check"), gen);
  const QString branch = wantStart ? QStringLiteral("updateStatus") : QStringLiteral("applyProfile");
  if (!readable) {
    // Withdrawn before the cases split, so the early returns below leave no start pending with the
    // coordinator.
    coordinator.declineStart(lease);
    if (!takeover && !profileId) {
      appLog(QStringLiteral("[init-status] currentProfileId=null (fresh install / logged out / "
                            "stale autoRun); skip %1 to avoid IPC contention with login fetch "
                            "path")
                 .arg(branch));
      co_return InitStatusResult{
          factOf(StartupConfigDisposition::skipped, QStringLiteral("no-profile-selected"), gen),
          std::nullopt, std::nullopt};
    }
    if (!takeover) {
      // The id can be dereferenced here because an ordinary start without one has returned above.
      const QString diagnostic = co_await staleProfileDiagnostic(*profileId);
      if (!lease.isCurrent())
        co_return supersededAt(lease, QStringLiteral("after-stale-profile-snapshot"), gen);
      quietWarn(QStringLiteral("[init-status] currentProfileId=%1 but no readable profile (stale "
                               "selected profile; possible causes: interrupted write / external "
                               "deletion / install-epoch half-wipe / corruption); skip %2 to avoid "
                               "self-fetch-restart deadlock (C16-A/C17); login fetch will write "
                               "fresh .bin. %3")
                    .arg(*profileId)
                    .arg(branch, diagnostic));
      co_return InitStatusResult{
          factOf(StartupConfigDisposition::notPushed, QStringLiteral("profile-unreadable"), gen),
          std::nullopt, std::nullopt};
    }
    // An explicit start short-circuits, so the coordinator is not asked again in that case.
    wantStart = explicitStart || coordinator.decideStart(lease, false);
    appLog(QStringLiteral("[init-status] takeover has no readable boot profile; original "
                          "auto-start declined, explicitStart=%1")
               .arg(explicitStart ? "true" : "false"));
  }
  if (!lease.isCurrent()) co_return supersededAt(lease, QStringLiteral("before-config-push"), gen);

  if (wantStart) {
    // Shared with the callback, so the slot stays valid even if a copy of the callback outlives
    // this coroutine.
    auto receipt = std::make_shared<std::optional<ConfigApplyReceipt>>();
    StatusUpdateRequest request;
    request.start = true;
    request.isInit = true;
    request.lease = lease;
    request.receiptCallback = [receipt](const ConfigApplyReceipt& r) { *receipt = r; };
    request.userIntent = !takeover || coordinator.takeoverStartAllowed(lease);
    request.critical = true;
    request.rethrow = true;
    const StartRequestOutcome outcome = co_await ports.updateStatus(std::move(request));
    if (!lease.isCurrent())
      co_return supersededAt(lease, QStringLiteral("after-update-status"), gen);
    // An empty slot means the start came back without reporting a receipt; that is recorded as
    // skipped.
    const StartupConfigFact fact =
        *receipt ? factOfReceipt(**receipt)
                 : factOf(StartupConfigDisposition::skipped, QStringLiteral("start-leg-early-return"),
                          gen);
    co_return InitStatusResult{fact, *receipt, outcome};
  }

  // The path without a start: the profile is applied by force, and a takeover does not wait for
  // the refresh.
  ApplyProfileRequest request;
  request.force = true;
  request.lease = lease;
  request.waitForRefresh = takeover ? false : waitForRefresh;
  request.noticeMode = NoticeMode::outerAll;
  request.countAsStart = static_cast<bool>(takeover);
  const ConfigApplyReceipt receipt = co_await ports.applyProfile(request);
  if (!lease.isCurrent()) co_return supersededAt(lease, QStringLiteral("after-apply-profile"), gen);
  std::optional<StartRequestOutcome> outcome;
  // Only a takeover asks again after the apply; on a yes, the start gate derives the outcome from
  // this receipt.
  if (takeover && AppContext::current().require<StartupCoordinator>().decideStart(lease, false))
    outcome = AppContext::current().service<StartGate>().initLeg(receipt, lease);
  co_return InitStatusResult{factOfReceipt(receipt), receipt, outcome};
}

// Runs the steps in order and reports ok only at the very end; each early return gives the default
// result, with ok false and no fact. An exception from a step other than the port observation is
// passed on to the awaiting caller.
QCoro::Task<RunnerResult> runStartupAttempt() {
  AppContext& context = AppContext::current();
  const StartupAttemptLease lease = context.require<StartupCoordinator>().lease();
  // Holds its own copy of the lease, so the steps it is handed to test this attempt and not a
  // later one.
  auto guard = [lease] { return lease.isCurrent(); };
  const ConnectCoreResult connected = co_await _connectCore(true, guard);
  // Stale means a newer launch took over, so nothing is marked as failed; a disconnect below is a
  // real failure and is.
  if (connected == ConnectCoreResult::stale) {
    quietWarn(QStringLiteral("[startup] _connectCore stale (launch superseded) — abort runner "
                             "silently (no state write, no markStartupFailed)"));
    co_return RunnerResult{};
  }
  if (connected == ConnectCoreResult::disconnected) {
    quietWarn(QStringLiteral("[startup] _connectCore reported disconnected; surfacing failed UI "
                             "early — connect failures are deterministic, not retried"));
    CoreRecoveryManager& recovery = AppContext::current().require<CoreRecoveryManager>();
    std::optional<StartupFailureAnalysis> advice;
    if (!QFileInfo::exists(coreExecutablePath())) advice = coreMissingAdvice();
    if (advice)
      quietWarn(QStringLiteral("[startup] binary-missing detected; surfacing missingDependency "
                               "advice override (autoRetry off — deterministic failure)"));
    // The last argument is the opposite of having advice: a missing executable passes false, while
    // a disconnect with the file in place passes true.
    recovery.markStartupFailed(StartupFailureReason::coreDisconnected, advice, !advice);
    co_return RunnerResult{};
  }
  if (!lease.isCurrent()) {
    quietWarn(QStringLiteral("[startup] superseded before _initCore — abort leaked runner (skip "
                             "_initCore/observeBeforeBind/_initStatus side effects)"));
    co_return RunnerResult{};
  }
  co_await _initCore(guard);
  if (!lease.isCurrent()) {
    quietWarn(QStringLiteral("[startup] superseded before observeBeforeBind — abort (skip "
                             "port-ownership observe; avoid poisoning TD-042 G1 gate)"));
    co_return RunnerResult{};
  }
  // The observation is optional: if it throws, the attempt logs that and carries on to the push.
  try {
    const auto& control = AppContext::current().service<StartupControl>();
    co_await control.ports().observeMixedPort(control.config.patchClashConfig.mixedPort,
                                              control.config.patchClashConfig.allowLan);
  } catch (...) {
    quietWarn(QStringLiteral("[startup] pre-bind ownership observe failed (fail-open): ") +
              describeException(std::current_exception()));
  }
  if (!lease.isCurrent()) {
    quietWarn(QStringLiteral("[startup] superseded before _initStatus — abort (skip config push)"));
    co_return RunnerResult{};
  }
  // Runs with the defaults: wait for the refresh, no takeover, no explicit start.
  const InitStatusResult status = co_await initStatus(lease);
  if (!lease.isCurrent()) {
    quietWarn(QStringLiteral("[startup] superseded after _initStatus — discard config fact"));
    co_return RunnerResult{};
  }
  // ok means the sequence ran to its end under a current lease, not that a configuration was
  // applied; the fact may still say skipped or notPushed.
  co_return RunnerResult{true, status.configFact};
}

}  // namespace quorvex
