#pragma once
// The push of changed runtime settings to a running core (updateConfig):
// the parameters built from the core overrides, the TUN authorization for a
// config update, and the push itself.
#include <qcoro/qcorotask.h>

#include <memory>

#include "foundation/json/json.h"
#include "models/clash_config.h"

namespace quorvex {

class ApplyNeighbours;

// {tun, mixed-port, allow-lan, find-process-mode, mode, log-level, ipv6,
// tcp-concurrent, external-controller, unified-delay} in this order. The
// TUN block goes through tunForCore with `tunEnable` as its enable; the
// controller is closed while a user is signed in.
Json updateParamsOf(const ClashConfig& patch, bool tunEnable, bool signedIn);

// Authorizes TUN for the update, then pushes. Throws the core's error text;
// returns quietly when the authorization was refused or the controller
// refuses work after a failed attach.
QCoro::Task<> pushConfigUpdate(ApplyNeighbours* neighbours);
// The push under the guarded runner: its failure is logged and told to the
// user, never thrown.
QCoro::Task<> pushConfigUpdateWithFeedback(ApplyNeighbours* neighbours);

}  // namespace quorvex
