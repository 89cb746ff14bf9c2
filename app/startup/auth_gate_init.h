#pragma once
// The authentication gate's initialisation, run once when the gate is
// created and again on each retry: local repairs and migrations first, then
// the service client and its catalogues, the rescue and cached-account
// checks, and finally the session verdict. Every step before the last few
// fails open.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/port_audit.h"
#include "models/enums/service_enums.h"

namespace quorvex {

class AppContext;

// The screen the gate shows; each phase has one.
enum class AuthGatePhase {
  splash,
  login,
  fakeSignIn,
  preparing,
  hardCapWaiting,
  configLoading,
  welcome,
  home,
  error,
  disabled,
};
enum class AuthGateRetryAction { initRedo, loginFirstRetry, startupRelaunch };
enum class AuthGateHelpTopic { localConfigUnknown, localDataWriteFailure };
enum class SessionVerdict { authenticated, noTokens, rejected, networkError, superseded };

struct AuthGateState {
  bool mounted = true;
  AuthGatePhase phase = AuthGatePhase::splash;
  std::optional<QString> message;
  AuthGateRetryAction retryAction = AuthGateRetryAction::initRedo;
  bool showHelp = false;
  AuthGateHelpTopic helpTopic = AuthGateHelpTopic::localConfigUnknown;
  bool retrying = false;
  // A reset of the local data runs; the label of its running step.
  std::optional<QString> busyStep;
};

// The account and service steps; the composition fills every one. The
// local rescue is asked directly (`LocalRescue`).
struct AuthGatePorts {
  std::function<QCoro::Task<>()> tunDeviceMigration;
  std::function<bool()> hasUsableApiBase;
  std::function<QCoro::Task<>()> probeWorkingDomain;
  std::function<QCoro::Task<>()> loadEndpointCatalog;
  std::function<QCoro::Task<>()> initDownloadResolver;
  // May throw: the error phase shows its advice.
  std::function<QCoro::Task<>()> initApiClient;
  std::function<void()> subscribeAuthState;
  std::function<QCoro::Task<bool>()> fastStartFromCachedAccount;
  std::function<QCoro::Task<SessionVerdict>()> sessionVerdict;
  std::function<bool()> accountDisabled;
  // The account service's authentication state now.
  std::function<AuthState()> authState;
  std::function<QCoro::Task<>()> postLoginBoot;
  // None: nothing stored; false: stored but unreadable; true: loaded.
  std::function<QCoro::Task<std::optional<bool>>()> loadStoredSubscription;
  // The session's start steps (`SessionStartSteps`), for the offline start.
  std::function<void()> startOfflineSession;
  QV_PORTS(authState, tunDeviceMigration, hasUsableApiBase, probeWorkingDomain, loadEndpointCatalog,
           initDownloadResolver, initApiClient, subscribeAuthState,
           fastStartFromCachedAccount, sessionVerdict, accountDisabled, postLoginBoot,
           loadStoredSubscription, startOfflineSession)
};

class AuthGateInit {
 public:
  AuthGateInit(AppContext& context, std::shared_ptr<AuthGateState> state, AuthGatePorts ports);

  // Never throws: its own errors become the error phase.
  QCoro::Task<> run();

  // The error text built from the advice of a failed initialisation.
  static QString adviceMessage(const QString& title, const QString& summary,
                               const QStringList& steps);

 private:
  QCoro::Task<> steps();
  QCoro::Task<> applyVerdict(SessionVerdict verdict);
  // The local rescue's check; true when it took the screen over (the
  // state then shows what it decided).
  QCoro::Task<bool> rescueTookOver();

  AppContext* context_;
  std::shared_ptr<AuthGateState> state_;
  AuthGatePorts ports_;
};

}  // namespace quorvex
