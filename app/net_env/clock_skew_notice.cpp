/*
 * Puts off a clock check until requests have paused for kDelay. Each schedule() restarts the same
 * timer, so only the last request of a burst counts.
 */
#include "net_env/clock_skew_notice.h"
#include "foundation/logging/app_log.h"
#include "foundation/async/failure.h"

#include "api/api_client.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"

namespace quorvex {

ClockSkewNoticeChecker::ClockSkewNoticeChecker(AppContext& context)
    : clock_(&context.service<ClockService>().clock()) {
  ApiClient* api = &context.service<ApiClient>();
  // The raw pointer is kept for later, so the client must outlive any check still pending.
  check_ = [api] { api->clockSkewNotice(); };
}

ClockSkewNoticeChecker::ClockSkewNoticeChecker(Clock* clock, std::function<void()> check)
    : clock_(clock), check_(std::move(check)) {}

// Defined here because destroying the unique_ptr needs the complete Timer, which the header only
// forward-declares.
ClockSkewNoticeChecker::~ClockSkewNoticeChecker() = default;

void ClockSkewNoticeChecker::schedule() {
  if (!timer_) {
    timer_ = (clock_ ? *clock_ : appClock()).createTimer();
    timer_->setCallback([this] {
      // The check fails quietly: the notice simply stays unshown.
      try {
        if (check_) check_();
      } catch (...) {
        appLog(QStringLiteral("[clock-skew] check failed: ") + describeException(std::current_exception()), LogLevel::warning);
      }
    });
  }
  timer_->start(kDelay);
}

bool ClockSkewNoticeChecker::pending() const {
  return timer_ && timer_->isActive();
}

}  // namespace quorvex
