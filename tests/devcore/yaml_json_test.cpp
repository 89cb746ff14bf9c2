// The development core's YAML reading: plain scalars resolve by the core
// schema, texts that only look a little like numbers stay texts.
#include "yaml_json.h"

#include <gtest/gtest.h>

namespace devcore {
namespace {

TEST(DevcoreYaml, PlainScalarsResolveByTheCoreSchema) {
  struct Case {
    const char* yaml;
    json value;
  };
  const Case cases[] = {
      {"443", 443},       {"-5", -5},
      {"+7", 7},          {"0x1F", 31},
      {"0o17", 15},       {"1.5", 1.5},
      {".5", 0.5},        {"1e3", 1000.0},
      {"true", true},     {"False", false},
      {"~", nullptr},     {"null", nullptr},
      {"yes", "yes"},     {"10.0.0.1", "10.0.0.1"},
      {"1.2.3", "1.2.3"}, {"node-1", "node-1"},
      {"-node", "-node"}, {"8388/udp", "8388/udp"},
      {"'443'", "443"},   {".inf", ".inf"},
      {"nulls", "nulls"}, {"1_000", "1_000"},
  };
  for (const Case& c : cases) {
    const YamlResult r = yamlToJson(std::string("v: ") + c.yaml);
    ASSERT_TRUE(r.ok) << c.yaml;
    EXPECT_EQ(r.value["v"], c.value) << c.yaml;
  }
}

}  // namespace
}  // namespace devcore
