/*
 * Checks which domain patterns count as valid and how sanitizeDomainPatterns removes invalid ones
 * from the dns and sniffer sections of a parsed configuration. It edits the value passed in and
 * also returns the result, and it logs a warning for what it drops. Some places are examined only
 * under certain DNS modes, so the tests cover both removal and leaving a place alone.
 */
#include "config_build/domain_patterns.h"

#include <gtest/gtest.h>

#include "config_build/yaml_reader.h"
#include "support/log_capture.h"

namespace quorvex {
namespace {

TEST(DomainPattern, Validity) {
  // A plus sign must be the whole first label with more after it, and a star must fill its label.
  // Empty labels are refused except for one leading dot, and white space is refused anywhere,
  // including the ideographic space beyond ASCII.
  const std::pair<const char*, bool> cases[] = {
      {"+.example.com", true},
      {"*.example.com", true},
      {".example.com", true},
      {"localhost", true},
      {"*", true},
      {"a.*.example.com", true},
      {"", false},
      {"+", false},
      {"example.+.com", false},
      {"a+.example.com", false},
      {"a*.example.com", false},
      {"example..com", false},
      {"example.com.", false},
      {" example.com", false},
      {"example.com\t", false},
      {"example.com\xE3\x80\x80", false},  // ideographic space
  };
  for (const auto& [p, valid] : cases) EXPECT_EQ(isValidDomainPattern(p), valid) << p;
}

TEST(DomainPattern, SanitizesEachPlace) {
  // Entries with a geosite or rule-set prefix, in any case, and non-strings such as 7 are passed
  // over. A policy key is split at commas, and one bad part removes the whole key, so
  // "+.a.com,bad..com" goes; "geosite:cn,bad..com" stays because it starts with the prefix.
  ConfigValue cfg = parseYaml(R"(
dns:
  enhanced-mode: FAKE-IP
  fake-ip-filter: ["geosite:cn", "RULE-SET:foo", "a..b", "+.ok.com", 7]
  fallback: [tls://1.1.1.1]
  fallback-filter:
    domain: ["geosite:gfw", "a..b", "+.google.com"]
  nameserver-policy:
    "+.a.com,+.b.com": x
    "+.a.com,bad..com": y
    "GEOSITE:CN": z
    "geosite:cn,bad..com": w
  proxy-server-nameserver-policy:
    "+": q
sniffer:
  force-domain: ["+", "x.com"]
  skip-domain: ["rule-set:s", " pad"]
)");
  // Has to exist before the call below, or the warnings would be missed.
  test::LogCapture logs;
  sanitizeDomainPatterns(cfg);
  EXPECT_EQ(cfg["dns"]["fake-ip-filter"].dump(), R"(["geosite:cn","RULE-SET:foo","+.ok.com",7])");
  // Every drop reaches the app log as a warning, naming its place.
  EXPECT_EQ(logs.count("[domain-pattern] dropped invalid "), 6);
  EXPECT_TRUE(logs.contains("[domain-pattern] dropped invalid dns.fake-ip-filter \"a..b\" — ",
                            LogLevel::warning));
  EXPECT_TRUE(
      logs.contains("[domain-pattern] dropped invalid dns.nameserver-policy "
                    "\"+.a.com,bad..com\" — "));
  EXPECT_TRUE(logs.contains("[domain-pattern] dropped invalid sniffer.skip-domain \" pad\" — "));
  EXPECT_EQ(cfg["dns"]["fallback-filter"]["domain"].dump(), R"(["geosite:gfw","+.google.com"])");
  std::vector<std::string> keys;
  for (auto it = cfg["dns"]["nameserver-policy"].begin();
       it != cfg["dns"]["nameserver-policy"].end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"+.a.com,+.b.com", "GEOSITE:CN", "geosite:cn,bad..com"}));
  EXPECT_TRUE(cfg["dns"]["proxy-server-nameserver-policy"].empty());
  EXPECT_EQ(cfg["sniffer"]["force-domain"].dump(), R"(["x.com"])");
  EXPECT_EQ(cfg["sniffer"]["skip-domain"].dump(), R"(["rule-set:s"])");
}

TEST(DomainPattern, ConditionsLeavePlacesAlone) {
  // The filter mode Rule exempts fake-ip-filter, and an empty fallback list exempts
  // fallback-filter, so "a..b" survives in both.
  ConfigValue cfg = parseYaml(R"(
dns:
  enhanced-mode: fake-ip
  fake-ip-filter-mode: Rule
  fake-ip-filter: ["a..b"]
  fallback: []
  fallback-filter: {domain: ["a..b"]}
)");
  ConfigValue before = cfg;
  sanitizeDomainPatterns(cfg);
  EXPECT_EQ(cfg, before);
  // Outside fake-ip mode the fake-ip filter is not examined.
  ConfigValue normal = parseYaml("dns: {enhanced-mode: redir-host, fake-ip-filter: ['a..b']}");
  before = normal;
  EXPECT_EQ(sanitizeDomainPatterns(normal), before);
}

TEST(DomainPattern, CleanListIsLeftUntouched) {
  ConfigValue cfg = parseYaml("sniffer: {skip-domain: ['+.a.com']}");
  const ConfigValue* list = &cfg["sniffer"]["skip-domain"];
  // Remembers the address of the list's array object. Equal contents would not reveal a rebuilt
  // list, but an array replaced by a new one while the old still exists has another address.
  const void* storage = list->get_ptr<const ConfigValue::array_t*>();
  sanitizeDomainPatterns(cfg);
  EXPECT_EQ(cfg["sniffer"]["skip-domain"].get_ptr<const ConfigValue::array_t*>(), storage);
}

}  // namespace
}  // namespace quorvex
