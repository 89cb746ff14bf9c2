#pragma once
// Moves the account-owned local data (the user's rules, the internal-network
// settings, the chained exit node, the message read marks) to the scope of the account that signs
// in: the previous account's active data is archived under its scope, the
// new account's archive comes back, and data of unprovable ownership is
// cleared without an archive. A journal replays a switch a crash cut short.
//
//   AccountScopeSwitch scopes(context, ports);
//   hooks.switchAccountScope = [&](QString e, std::optional<QString> last, bool unknown) {
//     return scopes.switchAccountScope(e, last, unknown);
//   };
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/json/json.h"
#include "foundation/port_audit.h"

namespace quorvex {

class AppContext;

inline constexpr char kScopeJournalKey[] = "client_account_scope_switch_pending_v1";
inline constexpr char kUnknownSourceScope[] = "#unknown-source";
inline constexpr char kSwitchingScope[] = "#switching";

// What the owning services publish once their stored data moved. Each is
// optional: a service that is not running reads the store when it starts.
struct ScopeSwitchPorts {
  // The active chained-exit file; the support folder's when none is given.
  std::optional<QString> chainExitPath;
  // Called first for each service ("UserRuleService", ...): loads in
  // flight must be dropped.
  std::function<void(QString service)> advanceLoadGeneration;
  // Rules sorted by "order".
  std::function<void(Json rules, bool paused)> publishUserRules;
  std::function<void(Json config)> publishInternalNetwork;
  // reload: the data on disk is the signing-in account's; read it now.
  std::function<void(bool reload)> publishProxyChain;
  // The service's full wipe of the chain configuration; false when incomplete.
  std::function<QCoro::Task<bool>()> wipeProxyChain;
  QV_PORTS(advanceLoadGeneration, publishUserRules, publishInternalNetwork, publishProxyChain, wipeProxyChain)
};

Json defaultInternalNetworkConfig();

class AccountScopeSwitch {
 public:
  AccountScopeSwitch(AppContext& context, ScopeSwitchPorts ports);
  ~AccountScopeSwitch();

  // Never throws.
  QCoro::Task<> switchAccountScope(QString email, std::optional<QString> lastLoginEmail, bool ownerUnknown);
  QCoro::Task<> switchServiceScopes(QString from, QString to, QString current);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace quorvex
