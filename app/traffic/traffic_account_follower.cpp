/*
 * Turns calls of follow() into starts and stops of the sampler. A signed-out session stops it at
 * once, while a sign-in launches startFor(), which reads the recording preference, checks that the
 * session is still the one it began with and then starts sampling. The starting_ member links the
 * two: it keeps repeated calls from launching a second read for the same account.
 */
#include "traffic/traffic_account_follower.h"

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "traffic/recording_preference.h"
#include "traffic/traffic_sampler.h"
#include "traffic/traffic_store_file.h"

namespace quorvex {

TrafficAccountFollower::TrafficAccountFollower(std::weak_ptr<TrafficSampler> sampler,
                                               TrafficRecordingPreference& preference, TrafficSessionPorts session)
    : sampler_(std::move(sampler)), preference_(&preference), session_(std::move(session)) {}

void stopSamplingQuietly(const std::weak_ptr<TrafficSampler>& weak) {
  try {
    if (auto sampler = weak.lock(); sampler && sampler->isStarted()) sampler->stopSampling();
  } catch (...) {
    appLog(QStringLiteral("[auth] logout: trafficSampleRecorder.stop failed (continue): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

void TrafficAccountFollower::follow() {
  auto sampler = sampler_.lock();
  if (!sampler) return;
  const qint64 account = session_.signedInAccount();
  if (account < 0) {
    starting_ = -1;
    stopSamplingQuietly(sampler);
    return;
  }
  if (sampler->isStarted() && sampler->accountId() == account) return;
  if (starting_ == account) return;
  // Set before the launch because the coroutine runs at once up to its first suspension, and a
  // read that finishes immediately already clears the mark.
  starting_ = account;
  auto starting = startFor(weak_from_this(), account);
  Q_UNUSED(starting);
}

// The preference is read before the start; a session that changed while it
// was read must not start the old account's recorder.
QCoro::Task<> TrafficAccountFollower::startFor(std::weak_ptr<TrafficAccountFollower> weak, qint64 account) {
  try {
    auto follower = weak.lock();
    if (!follower) co_return;
    TrafficRecordingPreference* preference = follower->preference_;
    const quint64 generation = follower->session_.sessionGeneration();
    // No strong reference is held across the wait, so the follower can be destroyed meanwhile; the
    // second lock() notices that.
    follower.reset();
    auto reading = preference->read();
    const bool wanted = co_await std::move(reading);
    follower = weak.lock();
    if (!follower) co_return;
    // If account 9 signed in while 7 was being read, the mark is already 9 and must stay.
    if (follower->starting_ == account) follower->starting_ = -1;
    auto sampler = follower->sampler_.lock();
    if (!sampler) co_return;
    // The account alone would miss a sign-out followed by a sign-in of the same account; the
    // generation catches it.
    if (follower->session_.sessionGeneration() != generation || follower->session_.signedInAccount() != account) {
      logTrafficSample(
          QStringLiteral("start skipped: auth session changed during pref read (stale continuation "
                         "must not revive old-account recorder)"));
      co_return;
    }
    sampler->startSampling(account, wanted);
  } catch (...) {
    logTrafficSample(
        QStringLiteral("start failed (non-fatal): ") + describeException(std::current_exception()),
        LogLevel::warning);
  }
}

}  // namespace quorvex
