#pragma once
// The traffic history in the running client: the sampler built with its
// ports (folder and key, proxy state, the connections sampler's shared
// fetch, the single-instance lock's authority) and following the signed-in
// account: a sign-in starts its session, a sign-out stops it.
//
//   traffic_ = composeTraffic(context, controller_, connections_);
//   purgePorts.purgeTrafficSamples = traffic_->purge;   // the account cleaner
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace quorvex {

class AppContext;
class AppController;
struct AccountScreenPorts;
class ConnectionsSampler;
class TrafficSampler;

struct TrafficComposition {
  TrafficComposition();
  ~TrafficComposition();
  TrafficComposition(const TrafficComposition&) = delete;
  TrafficComposition& operator=(const TrafficComposition&) = delete;

  std::shared_ptr<TrafficSampler> sampler;
  // The sign-out step: ends the session, its unsaved history goes to a
  // final flush; never throws. Idempotent, so an ordered sign-out may call
  // it besides the account follower.
  std::function<void()> stop;
  // The account cleaner's step: true when the purge was verified.
  std::function<QCoro::Task<bool>()> purge;
  // Keeps the account follower alive; it goes quiet with this object.
  std::shared_ptr<void> follower;
};

// Built once the controller exists; the state's proxy flag and the shared
// fetch are read through weak handles, so either may go first.
std::unique_ptr<TrafficComposition> composeTraffic(AppContext& context,
                                                   std::weak_ptr<AppController> controller,
                                                   std::weak_ptr<ConnectionsSampler> connections);

// The account page's "流量来源诊断": the diagnosis page over the sampler,
// saving its report through the file chooser.
void addTrafficAccountEntries(AppContext& context, std::weak_ptr<TrafficSampler> sampler,
                              std::weak_ptr<AppController> controller);

}  // namespace quorvex
