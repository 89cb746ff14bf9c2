#include "account/stored_session_check.h"

#include "account/purge_marker.h"
#include "api/api_client.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/secure_storage.h"

namespace quorvex {

namespace {

using Parts = StoredSessionCheck::Parts;

bool isInitRejection(int code) { return code == 401 || code == 403 || (code >= 1001 && code <= 1004); }

QCoro::Task<AuthInitResult> checkOn(Parts parts) {
  auto& state = *parts.state;
  state.blockNotice().withdraw();
  auto purge = PurgeMarker(parts.peers).completePending();
  const bool purged = co_await std::move(purge);
  const quint64 g = state.generation();
  bool tokens = false;
  if (purged) {
    auto has = parts.peers.storage().hasTokens();
    tokens = co_await std::move(has);
  }
  if (g != state.generation()) {
    appLog(QStringLiteral("[auth-gen] init 读 token 期间代次已变(发起=%1,现=%2)—— 丢弃本次校验,不改 auth 状态")
               .arg(g).arg(state.generation()),
           LogLevel::warning);
    co_return AuthInitResult::superseded;
  }
  if (!tokens) {
    state.markInactive(g, QStringLiteral("init:no-tokens"));
    state.setAuthState(AuthState::unauthenticated);
    co_return AuthInitResult::noTokens;
  }
  if (!state.markStoredActive(g, QStringLiteral("init:stored-tokens"))) co_return AuthInitResult::superseded;
  auto call = parts.peers.api().get(QStringLiteral("/client-api/v1/user/info"));
  const ApiEnvelope env = co_await std::move(call);
  if (env.code == 0 && env.data.is_object()) {
    if (!state.isActive(g)) {
      appLog(QStringLiteral("[auth-gen] init 往返期间代次已变(发起=%1,现=%2)—— **丢弃这次校验结果**,不把旧会话的资料/状态写回当前会话")
                 .arg(g).arg(state.generation()),
             LogLevel::warning);
      co_return AuthInitResult::superseded;
    }
    if (const auto user = UserInfo::fromJson(env.data)) {
      parts.users->adopt(g, env, *user);
      state.setAuthState(AuthState::authenticated);
      co_return AuthInitResult::authenticated;
    }
  }
  if (!state.isActive(g)) {
    appLog(QStringLiteral("[auth-gen] init 失败结果属于已作废会话(发起=%1,现=%2)—— 不改 auth 状态")
               .arg(g).arg(state.generation()),
           LogLevel::warning);
    co_return AuthInitResult::superseded;
  }
  if (isInitRejection(env.code)) {
    state.markInactive(g, QStringLiteral("init:auth-rejected"));
    state.setAuthState(AuthState::unauthenticated);
    co_return AuthInitResult::rejected;
  }
  if (env.code == 1005) {
    state.blockNotice().set(AccountBlockReason::disabled);
    state.setAuthState(AuthState::unauthenticated);
    co_return AuthInitResult::rejected;
  }
  auto restore = parts.users->restore(g);
  co_await std::move(restore);
  if (!state.isActive(g)) {
    appLog(QStringLiteral("[auth-gen] init 缓存恢复期间代次已变(发起=%1,现=%2)—— 不置 authenticated")
               .arg(g).arg(state.generation()),
           LogLevel::warning);
    co_return AuthInitResult::superseded;
  }
  if (state.user()) state.setAuthState(AuthState::authenticated);
  co_return AuthInitResult::networkError;
}

QCoro::Task<bool> restoreFromCacheOn(Parts parts) {
  auto& state = *parts.state;
  auto purge = PurgeMarker(parts.peers).completePending();
  if (!co_await std::move(purge)) co_return false;
  const quint64 g = state.generation();
  auto has = parts.peers.storage().hasTokens();
  const bool tokens = co_await std::move(has);
  if (g != state.generation()) co_return false;
  if (!tokens) {
    state.markInactive(g, QStringLiteral("fast-start:no-tokens"));
    co_return false;
  }
  // An ended session stays ended; no activation is asked for (and none refused).
  if (state.phase() == AuthSessionPhase::invalidated) co_return false;
  state.markStoredActive(g, QStringLiteral("fast-start:cache"));
  auto restore = parts.users->restore(g);
  co_await std::move(restore);
  if (!state.isActive(g)) {
    appLog(QStringLiteral("[auth-gen] restoreFromCache 期间代次已变(发起=%1,现=%2)—— 放弃快启缓存恢复")
               .arg(g).arg(state.generation()),
           LogLevel::warning);
    co_return false;
  }
  if (!state.user()) co_return false;
  state.setAuthState(AuthState::authenticated);
  co_return true;
}

}  // namespace

StoredSessionCheck::StoredSessionCheck(std::shared_ptr<AuthSessionState> state,
                                       std::shared_ptr<UserCache> users, AuthPeers peers)
    : parts_{std::move(state), std::move(users), std::move(peers)} {}

QCoro::Task<AuthInitResult> StoredSessionCheck::check() { return checkOn(parts_); }
QCoro::Task<bool> StoredSessionCheck::restoreFromCache() { return restoreFromCacheOn(parts_); }

}  // namespace quorvex
