// The development core's YAML reading: plain scalars resolve by the core
// schema, texts that only look a little like numbers stay texts; the fast
// event pass answers what yaml-cpp answers, and leaves to yaml-cpp the texts
// on which the two parsers disagree.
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
      {"443", 443},
      {"-5", -5},
      {"+7", 7},
      {"0x1F", 31},
      {"0o17", 15},
      {"1.5", 1.5},
      {".5", 0.5},
      {"1e3", 1000.0},
      {"true", true},
      {"False", false},
      {"~", nullptr},
      {"null", nullptr},
      {"yes", "yes"},
      {"10.0.0.1", "10.0.0.1"},
      {"1.2.3", "1.2.3"},
      {"node-1", "node-1"},
      {"-node", "-node"},
      {"8388/udp", "8388/udp"},
      {"'443'", "443"},
      {".inf", ".inf"},
      {"nulls", "nulls"},
      {"1_000", "1_000"},
      {"1.", 1.0},
      {"+.5e-3", 0.0005},
      {"00012", 12},
      {"1e", "1e"},
      {"0x", "0x"},
      {"0o8", "0o8"},
      {"0X1F", "0X1F"},
      {"tRue", "tRue"},
      {"-.Inf", "-.Inf"},
      {".NaN", ".NaN"},
      {"9223372036854775807", 9223372036854775807LL},
      {"9223372036854775808", 9223372036854775808.0},
      {"0x8000000000000000", 9223372036854775808.0},
      // Beyond a double: the text, as for the infinities (these used to end the core).
      {"1e400", "1e400"},
      {"-1e400", "-1e400"},
      {"1e-400", "1e-400"},
  };
  for (const Case& c : cases) {
    const YamlResult r = yamlToJson(std::string("v: ") + c.yaml);
    ASSERT_TRUE(r.ok) << c.yaml;
    EXPECT_EQ(r.value["v"], c.value) << c.yaml;
  }
}

std::string profileText(int nodes) {
  std::string out = "proxies:\n";
  for (int i = 0; i < nodes; ++i) {
    const std::string n = std::to_string(i);
    out += "  - {name: node-" + n + ", type: ss, server: 10.0." + n + ".1, port: " +
           std::to_string(10000 + i) + ", cipher: aes-128-gcm, password: pw" + n +
           ", udp: true}\n";
  }
  out += "proxy-groups:\n  - name: Proxy\n    type: select\n    proxies: [DIRECT";
  for (int i = 0; i < nodes; ++i) out += ", node-" + std::to_string(i);
  return out + "]\nrules:\n  - DOMAIN-SUFFIX,site.example,Proxy\n  - MATCH,Proxy\n";
}

// Forms configurations use: the event pass reads them itself, to the same value.
TEST(DevcoreYaml, EventPassReadsConfigurationsAsYamlCppDoes) {
  const std::string cases[] = {
      profileText(40),
      "mixed-port: 7890\nmode: \"rule\"\ndns:\n  enable: true\n  nameserver-policy:\n"
      "    geosite:cn: \"223.5.5.5\"\n    \"*.corp.example\": \"10.0.0.1\"\n"
      "    +.corp.example:\n      - \"system://\"\n",
      "proxies:\n  - name: \"\\U0001F1ED\\U0001F1F0 \xE9\xA6\x99\xE6\xB8\xAF\"\n"
      "    password: \"p@ss:0#x\\t\\\"q\\\"\"\n    ws-opts:\n      path: \"/ray?ed=2048\"\n"
      "      headers: {Host: cdn.example.com}\n",
      "a: 'it''s'\nb: \"\"\nc:\nd: ~\ne: [1, 'two', \"3\"]\nf: {}\ng: []\n",
      "null: 1\n~: 2\n\"null\": 3\n1: one\n",
      "a: 1\na: 2\nb: 3\n",
      "base: &b {x: 1, y: [2, 3]}\nuse: *b\nname: &n node\nagain: *n\n*n : 6\n",
      "merge:\n  <<: &m {k: v}\n  own: 1\n",
      // A name given again inside its collection: aliases after it mean the later node.
      "base: &b {x: &b 1}\nuse: *b\nouter: &o\n  in: &o [2]\nagain: *o\n",
      "cert: |\n  -----BEGIN-----\n  AAAA\n\n  BBBB\n  -----END-----\nkeep: |+\n  x\n\n"
      "strip: |-\n  y\nfold: >\n  one\n  two\n\n  three\n",
      "key with spaces: value:with colon\nurl: http://x/y?z=1#f\n",
      "entries:\n  - a\n  - b: c\n    d: e\n  - - x\n    - y\n",
      "list:\n- 1\n- 2\nnested:\n  a:\n    b:\n      - {c: [d, {e: f}]}\n",
      "a: 1 # comment\n# line\nb: 2\n",
      "\xEF\xBB\xBF" "a: 1\r\nb: two\r\n",
      "--- \na: 1\n...\n---\nb: 2\n",
      "",
      "# comments only\n",
  };
  for (const std::string& text : cases) {
    const std::optional<json> fast = yaml_detail::readWithEvents(text);
    ASSERT_TRUE(fast.has_value()) << text;
    const YamlResult tree = yaml_detail::readWithTree(text);
    ASSERT_TRUE(tree.ok) << text << tree.error;
    EXPECT_EQ(*fast, tree.value) << text;
  }
}

// Texts on which libyaml and yaml-cpp part ways, where libyaml refuses, or
// that are malformed: the answer is yaml-cpp's, its error text included.
TEST(DevcoreYaml, TextsThePassesReadDifferentlyGetYamlCppsAnswer) {
  const std::string cases[] = {
      // yaml-cpp refuses '?' in flow plain scalars; libyaml reads "[?x]" as a key.
      "a: {b: http://x/y?z=1}\n",
      "a: [?x]\n",
      // Empty keys and empty flow entries.
      "? \n: v\n",
      ": v\n",
      "a: {b, c: d}\n",
      "a: {b9\n}\n",
      "a: [,]\n",
      // yaml-cpp writes \N and \_ as single bytes; libyaml breaks lines at NEL, LS, PS.
      "a: \"\\N\\_\"\n",
      "a: \"x\xC2\x85y\"\n",
      "a: x\xE2\x80\xA8y\n",
      "a: 1\n\xEF\xBB\xBF",
      "a: x\rb: y\r",
      // Kept line breaks of a folded text, a block text at the end without a break.
      "a: >+\n  x\n\n",
      "a: >\n  x\n  ",
      // Anchor names libyaml ends early, an alias of an unknown anchor.
      "&a:b-",
      "a: &x?/]",
      "a: *missing\n",
      // Sequence entries in the dash's column, texts over several lines.
      "- \n>\n  y\n",
      "a:\n  &-   x\n  -\t|\n",
      "a: \"x\n\n  \n\"\n",
      "a: plain\n  continued\n",
      // Tags and directives.
      "a: !!int 0x1f\nb: !!str 5\n",
      "a: !!f!!oat 1\n",
      "%YAML 1.1#\n---\na: 1\n",
      "%TAG !e! tag:yaml.org,2002:\n---\na: !e!int 5\n",
      // Collections as keys; a root that is not a mapping.
      "[a, b]: c\n",
      "b\n? a\n: b\n",
      "- a\n-b\n",
      // Nesting past yaml-cpp's depth limit.
      "a: " + std::string(600, '[') + std::string(600, ']') + "\n",
      // Malformed.
      "a: [1, 2\n",
      "a: b: c\n",
      "a: 'x\n",
      "a: \xff\xfe\n",
      "\ta: 1\n",
  };
  for (const std::string& text : cases) {
    const YamlResult got = yamlToJson(text);
    const YamlResult tree = yaml_detail::readWithTree(text);
    EXPECT_EQ(got.ok, tree.ok) << text;
    EXPECT_EQ(got.error, tree.error) << text;
    EXPECT_EQ(got.value, tree.value) << text;
  }
}

}  // namespace
}  // namespace devcore
