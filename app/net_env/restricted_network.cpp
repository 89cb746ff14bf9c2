/*
 * Decides when the network looks restricted and raises bannerArmed. Two no-candidate events inside
 * the window, with the preconditions holding, open a suspicion; after kConfirmAfter confirm()
 * checks again and either arms the banner or drops the suspicion. Fresh API success, a lost core
 * connection, a suspend or a lost network leads to clear(), which undoes both stages.
 * restrictedPortsOf connects the detector to the failover manager, the API client, the network
 * source and the blocker scanner.
 */
#include "net_env/restricted_network.h"

#include <algorithm>

#include "api/api_client.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "lines/region_failover.h"
#include "net_env/env_scanners.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "state/derived_state.h"
#include "state/state_container.h"

namespace quorvex {

RestrictedNetworkDetector::RestrictedNetworkDetector(RestrictedNetworkPorts ports, Clock& clock)
    : ports_(std::move(ports)), clock_(clock) {}

RestrictedNetworkDetector::~RestrictedNetworkDetector() { stop(); }

qint64 RestrictedNetworkDetector::now() const { return clock_.nowMs(); }

// A missing time is never within the span, so callers need no null check of their own; the limit
// itself still counts.
bool RestrictedNetworkDetector::within(const std::optional<QDateTime>& at, std::chrono::milliseconds span) const {
  return at && now() - at->toMSecsSinceEpoch() <= span.count();
}

void RestrictedNetworkDetector::setArmed(bool armed) {
  if (bannerArmed.value() != armed) bannerArmed.set(armed);
}

void RestrictedNetworkDetector::start(StateContainer& state, DerivedState& derived) {
  // state_ doubles as the running mark: a second start does nothing until stop() has reset it.
  if (state_) return;
  state_ = &state;
  derived_ = &derived;
  setArmed(false);
  suspectSinceMs_.reset();
  noCandidateEvents_.clear();
  if (ports_.listenNoCandidate) noCandidateListener_ = ports_.listenNoCandidate([this] { onNoCandidate(); });
  if (ports_.listenApiSuccess) apiSuccessListener_ = ports_.listenApiSuccess([this] { onApiSuccess(); });
  // Any status but connected ends the suspicion, since failures without a running core say nothing
  // about the network.
  coreStatusListener_ = state.coreStatusProvider.listen([this](const CoreStatus&, const CoreStatus& next) {
    if (next != CoreStatus::connected) clear(QStringLiteral("core_status_") + memberName(next));
  });
  // If this listener fails, only the immediate clearing is lost: preconditionsHold() reads the
  // suspend state itself.
  try {
    suspendListener_ = derived.suspendProvider.listen([this](const bool&, const bool& next) {
      if (next) clear(QStringLiteral("trusted_wifi_pause"));
    });
  } catch (...) {
    appLog(QStringLiteral("[env-restricted] suspend listen failed (ignored): ") +
           describeException(std::current_exception()));
  }
  try {
    if (ports_.network) {
      networkListener_ = ports_.network->subscribe([this](const NetworkKinds& kinds) {
        // Kept in a member because preconditionsHold() asks for it later, at events and at the
        // confirmation.
        hasNetwork_ = hasNetwork(kinds);
        if (!hasNetwork_) clear(QStringLiteral("connectivity_lost"));
      });
      // Unknown until the first answer: counted as present.
      if (!ports_.network->value().isEmpty()) hasNetwork_ = hasNetwork(ports_.network->value());
    }
  } catch (...) {
    appLog(QStringLiteral("[restricted-network] network watch not set up: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

// Also called by the destructor, possibly a second time. The callbacks capture this, so the timer
// and the listeners must be released before the object goes. Zeroing networkListener_ prevents a
// double unsubscribe, and the null state_ allows a new start.
void RestrictedNetworkDetector::stop() {
  confirmTimer_.reset();
  if (ports_.network && networkListener_) ports_.network->unsubscribe(networkListener_);
  noCandidateListener_.reset();
  networkListener_ = 0;
  apiSuccessListener_.reset();
  coreStatusListener_.reset();
  suspendListener_.reset();
  state_ = nullptr;
  derived_ = nullptr;
  suspectSinceMs_.reset();
  noCandidateEvents_.clear();
  setArmed(false);
}

// Asked when an event arrives and again at the confirmation. A suspend or blocker question that
// throws is logged and does not stand in the way.
bool RestrictedNetworkDetector::preconditionsHold() {
  if (!state_) return false;
  if (state_->coreStatusProvider.value() != CoreStatus::connected) return false;
  try {
    if (derived_->suspendProvider.value()) return false;
  } catch (...) {
    appLog(QStringLiteral("[env-restricted] suspend read failed (ignored): ") +
           describeException(std::current_exception()));
  }
  if (!hasNetwork_) return false;
  const std::optional<QDateTime> failure = ports_.lastFailureAt ? ports_.lastFailureAt() : std::nullopt;
  // A missing failure time ends here as well, so dereferencing failure below is valid.
  if (!within(failure, kEventWindow)) return false;
  const std::optional<QDateTime> success = ports_.lastSuccessAt ? ports_.lastSuccessAt() : std::nullopt;
  // A success speaks against a restriction if it came after the failure or is still fresh. With a
  // failure at second 100, a success at 105 refutes it outright; one at 95 does so only while it
  // is within kSuccessFresh.
  if (success && (*success > *failure || within(success, kSuccessFresh))) return false;
  try {
    if (ports_.criticalBlockerFound && ports_.criticalBlockerFound()) return false;
  } catch (...) {
    appLog(QStringLiteral("[restricted-network] blocker question failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
  return true;
}

void RestrictedNetworkDetector::armConfirmation(std::chrono::milliseconds after) {
  // Assigning the new timer replaces the one held before, so at most one confirmation is pending.
  confirmTimer_ = clock_.startSingleShot(after, [this] { confirm(); });
}

void RestrictedNetworkDetector::onNoCandidate() {
  if (!state_) return;
  const qint64 at = now();
  noCandidateEvents_.append(at);
  // Keeps at most the two latest events inside the window, which is all the test below needs.
  while (!noCandidateEvents_.isEmpty() && at - noCandidateEvents_.first() > kEventWindow.count())
    noCandidateEvents_.removeFirst();
  while (noCandidateEvents_.size() > 2) noCandidateEvents_.removeFirst();
  // The event was stored before this test, so one that came while the preconditions failed can
  // still pair with a later one.
  if (!preconditionsHold() || noCandidateEvents_.size() < 2) return;
  if (!suspectSinceMs_) {
    // The wait counts from the event that opened the suspicion; later events do not move it.
    suspectSinceMs_ = at;
    armConfirmation(kConfirmAfter);
    appLog(QStringLiteral("[net-env-restricted] entered suspect (%1 no_candidate events; await %2s)")
               .arg(noCandidateEvents_.size())
               .arg(kConfirmAfter.count() / 1000));
    return;
  }
  // A suspicion with neither a pending timer nor a banner would stay open for ever, so it gets the
  // rest of its wait. If the wait were 30 s and 12 s had passed, 18 s would be armed; once it is
  // over, the confirmation runs at once.
  if ((!confirmTimer_ || !confirmTimer_->isActive()) && !bannerArmed.value()) {
    const qint64 elapsed = at - *suspectSinceMs_;
    if (elapsed < kConfirmAfter.count()) armConfirmation(std::chrono::milliseconds(kConfirmAfter.count() - elapsed));
    else confirm();
  }
}

void RestrictedNetworkDetector::confirm() {
  if (!suspectSinceMs_) return;
  // The timer and the clock's time may disagree; a call that comes too early waits again.
  if (now() - *suspectSinceMs_ < kConfirmAfter.count()) {
    armConfirmation(kConfirmAfter);
    return;
  }
  if (!preconditionsHold()) {
    clear(QStringLiteral("preconditions_failed_at_confirm"));
    return;
  }
  // The events that raised the suspicion may have aged during the wait, so the latest one must
  // still lie within the window.
  const std::optional<QDateTime> last = ports_.lastNoCandidateAt ? ports_.lastNoCandidateAt() : std::nullopt;
  if (within(last, kEventWindow)) {
    // Returning here keeps a banner that is already up from asking for another scan.
    if (bannerArmed.value()) return;
    setArmed(true);
    appLog(QStringLiteral("[net-env-restricted] confirmed → banner armed"));
    if (ports_.scanManually) ports_.scanManually();
    return;
  }
  clear(QStringLiteral("no_candidate_stale_at_confirm"));
}

void RestrictedNetworkDetector::onApiSuccess() {
  // API successes are frequent, so the usual case with nothing to clear leaves first.
  if (!suspectSinceMs_ && !bannerArmed.value()) return;
  const std::optional<QDateTime> success = ports_.lastSuccessAt ? ports_.lastSuccessAt() : std::nullopt;
  if (within(success, kSuccessFresh)) clear(QStringLiteral("api_success"));
}

// Safe to call in any stage: with no suspicion and no banner it does nothing. suspectSinceMs_
// stays set while the banner is up, so both are reset together. A new scan is asked only if the
// banner had been shown, as a mere suspicion asked for none.
void RestrictedNetworkDetector::clear(const QString& reason) {
  if (!bannerArmed.value() && !suspectSinceMs_) return;
  confirmTimer_.reset();
  suspectSinceMs_.reset();
  if (bannerArmed.value()) {
    setArmed(false);
    appLog(QStringLiteral("[net-env-restricted] cleared (%1)").arg(reason));
    if (ports_.scanManually) ports_.scanManually();
  } else {
    appLog(QStringLiteral("[net-env-restricted] suspect cleared (%1)").arg(reason));
  }
}

// The failover manager comes and goes with the lines: the handle lets go
// only of a manager that still stands.
RestrictedNetworkPorts restrictedPortsOf(AppContext& context, NetworkStateSource& source) {
  // The closures keep plain pointers to the context, the API client and the source, so all three
  // must outlive the detector that uses these ports.
  RestrictedNetworkPorts ports;
  AppContext* ctx = &context;
  ports.lastNoCandidateAt = [ctx]() -> std::optional<QDateTime> {
    if (!ctx->has<RegionFailoverManager>()) return std::nullopt;
    return ctx->require<RegionFailoverManager>().lastNoCandidateAt.value();
  };
  ports.listenNoCandidate = [ctx](std::function<void()> f) -> ListenHandle {
    // Listening is set up once, in the detector's start(); without a manager at that moment the
    // handle is empty and no events arrive through it.
    if (!ctx->has<RegionFailoverManager>()) return nullptr;
    RegionFailoverManager* manager = &ctx->require<RegionFailoverManager>();
    const int id = manager->lastNoCandidateAt.subscribe([f](const std::optional<QDateTime>&) { f(); });
    // The handle carries no object, only the deleter that ends the subscription. The id has
    // meaning only for the manager that gave it, hence the address comparison.
    return ListenHandle(nullptr, [ctx, manager, id](void*) {
      if (ctx->has<RegionFailoverManager>() && &ctx->require<RegionFailoverManager>() == manager)
        manager->lastNoCandidateAt.unsubscribe(id);
    });
  };
  ApiClient* api = &context.service<ApiClient>();
  ports.lastSuccessAt = [api] { return api->lastSuccessAt(); };
  ports.lastFailureAt = [api] { return api->lastFailureAt(); };
  ports.listenApiSuccess = [api](std::function<void()> f) -> ListenHandle {
    auto connection = std::make_shared<QMetaObject::Connection>(
        QObject::connect(api, &ApiClient::hostSucceeded, api, [f](const QDateTime&) { f(); }));
    return ListenHandle(nullptr, [connection](void*) { QObject::disconnect(*connection); });
  };
  ports.network = &source.kinds;
  // The environment scan's answers: a critical blocker explains the
  // failures better than the network does, and a suspicion asks a new scan.
  ports.criticalBlockerFound = [ctx] {
    // Reads the findings of the last scan and starts none itself.
    const QList<EnvBlockerResult>& found = ctx->require<EnvBlockerScanner>().lastFindings();
    return std::any_of(found.begin(), found.end(),
                       [](const EnvBlockerResult& r) { return r.severity == BlockerSeverity::critical; });
  };
  ports.scanManually = [ctx] { ctx->require<EnvBlockerScanner>().scanManually(); };
  return ports;
}


}  // namespace quorvex
