/*
 * Decides once per controller whether a finished installation is announced, and withdraws the
 * announcement after enough viewing time. The start-up check reads the stored marker and then
 * removes it, leaves it for a later launch or sets visible_. That property links the two classes:
 * the exposure tracker watches it, runs a repeating timer while a banner is attached and the
 * notice is visible, and at its budget calls back into the controller to hide the notice and
 * remove the marker.
 */
#include "update/post_update_notice.h"

#include "foundation/app_version.h"
#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "update/update_services.h"
#include "update/update_state_store.h"

namespace quorvex {

PostUpdateNoticeController::PostUpdateNoticeController(std::shared_ptr<UpdateStateStore> store,
                                                       UpdateRevocationRegistry* registry)
    : store_(std::move(store)),
      registry_(registry),
      runningBuild_([]() -> std::optional<qint64> {
        bool ok = false;
        const qint64 build = applicationBuildNumber().toLongLong(&ok);
        // A build text that is not a number gives no value, and maybeShow() then keeps the marker
        // instead of comparing against a made-up build.
        return ok ? std::optional<qint64>(build) : std::nullopt;
      }),
      runningVersion_([] { return applicationVersionNumber(); }) {}

// exposure_ is declared last and so is destroyed first, while visible_, which the tracker's
// notifier watches, still exists.
PostUpdateNoticeController::~PostUpdateNoticeController() = default;

PostUpdateExposureTracker& PostUpdateNoticeController::exposure() {
  if (!exposure_) exposure_ = std::make_unique<PostUpdateExposureTracker>(*this, appClock());
  return *exposure_;
}

void PostUpdateNoticeController::setRunningBuild(std::function<std::optional<qint64>()> build,
                                                 std::function<QString()> version) {
  runningBuild_ = std::move(build);
  runningVersion_ = std::move(version);
}

QCoro::Task<bool> PostUpdateNoticeController::removeMarker(QString reason, std::optional<qint64> build) {
  bool ok = false;
  if (build) {
    // A marker for another build that was stored in the meantime survives this call; the branch
    // without a build removes whatever is stored.
    auto clearing = store_->clearPostUpdateNoticeIfTargetBuild(*build);
    ok = co_await std::move(clearing);
  } else {
    auto clearing = store_->clearPostUpdateNotice();
    ok = co_await std::move(clearing);
  }
  if (ok)
    appLog(QStringLiteral("[post-update] marker cleared: ") + reason +
           (build ? QStringLiteral(" (build %1, compare-and-clear)").arg(*build) : QString()));
  else
    appLog(QStringLiteral("[post-update] marker clear FAILED (%1) — may re-show next launch").arg(reason),
           LogLevel::warning);
  co_return ok;
}

QCoro::Task<bool> PostUpdateNoticeController::clearPostUpdateMarker(QString reason, std::optional<qint64> build) {
  // Read before shownBuild_ is reset below, or the removal would lose its limit to that build.
  // With no build given and none shown, the removal is unconditional.
  const std::optional<qint64> b = build ? build : shownBuild_;
  // A call for build 120 while 125 is shown leaves the notice up. Hiding comes before the store is
  // written, so the notice goes even when the removal fails.
  if (!build || build == shownBuild_) {
    visible_ = false;
    shownBuild_.reset();
  }
  if (!store_) co_return false;
  auto removing = removeMarker(reason, b);
  co_return co_await std::move(removing);
}

QCoro::Task<> PostUpdateNoticeController::maybeShow() {
  if (once_ || !store_) co_return;
  // Set before the first suspension, so a second call made during the store read returns at once.
  once_ = true;
  try {
    auto reading = store_->getPostUpdateNotice();
    const std::optional<PostUpdateMarker> marker = co_await std::move(reading);
    if (!marker) co_return;
    const qint64 target = marker->targetBuild;
    if (registry_) {
      auto loading = registry_->ensureLoaded();
      co_await std::move(loading);
      if (registry_->isRevoked(target, QStringLiteral("post-update-marker"))) {
        auto removing = removeMarker(QStringLiteral("revoked"), target);
        co_await std::move(removing);
        co_return;
      }
    }
    const qint64 age = appClock().nowMs() - marker->armedAt;
    // A marker aged exactly 1209600000 ms still passes; one millisecond more removes it.
    if (age > kPostUpdateMarkerTtlMs) {
      auto removing =
          removeMarker(QStringLiteral("stale marker (age=%1ms, ttl=%2ms)").arg(age).arg(kPostUpdateMarkerTtlMs), {});
      co_await std::move(removing);
      co_return;
    }
    if (age < 0) {
      appLog(QStringLiteral("[post-update] armed_at is in the future (age=%1ms; clock skew?); skip this launch, marker kept")
                 .arg(age),
             LogLevel::warning);
      co_return;
    }
    const std::optional<qint64> current = runningBuild_();
    if (!current) {
      appLog(QStringLiteral("[post-update] current build not parseable; skip this launch (marker kept)"), LogLevel::warning);
      co_return;
    }
    // Has to come before the comparison below: a marker from 120 to 120 on running build 120 would
    // otherwise show the notice, even if the installation had failed.
    if (marker->sourceBuild == target) {
      auto removing = removeMarker(
          QStringLiteral("same-version overwrite (source == target == %1) → unknown; current == target "
                         "在安装开始前就已成立,无法据此判定成败")
              .arg(target),
          {});
      co_await std::move(removing);
      co_return;
    }
    if (*current == target) {
      // Version and build are filled in before visible_, because setting visible_ runs its
      // notifiers and they may read both.
      shownVersion_ = runningVersion_();
      shownBuild_ = target;
      visible_ = true;
      appLog(QStringLiteral("[post-update] shown: 已更新完成 %1 (build %2, target_version=%3, source=%4)")
                 .arg(shownVersion_)
                 .arg(target)
                 .arg(marker->targetVersion, marker->source));
    } else if (*current > target) {
      auto removing = removeMarker(QStringLiteral("current build %1 > target %2 (superseded)").arg(*current).arg(target), {});
      co_await std::move(removing);
    } else {
      appLog(QStringLiteral("[post-update] not yet on target (current %1 < %2); incomplete notice not applicable on "
                            "this platform; marker kept")
                 .arg(*current)
                 .arg(target));
    }
  } catch (...) {
    appLog(QStringLiteral("[post-update] maybeShow failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

PostUpdateExposureTracker::PostUpdateExposureTracker(PostUpdateNoticeController& notice, Clock& clock)
    : notice_(notice), clock_(clock) {
  // The notifier reports later changes only; a notice that is already visible is picked up when
  // attachBanner() calls reevaluate() itself.
  visibleWatch_ = notice_.bindableVisible().addNotifier([this] { reevaluate(); });
}

PostUpdateExposureTracker::~PostUpdateExposureTracker() { *alive_ = false; }

bool PostUpdateExposureTracker::ticking() const { return timer_ && timer_->isActive(); }

bool PostUpdateExposureTracker::countable() const { return attached_ && notice_.visible(); }

int PostUpdateExposureTracker::attachBanner(FractionReader reader) {
  ++generation_;
  attached_ = true;
  reader_ = std::move(reader);
  subtreeEnabled_ = true;
  // Dropping the old timer makes reevaluate() create one that carries the new generation. If it
  // were kept, its next tick would find an outdated generation and stop the counting.
  timer_.reset();
  reevaluate();
  return generation_;
}

void PostUpdateExposureTracker::detachBanner(int generation) {
  // Example: host A attaches as 1, host B as 2, then A is torn down and detaches 1; B's reader and
  // timer stay.
  if (generation != generation_) {
    appLog(QStringLiteral("[post-update-exposure] detach of generation %1 ignored (generation %2 owns the banner)")
               .arg(generation)
               .arg(generation_));
    return;
  }
  attached_ = false;
  reader_ = nullptr;
  timer_.reset();
}

void PostUpdateExposureTracker::reevaluate() {
  if (!countable()) {
    timer_.reset();
    if (!notice_.visible()) exposedMs_ = 0;
    return;
  }
  if (timer_) return;
  timer_ = clock_.createTimer();
  timer_->setSingleShot(false);
  const int generation = generation_;
  // The callback holds a weak handle, so it can tell that the tracker is gone before it touches
  // any member.
  std::weak_ptr<bool> alive = alive_;
  timer_->setCallback([this, generation, alive] {
    if (!alive.expired()) tick(generation);
  });
  timer_->start(std::chrono::milliseconds(kTickMs));
}

void PostUpdateExposureTracker::tick(int generation) {
  if (generation != generation_ || !countable()) {
    timer_.reset();
    return;
  }
  lastTickAt_ = clock_.nowMs();
  // A window state not yet reported compares unequal to true. When a condition fails the timer
  // keeps running, so counting resumes by itself at a later tick.
  bool counts = windowVisible_ == true && lifecycle_ != AppLifecycleState::hidden &&
                lifecycle_ != AppLifecycleState::paused && lifecycle_ != AppLifecycleState::detached &&
                subtreeEnabled_ && reader_;
  if (counts) {
    try {
      const std::optional<double> fraction = reader_();
      if (!fraction) throw std::runtime_error("no fraction");
      counts = *fraction >= kVisibleFraction;
    } catch (...) {
      appLog(QStringLiteral("[post-update-exposure] visibleFraction read failed: %1 (not counted)")
                 .arg(describeException(std::current_exception())),
             LogLevel::warning);
      counts = false;
    }
  }
  if (counts) exposedMs_ += kTickMs;
  // Ten counted ticks of 1000 ms reach the budget; they need not be consecutive. consuming_ stops
  // a second removal while the first is still waiting for the store.
  if (exposedMs_ < kBudgetMs || consuming_) return;
  consuming_ = true;
  timer_.reset();
  appLog(QStringLiteral("[post-update-exposure] budget reached (%1ms ≥ %2ms, last_tick_at=%3) → consume")
             .arg(exposedMs_)
             .arg(kBudgetMs)
             .arg(lastTickAt_));
  // The lambda captures nothing because its temporary object dies at the end of this statement,
  // while the coroutine may still be suspended. Parameters are copied into the coroutine's frame
  // and last as long as it does.
  [](PostUpdateNoticeController* notice, std::weak_ptr<bool> alive, bool* consuming) -> QCoro::Task<> {
    try {
      auto clearing = notice->clearPostUpdateMarker(QStringLiteral("exposed"));
      co_await std::move(clearing);
    } catch (...) {
      appLog(QStringLiteral("[post-update] marker clear after exposure failed: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
    // The pointer leads into the tracker, so it is written only while the tracker's own alive_
    // still exists.
    if (!alive.expired()) *consuming = false;
  }(&notice_, alive_, &consuming_);
}

}  // namespace quorvex
