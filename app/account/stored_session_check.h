#pragma once
// The stored session at start-up: a sign-out whose clear was not verified is
// completed first; then the tokens are checked with the service, or, for a
// fast start, the cached user is restored without a request.
#include <qcoro/qcorotask.h>

#include <memory>

#include "account/auth_peers.h"
#include "account/auth_session_state.h"
#include "account/user_cache.h"
#include "models/enums/service_enums.h"

namespace quorvex {

class StoredSessionCheck {
 public:
  StoredSessionCheck(std::shared_ptr<AuthSessionState> state, std::shared_ptr<UserCache> users,
                     AuthPeers peers);

  QCoro::Task<AuthInitResult> check();
  QCoro::Task<bool> restoreFromCache();

  struct Parts {
    std::shared_ptr<AuthSessionState> state;
    std::shared_ptr<UserCache> users;
    AuthPeers peers;
  };

 private:
  Parts parts_;
};

}  // namespace quorvex
