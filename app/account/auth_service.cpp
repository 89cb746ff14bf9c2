/*
 * Puts one session interface over a set of cooperating parts. Calls pass to the session state,
 * teardown lane, sign-in flow, user cache, stored-session check or token renewal, several of which
 * share one AuthSessionState, so a generation bump made through one is seen by the others. A
 * caller notes the generation before asynchronous work and hands it back afterwards, which lets
 * late results of an ended session be refused. Start-up goes through checkStoredSession or
 * restoreFromCache, which also register this object as the session port of the API client.
 */
#include "account/auth_service.h"

#include "account/session_teardown.h"
#include "account/stored_session_check.h"
#include "account/teardown_lane.h"
#include "api/api_client.h"
#include "api/token_renewal.h"
#include "foundation/app_context.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/secure_storage.h"

namespace quorvex {

// Members are initialised in the order declared here, whatever the order of the initialiser list.
// peers must stay first, and state, lane and users ahead of the parts that take them, or a
// constructor would receive an object not yet built.
struct AuthService::Parts {
  AuthPeers peers;
  std::shared_ptr<AuthSessionState> state;
  std::shared_ptr<TeardownLane> lane;
  std::shared_ptr<UserCache> users;
  SessionTeardown teardown;
  SignInFlow signIn;
  StoredSessionCheck storedSession;
  PurgeMarker purge;
  // Sees the session through callbacks that hold their own reference to the state and read the
  // generation and phase when called, not as they were at construction.
  TokenRenewal renewal;

  explicit Parts(AuthPeers p)
      : peers(std::move(p)),
        state(std::make_shared<AuthSessionState>(peers.hooks)),
        lane(std::make_shared<TeardownLane>(state, peers)),
        users(std::make_shared<UserCache>(state, peers)),
        teardown(state, lane, peers),
        signIn(state, lane, users, peers),
        storedSession(state, users, peers),
        purge(peers),
        renewal(*peers.context, RenewalSessionView{
                                    [s = state] { return s->generation(); },
                                    [s = state](quint64 g) { return s->isActive(g); },
                                    [s = state] { return s->isPhaseActive(); },
                                }) {}
};

AuthService::AuthService(AppContext& context)
    : parts_(std::make_unique<Parts>(AuthPeers{&context})) {}
AuthService::~AuthService() = default;

// Assigns into the object behind the shared pointer instead of swapping the pointer. The session
// state got that same pointer when Parts was built, so new hooks reach it without rebuilding
// anything.
void AuthService::setBoundaryHooks(AccountBoundaryHooks hooks) { *parts_->peers.hooks = std::move(hooks); }
const AccountBoundaryHooks& AuthService::boundaryHooks() const { return *parts_->peers.hooks; }

quint64 AuthService::currentGeneration() const { return parts_->state->generation(); }
bool AuthService::isGenerationActive(quint64 generation) const { return parts_->state->isActive(generation); }
// Not the opposite of isSessionPhaseActive: while the phase is still unknown, both answer false.
bool AuthService::isInvalidated() const { return parts_->state->phase() == AuthSessionPhase::invalidated; }
AuthSessionPhase AuthService::phase() const { return parts_->state->phase(); }
bool AuthService::isSessionPhaseActive() const { return parts_->state->isPhaseActive(); }
// Moves the generation only; the phase stays as it is. The result is the number before the bump:
// with generation 4 current it returns 4 and leaves 5.
quint64 AuthService::bumpAuthGeneration(const QString& reason) { return parts_->state->bump(reason); }
quint64 AuthService::invalidateAndBumpGeneration(const QString& reason) {
  return parts_->state->invalidateAndBump(reason);
}
void AuthService::markSessionEstablished(const QString& reason) { parts_->state->markEstablished(reason); }
// False means the generation has moved on or the phase is already invalidated. The session was
// then not activated, and the caller must not go on as if it were.
bool AuthService::markStoredSessionActive(quint64 generation, const QString& reason) {
  return parts_->state->markStoredActive(generation, reason);
}
void AuthService::markSessionInactive(quint64 generation, const QString& reason) {
  parts_->state->markInactive(generation, reason);
}
QString AuthService::describeGenerationForLog(const QString& where, quint64 generation) const {
  return parts_->state->describeForLog(where, generation);
}
bool AuthService::restartRequired() const { return parts_->lane->restartRequired(); }

AuthState AuthService::authState() const { return parts_->state->authState(); }
QBindable<AuthState> AuthService::bindableAuthState() { return parts_->state->bindableAuthState(); }
// Refers to the live value, which the next setCurrentUser overwrites; copy it before suspending if
// the old user is still needed.
const std::optional<UserInfo>& AuthService::currentUser() const { return parts_->state->user(); }
QBindable<std::optional<UserInfo>> AuthService::bindableCurrentUser() { return parts_->state->bindableUser(); }
std::optional<AccountBlockReason> AuthService::blockNotice() const {
  return parts_->state->blockNotice().current();
}
void AuthService::onAuthStateChanged(std::function<void(AuthState)> listener) {
  parts_->state->onAuthStateChanged(std::move(listener));
}
void AuthService::setAuthState(AuthState state) { parts_->state->setAuthState(state); }
void AuthService::setCurrentUser(std::optional<UserInfo> user) { parts_->state->setCurrentUser(std::move(user)); }
void AuthService::publishSignedOut() { parts_->state->publishSignedOut(); }
bool AuthService::takeSessionExpired() { return parts_->state->takeSessionExpired(); }
QList<SiteUrl> AuthService::registerUrls() const { return parts_->users->registerUrls(); }

QCoro::Task<bool> AuthService::hasStoredTokens() { return parts_->peers.storage().hasTokens(); }
QCoro::Task<std::optional<QString>> AuthService::accessToken() { return parts_->peers.storage().getAccessToken(); }

QCoro::Task<TokenRefreshOutcome> AuthService::refresh(quint64 generation, QString rejectedToken) {
  return parts_->renewal.refresh(generation, std::move(rejectedToken));
}

void AuthService::onAuthExpired(quint64 generation) { onAuthRejected(generation); }

void AuthService::onAuthRejected(quint64 generation) {
  // A rejection may arrive after its session has ended. If a request began under generation 3 and
  // a new sign-in has made it 4, isActive(3) is false and the callback is dropped; without this
  // check it would sign the new session out. A second rejection is dropped too once the phase is
  // invalidated.
  if (!parts_->state->isActive(generation)) {
    appLog(QStringLiteral("[auth-gen] 丢弃迟到的强退回调(发起=%1,现=%2)—— 它属于已作废的会话,不得用来拆当前会话")
               .arg(generation).arg(parts_->state->generation()),
           LogLevel::warning);
    return;
  }
  // Nothing waits here: unlike with logout, the caller does not learn when the teardown ends.
  parts_->teardown.start(QStringLiteral("auth-expired"));
}

int AuthService::renewalCount() const { return parts_->renewal.renewalCount(); }
void AuthService::onTokenRenewed(std::function<void()> listener) { parts_->renewal.onRenewed(std::move(listener)); }

QCoro::Task<bool> AuthService::fetchUserInfo() { return parts_->users->fetch(); }

// A plain function, not a coroutine, so the lane is entered during the call itself; the returned
// task is only the wait for that run.
QCoro::Task<> AuthService::runDestructiveTeardown(QString kind, QString reason, TeardownBody body) {
  return parts_->lane->start(kind, reason, std::move(body)).wait();
}

QCoro::Task<> AuthService::runTeardownStep(QString name, std::function<QCoro::Task<>()> action) {
  return parts_->lane->runStep(std::move(name), std::move(action));
}

bool AuthService::isTeardownStepCurrent(const QString& step, quint64 generation) const {
  return parts_->lane->isStepCurrent(step, generation);
}

QCoro::Task<bool> AuthService::clearTokensForTeardown(QString tag, quint64 generation) {
  return parts_->lane->clearTokens(std::move(tag), generation);
}

QCoro::Task<bool> AuthService::awaitTeardownDrain(QString tag) { return parts_->lane->awaitDrain(std::move(tag)); }

QCoro::Task<ApiEnvelope> AuthService::signIn(QString email, QString password,
                                             std::optional<CancelToken> cancel,
                                             std::optional<QString> twoFactorCode) {
  return parts_->signIn.signIn(std::move(email), std::move(password), std::move(cancel),
                               std::move(twoFactorCode));
}

QCoro::Task<> AuthService::logout() { return parts_->teardown.start(QStringLiteral("logout")).wait(); }

QCoro::Task<AuthInitResult> AuthService::checkStoredSession() {
  // Set before the check, so requests made during it already find this service as their session
  // port. The client is handed a bare pointer, so this object has to outlive its use there.
  parts_->peers.api().setSessionPort(this);
  return parts_->storedSession.check();
}

QCoro::Task<> AuthService::restoreCachedUser(quint64 generation) { return parts_->users->restore(generation); }

QCoro::Task<bool> AuthService::restoreFromCache() {
  parts_->peers.api().setSessionPort(this);
  return parts_->storedSession.restoreFromCache();
}

QCoro::Task<bool> AuthService::completePendingPurge() { return parts_->purge.completePending(); }

void AuthService::raiseBlockNotice(AccountBlockReason reason) { parts_->state->blockNotice().raise(reason); }
void AuthService::withdrawBlockNotice() { parts_->state->blockNotice().withdraw(); }
void AuthService::mergeHeartbeatUser(const Json& data) { parts_->users->mergeHeartbeat(data); }

QCoro::Task<ApiEnvelope> AuthService::sendVerifyCode(QString email, QString type) {
  return parts_->signIn.sendVerifyCode(std::move(email), std::move(type));
}

QCoro::Task<RegistrationResult> AuthService::registerAccount(QString email, QString password,
                                                             QString inviteCode, QString emailCode) {
  return parts_->signIn.registerAccount(std::move(email), std::move(password), std::move(inviteCode),
                                        std::move(emailCode));
}

QCoro::Task<ApiEnvelope> AuthService::resetPassword(QString email, QString emailCode, QString newPassword) {
  return parts_->signIn.resetPassword(std::move(email), std::move(emailCode), std::move(newPassword));
}

QCoro::Task<AccountOwnershipSignals> AuthService::readAccountOwnershipSignals() {
  return parts_->users->readOwnershipSignals();
}

QCoro::Task<LastLoginEmailRead> AuthService::readLastLoginEmail() { return parts_->users->readLastLoginEmail(); }

}  // namespace quorvex
