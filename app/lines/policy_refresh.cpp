/*
 * Brings the failover policy from the preferences or the server to the failover manager. An
 * announced revision passes the known revision and the gate, then refreshPolicy either joins the
 * running fetch or starts fetchAndApply, which parses, stores and applies the answer. A stored
 * snapshot is applied at session start and followed by a delayed fetch. Two guards are checked
 * after waits: life_ tells whether the coordinator still exists, and epoch_, raised at sign-out,
 * tells whether a fetch still belongs to the present account.
 */
#include "lines/policy_refresh.h"

#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/async/revision_gate.h"
#include "foundation/logging/app_log.h"
#include "lines/failover_policy.h"
#include "lines/region_failover.h"
#include "platform/preferences_store.h"

namespace quorvex {

namespace {

const QString kTag = QStringLiteral("[PolicyRefreshCoordinator] ");

void warn(const QString& text) { appLog(kTag + text, LogLevel::warning); }

}  // namespace

PolicyRefreshCoordinator::PolicyRefreshCoordinator(RegionFailoverManager& manager, Clock& clock, PreferencesStore& prefs,
                                                   PolicyRefreshPorts ports)
    : manager_(&manager), clock_(&clock), prefs_(&prefs), ports_(std::move(ports)),
      announced_(std::make_unique<RevisionGate>(kTag, RevisionGate::kAnnouncedFetchInterval, &clock)) {}

// Coroutines and timers hold a weak pointer to life_, which expires when the members are
// destroyed; they test it before they touch the object again.
PolicyRefreshCoordinator::~PolicyRefreshCoordinator() { *life_ = false; }

void PolicyRefreshCoordinator::coolDown() {
  cooldownUntil = QDateTime::fromMSecsSinceEpoch(clock_->nowMs() + kFailureCooldown.count());
}

QCoro::Task<> PolicyRefreshCoordinator::onRevisionReceived(qint64 revision) {
  std::weak_ptr<bool> life = life_;
  try {
    // The known revision is unset at first and after a sign-out or a cleared cache, so it is read
    // from the preferences on the next announcement.
    if (!knownRevision) {
      co_await prefs_->open();
      if (life.expired()) co_return;
      knownRevision = prefs_->getInt(policy_keys::revision);
    }
    // With revision 8 known, an announced 7 or 8 ends here and 9 goes on.
    if (knownRevision && *knownRevision >= revision) co_return;
    // A revision that rises on every answer would fetch on every answer;
    // the one held back is fetched when the minute ends, if still newer.
    const bool now = announced_->admit(revision, [this, life](qint64 held) {
      // Checked again because another fetch may have brought this revision while it was held.
      if (life.expired() || (knownRevision && *knownRevision >= held)) return;
      SharedTask<>::start(refreshAnnounced(held));
    });
    if (now) co_await refreshPolicy(revision);
  } catch (...) {
    if (!life.expired()) warn(QStringLiteral("onRevisionReceived failed: ") + describeException(std::current_exception()));
  }
}

// Started without anyone awaiting it, so its exceptions have to be caught here.
QCoro::Task<> PolicyRefreshCoordinator::refreshAnnounced(qint64 revision) {
  std::weak_ptr<bool> life = life_;
  try {
    co_await refreshPolicy(revision);
  } catch (...) {
    if (!life.expired()) warn(QStringLiteral("onRevisionReceived failed: ") + describeException(std::current_exception()));
  }
}

QCoro::Task<> PolicyRefreshCoordinator::refreshPolicy(qint64 target) {
  if (fetchInFlight && inFlight_.isValid()) {
    // A copy of the task is awaited, since a sign-out or a later fetch replaces inFlight_ during
    // the wait.
    SharedTask<void> joining = inFlight_;
    co_await joining;
    co_return;
  }
  if (cooldownUntil && clock_->nowMs() < cooldownUntil->toMSecsSinceEpoch()) co_return;
  // The flag is set before the start: the coroutine runs at once up to its first wait and may
  // already finish, and a flag set afterwards would then stay on.
  fetchInFlight = true;
  inFlight_ = SharedTask<void>::start(fetchAndApply(target));
  SharedTask<void> mine = inFlight_;
  co_await mine;
}

QCoro::Task<> PolicyRefreshCoordinator::fetchAndApply(qint64 target) {
  std::weak_ptr<bool> life = life_;
  const quint64 epoch = epoch_;
  // Clears the flag on every way out, exceptions included. After a sign-out the epoch differs, and
  // the flag may by then belong to the next account's fetch.
  struct Done {
    PolicyRefreshCoordinator* self;
    std::weak_ptr<bool> life;
    quint64 epoch;
    ~Done() {
      if (!life.expired() && self->epoch_ == epoch) self->fetchInFlight = false;
    }
  } done{this, life, epoch};
  // Taken before the request, so that a schema refusal arriving in a later session can be told
  // apart by the manager.
  const quint64 generation = manager_->generation();
  ++fetches_;
  // Without a fetch port this preset failure takes the ordinary refusal path, cooldown included.
  ApiEnvelope answer = ApiEnvelope::failure(QStringLiteral("no fetch"));
  if (ports_.fetch) answer = co_await ports_.fetch();
  // A sign-out meanwhile: this answer belongs to nobody now.
  if (life.expired() || epoch != epoch_) co_return;
  if (!answer.ok() || !answer.data.is_object()) {
    coolDown();
    warn(QStringLiteral("fetch failed code=%1 msg=%2; cooling down 60s").arg(answer.code).arg(answer.message.left(200)));
    co_return;
  }
  FailoverPolicy policy;
  bool foreign = false;
  try {
    policy = parseFailoverPolicy(answer.data, currentBuild, currentUserId, clock_->nowMs());
  } catch (const SchemaIncompatibleException& error) {
    coolDown();
    warn(error.text() + QStringLiteral("; keeping old snapshot, user must upgrade client"));
    manager_->applySchemaReadOnly(generation);
    co_return;
  } catch (const ScopeMismatchException& error) {
    // Cooled down like any refusal, so the fetch that follows a mismatch
    // is not repeated every few seconds.
    coolDown();
    warn(error.text() + QStringLiteral("; clearing account-level cache"));
    // The clearing has to wait, and co_await is not allowed inside a catch handler, so the case is
    // only noted here.
    foreign = true;
  } catch (...) {
    coolDown();
    warn(QStringLiteral("parse failed: ") + describeException(std::current_exception()));
    co_return;
  }
  if (foreign) {
    co_await clearAccountCache();
    if (life.expired() || epoch != epoch_) co_return;
    manager_->setPolicy(FailoverPolicy::empty());
    co_return;
  }
  try {
    co_await prefs_->open();
  } catch (...) {
    appLog(QStringLiteral("[failover-policy] step failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
  if (life.expired() || epoch != epoch_) co_return;
  // The writes are started but not awaited; the policy reaches the manager whatever becomes of
  // them.
  auto storing = prefs_->setString(policy_keys::snapshot, QString::fromStdString(policy.toJson().dump()));
  Q_UNUSED(storing);
  auto rev = prefs_->setInt(policy_keys::revision, policy.policyRevision);
  Q_UNUSED(rev);
  auto at = prefs_->setInt(policy_keys::fetchedAt, policy.fetchedAtMs);
  Q_UNUSED(at);
  if (ports_.saveScope) {
    auto scope = ports_.saveScope(policy.scope.toJson());
    Q_UNUSED(scope);
  }
  auto schema = prefs_->setInt(policy_keys::schemaVersion, policy.schemaVersion);
  Q_UNUSED(schema);
  auto build = prefs_->setInt(policy_keys::minSupportedBuild, policy.minSupportedBuild);
  Q_UNUSED(build);
  knownRevision = policy.policyRevision;
  cooldownUntil.reset();
  manager_->setPolicy(policy);
  appLog(kTag + QStringLiteral("policy revision %1 applied (target=%2, killSwitch=%3, globalPause=%4, lines=%5)")
                    .arg(policy.policyRevision)
                    .arg(target)
                    .arg(policy.killSwitch ? "true" : "false", policy.globalPause ? "true" : "false")
                    .arg(policy.byLineId.size()));
}

QCoro::Task<> PolicyRefreshCoordinator::clearAccountCache() {
  // Forgotten before the first wait, so the revision is gone from memory even when the preferences
  // cannot be opened.
  knownRevision.reset();
  try {
    co_await prefs_->open();
  } catch (...) {
    co_return;
  }
  auto a = prefs_->setValues({{policy_keys::snapshot, QStringLiteral("{}")},
                              {policy_keys::revision, qint64(0)},
                              {policy_keys::fetchedAt, qint64(0)},
                              {policy_keys::scope, QStringLiteral("{}")}});
  co_await std::move(a);
}

QCoro::Task<> PolicyRefreshCoordinator::restoreCachedSnapshot() {
  std::weak_ptr<bool> life = life_;
  try {
    co_await prefs_->open();
  } catch (...) {
    if (!life.expired()) scheduleProactiveFetch(QStringLiteral("cold_cache"));
    co_return;
  }
  if (life.expired()) co_return;
  const QString text = prefs_->getString(policy_keys::snapshot).value_or(QString());
  if (text.trimmed().isEmpty()) {
    scheduleProactiveFetch(QStringLiteral("cold_cache"));
    co_return;
  }
  std::optional<FailoverPolicy> policy;
  try {
    const Json json = Json::parse(text.toStdString());
    if (!json.is_object()) throw std::runtime_error("not an object");
    if (readPolicySchemaVersion(json) >= 2) throw std::runtime_error("newer schema");
    qint64 fetchedAt = 0;
    if (json.contains("fetched_at_ms"))
      fetchedAt = std::clamp<qint64>(lenientPolicyInt(json["fetched_at_ms"]).value_or(0), 0, qint64(1) << 62);
    // The stored user id is compared further down, so 0 is passed for the current user here.
    policy = parseFailoverPolicy(json, currentBuild, 0, fetchedAt < 1 ? 0 : fetchedAt);
  } catch (...) {
    policy.reset();
  }
  if (!policy) {
    co_await clearAccountCache();
    if (!life.expired()) scheduleProactiveFetch(QStringLiteral("cache_corrupted"));
    co_return;
  }
  // An id of 0 on either side means unknown and does not count as a mismatch.
  if (currentUserId > 0 && policy->scope.userId > 0 && policy->scope.userId != currentUserId) {
    warn(QStringLiteral("Cached snapshot user_id=%1 != current=%2; clearing.").arg(policy->scope.userId).arg(currentUserId));
    co_await clearAccountCache();
    if (!life.expired()) scheduleProactiveFetch(QStringLiteral("scope_mismatch"));
    co_return;
  }
  knownRevision = prefs_->getInt(policy_keys::revision);
  // The second argument keeps the restored control flags from being written back to the store.
  manager_->setPolicy(*policy, true);
  scheduleProactiveFetch(QStringLiteral("post_restore_refresh"));
}

void PolicyRefreshCoordinator::scheduleProactiveFetch(QString reason) {
  std::weak_ptr<bool> life = life_;
  proactive_ = clock_->startSingleShot(proactiveDelay, [this, life, reason] {
    if (life.expired()) return;
    appLog(kTag + QStringLiteral("proactive fetch (reason=%1)").arg(reason));
    // The pointer and the guard are passed as arguments, which the coroutine copies into its
    // frame; captures would go with the temporary lambda.
    [](PolicyRefreshCoordinator* self, std::weak_ptr<bool> life) -> QCoro::Task<> {
      try {
        co_await self->refreshPolicy(2147483647);
      } catch (...) {
        if (!life.expired()) warn(QStringLiteral("proactive fetch failed: ") + describeException(std::current_exception()));
      }
    }(this, life);
  });
}

void PolicyRefreshCoordinator::resetForSignOut() {
  // Raised so that a fetch still waiting finds itself outdated and neither applies its answer nor
  // clears the next fetch's flag.
  ++epoch_;
  proactive_.reset();
  knownRevision.reset();
  // The next account's first fetch does not wait out this one's refusal.
  cooldownUntil.reset();
  fetchInFlight = false;
  inFlight_ = SharedTask<void>();
  announced_->reset();
}


QCoro::Task<bool> saveFailoverUserToggle(PreferencesStore* prefs, RegionFailoverManager* manager, bool on) {
  const bool saved = co_await prefs->setBool(policy_keys::userToggle, on);
  if (saved) manager->setUserEnabled(on);
  co_return saved;
}

}  // namespace quorvex
