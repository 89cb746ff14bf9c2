/*
 * Signs users in and registers accounts, and sends the verification code and password reset
 * requests that need no session. An attempt first waits for the teardown lane, then posts to the
 * server, clears a previous account's residue if there is any, takes a lease and a new generation,
 * and settles the session under them. Each later stage checks that generation, so a session torn
 * down meanwhile is not reported as signed in. Sign-in and registration share one in-flight flag;
 * refusals made here pass through one helper that puts a required restart first.
 */
#include "account/sign_in_flow.h"

#include "account/account_residue.h"
#include "api/api_client.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "secure_storage/secure_storage.h"

namespace quorvex {

using auth_detail::boolText;
using auth_detail::guarded;
using auth_detail::textMember;
using auth_detail::u8;

// Held by shared pointer and passed to each attempt's coroutine, so a running attempt keeps its
// state even if the SignInFlow is gone.
struct SignInFlow::Parts {
  std::shared_ptr<AuthSessionState> state;
  std::shared_ptr<TeardownLane> lane;
  std::shared_ptr<UserCache> users;
  AuthPeers peers;
  SessionTeardown teardown;
  // One flag for sign-in and registration together: either one running refuses the other.
  bool attemptInFlight = false;
};

namespace {

using PartsPtr = std::shared_ptr<SignInFlow::Parts>;

// What the sign-in and registration pages show when this client refuses.
QString latchedText() {
  return localizedMessage(QStringLiteral("The last sign-out has not fully finished. Please restart "
                                         "the app before signing in."),
                          QStringLiteral("authExitUnfinished"));
}
QString laneBusyText() {
  return localizedMessage(
      QStringLiteral("The previous account is still signing out; please try again shortly"),
      QStringLiteral("authPreviousAccountLeaving"));
}
QString generationMovedText() {
  return localizedMessage(QStringLiteral("The account state changed; please sign in again"),
                          QStringLiteral("authStateChanged"));
}
QString attemptRunningText() {
  return localizedMessage(
      QStringLiteral("A sign-in or registration is still in progress; please wait and try again"),
      QStringLiteral("authAttemptRunning"));
}
// Told apart from the sign-in texts because the account already exists on the server: registering
// again would be the wrong next step, signing in is the right one.
QString registeredNoSessionText() {
  return localizedMessage(QStringLiteral("Registration is complete, but no session could be set "
                                         "up on this device. Please sign in with this e-mail "
                                         "address."),
                          QStringLiteral("authRegisteredNoSession"));
}
QString registeredLatchedText() {
  return localizedMessage(QStringLiteral("Registration is complete, but the last sign-out has not "
                                         "fully finished. Please restart the app and sign in with "
                                         "this e-mail address."),
                          QStringLiteral("authRegisteredExitUnfinished"));
}

// A lane that needs a restart overrides the caller's code and text. For example, refused with
// laneBusyText becomes restartRequired with latchedText, or with `latched` where the caller gave
// one. The data is an empty object, so readers of the envelope find no tokens in it.
ApiEnvelope localResult(const SignInFlow::Parts& parts, int code, QString message,
                        std::optional<QString> latched = std::nullopt) {
  ApiEnvelope env;
  env.data = Json::object();
  if (parts.lane->restartRequired()) {
    env.code = sign_in_codes::restartRequired;
    env.message = latched ? *latched : latchedText();
  } else {
    env.code = code;
    env.message = std::move(message);
  }
  return env;
}

// Takes the run by value and swallows its failure, since it is started without being awaited and
// has no caller to report to.
QCoro::Task<> logSwitchTeardownEnd(SharedTask<> run, QString tag, QString reason, qint64 start) {
  try {
    co_await run;
  } catch (...) {
    // The teardown lane logs a body's throw; only its end is told here.
  }
  appLog(QStringLiteral("[auth] account-switch(%1): 清理流程结束(reason=%2,elapsedMs=%3)")
             .arg(tag, reason)
             .arg(appClock().monotonicMs() - start));
}

// Starts the teardown of a previous account's residue when one is found;
// answers the reason when one was started.
QCoro::Task<std::optional<QString>> startAccountSwitchTeardown(PartsPtr parts, QString tag,
                                                               std::optional<QString> email) {
  // Stays empty when the read fails; decideResidue then judges without the signals, and the
  // attempt goes on instead of failing here.
  std::optional<AccountOwnershipSignals> ownership;
  try {
    auto read = parts->users->readOwnershipSignals();
    ownership = co_await std::move(read);
  } catch (...) {
    appLog(QStringLiteral("[auth] account-switch(%1): 读残留信号失败,按归属不明处理: ").arg(tag) +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  // Looked up after the await, so the decision uses the user held now and not the one from before
  // the read.
  const auto& user = parts->state->user();
  const ResidueVerdict verdict = decideResidue(
      email, user.has_value(), user ? std::optional<QString>(user->email) : std::nullopt, ownership);
  if (!verdict.teardown) {
    appLog(QStringLiteral("[auth] account-switch(%1): %2 %3 —— 保留本地数据").arg(tag, verdict.code, verdict.text));
    co_return std::nullopt;
  }
  // No address means a registration, as registerOn passes none.
  const QString who = email ? maskEmail(*email) : u8("注册新账号");
  appLog(QStringLiteral("[auth] account-switch(%1): %2 %3(本次 %4) —— 先按登出清理上一账号的残留,再建立会话")
             .arg(tag, verdict.code, verdict.text, who),
         LogLevel::warning);
  const qint64 start = appClock().monotonicMs();
  // Only started here. prepareAccountSwitch waits for the lane to drain, which is where the
  // attempt waits for this run.
  SharedTask<> run = parts->teardown.start(QStringLiteral("account-switch"));
  // Not awaited: it only logs when the run ends and how long it took.
  logSwitchTeardownEnd(run, tag, verdict.code, start);
  co_return verdict.code;
}

// The lease and the generation made under it travel together, so settleSession can check the very
// session this lease was taken for.
struct Establish {
  std::shared_ptr<LaneLease> lease;
  quint64 generation = 0;
};

// Empty means no session may be set up, because the lane did not drain in time or a restart is
// needed. Otherwise the lease is held and the new generation is active, but no tokens are stored
// yet.
QCoro::Task<std::optional<Establish>> prepareAccountSwitch(PartsPtr parts, QString tag,
                                                           std::optional<QString> email) {
  auto teardown = startAccountSwitchTeardown(parts, tag, email);
  const std::optional<QString> reason = co_await std::move(teardown);
  const qint64 start = appClock().monotonicMs();
  auto wait = parts->lane->waitDrained();
  const bool drained = co_await std::move(wait);
  // Read after the wait, because a teardown that ends during it can still set the latch.
  const bool latched = parts->lane->restartRequired();
  std::optional<Establish> result;
  auto& state = *parts->state;
  if (drained && !latched) {
    // There is no await from here to the result, so no other coroutine on this thread can get
    // between the drained lane and the lease.
    auto lease = parts->lane->takeLease();
    // Moves the generation on, so a teardown still carrying the old number fails its comparison
    // and can no longer publish signed out over this session.
    state.bump(tag + "-success");
    state.setPhase(AuthSessionPhase::active);
    appLog(QStringLiteral("[auth-gen] session active at generation %1 (%2-success)").arg(state.generation()).arg(tag));
    const auto hooks = parts->peers.hooks;
    guarded(QStringLiteral("[auth] cancel pending hand-off failed (continue): "),
            [&] { if (hooks->cancelPendingHandoff) hooks->cancelPendingHandoff("establish:" + tag); });
    // Must be read after the bump: with the earlier number, the isActive checks in settleSession
    // would not match the new session.
    const quint64 g = state.generation();
    if (hooks->resetForNewSession) hooks->resetForNewSession();
    result = Establish{lease, g};
  }
  // Recorded only when this attempt itself started a teardown; an attempt that merely met a busy
  // lane is refused without a checkpoint.
  if (reason && !result) {
    const qint64 waited = appClock().monotonicMs() - start;
    appLog(QStringLiteral("[auth] account-switch(%1): 建会话租约未获准(等待%2ms,重启闩=%3)")
               .arg(tag).arg(waited).arg(boolText(latched)),
           LogLevel::warning);
    auth_detail::checkpoint(QStringLiteral("auth/account-switch-lease-not-granted"),
                            {{QStringLiteral("tag"), tag}, {QStringLiteral("reason"), *reason},
                             {QStringLiteral("leaseWaitedMs"), waited}, {QStringLiteral("latchSetAtLease"), latched}});
  }
  co_return result;
}

// Stricter than carriesTokenPair: both tokens must be non-empty texts. An answer with a
// refresh_token but an empty access_token fails here, and signInOn then stops before it touches
// the previous account.
bool carriesUsableTokens(const Json& data) {
  if (!data.is_object()) return false;
  const auto access = textMember(data, "access_token");
  const auto refresh = textMember(data, "refresh_token");
  return access && !access->isEmpty() && refresh && !refresh->isEmpty();
}

// Looks only at whether both keys are present. For a registration, their absence is a normal
// outcome and not an error.
bool carriesTokenPair(const Json& data) {
  return data.is_object() && data.contains("access_token") && data.contains("refresh_token");
}

// An answer without the pair is passed over quietly, while a pair with a value that is not text
// throws and ends the attempt.
QCoro::Task<> storeTokensFromAnswer(AuthPeers peers, Json data) {
  if (!carriesTokenPair(data)) co_return;
  const auto access = textMember(data, "access_token");
  const auto refresh = textMember(data, "refresh_token");
  if (!access || !refresh) throw std::runtime_error("token in the sign-in answer is not a text");
  auto save = peers.storage().saveTokens(*access, *refresh);
  co_await std::move(save);
}

// The two moved values differ in how far the work got: after movedDuringFetch the tokens, the
// account scope and the remembered address have already been written. registerOn answers them
// differently.
enum class Settled { active, movedBeforeFetch, movedDuringFetch };

// The session of an answer with tokens, on the lease taken for it: tokens
// stored, local data moved to the account's scope, address remembered, user
// fetched; the lease is let go once the fetch is under way.
QCoro::Task<Settled> settleSession(PartsPtr parts, Establish established, QString email, Json answer) {
  // Kept from the start of the session instead of being read again, since the current generation
  // may already belong to someone else after any await below.
  const quint64 g = established.generation;
  auto& state = *parts->state;
  // Read before rememberLastLoginEmail overwrites it, because the scope switch needs the previous
  // address.
  auto readLast = parts->users->readLastLoginEmail();
  const LastLoginEmailRead last = co_await std::move(readLast);
  auto store = storeTokensFromAnswer(parts->peers, std::move(answer));
  co_await std::move(store);
  // Dropped only after the new tokens are stored, so a throw while saving leaves the mark in
  // place.
  auto unmark = PurgeMarker(parts->peers).drop();
  co_await std::move(unmark);
  // Repeated after the awaits that follow too: a sign-out can come in during each of them, and
  // going on would write the account's data into a session that has ended.
  if (!state.isActive(g)) co_return Settled::movedBeforeFetch;
  if (parts->peers.hooks->switchAccountScope) {
    // The last argument is true only when an earlier entry exists but gave no address; with no
    // entry at all it is false. This keeps "unknown previous account" apart from "first sign-in".
    auto scope = parts->peers.hooks->switchAccountScope(email, last.email, last.present && !last.email);
    co_await std::move(scope);
    if (!state.isActive(g)) co_return Settled::movedBeforeFetch;
  }
  auto remember = parts->users->rememberLastLoginEmail(email);
  co_await std::move(remember);
  if (!state.isActive(g)) co_return Settled::movedBeforeFetch;
  auto fetch = parts->users->fetch();
  // From here the lease no longer covers the session, so the check after the fetch alone decides
  // whether it still stands.
  established.lease->release();
  co_await std::move(fetch);
  if (!state.isActive(g)) co_return Settled::movedDuringFetch;
  // Set last, when tokens, scope and user are in place, so nothing reacting to the authenticated
  // state finds them half done.
  state.setAuthState(AuthState::authenticated);
  co_return Settled::active;
}

// Clears the flag on every way out, including a throw. It must be created only after the attempt
// has set the flag itself: made earlier, a refused second attempt would clear the flag of the one
// still running.
struct AttemptFlag {
  PartsPtr parts;
  ~AttemptFlag() { parts->attemptInFlight = false; }
};

// Gives back the server's envelope on success and on a server refusal, and a local one when this
// client stops the attempt. Callers can therefore take code 0 to mean that the session is really
// active.
QCoro::Task<ApiEnvelope> signInOn(PartsPtr parts, QString email, QString password,
                                  std::optional<CancelToken> cancel, std::optional<QString> code) {
  const QString tag = QStringLiteral("login");
  // There is no await between this check and setting the flag, so two calls cannot both pass.
  if (parts->attemptInFlight) {
    appLog(u8("[auth] login: 已有登录 / 注册尝试在进行 —— 拒绝本次(未发请求、未改状态)"), LogLevel::warning);
    co_return localResult(*parts, sign_in_codes::refused, attemptRunningText());
  }
  parts->attemptInFlight = true;
  AttemptFlag flag{parts};
  // Happens only for an accepted attempt; a refused one leaves the notice on screen untouched.
  parts->state->blockNotice().withdraw();
  Json body = Json::object();
  body["email"] = email.toStdString();
  body["password"] = password.toStdString();
  // An empty code is left out of the request, the same as none at all.
  if (code && !code->isEmpty()) body["ga_code"] = code->toStdString();
  auto drain = parts->lane->awaitDrain(tag);
  // Waits for a running teardown before anything is sent, so a refusal here costs no request.
  if (!co_await std::move(drain)) co_return localResult(*parts, sign_in_codes::refused, laneBusyText());
  appLog(QStringLiteral("[auth] login: request for %1 (password %2 chars)").arg(maskEmail(email)).arg(password.size()));
  // The cancel token reaches this request alone; once the answer is in, the account switch and the
  // settling run on regardless of it.
  auto call = parts->peers.api().post(QStringLiteral("/client-api/v1/auth/login"), std::move(body), cancel,
                                      {}, false, QStringLiteral("user"));
  ApiEnvelope answer = co_await std::move(call);
  // A refused sign-in leaves the current local data as it was, because the account switch comes
  // only after this point.
  if (answer.code != 0) co_return answer;
  // A success without both tokens is no session: nothing is switched or
  // stored, and the page shows the unexpected answer.
  if (!carriesUsableTokens(answer.data)) {
    appLog(QStringLiteral("[auth] login: the answer carries no usable token pair (data=%1); not "
                          "signed in")
               .arg(jsonKindName(answer.data)),
           LogLevel::warning);
    co_return ApiEnvelope::failure(httpStatusMessage(std::nullopt), -1);
  }
  auto prepare = prepareAccountSwitch(parts, tag, email);
  std::optional<Establish> established = co_await std::move(prepare);
  // The server accepted the sign-in, but its tokens are not stored; the page shows the busy text,
  // or the restart text if the latch is set.
  if (!established) co_return localResult(*parts, sign_in_codes::refused, laneBusyText());
  // The data is copied, because the whole answer is still returned to the page on success.
  auto settle = settleSession(parts, *established, email, answer.data);
  const Settled settled = co_await std::move(settle);
  if (settled == Settled::active) {
    appLog("[auth] login: signed in as " + maskEmail(email));
    co_return answer;
  }
  // The server's success must not be passed on here: a page that looks only at success would open
  // the home screen for a session that has been torn down.
  if (settled == Settled::movedDuringFetch)
    appLog(u8("[auth] login: 代次在登录窗口内已变 —— **不置 authenticated**,且**不返回成功**"
              "(返回原始 success 会让登录页只看 isSuccess 就进首页 = UI 显示已登录但会话已被拆掉)"),
           LogLevel::warning);
  co_return localResult(*parts, sign_in_codes::generationMoved, generationMovedText());
}

// Follows the same path as signInOn, but a success on the server counts even when no session
// follows: signInEmail then tells the page which address to sign in with, and signedIn stays
// false.
QCoro::Task<RegistrationResult> registerOn(PartsPtr parts, QString email, QString password,
                                           QString inviteCode, QString emailCode) {
  const QString tag = QStringLiteral("register");
  RegistrationResult out;
  if (parts->attemptInFlight) {
    appLog(u8("[auth] register: 已有登录 / 注册尝试在进行 —— 拒绝本次(未发请求、未改状态)"), LogLevel::warning);
    out.result = localResult(*parts, sign_in_codes::refused, attemptRunningText());
    co_return out;
  }
  parts->attemptInFlight = true;
  AttemptFlag flag{parts};
  auto drain = parts->lane->awaitDrain(tag);
  if (!co_await std::move(drain)) {
    out.result = localResult(*parts, sign_in_codes::refused, laneBusyText());
    co_return out;
  }
  Json body = Json::object();
  body["email"] = email.toStdString();
  body["password"] = password.toStdString();
  body["invite_code"] = inviteCode.toStdString();
  body["email_code"] = emailCode.toStdString();
  appLog(QStringLiteral("[register] request for %1 (password %2 chars)").arg(maskEmail(email)).arg(password.size()));
  auto call = parts->peers.api().post(QStringLiteral("/client-api/v1/auth/register"), std::move(body),
                                      std::nullopt, {}, false);
  out.result = co_await std::move(call);
  // No account was made, so signInEmail stays empty and the page shows the server's answer.
  if (out.result.code != 0) co_return out;
  // The account exists from here on; every answer short of a session here
  // sends the user to sign in with this address.
  out.signInEmail = email;
  // The result keeps its success code here; only signedIn and signInEmail tell the page that a
  // sign-in is still needed.
  if (!carriesTokenPair(out.result.data)) {
    appLog("[register] registered " + maskEmail(email) +
           " without a session in the answer; the user signs in with the address");
    co_return out;
  }
  // No address is passed, so the residue decision treats this as a new account instead of
  // comparing it with the previous user.
  auto prepare = prepareAccountSwitch(parts, tag, std::nullopt);
  std::optional<Establish> established = co_await std::move(prepare);
  if (!established) {
    // Replaces the server's success. The second text is the one used when a restart is required,
    // so the user still learns that the registration itself worked.
    out.result = localResult(*parts, sign_in_codes::refused, registeredNoSessionText(),
                             registeredLatchedText());
    co_return out;
  }
  auto settle = settleSession(parts, *established, email, out.result.data);
  const Settled settled = co_await std::move(settle);
  if (settled == Settled::active) {
    out.signedIn = true;
    // With the session active there is nothing left to sign in to, so the address set above is
    // taken back.
    out.signInEmail.reset();
    appLog("[auth] register: signed in as " + maskEmail(email));
    co_return out;
  }
  // Goes through localResult, so a restart latch set meanwhile changes the code to
  // restartRequired. The case after this one builds its envelope by hand to avoid exactly that.
  if (settled == Settled::movedBeforeFetch) {
    out.result = localResult(*parts, sign_in_codes::generationMoved, registeredNoSessionText());
    co_return out;
  }
  appLog(u8("[auth] register: 代次在注册窗口内已变 —— **不置 authenticated**,且**不返回成功**"
            "(返回原始 success 会让注册页只看 isSuccess 就进首页 = UI 显示已登录但会话已被拆掉)"),
         LogLevel::warning);
  // Answers -3 even with the latch set: the account exists, the session does not.
  out.result = ApiEnvelope{};
  out.result.code = sign_in_codes::generationMoved;
  out.result.message = registeredNoSessionText();
  out.result.data = Json::object();
  co_return out;
}

// Takes neither the in-flight flag nor a lease and changes no session state, so it can run beside
// a sign-in. A refusal is logged and still returned to the caller as it came.
QCoro::Task<ApiEnvelope> postWithoutSession(AuthPeers peers, QString path, Json body, QString logTag,
                                            QString email) {
  appLog(QStringLiteral("%1 request for %2").arg(logTag, maskEmail(email)));
  auto call = peers.api().post(path, std::move(body), std::nullopt, {}, false);
  ApiEnvelope answer = co_await std::move(call);
  if (answer.code != 0)
    appLog(QStringLiteral("%1 refused code=%2 msg=%3").arg(logTag).arg(answer.code).arg(answer.message),
           LogLevel::warning);
  co_return answer;
}

}  // namespace

// The teardown gets the same state and lane as the flow, so an account switch started here queues
// with other runs on that lane and moves the same generation.
SignInFlow::SignInFlow(std::shared_ptr<AuthSessionState> state, std::shared_ptr<TeardownLane> lane,
                       std::shared_ptr<UserCache> users, AuthPeers peers)
    : parts_(std::make_shared<Parts>(Parts{state, lane, std::move(users), peers,
                                           SessionTeardown(state, lane, peers)})) {}

QCoro::Task<ApiEnvelope> SignInFlow::signIn(QString email, QString password,
                                            std::optional<CancelToken> cancel,
                                            std::optional<QString> twoFactorCode) {
  return signInOn(parts_, std::move(email), std::move(password), std::move(cancel),
                  std::move(twoFactorCode));
}

QCoro::Task<RegistrationResult> SignInFlow::registerAccount(QString email, QString password,
                                                            QString inviteCode, QString emailCode) {
  return registerOn(parts_, std::move(email), std::move(password), std::move(inviteCode),
                    std::move(emailCode));
}

QCoro::Task<ApiEnvelope> SignInFlow::sendVerifyCode(QString email, QString type) {
  Json body = Json::object();
  body["email"] = email.toStdString();
  body["type"] = type.toStdString();
  // The type affects only the log tag: "reset" logs as [reset] and anything else as [register],
  // while the server gets the type unchanged.
  const QString tag = type == QStringLiteral("reset") ? QStringLiteral("[reset]") : QStringLiteral("[register]");
  return postWithoutSession(parts_->peers, QStringLiteral("/client-api/v1/auth/send-verify"), std::move(body),
                            tag + " verification code", std::move(email));
}

// Does not sign the user in: the answer goes back as it is, and a session needs a separate signIn
// with the new password.
QCoro::Task<ApiEnvelope> SignInFlow::resetPassword(QString email, QString emailCode, QString newPassword) {
  Json body = Json::object();
  body["email"] = email.toStdString();
  body["email_code"] = emailCode.toStdString();
  body["new_password"] = newPassword.toStdString();
  return postWithoutSession(parts_->peers, QStringLiteral("/client-api/v1/auth/reset-password"),
                            std::move(body), QStringLiteral("[reset] password reset"), std::move(email));
}

}  // namespace quorvex
