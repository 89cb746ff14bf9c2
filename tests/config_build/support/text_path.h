/*
 * Runs one subscription text through the build steps with fixed inputs, so that a test can compare
 * the final YAML with the intermediate results behind it. A single parsed tree is edited in place
 * by step after step and then moved into the transform. The local rules travel beside it in their
 * own vector, paired by index with a list of origins. One id counter serves both the compiled and
 * the injected rules, so the order of the steps also decides the ids.
 */
#pragma once
// The whole text path of configuration building, end to end: parse the
// subscription once, restructure it, inject the chained exit, the sniffer,
// TUN exclusions, internal network and the user's rules, filter local
// rules, transform, sanitize and emit once.
#include <string>
#include <vector>

#include "config_build/chain_injection.h"
#include "config_build/config_transform.h"
#include "config_build/domain_patterns.h"
#include "config_build/internal_network_injection.h"
#include "config_build/sniffer_tun.h"
#include "config_build/user_rule.h"
#include "config_build/yaml_emitter.h"
#include "config_build/yaml_reader.h"
#include "proxy_chain/profile_restructure.h"

namespace quorvex::sample {

// The core overrides in their JSON form, as the settings record writes them.
inline ConfigValue defaultPatch() {
  // The hosts entry holds two addresses in one comma-separated text; the text path test expects
  // them in the output as a list of two.
  return ConfigValue::parse(R"({
    "mixed-port": 7890, "socks-port": 0, "port": 0, "redir-port": 0, "tproxy-port": 0,
    "mode": "rule", "allow-lan": false, "log-level": "error", "ipv6": false,
    "find-process-mode": "always", "keep-alive-interval": 30, "unified-delay": true,
    "tcp-concurrent": true,
    "tun": {"enable": false, "device": "Quorvex", "auto-route": true, "stack": "mixed",
            "dns-hijack": ["any:53"], "route-address": []},
    "dns": {"enable": true, "listen": "0.0.0.0:1053", "prefer-h3": false, "use-hosts": true,
            "use-system-hosts": true, "respect-rules": false, "ipv6": false,
            "default-nameserver": ["223.5.5.5"], "enhanced-mode": "fake-ip",
            "fake-ip-range": "198.18.0.1/16", "fake-ip-filter": ["*.lan"],
            "nameserver-policy": {"geosite:cn": "https://doh.pub/dns-query"},
            "nameserver": ["https://doh.pub/dns-query"], "fallback": ["tls://8.8.4.4"],
            "proxy-server-nameserver": ["https://doh.pub/dns-query"],
            "fallback-filter": {"geoip": true, "geoip-code": "CN", "geosite": ["gfw"],
                                "ipcidr": ["240.0.0.0/4"], "domain": ["+.google.com"]}},
    "geox-url": {"mmdb": "https://geo.example/geoip.metadb", "asn": "https://geo.example/asn.mmdb",
                 "geoip": "https://geo.example/geoip.dat", "geosite": "https://geo.example/geosite.dat"},
    "geodata-loader": "memconservative", "proxy-groups": [], "rule": [], "global-ua": null,
    "external-controller": "", "hosts": {"nas.lan": "192.168.1.2, 192.168.1.3"}})");
}

inline std::vector<UserRule> sampleUserRules() {
  std::vector<UserRule> rules;
  // The three arrays share one index, so a new rule needs an element in each and a higher loop
  // bound. Index 3 gives ads.example, keyword and reject, which comes out as the first rule
  // although it is fourth here. The last pattern has an empty label and stands for input that must
  // not become a rule.
  const char* patterns[] = {"example.com", "10.8.0.0/16", "Steam", "ads.example", "bad..domain"};
  const UserRuleMatch matches[] = {UserRuleMatch::suffix, UserRuleMatch::ipcidr,
                                   UserRuleMatch::process, UserRuleMatch::keyword,
                                   UserRuleMatch::suffix};
  const UserRuleTarget targets[] = {UserRuleTarget::proxy, UserRuleTarget::direct,
                                    UserRuleTarget::direct, UserRuleTarget::reject,
                                    UserRuleTarget::direct};
  for (int i = 0; i < 5; ++i) {
    UserRule r;
    r.id = i + 1;
    r.pattern = QString::fromUtf8(patterns[i]);
    r.match = matches[i];
    r.target = targets[i];
    r.order = i;
    rules.push_back(r);
  }
  return rules;
}

struct TextPathResult {
  std::string yaml;
  RestructureResult restructure;
  LocalRulesState localRules;
  size_t localLines = 0;
};

inline TextPathResult runTextPath(const std::string& subscription) {
  TextPathResult out;
  int64_t nextId = 1'000'000;
  auto ids = [&] { return nextId++; };

  ConfigValue doc = parseYaml(subscription);
  // This has to precede the chained exit, which needs the main group's name found here.
  out.restructure = restructureProfile(doc, std::vector<std::string>{"203.0.113.7"});

  ChainedExit exit;
  exit.type = "ss";
  exit.server = "exit.example.org";
  exit.port = 8388;
  exit.extraFields = ConfigValue::parse(R"({"cipher":"aes-256-gcm","password":"pw","udp":true})");
  injectChainedExitInto(doc, exit, out.restructure.mainGroup);

  // The answer decides whether rules with the proxy target are compiled at all. A profile without
  // rules passes a null value.
  auto compiled = compileUserRules(sampleUserRules(),
                                   profileHasMatchTarget(doc.value("rules", ConfigValue())), ids);
  std::vector<Rule> entries = compiled.entries;
  std::vector<LocalRuleOrigin> origins;
  for (const auto& e : entries)
    origins.push_back({e.value.toStdString(), LocalRuleFailureKind::normal, {}});
  injectSniffer(doc, true, true);
  injectTunRouteExclusions(doc);
  injectInternalNetwork(doc, entries, {{"corp.example"}, {"10.20.0.0/16"}, true}, ids);
  // Gives an origin to each entry the injection added. It starts at the count already recorded, so
  // it relies on new entries standing behind the compiled ones.
  while (origins.size() < entries.size())
    origins.push_back(
        {entries[origins.size()].value.toStdString(), LocalRuleFailureKind::generated, {}});
  auto filtered = filterLocalRules(origins, doc, entries);
  out.localRules = filtered.state;
  // The count must be taken before the kept entries are moved into the transform input.
  out.localLines = filtered.kept.size();

  TransformInput in;
  in.profilesDir = "/home/u/.local/share/Quorvex/profiles";
  in.profileId = 42;
  in.config = std::move(doc);
  in.patch = defaultPatch();
  in.patch["tun"] = tunForCore(in.patch["tun"]);
  in.entries = std::move(filtered.kept);
  in.userAgent = clientUserAgent("1.0.0");
  ConfigValue final = transformConfig(std::move(in));
  // Edits the tree in place, so it has to come before the text is written.
  sanitizeDomainPatterns(final);
  out.yaml = toYamlText(final);
  return out;
}

}  // namespace quorvex::sample
