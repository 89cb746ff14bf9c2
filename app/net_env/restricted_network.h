#pragma once
// Tells when the network the machine is on may restrict proxy traffic (a
// campus, company or public network): a lasting restriction, not a passing
// fault. Two no-usable-line events within 180 s while the service is out of
// reach, the core connected, a network present, no trusted Wi-Fi pause and
// no critical blocker make it suspect; 120 s later, with the evidence still
// fresh, `bannerArmed` turns true. Any sign of health clears it.
//
//   RestrictedNetworkDetector detector(ports, appClock());
//   detector.start(state, derived);
//   detector.bannerArmed.subscribe([](bool armed) { ... });
#include <QDateTime>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/observable_value.h"
#include "platform/network_state.h"
#include "state/state_holder.h"
#include "foundation/port_audit.h"

namespace quorvex {

class Clock;
class DerivedState;
class StateContainer;
class AppContext;
class Timer;

struct RestrictedNetworkPorts {
  // The region failover's no-usable-line time, and a call on each new
  // value (one event each) while the handle is held.
  std::function<std::optional<QDateTime>()> lastNoCandidateAt;
  std::function<ListenHandle(std::function<void()>)> listenNoCandidate;
  // The service client's last success and last failure for lack of reach.
  std::function<std::optional<QDateTime>()> lastSuccessAt;
  std::function<std::optional<QDateTime>()> lastFailureAt;
  // Calls back on every success of the service client.
  std::function<ListenHandle(std::function<void()>)> listenApiSuccess;
  ObservableValue<NetworkKinds>* network = nullptr;
  // Whether the last environment scan found a critical blocker.
  std::function<bool()> criticalBlockerFound;
  // A fresh environment scan ("manual").
  std::function<void()> scanManually;
  QV_PORTS(lastNoCandidateAt, listenNoCandidate, lastSuccessAt, lastFailureAt, listenApiSuccess, criticalBlockerFound, scanManually)
};

class RestrictedNetworkDetector {
 public:
  static constexpr std::chrono::milliseconds kEventWindow{180000};
  static constexpr std::chrono::milliseconds kConfirmAfter{120000};
  static constexpr std::chrono::milliseconds kSuccessFresh{30000};

  RestrictedNetworkDetector(RestrictedNetworkPorts ports, Clock& clock);
  ~RestrictedNetworkDetector();
  RestrictedNetworkDetector(const RestrictedNetworkDetector&) = delete;
  RestrictedNetworkDetector& operator=(const RestrictedNetworkDetector&) = delete;

  void start(StateContainer& state, DerivedState& derived);
  void stop();
  bool started() const { return state_ != nullptr; }
  bool suspect() const { return suspectSinceMs_.has_value(); }

  ObservableValue<bool> bannerArmed{false};

 private:
  bool preconditionsHold();
  void onNoCandidate();
  void onApiSuccess();
  void confirm();
  void armConfirmation(std::chrono::milliseconds after);
  void clear(const QString& reason);
  void setArmed(bool armed);
  qint64 now() const;
  bool within(const std::optional<QDateTime>& at, std::chrono::milliseconds span) const;

  RestrictedNetworkPorts ports_;
  Clock& clock_;
  StateContainer* state_ = nullptr;
  DerivedState* derived_ = nullptr;
  std::optional<qint64> suspectSinceMs_;
  std::unique_ptr<Timer> confirmTimer_;
  QList<qint64> noCandidateEvents_;
  bool hasNetwork_ = true;
  ListenHandle noCandidateListener_;
  int networkListener_ = 0;
  ListenHandle apiSuccessListener_;
  ListenHandle coreStatusListener_;
  ListenHandle suspendListener_;
};

// The detector's inputs over the running client: the failover's
// no-candidate moments (while the lines stand), the service client's
// successes and failures, the network's kinds from `source`, and the
// environment scan's critical findings and manual scan.
RestrictedNetworkPorts restrictedPortsOf(AppContext& context, NetworkStateSource& source);

}  // namespace quorvex
