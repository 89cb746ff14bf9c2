/*
 * Watches the published user and AuthState and reports payment results through the ports. A change
 * does not run a check directly but queues one on the event loop, where runCheck compares the
 * current user and block notice with the baseline taken at attach. The callbacks hold the state
 * weakly, so those that come after the observer is gone do nothing.
 */
#include "account/entitlement_observer.h"

#include <QMetaObject>
#include <QCoreApplication>

#include "account/auth_service.h"

namespace quorvex {

struct EntitlementObserver::State {
  AuthService* auth = nullptr;
  EntitlementPorts ports;
  bool attached = false;
  bool scheduled = false;
  std::optional<UserInfo> baseline;
  std::optional<QPropertyNotifier> userNotifier;
};

namespace {

void publish(EntitlementObserver::State& s, PaymentConfirmStatus outcome, const char* reason) {
  if (s.ports.publish) s.ports.publish(outcome, QString::fromLatin1(reason));
}

// One gain is enough and losses are ignored: an earlier plan end with a larger transfer total
// still counts as grown.
bool grew(const UserInfo& base, const UserInfo& now) {
  return now.planExpire > base.planExpire || now.userClass > base.userClass ||
         now.transferTotal > base.transferTotal || (!base.hasBought && now.hasBought);
}

void runCheck(EntitlementObserver::State& s) {
  const auto& user = s.auth->currentUser();
  if (s.auth->authState() != AuthState::authenticated || !user) {
    publish(s, PaymentConfirmStatus::idle, "auth-boundary");
    return;
  }
  // Another account's user says nothing about this payment. Without a baseline, as after attaching
  // while signed out, the test is skipped.
  if (s.baseline && s.baseline->id != user->id) {
    publish(s, PaymentConfirmStatus::idle, "auth-boundary");
    return;
  }
  const PaymentConfirmStatus outcome = s.ports.currentOutcome ? s.ports.currentOutcome() : PaymentConfirmStatus::idle;
  if (outcome == PaymentConfirmStatus::checking) {
    const bool blocked = s.auth->blockNotice().has_value();
    // Needs both sources to agree: no notice in the service and no block in the view. An unset
    // viewShowsBlock counts as no block.
    if (!blocked && !(s.ports.viewShowsBlock && s.ports.viewShowsBlock())) {
      publish(s, PaymentConfirmStatus::updated, "observed-updated");
      return;
    }
    if (blocked && s.baseline && grew(*s.baseline, *user)) {
      publish(s, PaymentConfirmStatus::entitlementUpdatedStillBlocked, "observed-entitlement-updated");
      return;
    }
  }
  if (outcome != PaymentConfirmStatus::idle && s.ports.resultObsolete && s.ports.resultObsolete())
    publish(s, PaymentConfirmStatus::idle, "result-obsolete");
}

void schedule(const std::shared_ptr<EntitlementObserver::State>& s) {
  // Several changes in one turn, such as user and AuthState at sign-out, give a single check,
  // which runs after both are set.
  if (s->scheduled) return;
  s->scheduled = true;
  std::weak_ptr<EntitlementObserver::State> weak = s;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak] {
        auto state = weak.lock();
        if (!state) return;
        // Cleared first, so a change caused by publishing can queue another check.
        state->scheduled = false;
        runCheck(*state);
      },
      Qt::QueuedConnection);
}

}  // namespace

EntitlementObserver::EntitlementObserver(AuthService& auth, EntitlementPorts ports)
    : state_(std::make_shared<State>()) {
  state_->auth = &auth;
  state_->ports = std::move(ports);
}

// Ends the user notifications. The AuthState listener stays registered and does nothing once its
// weak pointer fails to lock.
EntitlementObserver::~EntitlementObserver() { state_->userNotifier.reset(); }

void EntitlementObserver::attach() {
  if (state_->attached) return;
  state_->attached = true;
  // Taken once and not moved by later updates, so growth adds up from here.
  state_->baseline = state_->auth->currentUser();
  std::weak_ptr<State> weak = state_;
  state_->userNotifier = state_->auth->bindableCurrentUser().addNotifier([weak] {
    if (auto s = weak.lock()) schedule(s);
  });
  state_->auth->onAuthStateChanged([weak](AuthState) {
    if (auto s = weak.lock()) schedule(s);
  });
}

void EntitlementObserver::check() { runCheck(*state_); }

void EntitlementObserver::scheduleCheck() {
  if (state_->attached) schedule(state_);
}

const std::optional<UserInfo>& EntitlementObserver::baseline() const { return state_->baseline; }

}  // namespace quorvex
