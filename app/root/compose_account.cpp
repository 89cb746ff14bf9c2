#include "root/compose_account.h"

#include "foundation/app_context.h"
#include "profiles/user_rule_service.h"

namespace quorvex {

ScopeSwitchPorts composeScopeSwitchPorts(AppContext& context) {
  UserRuleService* rules = &context.service<UserRuleService>();
  ScopeSwitchPorts ports;
  ports.advanceLoadGeneration = [rules](QString service) {
    // The other services of the switch are not built yet.
    if (service == QLatin1String("UserRuleService")) rules->advanceAccountGeneration();
  };
  ports.publishUserRules = [rules](Json list, bool paused) { rules->publishFromScopeSwitch(list, paused); };
  return ports;
}

}  // namespace quorvex
