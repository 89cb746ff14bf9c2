#pragma once
// The one owner of the signed-in session, as one face over its parts: the
// session state (generation, phase, published AuthState and user), the
// teardown lane that sign-out, expiry and account switches share, token
// renewal for the request pipeline, sign-in with registration and reset,
// the user cache and the start-up check of the stored session.
//
//   auto& auth = context.service<AuthService>();
//   context.service<ApiClient>().setSessionPort(&auth);
//   ApiEnvelope r = co_await auth.signIn(email, password, {}, std::nullopt);
//   co_await auth.logout();
#include <qcoro/qcorotask.h>

#include <QProperty>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "account/account_boundary.h"
#include "account/account_residue.h"
#include "account/auth_session_state.h"
#include "account/session_reads.h"
#include "account/sign_in_flow.h"
#include "account/user_cache.h"
#include "account/user_info.h"
#include "api/api_envelope.h"
#include "api/api_session_port.h"
#include "api/cancel_token.h"
#include "models/enums/service_enums.h"

namespace quorvex {

class AppContext;

class AuthService final : public ApiSessionPort, public SessionReads {
 public:
  explicit AuthService(AppContext& context);
  ~AuthService() override;
  AuthService(const AuthService&) = delete;
  AuthService& operator=(const AuthService&) = delete;

  void setBoundaryHooks(AccountBoundaryHooks hooks);
  // The hooks as joined; the local rescue runs the same service resets.
  const AccountBoundaryHooks& boundaryHooks() const;

  // --- session phase and generation ---
  quint64 currentGeneration() const override;
  bool isGenerationActive(quint64 generation) const override;
  bool isInvalidated() const override;
  AuthSessionPhase phase() const;
  bool isSessionPhaseActive() const override;
  quint64 bumpAuthGeneration(const QString& reason);
  quint64 invalidateAndBumpGeneration(const QString& reason);
  void markSessionEstablished(const QString& reason);
  bool markStoredSessionActive(quint64 generation, const QString& reason);
  void markSessionInactive(quint64 generation, const QString& reason);
  QString describeGenerationForLog(const QString& where, quint64 generation) const;
  // Sign-in and registration are refused until the process restarts.
  bool restartRequired() const;

  // --- published state ---
  AuthState authState() const;
  QBindable<AuthState> bindableAuthState();
  const std::optional<UserInfo>& currentUser() const override;
  QBindable<std::optional<UserInfo>> bindableCurrentUser();
  std::optional<AccountBlockReason> blockNotice() const override;
  // Every AuthState change, in order (the same value may repeat).
  void onAuthStateChanged(std::function<void(AuthState)> listener);
  void setAuthState(AuthState state);
  void setCurrentUser(std::optional<UserInfo> user);
  void publishSignedOut();
  // True once after the service ended the session.
  bool takeSessionExpired();
  QList<SiteUrl> registerUrls() const;

  // --- tokens ---
  QCoro::Task<bool> hasStoredTokens();
  QCoro::Task<std::optional<QString>> accessToken() override;
  QCoro::Task<TokenRefreshOutcome> refresh(quint64 generation, QString rejectedToken) override;
  void onAuthExpired(quint64 generation) override;
  // The forced sign-out of a rejected renewal.
  void onAuthRejected(quint64 generation);
  // Renewals that stored new tokens.
  int renewalCount() const override;
  // Hears each token renewal that stored new tokens.
  void onTokenRenewed(std::function<void()> listener);

  // --- user information ---
  QCoro::Task<bool> fetchUserInfo();

  // --- teardown ---
  using TeardownBody = std::function<QCoro::Task<>(quint64 generation)>;
  QCoro::Task<> runDestructiveTeardown(QString kind, QString reason, TeardownBody body);
  QCoro::Task<> runTeardownStep(QString name, std::function<QCoro::Task<>()> action);
  bool isTeardownStepCurrent(const QString& step, quint64 generation) const;
  QCoro::Task<bool> clearTokensForTeardown(QString tag, quint64 generation);
  // True when a new session may be established now (lane drained, no latch).
  QCoro::Task<bool> awaitTeardownDrain(QString tag);

  // --- sign-in and sign-out ---
  QCoro::Task<ApiEnvelope> signIn(QString email, QString password,
                                  std::optional<CancelToken> cancel,
                                  std::optional<QString> twoFactorCode);
  QCoro::Task<> logout();

  // --- start-up and heartbeat ---
  // Completes a sign-out whose credential clear was not verified (its
  // marker), then checks the stored session with the service.
  QCoro::Task<AuthInitResult> checkStoredSession();
  QCoro::Task<> restoreCachedUser(quint64 generation);
  // Fast start: the stored session and the cached user, no request.
  QCoro::Task<bool> restoreFromCache();
  // True when no purge is owed (any more).
  QCoro::Task<bool> completePendingPurge();
  // The notice raised at start-up from the cached account; the next
  // sign-in withdraws it unless it changed meanwhile.
  void raiseBlockNotice(AccountBlockReason reason);
  void withdrawBlockNotice();
  // Heartbeat account fields into the current user (and its cache).
  void mergeHeartbeatUser(const Json& data);

  // --- registration and password reset (no session needed) ---
  // type is "register" or "reset".
  QCoro::Task<ApiEnvelope> sendVerifyCode(QString email, QString type);
  QCoro::Task<RegistrationResult> registerAccount(QString email, QString password,
                                                  QString inviteCode, QString emailCode);
  QCoro::Task<ApiEnvelope> resetPassword(QString email, QString emailCode, QString newPassword);
  QCoro::Task<AccountOwnershipSignals> readAccountOwnershipSignals();
  QCoro::Task<LastLoginEmailRead> readLastLoginEmail();

  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
};

}  // namespace quorvex
