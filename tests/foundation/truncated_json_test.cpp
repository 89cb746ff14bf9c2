// What is kept of a JSON object cut short or overwritten from some point on.
#include "foundation/recovery/truncated_json.h"

#include <gtest/gtest.h>

#include "support/printing.h"

namespace quorvex {
namespace {

// A member is kept once its value is known to be complete. In the row that ends in 78 the number
// could go on, as in 7890, so port is dropped; a comma or a zero byte after a number settles it.
TEST(TruncatedJsonTest, TheMembersCompleteBeforeTheDamageAreKept) {
  struct Case {
    const char* name;
    // A byte array and not a C string, because the rows with zero bytes need their full length; a
    // C string would end at the first zero.
    QByteArray bytes;
    // None differs from an empty object: the byte-order mark row loses its only member, the
    // unfinished 1, and still yields {}.
    const char* kept;  // JSON, or nullptr for none
  } cases[] = {
      {"whole", R"({"a":1,"b":[1,2]})", R"({"a":1,"b":[1,2]})"},
      {"cut in a key", R"({"a":1,"b)", R"({"a":1})"},
      {"cut after the colon", R"({"a":1,"b":)", R"({"a":1})"},
      {"a number may be cut", R"({"a":"x","port":78)", R"({"a":"x"})"},
      {"a number followed by a comma", R"({"port":7890,)", R"({"port":7890})"},
      {"a cut list goes whole", R"({"a":true,"ssids":["Home","Off)", R"({"a":true})"},
      {"a cut nested object keeps its members", R"({"p":{"mixed-port":7899,"mode":"ru)", R"({"p":{"mixed-port":7899}})"},
      {"a cut text holding an object keeps its members as text",
       R"({"v":2,"config":"{\"excludeSSIDs\":[\"Home\"],\"patchClashConfig\":{\"mixed-port\":7899,\"tun\":{\"en)",
       R"({"v":2,"config":"{\"excludeSSIDs\":[\"Home\"],\"patchClashConfig\":{\"mixed-port\":7899}}"})"},
      {"a cut plain text goes", R"({"a":null,"name":"Hom)", R"({"a":null})"},
      {"escapes and surrogates", R"({"t":"\u4e2d\ud83d\ude00\n","x":)", R"({"t":"中😀\n"})"},
      {"overwritten from the middle", QByteArray(R"({"a":1,"b":2)") + QByteArray(64, '\0'), R"({"a":1,"b":2})"},
      {"garbage after a member", R"({"a":1,}garbage)", R"({"a":1})"},
      {"invalid UTF-8 in a text", "{\"a\":1,\"b\":\"\xff\xfe\"}", R"({"a":1})"},
      {"a byte-order mark and blanks", "\xEF\xBB\xBF \n{\"a\":1", "{}"},
      {"not an object", "[1,2]", nullptr},
      {"nothing", "", nullptr},
      {"zeros", QByteArray(16, '\0'), nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<Json> kept = salvageJsonObjectPrefix(c.bytes);
    if (!c.kept) {
      EXPECT_FALSE(kept) << c.name;
      continue;
    }
    ASSERT_TRUE(kept) << c.name;
    // Compared as parsed values, so spacing and the way a character is escaped make no difference.
    EXPECT_EQ(*kept, Json::parse(c.kept)) << c.name;
  }
}

TEST(TruncatedJsonTest, NestingPastTheLimitCountsAsDamage) {
  QByteArray deep = R"({"a":1,"b":)";
  // None of the 300 objects is closed. The member a was complete before them and must survive the
  // limit.
  for (int i = 0; i < 300; ++i) deep += R"({"x":)";
  const std::optional<Json> kept = salvageJsonObjectPrefix(deep);
  ASSERT_TRUE(kept);
  // The fallback 0 differs from the expected 1, so a lost member fails here too.
  EXPECT_EQ(kept->value("a", 0), 1);
}

}  // namespace
}  // namespace quorvex
