#pragma once
// The marker of a sign-out whose credential clear was not verified: written
// by the teardown, completed at the next start before anything is restored,
// dropped when new tokens replace whatever was left.
#include <qcoro/qcorotask.h>

#include "account/auth_peers.h"

namespace quorvex {

class PurgeMarker {
 public:
  explicit PurgeMarker(AuthPeers peers) : peers_(std::move(peers)) {}

  QCoro::Task<> mark();
  QCoro::Task<> drop();
  // True when no purge is owed (any more).
  QCoro::Task<bool> completePending();

 private:
  static QCoro::Task<> markOn(AuthPeers peers);
  static QCoro::Task<> dropOn(AuthPeers peers);
  static QCoro::Task<bool> completeOn(AuthPeers peers);
  AuthPeers peers_;
};

}  // namespace quorvex
