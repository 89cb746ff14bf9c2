/*
 * Checks what the YAML reader yields for small texts: how plain scalars are typed, how maps,
 * anchors and merge keys turn into an ordered tree, and which inputs are refused. Each test hands
 * a text to parseYaml and compares the resulting tree, or its compact dump where key order
 * matters, with an expected value. Refusals must arrive as YamlError, and the budget cases go
 * through the yaml-cpp path as well because both paths have to enforce the limit. No state is
 * shared between the tests.
 */
#include "config_build/yaml_reader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "config_build/yaml_reader_backends.h"

namespace quorvex {
namespace {

// One scalar as written after "v: " and the value it must become. The C++ type given to expected
// matters too, since its kind is compared.
struct ScalarCase {
  const char* yaml;
  ConfigValue expected;
};

class PlainScalarTyping : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(PlainScalarTyping, ResolvesByCoreSchema) {
  const auto& c = GetParam();
  ConfigValue doc = parseYaml(std::string("v: ") + c.yaml + "\n");
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["v"], c.expected) << c.yaml;
  // The kind is checked besides the value: 1e3 must come back as a floating value, not as the
  // integer 1000.
  EXPECT_EQ(doc["v"].type(), c.expected.type()) << c.yaml;
}

// Quotes or !!str turn 443 into text, while yes, no, on and off stay text because they are no
// booleans here. 0x1F is 16 + 15 = 31 and 0o17 is 8 + 7 = 15. 1_000 and 12:30 also stay text, and
// integers above INT64_MAX are kept exactly up to UINT64_MAX.
INSTANTIATE_TEST_SUITE_P(
    Table, PlainScalarTyping,
    ::testing::Values(ScalarCase{"443", 443}, ScalarCase{"-7", -7}, ScalarCase{"+7", 7},
                      ScalarCase{"0x1F", 31}, ScalarCase{"0o17", 15}, ScalarCase{"\"443\"", "443"},
                      ScalarCase{"'443'", "443"}, ScalarCase{"!!str 443", "443"},
                      ScalarCase{"yes", "yes"}, ScalarCase{"no", "no"}, ScalarCase{"on", "on"},
                      ScalarCase{"off", "off"}, ScalarCase{"true", true},
                      ScalarCase{"False", false}, ScalarCase{"TRUE", true},
                      ScalarCase{"~", nullptr}, ScalarCase{"null", nullptr},
                      ScalarCase{"", nullptr}, ScalarCase{"1.5", 1.5}, ScalarCase{"1e3", 1000.0},
                      ScalarCase{".5", 0.5}, ScalarCase{"1_000", "1_000"},
                      ScalarCase{"12:30", "12:30"}, ScalarCase{"0.0.0.1", "0.0.0.1"},
                      ScalarCase{"+.lan", "+.lan"}, ScalarCase{"9223372036854775807", INT64_MAX},
                      ScalarCase{"18446744073709551615", UINT64_MAX}, ScalarCase{"\"\"", ""},
                      ScalarCase{"any:53", "any:53"}));

// Kept out of the table because NaN compares unequal even to itself, so an equality check could
// not pass.
TEST(YamlReader, InfinityAndNan) {
  ConfigValue doc = parseYaml("a: .inf\nb: -.Inf\nc: .nan\n");
  EXPECT_TRUE(std::isinf(doc["a"].get<double>()) && doc["a"].get<double>() > 0);
  EXPECT_TRUE(std::isinf(doc["b"].get<double>()) && doc["b"].get<double>() < 0);
  EXPECT_TRUE(std::isnan(doc["c"].get<double>()));
}

TEST(YamlReader, KeepsMapOrderAndKeyText) {
  ConfigValue doc = parseYaml("z: 1\na: 2\n443: x\ntrue: y\nm: 3\n");
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  // The keys 443 and true would be a number and a boolean as values, but as keys they keep their
  // written text.
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "443", "true", "m"}));
}

TEST(YamlReader, RepeatedKeyKeepsFirstPlaceLaterValue) {
  ConfigValue doc = parseYaml("a: 1\nb: 2\na: 3\n");
  EXPECT_EQ(doc.dump(), R"({"a":3,"b":2})");
}

TEST(YamlReader, AnchorsAliasesAndMergeKeys) {
  ConfigValue doc = parseYaml(
      "base: &b {type: select, url: u, interval: 300}\n"
      "groups:\n"
      "  - <<: *b\n"
      "    name: g1\n"
      "    interval: 60\n"
      "  - name: g2\n"
      "    <<: [*b, {lazy: true}]\n"
      "list: &l [1, 2]\n"
      "copy: *l\n");
  // The group's own interval of 60 wins over the merged 300 and sits where the group wrote it,
  // after name, not where the merge would have put it.
  EXPECT_EQ(doc["groups"][0].dump(), R"({"type":"select","url":"u","name":"g1","interval":60})");
  // Merged keys land at the place of the << entry, so they follow name here; a list of maps is
  // merged from left to right.
  EXPECT_EQ(doc["groups"][1].dump(),
            R"({"name":"g2","type":"select","url":"u","interval":300,"lazy":true})");
  EXPECT_EQ(doc["copy"], doc["list"]);
  // A quoted "<<" is an ordinary key.
  EXPECT_EQ(parseYaml("\"<<\": {a: 1}\n").dump(), R"({"<<":{"a":1}})");
}

TEST(YamlReader, ShapesThatAreNotMaps) {
  EXPECT_TRUE(parseYaml("").is_null());
  EXPECT_TRUE(parseYaml("- a\n- b\n").is_array());
  EXPECT_EQ(parseYaml("just text\n"), "just text");
}

TEST(YamlReader, RefusesWhatItCannotTakeSafely) {
  // Exponential alias expansion is refused instead of eating memory.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Every letter from b to k lists the one before it ten times. a holds 10 leaves, b 100, and k
  // would hold 10^11 from a text of about a kilobyte.
  for (char c = 'b'; c <= 'k'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    bomb += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" +
            prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
            ", *" + prev + "]\n";
  }
  EXPECT_THROW(parseYaml(bomb), YamlError);
  EXPECT_THROW(parseYaml("a: 1\n---\nb: 2\n"), YamlError);
  EXPECT_THROW(parseYaml("? [a, b]\n: 1\n"), YamlError);
  EXPECT_THROW(parseYaml("a: *missing\n"), YamlError);
  EXPECT_THROW(parseYaml(std::string(3000, '[')), YamlError);
}

// Texts that stay small but would build a huge tree: each is refused with
// the reader's error, before the tree grows, instead of eating memory.
TEST(YamlReader, RefusesTextsThatExpandBeyondTheBudget) {
  const std::string big(100 * 1024, 'x');
  // One long text repeated by many aliases (each alias is a single node).
  std::string repeated = "a: &big " + big + "\nb: [";
  // With the last alias added below, 1501 references to 100 KiB would come to about 147 MiB.
  for (int i = 0; i < 1500; ++i) repeated += "*big, ";
  repeated += "*big]\n";
  // Nested anchors and no alias at all: each anchor keeps its own copy of
  // everything beneath it.
  std::string nested;
  // 400 anchors, each around the same 400 KiB text, would come to about 156 MiB.
  for (int i = 0; i < 400; ++i) nested += "&n" + std::to_string(i) + " [";
  nested += std::string(400 * 1024, 'y');
  nested += std::string(400, ']');
  // Merge keys pull in the same long text under many names.
  std::string merged = "base: &m {k: " + big + "}\nall:\n";
  for (int i = 0; i < 1500; ++i) merged += "  e" + std::to_string(i) + ": {<<: *m}\n";
  // Holds a reference to the text, so the three strings must outlive the loop.
  struct Case {
    const char* name;
    const std::string& text;
  };
  for (const Case& c :
       {Case{"repeated", repeated}, Case{"nested", nested}, Case{"merged", merged}}) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(parseYaml(c.text), YamlError);
    // yaml-cpp, which reads what libyaml refuses, feeds the same budget.
    EXPECT_THROW(yaml_detail::parseWithYamlCpp(c.text), YamlError);
  }
  // A body too large to be a subscription is refused before parsing.
  EXPECT_THROW(parseYaml(std::string((size_t{16} << 20) + 1, 'z')), YamlError);
  // Ordinary sharing stays well within the budget.
  std::string shared = "names: &names [";
  // 200 names plus "last" make 201 entries; 200 groups sharing them come to 40,200 repeated
  // entries, which must still be accepted.
  for (int i = 0; i < 200; ++i) shared += "node-" + std::to_string(i) + ", ";
  shared += "last]\ngroups:\n";
  for (int i = 0; i < 200; ++i)
    shared += "  - {name: g" + std::to_string(i) + ", proxies: *names}\n";
  const ConfigValue doc = parseYaml(shared);
  EXPECT_EQ(doc["groups"].size(), 200u);
  EXPECT_EQ(doc["groups"][199]["proxies"].size(), 201u);
}

TEST(YamlReader, ErrorsCarryOneBasedPositions) {
  try {
    parseYaml("a: 1\nb: [1, 2\nc: 3\n");
    FAIL() << "expected an error";
  } catch (const YamlError& e) {
    EXPECT_GE(e.line(), 2);
    EXPECT_GE(e.column(), 1);
    EXPECT_EQ(describeYamlError(e), "YamlError at line " + std::to_string(e.line()) + ", col " +
                                        std::to_string(e.column()));
  }
  // Other exceptions are described by type name alone; their message, here "x", does not appear.
  EXPECT_EQ(describeYamlError(std::runtime_error("x")), "runtime_error at unknown position");
}

}  // namespace
}  // namespace quorvex
