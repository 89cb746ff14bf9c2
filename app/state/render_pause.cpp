/*
 * Schedules the pause through the shared throttle; the paused_ flag keeps the pause and resume
 * hooks strictly alternating.
 */
#include "state/render_pause.h"

#include "foundation/logging/app_log.h"

namespace quorvex {

void RenderPause::windowHidden() {
  // Clears a pending or active pause first, so the delay counts from the latest hide.
  resumeRendering();
  throttle_.call(
      FunctionTag::renderPause, [this] { pause(); }, false, kDelay);
}

void RenderPause::pause() {
  if (paused_) return;
  paused_ = true;
  if (hooks_.pause) hooks_.pause();
  appLog(QStringLiteral("pause"));
}

void RenderPause::resumeRendering() {
  throttle_.cancel(FunctionTag::renderPause);
  if (!paused_) return;
  paused_ = false;
  if (hooks_.resume) hooks_.resume();
  appLog(QStringLiteral("resume"));
}

}  // namespace quorvex
