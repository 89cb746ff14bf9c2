#include "api/cancel_token.h"

#include "api/api_errors.h"

namespace quorvex {

void CancelToken::cancel(const QString& reason) {
  auto state = state_;
  if (state->cancelled) return;
  state->cancelled = true;
  state->reason = reason;
  auto listeners = std::move(state->listeners);
  state->listeners.clear();
  for (auto& [id, fn] : listeners) fn();
}

int CancelToken::subscribe(std::function<void()> listener) {
  if (state_->cancelled) {
    listener();
    return 0;
  }
  int id = state_->nextId++;
  state_->listeners.emplace(id, std::move(listener));
  return id;
}

void CancelToken::unsubscribe(int id) { state_->listeners.erase(id); }

void CancelToken::throwIfCancelled(const QString& uri) const {
  if (state_->cancelled)
    throw TransportFailure(TransportFailureKind::cancelled, uri, QStringLiteral("cancelled"),
                           state_->reason);
}

}  // namespace quorvex
