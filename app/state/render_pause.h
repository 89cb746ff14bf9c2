#pragma once
// The window's periodic refresh stops five seconds after the window is
// hidden and starts again as soon as it is shown.
//
//   RenderPause pause(throttle, {.pause = stopFrames, .resume = restartFrames});
//   controller->windowHidden();   // pause in 5 s unless shown again
//   controller->windowShown();    // resumeRendering()
#include <chrono>
#include <functional>

#include "foundation/port_audit.h"
#include "state/update_tasks.h"

namespace quorvex {

struct RenderHooks {
  // Stops what redraws the window on its own (frame callbacks, timers).
  std::function<void()> pause;
  // Puts it back and asks for a new frame.
  std::function<void()> resume;
  QV_PORTS(pause, resume)
};

class RenderPause {
 public:
  static constexpr std::chrono::milliseconds kDelay{5000};

  RenderPause(KeyedThrottle& throttle, RenderHooks hooks)
      : throttle_(throttle), hooks_(std::move(hooks)) {}
  ~RenderPause() { throttle_.cancel(FunctionTag::renderPause); }
  RenderPause(const RenderPause&) = delete;
  RenderPause& operator=(const RenderPause&) = delete;

  // The window was hidden: the pause comes after kDelay.
  void windowHidden();
  // Cancels a pending pause; undoes a pause that took effect.
  void resumeRendering();
  bool paused() const { return paused_; }

 private:
  void pause();

  KeyedThrottle& throttle_;
  RenderHooks hooks_;
  bool paused_ = false;
};

}  // namespace quorvex
