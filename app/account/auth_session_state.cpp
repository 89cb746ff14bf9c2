/*
 * Keeps the session's generation and phase and publishes the user and AuthState to observers. A
 * session counts as active only while its generation is current and the phase is active, so either
 * a bump or an invalidation cuts off work started earlier. setCurrentUser also keeps the block
 * notice in step and may ask, through the hooks, for a configuration refresh.
 */
#include "account/auth_session_state.h"

#include <chrono>

#include "account/auth_peers.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

using auth_detail::boolText;

namespace {
constexpr qint64 kBusinessRefreshThrottleMs = 60'000;
}  // namespace

QString authSessionPhaseText(AuthSessionPhase p) {
  switch (p) {
    case AuthSessionPhase::unknown: return QStringLiteral("unknown");
    case AuthSessionPhase::active: return QStringLiteral("active");
    case AuthSessionPhase::invalidated: return QStringLiteral("invalidated");
  }
  return {};
}

AuthSessionState::AuthSessionState(std::shared_ptr<const AccountBoundaryHooks> hooks)
    : hooks_(std::move(hooks)) {}

quint64 AuthSessionState::bump(const QString& reason) {
  const quint64 old = generation_;
  generation_ = old + 1;
  appLog(QStringLiteral("[auth-gen] %1 → %2 (%3)").arg(old).arg(generation_).arg(reason));
  return old;
}

quint64 AuthSessionState::invalidateAndBump(const QString& reason) {
  phase_ = AuthSessionPhase::invalidated;
  return bump(reason);
}

void AuthSessionState::markEstablished(const QString& reason) {
  // The bump comes before activation, so no generation handed out earlier becomes active: from
  // generation 1 the new session runs as 2, and isActive(1) stays false.
  bump(reason);
  phase_ = AuthSessionPhase::active;
  appLog(QStringLiteral("[auth-gen] session active at generation %1 (%2)").arg(generation_).arg(reason));
}

bool AuthSessionState::markStoredActive(quint64 generation, const QString& reason) {
  // An invalidated phase is refused even at the current generation, so a slow stored-session check
  // cannot revive a session that ended meanwhile. Repeating the call on an active session just
  // answers true.
  if (generation == generation_ && phase_ != AuthSessionPhase::invalidated) {
    if (phase_ != AuthSessionPhase::active) {
      phase_ = AuthSessionPhase::active;
      appLog(QStringLiteral("[auth-gen] stored session active at generation %1 (%2)").arg(generation).arg(reason));
    }
    return true;
  }
  appLog(QStringLiteral("[auth-gen] stored session activation rejected (expected=%1,current=%2,phase=%3,reason=%4)")
             .arg(generation).arg(generation_).arg(authSessionPhaseText(phase_), reason),
         LogLevel::warning);
  return false;
}

void AuthSessionState::markInactive(quint64 generation, const QString& reason) {
  if (generation != generation_ || phase_ == AuthSessionPhase::invalidated) return;
  phase_ = AuthSessionPhase::invalidated;
  appLog(QStringLiteral("[auth-gen] session inactive at generation %1 (%2)").arg(generation).arg(reason));
}

QString AuthSessionState::describeForLog(const QString& where, quint64 generation) const {
  return QStringLiteral(" where=%1 gen=%2→%3 active=%4")
      .arg(where).arg(generation).arg(generation_).arg(boolText(isPhaseActive()));
}

void AuthSessionState::onAuthStateChanged(std::function<void(AuthState)> listener) {
  listeners_.push_back(std::move(listener));
}

void AuthSessionState::setAuthState(AuthState s) {
  if (s == AuthState::authenticated) sessionExpired_ = false;
  authState_ = s;
  // Iterates over a copy, since a listener may register another one and make the vector
  // reallocate; the newcomer first hears the next change.
  auto listening = listeners_;
  for (auto& l : listening) l(s);
}

void AuthSessionState::publishSignedOut() {
  // The user goes first, so listeners hearing unauthenticated no longer find the old account.
  setCurrentUser(std::nullopt);
  setAuthState(AuthState::unauthenticated);
}

void AuthSessionState::setCurrentUser(std::optional<UserInfo> next) {
  std::optional<UserInfo> previous = user_.value();
  // Observers of user_ run inside this assignment, when the block notice still belongs to the
  // previous user.
  user_ = next;
  if (!next) {
    blockNotice_.set(std::nullopt);
    // Forgets the throttle, so the next account's first change is not held back by this one's.
    lastBusinessRefreshMs_.reset();
    return;
  }
  blockNotice_.set(next->blockReason());
  if (!previous || authState_.value() != AuthState::authenticated ||
      !isBusinessChange(*previous, *next))
    return;
  const QString description = describeBusinessChange(*previous, *next);
  appLog("[auth] business-change detected: " + description);
  const qint64 now = appClock().monotonicMs();
  // After a refresh at 100000 ms, a change at 130000 is throttled (30000 < 60000), while one at
  // 160000 goes through.
  if (lastBusinessRefreshMs_ && now - *lastBusinessRefreshMs_ < kBusinessRefreshThrottleMs) {
    appLog("[auth] business-change config refresh throttled");
    return;
  }
  // Stamped before the hook runs, so a refresh that throws uses up the minute too.
  lastBusinessRefreshMs_ = now;
  appLog("[auth] business-change config refresh triggered");
  if (hooks_->businessChangeRefresh) {
    try {
      hooks_->businessChangeRefresh(description);
    } catch (...) {
      appLog("[auth] business-change refresh failed: " + describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
}

}  // namespace quorvex
