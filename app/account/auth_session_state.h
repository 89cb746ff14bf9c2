#pragma once
// The signed-in session as the rest of the client sees it: the
// authentication generation and session phase, the published AuthState and
// user, and the block notice. Every other part of the sign-in service reads
// and moves the session through this one.
#include <QProperty>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "account/account_boundary.h"
#include "account/block_notice.h"
#include "account/user_info.h"
#include "models/enums/service_enums.h"

namespace quorvex {

enum class AuthSessionPhase { unknown, active, invalidated };

QString authSessionPhaseText(AuthSessionPhase phase);

class AuthSessionState {
 public:
  explicit AuthSessionState(std::shared_ptr<const AccountBoundaryHooks> hooks);

  // --- generation and phase ---
  quint64 generation() const { return generation_; }
  AuthSessionPhase phase() const { return phase_; }
  void setPhase(AuthSessionPhase phase) { phase_ = phase; }
  bool isActive(quint64 generation) const {
    return generation == generation_ && phase_ == AuthSessionPhase::active;
  }
  bool isPhaseActive() const { return phase_ == AuthSessionPhase::active; }
  // Answers the generation before the bump.
  quint64 bump(const QString& reason);
  quint64 invalidateAndBump(const QString& reason);
  void markEstablished(const QString& reason);
  bool markStoredActive(quint64 generation, const QString& reason);
  void markInactive(quint64 generation, const QString& reason);
  QString describeForLog(const QString& where, quint64 generation) const;

  // --- published state ---
  AuthState authState() const { return authState_.value(); }
  QBindable<AuthState> bindableAuthState() { return &authState_; }
  const std::optional<UserInfo>& user() const { return user_.value(); }
  QBindable<std::optional<UserInfo>> bindableUser() { return &user_; }
  void onAuthStateChanged(std::function<void(AuthState)> listener);
  void setAuthState(AuthState state);
  // A business change of the signed-in user asks for a configuration
  // refresh, at most once a minute.
  void setCurrentUser(std::optional<UserInfo> next);
  void publishSignedOut();
  // Set when the service ended the session (the refresh was refused), so
  // the sign-in page can say why the user is there; taken once.
  void noteSessionExpired() { sessionExpired_ = true; }
  bool takeSessionExpired() { return std::exchange(sessionExpired_, false); }
  BlockNotice& blockNotice() { return blockNotice_; }
  const BlockNotice& blockNotice() const { return blockNotice_; }

 private:
  std::shared_ptr<const AccountBoundaryHooks> hooks_;
  quint64 generation_ = 1;
  AuthSessionPhase phase_ = AuthSessionPhase::unknown;
  QProperty<AuthState> authState_{AuthState::unknown};
  QProperty<std::optional<UserInfo>> user_;
  BlockNotice blockNotice_;
  std::vector<std::function<void(AuthState)>> listeners_;
  std::optional<qint64> lastBusinessRefreshMs_;
  bool sessionExpired_ = false;
};

}  // namespace quorvex
