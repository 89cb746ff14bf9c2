/*
 * Turns the update data that comes with API answers into two flows. A version hint is gated,
 * stored, held back by a random delay and then confirmed by a real check before it is offered
 * through the dispatcher given to start(). A list of revoked builds is validated as a whole,
 * merged into an in-memory set, told to the listeners and written to the store. The flows meet in
 * isRevoked(), which the hint path asks before scheduling, after the check and after the offer.
 * State can change at each co_await, so generation and epoch numbers tell resumed work that it is
 * stale.
 */
#include "foundation/async/failure.h"
#include "update/update_services.h"

#include <QRandomGenerator>
#include <algorithm>

#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "api/api_client.h"
#include "update/update_check.h"
#include "update/update_state_store.h"

namespace quorvex {
namespace {

// Bounds the waiting, not the work: a load or a reset write that takes longer goes on after its
// waiter has been released.
constexpr auto kLoadBarrier = std::chrono::seconds(3);

// A missing key, a value that is not a string and an empty string all count as absent.
bool nonEmptyText(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && !it->get<std::string>().empty();
}

// Takes the task by value, so the coroutine frame keeps its own handle while waiting, even if
// beginLocalReset() clears loading_ meanwhile.
QCoro::Task<> awaitShared(SharedTask<void> task) { co_await task; }

}  // namespace

// Both ends are included: bounded() leaves out its upper end, hence the + 1, so random(0, 149) can
// return 149.
UpdateRefreshCoordinator::UpdateRefreshCoordinator()
    : random([](int lo, int hi) { return QRandomGenerator::global()->bounded(lo, hi + 1); }) {}

UpdateRefreshCoordinator::~UpdateRefreshCoordinator() = default;

// The three tasks are started in this order but not awaited. A QCoro task runs at once up to its
// first suspension and goes on after its handle is gone, so the later steps must not rely on
// startupStep() having finished.
QCoro::Task<> UpdateRefreshCoordinator::runStartupChecks() {
  if (!controller) {
    appLog(QStringLiteral("[attach] update checks not joined; skipped"), LogLevel::debug);
    co_return;
  }
  auto step = controller->startupStep();
  Q_UNUSED(step);
  auto check = controller->autoCheckUpdate(random);
  Q_UNUSED(check);
  auto consuming = controller->consumePendingUpdateHintIfAny();
  Q_UNUSED(consuming);
}

// Acts only when an earlier offer was held back because the window was hidden. The mark is cleared
// first, so showing the window repeatedly does not start the same work again.
void UpdateRefreshCoordinator::onWindowShown() {
  if (!offerHiddenVersion_ || !controller) return;
  offerHiddenVersion_.reset();
  auto consuming = controller->consumePendingUpdateHintIfAny();
  Q_UNUSED(consuming);
}

// The range of the delay, in minutes, that spreads the checks out. Unknown urgencies are
// normalised first and so get the widest range, 15 to 30.
std::pair<int, int> UpdateRefreshCoordinator::jitterMinutes(const QString& urgency) {
  const QString u = normaliseUrgency(urgency);
  if (u == QLatin1String("critical")) return {5, 10};
  if (u == QLatin1String("urgent")) return {5, 15};
  return {15, 30};
}

// A second call before stop() changes nothing, not even the build or the dispatcher. A negative
// build becomes 0, so any positive hint counts as newer.
void UpdateRefreshCoordinator::start(int build, Dispatcher dispatcher) {
  if (started) return;
  localBuild = std::max(0, build);
  hintPush = std::move(dispatcher);
  started = true;
}

// Stopping the timer cannot reach an afterJitter() that is already suspended in a check. Raising
// the generation does: on resuming it finds its number outdated and gives up.
void UpdateRefreshCoordinator::cancelJitter() {
  if (timer_) timer_->stop();
  ++generation;
  phase = HintJitterState::idle;
}

// The last dispatched version and the cooldown are kept, so after a new start() a hint that was
// already handled is still refused.
void UpdateRefreshCoordinator::stop() {
  cancelJitter();
  offerHiddenVersion_.reset();
  waiterPending = false;
  started = false;
}

// Runs the hint through a row of gates, each of which ends the call: build already reached,
// revoked, already pending, already offered, cooling down, check in flight. Only a hint that
// passes them all is stored and gets a timer.
QCoro::Task<> UpdateRefreshCoordinator::onHintReceived(qint64 v, QString urgency) {
  if (!started || v <= 0 || !controller || !controller->registry()) co_return;
  UpdateStateStore* store = controller->store().get();
  try {
    const QString u = normaliseUrgency(urgency);
    const int rank = urgencyRank(u);
    // The running build has reached the hinted one. The stored hint is cleared whatever its
    // version, unlike in the revoked branch below, which leaves a hint for another build in place.
    if (localBuild >= v) {
      auto clearing = store->clearPendingUpdateHint();
      co_await std::move(clearing);
      auto reloading = controller->reloadBadge();
      co_await std::move(reloading);
      co_return;
    }
    UpdateRevocationRegistry& registry = *controller->registry();
    // isRevoked() lets a build pass while the stored set is unread, so the read comes first. The
    // wait is bounded, so a slow disk delays the hint but does not block it.
    auto loading = registry.ensureLoaded();
    co_await std::move(loading);
    if (registry.isRevoked(v, QStringLiteral("hint"))) {
      auto clearing = store->clearPendingUpdateHintIfVersion(v);
      co_await std::move(clearing);
      auto reloading = controller->reloadBadge();
      co_await std::move(reloading);
      co_return;
    }
    // A repeat of the pending version with the same or a lower urgency leaves the timer alone, so
    // repeated hints cannot keep pushing the check back. A stronger one restarts it: "critical"
    // (3) over a pending "normal" (1) swaps a 15 to 30 minute delay for 5 to 10.
    if (phase == HintJitterState::scheduled && pendingVersion_ == v) {
      if (urgencyRank(pendingUrgency_) >= rank) co_return;
      cancelJitter();
      appLog(QStringLiteral("[UpdateRefreshCoordinator] escalation v%1: cancelled prior jitter, will reschedule with %2")
                 .arg(v)
                 .arg(u));
    } else if (phase == HintJitterState::dispatching && pendingVersion_ == v) {
      // The check now running already covers this version.
      co_return;
    }
    // Once 241 was offered as "normal", hints for 240 and for 241 "normal" end here, while 241
    // "urgent" or any 242 goes on.
    if (lastDispatched_ && (v < lastDispatched_->first ||
                            (v == lastDispatched_->first && urgencyRank(lastDispatched_->second) >= rank)))
      co_return;
    // The same urgency rule, but read from the store, so it also holds after a restart. It covers
    // this exact version only and lapses after kDedupMs; a mark without a time is ignored.
    auto marking = store->getLastUpdateHintHandled();
    const std::optional<LastUpdateHintHandled> handled = co_await std::move(marking);
    const qint64 now = appClock().nowMs();
    if (handled && handled->versionCode == v && urgencyRank(handled->urgency) >= rank && handled->atMs > 0 &&
        now - handled->atMs < kDedupMs)
      co_return;
    if (cooldownUntilMs_ && *cooldownUntilMs_ > now) co_return;
    if (fetchInFlight) co_return;
    // Stored before the timer is armed: the badge shows the hint at once, and if the process ends
    // during the delay the hint is still there for the next start.
    auto saving = store->savePendingUpdateHint(u, v);
    co_await std::move(saving);
    auto reloading = controller->reloadBadge();
    co_await std::move(reloading);
    // stop() may have run during the waits above, and no timer may be armed after it.
    if (!started) co_return;
    const auto [lo, hi] = jitterMinutes(u);
    // For "normal" this is 15 * 60000 = 900000 ms plus a random 0 to 900000 ms, so 15 to 30
    // minutes. Without a random source it is the lower bound exactly.
    const qint64 delayMs = lo * 60000LL + (random ? random(0, (hi - lo) * 60000) : 0);
    appLog(QStringLiteral("[UpdateRefreshCoordinator] %1 hint v%2; will fetch update-check after %3s jitter")
               .arg(u)
               .arg(v)
               .arg(delayMs / 1000));
    // Drops a timer still pending for another version; the single timer object is reused for the
    // new one.
    cancelJitter();
    pendingVersion_ = v;
    pendingUrgency_ = u;
    phase = HintJitterState::scheduled;
    if (!timer_) timer_ = appClock().createTimer();
    timer_->setSingleShot(true);
    // Must be read after cancelJitter() has raised the number, or afterJitter() would take its own
    // run for a stale one.
    const int armed = generation;
    timer_->setCallback([this, armed] {
      auto running = afterJitter(armed);
      Q_UNUSED(running);
    });
    timer_->start(std::chrono::milliseconds(delayMs));
  } catch (...) {
    // A failure anywhere above, the store included, makes the cooldown gate turn hints away for a
    // while instead of failing again on each one.
    cooldownUntilMs_ = appClock().nowMs() + kCooldownMs;
    appLog(QStringLiteral("[UpdateRefreshCoordinator] onHintReceived failed: %1; cooling down 60s")
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
  }
}

// The second half of the hint path: confirms the hint with a real check and offers what the check
// found, which may be another version than the hinted one. `armed` is the generation the timer was
// set under.
QCoro::Task<> UpdateRefreshCoordinator::afterJitter(int armed) {
  if (armed != generation) co_return;
  phase = HintJitterState::dispatching;
  if (!started) {
    phase = HintJitterState::idle;
    co_return;
  }
  UpdateStateStore* store = controller->store().get();
  // Copied because the pending fields belong to the latest scheduled hint and may change while
  // this coroutine is suspended.
  const qint64 v = pendingVersion_;
  const QString u = pendingUrgency_;
  // While this is set, onHintReceived() turns away hints for other versions as well, so one check
  // runs at a time on this path.
  fetchInFlight = true;
  try {
    auto checking = controller->checkForUpdateOutcome();
    const UpdateCheckOutcome outcome = co_await std::move(checking);
    // A sign-out during the check: nothing is shown or marked.
    if (armed != generation || !started) {
      // The phase is left alone here: cancelJitter() has already made it idle, and a newer run may
      // have set it since.
      fetchInFlight = false;
      co_return;
    }
    switch (outcome.kind) {
      case UpdateCheckKind::updateCheckFailed:
        appLog(QStringLiteral("[UpdateRefreshCoordinator] post-jitter fetch failed: %1; leaving pendingUpdateHint intact for retry")
                   .arg(outcome.error),
               LogLevel::warning);
        break;
      // An authoritative answer, so the stored hint goes, whichever version it names.
      case UpdateCheckKind::noUpdate: {
        auto clearing = store->clearPendingUpdateHint();
        co_await std::move(clearing);
        auto reloading = controller->reloadBadge();
        co_await std::move(reloading);
        break;
      }
      // The hint is neither cleared nor marked as handled, since a higher build is known locally.
      // The red dot stays and a later hint can ask again.
      case UpdateCheckKind::nonAuthoritativeDemote:
        appLog(QStringLiteral("[UpdateRefreshCoordinator] post-jitter: server 无更新但本地有更高待安装版本(非权威 demote)→ 保留红点,不 dispatch/不 mark dedup"));
        break;
      case UpdateCheckKind::updateAvailable: {
        const qint64 code = outcome.info->version_code;
        // Asked before the offer is cached or stored, as the build may have been revoked during
        // the delay or the check.
        if (controller->registry()->isRevoked(code, QStringLiteral("cache-post-jitter"))) break;
        controller->cachedUpdateInfo = *outcome.info;
        // The urgency comes from the hint, the code from the answer: a hint for 241 answered with
        // 243 is stored as 243.
        auto saving = store->savePendingUpdateHint(u, code);
        co_await std::move(saving);
        auto reloading = controller->reloadBadge();
        co_await std::move(reloading);
        DispatchOutcome dispatched = DispatchOutcome::failed;
        // A missing or throwing dispatcher is turned into a failed outcome, which starts the
        // cooldown below. Left to the outer catch, it would only be logged.
        try {
          if (!hintPush) throw std::runtime_error("no dispatcher");
          auto pushing = hintPush(*outcome.info);
          dispatched = co_await std::move(pushing);
        } catch (...) {
          appLog(QStringLiteral("[UpdateRefreshCoordinator] dispatcher threw: ") + describeException(std::current_exception()),
                 LogLevel::warning);
          dispatched = DispatchOutcome::failed;
        }
        // The dispatcher may have waited for long. If the build was revoked meanwhile, neither a
        // mark nor a cooldown is left behind.
        if (controller->registry()->isRevoked(code, QStringLiteral("dedup-mark"))) break;
        switch (dispatched) {
          // These four outcomes count as handled. The memory mark is set before the save is
          // awaited, so it holds even when the save throws.
          case DispatchOutcome::shown:
          case DispatchOutcome::suppressedDedup:
          case DispatchOutcome::suppressedSilent:
          case DispatchOutcome::suppressedSkipped: {
            lastDispatched_ = std::make_pair(code, u);
            auto marking = store->saveLastUpdateHintHandled(appClock().nowMs(), u, code);
            co_await std::move(marking);
            break;
          }
          case DispatchOutcome::suppressedHidden:
            // The offer stays for the next hint (a day's mark would hide
            // it) and is made once the window is shown again.
            offerHiddenVersion_ = code;
            break;
          // The offer was held back because the server may lag, so this run leaves no mark and no
          // cooldown, and the next hint can try again.
          case DispatchOutcome::suppressedDemote:
            appLog(QStringLiteral("[UpdateRefreshCoordinator] dispatch outcome=suppressedDemote v%1(疑 S3 从库延迟)— 不 mark dedup,留待下次心跳自愈").arg(code));
            break;
          case DispatchOutcome::failed:
            cooldownUntilMs_ = appClock().nowMs() + kCooldownMs;
            appLog(QStringLiteral("[UpdateRefreshCoordinator] dispatch outcome=failed v%1; cooling down 60s, not marking dedup")
                       .arg(code),
                   LogLevel::warning);
            break;
        }
        break;
      }
    }
  } catch (...) {
    appLog(QStringLiteral("[UpdateRefreshCoordinator] post-jitter pipeline error: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  Q_UNUSED(v);
  fetchInFlight = false;
  // Only the current run may reset the phase. If a newer hint has armed the timer meanwhile, the
  // phase is `scheduled` on its behalf and must stay so.
  if (armed == generation) phase = HintJitterState::idle;
}

UpdateRevocationRegistry::UpdateRevocationRegistry() = default;

// Reads one entry for both the service's envelope and the stored set, so the two obey the same
// rules. A code below 1, a name over 64 characters or a negative revocation time gives nothing; a
// missing first_seen_at is accepted and becomes 0.
std::optional<RevocationTombstone> UpdateRevocationRegistry::readTombstone(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto code = entry.find("version_code");
  const auto name = entry.find("version_name");
  const auto at = entry.find("revoked_at");
  if (code == entry.end() || !code->is_number_integer() || code->get<qint64>() <= 0) return std::nullopt;
  if (name == entry.end() || !name->is_string()) return std::nullopt;
  const QString versionName = QString::fromStdString(name->get<std::string>());
  if (versionName.size() > 64) return std::nullopt;
  if (at == entry.end() || !at->is_number_integer() || at->get<qint64>() < 0) return std::nullopt;
  const auto seen = entry.find("first_seen_at");
  const qint64 firstSeen =
      seen != entry.end() && seen->is_number_integer() ? std::max<qint64>(0, seen->get<qint64>()) : 0;
  return RevocationTombstone{code->get<qint64>(), versionName, at->get<qint64>(), firstSeen};
}

// Returns the first rule the envelope breaks, or nothing when it may be used. It is accepted or
// refused as a whole; onEnvelope() relies on that when it reads the entries again without
// checking.
std::optional<QString> UpdateRevocationRegistry::rejectReason(const Json& envelope) {
  if (!envelope.is_object()) return QStringLiteral("envelope is not an object");
  const auto revoked = envelope.find("revoked");
  if (revoked == envelope.end() || !revoked->is_array()) return QStringLiteral("revoked is not a list");
  // The count is checked before the envelope is turned into text, which is the costlier step.
  if (revoked->size() > size_t(kMaxEnvelopeEntries))
    return QStringLiteral("revoked has %1 entries (> %2)").arg(revoked->size()).arg(kMaxEnvelopeEntries);
  std::string text;
  try {
    // Encoding throws on text that is not valid UTF-8. Once it has succeeded here, the dump()
    // calls for the messages below can encode the same parts.
    text = envelope.dump();
  } catch (const std::exception& e) {
    return QStringLiteral("envelope not JSON-encodable: ") + QString::fromUtf8(e.what());
  }
  if (text.size() > size_t(kMaxEnvelopeChars))
    return QStringLiteral("envelope is %1 bytes (> %2)").arg(text.size()).arg(kMaxEnvelopeChars);
  const auto schema = envelope.find("schema");
  if (schema == envelope.end() || !schema->is_number_integer() || schema->get<qint64>() != 2)
    return QStringLiteral("unsupported schema ") +
           (schema == envelope.end() ? QStringLiteral("null") : QString::fromStdString(schema->dump()).left(32));
  if (!nonEmptyText(envelope, "site") || !nonEmptyText(envelope, "platform"))
    return QStringLiteral("site/platform missing");
  for (const Json& entry : *revoked)
    if (!readTombstone(entry)) return QStringLiteral("malformed revoked entry: ") + QString::fromStdString(entry.dump()).left(256);
  const std::string site = envelope["site"].get<std::string>();
  const std::string platform = envelope["platform"].get<std::string>();
  // Tombstones are keyed by version code alone, so a list meant for another site or platform could
  // block an unrelated build with the same number.
  if (site != "quorvex" || platform != "linux")
    return QStringLiteral("site/platform mismatch (envelope %1/%2, this client quorvex/linux)")
        .arg(QString::fromStdString(site).left(64), QString::fromStdString(platform).left(64));
  return std::nullopt;
}

// The set only grows here: a build absent from a later envelope stays revoked. Memory changes
// first, then the listeners are told, and the disk comes last, so the gates take effect without
// waiting for the write.
QCoro::Task<> UpdateRevocationRegistry::onEnvelope(Json envelope) {
  try {
    if (const std::optional<QString> reason = rejectReason(envelope)) {
      lastRejectReason_ = *reason;
      appLog(QStringLiteral("[update-revoke] envelope rejected: ") + *reason, LogLevel::warning);
      co_return;
    }
    const qint64 now = appClock().nowMs();
    lastEnvelopeAt_ = now;
    QList<qint64> added;
    for (const Json& entry : envelope["revoked"]) {
      RevocationTombstone stone = *readTombstone(entry);
      // A known code keeps its first entry, including the time it was first seen.
      if (tombstones_.count(stone.version_code)) continue;
      if (int(tombstones_.size()) >= kMaxTombstones) {
        appLog(QStringLiteral("[update-revoke] registry full (%1); ignoring v%2").arg(kMaxTombstones).arg(stone.version_code),
               LogLevel::warning);
        // One warning stands for the rest of the envelope; what was added before the limit is
        // still told and stored.
        break;
      }
      // The local clock replaces whatever first_seen_at the envelope carried.
      stone.first_seen_at = now;
      added << stone.version_code;
      tombstones_.emplace(stone.version_code, std::move(stone));
    }
    if (added.isEmpty()) co_return;
    QStringList codes;
    for (qint64 code : added) codes << QString::number(code);
    const bool truncated = envelope.value("truncated", Json(false)) == Json(true);
    appLog(QStringLiteral("[update-revoke] envelope latched %1 new tombstone(s): %2 (truncated=%3)")
               .arg(added.size())
               .arg(codes.join(QLatin1Char(',')), truncated ? QStringLiteral("true") : QStringLiteral("false")));
    for (qint64 code : added) tell(code);
    auto writing = persist();
    co_await std::move(writing);
  } catch (...) {
    appLog(QStringLiteral("[update-revoke] onEnvelope failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

// Each listener is called in turn and caught separately, so one that throws stops neither the
// others nor the caller's write.
void UpdateRevocationRegistry::tell(qint64 versionCode) {
  for (const Listener& listener : listeners_) {
    try {
      listener(versionCode);
    } catch (...) {
      appLog(QStringLiteral("[update-revoke] listener for v%1 threw: %2")
                 .arg(versionCode)
                 .arg(describeException(std::current_exception())),
             LogLevel::warning);
    }
  }
}

// Answers from memory without waiting. "Not revoked" is therefore final only once the stored set
// is loaded, so callers that can wait run ensureLoaded() first. `gate` only names the asking place
// in the log.
bool UpdateRevocationRegistry::isRevoked(qint64 versionCode, const QString& gate) {
  if (versionCode <= 0) return false;
  if (isRevokedInMemory(versionCode)) {
    appLog(QStringLiteral("[update-revoke] gate=%1 v=%2").arg(gate).arg(versionCode));
    return true;
  }
  if (diskState_ == RevocationDiskState::notLoaded || diskState_ == RevocationDiskState::loading) {
    appLog(QStringLiteral("[update-revoke] gate=%1 v=%2: registry not loaded (%3) and not in memory → allowing")
               .arg(gate)
               .arg(versionCode)
               .arg(enumText(diskState_).section(QLatin1Char('.'), -1)),
           LogLevel::debug);
  } else if ((diskState_ == RevocationDiskState::unavailable || diskState_ == RevocationDiskState::corrupt) &&
             !warnedOnce_) {
    warnedOnce_ = true;
    appLog(QStringLiteral("[update-revoke] gate=%1 v=%2: registry disk hint is %3; gates run on memory only until "
                          "the next envelope")
               .arg(gate)
               .arg(versionCode)
               .arg(enumText(diskState_).section(QLatin1Char('.'), -1)),
           LogLevel::warning);
  }
  return false;
}

// Concurrent callers share one read. A read that failed or found a corrupt set is not repeated,
// since those states count as finished too.
QCoro::Task<> UpdateRevocationRegistry::ensureLoaded() {
  if (diskState_ == RevocationDiskState::loaded || diskState_ == RevocationDiskState::unavailable ||
      diskState_ == RevocationDiskState::corrupt || !store_)
    co_return;
  if (!loading_) {
    // Set before load() is started: load() runs at once and could finish without suspending, and
    // its final state would then be overwritten.
    diskState_ = RevocationDiskState::loading;
    loading_ = SharedTask<void>::start(load());
  }
  auto waiting = withBudget(awaitShared(*loading_), kLoadBarrier);
  const BudgetResult<void> result = co_await std::move(waiting);
  if (result.timedOut())
    appLog(QStringLiteral("[update-revoke] registry load exceeded 3s; barrier released, late result will still merge"),
           LogLevel::warning);
}

QCoro::Task<> UpdateRevocationRegistry::load() {
  // Compared after the read: a different epoch means beginLocalReset() emptied the set meanwhile,
  // and merging the old entries would bring them back.
  const int epoch = resetEpoch_;
  const int generation = persistGeneration_;
  std::optional<QString> raw;
  try {
    auto reading = store_->getUpdateRevocationRegistryRaw();
    raw = co_await std::move(reading);
  } catch (...) {
    if (resetEpoch_ != epoch) {
      appLog(QStringLiteral("[update-revoke] registry load failed after a local reset (epoch %1 → %2); result "
                            "discarded: %3")
                 .arg(epoch)
                 .arg(resetEpoch_)
                 .arg(describeException(std::current_exception())));
      co_return;
    }
    // In this state persist() refuses to write, so a stored set that could not be read is not
    // replaced by a partial one. The deferred write is dropped for the same reason.
    diskState_ = RevocationDiskState::unavailable;
    persistDeferred_ = false;
    appLog(QStringLiteral("[update-revoke] registry disk read failed → unavailable (memory-only this session, "
                          "nothing persisted): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
    co_return;
  }
  // What was read predates the reset: the emptied set stands.
  if (resetEpoch_ != epoch) {
    appLog(QStringLiteral("[update-revoke] registry load result discarded: local reset during load (epoch %1 → %2)")
               .arg(epoch)
               .arg(resetEpoch_));
    co_return;
  }
  if (!raw || raw->isEmpty()) {
    diskState_ = RevocationDiskState::loaded;
  } else {
    const std::optional<Json> stored = parseJson(*raw);
    std::vector<RevocationTombstone> entries;
    bool valid = stored && stored->is_object() && stored->value("schema", Json()) == Json(2) &&
                 stored->contains("entries") && (*stored)["entries"].is_array();
    if (valid) {
      // Entries are collected first and merged only when all are valid; one malformed entry makes
      // the whole stored set count as corrupt.
      for (const Json& entry : (*stored)["entries"]) {
        std::optional<RevocationTombstone> stone = readTombstone(entry);
        if (!stone) {
          valid = false;
          break;
        }
        entries.push_back(*stone);
      }
    }
    if (!valid) {
      // Tombstones already in memory stay. Unlike `unavailable`, this state allows writing, so the
      // next write replaces the bad data.
      diskState_ = RevocationDiskState::corrupt;
      appLog(QStringLiteral("[update-revoke] registry on disk is corrupt → treated as empty; the next envelope "
                            "overwrites it"),
             LogLevel::warning);
    } else {
      int added = 0;
      for (RevocationTombstone& stone : entries) {
        // An entry that an envelope added during the read wins over the stored one.
        if (tombstones_.count(stone.version_code)) continue;
        if (int(tombstones_.size()) >= kMaxTombstones) break;
        const qint64 code = stone.version_code;
        tombstones_.emplace(code, std::move(stone));
        ++added;
        // Stored builds are told like new ones, so the listeners' cleanup runs for them as well.
        tell(code);
      }
      diskState_ = RevocationDiskState::loaded;
      if (added > 0)
        appLog(QStringLiteral("[update-revoke] registry loaded: %1 tombstone(s) from disk, %2 total")
                   .arg(added)
                   .arg(tombstones_.size()));
    }
  }
  // Say an envelope added 241 during the read: write() only set the deferred flag. Now that 240
  // has been merged from disk, both are written together. The state is final by this point, so
  // persist() does not wait for this same load.
  if (persistDeferred_ || persistGeneration_ != generation) {
    persistDeferred_ = false;
    auto writing = persist();
    co_await std::move(writing);
  }
}

QCoro::Task<bool> UpdateRevocationRegistry::persist() {
  if (!store_) co_return false;
  if (diskState_ == RevocationDiskState::unavailable) {
    appLog(QStringLiteral("[update-revoke] disk unavailable; tombstones kept in memory only"), LogLevel::warning);
    co_return false;
  }
  if (diskState_ == RevocationDiskState::notLoaded) {
    // The stored set is merged first; the write waits for the read.
    auto loading = ensureLoaded();
    co_await std::move(loading);
  }
  // Writes form a chain: each waits for the one before it, and chain_ is replaced before the wait
  // so the next caller queues behind this one. Overlapping writes could otherwise leave an older
  // set on disk.
  SharedTask<bool> link = SharedTask<bool>::start(writeAfter(chain_));
  chain_ = link;
  co_return co_await link;
}

// Only the end of the previous write matters; its failure is logged and does not hold this one
// back.
QCoro::Task<bool> UpdateRevocationRegistry::writeAfter(std::optional<SharedTask<bool>> previous) {
  if (previous) {
    try {
      co_await *previous;
    } catch (...) {
      appLog(QStringLiteral("[update-revoke] registry persist chain error: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
  auto writing = write();
  co_return co_await std::move(writing);
}

// Takes the set as it stands when its turn comes, not when persist() was called, so the last write
// in the chain holds all earlier additions.
QCoro::Task<bool> UpdateRevocationRegistry::write() {
  if (diskState_ == RevocationDiskState::notLoaded || diskState_ == RevocationDiskState::loading) {
    // Writing now could drop stored entries that are not merged yet; load() sees the flag and
    // writes afterwards.
    persistDeferred_ = true;
    appLog(QStringLiteral("[update-revoke] registry persist deferred: disk hint still loading"));
    co_return false;
  }
  if (diskState_ == RevocationDiskState::unavailable) {
    appLog(QStringLiteral("[update-revoke] registry persist skipped: disk unavailable"), LogLevel::warning);
    co_return false;
  }
  ++persistGeneration_;
  Json entries = Json::array();
  for (const auto& [code, stone] : tombstones_)
    entries.push_back({{"version_code", code},
                       {"version_name", stone.version_name.toStdString()},
                       {"revoked_at", stone.revoked_at},
                       {"first_seen_at", stone.first_seen_at}});
  // load() accepts exactly this shape, so the schema number and the field names must change in
  // both places together.
  const Json form = {{"schema", 2}, {"entries", entries}};
  const int count = int(tombstones_.size());
  try {
    auto writing = store_->saveUpdateRevocationRegistryRaw(QString::fromStdString(form.dump()));
    const bool ok = co_await std::move(writing);
    lastPersistOk_ = ok;
    if (!ok) {
      ++persistFailureCount_;
      appLog(QStringLiteral("[update-revoke] registry persist returned false (%1 entries, failures=%2)")
                 .arg(count)
                 .arg(persistFailureCount_),
             LogLevel::warning);
    }
    co_return ok;
  } catch (...) {
    lastPersistOk_ = false;
    ++persistFailureCount_;
    appLog(QStringLiteral("[update-revoke] registry persist threw: %1 (failures=%2)")
               .arg(describeException(std::current_exception()))
               .arg(persistFailureCount_),
           LogLevel::warning);
    co_return false;
  }
}

// Empties the set at once and queues the write of the empty set; awaitResetPersist() reports how
// that went. The new epoch makes a running load() discard its result, and the `loaded` state lets
// persist() write without reading the old set back first. A write already under way finishes
// earlier in the chain and is then overwritten.
void UpdateRevocationRegistry::beginLocalReset() {
  ++resetEpoch_;
  ++resetCount_;
  tombstones_.clear();
  diskState_ = RevocationDiskState::loaded;
  loading_.reset();
  persistDeferred_ = false;
  if (!store_) {
    resetPersist_ = SharedTask<bool>::ready(false);
    return;
  }
  resetPersist_ = SharedTask<bool>::start(persist());
}

// True only when the empty set was written in time. No reset started, no store, a failed write and
// a timeout all give false, though after a timeout the write may still succeed.
QCoro::Task<bool> UpdateRevocationRegistry::awaitResetPersist() {
  bool ok = false;
  if (resetPersist_) {
    auto waiting = withBudget(resetPersist_->wait(), kLoadBarrier);
    const BudgetResult<bool> result = co_await std::move(waiting);
    if (result.failed())
      appLog(QStringLiteral("[update-revoke] reset persist chain error: ") + result.errorMessage, LogLevel::warning);
    ok = result.ok() && *result.value;
  }
  lastResetClearOk_ = ok;
  appLog(QStringLiteral("[update-revoke] local reset epoch=%1 clearOk=%2").arg(resetEpoch_).arg(ok ? "true" : "false"),
         ok ? LogLevel::info : LogLevel::warning);
  co_return ok;
}

Json UpdateRevocationRegistry::summary() const {
  auto optionalBool = [](const std::optional<bool>& value) { return value ? Json(*value) : Json(nullptr); };
  Json entries = Json::array();
  for (const auto& [code, stone] : tombstones_) {
    // The list is capped while entryCount gives the full number, so the two can differ.
    if (entries.size() >= 64) break;
    entries.push_back({{"version_code", code},
                       {"version_name", stone.version_name.toStdString()},
                       {"revoked_at", stone.revoked_at},
                       {"first_seen_at", stone.first_seen_at}});
  }
  Json out = Json::object();
  out["schema_version"] = 1;
  out["diskState"] = memberName(diskState_).toStdString();
  out["entryCount"] = tombstones_.size();
  out["entries"] = std::move(entries);
  out["lastEnvelopeAt"] = lastEnvelopeAt_ ? Json(*lastEnvelopeAt_) : Json(nullptr);
  out["lastRejectReason"] = lastRejectReason_.isEmpty() ? Json(nullptr) : Json(lastRejectReason_.toStdString());
  out["resetCount"] = resetCount_;
  out["lastResetClearOk"] = optionalBool(lastResetClearOk_);
  out["lastPersistOk"] = optionalBool(lastPersistOk_);
  out["persistFailureCount"] = persistFailureCount_;
  return out;
}

namespace {

// Takes the metadata by value, so the frame owns it for as long as the hint is being handled. The
// `revision` is used as the version code.
QCoro::Task<> takeUpdateHint(UpdateRefreshCoordinator* hints, ApiMeta meta) {
  if (!meta.appUpdate) co_return;
  auto taking = hints->onHintReceived(meta.appUpdate->revision, meta.appUpdate->urgency);
  co_await std::move(taking);
}

QCoro::Task<> takeRevocations(UpdateRevocationRegistry* registry, ApiMeta meta) {
  if (!meta.activeRevocations) co_return;
  auto taking = registry->onEnvelope(*meta.activeRevocations);
  co_await std::move(taking);
}

}  // namespace

// The hooks keep plain pointers, so the coordinator and the registry must outlive both the hooks
// and any handling still under way.
void addUpdateMetaOwners(ApiMetaHooks& meta, UpdateRefreshCoordinator& hints, UpdateRevocationRegistry& registry) {
  UpdateRefreshCoordinator* h = &hints;
  UpdateRevocationRegistry* r = &registry;
  meta.addOwner(ApiMetaStep::sideEffects, QStringLiteral("update.hint"),
                [h](ApiMeta m, ApiMetaAnswer) { return takeUpdateHint(h, std::move(m)); });
  meta.addOwner(ApiMetaStep::revocations, QStringLiteral("update.revocations"),
                [r](ApiMeta m, ApiMetaAnswer) { return takeRevocations(r, std::move(m)); });
}

}  // namespace quorvex
