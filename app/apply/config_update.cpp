/*
 * Builds the parameter object for a config update and pushes the controller's current parameters
 * to the core. The push passes the failed-attach check both before and after the TUN
 * authorization, and either refusal ends it without an error.
 */
#include "apply/config_update.h"

#include "apply/apply_neighbours.h"

#include "config_build/config_transform.h"
#include "core/core_config_calls.h"
#include "foundation/app_context.h"
#include "state/app_controller.h"
#include "apply/apply_pipeline.h"

namespace quorvex {

Json updateParamsOf(const ClashConfig& patch, bool tunEnable, bool signedIn) {
  const Json all = patch.toJson();
  Json tun = all["tun"];
  // Set before tunForCore runs, so the conversion sees the effective value and not the patch's
  // own.
  tun["enable"] = tunEnable;
  Json out = Json::object();
  out["tun"] = tunForCore(tun);
  for (const char* key : {"mixed-port", "allow-lan", "find-process-mode", "mode", "log-level",
                          "ipv6", "tcp-concurrent", "external-controller", "unified-delay"})
    out[key] = all[key];
  // Must follow the loop, which has just copied the patch's value under this key.
  if (signedIn) out["external-controller"] = "";
  return out;
}

QCoro::Task<> pushConfigUpdate(ApplyNeighbours* host) {
  if (host->refuseAfterFailedAttach(QStringLiteral("config update"))) co_return;
  auto controller = host->controller();
  if (!controller) co_return;
  UpdateParams params = controller->derived().updateParamsProvider.value();
  // Params is a local copy, so the controller handle is not held while the authorization is
  // awaited.
  controller.reset();
  auto authorizing = host->requestAdminForTun(params.tun.enable, true);
  if (!co_await std::move(authorizing)) co_return;
  if (host->refuseAfterFailedAttach(QStringLiteral("config push"))) co_return;
  // Read after the authorization: if TUN was wanted but realTunEnable gives false, false is sent.
  params.tun.enable = host->realTunEnable();
  auto pushing = pushUpdateParams(AppContext::current().service<CoreClient>().connectionPtr(),
                                  Json(params.toJson()));
  co_await std::move(pushing);
}

QCoro::Task<> pushConfigUpdateWithFeedback(ApplyNeighbours* host) {
  auto guarded = runApplyGuarded(host, pushConfigUpdate(host), false, NoticeMode::inner, false);
  co_await std::move(guarded);
}

}  // namespace quorvex
