#pragma once
// What the client does when the network changes: the local address is
// looked up again, the public address is checked again unless only the
// client's own tunnel came or went, the clock-skew check runs 10 s after
// the last change, and a return from no network asks the start-up
// recovery to try again.
//
//   NetworkChangeListener listener(source, ports, appClock());
//   listener.start();          // the first report only records the state
#include <QCoroTask>
#include <functional>
#include <memory>

#include "platform/network_state.h"

namespace quorvex {

class Clock;
class Timer;

// Did the network just come back? Connected is any kind other than none.
class OnlineTransitionTracker {
 public:
  // True exactly when the last record was not connected and this one is.
  bool record(const NetworkKinds& kinds) {
    const bool connected = hasNetwork(kinds);
    const bool back = !connected_ && connected;
    connected_ = connected;
    return back;
  }
  bool connected() const { return connected_; }

 private:
  bool connected_ = false;
};

// One check 10 s after the last schedule; a newer schedule replaces a
// pending one. The check itself keeps its at-most-once rule.
class ClockSkewNoticeChecker {
 public:
  static constexpr std::chrono::milliseconds kDelay{10000};
  ClockSkewNoticeChecker(Clock& clock, std::function<void()> check);
  ~ClockSkewNoticeChecker();
  void schedule();
  bool pending() const;

 private:
  std::function<void()> check_;
  std::unique_ptr<Timer> timer_;
};

struct NetworkChangePorts {
  std::function<void()> refreshLocalAddress;
  // checkIpNumProvider + 1.
  std::function<void()> recheckPublicAddress;
  // The service client's clock-skew check (it shows its own notice).
  std::function<void()> checkClockSkew;
  std::function<bool()> controllerAttached;
  std::function<QCoro::Task<>()> onNetworkRecovered;
};

class NetworkChangeListener {
 public:
  NetworkChangeListener(NetworkStateSource& source, NetworkChangePorts ports, Clock& clock);
  ~NetworkChangeListener();
  NetworkChangeListener(const NetworkChangeListener&) = delete;
  NetworkChangeListener& operator=(const NetworkChangeListener&) = delete;

  // Subscribes and starts the source; idempotent.
  void start();
  bool listening() const { return subscription_ != 0; }
  // One report of the source.
  void onKinds(const NetworkKinds& kinds);

 private:
  NetworkStateSource& source_;
  NetworkChangePorts ports_;
  ClockSkewNoticeChecker skew_;
  OnlineTransitionTracker online_;
  bool seen_ = false;
  bool vpn_ = false;
  int subscription_ = 0;
};

}  // namespace quorvex
