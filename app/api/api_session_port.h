#pragma once
// What the request pipeline needs of the signed-in session, which the
// accounts layer owns: the authentication generation, the bearer token, one
// token renewal on a rejection, and the expiry handler.
#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

namespace quorvex {

enum class TokenRefreshOutcome { renewed, superseded, rejected, transient };

class ApiSessionPort {
 public:
  virtual ~ApiSessionPort() = default;
  virtual quint64 currentGeneration() const = 0;
  // The generation is the current one and the session is active.
  virtual bool isGenerationActive(quint64 generation) const = 0;
  // The session was ended (signed out, expired): texts address a signed-out user.
  virtual bool isInvalidated() const = 0;
  virtual QCoro::Task<std::optional<QString>> accessToken() = 0;
  // One renewal per generation; concurrent callers share it. `rejectedToken`
  // is the bearer the rejected request carried: when the session already
  // holds another one, a renewal has happened meanwhile.
  virtual QCoro::Task<TokenRefreshOutcome> refresh(quint64 generation, QString rejectedToken) = 0;
  virtual void onAuthExpired(quint64 generation) = 0;
};

}  // namespace quorvex
