#pragma once
// When to ask the service client whether this machine's clock is far off:
// 10 s after the last request, so a burst of network changes asks once.
// The service client decides whether there is something to say (at most
// once a run) and tells its notice hook.
//
//   context.service<ClockSkewNoticeChecker>().schedule();
#include <chrono>
#include <functional>
#include <memory>

namespace quorvex {

class AppContext;
class Clock;
class Timer;

class ClockSkewNoticeChecker {
 public:
  static constexpr std::chrono::milliseconds kDelay{10000};

  explicit ClockSkewNoticeChecker(AppContext& context);
  ClockSkewNoticeChecker(Clock* clock, std::function<void()> check);
  ~ClockSkewNoticeChecker();

  // Replaces a pending check with one 10 s from now.
  void schedule();
  bool pending() const;

 private:
  Clock* clock_;
  std::function<void()> check_;
  std::unique_ptr<Timer> timer_;
};

}  // namespace quorvex
