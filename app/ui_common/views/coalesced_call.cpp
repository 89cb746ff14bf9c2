#include "ui_common/views/coalesced_call.h"

#include <QMetaObject>
#include <utility>

namespace quorvex {

CoalescedCall::CoalescedCall(QObject* owner, std::function<void()> call)
    : owner_(owner), state_(std::make_shared<State>()) {
  state_->call = std::move(call);
}

void CoalescedCall::request() {
  if (state_->pending || !owner_) return;
  state_->pending = true;
  // The owner as context drops the turn with the owner; the weak state
  // drops it with this object.
  QMetaObject::invokeMethod(
      owner_.data(),
      [weak = std::weak_ptr<State>(state_)] {
        const std::shared_ptr<State> state = weak.lock();
        if (!state) return;
        state->pending = false;
        // `state` keeps the call alive should it destroy its owner.
        state->call();
      },
      Qt::QueuedConnection);
}

}  // namespace quorvex
