#include "root/compose_rules.h"

#include "foundation/app_context.h"
#include "foundation/logging/app_log.h"
#include "foundation/port_audit.h"
#include "profiles/user_rule_service.h"
#include "screens/rules/custom_rules_page.h"
#include "state/app_controller.h"

namespace quorvex {

namespace {

CustomRulesPorts customRulesPorts(std::weak_ptr<AppController> weak, std::function<void(QWidget*)> pushPage) {
  CustomRulesPorts ports;
  ports.applyProfile = [weak] {
    auto controller = weak.lock();
    if (!controller) return;
    [](std::shared_ptr<AppController> c) -> QCoro::Task<> {
      try {
        ApplyOptions options;
        options.force = true;
        options.silence = true;
        auto applying = c->applyProfile(options);
        co_await std::move(applying);
      } catch (...) {
        appLog(QStringLiteral("[rules] re-apply after a rule change failed: ") +
                   describeException(std::current_exception()),
               LogLevel::warning);
      }
    }(controller);
  };
  ports.findProcessMode = [weak] {
    auto controller = weak.lock();
    return controller ? controller->state().patchClashConfigProvider.value().findProcessMode : FindProcessMode::always;
  };
  ports.setFindProcessMode = [weak](FindProcessMode mode) {
    if (auto controller = weak.lock())
      controller->state().patchClashConfigProvider.update([mode](ClashConfig c) {
        c.findProcessMode = mode;
        return c;
      });
  };
  ports.desktopLan = [weak] {
    DesktopLanFacts facts;
    if (auto controller = weak.lock()) {
      facts.tunOn = controller->state().realTunEnableProvider.value();
      facts.bypass = controller->state().networkSettingProvider.value().bypassDomain;
    }
    return facts;
  };
  ports.pushPage = pushPage;
  // The internal-network page is not built yet; its entry does nothing.
  return ports;
}

}  // namespace

std::unique_ptr<RulesComposition> composeRules(AppContext& context, std::weak_ptr<AppController> controller,
                                               std::function<void(QWidget*)> pushPage) {
  auto composition = std::make_unique<RulesComposition>();
  context.service<PortAudit>().check(QStringLiteral("CustomRulesPorts"), customRulesPorts(controller, pushPage));
  UserRuleService* rules = &context.service<UserRuleService>();
  composition->openCustomRules = [rules, controller, pushPage] {
    if (!pushPage) return;
    pushPage(new CustomRulesPage(*rules, customRulesPorts(controller, pushPage)));
  };
  return composition;
}

}  // namespace quorvex
