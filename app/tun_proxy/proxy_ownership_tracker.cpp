#include "tun_proxy/proxy_ownership_tracker.h"

#include <QCoreApplication>
#include <QDateTime>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "tun_proxy/linux_system_proxy_writer.h"
#include "tun_proxy/proxy_owner_marker.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "tun_proxy/system_proxy_service.h"

namespace quorvex {

ProxyOwnershipTracker::ProxyOwnershipTracker(AppContext& context)
    : context_(&context), state_(std::make_shared<State>()) {}

ProxyOwnershipTracker::~ProxyOwnershipTracker() {
  stop();
}

void ProxyOwnershipTracker::start() {
  if (state_->started) return;
  state_->started = true;
  changed();
}

void ProxyOwnershipTracker::start(const StateContainer& state, const DerivedState& derived) {
  if (state_->started) return;
  start();
  state_->proxyStateWatch =
      derived.proxyStateProvider.listen([this](const ProxyState&, const ProxyState&) { changed(); }, true);
  state_->unconfirmedWatch =
      state.systemProxyUnconfirmedProvider.listen([this](const bool&, const bool&) { changed(); });
}

void ProxyOwnershipTracker::stop() {
  state_->proxyStateWatch.reset();
  state_->unconfirmedWatch.reset();
  state_->timer.reset();
  state_->started = false;
  state_->failureLogged = false;
}

void ProxyOwnershipTracker::changed() {
  if (!state_->started) return;
  if (!state_->timer) {
    state_->timer = appClock().createTimer();
    std::weak_ptr<State> weak = state_;
    AppContext* context = context_;
    state_->timer->setCallback([weak, context] {
      if (auto state = weak.lock()) evaluate(context, state);
    });
  }
  state_->timer->start(kQuietDelay);
}

QCoro::Task<void> ProxyOwnershipTracker::_evaluate() {
  return evaluate(context_, state_);
}

QCoro::Task<void> ProxyOwnershipTracker::evaluate(AppContext* context,
                                                  std::shared_ptr<State> state) {
  try {
    SystemProxyService& service = context->service<SystemProxyService>();
    const ProxyState s = service.ports().proxyState();
    const bool applyFailed = service.systemProxyApplyFailed();
    if (s.isStart && s.systemProxy && !applyFailed && s.port > 0 &&
        service.ports().portOwnership(s.port) != PortOwnership::notOurs) {
      ProxyOwnerMarker marker = ownProxyOwnerMarker(s.port);
      // A named argument: GCC destroys a braced temporary in a co_await twice.
      co_await writeProxyOwnerMarker(std::move(marker));
    } else if (!s.isStart || !s.systemProxy) {
      co_await clearProxyOwnerMarker();
    }
  } catch (...) {
    if (!state->failureLogged) {
      state->failureLogged = true;
      appLog(QStringLiteral("[proxy-owner] _evaluate threw (fail-open, tracking may lapse): ") +
                 describeException(std::current_exception()) + QLatin1Char('\n'),
             LogLevel::warning);
    }
  }
}

}  // namespace quorvex
