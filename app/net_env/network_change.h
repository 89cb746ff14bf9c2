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

#include "net_env/clock_skew_notice.h"
#include "platform/network_state.h"
#include "foundation/port_audit.h"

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

struct NetworkChangePorts {
  std::function<void()> refreshLocalAddress;
  // checkIpNumProvider + 1.
  std::function<void()> recheckPublicAddress;
  // The service client's clock-skew check (it shows its own notice).
  std::function<void()> checkClockSkew;
  std::function<bool()> controllerAttached;
  std::function<QCoro::Task<>()> onNetworkRecovered;
  // Optional: every change after the first report (the failover's trigger).
  std::function<void()> connectivityChanged;
  QV_PORTS(refreshLocalAddress, recheckPublicAddress, checkClockSkew, controllerAttached, onNetworkRecovered, connectivityChanged)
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
