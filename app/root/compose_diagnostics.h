#pragma once
// The recovery manager joined to the running client: the controller's wish
// and stop, the core-status and runtime listeners, the dashboard following
// its state and hearing of an announced success, and the proxies page's
// "重启核心" as the user's retry.
//
//   joinDiagnosticsHome(context, homePorts);               // before the audit
//   diagnostics_ = composeDiagnostics(context, controller_, *homeSources_);
//   proxies.restartCore = manualCoreRestart(context);
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "net_env/env_blocker.h"

namespace quorvex {

class AppContext;
class AppController;
class HomeSources;
class TrafficSampler;
struct HomePorts;
struct ToolsPagePorts;

// What the composition keeps alive: the listeners it registered.
struct DiagnosticsComposition {
  DiagnosticsComposition();
  ~DiagnosticsComposition();
  struct Parts;
  std::unique_ptr<Parts> parts;
};

void joinDiagnosticsHome(AppContext& context, HomePorts& ports);

std::unique_ptr<DiagnosticsComposition> composeDiagnostics(AppContext& context,
                                                           const std::shared_ptr<AppController>& controller,
                                                           HomeSources& sources);

// The user's core restart: the manager's manual retry, with its single
// flight and cool-down.
std::function<QCoro::Task<>()> manualCoreRestart(AppContext& context);

// The diagnostic log upload with what it reads of the running client; the
// traffic sampler is asked for when a bundle is built.
void composeLogUpload(AppContext& context, const std::shared_ptr<AppController>& controller,
                      std::function<std::shared_ptr<TrafficSampler>()> sampler);
// The tools page's upload row: the upload's number or what went wrong.
void joinDiagnosticsTools(AppContext& context, ToolsPagePorts& ports);

// The environment guards of one scan, for the diagnosis run and the
// periodic environment scan alike.
EnvBlockerChecks environmentGuards(AppContext& context);

}  // namespace quorvex
