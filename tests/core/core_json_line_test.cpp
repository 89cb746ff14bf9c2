// The line decoder of the core link must read exactly what the stock
// ordered parser reads, key order and repeated keys included.
#include <gtest/gtest.h>

#include "core/core_messages.h"
#include "core/detail/json_line.h"

namespace quorvex::test {
namespace {

std::string bigMap(bool repeatEarlyKey) {
  std::string text = "{";
  for (int i = 0; i < 200; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  if (repeatEarlyKey) text += "\"k3\":{\"again\":[1,{\"k3\":2,\"k3\":3}]},";
  text += "\"last\":null}";
  return text;
}

TEST(CoreJsonLineTest, ReadsLikeTheOrderedParser) {
  const std::vector<std::string> texts = {
      R"({"method":"getProxies","data":{"b":1,"a":[true,false,null]},"id":"x#1"})",
      R"({"z":1,"a":2,"z":3})",  // repeated key: first place, last value
      R"([{"a":{}},[],"",-1,18446744073709551615,1.5e-3])",  // nesting, empties, numbers
      R"({"文字":"节点 α","esc":"\u00e9\n\"q\""})", "  42  ",
      // numbers at the edges of 64 bits and of a double
      R"([-0,-0.0,0e5,9223372036854775807,-9223372036854775808,18446744073709551616])",
      R"([123456789012345678901234567890,-9223372036854775809,-1e-400,2.5E+3])",
      R"({"a":[[[]]],"b":{"c":{"d":{}}},"e":[{},{"f":"\ud83d\ude00"}]})", bigMap(false),
      bigMap(true),  // a repeat after the map has grown large
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    const Json expected = Json::parse(text);
    const Json read = core_detail::parseJsonLine(text);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(read.dump(), expected.dump());
  }
}

TEST(CoreJsonLineTest, RejectsWhatIsNotJson) {
  for (const char* text : {"",         "  ",    "{",    R"({"a":1,})", R"({"a":1} trailing)",
                           "nul",      "[1 2]", "[1,]", R"({"a" 1})",  R"(["\x"])",
                           "[01]",     "[1.]",  "[-]",  "[.5]",        "\"\xff\"",
                           "\"a\nb\"", "[1]]",  "{}{}", "[1e400]",     "[\"\\ud800\"x]"})
    EXPECT_THROW(core_detail::parseJsonLine(text), std::exception) << text;
}

// A line's text can carry secrets (subscription addresses, passwords of
// nodes); the error names where reading stopped, never what was read.
TEST(CoreJsonLineTest, ErrorNamesThePositionNotTheText) {
  for (const char* text : {R"({"url":"https://h.example/sub?token=s3cr3t)",
                           R"({"password":"s3cr3t" "x":1})", R"(s3cr3t)"}) {
    SCOPED_TRACE(text);
    try {
      core_detail::parseJsonLine(text);
      ADD_FAILURE() << "expected an error";
    } catch (const std::exception& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.find("s3cr3t"), std::string::npos) << what;
      EXPECT_NE(what.find("byte"), std::string::npos) << what;
    }
  }
}

// Nesting is bounded: a short line of brackets would otherwise build a tree
// whose every later copy or walk recurses once per level.
TEST(CoreJsonLineTest, RefusesNestingBeyondTheLimit) {
  struct Case {
    std::string open, close;
  };
  for (const Case& c : {Case{"[", "]"}, Case{"{\"a\":", "}"}, Case{"[{\"a\":", "}]"}}) {
    SCOPED_TRACE(c.open);
    auto nested = [&](int depth) {
      std::string text;
      for (int i = 0; i < depth; ++i) text += c.open;
      text += "1";
      for (int i = 0; i < depth; ++i) text += c.close;
      return text;
    };
    EXPECT_NO_THROW(core_detail::parseJsonLine(nested(100)));
    EXPECT_THROW(core_detail::parseJsonLine(nested(60000)), std::exception);
  }
  // The limit holds exactly, whatever the line's length (short, long and
  // very long lines are read with differently kept parsers).
  for (std::size_t padding : {std::size_t{0}, std::size_t{300} << 10, std::size_t{5} << 20}) {
    SCOPED_TRACE(padding);
    auto nested = [&](std::size_t depth) {
      return std::string(depth, '[') + std::string(depth, ']') + std::string(padding, ' ');
    };
    EXPECT_NO_THROW(core_detail::parseJsonLine(nested(core_detail::kMaxJsonLineDepth)));
    EXPECT_THROW(core_detail::parseJsonLine(nested(core_detail::kMaxJsonLineDepth + 1)),
                 core_detail::JsonLineError);
  }
}

// A result line read in one pass gives exactly the result the whole tree
// gives; a line it does not take is left to the tree (which then says what
// is wrong), never read differently.
TEST(CoreJsonLineTest, ResultLineReadsAsTheTreeDoes) {
  const std::vector<std::string> taken = {
      R"({"method":"getMemory","data":"123","id":"getMemory#17abc"})",
      R"({"id":"x#1","code":0,"data":"b","method":"getProxies"})",
      R"(  { "method" : "getIsInit" , "data" : true , "id" : "i" , "code" : -1 }  )",
      R"({"method":"getTraffic","data":-9007199254740993,"id":"t"})",
      R"({"method":"getRunTime","data":0,"id":null,"code":null})",
      R"({"method":"message","data":null,"id":""})",
      R"({"method":"getMemory","id":"no data"})",
      R"({"method":"getMemory","data":"节点 α","id":"u","extra":[1,{"a":2}]})",
      R"({"method":"getProxies","data":{"all":["a","b"],"now":{"x":1.5}},"id":"p"})",
      R"({"method":"getConfig","data":"line \"q\"\\n2","id":"e","code":-1})",
      R"({"method":"getMemory","data":1e3,"id":"f"})",
      R"({"method":"getMemory","data":-0,"id":"z"})",
      R"({"method":"getMemory","data":12345678901234567890,"id":"big"})",
      R"({"method":"getMemory","data":[],"id":"l","other":"x","other":"y"})",
  };
  for (const std::string& line : taken) {
    SCOPED_TRACE(line);
    CoreResult read;
    ASSERT_TRUE(core_detail::readResultLine(line, read));
    const CoreResult tree = CoreResult::fromJson(core_detail::parseJsonLine(line));
    EXPECT_EQ(read.method, tree.method);
    EXPECT_EQ(read.id, tree.id);
    EXPECT_EQ(read.code, tree.code);
    EXPECT_EQ(read.data.dump(), tree.data.dump());
    // Read in place when room follows the text.
    const std::string padded = core_detail::paddedLine(line);
    CoreResult inPlace;
    ASSERT_TRUE(
        core_detail::readResultLine(std::string_view(padded.data(), line.size()), inPlace, true));
    EXPECT_EQ(inPlace.data.dump(), tree.data.dump());
  }
  const std::vector<std::string> left = {
      R"({"method":"getMemory","method":"getProxies","data":"1","id":"dup"})",
      R"({"method":"getMemory","data":"1","data":"2","id":"dup"})",
      R"({"method":"getWeather","data":1,"id":"unknown"})",
      R"({"data":1,"id":"no method"})",
      R"({"method":"getMemory","data":1,"id":"c","code":1})",
      R"({"method":"getMemory","data":1,"id":"c","code":"0"})",
      R"({"method":"getMemory","data":1,"id":7})",
      R"({"method":"getMemory","data":1,"id":"t"} trailing)",
      R"({"method":"getMemory","data":1,"id":"t",})",
      R"({"method":"getMemory","data":01,"id":"t"})",
      R"(["getMemory"])",
      R"({"method":"getMemory","data":)",
      "",
  };
  for (const std::string& line : left) {
    SCOPED_TRACE(line);
    CoreResult read;
    EXPECT_FALSE(core_detail::readResultLine(line, read));
  }
  // Nesting past the limit is refused here as by the tree.
  std::string deep = R"({"method":"getMemory","id":"d","data":)";
  deep += std::string(core_detail::kMaxJsonLineDepth, '[') +
          std::string(core_detail::kMaxJsonLineDepth, ']') + "}";
  CoreResult read;
  EXPECT_FALSE(core_detail::readResultLine(deep, read));
  EXPECT_THROW(core_detail::parseJsonLine(deep), core_detail::JsonLineError);
}

// Text ends at its first quote, backslash or control character wherever it
// falls among the bytes read together, and at the line's end: each text
// reads as the tree reads it, or is left to the tree.
TEST(CoreJsonLineTest, TextEndsAtItsFirstStopWhereverItFalls) {
  const std::string stops[] = {"\"", "\\n", "\\\"", "\x01", "\x1f"};
  for (std::size_t length = 0; length <= 19; ++length) {
    const std::string plain = std::string(length, 'a') + "节";  // bytes of 0x80 and up pass
    for (const std::string& stop : stops) {
      const std::string data = plain.substr(0, length) + stop + "tail";
      const std::string line =
          R"({"method":"getMemory","data":")" + data + R"(","id":"getMemory#1x"})";
      SCOPED_TRACE(line);
      CoreResult read;
      const bool taken = core_detail::readResultLine(line, read);
      bool treeReads = true;
      CoreResult tree;
      try {
        tree = CoreResult::fromJson(core_detail::parseJsonLine(line));
      } catch (const std::exception&) {
        treeReads = false;
      }
      if (!treeReads) {
        EXPECT_FALSE(taken);
        continue;
      }
      ASSERT_TRUE(taken);
      EXPECT_EQ(read.data.dump(), tree.data.dump());
      EXPECT_EQ(read.id, tree.id);
    }
    // Plain text of every length, also ending right at the line's end.
    const std::string whole = R"({"method":"getMemory","data":")" + plain + R"(","id":"i"})";
    CoreResult read;
    ASSERT_TRUE(core_detail::readResultLine(whole, read));
    EXPECT_EQ(read.data, Json(plain));
    CoreResult cut;
    EXPECT_FALSE(core_detail::readResultLine(
        std::string_view(whole).substr(0, whole.find(plain) + plain.size()), cut));
  }
}

// Read for the link, a plain frame's non-empty id comes back as the line's
// own bytes and the result's id stays unset; an empty id (an event), a null
// id and an id only the tree reads come back in the result as before.
TEST(CoreJsonLineTest, PlainIdComesBackAsTheLinesBytes) {
  struct Case {
    std::string line;
    std::optional<std::string> bytes;
    std::optional<QString> id;
  };
  const Case cases[] = {
      {R"({"method":"getMemory","data":"1","id":"getMemory#1735800000000000abcdefgh"})",
       "getMemory#1735800000000000abcdefgh", std::nullopt},
      {R"({"id":"x","method":"getMemory","data":"1"})", "x", std::nullopt},
      {R"({"method":"message","data":"hi","id":""})", std::nullopt, QString("")},
      {R"({"method":"getMemory","data":"1","id":null})", std::nullopt, std::nullopt},
      {R"({"method":"getMemory","data":"1"})", std::nullopt, std::nullopt},
      {R"({"method":"getMemory","data":"1","id":"a\"b"})", std::nullopt, QString("a\"b")},
      {R"({"method":"getMemory","data":[1],"id":"tree"})", std::nullopt, QString("tree")},
      {R"({"id":"first","method":"getMemory","data":{"a":1}})", std::nullopt, QString("first")},
      {R"({"id":"first","method":"getMemory","data":{"a":1},"code":-1})", std::nullopt,
       QString("first")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CoreResult read;
    std::optional<std::string_view> bytes = "stale";
    ASSERT_TRUE(core_detail::readResultLine(c.line, read, false, bytes));
    EXPECT_EQ(bytes ? std::optional<std::string>(std::string(*bytes)) : std::nullopt, c.bytes);
    if (bytes) {
      EXPECT_GE(bytes->data(), c.line.data());  // a view of the line itself
      EXPECT_LE(bytes->data() + bytes->size(), c.line.data() + c.line.size());
    }
    EXPECT_EQ(read.id, c.id);
    EXPECT_EQ(read.method, CoreResult::fromJson(core_detail::parseJsonLine(c.line)).method);
  }
}

}  // namespace
}  // namespace quorvex::test
