#pragma once
// Keeps the traffic sampler on the signed-in account: a sign-in starts the
// account's session once the recording preference is read, a sign-out or
// a session gone stops it. The composition calls follow() at every change
// of the session; what it needs of the session comes through the ports.
//
//   auto follower = std::make_shared<TrafficAccountFollower>(sampler, preference, ports);
//   follower->follow();   // now, and whenever the session changes
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "foundation/port_audit.h"

namespace quorvex {

class TrafficRecordingPreference;
class TrafficSampler;

struct TrafficSessionPorts {
  // The signed-in account's id; -1 while nobody is signed in.
  std::function<qint64()> signedInAccount;
  // Moves at every change of the session.
  std::function<quint64()> sessionGeneration;
  QV_PORTS(signedInAccount, sessionGeneration)
};

class TrafficAccountFollower : public std::enable_shared_from_this<TrafficAccountFollower> {
 public:
  // The preference outlives the follower (a service of the context).
  TrafficAccountFollower(std::weak_ptr<TrafficSampler> sampler, TrafficRecordingPreference& preference,
                         TrafficSessionPorts session);

  // Starts, keeps or stops the sampler's session for the account signed in
  // now. Create with std::make_shared: a start holds the follower weakly.
  void follow();

 private:
  static QCoro::Task<> startFor(std::weak_ptr<TrafficAccountFollower> weak, qint64 account);

  std::weak_ptr<TrafficSampler> sampler_;
  TrafficRecordingPreference* preference_;
  TrafficSessionPorts session_;
  // The account a start is reading the preference for.
  qint64 starting_ = -1;
};

// Ends the sampler's session if it runs, its unsaved history going to a
// final flush; a failure is logged, never thrown.
void stopSamplingQuietly(const std::weak_ptr<TrafficSampler>& sampler);

}  // namespace quorvex
