#pragma once
// The lines' own steps on the client's ordered registries, once the
// composition has installed the lines' services with their ports: the
// failover boot at the session's start, the sign-out steps (selection,
// failover with its prompts, smart selection, latency, policy refresh,
// health check), the answers' meta owners ("failover", "sniffer"), and the
// controller's state followed (the latency monitor's inputs, the proxy's
// run state, the lines page, the core's first choices, its delay reports).
//
//   lines_ = installLines(context, {&signOut, controller});
//   watches_ << watchLineStandIns(context, [](LineStandIns s) { ... });
#include <functional>
#include <memory>

#include "lines/line_stand_in.h"

namespace quorvex {

class AppContext;
class AppController;
class SignOutListener;

struct LinesDeps {
  SignOutListener* signOut = nullptr;
  std::shared_ptr<AppController> controller;
};

// What stays joined while held (the state's watches, the delay reports
// into the store).
std::shared_ptr<void> installLines(AppContext& context, LinesDeps deps);

// The groups a failover moved off the user's line, heard at once and on
// every change while the handle is held (none heard without the lines).
std::shared_ptr<void> watchLineStandIns(AppContext& context, std::function<void(LineStandIns)> listener);

}  // namespace quorvex
