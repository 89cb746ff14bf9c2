/*
 * Checks two small helpers for asynchronous code: leases that tell whether their generation is
 * still the current one, and the text form of a duration. The duration cases are a parameter table
 * run through one test body, and a short test after it covers the millisecond shorthand.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "foundation/async/duration_text.h"
#include "foundation/async/generation.h"

namespace quorvex {
namespace {

using namespace std::chrono;

// A lease is current only while its generation exists and has not moved on since the lease was
// taken. Several leases of one generation go stale together.
TEST(GenerationTest, LeasesGoStaleWhenTheGenerationMovesOnOrDies) {
  auto generation = std::make_unique<Generation>();
  Lease first = generation->lease();
  Lease sameTime = generation->lease();
  EXPECT_TRUE(first.isCurrent());
  EXPECT_TRUE(sameTime.isCurrent());

  generation->bump();
  EXPECT_FALSE(first.isCurrent());
  EXPECT_FALSE(sameTime.isCurrent());
  // next() hands back a lease that is current, and the generation's value then differs from the
  // one the first lease carries.
  Lease second = generation->next();
  EXPECT_FALSE(generation->lease().value() == first.value());
  EXPECT_TRUE(second.isCurrent());

  // The lease outlives its generation here, so isCurrent() must answer without relying on the
  // destroyed object; a default-made lease, tied to none, is not current either.
  generation.reset();
  EXPECT_FALSE(second.isCurrent());
  EXPECT_FALSE(Lease().isCurrent());
}

struct DurationCase {
  microseconds duration;
  const char* text;
};

// GoogleTest finds this overload by argument lookup and uses it to show the parameter, so a
// failing case appears as its expected text rather than as raw bytes.
void PrintTo(const DurationCase& c, std::ostream* os) {
  *os << c.text;
}

class FormatDurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(FormatDurationTest, PrintsHoursMinutesSecondsAndSixDecimals) {
  EXPECT_EQ(formatDuration(GetParam().duration), GetParam().text);
}

// Hours are not folded into days, so 26 hours print as 26, and the sign stands once in front of
// the whole text. The smallest qint64 is there because its positive counterpart does not fit the
// type, so plain negation would overflow.
INSTANTIATE_TEST_SUITE_P(
    Texts, FormatDurationTest,
    ::testing::Values(DurationCase{seconds(30), "0:00:30.000000"},
                      DurationCase{microseconds(0), "0:00:00.000000"},
                      DurationCase{microseconds(1), "0:00:00.000001"},
                      DurationCase{milliseconds(1500), "0:00:01.500000"},
                      DurationCase{milliseconds(59999), "0:00:59.999000"},
                      DurationCase{seconds(60), "0:01:00.000000"},
                      DurationCase{seconds(3599), "0:59:59.000000"},
                      DurationCase{hours(1), "1:00:00.000000"},
                      DurationCase{hours(26) + minutes(3) + seconds(4) + microseconds(5),
                                   "26:03:04.000005"},
                      DurationCase{hours(1000), "1000:00:00.000000"},
                      DurationCase{milliseconds(-1500), "-0:00:01.500000"},
                      DurationCase{microseconds(-1), "-0:00:00.000001"},
                      DurationCase{microseconds(std::numeric_limits<qint64>::min()),
                                   "-2562047788:00:54.775808"}));

TEST(FormatDurationTest, MillisecondShorthandAgrees) {
  EXPECT_EQ(formatDurationMs(30000), "0:00:30.000000");
  EXPECT_EQ(formatDuration(milliseconds(250)), "0:00:00.250000");
}

}  // namespace
}  // namespace quorvex
