/*
 * Checks that ids from the shared generator carry their time in the upper bits and keep rising
 * when the clock stands still or steps back. Each test places the fake wall clock with at(), draws
 * ids and takes them apart again with the two bit helpers. The exact times expected hold only if
 * the generator has not already issued an id for a later millisecond, since it never goes back.
 */
#include "secure_storage/time_ordered_id.h"

#include <gtest/gtest.h>

#include "models/profile.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

// The low 22 bits are 10 worker bits above 12 sequence bits; what remains counts milliseconds from
// the epoch constant.
qint64 msOf(qint64 id) {
  return (id >> 22) + kTimeOrderedIdEpochMs;
}
qint64 sequenceOf(qint64 id) {
  return id & 0xFFF;
}

// The process generator on the context's clock; the fake clock steers wall
// time, including steps back.
class TimeOrderedIdTest : public test::TempHomeTest {
 protected:
  // Returns the absolute wall time, so the result compares directly with msOf.
  qint64 at(qint64 msAfterEpoch) {
    clock_.setWallMs(kTimeOrderedIdEpochMs + msAfterEpoch);
    return clock_.nowMs();
  }
  test::FakeClock& clock_ = test::FakeClock::install(kTimeOrderedIdEpochMs);
  TimeOrderedIdGenerator& generator_ = sharedTimeOrderedIdGenerator();
};

TEST_F(TimeOrderedIdTest, LayoutAtTheEpochAndWithinOneMillisecond) {
  // Zero milliseconds, worker 1 and sequence 0 give 1 << 12 = 4096.
  EXPECT_EQ(nextTimeOrderedId(), 4096);
  const qint64 now = at(1000);
  const qint64 a = generator_.next();
  const qint64 b = generator_.next();
  EXPECT_EQ(b, a + 1);
  // Dropping the 12 sequence bits leaves time and worker, which both ids must share.
  EXPECT_EQ(a >> 12, b >> 12);
  EXPECT_EQ(msOf(a), now);
  EXPECT_EQ((a >> 12) & 0x3FF, 1) << "worker 1";
  EXPECT_EQ(sequenceOf(a), 0);
  at(1001);
  EXPECT_EQ(sequenceOf(generator_.next()), 0) << "a new millisecond restarts the sequence";
}

TEST_F(TimeOrderedIdTest, SequenceRollsOverIntoTheNextMillisecond) {
  const qint64 now = at(500);
  qint64 last = 0;
  // Uses up sequences 0 to 4095, all that one millisecond can hold.
  for (int i = 0; i < 4096; ++i) last = generator_.next();
  EXPECT_EQ(sequenceOf(last), 4095);
  EXPECT_EQ(msOf(last), now);
  // The fake clock never moves on its own; the 4097th id still comes.
  const qint64 next = generator_.next();
  EXPECT_EQ(msOf(next), now + 1);
  EXPECT_EQ(sequenceOf(next), 0);
  // Once the clock reaches that millisecond the ids keep counting in it.
  at(501);
  // The rolled-over id already took sequence 0 of millisecond 501, so this one gets sequence 1 and
  // not a repeat.
  EXPECT_EQ(generator_.next(), next + 1);
}

TEST_F(TimeOrderedIdTest, ClockSteppingBackContinuesFromTheLastId) {
  at(10'000);
  const qint64 before = generator_.next();
  at(9'995);
  const qint64 a = generator_.next();
  const qint64 b = generator_.next();
  // Although the clock reads 9,995, the id stays in millisecond 10,000 and moves from sequence 0
  // to 1.
  EXPECT_EQ(a, before + 1);
  EXPECT_EQ(b, a + 1);
  at(10'000 - 3'600'000);  // an hour back
  EXPECT_GT(generator_.next(), b);
  const qint64 now = at(10'001);
  const qint64 caughtUp = generator_.next();
  EXPECT_EQ(msOf(caughtUp), now);
  EXPECT_EQ(sequenceOf(caughtUp), 0);
}

TEST_F(TimeOrderedIdTest, BackwardClockAcrossManyIdsNeverRepeats) {
  at(20'000);
  qint64 previous = generator_.next();
  at(19'000);
  // More ids than one millisecond holds: 4095 finish millisecond 20,000, 4096 fill 20,001 and 1809
  // land in 20,002, all while the clock stays at 19,000.
  for (int i = 0; i < 10'000; ++i) {
    const qint64 id = generator_.next();
    ASSERT_GT(id, previous) << "at " << i;
    previous = id;
  }
}

TEST_F(TimeOrderedIdTest, NewProfilesTakeIncreasingIds) {
  at(42);
  const Profile a = newProfile("Work", "https://sub.example/x");
  const Profile b = newProfile();
  EXPECT_EQ(msOf(a.id), kTimeOrderedIdEpochMs + 42);
  // Both profiles are made in the same fake millisecond, so only the sequence sets them apart.
  EXPECT_GT(b.id, a.id);
  EXPECT_EQ(a.label, "Work");
  EXPECT_EQ(a.url, "https://sub.example/x");
  EXPECT_TRUE(b.label.isEmpty());
  EXPECT_EQ(a.autoUpdateDuration, std::chrono::hours(24));
  EXPECT_TRUE(a.autoUpdate);
  EXPECT_EQ(a.overwriteType, OverwriteType::standard);
  EXPECT_FALSE(a.lastUpdateDate);
}

}  // namespace
}  // namespace quorvex
