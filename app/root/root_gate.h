#pragma once
// The gate in front of the shell, joined to the services it steps through:
// the stored session's check and the fast start, the sign-in page, the
// post-login boot with the first configuration (the managed profile fetched,
// stored and applied), the first-run progress and the login-first states.
//
//   RootGate gate(context, controller, [&] { return makeShell(); });
//   window.rootNavigator()->setRoot(gate.view());
//   gate.start();
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <functional>
#include <memory>

#include "foundation/port_audit.h"
#include "startup/gate_session.h"
#include "startup/startup_records.h"

class QWidget;

namespace quorvex {

class AppContext;
class AppController;
class AuthGateView;
class SubscriptionService;
struct ConfigFetchOutcome;

struct RootGatePorts {
  std::function<QWidget*()> shell;
  std::function<void()> exit;
  // The proxy's stop before a new sign-in.
  std::function<bool()> proxyRunning;
  std::function<void()> stopProxy;
  // The per-account services of a session that stands (the heartbeat).
  std::function<void()> startSessionServices;
  // After the shell's first frame (the tour).
  std::function<void()> afterShellShown;
  // The ordered sign-out listener's subscription; `mounted` says whether the
  // gate still stands.
  std::function<void(std::function<bool()> mounted)> subscribeSignOut;
  // Esc and Alt+Left on the gate's pages: back, never a quit.
  std::function<void(QString tag)> back;
  // Every page above the window's first one closes.
  std::function<void()> closeRoutesAboveFirst;
  std::function<void()> openShop;
  // The actions under a refused configuration's failure page.
  std::function<QWidget*(const CoordinatorState& failed)> configFailurePanel;
  QV_PORTS(shell, exit, proxyRunning, stopProxy, startSessionServices, afterShellShown,
           subscribeSignOut, back, closeRoutesAboveFirst, openShop, configFailurePanel)
};

class RootGate {
 public:
  RootGate(AppContext& context, std::shared_ptr<AppController> controller, RootGatePorts ports);
  ~RootGate();
  RootGate(const RootGate&) = delete;
  RootGate& operator=(const RootGate&) = delete;

  AuthGateView* view() const;
  void start();
  // A session boundary: the login-first attempt ends.
  void resetLoginFirst();
  // The sign-out listener's last step: the gate's page becomes the sign-in
  // page.
  void showLoginAfterSignOut();
  bool showsLogin() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace quorvex
