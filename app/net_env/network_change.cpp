/*
 * Turns the network source's reports into calls on the ports. The first report only fills the
 * baseline (vpn_, online_); each later one goes through onKinds, which compares it with that
 * baseline, refreshes the addresses and restarts the clock-skew wait. A return from no network
 * also starts the recovery hook as a detached task.
 */
#include "net_env/network_change.h"

#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"

namespace quorvex {
namespace {

// Takes the hook by value, so the coroutine keeps its own copy across the await.
QCoro::Task<> recover(std::function<QCoro::Task<>()> hook) {
  try {
    co_await hook();
  } catch (...) {
    appLog(QStringLiteral("[recovery] onNetworkRecovered hook failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

}  // namespace

NetworkChangeListener::NetworkChangeListener(NetworkStateSource& source, NetworkChangePorts ports, Clock& clock)
    : source_(source), ports_(std::move(ports)), skew_(&clock, ports_.checkClockSkew) {}

NetworkChangeListener::~NetworkChangeListener() {
  if (subscription_) source_.kinds.unsubscribe(subscription_);
}

void NetworkChangeListener::start() {
  if (subscription_) return;
  subscription_ = source_.kinds.subscribe([this](const NetworkKinds& kinds) { onKinds(kinds); });
  source_.start();
}

void NetworkChangeListener::onKinds(const NetworkKinds& kinds) {
  const bool vpn = kinds.contains(NetworkKind::vpn);
  // The first report is the state the client starts in, not a change: the
  // address was looked up at start and nothing came back.
  if (!seen_) {
    seen_ = true;
    vpn_ = vpn;
    // Recorded here too, so a client that starts offline sees its first connection as a return.
    online_.record(kinds);
    return;
  }
  appLog(QStringLiteral("connectivityChanged ") + networkKindsText(kinds));
  if (ports_.refreshLocalAddress) ports_.refreshLocalAddress();
  // vpn_ must still hold the previous report here: wifi to wifi plus vpn skips the recheck, wifi
  // to mobile runs it.
  if (vpn == vpn_ && ports_.recheckPublicAddress) ports_.recheckPublicAddress();
  vpn_ = vpn;
  skew_.schedule();
  if (ports_.connectivityChanged) ports_.connectivityChanged();
  const bool back = online_.record(kinds);
  if (back && ports_.onNetworkRecovered && (!ports_.controllerAttached || ports_.controllerAttached()))
    SharedTask<>::start(recover(ports_.onNetworkRecovered));
}

}  // namespace quorvex
