#pragma once
// A value shown at most about once a second: a change a second or more
// after the last one shown shows at once, earlier ones wait for the rest of
// that second, and only the last of them is shown. A source that changes
// once a second is shown as it comes, with no timer of its own.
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
  // A once-a-second source arrives a little early or late; within this
  // much of the interval it still counts as a quiet second.
  static constexpr std::chrono::milliseconds kCadenceSlack{100};

  explicit ThrottledValue(Apply apply, Clock* clock = nullptr)
      : apply_(std::move(apply)), clock_(clock ? clock : &appClock()) {}

  // The view follows another holder: the timer stops, a remembered value is
  // dropped and the new holder's value is shown.
  void reset(const T& value) {
    timer_.reset();
    pending_.reset();
    lastShownMs_.reset();
    apply_(value);
  }

  // The holder notified.
  void notify(const T& value) {
    if (timerRunning()) {
      pending_ = value;
      return;
    }
    const qint64 now = clock_->monotonicMs();
    const qint64 quietFrom = lastShownMs_ ? *lastShownMs_ + (kInterval - kCadenceSlack).count() : now;
    if (now >= quietFrom) {
      show(value, now);
      return;
    }
    pending_ = value;
    startTimer(std::chrono::milliseconds(*lastShownMs_ + kInterval.count() - now));
  }

  bool timerRunning() const { return timer_ && timer_->isActive(); }

 private:
  void show(const T& value, qint64 now) {
    lastShownMs_ = now;
    apply_(value);
  }
  void startTimer(std::chrono::milliseconds in) {
    if (!timer_) {
      timer_ = clock_->createTimer();
      timer_->setSingleShot(true);
      timer_->setCallback([this] { fire(); });
    }
    timer_->start(in);
  }
  void fire() {
    if (!pending_) return;
    const T value = std::move(*pending_);
    pending_.reset();
    show(value, clock_->monotonicMs());
  }

  Apply apply_;
  Clock* clock_;
  std::unique_ptr<Timer> timer_;
  std::optional<T> pending_;
  std::optional<qint64> lastShownMs_;
};

}  // namespace quorvex
