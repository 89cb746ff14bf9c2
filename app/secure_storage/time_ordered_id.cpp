#include "secure_storage/time_ordered_id.h"

#include <chrono>

#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "models/profile.h"

namespace quorvex {
namespace {
// How long a burst of more than 4096 ids in one millisecond waits for the
// clock before taking the next millisecond on its own.
constexpr auto kRolloverWait = std::chrono::milliseconds(2);
}  // namespace

TimeOrderedIdGenerator::TimeOrderedIdGenerator(AppContext& context)
    : TimeOrderedIdGenerator(
          [&context] { return context.service<ClockService>().clock().nowMs(); }) {}

TimeOrderedIdGenerator::TimeOrderedIdGenerator(WallMs wallMs) : wallMs_(std::move(wallMs)) {}

qint64 TimeOrderedIdGenerator::next() {
  // A clock behind the last id counts as standing on the last millisecond.
  qint64 ms = std::max(wallMs_(), lastMs_);
  if (ms == lastMs_) {
    sequence_ = (sequence_ + 1) & 0xFFF;
    if (sequence_ == 0) {
      const auto giveUp = std::chrono::steady_clock::now() + kRolloverWait;
      while (ms <= lastMs_ && std::chrono::steady_clock::now() < giveUp) ms = wallMs_();
      // The clock did not move on (or is behind): take the next millisecond.
      if (ms <= lastMs_) ms = lastMs_ + 1;
    }
  } else {
    sequence_ = 0;
  }
  lastMs_ = ms;
  return ((ms - kTimeOrderedIdEpochMs) << 22) | (workerNumber_ << 12) | sequence_;
}

TimeOrderedIdGenerator& sharedTimeOrderedIdGenerator() {
  return AppContext::current().service<TimeOrderedIdGenerator>();
}

qint64 nextTimeOrderedId(TimeOrderedIdGenerator& generator) {
  return generator.next();
}

Profile newProfile(std::optional<QString> label, std::optional<QString> url) {
  Profile profile;
  profile.id = nextTimeOrderedId();
  profile.label = label.value_or(QString());
  profile.url = url.value_or(QString());
  profile.autoUpdateDuration = std::chrono::hours(24);
  profile.autoUpdate = true;
  profile.overwriteType = OverwriteType::standard;
  return profile;
}

}  // namespace quorvex
