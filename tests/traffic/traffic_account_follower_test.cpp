// The sampler following the signed-in account, with the recording
// preference read from a real preferences file: what a change of the
// session while the read waits does to the start, and that a started
// session is kept or stopped.
#include "traffic/traffic_account_follower.h"

#include <gtest/gtest.h>

#include "foundation/async/next_turn.h"
#include "platform/preferences_store.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "traffic/recording_preference.h"
#include "traffic/traffic_sampler.h"

namespace quorvex::test {
namespace {

const QString kSkipped = QStringLiteral("start skipped: auth session changed during pref read");

// The session as the composition reads it.
struct Session {
  qint64 account = 7;
  quint64 generation = 1;
  TrafficSessionPorts ports() {
    TrafficSessionPorts p;
    p.signedInAccount = [this] { return account; };
    p.sessionGeneration = [this] { return generation; };
    return p;
  }
};

// The stored preference, its reads counted as they begin and as they end
// (the start waiting on one goes on before `ended` is read again). A read
// always waits for a turn of the event loop first: the file's first open
// mostly does, but a fast worker may finish it before the wait begins.
class CountedPreference : public TrafficRecordingPreference {
 public:
  explicit CountedPreference(AppContext& context) : stored_(context) {}
  QCoro::Task<bool> read() override {
    ++reads;
    co_await nextTurn();
    auto reading = stored_.read();
    const bool wanted = co_await std::move(reading);
    ++ended;
    co_return wanted;
  }
  QCoro::Task<bool> save(bool enabled) override { return stored_.save(enabled); }
  int reads = 0;
  int ended = 0;

 private:
  StoredTrafficRecordingPreference stored_;
};

// A sampler over the home's folder; no core answers, no tick comes on the
// fake clock.
std::shared_ptr<TrafficSampler> samplerIn(TempHome& home) {
  TrafficSamplerPorts ports;
  const QString folder = home.supportDir() + "/" + kTrafficSampleFolderName;
  ports.folder = [folder]() -> QCoro::Task<QString> { co_return folder; };
  ports.key = []() -> QCoro::Task<SecretBytes> { co_return SecretBytes(QByteArray(32, 'k')); };
  ports.proxyStarted = [] { return std::optional<bool>(false); };
  ports.fetchConnections = []() -> QCoro::Task<ConnectionsFetch> { co_return ConnectionsFetch{}; };
  ports.lockAuthorityCertain = [] { return true; };
  ports.localAddresses = [] { return std::optional<QSet<QString>>(QSet<QString>{}); };
  return std::make_shared<TrafficSampler>(std::move(ports), FakeClock::install(home.context()));
}

// Waits for the file work queued so far, before the home goes.
void drain(TrafficSampler& sampler) {
  waitRethrow(sampler.enqueue([]() -> QCoro::Task<> { co_return; }));
}

TEST(TrafficAccountFollowerTest, AChangeOfTheSessionDuringThePreferencesReadDecidesTheStart) {
  struct Case {
    const char* what;
    std::optional<bool> stored;
    // What happens while the preference is read.
    std::function<void(Session&, TrafficAccountFollower&)> meanwhile;
    qint64 startedFor;  // -1: no session
    bool recording;
    bool skipped;
    int reads;
  };
  const Case cases[] = {
      {"nothing; the preference unset records", std::nullopt, [](Session&, TrafficAccountFollower&) {}, 7, true,
       false, 1},
      {"nothing; the preference off", false, [](Session&, TrafficAccountFollower&) {}, 7, false, false, 1},
      {"a second notice for the same account reads once", std::nullopt,
       [](Session&, TrafficAccountFollower& f) { f.follow(); }, 7, true, false, 1},
      {"the session was renewed", std::nullopt, [](Session& s, TrafficAccountFollower&) { ++s.generation; }, -1,
       false, true, 1},
      {"the account signed out", std::nullopt,
       [](Session& s, TrafficAccountFollower& f) {
         s.account = -1;
         f.follow();
       },
       -1, false, true, 1},
      {"another account signed in", std::nullopt,
       [](Session& s, TrafficAccountFollower& f) {
         s.account = 8;
         ++s.generation;
         f.follow();
       },
       8, true, true, 2},
  };
  for (const Case& c : cases) {
    TempHome home;
    if (c.stored) {
      waitRethrow(home.context().service<PreferencesStore>().setBool(kTrafficSampleEnabledKey, *c.stored));
      home.restartContext();  // the read opens the file again
    }
    LogCapture logs;
    std::shared_ptr<TrafficSampler> sampler = samplerIn(home);
    CountedPreference preference(home.context());
    Session session;
    auto follower = std::make_shared<TrafficAccountFollower>(sampler, preference, session.ports());
    follower->follow();
    ASSERT_FALSE(sampler->isStarted()) << c.what << ": the read waits";
    c.meanwhile(session, *follower);

    ASSERT_TRUE(eventually([&] { return preference.ended == preference.reads; }))
        << c.what << ": waited for the preference's reads to end";
    EXPECT_EQ(preference.reads, c.reads) << c.what;
    EXPECT_EQ(logs.contains(kSkipped), c.skipped) << c.what;
    if (c.startedFor >= 0) {
      ASSERT_TRUE(sampler->isStarted()) << c.what;
      EXPECT_EQ(sampler->accountId(), c.startedFor) << c.what;
      EXPECT_EQ(sampler->isEnabled(), c.recording) << c.what;
      if (c.recording) {
        EXPECT_TRUE(eventually([&] { return sampler->hydrateState() == TrafficHydrateState::ok; }))
            << c.what << ": waited for the history's load";
      }
    } else {
      EXPECT_FALSE(sampler->isStarted()) << c.what;
    }
    // The next notice of the session starts whoever is signed in then.
    follower->follow();
    ASSERT_TRUE(eventually([&] { return preference.ended == preference.reads; })) << c.what;
    EXPECT_EQ(sampler->isStarted(), session.account >= 0) << c.what << ": after the next notice";
    if (session.account >= 0) {
      EXPECT_EQ(sampler->accountId(), session.account) << c.what << ": after the next notice";
    }
    stopSamplingQuietly(sampler);
    drain(*sampler);
  }
}

TEST(TrafficAccountFollowerTest, AStartedSessionIsKeptForItsAccountAndASignOutStopsIt) {
  TempHome home;
  std::shared_ptr<TrafficSampler> sampler = samplerIn(home);
  CountedPreference preference(home.context());
  Session session;
  auto follower = std::make_shared<TrafficAccountFollower>(sampler, preference, session.ports());
  follower->follow();
  ASSERT_TRUE(eventually([&] { return preference.ended == 1; })) << "waited for the preference";
  ASSERT_TRUE(sampler->isStarted());
  ASSERT_TRUE(eventually([&] { return sampler->hydrateState() == TrafficHydrateState::ok; }));

  follower->follow();
  EXPECT_EQ(preference.reads, 1) << "the running session of the same account is kept";
  EXPECT_EQ(sampler->hydrateState(), TrafficHydrateState::ok);

  session.account = -1;
  follower->follow();
  EXPECT_FALSE(sampler->isStarted()) << "a sign-out stops at once";
  session.account = 7;
  follower->follow();
  ASSERT_TRUE(eventually([&] { return preference.ended == 2; })) << "waited for the second read";
  EXPECT_TRUE(sampler->isStarted()) << "a sign-in again starts again";

  // The sampler gone: a change of the session finds nothing to follow.
  stopSamplingQuietly(sampler);
  drain(*sampler);
  sampler.reset();
  session.account = 8;
  follower->follow();
  EXPECT_EQ(preference.reads, 2);
}

}  // namespace
}  // namespace quorvex::test
