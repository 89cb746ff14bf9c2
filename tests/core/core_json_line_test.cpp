// The line decoder of the core link must read exactly what the stock
// ordered parser reads, key order and repeated keys included.
#include <gtest/gtest.h>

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
      R"({"文字":"节点 α","esc":"\u00e9\n\"q\""})",
      "  42  ",
      bigMap(false),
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
  for (const char* text : {"", "{", R"({"a":1,})", R"({"a":1} trailing)", "nul", "[1 2]"})
    EXPECT_THROW(core_detail::parseJsonLine(text), Json::exception) << text;
}

}  // namespace
}  // namespace quorvex::test
