#pragma once
// Watches, for an open blocked-account view, whether the account came back:
// the user record, the block notice and the session state each schedule one
// check on the next turn of the event loop (a burst gives one check).
#include <QPropertyNotifier>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "account/user_info.h"
#include "models/enums/service_enums.h"

namespace quorvex {

class AuthService;

struct EntitlementPorts {
  // The payment confirmation's published status.
  std::function<PaymentConfirmStatus()> currentOutcome;
  std::function<void(PaymentConfirmStatus outcome, QString reason)> publish;
  // The view's derived account status shows a block.
  std::function<bool()> viewShowsBlock;
  // The view's result belongs to another user than the current one.
  std::function<bool()> resultObsolete;
};

class EntitlementObserver {
 public:
  EntitlementObserver(AuthService& auth, EntitlementPorts ports);
  ~EntitlementObserver();
  EntitlementObserver(const EntitlementObserver&) = delete;
  EntitlementObserver& operator=(const EntitlementObserver&) = delete;

  // The first attach takes the current user as the baseline and starts
  // listening; later ones change nothing.
  void attach();
  void check();
  // One check on the next turn, shared with the other notifications of it.
  void scheduleCheck();
  const std::optional<UserInfo>& baseline() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvex
