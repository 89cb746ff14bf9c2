#include "net_env/lan_services.h"

#include "api/api_client.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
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

namespace {
const QString kHeartbeatPath = QStringLiteral("/client-api/v1/system/heartbeat");
const QByteArray kLanCountField = QByteArrayLiteral("X-Lan-Count");

QCoro::Task<> acknowledgeLanCount(LanClientTracker* tracker, ApiMetaAnswer answer) {
  if (answer.path != kHeartbeatPath || answer.code != 0) co_return;
  for (const auto& [name, value] : answer.sent)
    if (name == kLanCountField) tracker->setLastReportedCount(value.toInt());
}

}  // namespace

QCoro::Task<> startLanServices(AppContext*) {
  appLog(QStringLiteral("[attach] LAN quota services not available yet; skipped"), LogLevel::debug);
  co_return;
}

void addLanCountReport(ApiMetaHooks& meta, LanClientTracker& tracker) {
  LanClientTracker* t = &tracker;
  meta.addRequestFields(QStringLiteral("LanClientTracker.lanCount"), [t](const QString& path, HeaderList& fields) {
    if (path != kHeartbeatPath) return;
    if (const std::optional<int> count = t->lanCountForReport())
      fields.emplace_back(kLanCountField, QByteArray::number(*count));
  });
  meta.addOwner(ApiMetaStep::lanCount, QStringLiteral("LanClientTracker.lanCountAcknowledged"),
                [t](ApiMeta, ApiMetaAnswer answer) { return acknowledgeLanCount(t, std::move(answer)); });
}

void addLanPollers(ResumeSteps& steps, LanClientTracker& tracker, LanQuotaEnforcer& enforcer) {
  LanClientTracker* t = &tracker;
  LanQuotaEnforcer* e = &enforcer;
  steps.add(ResumeStep::lanClients, QStringLiteral("LanClientTracker"), [t] { t->resume(); },
            [t] { t->pause(); });
  steps.add(ResumeStep::lanQuota, QStringLiteral("LanQuotaEnforcer"), [e] { e->resume(); },
            [e] { e->pause(); });
}

}  // namespace quorvex
