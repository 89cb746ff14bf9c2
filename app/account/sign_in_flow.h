#pragma once
// Sign-in, registration and password reset: one attempt at a time; the
// residue of an earlier account is torn down first, and a session is
// established only on a drained teardown lane.
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>

#include "account/auth_peers.h"
#include "account/auth_session_state.h"
#include "account/purge_marker.h"
#include "account/session_teardown.h"
#include "account/teardown_lane.h"
#include "account/user_cache.h"
#include "api/api_envelope.h"
#include "api/cancel_token.h"

namespace quorvex {

// Local results of sign-in and registration.
namespace sign_in_codes {
inline constexpr int refused = -2;
inline constexpr int generationMoved = -3;
inline constexpr int restartRequired = -4;
}  // namespace sign_in_codes

// What a registration came to. `signInEmail` is set when the account exists
// on the service but no session was established here (no tokens in the
// answer, no lease, the session moved): the page opens sign-in with it.
struct RegistrationResult {
  ApiEnvelope result;
  bool signedIn = false;
  std::optional<QString> signInEmail;
};

class SignInFlow {
 public:
  SignInFlow(std::shared_ptr<AuthSessionState> state, std::shared_ptr<TeardownLane> lane,
             std::shared_ptr<UserCache> users, AuthPeers peers);

  QCoro::Task<ApiEnvelope> signIn(QString email, QString password, std::optional<CancelToken> cancel,
                                  std::optional<QString> twoFactorCode);
  QCoro::Task<RegistrationResult> registerAccount(QString email, QString password, QString inviteCode,
                                                  QString emailCode);
  // type is "register" or "reset".
  QCoro::Task<ApiEnvelope> sendVerifyCode(QString email, QString type);
  QCoro::Task<ApiEnvelope> resetPassword(QString email, QString emailCode, QString newPassword);

  struct Parts;

 private:
  std::shared_ptr<Parts> parts_;
};

}  // namespace quorvex
