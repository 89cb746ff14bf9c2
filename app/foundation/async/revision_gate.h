#pragma once
// Fetches that a peer's announcement starts (an answer naming a newer
// revision of something): at most one per interval, so a revision that
// rises on every answer cannot keep the client fetching.
//
//   RevisionGate gate_{"[Messages] ", RevisionGate::kAnnouncedFetchInterval, clock};
//   if (gate_.admit(revision, [this](qint64 held) { fetchIfNewer(held); }))
//     fetch(revision);                 // the interval starts now
//
// An announcement inside the interval is held (the highest wins) and handed
// to its `later` once the interval ends; that run opens the next interval.
// A fetch in flight is the caller's to join: what it brings is compared
// with the held revision when `later` runs. A revision that rose several
// times within one interval is logged once as noise.
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>

#include "foundation/async/clock.h"
#include "foundation/async/debounce.h"

namespace quorvex {

class RevisionGate {
 public:
  // Rises within one interval that make a revision noise.
  static constexpr int kNoiseRises = 3;
  // The interval of the service's announcements.
  static constexpr std::chrono::milliseconds kAnnouncedFetchInterval{60000};

  // `tag` starts the noise line ("[PolicyRefreshCoordinator] "); appClock()
  // unless a clock is given.
  RevisionGate(QString tag, std::chrono::milliseconds interval, Clock* clock = nullptr);
  ~RevisionGate();
  RevisionGate(const RevisionGate&) = delete;
  RevisionGate& operator=(const RevisionGate&) = delete;

  // True: fetch `revision` now. False: held for `later` (the latest given
  // is the one called).
  bool admit(qint64 revision, std::function<void(qint64 held)> later);
  // A session ends: what is held goes, the next announcement fetches at
  // once, and noise is told again.
  void reset();
  bool holding() const;
  std::chrono::milliseconds interval() const { return interval_; }
  // Takes effect from the next interval.
  void setInterval(std::chrono::milliseconds interval);

  struct State;

 private:
  void rebuild();
  QString tag_;
  std::chrono::milliseconds interval_;
  Clock* clock_;
  std::shared_ptr<State> state_;
  std::unique_ptr<Throttle> throttle_;
};

}  // namespace quorvex
