/*
 * Checks the conversions between Json and Qt types, the reading of ISO date-times, the decoding of
 * JSON text and the depth limit for text from outside. Conversions are tested in both directions,
 * and failures through the path that JsonReadError carries, which grows from the inside out as
 * enclosing readers add their key. The date-time and depth tests are tables run by one loop each.
 */
#include <gtest/gtest.h>

#include "foundation/json/json.h"
#include "support/printing.h"

namespace quorvex {
namespace {

TEST(JsonHelpersTest, QtTypesConvert) {
  const QString text = QStringLiteral("节点 😀");
  const Json j = text;
  EXPECT_EQ(j.dump(), "\"节点 😀\"");
  EXPECT_EQ(j.get<QString>(), text);
  // Escaped code points must decode to the same text as the literal characters.
  EXPECT_EQ(Json::parse(R"("\u8282\u70b9")").get<QString>(), "节点");
  EXPECT_THROW(Json(1).get<QString>(), JsonReadError);

  const QList<QString> list{"a", "b"};
  EXPECT_EQ(Json(list).dump(), R"(["a","b"])");
  EXPECT_EQ(Json::parse(R"(["a","b"])").get<QList<QString>>(), list);
  try {
    Json::parse(R"(["a",2])").get<QList<QString>>();
    FAIL();
  } catch (const JsonReadError& e) {
    // The path names the element that failed, counted from zero: 2 is the second entry, hence [1].
    EXPECT_EQ(e.path(), "[1]");
  }

  const QMap<QString, int> map{{"b", 2}, {"a", 1}};
  // QMap iterates in key order, so "a" is written first although "b" was put in first.
  EXPECT_EQ(Json(map).dump(), R"({"a":1,"b":2})");
  EXPECT_EQ((Json::parse(R"({"b":2,"a":1})").get<QMap<QString, int>>()), map);

  EXPECT_EQ(Json(std::optional<QString>()).dump(), "null");
  EXPECT_EQ(Json::parse("null").get<std::optional<QString>>(), std::nullopt);
  EXPECT_EQ(Json::parse(R"("x")").get<std::optional<QString>>(), QString("x"));

  const QDateTime utc(QDate(2024, 2, 29), QTime(23, 59, 58, 7), Qt::UTC);
  EXPECT_EQ(Json(utc).dump(), R"("2024-02-29T23:59:58.007Z")");
  // A QDateTime built without a time spec is local time. It is written without the "Z", and
  // without a fraction as its milliseconds are zero.
  EXPECT_EQ(Json(QDateTime(QDate(2024, 1, 1), QTime(8, 0))).dump(), R"("2024-01-01T08:00:00")");
  EXPECT_EQ(Json::parse(R"("2024-02-29T23:59:58.007Z")").get<QDateTime>(), utc);
}

TEST(JsonHelpersTest, IsoDateTimes) {
  const QDateTime noonUtc(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
  // Texts with an offset must name the same instant as noonUtc: 20:00 less 8 hours and 09:30 plus
  // 2:30 are both 12:00. Nine fraction digits are cut to 999 ms, not rounded up to the next
  // second. A text without a zone is local time, and a bare date is its midnight.
  const std::pair<const char*, std::optional<QDateTime>> cases[] = {
      {"2024-05-01T12:00:00Z", noonUtc},
      {"2024-05-01T20:00:00+08:00", noonUtc},
      {"2024-05-01T20:00:00+0800", noonUtc},
      {"2024-05-01T09:30:00-02:30", noonUtc},
      {"2024-05-01 12:00:00.999999999Z", noonUtc.addMSecs(999)},
      {"2024-05-01T12:00:00.5Z", noonUtc.addMSecs(500)},
      {"2024-05-01T12:00:00", QDateTime(QDate(2024, 5, 1), QTime(12, 0))},
      {"2024-05-01", QDateTime(QDate(2024, 5, 1), QTime(0, 0))},
      {"2024-02-30T00:00:00Z", std::nullopt},
      {"2024-05-01T25:00:00Z", std::nullopt},
      {"2024-05-01T12:00:00+25:00", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = parseIsoDateTime(text);
    EXPECT_EQ(parsed.has_value(), expected.has_value()) << text;
    // The values are compared only when both exist; the check above has already reported a
    // mismatch.
    if (parsed && expected) {
      EXPECT_EQ(parsed->toMSecsSinceEpoch(), expected->toMSecsSinceEpoch()) << text;
      // Equal instants are not enough: a text with an offset must also come back as UTC, since
      // noonUtc carries that spec.
      EXPECT_EQ(parsed->timeSpec(), expected->timeSpec()) << text;
    }
  }
}

TEST(JsonHelpersTest, TextDecoding) {
  EXPECT_TRUE(parseJsonObject(R"({"a":1})").has_value());
  EXPECT_FALSE(parseJsonObject("[1]").has_value());
  EXPECT_FALSE(parseJsonObject("{broken").has_value());
  EXPECT_FALSE(parseJsonObject("").has_value());
  EXPECT_EQ(jsonToText(Json::parse(R"({"k": ["节", 1]})")), R"({"k":["节",1]})");
  // within() puts the outer key in front. A dot joins it to a name, none is added before an index,
  // and an empty inner path leaves just the key.
  EXPECT_EQ(JsonReadError("stack", "bad").within("tun").path(), "tun.stack");
  EXPECT_EQ(JsonReadError("[2].type", "bad").within("proxy-groups").path(), "proxy-groups[2].type");
  EXPECT_EQ(JsonReadError({}, "bad").within("mode").path(), "mode");
}

// Nesting is refused while it is read, at the same limit for arrays and
// maps; brackets inside texts do not count.
TEST(JsonHelpersTest, OutsideTextIsBoundedInDepth) {
  // Builds one value inside the given number of levels: two levels of "[" and "]" give [[1]].
  const auto nested = [](int levels, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += "1";
    for (int i = 0; i < levels; ++i) text += close;
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // The limit itself is accepted and one level more is refused, which pins the comparison exactly.
  // The last case has ten thousand brackets inside a string, yet its depth is one.
  const Case cases[] = {
      {"arrays at the limit", nested(kMaxJsonDepth, "[", "]"), true},
      {"arrays one deeper", nested(kMaxJsonDepth + 1, "[", "]"), false},
      {"maps at the limit", nested(kMaxJsonDepth, "{\"k\":", "}"), true},
      {"maps one deeper", nested(kMaxJsonDepth + 1, "{\"k\":", "}"), false},
      {"a deep hostile answer", nested(1'000'000, "[", "]"), false},
      {"brackets in a text", "[\"" + std::string(10'000, '[') + "\"]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* begin = c.text.data();
    if (c.accepted) {
      EXPECT_NO_THROW(parseUntrustedJson(begin, begin + c.text.size()));
    } else {
      EXPECT_THROW(parseUntrustedJson(begin, begin + c.text.size()), JsonTooDeepError);
    }
  }
  const std::string broken = "{broken";
  // Malformed text keeps the parser's own error type, so a caller can tell it from text that is
  // nested too deeply.
  EXPECT_THROW(parseUntrustedJson(broken.data(), broken.data() + broken.size()), Json::parse_error);
}

}  // namespace
}  // namespace quorvex
