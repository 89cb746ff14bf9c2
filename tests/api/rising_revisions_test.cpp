// A service whose subscription revision rises on every answer: the rounds
// those answers announce run at most once a minute (virtual time here), the
// noise is logged once, and a round's answers are not a reason for the next.
#include "api/entry_pool.h"
#include "api_test_support.h"
#include "foundation/async/revision_gate.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

class RisingRevisions : public ApiDoubleTest {};

TEST_F(RisingRevisions, AnsweredRevisionsThatRiseEveryTimeStartOneRoundAMinute) {
  signIn();
  // Wall time as the service keeps it: the signatures carry it.
  FakeClock& clock = FakeClock::install(context(), QDateTime::currentMSecsSinceEpoch());
  LogCapture logs;
  auto& coordinator = context().service<Coordinator>();
  std::vector<qint64> rounds;
  // The entry pool's own round (its first pool) is not an announced one.
  coordinator.setRefreshRound([&](qint64 revision, std::optional<QStringList>, bool announced) {
    if (announced) rounds.push_back(revision);
  });
  coordinator.start();
  service().control("POST", "/__control/rising-revisions", {{"subscription", true}});
  const auto answers = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const ApiEnvelope env = waitRethrow(api().get(QStringLiteral("/client-api/v1/user/info")));
      ASSERT_EQ(env.code, 0) << env.message.toStdString();
    }
  };
  // The first answer's revision is stored, the next starts a round, every
  // later one within the minute is held.
  answers(20);
  ASSERT_EQ(rounds.size(), 1u);
  const qint64 first = rounds.front();
  for (int minute = 1; minute <= 3; ++minute) {
    SCOPED_TRACE(minute);
    clock.advance(RevisionGate::kAnnouncedFetchInterval);
    ASSERT_EQ(rounds.size(), size_t(1 + minute)) << "the held revision runs when the minute ends";
    EXPECT_GT(rounds.back(), rounds[rounds.size() - 2]);
    answers(10);
    EXPECT_EQ(rounds.size(), size_t(1 + minute)) << "nothing more within the minute";
  }
  EXPECT_GT(rounds.back(), first);
  EXPECT_EQ(logs.count(QStringLiteral("[Coordinator] announced revision rises on every answer")), 1);

  // Sign-out and a new session: the first new revision starts its round at once.
  coordinator.stop();
  coordinator.start();
  answers(1);
  EXPECT_EQ(rounds.size(), 5u);
}

}  // namespace
}  // namespace quorvex::test
