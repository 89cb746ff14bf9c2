/*
 * Checks the text keys that give rows their order, where a new key is made to sort between two
 * neighbours without renaming either. A table of neighbours pins the exact keys, a loop squeezes
 * insertions into one gap, and a second table pins the messages for refused input. A key is an
 * integer part, whose first letter fixes its length, followed by an optional fraction.
 */
#include "profiles/order_keys.h"

#include <gtest/gtest.h>

#include <optional>

namespace quorvex {
namespace {

using Key = std::optional<QString>;

// An absent key, std::nullopt, means that side is open: no lower one puts the new key first, no
// upper one puts it last.
Key k(const char* text) { return QString::fromUtf8(text); }

struct Between {
  Key lower;
  Key upper;
  const char* expected;
};

class KeyBetweenTest : public ::testing::TestWithParam<Between> {};

TEST_P(KeyBetweenTest, PlacesTheKeyBetweenItsNeighbours) {
  const Between& c = GetParam();
  const QString key = OrderKeyGenerator::instance().keyBetween(c.lower, c.upper);
  EXPECT_EQ(key.toStdString(), c.expected);
  // Plain string comparison must agree with the order of the keys, so the digits run 0-9, A-Z, a-z
  // as in ASCII.
  if (c.lower) {
    EXPECT_LT(*c.lower, key);
  }
  if (c.upper) {
    EXPECT_LT(key, *c.upper);
  }
}

// Digits count from 0 to 61, so V is 31 and l is 47. Between a0 and a1 the integer parts leave no
// room and the fraction takes the middle of 0 and 62, giving a0V; between a0V and a1 it takes the
// middle of 31 and 62, giving a0l.
INSTANTIATE_TEST_SUITE_P(
    Neighbours, KeyBetweenTest,
    ::testing::Values(Between{std::nullopt, std::nullopt, "a0"},
                      Between{k("a0"), std::nullopt, "a1"},
                      Between{std::nullopt, k("a0"), "Zz"},
                      Between{k("a0"), k("a1"), "a0V"},
                      Between{k("a0V"), k("a1"), "a0l"},
                      // carry into the head, and from the negatives to a0
                      Between{k("az"), std::nullopt, "b00"},
                      Between{k("Zz"), std::nullopt, "a0"},
                      Between{k("Yzz"), std::nullopt, "Z0"},
                      Between{std::nullopt, k("Y00"), "Xzzz"},
                      // no room at the first differing digit: the fraction grows
                      Between{k("a0z"), k("a1"), "a0zV"},
                      // an upper key with a fraction: its integer part lies below it
                      Between{std::nullopt, k("a0V"), "a0"},
                      Between{std::nullopt, k("A000000000000000000000000001"),
                              "A000000000000000000000000000V"},
                      // the largest integer part has no successor: the fraction grows
                      Between{k("zzzzzzzzzzzzzzzzzzzzzzzzzzz"), std::nullopt,
                              "zzzzzzzzzzzzzzzzzzzzzzzzzzzV"},
                      // different integer parts with the next one still below upper
                      Between{k("a0"), k("a5"), "a1"},
                      Between{k("a1"), k("a2"), "a1V"}));

// The first loop keeps raising the lower key towards a1, the second keeps lowering the upper key
// towards a0. Keys may grow longer on the way, but must stay strictly inside the gap, as an equal
// key would leave the order undefined.
TEST(KeyBetween, RepeatedInsertionAtOnePlaceKeepsTheOrder) {
  const auto& gen = OrderKeyGenerator::instance();
  QString low = QStringLiteral("a0");
  const QString high = QStringLiteral("a1");
  for (int i = 0; i < 40; ++i) {
    const QString mid = gen.keyBetween(low, high);
    ASSERT_LT(low, mid);
    ASSERT_LT(mid, high);
    low = mid;
  }
  QString up = QStringLiteral("a1");
  for (int i = 0; i < 40; ++i) {
    const QString mid = gen.keyBetween(QStringLiteral("a0"), up);
    ASSERT_LT(QStringLiteral("a0"), mid);
    ASSERT_LT(mid, up);
    up = mid;
  }
}

struct Refused {
  Key lower;
  Key upper;
  const char* message;
};

class KeyBetweenRefusalTest : public ::testing::TestWithParam<Refused> {};

TEST_P(KeyBetweenRefusalTest, NamesTheFault) {
  const Refused& c = GetParam();
  // Only OrderKeyError is caught, so another exception type fails the test as well.
  try {
    OrderKeyGenerator::instance().keyBetween(c.lower, c.upper);
    FAIL() << "accepted";
  } catch (const OrderKeyError& error) {
    EXPECT_EQ(error.message().toStdString(), c.message);
  }
}

// The head must be a letter, and it demands its full length: a takes one digit, b takes two, so
// "a" and "b1" are too short. "a00" is refused for a fraction ending in 0. The smallest integer
// part is refused by itself, though the table above accepts it with a fraction. Equal neighbours
// are refused like reversed ones.
INSTANTIATE_TEST_SUITE_P(
    BadInputs, KeyBetweenRefusalTest,
    ::testing::Values(
        Refused{k("0a"), std::nullopt, "Invalid order key head: 0"},
        Refused{k("a"), std::nullopt, "Invalid order key: a"},
        Refused{k("a00"), std::nullopt, "Invalid order key: a00"},
        Refused{std::nullopt, k("A00000000000000000000000000"),
                "Invalid order key: A00000000000000000000000000"},
        Refused{k("b1"), std::nullopt, "Invalid order key: b1"},
        Refused{k("a1"), k("a1"), "Second order key must be greater than the first: a1, a1"},
        Refused{k("a2"), k("a1"), "Second order key must be greater than the first: a2, a1"}));

// After the head b both digits belong to the integer part, so b12 steps to b13 or b11 instead of
// being read as b1 with the fraction 2.
TEST(KeyBetween, AcceptsAFullLengthIntegerPartOfALongerHead) {
  EXPECT_EQ(OrderKeyGenerator::instance().keyBetween(k("b12"), std::nullopt),
            QStringLiteral("b13"));
  EXPECT_EQ(OrderKeyGenerator::instance().keyBetween(std::nullopt, k("b12")),
            QStringLiteral("b11"));
}

}  // namespace
}  // namespace quorvex
