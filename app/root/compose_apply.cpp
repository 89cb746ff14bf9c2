#include "root/compose_apply.h"

#include "foundation/port_audit.h"
#include "account/auth_service.h"
#include "apply/apply_dispatch.h"
#include "apply/apply_neighbours.h"
#include "apply/apply_pipeline.h"
#include "apply/config_update.h"
#include "apply/security_policy.h"
#include "foundation/app_context.h"
#include "settings/config_store.h"
#include "startup/startup_coordinator.h"
#include "state/app_controller.h"

namespace quorvex {

void composeApply(AppContext& context, const std::shared_ptr<AppController>& controller) {
  ApplyPipeline& pipeline = context.install<ApplyPipeline>(std::make_unique<ApplyPipeline>(context));
  AuthService& auth = context.service<AuthService>();
  std::weak_ptr<AppController> weak = controller;
  AuthService* account = &auth;

  // The controller and the apply reach each other directly.
  pipeline.connectController(controller);

  joinSubscriptionDispatch(context);

  followSuccessfulApplies(pipeline, context.service<StartupCoordinator>());

  // TUN authorization works on the controller's holders.
  joinTunAuthorization(context, controller);

  // An apply whose account moved on stops before the core.
  joinHandoffOwner(context);

  // Signed in, the external controller stays closed.
  enforceExternalControllerClosed(auth, *controller);
  auth.onAuthStateChanged([account, weak](AuthState state) {
    if (state != AuthState::authenticated) return;
    if (auto c = weak.lock()) enforceExternalControllerClosed(*account, *c);
  });
}

ObserverPorts composeObserverPorts(AppContext& context) {
  ApplyNeighbours* neighbours = &context.require<ApplyPipeline>().neighbours();
  ObserverPorts ports;
  ports.pushUpdate = [neighbours] { return pushConfigUpdateWithFeedback(neighbours); };
  ports.saveConfig = [](Config config) { return saveConfig(std::move(config)); };
  context.service<PortAudit>().check(QStringLiteral("ObserverPorts"), ports);
  return ports;
}

}  // namespace quorvex
