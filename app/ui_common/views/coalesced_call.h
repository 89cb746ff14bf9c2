#pragma once
// A call run once on the next event-loop turn however often it is asked
// for before then: a page that several holders notify in one turn rebuilds
// once, and never inside the notification that asked.
//
//   CoalescedCall rebuildLater_{this, [this] { rebuild(); }};
//   watch = holder.listen([this](auto&, auto&) { rebuildLater_.request(); });
//
// The queued turn is dropped when the owner or the call goes first.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace quorvex {

class CoalescedCall {
 public:
  CoalescedCall(QObject* owner, std::function<void()> call);
  CoalescedCall(const CoalescedCall&) = delete;
  CoalescedCall& operator=(const CoalescedCall&) = delete;

  void request();
  bool pending() const { return state_->pending; }

 private:
  struct State {
    std::function<void()> call;
    bool pending = false;
  };
  QPointer<QObject> owner_;
  std::shared_ptr<State> state_;
};

}  // namespace quorvex
