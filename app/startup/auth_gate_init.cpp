/*
 * Takes the sign-in gate from start-up to the page it shows, by writing into a shared state
 * object. run awaits steps, which repairs the preferences, runs migrations, prepares the API
 * client and then goes by the first that applies: a local rescue, a fast start from the cached
 * account, or the session verdict. What steps throws becomes an error page with a retry, unless
 * the rescue takes over. The state can lose its mounted mark during a wait, so it is tested again
 * at several points.
 */
#include "startup/auth_gate_init.h"

#include "core/core_ipc_migration.h"
#include "diagnostics/local_rescue.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "foundation/async/failure.h"
#include "l10n/localized_message.h"
#include "secure_storage/vault/legacy_plaintext.h"
#include "settings/legacy_scrub.h"
#include "settings/preferences_repair.h"
#include "diagnostics/startup_failure.h"

namespace quorvex {


AuthGateInit::AuthGateInit(AppContext& context, std::shared_ptr<AuthGateState> state,
                           AuthGatePorts ports)
    : context_(&context), state_(std::move(state)), ports_(std::move(ports)) {
  // A port left unset is a wiring fault the composition's audit reports;
  // its step fails instead of answering for a service that is not there.
}

// With title T, summary S and steps a and b this gives T, a blank line, S, a blank line, the
// heading, then "1. a" and "2. b" on lines of their own. Trimming removes the leading breaks when
// the title is empty.
QString AuthGateInit::adviceMessage(const QString& title, const QString& summary,
                                    const QStringList& steps) {
  QString text = title + QStringLiteral("\n\n") + summary;
  if (!steps.isEmpty()) {
    text += QStringLiteral("\n\n") + localizedMessage(QStringLiteral("Suggested steps:"), QStringLiteral("startupAdviceStepsHeading"));
    for (int i = 0; i < steps.size(); ++i)
      text += QStringLiteral("\n%1. %2").arg(i + 1).arg(steps[i]);
  }
  return text.trimmed();
}

QCoro::Task<> AuthGateInit::steps() {
  // The copy keeps the state alive through the waits below, even after its other owners have let
  // go.
  std::shared_ptr<AuthGateState> state = state_;
  const AuthGatePorts ports = ports_;
  co_await repairPreferencesFile();
  sweepCorruptPreferenceCopies();
  purgeLegacyDataOnce();
  if (!state->mounted) co_return;
  try {
    co_await ports.tunDeviceMigration();
  } catch (...) {
    // Optional step: the gate goes on without it.
    appLog(QStringLiteral("[auth-gate] TUN device migration failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  // Both autostart migrations answer noOp on this platform.
  try {
    co_await migrateIpcTransportPreference();
  } catch (...) {
    // Optional step: the gate goes on without it.
    appLog(QStringLiteral("[auth-gate] IPC transport migration failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  // Unlike the optional steps around it this one is not caught: a throw ends the sequence and is
  // handled in run.
  co_await startupSecureStoreCleanup(true);
  if (!state->mounted) co_return;
  // Only a retry probes, and only while there is no usable API base; on a first start the base is
  // not even asked for.
  if (state->retrying && !ports.hasUsableApiBase()) co_await ports.probeWorkingDomain();
  try {
    co_await ports.loadEndpointCatalog();
  } catch (...) {
    // Optional step: the gate goes on without it.
    appLog(QStringLiteral("[auth-gate] endpoint catalogue load failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  try {
    co_await ports.initDownloadResolver();
  } catch (...) {
    // Optional step: the gate goes on without it.
    appLog(QStringLiteral("[auth-gate] download resolver start failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  co_await ports.initApiClient();
  // The client may have gone while the service client started (a stop in
  // the first second): nothing of it is touched then.
  if (!state->mounted) co_return;
  ports.subscribeAuthState();
  if (co_await rescueTookOver()) co_return;
  // A retry skips the cached account without asking for it and goes on to the full session
  // verdict.
  if (!state->retrying && co_await ports.fastStartFromCachedAccount()) co_return;
  const SessionVerdict verdict = co_await ports.sessionVerdict();
  co_await applyVerdict(verdict);
}

QCoro::Task<> AuthGateInit::applyVerdict(SessionVerdict verdict) {
  std::shared_ptr<AuthGateState> state = state_;
  const AuthGatePorts ports = ports_;
  if (!state->mounted) co_return;
  switch (verdict) {
    case SessionVerdict::authenticated:
      co_await ports.postLoginBoot();
      co_return;
    case SessionVerdict::noTokens:
      state->phase = ports.accountDisabled() ? AuthGatePhase::disabled : AuthGatePhase::login;
      co_return;
    case SessionVerdict::rejected:
      state->phase = ports.accountDisabled() ? AuthGatePhase::disabled : AuthGatePhase::login;
      // The stored session ended while the client was closed: the sign-in
      // page says so instead of appearing without a word.
      if (state->phase == AuthGatePhase::login)
        state->message = localizedMessage(QStringLiteral("Your session has ended. Please sign in again."),
                                          QStringLiteral("signinSessionEnded"));
      co_return;
    case SessionVerdict::networkError: {
      // Three answers: true opens home offline, false gives the error page with help on the local
      // configuration, and no value gives the plain network error page.
      const std::optional<bool> loaded = co_await ports.loadStoredSubscription();
      if (!state->mounted) co_return;
      // The comparison matters: a plain test of the optional would take a held false for success.
      if (loaded == true) {
        ports.startOfflineSession();
        state->phase = AuthGatePhase::home;
      } else if (loaded == false) {
        state->phase = AuthGatePhase::error;
        state->retryAction = AuthGateRetryAction::initRedo;
        state->showHelp = true;
        state->helpTopic = AuthGateHelpTopic::localConfigUnknown;
        state->message = localizedMessage(
            QStringLiteral("Quorvex cannot read its local configuration right now. Check your network and try again; if it keeps happening, click \"Having trouble? View help\" below and follow the guide, or use \"Reset local data\" to start fresh and sign in again (your account and plan are not affected)."),
            QStringLiteral("startupLocalConfigUnreadable"));
      } else {
        state->phase = AuthGatePhase::error;
        state->retryAction = AuthGateRetryAction::initRedo;
        state->showHelp = false;
        state->message = localizedMessage(QStringLiteral("Cannot reach the server; please check your network and try again"), QStringLiteral("startupServerUnreachable"));
      }
      co_return;
    }
    case SessionVerdict::superseded: {
      // The answer belongs to a session that was replaced meanwhile: a
      // user signed in since stays where the newer session put them.
      const AuthState now = ports.authState();
      appLog(QStringLiteral("[auth-gate] 启动期校验结果属于已作废会话 —— 丢弃(当前 auth 状态=%1)")
                 .arg(memberName(now)),
             LogLevel::warning);
      // If the state is authenticated by now the phase stays untouched; any other state leads to
      // the sign-in page.
      if (now != AuthState::authenticated) state->phase = AuthGatePhase::login;
      co_return;
    }
  }
}

// True tells the caller to stop, because the rescue took over; false lets it go on with its own
// steps.
QCoro::Task<bool> AuthGateInit::rescueTookOver() {
  std::shared_ptr<AuthGateState> state = state_;
  // The callback holds the state weakly, so it does not keep it alive; a state already freed
  // answers the same as one no longer mounted.
  std::weak_ptr<AuthGateState> weak = state;
  auto checking = context_->service<LocalRescue>().checkLocalRescue([weak] {
    auto standing = weak.lock();
    return standing && standing->mounted;
  });
  const LocalRescueCheck check = co_await std::move(checking);
  if (!check.tookOver) co_return false;
  // Still true although nothing was written, so that the caller stops too.
  if (!state->mounted) co_return true;
  // With neither an error nor a resumed run the phase stays as it was.
  if (check.error) {
    state->phase = AuthGatePhase::error;
    state->retryAction = AuthGateRetryAction::initRedo;
    state->showHelp = check.error->actionable;
    state->helpTopic = check.error->help == LocalRescueHelpReason::localDataWriteFailure
                           ? AuthGateHelpTopic::localDataWriteFailure
                           : AuthGateHelpTopic::localConfigUnknown;
    state->message = check.error->message;
  } else if (check.resumed) {
    // The run ended signed out: the sign-in page, whatever the state was before.
    state->phase = AuthGatePhase::login;
  }
  co_return true;
}

QCoro::Task<> AuthGateInit::run() {
  std::shared_ptr<AuthGateState> state = state_;
  const AuthGatePorts ports = ports_;
  std::exception_ptr failed;
  try {
    co_await steps();
    co_return;
  } catch (...) {
    // Kept for use after the handler, since co_await may not stand in a catch block and the rescue
    // check below is awaited.
    failed = std::current_exception();
  }
  const StartupError error = StartupError::of(failed);
  appLog(QStringLiteral("[AuthGate._init] failed: ") + error.text);
  if (!state->mounted) co_return;
  // The rescue is asked before the general error page, as steps may have failed before reaching
  // its own check.
  if (co_await rescueTookOver()) co_return;
  QString message;
  // Building the advice may itself throw; a fixed text then takes its place, so the page has a
  // message either way.
  try {
    const StartupFailureAnalysis advice =
        analyzeStartupFailure(StartupDeviceInfo{}, error, QString(), StartupStage::unknown);
    message = adviceMessage(advice.title, advice.summary, advice.steps);
  } catch (...) {
    message = localizedMessage(QStringLiteral("Something went wrong while starting up. Please try again later or contact support. The details were logged."), QStringLiteral("startupInitFailed"));
  }
  if (!state->mounted) co_return;
  state->phase = AuthGatePhase::error;
  state->retryAction = AuthGateRetryAction::initRedo;
  state->showHelp = false;
  state->message = message;
}

}  // namespace quorvex
