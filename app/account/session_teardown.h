#pragma once
// The body of sign-out, expiry and the account switch: it stops what works
// for the account, clears the credentials and the account's local state,
// and publishes "signed out" once the clear is verified (or, failing that,
// at the end, with the purge marker written).
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>

#include "account/auth_peers.h"
#include "account/auth_session_state.h"
#include "account/purge_marker.h"
#include "account/teardown_lane.h"

namespace quorvex {

class SessionTeardown {
 public:
  SessionTeardown(std::shared_ptr<AuthSessionState> state, std::shared_ptr<TeardownLane> lane,
                  AuthPeers peers);

  // `intent` ("logout", "auth-expired", "account-switch") names the run in
  // its log lines and checkpoint.
  TeardownLane::Body body(QString intent) const;
  SharedTask<> start(QString intent);

 private:
  struct Parts {
    std::shared_ptr<AuthSessionState> state;
    std::shared_ptr<TeardownLane> lane;
    AuthPeers peers;
  };
  static QCoro::Task<> destroy(Parts parts, quint64 g, QString intent);
  Parts parts_;
};

}  // namespace quorvex
