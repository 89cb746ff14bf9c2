#pragma once
// A cheap call to a connected core on a short budget, every few seconds:
// the answer waits of the other calls are long (minutes), so without it a
// core that stops answering (hung, stopped) goes unnoticed. Each probe's
// outcome lands in the link's call health like any call; three failures of
// the last five mark the link degraded.
#include <chrono>
#include <functional>
#include <memory>

#include "foundation/async/clock.h"

namespace quorvex {

class CoreConnection;

inline constexpr std::chrono::milliseconds kLivenessInterval{3'000};
inline constexpr std::chrono::milliseconds kLivenessAnswerBudget{2'000};
// After a probe without an answer the next one goes soon: three misses in a
// row mark the link within seconds, not a quarter of a minute.
inline constexpr std::chrono::milliseconds kLivenessRetryInterval{500};

class CoreLiveness {
 public:
  // `wanted` says whether to probe now (the core is connected).
  CoreLiveness(std::weak_ptr<CoreConnection> connection, std::function<bool()> wanted,
               Clock& clock);
  ~CoreLiveness();
  CoreLiveness(const CoreLiveness&) = delete;
  CoreLiveness& operator=(const CoreLiveness&) = delete;

  void start();
  void stop();
  int probesSent() const { return state_->sent; }

 public:
  struct State {
    std::weak_ptr<CoreConnection> connection;
    std::function<bool()> wanted;
    Clock* clock = nullptr;
    bool inFlight = false;
    int sent = 0;
    std::unique_ptr<Timer> retry;
  };

 private:
  static void tick(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
  std::unique_ptr<Timer> timer_;
};

}  // namespace quorvex
