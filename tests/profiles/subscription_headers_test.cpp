/*
 * Checks the readers of subscription metadata: a usage header, the file name in a
 * Content-Disposition header, and a usage object in JSON. The header readers accept an absent
 * header and throw SubscriptionHeaderError on text they can't read, while the JSON reader answers
 * with no value for a wrong shape. Both usage readers fill the same four numbers in the order
 * upload, download, total, expire, with 0 for what is missing.
 */
#include "profiles/subscription_headers.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvex {
namespace {

struct Userinfo {
  std::optional<QString> header;
  SubscriptionInfo expected;
};

class UserinfoTest : public ::testing::TestWithParam<Userinfo> {};

TEST_P(UserinfoTest, ReadsTheFourNumbers) {
  EXPECT_EQ(parseSubscriptionUserinfo(GetParam().header), GetParam().expected);
}

// Keys are case-sensitive and the last of a repeated key wins: Upload=1 leaves upload at 0, and
// total=7; total=8 gives 8. A value such as 1.5e10 that isn't a plain integer counts as 0, but a
// minus sign is read.
INSTANTIATE_TEST_SUITE_P(
    Headers, UserinfoTest,
    ::testing::Values(
        Userinfo{QStringLiteral("upload=1; download=2; total=3; expire=4"), {1, 2, 3, 4}},
        Userinfo{QStringLiteral("upload=1;download=2"), {1, 2, 0, 0}},
        Userinfo{QStringLiteral("Upload=1; download=5"), {0, 5, 0, 0}},
        Userinfo{QStringLiteral("total=1.5e10; upload=-3"), {-3, 0, 0, 0}},
        Userinfo{QStringLiteral("upload=; total=7; total=8"), {0, 0, 8, 0}},
        Userinfo{QStringLiteral("upload=1; download=2; total=9;"), {1, 2, 9, 0}},
        Userinfo{std::nullopt, {0, 0, 0, 0}}));

// The empty part after a trailing semicolon is no such error: total=9; still reads as 9 in the
// table above.
TEST(Userinfo, APartWithoutEqualsIsNotAUsageHeader) {
  EXPECT_THROW(parseSubscriptionUserinfo(QStringLiteral("upload=1; garbage; total=3")),
               SubscriptionHeaderError);
}

struct Disposition {
  std::optional<QString> header;
  std::optional<QString> expected;
};

class DispositionTest : public ::testing::TestWithParam<Disposition> {};

TEST_P(DispositionTest, FindsTheFileName) {
  EXPECT_EQ(filenameFromContentDisposition(GetParam().header), GetParam().expected);
}

// A well-formed filename* wins over filename wherever it stands. Without its charset and quotes it
// is passed over, which leaves b.yaml or no name. A semicolon inside quotes belongs to the name.
INSTANTIATE_TEST_SUITE_P(
    Headers, DispositionTest,
    ::testing::Values(
        Disposition{QStringLiteral("attachment; filename*=UTF-8''%E9%A6%99%E6%B8%AF.yaml"),
                    QStringLiteral("香港.yaml")},
        Disposition{QStringLiteral("attachment; filename=a.yaml"), QStringLiteral("a.yaml")},
        Disposition{QStringLiteral("attachment; filename=\"a b;c.yaml\""),
                    QStringLiteral("a b;c.yaml")},
        Disposition{QStringLiteral("attachment; filename=plain.yaml; filename*=UTF-8''x%2By.yaml"),
                    QStringLiteral("x+y.yaml")},
        Disposition{QStringLiteral("attachment; filename*=noquotes.yaml; filename=b.yaml"),
                    QStringLiteral("b.yaml")},
        Disposition{QStringLiteral("attachment; filename*=noquotes.yaml"), std::nullopt},
        Disposition{QStringLiteral("attachment"), std::nullopt},
        Disposition{std::nullopt, std::nullopt}));

// The three fail differently: %E9%A stops inside an escape, %zz isn't hexadecimal, and %FF%FE
// decodes to bytes that aren't UTF-8.
TEST(Disposition, ABadPercentSequenceFails) {
  for (const char* bad : {"attachment; filename*=UTF-8''%E9%A", "attachment; filename*=UTF-8''%zz",
                          "attachment; filename*=UTF-8''%FF%FE"}) {
    EXPECT_THROW(filenameFromContentDisposition(QString::fromUtf8(bad)), SubscriptionHeaderError)
        << bad;
  }
}

TEST(UsageJson, ReadsTheServiceObjectAndIgnoresOtherShapes) {
  EXPECT_EQ(readUsageFromJson(Json::parse(R"({"upload":1.9,"download":null,"total":30})")),
            (SubscriptionInfo{1, 0, 30, 0}));
  EXPECT_EQ(readUsageFromJson(Json::array({1, 2})), std::nullopt);
  EXPECT_EQ(readUsageFromJson(Json("text")), std::nullopt);
  EXPECT_EQ(subscriptionInfoToJson({1, 2, 3, 4}).dump(),
            R"({"upload":1,"download":2,"total":3,"expire":4})");
}

TEST(UsageJson, AnythingButANumberIsZero) {
  // Reals are cut toward zero, so -2.7 gives -2 and not -3. Integers are not clamped as reals are:
  // 18446744073709551615 is the largest unsigned 64-bit value and becomes -1 as a signed one.
  const std::pair<const char*, SubscriptionInfo> cases[] = {
      {"{}", {}},
      {R"({"upload":"5","download":true,"total":[1],"expire":{}})", {}},
      {R"({"upload":-2.7,"download":2.999,"Total":4,"extra":1})", {-2, 2, 0, 0}},
      {R"({"upload":9223372036854775807,"expire":18446744073709551615})",
       {9223372036854775807, 0, 0, -1}},
      // Reals beyond the 64-bit range stay at its ends.
      {R"({"upload":1e300,"download":-1e300,"total":9.3e18})",
       {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), 0}},
  };
  for (const auto& [json, expected] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(readUsageFromJson(Json::parse(json)), expected);
  }
  // Null isn't an object and gives no value, unlike {}, which gives four zeros.
  EXPECT_EQ(readUsageFromJson(Json()), std::nullopt);
}

}  // namespace
}  // namespace quorvex
