// The gate in front of announced fetches, on virtual time: one fetch at
// once, the highest of the rest when the interval ends, a new start after a
// reset, and a revision that keeps rising told once as noise.
#include "foundation/async/revision_gate.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;

class RevisionGateTest : public test::TempHomeTest {
 protected:
  // Announces `revision`; answers whether it was fetched at once.
  bool announce(qint64 revision) {
    const bool now = gate_.admit(revision, [this](qint64 held) { late_.push_back(held); });
    if (now) fetched_.push_back(revision);
    return now;
  }

  FakeClock& clock_ = FakeClock::install();
  RevisionGate gate_{QStringLiteral("[Test] "), 60s, &clock_};
  std::vector<qint64> fetched_;
  std::vector<qint64> late_;
};

TEST_F(RevisionGateTest, OneFetchAMinuteWithTheHighestHeldRevisionAtItsEnd) {
  EXPECT_TRUE(announce(7));
  EXPECT_FALSE(announce(9));
  EXPECT_FALSE(announce(8));
  EXPECT_TRUE(gate_.holding());
  clock_.advance(59999ms);
  EXPECT_TRUE(late_.empty());
  clock_.advance(1ms);
  EXPECT_EQ(late_, std::vector<qint64>{9});
  EXPECT_FALSE(gate_.holding());
  // The late fetch opened the next minute.
  EXPECT_FALSE(announce(10));
  clock_.advance(60s);
  EXPECT_EQ(late_, (std::vector<qint64>{9, 10}));
  // A quiet minute after it: the next announcement fetches at once.
  clock_.advance(60s);
  EXPECT_TRUE(announce(11));
  EXPECT_EQ(fetched_, (std::vector<qint64>{7, 11}));

  // A session's end drops what is held; the next one starts afresh.
  EXPECT_FALSE(announce(12));
  gate_.reset();
  clock_.advance(60s);
  EXPECT_EQ(late_, (std::vector<qint64>{9, 10}));
  EXPECT_TRUE(announce(13));
}

TEST_F(RevisionGateTest, ARevisionRisingOnEveryAnswerIsToldOnceAsNoise) {
  test::LogCapture logs;
  const QString noise = QStringLiteral("[Test] announced revision rises on every answer");
  // The same revision told again and again is no noise.
  for (int i = 0; i < 10; ++i) announce(5);
  EXPECT_EQ(logs.count(noise), 0);
  // One that rises within a minute, many times, is.
  for (qint64 r = 6; r < 40; ++r) announce(r);
  clock_.advance(60s);
  for (qint64 r = 40; r < 80; ++r) announce(r);
  EXPECT_EQ(logs.count(noise), 1);
  EXPECT_EQ(fetched_, std::vector<qint64>{5});
  EXPECT_EQ(late_, std::vector<qint64>{39});
}

}  // namespace
}  // namespace quorvex
