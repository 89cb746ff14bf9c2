/*
 * Keeps networkDetectionProvider in step with the public address. Changes of checkIpProvider are
 * debounced into runCheck, which cancels the check before it, shows the loading state, awaits the
 * lookup and stores the answer. Debounced and direct checks share one Core, and its token and
 * start time settle which of two overlapping checks may write the state.
 */
#include "net_env/network_detection.h"

#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "net_env/public_ip_lookup.h"
#include "state/app_debouncer.h"
#include "state/derived_state.h"
#include "state/state_container.h"

namespace quorvex {

QString countryFlag(const QString& countryCode) {
  const QString upper = countryCode.toUpper();
  if (upper.size() != 2) return countryCode;
  // 127397 is the distance from an ASCII capital to its regional indicator: C is 67 and gives
  // 127464 (U+1F1E8), N is 78 and gives 127475 (U+1F1F3), which together draw as one flag.
  const char32_t flag[2] = {char32_t(upper[0].unicode() + 127397), char32_t(upper[1].unicode() + 127397)};
  return QString::fromUcs4(flag, 2);
}

NetworkDetectionNotifier::NetworkDetectionNotifier(StateContainer& state, DerivedState& derived,
                                                   AppDebouncer& debouncer, PublicIpLookup& lookup)
    : core_(std::make_shared<Core>(Core{&state, &derived, &lookup})), debouncer_(debouncer) {}

NetworkDetectionNotifier::~NetworkDetectionNotifier() {
  // The pending debounce goes first so no new check starts, then the running one is told to end.
  debouncer_.cancel(FunctionTag::checkIp);
  if (core_->activeCancelToken) core_->activeCancelToken->cancel(QStringLiteral("detection ended"));
}

bool NetworkDetectionNotifier::lastCheckWhileRunning() const { return core_->lastCheckWhileRunning; }

void NetworkDetectionNotifier::watchRecheckRequests() {
  // Held weakly, so a debounced check that fires after the notifier is gone finds no core and does
  // nothing.
  std::weak_ptr<Core> weak = core_;
  AppDebouncer* debouncer = &debouncer_;
  watch_ = core_->derived->checkIpProvider.listen(
      [weak, debouncer](const std::tuple<bool, int, bool>& previous, const std::tuple<bool, int, bool>& next) {
        // The two flags only gate the check; a change of the number between them is enough to ask
        // for one.
        if (previous == next || !std::get<0>(next) || !std::get<2>(next)) return;
        debouncer->debounce(
            FunctionTag::checkIp,
            [weak] {
              if (auto core = weak.lock()) {
                // The task may be dropped: the coroutine is already running, and its parameter
                // keeps the core alive.
                auto task = runCheck(core);
                Q_UNUSED(task);
              }
            },
            kCheckIpDelay);
      });
}

QCoro::Task<> NetworkDetectionNotifier::checkIp() { return runCheck(core_); }

QCoro::Task<> NetworkDetectionNotifier::runCheck(std::shared_ptr<Core> core) {
  StateContainer& state = *core->state;
  if (!state.initProvider.value()) co_return;
  const bool running = core->derived->isStartProvider.value();
  // Skipped only when nothing runs now, nothing ran at the last check and an address is known. The
  // first check after a stop therefore still runs, as the proxy's address is on show; the next one
  // is skipped.
  if (!running && !core->lastCheckWhileRunning && state.networkDetectionProvider.value().ipInfo) co_return;
  const qint64 startedAt = appClock().nowMs();
  core->latestCheckStartedAt = startedAt;
  if (core->activeCancelToken) core->activeCancelToken->cancel(QStringLiteral("newer check"));
  CancelToken token;
  core->activeCancelToken = token;
  appLog(QStringLiteral("checkIp start"));
  state.networkDetectionProvider.set(NetworkDetectionState{true, std::nullopt});
  core->lastCheckWhileRunning = running;
  // Through the proxy while it runs, directly otherwise.
  core->lookup->setProxyPort(running ? std::optional<int>(state.patchClashConfigProvider.value().mixedPort)
                                     : std::nullopt);
  auto lookup = core->lookup->lookup(token);
  const IpLookupResult result = co_await std::move(lookup);
  appLog(QStringLiteral("checkIp res: ") + result.text());
  const bool cancelled = !result.success() && result.message == QLatin1String("cancelled");
  // Cancelled with no later check on record: the state stays loading. If this check began at 1000
  // and a newer one at 1400, the test fails and the code below leaves the state to the newer
  // check.
  if (cancelled && core->latestCheckStartedAt <= startedAt) {
    state.networkDetectionProvider.set(NetworkDetectionState{true, std::nullopt});
    co_return;
  }
  if (result.data) {
    state.networkDetectionProvider.set(NetworkDetectionState{false, result.data});
    co_return;
  }
  // Every source failed: no address shown, and no spinner either.
  if (!cancelled) state.networkDetectionProvider.set(NetworkDetectionState{false, std::nullopt});
}

// The notifier takes a reference to the lookup, so the lookup is declared first: it is built
// before the notifier and destroyed after it.
NetworkDetection::NetworkDetection(StateContainer& state, DerivedState& derived, AppDebouncer& debouncer)
    : lookup(std::make_unique<PublicIpLookup>()),
      notifier(std::make_unique<NetworkDetectionNotifier>(state, derived, debouncer, *lookup)) {
  notifier->watchRecheckRequests();
}

// Defined here because the header only forward-declares PublicIpLookup, and unique_ptr needs the
// full type to delete it.
NetworkDetection::~NetworkDetection() = default;

}  // namespace quorvex
