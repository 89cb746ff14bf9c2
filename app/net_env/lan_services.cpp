#include "net_env/lan_services.h"

#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "state/app_lifecycle.h"
#include "state/state_container.h"

namespace quorvex {

namespace {

bool sameTime(const QDateTime& a, const QDateTime& b) {
  if (a.isValid() != b.isValid()) return false;
  if (!a.isValid()) return true;
  return a.toMSecsSinceEpoch() == b.toMSecsSinceEpoch() && a.timeSpec() == b.timeSpec();
}

}  // namespace

bool LanClientRecord::operator==(const LanClientRecord& other) const {
  return address == other.address && sameTime(firstSeen, other.firstSeen) &&
         sameTime(lastSeen, other.lastSeen) && uploadBytes == other.uploadBytes &&
         downloadBytes == other.downloadBytes;
}

LanClientTracker::LanClientTracker() = default;
LanClientTracker::LanClientTracker(AppContext& context)
    : clock_(&context.service<ClockService>().clock()) {}
LanClientTracker::LanClientTracker(Clock* clock) : clock_(clock) {}
LanClientTracker::~LanClientTracker() = default;

std::optional<int> LanClientTracker::lanCountForReport() const {
  const qsizetype clients = snapshot.value().size();
  if (clients > 0) return int(clients);
  if (lastReportedCount_ >= 1) return 0;
  return std::nullopt;
}

void LanClientTracker::pause() {
  paused = true;
  timer_.reset();
}

void LanClientTracker::resume() {
  if (!running) return;
  paused = false;
  localAddressesAtMs.reset();
  if (lanAllowed()) armPollTimer();
}

void LanClientTracker::armPollTimer() {
  if (!running || paused || pollTimerArmed()) return;
  timer_ = (clock_ ? *clock_ : appClock()).createTimer();
  timer_->setSingleShot(false);
  timer_->setCallback([this] { pollNow(); });
  timer_->start(kPollInterval);
  pollNow();
}

bool LanClientTracker::pollTimerArmed() const {
  return timer_ && timer_->isActive();
}

bool LanClientTracker::lanAllowed() const {
  return container && container->patchClashConfigProvider.value().allowLan;
}

void LanClientTracker::pollNow() {
  if (poll) poll();
}

LanQuotaEnforcer::LanQuotaEnforcer() = default;
LanQuotaEnforcer::LanQuotaEnforcer(AppContext& context)
    : clock_(&context.service<ClockService>().clock()) {}
LanQuotaEnforcer::LanQuotaEnforcer(Clock* clock) : clock_(clock) {}
LanQuotaEnforcer::~LanQuotaEnforcer() = default;

void LanQuotaEnforcer::pause() {
  paused = true;
  cancelPendingTimer();
}

void LanQuotaEnforcer::resume() {
  if (!running) return;
  paused = false;
  armRecheckTimer();
}

void LanQuotaEnforcer::armRecheckTimer() {
  if (!running || paused || recheckTimerArmed() || state.value().blockedAddresses.isEmpty()) return;
  timer_ = (clock_ ? *clock_ : appClock()).createTimer();
  timer_->setSingleShot(false);
  timer_->setCallback([this] {
    if (kick) kick();
  });
  timer_->start(kRecheckInterval);
}

void LanQuotaEnforcer::cancelPendingTimer() {
  timer_.reset();
}

bool LanQuotaEnforcer::recheckTimerArmed() const {
  return timer_ && timer_->isActive();
}

void addLanPollers(AppResumePorts& ports, LanClientTracker& tracker, LanQuotaEnforcer& enforcer) {
  LanClientTracker* t = &tracker;
  LanQuotaEnforcer* e = &enforcer;
  ports.resumePollers = [t, e, others = std::move(ports.resumePollers)] {
    t->resume();
    e->resume();
    if (others) others();
  };
  ports.pausePollers = [t, e, others = std::move(ports.pausePollers)] {
    t->pause();
    e->pause();
    if (others) others();
  };
}

}  // namespace quorvex
