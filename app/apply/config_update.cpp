#include "apply/config_update.h"

#include "apply/apply_neighbours.h"

#include "config_build/config_transform.h"
#include "core/core_config_calls.h"
#include "foundation/app_context.h"

namespace quorvex {

Json updateParamsOf(const ClashConfig& patch, bool tunEnable, bool signedIn) {
  const Json all = patch.toJson();
  Json tun = all["tun"];
  tun["enable"] = tunEnable;
  Json out = Json::object();
  out["tun"] = tunForCore(tun);
  for (const char* key : {"mixed-port", "allow-lan", "find-process-mode", "mode", "log-level",
                          "ipv6", "tcp-concurrent", "external-controller", "unified-delay"})
    out[key] = all[key];
  if (signedIn) out["external-controller"] = "";
  return out;
}

QCoro::Task<> pushConfigUpdate(ApplyNeighbours* host) {
  if (host->refuseAfterFailedAttach(QStringLiteral("config update"))) co_return;
  const ClashConfig patch = host->config().patchClashConfig;
  auto authorizing = host->requestAdminForTun(patch.tun.enable, true);
  if (!co_await std::move(authorizing)) co_return;
  if (host->refuseAfterFailedAttach(QStringLiteral("config push"))) co_return;
  const Json params =
      updateParamsOf(patch, host->realTunEnable(), host->authState() == AuthState::authenticated);
  auto pushing =
      pushUpdateParams(AppContext::current().service<CoreClient>().connectionPtr(), params);
  co_await std::move(pushing);
}

}  // namespace quorvex
