#pragma once
// The network environment's own steps on the client's ordered registries:
// the LAN services following the controller's state (with the remembered
// sharing consent read into it), each session's start running them, the
// heartbeat's LAN count on the service client's meta steps, the LAN
// pollers' pause and resume and the scanners' returns to the foreground.
// It installs the LAN services (once per context), their state and the two
// scanners with the joins the composition gives them.
//
//   installNetworkEnvironment(context, {controller, &sessionStart, &resumeSteps, blockerPorts, conflictPorts});
//   ...
//   removeNetworkEnvironment(context);
#include <memory>
#include <vector>

#include "net_env/env_scanners.h"
#include "net_env/network_environment_host.h"

namespace quorvex {

class AppContext;
class AppController;
class ResumeSteps;
class SessionStartSteps;

struct NetworkEnvironmentDeps {
  std::shared_ptr<AppController> controller;
  SessionStartSteps* sessionStart = nullptr;
  ResumeSteps* resume = nullptr;
  EnvBlockerScanner::Ports blockerScan;
  ProxyConflictScanner::Ports conflictScan;
};

void installNetworkEnvironment(AppContext& context, NetworkEnvironmentDeps deps);
// The root's end: the LAN services stop and no longer follow its state.
void removeNetworkEnvironment(AppContext& context);

// What the network-environment host starts with the shell's main view and
// stops with it: the proxy-ownership tracker, the conflict scanner, the
// environment scanner.
std::vector<NetworkEnvironmentHost::Watcher> networkEnvironmentWatchers(AppContext& context,
                                                                        std::shared_ptr<AppController> controller);

// The clock-skew question, 10 s from now (after attach, and after each
// network change).
void scheduleClockSkewCheck(AppContext& context);

}  // namespace quorvex
