#include "config_samples/text_path.h"

#include <gtest/gtest.h>

#include <set>

#include "config_samples/sample_subscription.h"

namespace quorvex {
namespace {

TEST(TextPath, LargeSubscriptionKeepsEveryNodeAndReadsBack) {
  const int kNodes = 600;
  const std::string subscription = sample::subscriptionYaml(kNodes, 20);
  auto result = sample::runTextPath(subscription);
  ConfigValue cfg = parseYaml(result.yaml);
  ASSERT_TRUE(cfg.is_object());

  // Every real node survives: directly, or as the fallback group wrapping
  // its entry-address copies; information nodes are gone.
  std::set<std::string> proxyNames, groupNames;
  for (const auto& p : cfg["proxies"]) proxyNames.insert(p["name"].get<std::string>());
  for (const auto& g : cfg["proxy-groups"]) groupNames.insert(g["name"].get<std::string>());
  ConfigValue original = parseYaml(subscription);
  size_t kept = 0;
  for (const auto& p : original["proxies"]) {
    std::string name = p["name"].get<std::string>();
    if (name.find("剩余") != std::string::npos || name.find("到期") != std::string::npos) {
      EXPECT_FALSE(proxyNames.count(name));
      continue;
    }
    auto renamed =
        result.restructure.renames.count(name) ? result.restructure.renames.at(name) : name;
    EXPECT_TRUE(proxyNames.count(renamed) || groupNames.count(renamed)) << renamed;
    ++kept;
  }
  EXPECT_EQ(kept, static_cast<size_t>(kNodes));
  EXPECT_TRUE(proxyNames.count(kExitNodeName));
  EXPECT_TRUE(groupNames.count(kEntryGroupName));
  EXPECT_EQ(result.restructure.mainGroup, "🚀 节点选择");
  EXPECT_FALSE(groupNames.count("⚠️ 到期提醒"));

  // The client's settings hold over the subscription's.
  EXPECT_EQ(cfg["mixed-port"], 7890);
  EXPECT_EQ(cfg["port"], 0);
  EXPECT_EQ(cfg["allow-lan"], false);
  EXPECT_EQ(cfg["external-controller"], "");
  EXPECT_EQ(cfg["dns"]["listen"], "127.0.0.1:53");
  EXPECT_EQ(cfg["tun"]["auto-route"], true);
  EXPECT_EQ(cfg["rule-providers"]["reject"]["path"].get<std::string>().rfind(
                "/home/u/.local/share/Quorvex/profiles/providers/42/rules/", 0),
            0u);
  EXPECT_EQ(cfg["rule-providers"]["local"]["path"],
            "/home/u/.local/share/Quorvex/profiles/providers/42/rules/ruleset/local.yaml");
  EXPECT_EQ(cfg["hosts"]["nas.lan"].dump(), R"(["192.168.1.2","192.168.1.3"])");
  for (const auto& e : cfg["dns"]["fake-ip-filter"]) EXPECT_NE(e, "bad..entry");
  EXPECT_EQ(cfg["sniffer"]["sniff"]["TLS"]["ports"].dump(), R"(["443","8443"])");

  // Rules: local lines first (MATCH resolved to the profile's final target),
  // then the LAN rules and the profile's own, ending with MATCH; last key.
  const ConfigValue& rules = cfg["rules"];
  EXPECT_EQ(rules[0], "DOMAIN-KEYWORD,ads.example,REJECT");
  std::set<std::string> all(rules.begin(), rules.end());
  EXPECT_TRUE(all.count("DOMAIN-SUFFIX,example.com,🚀 节点选择"));
  EXPECT_TRUE(all.count("DOMAIN-SUFFIX,corp.example,DIRECT"));
  EXPECT_TRUE(all.count("IP-CIDR,10.20.0.0/16,DIRECT,no-resolve"));
  EXPECT_EQ(rules.back(), "MATCH,🚀 节点选择");
  EXPECT_EQ((--cfg.end()).key(), "rules");
  // A rule error reported later can be traced back to its source.
  auto proof = verifyLocalRulesSource(result.localRules, rules);
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->state.origins.size(), result.localLines);
}

}  // namespace
}  // namespace quorvex
