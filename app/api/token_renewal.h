#pragma once
// The one renewal of the session's tokens, for every session owner: the
// accounts layer's and the API layer's own. Concurrent callers of a
// generation join one POST auth/refresh; a caller whose rejected bearer is
// no longer the stored one finds the renewal already done; a result that
// arrives for a generation no longer active is "superseded" and touches no
// token (it may be the next account's).
//
//   TokenRenewal renewal(context, {[&] { return gen; }, [&](quint64 g) { return active(g); }});
//   TokenRefreshOutcome r = co_await renewal.refresh(generation, rejectedBearer);
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>

#include "api/api_session_port.h"

namespace quorvex {

class AppContext;

// What the renewal asks of the session it renews.
struct RenewalSessionView {
  std::function<quint64()> generation;
  // The generation is the current one and the session is active.
  std::function<bool(quint64)> isActive;
  // The session is active (whatever its generation), for log lines.
  std::function<bool()> phaseActive;
};

class TokenRenewal {
 public:
  TokenRenewal(AppContext& context, RenewalSessionView session);
  ~TokenRenewal();
  TokenRenewal(const TokenRenewal&) = delete;
  TokenRenewal& operator=(const TokenRenewal&) = delete;

  QCoro::Task<TokenRefreshOutcome> refresh(quint64 generation, QString rejectedToken);
  // Renewals that stored new tokens.
  int renewalCount() const;
  // Hears each such renewal, after its tokens are stored.
  void onRenewed(std::function<void()> listener);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvex
