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

namespace quorvex {

class AuthService;

enum class EntitlementOutcome { idle, checking, updated, entitlementUpdatedStillBlocked };

struct EntitlementPorts {
  // The view's published refresh outcome.
  std::function<EntitlementOutcome()> currentOutcome;
  std::function<void(EntitlementOutcome outcome, QString reason)> publish;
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
  const std::optional<UserInfo>& baseline() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvex
