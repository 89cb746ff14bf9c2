#include "root/compose_apply.h"

#include "foundation/port_audit.h"
#include "account/auth_service.h"
#include "apply/apply_dispatch.h"
#include "apply/apply_neighbours.h"
#include "apply/apply_pipeline.h"
#include "apply/config_update.h"
#include "apply/security_policy.h"
#include "config_build/apply_records.h"
#include "foundation/async/shared_task.h"
#include "ui_common/dialogs/run_guarded.h"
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

  followSuccessfulApplies(pipeline, context.require<StartupCoordinator>());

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

namespace {

// The guard's retry applies the current profile again, forced and silent.
class ControllerApplyPort final : public ProfileApplyPort {
 public:
  explicit ControllerApplyPort(std::weak_ptr<AppController> controller) : controller_(std::move(controller)) {}
  void applyProfile(bool force, bool silence) override {
    auto c = controller_.lock();
    if (!c) return;
    ApplyOptions options;
    options.force = force;
    options.silence = silence;
    SharedTask<ConfigApplyReceipt>::start(c->applyProfile(options));
  }

 private:
  std::weak_ptr<AppController> controller_;
};

}  // namespace

std::shared_ptr<void> joinApplyGuard(AppContext& context, std::weak_ptr<AppController> controller) {
  struct Join {
    std::unique_ptr<ControllerApplyPort> retry;
    std::shared_ptr<void> guard;
  };
  auto join = std::make_shared<Join>();
  // A configuration that cannot be prepared now (the storage is busy) is
  // told as such, without a retry; other classified failures retry the apply.
  join->retry = std::make_unique<ControllerApplyPort>(std::move(controller));
  context.install<GuardFeedbackService>(std::make_unique<GuardFeedbackService>(
      join->retry.get(), [](std::exception_ptr error) -> std::optional<GuardFeedback> {
        if (isTransientConfigIo(error)) return preparationFeedback();
        return std::nullopt;
      }));
  // Removed before the retry's apply goes with the join.
  AppContext* ctx = &context;
  join->guard = std::shared_ptr<void>(nullptr, [ctx](void*) { ctx->remove<GuardFeedbackService>(); });
  return join;
}

}  // namespace quorvex
