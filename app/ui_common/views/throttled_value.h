#pragma once
// A value shown at most once a second: the first change after a quiet
// second shows at once, later ones wait for the timer, and only the last of
// them is shown when it fires.
//
//   ThrottledValue<Traffic> shown([label](const Traffic& t) { label->setText(t.toText()); });
//   shown.reset(holder.value());                      // a new holder
//   watch = holder.listen([&](auto&, auto& next) { shown.notify(next); });
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "foundation/async/clock.h"

namespace quorvex {

template <class T>
class ThrottledValue {
 public:
  using Apply = std::function<void(const T&)>;
  static constexpr std::chrono::milliseconds kInterval{1000};

  explicit ThrottledValue(Apply apply, Clock* clock = nullptr)
      : apply_(std::move(apply)), clock_(clock ? clock : &appClock()) {}

  // The view follows another holder: the timer stops, a remembered value is
  // dropped and the new holder's value is shown.
  void reset(const T& value) {
    timer_.reset();
    pending_.reset();
    apply_(value);
  }

  // The holder notified.
  void notify(const T& value) {
    if (timer_ && timer_->isActive()) {
      pending_ = value;
      return;
    }
    apply_(value);
    startTimer();
  }

  bool timerRunning() const { return timer_ && timer_->isActive(); }

 private:
  void startTimer() {
    if (!timer_) {
      timer_ = clock_->createTimer();
      timer_->setCallback([this] { fire(); });
    }
    timer_->start(kInterval);
  }
  void fire() {
    if (!pending_) return;  // quiet: the timer stays stopped
    const T value = std::move(*pending_);
    pending_.reset();
    apply_(value);
    startTimer();
  }

  Apply apply_;
  Clock* clock_;
  std::unique_ptr<Timer> timer_;
  std::optional<T> pending_;
};

}  // namespace quorvex
