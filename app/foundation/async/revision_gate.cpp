/*
 * Turns a throttle's choice between running now and running later into a yes or no answer. admit()
 * raises a flag and calls the throttle; the callback either runs inside that call and marks the
 * announcement admitted, or runs after it and hands over what was held. Both sides meet in a
 * shared State that the callback knows only weakly, so replacing State cuts off a run still
 * pending.
 */
#include "foundation/async/revision_gate.h"

#include <optional>

#include "foundation/logging/app_log.h"

namespace quorvex {

struct RevisionGate::State {
  QString tag;
  std::chrono::milliseconds interval{0};
  bool admitting = false;
  bool admitted = false;
  std::optional<qint64> held;
  std::function<void(qint64)> later;
  std::optional<qint64> lastAnnounced;
  int risesInInterval = 0;
  bool noiseTold = false;

  void noteAnnouncement(qint64 revision) {
    // The first announcement is only a baseline: after 5 is admitted, 6, 7 and 8 inside the
    // interval make three rises, so the line is logged at 8.
    if (lastAnnounced && revision > *lastAnnounced) ++risesInInterval;
    if (!lastAnnounced || revision > *lastAnnounced) lastAnnounced = revision;
    if (noiseTold || risesInInterval < kNoiseRises) return;
    noiseTold = true;
    appLog(tag + QStringLiteral("announced revision rises on every answer (%1 times within %2 s, now %3): "
                                "taken as noise, fetched at most once every %2 s")
                     .arg(risesInInterval)
                     .arg(interval.count() / 1000)
                     .arg(revision),
           LogLevel::warning);
  }
};

RevisionGate::RevisionGate(QString tag, std::chrono::milliseconds interval, Clock* clock)
    : tag_(std::move(tag)), interval_(interval), clock_(clock) {
  rebuild();
}

RevisionGate::~RevisionGate() = default;

void RevisionGate::rebuild() {
  state_ = std::make_shared<State>();
  state_->tag = tag_;
  state_->interval = interval_;
  throttle_ = std::make_unique<Throttle>(interval_, true, clock_);
}

bool RevisionGate::admit(qint64 revision, std::function<void(qint64)> later) {
  std::shared_ptr<State> state = state_;
  state->noteAnnouncement(revision);
  state->admitting = true;
  state->admitted = false;
  // Runs at once when no interval is open, else once it ends (the latest
  // call's copy); each run opens the next interval.
  throttle_->call([weak = std::weak_ptr(state)] {
    auto s = weak.lock();
    if (!s) return;
    s->risesInInterval = 0;
    if (s->admitting) {
      s->admitted = true;
      return;
    }
    // Emptied before the call, because later may call admit() again and store a new revision and
    // callback here.
    const std::optional<qint64> held = std::exchange(s->held, std::nullopt);
    auto later = std::move(s->later);
    s->later = nullptr;
    if (held && later) later(*held);
  });
  state->admitting = false;
  if (state->admitted) return true;
  // With 7 held, a 6 leaves 7 in place, yet its callback still replaces the earlier one.
  if (!state->held || revision > *state->held) state->held = revision;
  state->later = std::move(later);
  return false;
}

void RevisionGate::reset() { rebuild(); }

bool RevisionGate::holding() const { return state_->held.has_value(); }

void RevisionGate::setInterval(std::chrono::milliseconds interval) {
  interval_ = interval;
  rebuild();
}

}  // namespace quorvex
