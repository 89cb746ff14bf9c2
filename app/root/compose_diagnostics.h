#pragma once
// The recovery manager joined to the running client: the controller's wish
// and stop, the core-status and runtime listeners, the dashboard following
// its state and hearing of an announced success, the proxies page's
// "重启核心" as the user's retry, and the local rescue with its dialogs.
//
//   joinDiagnosticsHome(context, homePorts);               // before the audit
//   diagnostics_ = composeDiagnostics(context, controller_, *homeSources_);
//   proxies.restartCore = manualCoreRestart(context);
//   joinLocalRescue(context, controller_, rescueJoin);    // steps, cache question
//   joinRescueGateView(context, viewPorts, state, view);  // reset and help
#include <qcoro/qcorotask.h>

#include <QWidget>
#include <functional>
#include <memory>

#include "net_env/env_blocker.h"
#include "screens/diagnostics/diagnosis_page_host.h"
#include "startup/startup_error_screen.h"

namespace quorvex {

class AppContext;
class AppController;
class AuthGateView;
class HomeSources;
class TrafficSampler;
struct AuthGateState;
struct AuthGateViewPorts;
struct HomePorts;
class ToolsRows;

// What the composition keeps alive: the listeners it registered.
struct DiagnosticsComposition {
  DiagnosticsComposition();
  ~DiagnosticsComposition();
  struct Parts;
  std::unique_ptr<Parts> parts;
};

// The dashboard's recovery dialog, its rescue help and the announced success;
// `handleExit` is the application's one exit.
void joinDiagnosticsHome(AppContext& context, HomePorts& ports, std::function<QCoro::Task<>()> handleExit);

// The desktop proxy probe, wired with this client's cores and port: the
// proxy state, the network environment and the diagnosis all read it.
void installResidualProxyProbe(AppContext& context, std::weak_ptr<AppController> controller);

std::unique_ptr<DiagnosticsComposition> composeDiagnostics(AppContext& context,
                                                           const std::shared_ptr<AppController>& controller,
                                                           HomeSources& sources);

// What the local rescue needs of the root: the traffic sampler's stop and
// verified purge, the application's exit, the window its dialogs open over.
struct LocalRescueJoin {
  std::function<void()> stopTraffic;
  std::function<QCoro::Task<bool>()> purgeTraffic;
  std::function<QCoro::Task<>()> exit;
  std::function<QWidget*()> window;
};
// The rescue's steps, the cache dialog and the reset's confirmation.
void joinLocalRescue(AppContext& context, std::weak_ptr<AppController> controller, LocalRescueJoin join);
// The gate's error screen: "重置本地数据" and the help for its two topics.
void joinRescueGateView(AppContext& context, AuthGateViewPorts& ports, std::shared_ptr<AuthGateState> state,
                        std::function<AuthGateView*()> view);

// The user's core restart: the manager's manual retry, with its single
// flight and cool-down.
std::function<QCoro::Task<>()> manualCoreRestart(AppContext& context);

// The diagnostic log upload with what it reads of the running client; the
// traffic sampler is asked for when a bundle is built.
void composeLogUpload(AppContext& context, const std::shared_ptr<AppController>& controller,
                      std::function<std::shared_ptr<TrafficSampler>()> sampler);
// The tools page's diagnosis and upload rows.
void joinDiagnosticsTools(AppContext& context, ToolsRows& rows);

// "网络诊断": the page's host (screens/diagnostics/diagnosis_page_host.h).
// The root names where the page goes (the shell's sub-page once the shell
// shows, above the gate before).
void setDiagnosisPageHost(AppContext& context, std::weak_ptr<AppController> controller,
                          std::function<void(QWidget*)> push);
QWidget* makeNetworkDiagnosisPage(AppContext& context);

// The start-up failure screen's maker, named before the phases run.
void composeStartupErrorScreen(AppContext& context);
// The failure screen with the desktop's actions; `onExit` ends the application.
QWidget* makeStartupErrorScreen(AppContext& context, StartupErrorScreenInput input, std::function<void()> onExit);


}  // namespace quorvex
