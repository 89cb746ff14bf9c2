#include "secure_storage/time_ordered_id.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

constexpr qint64 kMsBits = 22;

qint64 msOf(qint64 id) {
  return (id >> kMsBits) + kTimeOrderedIdEpochMs;
}
qint64 sequenceOf(qint64 id) {
  return id & 0xFFF;
}

class TimeOrderedIdTest : public ::testing::Test {
 protected:
  qint64 now_ = kTimeOrderedIdEpochMs;
  TimeOrderedIdGenerator generator_{[this] { return now_; }};
};

TEST_F(TimeOrderedIdTest, LayoutAtTheEpochAndWithinOneMillisecond) {
  EXPECT_EQ(nextTimeOrderedId(generator_), 4096);
  now_ = kTimeOrderedIdEpochMs + 1000;
  const qint64 a = generator_.next();
  const qint64 b = generator_.next();
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(a >> 12, b >> 12);
  EXPECT_EQ(msOf(a), now_);
  EXPECT_EQ((a >> 12) & 0x3FF, 1) << "worker 1";
  EXPECT_EQ(sequenceOf(a), 0);
  now_ += 1;
  EXPECT_EQ(sequenceOf(generator_.next()), 0) << "a new millisecond restarts the sequence";
}

TEST_F(TimeOrderedIdTest, SequenceRollsOverIntoTheNextMillisecond) {
  now_ = kTimeOrderedIdEpochMs + 500;
  qint64 last = 0;
  for (int i = 0; i < 4096; ++i) last = generator_.next();
  EXPECT_EQ(sequenceOf(last), 4095);
  EXPECT_EQ(msOf(last), now_);
  // The clock here never moves on its own; the 4097th id still comes.
  const qint64 next = generator_.next();
  EXPECT_EQ(msOf(next), now_ + 1);
  EXPECT_EQ(sequenceOf(next), 0);
  EXPECT_GT(next, last);
  // Once the clock reaches that millisecond the ids keep counting in it.
  now_ += 1;
  EXPECT_EQ(generator_.next(), next + 1);
}

TEST_F(TimeOrderedIdTest, ClockSteppingBackContinuesFromTheLastId) {
  now_ = kTimeOrderedIdEpochMs + 10'000;
  const qint64 before = generator_.next();
  now_ -= 5;
  const qint64 a = generator_.next();
  const qint64 b = generator_.next();
  EXPECT_EQ(a, before + 1);
  EXPECT_EQ(b, a + 1);
  now_ -= 3'600'000;  // an hour back
  EXPECT_GT(generator_.next(), b);
  now_ = kTimeOrderedIdEpochMs + 10'001;
  const qint64 caughtUp = generator_.next();
  EXPECT_EQ(msOf(caughtUp), now_);
  EXPECT_EQ(sequenceOf(caughtUp), 0);
}

TEST_F(TimeOrderedIdTest, BackwardClockAcrossManyIdsNeverRepeats) {
  now_ = kTimeOrderedIdEpochMs + 20'000;
  qint64 previous = generator_.next();
  now_ -= 1000;
  for (int i = 0; i < 10'000; ++i) {
    const qint64 id = generator_.next();
    ASSERT_GT(id, previous) << "at " << i;
    previous = id;
  }
}

}  // namespace
}  // namespace quorvex
