/*
 * Builds a controller and an apply pipeline on the fixture's context, joins them, and keeps what
 * they emit for the tests to check. Toasts, retry actions, receipt outcomes and changes of the
 * preparing flag land in fixture members through callbacks that capture this. The controller has
 * to be created before any use of state(), which reads through it, and before the pipeline is
 * connected to it.
 */
#include "apply_rig.h"

#include <QTcpServer>

#include "account/auth_service.h"
#include "api/api_envelope.h"
#include "profiles/subscription_service.h"
#include "support/controller_ports.h"
#include "support/local_ports.h"
#include "support/proxy_ports.h"

namespace quorvex::test {

void ApplyRig::SetUp() {
  ApplyTest::SetUp();
  mixedPort_ = freePort();
  AppContext& context = home_.context();
  ControllerPorts ports;
  ports.showToast = [this](const QString& text) { toasts_ << text; };
  ports.attachFailed = [this] { return attachFailed_; };
  ports.showRetryNotice = [this](const QString& text, std::function<void()> retry) {
    // A retry notice counts as a toast too, so a test can check its words in toasts_ and then run
    // the action from retries_.
    toasts_ << text;
    retries_.push_back(std::move(retry));
  };
  Config config;
  config.patchClashConfig.mixedPort = mixedPort_;
  controller_ = AppController::create(context, initialAppState(Brightness::light, 1), config, test::standaloneControllerPorts(context, std::move(ports)));
  controller_->attach();
  context.install<ApplyPipeline>(std::make_unique<ApplyPipeline>(context));
  pipeline().connectController(controller_);
  joinTunAuthorization(context, controller_);
  joinHandoffOwner(context);
  test::answerStandalone(context.service<TunAuthorizationService>().ports());
  pipeline().onSuccessfulApply(
      [this](const ConfigApplyReceipt& receipt) { recorded_.push_back(receipt.outcome); });
  Profile profile;
  profile.id = kProfile;
  profile.label = "test";
  state().profilesProvider.set({profile});
  state().initProvider.set(true);
  setCurrent(kProfile);
  watches_.push_back(state().applyPreparingProvider.listen(
      [this](const bool&, const bool& next) { preparingFlips_.push_back(next); }));
  signIn(AuthState::authenticated);
  // The service's answer to a subscription fetch: none reachable here.
  context.service<SubscriptionService>().ports().getConfig = [this]() -> QCoro::Task<ApiEnvelope> {
    ++subscriptionFetches_;
    co_return ApiEnvelope::failure(QStringLiteral("offline"), 503);
  };
}

void ApplyRig::TearDown() {
  ApplyTest::TearDown();
  // The listeners capture the fixture, so they are dropped before the controller is detached.
  watches_.clear();
  if (controller_) controller_->detach();
}

void ApplyRig::setPatch(const std::function<void(ClashConfig&)>& change) {
  // The change works on a copy that is set back whole, so a callback that alters several fields
  // still causes a single set.
  ClashConfig patch = state().patchClashConfigProvider.value();
  change(patch);
  state().patchClashConfigProvider.set(patch);
}

void ApplyRig::signIn(AuthState state) {
  home_.context().service<AuthService>().setAuthState(state);
}

}  // namespace quorvex::test
