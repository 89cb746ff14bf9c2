#include "root/compose_account.h"

#include "account/account_refresh.h"
#include "foundation/app_context.h"
#include "foundation/logging/app_log.h"
#include "profiles/user_rule_service.h"
#include "secure_storage/vault/vault_read_coordinator.h"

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

QCoro::Task<> noSupportChat() {
  appLog(QStringLiteral("[auth] reset-cs-session: no support chat view on this desktop; nothing to reset"));
  co_return;
}

void joinSessionBoundary(AppContext& context, AccountRefresh* refresh, AccountBoundaryHooks& hooks) {
  VaultReadCoordinator* vault = &context.service<VaultReadCoordinator>();
  // The pending hand-off is the vault's ready pack: its staged file goes,
  // its key bytes are wiped.
  hooks.cancelPendingHandoff = [vault](QString reason) { vault->retireReadyPackForAuth(reason); };
  // The shop's plan data joins this reset when the shop services exist.
  hooks.resetForNewSession = [refresh] { refresh->resetForAuthBoundary(); };
  hooks.resetSupportChat = [] { return noSupportChat(); };
}

}  // namespace quorvex
