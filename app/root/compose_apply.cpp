#include "root/compose_apply.h"

#include "account/auth_service.h"
#include "apply/apply_dispatch.h"
#include "apply/apply_pipeline.h"
#include "apply/security_policy.h"
#include "foundation/app_context.h"
#include "startup/startup_coordinator.h"
#include "state/app_controller.h"
#include "tun_proxy/tun_authorization.h"

namespace quorvex {

void composeApply(AppContext& context, const std::shared_ptr<AppController>& controller) {
  ApplyPipeline& pipeline = context.service<ApplyPipeline>();
  AuthService& auth = context.service<AuthService>();
  std::weak_ptr<AppController> weak = controller;

  // The controller and the apply reach each other directly.
  pipeline.connectController(controller);

  joinSubscriptionDispatch(context);

  followSuccessfulApplies(pipeline, context.service<StartupCoordinator>());

  // TUN authorization works on the controller's holders.
  TunAuthorizationService& tun = context.service<TunAuthorizationService>();
  pipeline.neighbours().useTunAuthorizer(&tun);
  TunAuthorizationPorts& tunPorts = tun.ports();
  tunPorts.attachFailed = [weak] {
    auto c = weak.lock();
    return c && c->attachFailed();
  };
  tunPorts.realTunEnabled = [weak] {
    auto c = weak.lock();
    return c && c->state().realTunEnableProvider.value();
  };
  tunPorts.setRealTunEnabled = [weak](bool on) {
    if (auto c = weak.lock()) c->state().realTunEnableProvider.set(on);
  };
  tunPorts.tunSwitch = [weak] {
    auto c = weak.lock();
    return c && c->state().patchClashConfigProvider.value().tun.enable;
  };
  tunPorts.setTunSwitch = [weak](bool on) {
    auto c = weak.lock();
    if (!c) return;
    ClashConfig patch = c->state().patchClashConfigProvider.value();
    patch.tun.enable = on;
    c->state().patchClashConfigProvider.set(std::move(patch));
  };
  AuthService* account = &auth;
  tunPorts.loggedOut = [account] { return account->authState() == AuthState::unauthenticated; };
  tunPorts.sessionInvalidated = [account] { return account->isInvalidated(); };
  tunPorts.authGeneration = [account] { return static_cast<qint64>(account->currentGeneration()); };

  // Signed in, the external controller stays closed.
  enforceExternalControllerClosed(auth, *controller);
  auth.onAuthStateChanged([account, weak](AuthState state) {
    if (state != AuthState::authenticated) return;
    if (auto c = weak.lock()) enforceExternalControllerClosed(*account, *c);
  });
}

}  // namespace quorvex
