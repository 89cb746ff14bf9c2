/*
 * Exercises the functions that add blocks to a parsed profile: the sniffer section, the TUN route
 * exclusions, and the DIRECT rules and DNS entries for internal domains and address ranges. Tests
 * of the injectors parse a short YAML text, let the injector edit it in place and compare the
 * outcome, often as dumped JSON, so order inside arrays counts as well as content. The rule
 * injector draws ids from a callback, which the tests back with a local counter. The last test
 * leaves injection and covers the JSON text of the settings record.
 */
#include <gtest/gtest.h>

#include "foundation/app_context.h"

#include "config_build/internal_network_injection.h"
#include "config_build/sniffer_tun.h"
#include "config_build/yaml_reader.h"
#include "proxy_chain/internal_network_config.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

// An empty map counts as missing: with permission, "sniffer: {}" becomes the full block, while
// "{enable: false}" is the profile's own decision and stays as written.
TEST(Sniffer, InjectedOnlyWhenAllowedAndMissing) {
  struct Case {
    const char* yaml;
    bool remote;
    bool injected;
  };
  const Case cases[] = {
      {"{}", true, true},
      {"sniffer: {}", true, true},
      {"sniffer: {enable: false}", true, false},
      {"{}", false, false},
      {"sniffer: {}", false, false},
  };
  for (const auto& c : cases) {
    ConfigValue cfg = parseYaml(c.yaml);
    // Copied first because injectSniffer edits cfg in place. The refused rows compare whole
    // configs, so a stray key left behind fails them too.
    ConfigValue before = cfg;
    injectSniffer(cfg, c.remote, true);
    if (c.injected)
      EXPECT_EQ(cfg["sniffer"], injectedSnifferBlock(true)) << c.yaml;
    else
      EXPECT_EQ(cfg, before) << c.yaml;
  }
}

TEST(Sniffer, OverrideFlagReachesEveryPlace) {
  ConfigValue block = injectedSnifferBlock(false);
  EXPECT_EQ(block["override-destination"], false);
  // The per-protocol flags are checked apart from the outer one, since a block that passed the
  // argument to the outer flag alone would look right at its head.
  EXPECT_EQ(block["sniff"]["TLS"]["override-destination"], false);
  EXPECT_EQ(block["sniff"]["HTTP"]["override-destination"], false);
  EXPECT_EQ(block["sniff"]["TLS"]["ports"].dump(), "[443,8443]");
}

TEST(TunExclusions, AppendsMissingRangesAfterTheProfilesOwn) {
  ConfigValue cfg =
      parseYaml("tun: {stack: system, route-exclude-address: [1.2.3.0/24, 192.168.0.0/16]}");
  injectTunRouteExclusions(cfg);
  EXPECT_EQ(cfg["tun"]["stack"], "system");
  EXPECT_EQ(
      cfg["tun"]["route-exclude-address"].dump(),
      R"(["1.2.3.0/24","192.168.0.0/16","10.0.0.0/8","100.64.0.0/10","169.254.0.0/16","172.16.0.0/12","224.0.0.0/4","255.255.255.255/32"])");
  ConfigValue bare = parseYaml("mode: rule");
  injectTunRouteExclusions(bare);
  // The block created for a profile without tun holds the exclusion list and nothing else; no
  // enable or stack key is made up for it.
  EXPECT_EQ(bare["tun"].size(), 1u);
  EXPECT_EQ(bare["tun"]["route-exclude-address"].size(), 7u);
}

// Each injection says once per process (one context) what it added.
TEST(InjectionLog, EachLineOncePerContext) {
  test::TempHome home;
  test::LogCapture logs;
  int64_t next = 1;
  // The second round starts from a fresh config, so the injections have the same work to do again
  // and just the log lines are held back.
  for (int run = 0; run < 2; ++run) {
    ConfigValue cfg = parseYaml("tun: {route-exclude-address: [1.2.3.0/24]}\ndns: {enable: true}");
    std::vector<Rule> entries;
    injectSniffer(cfg, true, false);
    injectTunRouteExclusions(cfg);
    injectInternalNetwork(cfg, entries, {{"corp.example", "x.lan"}, {"10.0.0.0/8"}, false},
                          [&] { return next++; });
  }
  // Six calls give three lines. The 8 is the profile's one range plus the seven built-in ones, of
  // which the text shows the first four.
  EXPECT_EQ(logs.lines(),
            (QStringList{
                "[APP] [sniffer] injected (override=false)",
                "[APP] [tun-bypass] desktop: injected route-exclude-address (8 entries: "
                "1.2.3.0/24, 10.0.0.0/8, 100.64.0.0/10, 169.254.0.0/16...)",
                "[APP] [internal-network] injected: 2 suffix(es), 1 cidr(s), system-dns=false"}));
  for (const auto& e : logs.entries()) EXPECT_EQ(e.level, LogLevel::info);
}

// One row of the table. A null in just one of the two JSON fields leaves that part unchecked; the
// comparison with the old dns block runs when both are null.
struct InternalCase {
  const char* name;
  const char* yaml;
  InternalNetworkLists settings;
  std::vector<std::string> rules;
  const char* fakeIpFilter;      // JSON, or nullptr when dns must be untouched
  const char* nameserverPolicy;  // JSON, or nullptr
};

class InternalNetwork : public ::testing::TestWithParam<InternalCase> {
 protected:
  AppContext context;  // the address checks word their refusals in the current language
};

TEST_P(InternalNetwork, Injects) {
  const auto& c = GetParam();
  ConfigValue cfg = parseYaml(c.yaml);
  // A profile without dns is represented by a default ConfigValue here and in the comparison
  // below, so a dns block created by the injection would show up as a difference.
  const ConfigValue dnsBefore = cfg.contains("dns") ? cfg["dns"] : ConfigValue();
  std::vector<Rule> entries = {{1, "DOMAIN,keep.me,DIRECT", {}}};
  int64_t next = 10;
  auto inj = injectInternalNetwork(cfg, entries, c.settings, [&] { return next++; });
  std::vector<std::string> lines;
  // Starts at 1 because injected rules go behind the entry that was already there; that entry is
  // checked on its own below.
  for (size_t i = 1; i < entries.size(); ++i) lines.push_back(entries[i].value.toStdString());
  EXPECT_EQ(lines, c.rules) << c.name;
  EXPECT_EQ(entries.front().value, QStringLiteral("DOMAIN,keep.me,DIRECT"));
  if (!c.fakeIpFilter && !c.nameserverPolicy) {
    EXPECT_EQ(cfg.contains("dns") ? cfg["dns"] : ConfigValue(), dnsBefore) << c.name;
  }
  if (c.fakeIpFilter) {
    EXPECT_EQ(cfg["dns"]["fake-ip-filter"].dump(), c.fakeIpFilter) << c.name;
  }
  if (c.nameserverPolicy) {
    EXPECT_EQ(cfg["dns"]["nameserver-policy"].dump(), c.nameserverPolicy) << c.name;
  }
  // With no suffix and no range the result must equal a default-built one, even though the row for
  // this case sets the system DNS flag.
  if (c.settings.domainSuffixes.empty() && c.settings.cidrs.empty()) {
    EXPECT_EQ(inj, InternalNetworkInjection{});
  }
}

// Suffixes are trimmed and lowercased, so "Dev.Example" gives dev.example, and an IPv6 range
// becomes IP-CIDR6. An entry with a comma or line break would spill into further fields or rules,
// so it is dropped while its neighbour " ok.lan " is kept. Entries in the profile win:
// "+.CORP.example" already covers corp.example despite its case, and the policy stays at 1.1.1.1.
// In filter mode "Rule" the fake-ip list is left empty.
INSTANTIATE_TEST_SUITE_P(
    Table, InternalNetwork,
    ::testing::Values(
        InternalCase{
            "rules_filter_policy",
            "dns: {enable: true, fake-ip-filter: ['*.lan']}",
            {{"corp.example", "Dev.Example"}, {"10.0.0.0/8", "fd00::/8"}, true},
            {"DOMAIN-SUFFIX,corp.example,DIRECT", "DOMAIN-SUFFIX,dev.example,DIRECT",
             "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve", "IP-CIDR6,fd00::/8,DIRECT,no-resolve"},
            R"(["*.lan","+.corp.example","+.dev.example"])",
            R"({"+.corp.example":["system://"],"+.dev.example":["system://"]})"},
        InternalCase{"dns_disabled_gets_rules_only",
                     "dns: {enable: false}",
                     {{"corp.example"}, {}, true},
                     {"DOMAIN-SUFFIX,corp.example,DIRECT"},
                     nullptr,
                     nullptr},
        InternalCase{"existing_entries_kept_once",
                     "dns: {fake-ip-filter: ['+.CORP.example'], nameserver-policy: "
                     "{'+.corp.example': 1.1.1.1}}",
                     {{"corp.example"}, {}, true},
                     {"DOMAIN-SUFFIX,corp.example,DIRECT"},
                     R"(["+.CORP.example"])",
                     R"({"+.corp.example":"1.1.1.1"})"},
        InternalCase{"rule_filter_mode_and_no_system_dns",
                     "dns: {fake-ip-filter-mode: Rule, fake-ip-filter: []}",
                     {{"corp.example"}, {}, false},
                     {"DOMAIN-SUFFIX,corp.example,DIRECT"},
                     "[]",
                     nullptr},
        InternalCase{"bad_entries_never_become_rules",
                     "mode: rule",
                     {{"a.com,DIRECT\nMATCH", " ok.lan "}, {"10.0.0.0/8,REJECT", "bogus"}, true},
                     {"DOMAIN-SUFFIX,ok.lan,DIRECT"},
                     nullptr,
                     nullptr},
        InternalCase{"empty_settings_inject_nothing",
                     "dns: {enable: true}",
                     {{}, {}, true},
                     {},
                     nullptr,
                     nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InternalNetwork, ClientDnsBlockAdditions) {
  InternalNetworkInjection inj{{"corp.example"}, true};
  EXPECT_EQ(withFakeIpFilterSuffixes(ConfigValue::array({"*.lan"}), inj).dump(),
            R"(["*.lan","+.corp.example"])");
  // The policy value is a plain string here, whereas the table above expects a list holding that
  // string; the two forms are not interchangeable.
  EXPECT_EQ(withSystemDnsPolicy(ConfigValue::object(), inj).dump(),
            R"({"+.corp.example":"system://"})");
  EXPECT_EQ(withSystemDnsPolicy(ConfigValue::object(), {{"corp.example"}, false}).dump(), "{}");
  EXPECT_EQ(withFakeIpFilterSuffixes(ConfigValue::array({"x"}), {}).dump(), R"(["x"])");
}

TEST(InternalNetworkConfigRecord, JsonForm) {
  InternalNetworkConfig c;
  c.domainSuffixes = {"corp.example"};
  c.cidrs = {"10.0.0.0/8"};
  c.useSystemDns = false;
  EXPECT_EQ(c.toJsonText().toStdString(),
            R"({"domainSuffixes":["corp.example"],"cidrs":["10.0.0.0/8"],"useSystemDns":false})");
  EXPECT_EQ(InternalNetworkConfig::fromJsonText(c.toJsonText()), c);
  // Text that holds no JSON object, whether valid JSON or not, reads as the default record instead
  // of failing.
  EXPECT_EQ(InternalNetworkConfig::fromJsonText("[]"), InternalNetworkConfig{});
  EXPECT_EQ(InternalNetworkConfig::fromJsonText("not json"), InternalNetworkConfig{});
  // Fields fall back one by one: the missing list reads as empty and the flag of the wrong type as
  // true, while the range "x" is taken without an address check.
  auto partial = InternalNetworkConfig::fromJsonText(R"({"cidrs":["x"],"useSystemDns":"no"})");
  EXPECT_TRUE(partial.domainSuffixes.isEmpty());
  EXPECT_TRUE(partial.useSystemDns);
  EXPECT_FALSE(partial.isEmpty());
}

}  // namespace
}  // namespace quorvex
