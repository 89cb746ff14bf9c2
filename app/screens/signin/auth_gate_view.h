#pragma once
// The root view under the window: one screen for the gate's phase, and the
// start-up error screen over everything once an attach failure is
// published. The gate's initialisation writes the shared state; the view
// rebuilds its screen after every change it is told of.
//
//   AuthGateView gate(state, ports);
//   gate.setAttachFailureSource(attach.bindablePublished());
//   gate.setCoordinatorSource(coordinator.bindableState());
//   window.rootNavigator()->setRoot(&gate);
//   gate.start();
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QProperty>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "account/user_info.h"
#include "startup/startup_error_screen.h"
#include "startup/attach_sequence.h"
#include "startup/auth_gate_init.h"
#include "startup/startup_records.h"
#include "foundation/async/clock.h"
#include "foundation/port_audit.h"

class QStackedLayout;

namespace quorvex {
enum class LocalRescueHelpReason;
}

namespace quorvex {

struct AuthGateViewPorts {
  // The gate's initialisation (runs again on every retry).
  std::function<QCoro::Task<>()> runInit;
  // The main shell, built once when the gate first shows it.
  std::function<QWidget*()> shellFactory;
  // The sign-in page; it calls the handler after a successful sign-in.
  std::function<QWidget*(std::function<void()> onLoginSuccess)> loginPageFactory;
  // Selects the managed profile and runs the post-login boot; the gate
  // enters the shell unless the boot moved it elsewhere.
  std::function<void()> onLoginSuccess;
  std::function<void()> loginFirstManualRetry;
  std::function<void()> openWebsite;
  std::function<void()> openDiagnosis;
  std::function<void()> signOut;
  std::function<void()> closeOnly;
  std::function<void()> resetLocalData;
  // False when the help could not be opened.
  std::function<bool(AuthGateHelpTopic topic)> openHelp;
  // The rescue help for a start-up core failure.
  std::function<void(LocalRescueHelpReason kind, std::optional<QString> detail)> openStartupFailureHelp;
  // The start-up run again after it failed (the core exited while starting).
  std::function<void()> restartCore;
  // How the last core ended (its exit code, or minus the signal); none
  // while it runs or when no core was started.
  std::function<std::optional<int>()> lastCoreExit;
  // The start-up failure screen for an attach that failed; `onExit` is the close.
  std::function<QWidget*(StartupErrorScreenInput input, std::function<void()> onExit)> attachFailureScreen;
  std::function<void()> openShop;
  std::function<std::optional<UserInfo>()> currentUser;
  // The welcome screen's plan card for the signed-in user.
  std::function<QWidget*(const UserInfo&)> planSummaryCard;
  // Entering the shell: the one-shot registration marker, the security
  // policy, and the tour with the message pop-up after the first frame.
  std::function<void()> clearJustRegistered;
  std::function<void()> enforceSecurityPolicy;
  std::function<void()> afterShellShown;
  // The back request nothing on the gate took ("auth-gate:<phase>").
  std::function<void(QString tag)> back;
  std::function<void(QString text, std::chrono::milliseconds duration)> notice;
  // The account block dialog for the account's current state (shown once).
  std::function<void()> showAccountBlockDialog;
  // The actions panel of a start that ended on a refused configuration;
  // null: the failure page shows none.
  std::function<QWidget*(const CoordinatorState& failed)> configFailurePanel;
  QV_PORTS(runInit, shellFactory, loginPageFactory, onLoginSuccess, loginFirstManualRetry, openWebsite, openDiagnosis, signOut, closeOnly, resetLocalData, openHelp, openStartupFailureHelp, restartCore, lastCoreExit, attachFailureScreen, openShop, currentUser, planSummaryCard, clearJustRegistered, enforceSecurityPolicy, afterShellShown, back, notice, showAccountBlockDialog, configFailurePanel)
};

// The login-first flow's report to the gate.
struct LoginFirstUpdate {
  enum class Kind { waitingForLines, preparing, loadingConfig, failed };
  Kind kind = Kind::preparing;
  std::optional<int> errorCode;
  QString errorMessage;
  bool hasErrorDetails = false;
  // The core was not ready in time: offer a relaunch instead of a retry.
  bool slowStart = false;
};

// How long the main shell waits for the core after a sign-in before the
// gate offers a retry.
inline constexpr std::chrono::seconds kHomeWaitBudget{90};

class AuthGateView : public QWidget {
  Q_OBJECT
 public:
  AuthGateView(std::shared_ptr<AuthGateState> state, AuthGateViewPorts ports, QWidget* parent = nullptr);
  ~AuthGateView() override;

  void setAttachFailureSource(QBindable<std::optional<AttachFailureReport>> source);
  void setCoordinatorSource(QBindable<CoordinatorState> source);
  void setAttachFailure(std::optional<AttachFailureReport> report);
  void setCoordinatorState(CoordinatorState state);

  // Runs the initialisation and shows its outcome.
  void start();
  void retryInit();
  void setPhase(AuthGatePhase phase);
  void showError(QString message, AuthGateRetryAction action, bool showHelp = false,
                 AuthGateHelpTopic topic = AuthGateHelpTopic::localConfigUnknown);
  void applyLoginFirst(const LoginFirstUpdate& update);
  void setFirstRunProgress(double progress);
  void configLoadFailed(QString text);
  void enterMainShell();
  // The heartbeat's pending notice, shown for 3 s.
  void showHeartbeatNotice(const QString& text);
  // The heartbeat's account status; anything but "active" opens the block dialog.
  void applyAccountStatus(const std::optional<QString>& status);
  // The state changed outside the view: show the screen for it.
  void refresh();

  const AuthGateState& state() const { return *state_; }
  // The object name of the screen on show.
  QString screenName() const;
  QWidget* screen() const { return screen_; }
  QString backTag() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* buildScreen();
  QWidget* buildHome();
  QWidget* buildError();
  void show(QWidget* screen);
  void followHomeWait();
  void homeWaitOver();
  void prebuildShell();
  void buildShellAcrossTurns();
  static QCoro::Task<> runInit(QPointer<AuthGateView> self);

  std::shared_ptr<AuthGateState> state_;
  AuthGateViewPorts ports_;
  QStackedLayout* stack_;
  QPointer<QWidget> screen_;
  QPointer<QWidget> shell_;
  std::optional<AttachFailureReport> attachFailure_;
  CoordinatorState coordinator_ = CoordinatorState::ready({}, std::nullopt);
  std::optional<QString> relaunchFailureMessage_;
  double firstRunProgress_ = 0;
  // The main shell waits for a ready core within a budget, then offers a retry.
  std::unique_ptr<Timer> homeWait_;
  bool homeWaitOver_ = false;
  bool prebuildQueued_ = false;
  bool shellBuildQueued_ = false;
  QPropertyNotifier attachWatch_;
  QPropertyNotifier coordinatorWatch_;
  QBindable<std::optional<AttachFailureReport>> attachSource_;
  QBindable<CoordinatorState> coordinatorSource_;
};

QString authGatePhaseName(AuthGatePhase phase);

}  // namespace quorvex
