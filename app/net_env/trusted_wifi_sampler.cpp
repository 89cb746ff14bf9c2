/*
 * Decides which Wi-Fi name counts as confirmed and publishes it, with a snapshot of each applied
 * read, into the state container. The timer, network changes, list edits and manual requests lead
 * to `sample`, which stamps a read with three generation counters, awaits it through
 * `readWithTimeout`, and hands the outcome to `onReadResult` or `onReadFailure` only if no counter
 * moved meanwhile. `peek` makes the same read without publishing, and `publishConfirmed` may take
 * its result later. Both paths share `inflight_`, which keeps a second read from starting. No read
 * begins before `start`, and `stop` voids a sample still under way.
 */
#include "net_env/trusted_wifi_sampler.h"

#include <stdexcept>

#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "platform/plugin_registry.h"
#include "state/state_container.h"

namespace quorvex {
namespace {

const QString kTag = QStringLiteral("[trusted-wifi]");

void log(const QString& text, LogLevel level = LogLevel::info) { appLog(kTag + text, level); }

// Put into `ReadEnd::error` by `readWithTimeout`, so a timeout has an error to describe in the log
// like other failures.
class ReadTimedOut : public std::runtime_error {
 public:
  ReadTimedOut() : std::runtime_error("no answer within 3s") {}
};

QString nameOrNull(const std::optional<QString>& text) { return text ? *text : QStringLiteral("null"); }

}  // namespace

QString snapshotText(const TrustedWifiSamplerSnapshot& s) {
  return QStringLiteral("TrustedWifiSamplerSnapshot(TrustedWifiSamplerStatus.%1, ssid=%2, id=%3, reason=%4)")
      .arg(memberName(s.status), nameOrNull(s.ssid))
      .arg(s.id)
      .arg(nameOrNull(s.reason));
}

// The `timedOut` flag wins over the error. A null error, or a `WifiNameError` of another kind such
// as `unavailable`, falls through to "ssid_error" without a log line here.
QString readFailureCode(const std::exception_ptr& error, bool timedOut) {
  if (timedOut) return QStringLiteral("ssid_timeout");
  try {
    if (error) std::rethrow_exception(error);
  } catch (const WifiNameError& e) {
    if (e.kind() == WifiNameError::Kind::decode) return QStringLiteral("ssid_decode");
    if (e.kind() == WifiNameError::Kind::platform) return QStringLiteral("ssid_platform");
  } catch (const ReadTimedOut&) {
    return QStringLiteral("ssid_timeout");
  } catch (...) {
    appLog(QStringLiteral("[trusted-wifi] Wi-Fi name read failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
  return QStringLiteral("ssid_error");
}

TrustedWifiSampler::TrustedWifiSampler(TrustedWifiSamplerPorts ports, Clock& clock)
    : ports_(std::move(ports)), clock_(clock) {}

// The flag turns false before anything else: a resumed coroutine may hold a locked copy of
// `alive_`, so a successful lock alone does not prove that the sampler still stands.
TrustedWifiSampler::~TrustedWifiSampler() {
  *alive_ = false;
  stop();
}

// Monotonic time, so a change of the wall clock does not stretch or cut the backoff, the event
// spacing or a read's age.
qint64 TrustedWifiSampler::now() const { return clock_.monotonicMs(); }

void TrustedWifiSampler::start(StateContainer& state) {
  if (state_) return;
  state_ = &state;
  ++epoch_;
  try {
    // Read before the listener is added, because the first list delivery already compares this
    // name. With "Home" carried over and listed, the empty previous list makes it look newly
    // added, so it is withdrawn and must be confirmed again.
    try {
      confirmedName_ = state.currentSSIDProvider.value();
    } catch (...) {
      log(QStringLiteral(" currentSSID read failed at start: ") + describeException(std::current_exception()));
      confirmedName_.reset();
    }
    // The first delivery is the list as it stands: nothing came before it.
    auto first = std::make_shared<bool>(true);
    listListener_ = state.excludeSSIDsProvider.listen(
        [this, first](const QList<QString>& previous, const QList<QString>& next) {
          const bool initial = std::exchange(*first, false);
          onListChanged(initial ? QStringList() : QStringList(previous), QStringList(next));
        },
        true);
  } catch (...) {
    log(QStringLiteral(" sampler start failed, rolled back (feature off): ") +
            describeException(std::current_exception()),
        LogLevel::warning);
    // `state_` is already set, so `stop` does its full work and a later `start` can try again.
    stop();
  }
}

// Leaves the provider's value as it is; only the sampler's own copy is dropped. `inflight_` also
// stays, so after a restart no new read begins until the old one has ended.
void TrustedWifiSampler::stop() {
  if (!state_) return;
  // Makes a read begun before this point fail the epoch check in `sample` and in
  // `publishConfirmed`.
  ++epoch_;
  periodic_.reset();
  if (networkSubscription_ && ports_.unsubscribeNetwork) ports_.unsubscribeNetwork(networkSubscription_);
  networkSubscription_ = 0;
  listListener_.reset();
  clearPending();
  consecutiveFailures_ = 0;
  backoffUntilMs_.reset();
  lastEventAtMs_.reset();
  lastKinds_.reset();
  active_ = false;
  confirmedName_.reset();
  state_ = nullptr;
}

void TrustedWifiSampler::clearPending() {
  pendingName_.reset();
  pendingCount_ = 0;
}

// Nobody awaits this task. It may outlive the sampler, which is why `sample` checks `alive_` once
// it resumes.
void TrustedWifiSampler::launch(SampleTrigger trigger) { SharedTask<bool>::start(sample(trigger)); }

void TrustedWifiSampler::onListChanged(const QStringList& previous, const QStringList& next) {
  // A read in flight was begun under the old list, so its result must not be applied.
  ++configGeneration_;
  clearPending();
  if (!next.isEmpty() && ports_.isSupported) {
    bool membershipChanged = false;
    // Only a confirmed name that entered or left the list is withdrawn. Edits to other entries
    // leave it standing and cause no extra read while active.
    if (confirmedName_ && previous.contains(*confirmedName_) != next.contains(*confirmedName_)) {
      publishCurrent(std::nullopt);
      membershipChanged = true;
    }
    // `activate` launches its own first sample, so only the already active case needs one here.
    if (!active_) activate();
    else if (membershipChanged) launch(SampleTrigger::event);
  } else if (active_) {
    deactivate();
  }
}

void TrustedWifiSampler::activate() {
  // Set before the first launch, since `sample` turns away all but manual triggers while inactive.
  active_ = true;
  consecutiveFailures_ = 0;
  backoffUntilMs_.reset();
  periodic_ = clock_.createTimer();
  periodic_->setSingleShot(false);
  periodic_->setCallback([this] {
    if (active_) launch(SampleTrigger::periodic);
  });
  periodic_->start(kSamplePeriod);
  log(QStringLiteral(" sampler active (period 30s)"));
  bool subscribed = false;
  try {
    if (ports_.subscribeNetwork)
      networkSubscription_ = ports_.subscribeNetwork([this](const NetworkKinds& kinds) { onNetworkChange(kinds); });
    subscribed = true;
    std::optional<NetworkKinds> current;
    try {
      if (ports_.currentNetworkKinds) current = ports_.currentNetworkKinds();
    } catch (...) {
      log(QStringLiteral(" checkConnectivity failed, sampling directly: ") +
              describeException(std::current_exception()),
          LogLevel::warning);
      // `lastEventAtMs_` stays empty here, so the first network change is taken at once instead of
      // falling under the 10 s spacing.
      launch(SampleTrigger::event);
      return;
    }
    if (!current) {
      // Not known yet: its first answer comes as a change.
      launch(SampleTrigger::event);
      return;
    }
    if (!active_) return;
    // Counts the present state as an event: changes reported within the next 10 s are dropped by
    // `onNetworkChange`.
    lastEventAtMs_ = now();
    lastKinds_ = *current;
    launch(SampleTrigger::event);
  } catch (...) {
    log(QStringLiteral(" connectivity unavailable, periodic sampling only: ") +
            describeException(std::current_exception()),
        LogLevel::warning);
    // Without a subscription no change will prompt a read, so one is made now and the timer
    // already running does the rest.
    if (!subscribed) launch(SampleTrigger::event);
  }
}

// Unlike `stop`, keeps `state_` and the list listener, so a later non-empty list can activate
// sampling again. It also publishes that no name is confirmed.
void TrustedWifiSampler::deactivate() {
  ++epoch_;
  periodic_.reset();
  if (networkSubscription_ && ports_.unsubscribeNetwork) ports_.unsubscribeNetwork(networkSubscription_);
  networkSubscription_ = 0;
  clearPending();
  consecutiveFailures_ = 0;
  backoffUntilMs_.reset();
  lastEventAtMs_.reset();
  lastKinds_.reset();
  active_ = false;
  publishCurrent(std::nullopt);
  log(QStringLiteral(" sampler inactive (list empty or unsupported)"));
}

void TrustedWifiSampler::onNetworkChange(const NetworkKinds& kinds) {
  if (!active_) return;
  // Spacing counts from the last accepted event, not from dropped ones. With events at 0, 4 and 11
  // s, the one at 4 s is dropped and the one at 11 s is taken.
  if (lastEventAtMs_ && now() - *lastEventAtMs_ < kNetworkEventSpacing.count()) return;
  lastEventAtMs_ = now();
  const bool changed = !lastKinds_ || *lastKinds_ != kinds;
  lastKinds_ = kinds;
  // Moves even when the kinds are equal, since the machine may have gone from one Wi-Fi network to
  // another.
  ++networkGeneration_;
  clearPending();
  // Only a real change of kinds lifts the backoff. The failure count stays, so after three
  // failures one more starts a new backoff.
  if (changed) backoffUntilMs_.reset();
  launch(SampleTrigger::event);
}

QCoro::Task<TrustedWifiSampler::ReadEnd> TrustedWifiSampler::readWithTimeout(std::shared_ptr<InflightRead> read) {
  std::weak_ptr<bool> alive = alive_;
  // Can run long after a timeout, so it first makes sure the sampler stands, and it releases
  // `inflight_` only if that is still this very read.
  auto clearIfSame = [this, alive, read] {
    auto standing = alive.lock();
    if (standing && *standing && inflight_ == read) inflight_.reset();
  };
  // The reader is passed as a parameter because a coroutine keeps its parameters in its own frame,
  // while captures would vanish with the temporary lambda. A missing reader thus shows up as a
  // failed task, not as a throw in this function.
  QCoro::Task<std::optional<QString>> call = [](std::function<QCoro::Task<std::optional<QString>>()> readName)
      -> QCoro::Task<std::optional<QString>> {
    if (!readName) throw WifiNameError(WifiNameError::Kind::unavailable, "no Wi-Fi name reader");
    co_return co_await readName();
  }(ports_.readName);
  // Held before it is awaited: g++ 12 destroys a lambda's captures twice
  // when the lambda is written inside the co_await expression.
  LateHandler<std::optional<QString>> late = [clearIfSame](BudgetResult<std::optional<QString>>) { clearIfSame(); };
  auto racing = withBudget(std::move(call), kReadTimeout, std::move(late), clock_);
  BudgetResult<std::optional<QString>> r = co_await std::move(racing);
  // `inflight_` is left set on a timeout: the platform call may still be running, and the late
  // handler frees the slot when it ends.
  if (r.timedOut()) {
    read->timedOut = true;
    co_return ReadEnd{std::nullopt, std::make_exception_ptr(ReadTimedOut()), true};
  }
  clearIfSame();
  if (r.failed()) co_return ReadEnd{std::nullopt, r.error, false};
  co_return ReadEnd{*r.value, nullptr, false};
}

QCoro::Task<bool> TrustedWifiSampler::sample(SampleTrigger trigger) {
  const QString name = memberName(trigger);
  if (!state_ || !ports_.isSupported) {
    log(QStringLiteral(" %1 sample skipped: %2")
            .arg(name, !state_ ? QStringLiteral("not started") : QStringLiteral("platform unsupported")));
    co_return false;
  }
  // A manual sample is allowed while inactive, that is, with an empty trusted list.
  if (!active_ && trigger != SampleTrigger::manual) co_return false;
  if (inflight_) {
    const qint64 age = now() - inflight_->startedAtMs;
    // A hanging read must not keep a trusted name alive for good. For a read begun at 0 s, ticks
    // at 30 and 60 s are merely skipped; once its age reaches 90 s, a tick withdraws the name.
    if (trigger == SampleTrigger::periodic && age >= kStaleInflightAfter.count()) {
      publishCurrent(std::nullopt);
      publishSnapshot(TrustedWifiSamplerStatus::ssidUnavailable, std::nullopt, QStringLiteral("ssid_stale_inflight"));
    }
    log(QStringLiteral(" %1 sample skipped: read in flight for %2s (timedOut=%3)")
            .arg(name)
            .arg(age / 1000)
            .arg(inflight_->timedOut ? QStringLiteral("true") : QStringLiteral("false")));
    co_return false;
  }
  // Manual requests ignore the backoff.
  if (trigger != SampleTrigger::manual && backoffUntilMs_ && now() < *backoffUntilMs_) co_return false;
  // The stamps are taken before the wait, and `inflight_` is set with no suspension between, so no
  // other trigger can slip in.
  auto read = std::make_shared<InflightRead>(InflightRead{epoch_, configGeneration_, networkGeneration_, now(), false});
  inflight_ = read;
  std::weak_ptr<bool> alive = alive_;
  const ReadEnd end = co_await readWithTimeout(read);
  // No member may be touched before this check, as the sampler can be destroyed during the wait.
  auto standing = alive.lock();
  if (!standing || !*standing) co_return false;
  if (state_ && read->epoch == epoch_ && read->configGeneration == configGeneration_ &&
      read->networkGeneration == networkGeneration_) {
    // A failed read also counts as applied, so the caller gets true for it.
    if (end.error) onReadFailure(end, now());
    else onReadResult(end.name, trigger);
    co_return true;
  }
  log(QStringLiteral(" stale native result discarded"));
  co_return false;
}

void TrustedWifiSampler::onReadResult(const std::optional<QString>& name, SampleTrigger trigger) {
  consecutiveFailures_ = 0;
  backoffUntilMs_.reset();
  const QStringList list = readExcludeList();
  const bool isTrusted = name && list.contains(*name);
  // Moving from one trusted name to another needs no second look, so this case takes the new name
  // at once.
  const bool wasTrusted = confirmedName_ && list.contains(*confirmedName_);
  std::optional<QString> next = confirmedName_;
  if (!name) {
    clearPending();
    next.reset();
  } else if (name == confirmedName_) {
    clearPending();
  } else if (!isTrusted || wasTrusted || trigger == SampleTrigger::manual) {
    clearPending();
    next = name;
  } else if (trigger == SampleTrigger::event) {
    // An event only seeds the candidate at zero. For a newly seen trusted name, an event gives 0,
    // the next periodic sample 1, and the one after that 2, which confirms it.
    if (pendingName_ != name) {
      pendingName_ = name;
      pendingCount_ = 0;
    }
  } else {
    if (pendingName_ == name) {
      ++pendingCount_;
    } else {
      pendingName_ = name;
      pendingCount_ = 1;
    }
    if (pendingCount_ >= kConfirmationsNeeded) {
      clearPending();
      next = name;
    }
  }
  // The name is published only when it differs, while the snapshot below goes out after each
  // applied read.
  if (next != confirmedName_) publishCurrent(next);
  if (name) publishSnapshot(TrustedWifiSamplerStatus::ok, name, std::nullopt);
  else publishSnapshot(TrustedWifiSamplerStatus::ssidUnavailable, std::nullopt, QStringLiteral("ssid_null"));
}

void TrustedWifiSampler::onReadFailure(const ReadEnd& end, qint64 failedAtMs) {
  const QString code = readFailureCode(end.error, end.timedOut);
  ++consecutiveFailures_;
  clearPending();
  // One failure is enough to withdraw the name, since it can no longer be verified.
  publishCurrent(std::nullopt);
  publishSnapshot(TrustedWifiSamplerStatus::ssidUnavailable, std::nullopt, code);
  // The third failure in a row sets a pause of 300000 ms. Failed manual reads inside it do not
  // extend it, but the first failure after it starts another, because the count is not reset.
  if (consecutiveFailures_ >= kFailuresBeforeBackoff && (!backoffUntilMs_ || *backoffUntilMs_ <= failedAtMs)) {
    backoffUntilMs_ = failedAtMs + kFailureBackoff.count();
    log(QStringLiteral(" %1 consecutive read failures (%2); backing off 5min").arg(consecutiveFailures_).arg(code),
        LogLevel::warning);
  } else {
    log(QStringLiteral(" ssid read failed (%1): %2").arg(code, describeException(end.error)));
  }
}

void TrustedWifiSampler::publishCurrent(const std::optional<QString>& name) {
  // Kept even if the publish below throws, so later decisions rest on the sampler's own view.
  confirmedName_ = name;
  if (!state_) return;
  try {
    state_->currentSSIDProvider.set(name);
    log(QStringLiteral(" confirmed ssid=") + (name ? *name : QStringLiteral("<none>")));
  } catch (...) {
    log(QStringLiteral(" publish currentSSID failed: ") + describeException(std::current_exception()),
        LogLevel::warning);
  }
}

void TrustedWifiSampler::publishSnapshot(TrustedWifiSamplerStatus status, const std::optional<QString>& ssid,
                                         const std::optional<QString>& reason) {
  if (!state_) return;
  try {
    // Gives two equal outcomes different ids. The counter is not reset by `stop`.
    ++publishCounter_;
    state_->trustedWifiSnapshotProvider.set(TrustedWifiSamplerSnapshot{status, ssid, publishCounter_, reason});
  } catch (...) {
    log(QStringLiteral(" publish snapshot failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

// Ignores both `active_` and the backoff, and its failures do not add to the failure count. The
// result carries the read's starting epoch and network generation for `publishConfirmed`. No name
// and no reason together mean the read worked but found no Wi-Fi name.
QCoro::Task<SsidPeekResult> TrustedWifiSampler::peek() {
  if (!state_ || inflight_) {
    co_return SsidPeekResult{true, std::nullopt, state_ ? QStringLiteral("busy") : QStringLiteral("inactive"),
                             publishCounter_, epoch_, networkGeneration_};
  }
  auto read = std::make_shared<InflightRead>(InflightRead{epoch_, configGeneration_, networkGeneration_, now(), false});
  inflight_ = read;
  std::weak_ptr<bool> alive = alive_;
  const ReadEnd end = co_await readWithTimeout(read);
  auto standing = alive.lock();
  if (!standing || !*standing) co_return SsidPeekResult{true, std::nullopt, QStringLiteral("inactive")};
  SsidPeekResult result{false, end.name, std::nullopt, publishCounter_, read->epoch, read->networkGeneration};
  if (end.error) {
    const QString code = readFailureCode(end.error, end.timedOut);
    log(QStringLiteral(" peek failed reason=%1 epoch=%2 net=%3 cfg=%4: %5")
            .arg(code)
            .arg(read->epoch)
            .arg(read->networkGeneration)
            .arg(read->configGeneration)
            .arg(describeException(end.error)),
        LogLevel::warning);
    result.ssid.reset();
    result.reason = code;
  }
  co_return result;
}

// Takes a trusted name without the two periodic samples. A result stamped with network generation
// 4 is refused once a change has made it 5; list edits are not compared.
bool TrustedWifiSampler::publishConfirmed(const SsidPeekResult& result) {
  if (result.busy || !result.ssid || !active_) return false;
  if (result.epoch == epoch_ && result.networkGeneration == networkGeneration_) {
    clearPending();
    publishCurrent(result.ssid);
    publishSnapshot(TrustedWifiSamplerStatus::ok, result.ssid, std::nullopt);
    return true;
  }
  log(QStringLiteral(" publishConfirmed refused: generations moved"));
  return false;
}

// When the list cannot be read it counts as empty, so a name is then treated as untrusted.
QStringList TrustedWifiSampler::readExcludeList() {
  if (!state_) return {};
  try {
    return state_->excludeSSIDsProvider.value();
  } catch (...) {
    log(QStringLiteral(" excludeSSIDs read failed: ") + describeException(std::current_exception()));
    return {};
  }
}

}  // namespace quorvex
