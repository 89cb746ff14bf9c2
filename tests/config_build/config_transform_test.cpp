/*
 * Feeds small YAML profiles, rule entries and a settings patch through transformConfig and checks
 * the configuration that comes out: key order, forced values, merged rules, provider paths,
 * dropped keys and the choice of DNS block. The transform tests go through run(), which fixes the
 * folder, profile id and client version that the expected strings are built on. The patch starts
 * as sample::defaultPatch() or as the JSON of a ClashConfig, and a test changes single keys before
 * passing it on. The last test calls the address and TUN helpers directly.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>

#include "models/clash_config.h"
#include "config_samples/text_path.h"

namespace quorvex {
namespace {

// The fixed inputs show up in expected values: profilesDir "/p" and profileId 42 give the prefix
// "/p/providers/42/", and version 1.2.3 gives the user agent. patch and secret are taken by value
// and moved on, so a caller can change its own patch and run again. Exceptions from the parse or
// the transform reach the caller, which the tests for wrong kinds need.
ConfigValue run(const char* profileYaml, std::vector<std::string> entries = {},
                bool overrideDns = false, bool appendSystemDns = false,
                ConfigValue patch = sample::defaultPatch(), std::string secret = "") {
  TransformInput in;
  in.profilesDir = "/p";
  in.profileId = 42;
  in.config = parseYaml(profileYaml);
  in.patch = std::move(patch);
  in.overrideDns = overrideDns;
  in.appendSystemDns = appendSystemDns;
  int64_t id = 1;
  // Ids count up from 1 in the order the entries are given.
  for (auto& e : entries) in.entries.push_back({id++, QString::fromStdString(e), {}});
  in.userAgent = clientUserAgent("1.2.3");
  in.controllerSecret = std::move(secret);
  return transformConfig(std::move(in));
}

// Gives the keys in iteration order. The position checks mean something only while ConfigValue
// keeps insertion order; a map sorted by key would break them.
std::vector<std::string> keys(const ConfigValue& m) {
  std::vector<std::string> out;
  for (auto it = m.begin(); it != m.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(Transform, KeyPositionsAndForcedValues) {
  // All three keys are the profile's, but port and mode hold values the transform overwrites, so
  // the checks tell a key's place apart from its value.
  ConfigValue cfg = run("port: 7891\nproxies: []\nmode: global\n");
  auto k = keys(cfg);
  EXPECT_EQ(k[0], "port");  // the profile's own place is kept
  EXPECT_EQ(cfg["port"], 0);
  EXPECT_EQ(k[1], "proxies");
  EXPECT_EQ(k[2], "mode");
  EXPECT_EQ(cfg["mode"], "rule");
  // The profile's keys fill places 0 to 2, so the first key the transform adds lands at 3.
  EXPECT_EQ(k[3], "external-controller");
  EXPECT_EQ(k.back(), "rules");
  EXPECT_TRUE(cfg["rules"].empty());
  EXPECT_EQ(cfg["global-ua"], "Quorvex/v1.2.3 clash.meta Platform/linux");
  EXPECT_EQ(cfg["profile"]["store-selected"], false);
  EXPECT_EQ(cfg["hosts"]["nas.lan"].dump(), R"(["192.168.1.2","192.168.1.3"])");

  // Keys a profile lacks come in the order the core's configuration is built.
  ConfigValue bare = run("{}");
  // The comparison covers the whole list, so adding, removing or moving a key in the transform
  // needs the same change here.
  EXPECT_EQ(keys(bare), (std::vector<std::string>{"external-controller",
                                                  "external-ui",
                                                  "interface-name",
                                                  "external-ui-url",
                                                  "tcp-concurrent",
                                                  "unified-delay",
                                                  "ipv6",
                                                  "log-level",
                                                  "port",
                                                  "socks-port",
                                                  "keep-alive-interval",
                                                  "mixed-port",
                                                  "redir-port",
                                                  "tproxy-port",
                                                  "find-process-mode",
                                                  "allow-lan",
                                                  "mode",
                                                  "tun",
                                                  "geodata-loader",
                                                  "profile",
                                                  "geox-url",
                                                  "global-ua",
                                                  "hosts",
                                                  "dns",
                                                  "lan-allowed-ips",
                                                  "rules"}));
  EXPECT_EQ(keys(bare["tun"]), (std::vector<std::string>{"enable", "device", "dns-hijack", "stack",
                                                         "route-address", "auto-route"}));
  EXPECT_EQ(keys(bare["dns"]).front(), "enable");
  // An empty profile has no DNS block of its own, so the client's block is used and the system
  // resolver is added although run() was not asked to append it.
  EXPECT_EQ(bare["dns"]["nameserver"].back(), "system://");
}

// The settings record's own JSON form is what the transform reads.
TEST(Transform, TakesTheSettingsRecordsJsonForm) {
  // Only hosts is set here, so the other settings the checks below find come from the record's
  // defaults.
  ClashConfig settings;
  // One string with two addresses separated by a semicolon; it must come out as an array of two.
  settings.hosts.insert(QStringLiteral("nas.lan"), QStringLiteral("192.168.1.2;192.168.1.3"));
  ConfigValue patch = settings.toJson();
  // The tun section is passed through tunForCore before the transform sees the patch, and the tun
  // checks below read the result.
  patch["tun"] = tunForCore(patch["tun"]);
  // With the profile's DNS off the client's block is taken, so the dns checks below see the
  // record's values.
  ConfigValue cfg = run("mode: global\ndns: {enable: false}", {}, false, false, patch);
  EXPECT_EQ(cfg["external-controller"], "");
  EXPECT_FALSE(cfg.contains("secret"));
  EXPECT_EQ(cfg["mode"], "rule");
  EXPECT_EQ(cfg["log-level"], "error");
  EXPECT_EQ(cfg["find-process-mode"], "always");
  EXPECT_EQ(cfg["geodata-loader"], "memconservative");
  EXPECT_EQ(cfg["mixed-port"], 7890);
  EXPECT_EQ(cfg["tun"]["stack"], "mixed");
  EXPECT_EQ(cfg["tun"]["auto-route"], true);
  EXPECT_EQ(cfg["tun"]["dns-hijack"].dump(), R"(["any:53"])");
  EXPECT_EQ(cfg["dns"]["enhanced-mode"], "fake-ip");
  EXPECT_EQ(cfg["dns"]["listen"], "127.0.0.1:1053");
  EXPECT_EQ(cfg["dns"]["nameserver"].back(), "system://");
  EXPECT_EQ(cfg["dns"]["fallback-filter"]["geoip-code"], "CN");
  EXPECT_EQ(cfg["hosts"]["nas.lan"].dump(), R"(["192.168.1.2","192.168.1.3"])");
  EXPECT_EQ(cfg["geox-url"].size(), 4u);
  EXPECT_EQ(cfg["global-ua"], "Quorvex/v1.2.3 clash.meta Platform/linux");
  // The rule list goes out under "rules" only, and a profile without proxy groups does not gain an
  // empty list of them.
  EXPECT_FALSE(cfg.contains("rule"));
  EXPECT_FALSE(cfg.contains("proxy-groups"));

  settings.externalController = ExternalControllerStatus::open;
  EXPECT_EQ(run("{}", {}, false, false, settings.toJson(), "s3cret")["external-controller"],
            "127.0.0.1:9090");
}

TEST(Transform, ControllerOpensOnlyWithASecret) {
  ConfigValue patch = sample::defaultPatch();
  patch["external-controller"] = "127.0.0.1:9090";
  ConfigValue open = run("{}", {}, false, false, patch, "s3cret");
  EXPECT_EQ(open["external-controller"], "127.0.0.1:9090");
  EXPECT_EQ(open["secret"], "s3cret");
  // Same patch, empty secret: the key stays in the output, but its address is replaced by an empty
  // string.
  ConfigValue noSecret = run("{}", {}, false, false, patch, "");
  EXPECT_EQ(noSecret["external-controller"], "");
}

// An added entry may name MATCH as its target, which stands for the target of the profile's own
// MATCH rule. Added entries go ahead of the profile's rules and keep their order.
TEST(Transform, MatchPlaceholderTakesProfilesFinalTarget) {
  struct Case {
    const char* profileRules;
    std::vector<std::string> entries;
    std::vector<std::string> expected;
  };
  // In the first row the profile ends in MATCH,Auto, so DOMAIN-SUFFIX,a.com,MATCH becomes
  // DOMAIN-SUFFIX,a.com,Auto, while the entry aimed at DIRECT is left alone. In the second row the
  // trailing no-resolve must survive the replacement. The third profile has no MATCH rule, so
  // there is nothing to put in and the entry stays as written.
  const Case cases[] = {
      {"rules: ['DOMAIN,x,DIRECT', 'MATCH,Auto']",
       {"DOMAIN-SUFFIX,a.com,MATCH", "DOMAIN,b.com,DIRECT"},
       {"DOMAIN-SUFFIX,a.com,Auto", "DOMAIN,b.com,DIRECT", "DOMAIN,x,DIRECT", "MATCH,Auto"}},
      // A lower-case type keeps its own kind of match; only the target changes.
      {"rules: ['MATCH,Auto']",
       {"domain-suffix,a.com,MATCH,no-resolve"},
       {"domain-suffix,a.com,Auto,no-resolve", "MATCH,Auto"}},
      {"rules: ['DOMAIN,x,DIRECT']",
       {"DOMAIN,a.com,MATCH"},
       {"DOMAIN,a.com,MATCH", "DOMAIN,x,DIRECT"}},
      {"{}", {}, {}},
  };
  for (const auto& c : cases) {
    ConfigValue cfg = run(c.profileRules, c.entries);
    // With no rules and no entries "rules" is still present as an empty array, so the last row
    // compares two empty lists.
    std::vector<std::string> rules(cfg["rules"].begin(), cfg["rules"].end());
    EXPECT_EQ(rules, c.expected) << c.profileRules;
  }
}

TEST(Transform, ProviderPaths) {
  ConfigValue cfg = run(
      "proxy-providers: {p: {type: http, url: 'https://u.example/a'}, f: {type: file, path: x}}\n"
      "rule-providers: {r: {type: http, url: 'https://u.example/r', path: ../../etc/x}}\n");
  // An http provider without a path is stored under the MD5 of its URL in lower-case hex, so the
  // same URL leads to the same file name on each run.
  const std::string md5 = QCryptographicHash::hash("https://u.example/a", QCryptographicHash::Md5)
                              .toHex()
                              .toStdString();
  EXPECT_EQ(cfg["proxy-providers"]["p"]["path"], "/p/providers/42/proxies/" + md5);
  EXPECT_EQ(cfg["proxy-providers"]["f"]["path"], "/p/providers/42/proxies/x");
  // rfind with start position 0 can match only at the beginning, so a result of 0 means the path
  // has this prefix. The file name after it is left open.
  EXPECT_EQ(
      cfg["rule-providers"]["r"]["path"].get<std::string>().rfind("/p/providers/42/rules/", 0), 0u);
}

// A provider of any type reads only files in the profile's provider folder;
// one whose path cannot be kept there is dropped.
TEST(Transform, ProviderPathsOfEveryTypeStayInTheProfilesFolder) {
  struct Case {
    const char* provider;
    // An empty string is the third outcome: the provider is kept and has no path key.
    const char* expectedPath;  // nullptr: the provider is dropped
  };
  // Paths are judged after resolving: sub/../../../etc/shadow first returns to the provider folder
  // and then climbs two levels out of it. The row with 421 begins with the same characters as
  // profile 42's folder, so a bare text prefix is not enough. A tilde is an ordinary folder name
  // and is not expanded. The http row has no url, so its path decides; the rule provider in the
  // test above has a url and is kept despite its ../../etc/x.
  const Case cases[] = {
      {"{type: file, path: /home/u/.ssh/id_rsa}", nullptr},
      {"{type: file, path: ../../etc/shadow}", nullptr},
      {"{type: file, path: 'sub/../../../etc/shadow'}", nullptr},
      {"{type: file, path: '/p/providers/42/KIND/../../../../etc/passwd'}", nullptr},
      {"{type: file, path: '/p/providers/421/proxies/x'}", nullptr},
      {"{type: file, path: [a]}", nullptr},
      {"{type: inline, path: '~/.ssh/id_rsa'}", "/p/providers/42/KIND/~/.ssh/id_rsa"},
      {"{type: http, path: /etc/shadow}", nullptr},
      {"{type: File, path: sub/list.yaml}", "/p/providers/42/KIND/sub/list.yaml"},
      {"{type: file, path: ./a.yaml}", "/p/providers/42/KIND/a.yaml"},
      {"{type: file, path: '/p/providers/42/KIND/b.yaml'}", "/p/providers/42/KIND/b.yaml"},
      {"{type: file}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    // Proxies and rules have separate folders, so each row is run once for each section.
    for (const char* kind : {"proxies", "rules"}) {
      SCOPED_TRACE(kind);
      // KIND stands for the folder of the section's kind.
      auto forKind = [&](std::string text) {
        // Only the first KIND is replaced, which is enough because no row holds it twice; 4 is the
        // length of that word. Text without it comes back unchanged.
        if (auto at = text.find("KIND"); at != std::string::npos) text.replace(at, 4, kind);
        return text;
      };
      // The std::string makes this a comparison of text; two plain char pointers would be compared
      // by address.
      const char* section = kind == std::string("proxies") ? "proxy-providers" : "rule-providers";
      // The provider named keep is valid in each run, so its presence shows that dropping x
      // removes that one entry and not the whole section.
      const std::string yaml =
          std::string(section) +
          ": {keep: {type: http, url: 'https://u'}, x: " + forKind(c.provider) + "}\n";
      const ConfigValue providers = run(yaml.c_str())[section];
      ASSERT_TRUE(providers.contains("keep"));
      if (!c.expectedPath) {
        EXPECT_FALSE(providers.contains("x"));
      } else if (!*c.expectedPath) {
        ASSERT_TRUE(providers.contains("x"));
        EXPECT_FALSE(providers["x"].contains("path"));
      } else {
        // Has to stop the test on failure: providers is const, and subscripting a const value with
        // a missing key is not allowed.
        ASSERT_TRUE(providers.contains("x"));
        EXPECT_EQ(providers["x"]["path"], forKind(c.expectedPath));
      }
    }
  }
}

// The client alone opens listeners and control endpoints: a profile's keys
// that would open one are gone from what the core gets.
TEST(Transform, ProfileCannotOpenListenersOrControlEndpoints) {
  const char* profile =
      "listeners: [{name: in, type: socks, port: 1080, listen: 0.0.0.0}]\n"
      "tunnels: ['tcp,127.0.0.1:6553,8.8.8.8:53,proxy']\n"
      "external-controller-unix: /tmp/ctl.sock\n"
      "external-controller-tls: 0.0.0.0:9443\n"
      "external-controller-pipe: x\n"
      "external-doh-server: /dns-query\n"
      "secret: profiles-own\n"
      "bind-address: '*'\n"
      "lan-allowed-ips: [0.0.0.0/0]\n"
      "lan-disallowed-ips: []\n"
      "skip-auth-prefixes: [0.0.0.0/0]\n"
      "authentication: ['u:p']\n"
      "tls: {certificate: c, private-key: k}\n"
      "proxies: []\n";
  // Each of these keys occurs in the profile above. When one is added here it has to be added
  // there too, or its absence proves nothing.
  const char* dropped[] = {"listeners",
                           "tunnels",
                           "external-controller-unix",
                           "external-controller-tls",
                           "external-controller-pipe",
                           "external-doh-server",
                           "secret",
                           "bind-address",
                           "lan-allowed-ips",
                           "lan-disallowed-ips",
                           "skip-auth-prefixes",
                           "authentication",
                           "tls"};
  ConfigValue patch = sample::defaultPatch();
  // Both states of sharing are run, because the keys must be gone whether or not the client itself
  // listens to the LAN.
  for (bool lan : {false, true}) {
    SCOPED_TRACE(lan ? "LAN on" : "LAN off");
    patch["allow-lan"] = lan;
    ConfigValue cfg = run(profile, {}, false, false, patch);
    for (const char* key : dropped) {
      // The transform writes its own lan-allowed-ips, so this key cannot be expected to be
      // missing; its content is compared after the loop over the keys.
      if (std::string_view(key) != "lan-allowed-ips") {
        EXPECT_FALSE(cfg.contains(key)) << key;
      }
    }
    EXPECT_TRUE(cfg.contains("proxies"));
    // Only local networks' peers are let in, the profile's 0.0.0.0/0 is
    // not; with sharing off as well, for a live switch to on.
    EXPECT_EQ(cfg["lan-allowed-ips"].dump(),
              R"(["127.0.0.0/8","10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","169.254.0.0/16",)"
              R"("100.64.0.0/10","::1/128","fc00::/7","fe80::/10"])");
  }
  // With the controller open the secret is the client's own.
  patch["external-controller"] = "127.0.0.1:9090";
  // The profile still carries "secret: profiles-own" here, so the check shows that the client's
  // secret wins. The patch also keeps allow-lan true from the last pass of the loop.
  ConfigValue open = run(profile, {}, false, false, patch, "client-secret");
  EXPECT_EQ(open["secret"], "client-secret");
  // A setting of the client that asks for one of them is written as asked.
  patch["bind-address"] = "192.168.1.5";
  patch["allow-lan"] = true;
  EXPECT_EQ(run(profile, {}, false, false, patch)["bind-address"], "192.168.1.5");
  patch["allow-lan"] = false;
  // The client's bind address goes out only together with LAN sharing; with sharing off the key is
  // left out even though the patch holds it.
  EXPECT_FALSE(run(profile, {}, false, false, patch).contains("bind-address"));
}

// The profile's enable flag, overrideDns and appendSystemDns decide together whose block goes out.
// The profile's nameserver x works as a marker: finding it means the profile's block was kept.
TEST(Transform, DnsBlockReplacement) {
  // Profile DNS off: the client's block, with the system resolver last.
  ConfigValue off = run("dns: {enable: false, nameserver: [x]}");
  EXPECT_EQ(off["dns"]["nameserver"].back(), "system://");
  EXPECT_EQ(off["dns"]["listen"], "127.0.0.1:1053");
  // Profile DNS on, no override: the profile's block stays.
  ConfigValue own = run("dns: {enable: true, nameserver: [x]}");
  EXPECT_EQ(own["dns"]["nameserver"].dump(), R"(["x"])");
  // Override on: the client's block as it is, system resolver only on request.
  ConfigValue over = run("dns: {enable: true, nameserver: [x]}", {}, true);
  EXPECT_EQ(over["dns"]["nameserver"].dump(), R"(["https://doh.pub/dns-query"])");
  ConfigValue appended = run("dns: {enable: true, nameserver: [x]}", {}, true, true);
  EXPECT_EQ(appended["dns"]["nameserver"].back(), "system://");
  // LAN access keeps the listener where the user put it.
  ConfigValue patch = sample::defaultPatch();
  patch["allow-lan"] = true;
  EXPECT_EQ(
      run("dns: {enable: true, listen: '0.0.0.0:53'}", {}, false, false, patch)["dns"]["listen"],
      "0.0.0.0:53");
}

// A value of the wrong YAML kind makes the whole call throw; it is not skipped or reset to a
// default. Any exception type is accepted. The cases cover wrong list elements, a list where a map
// belongs and a plain scalar where a map belongs.
TEST(Transform, WrongKindsFailTheRead) {
  EXPECT_ANY_THROW(run("rules: [1, 2]"));
  EXPECT_ANY_THROW(run("sniffer: {sniff: [1]}"));
  EXPECT_ANY_THROW(run("sniffer: [1]"));
  EXPECT_ANY_THROW(run("sniffer: on"));
  EXPECT_ANY_THROW(run("tun: [1]"));
}

TEST(Transform, HelperForms) {
  // Commas and semicolons both separate, blanks around a part are trimmed and empty parts vanish,
  // so "a, b;;c" gives three entries.
  EXPECT_EQ(splitAddressList("a, b;;c").dump(), R"(["a","b","c"])");
  EXPECT_EQ(splitAddressList("192.168.1.1"), "192.168.1.1");
  // Without a separator the input stays a plain string and even its padding is kept; trimming
  // belongs to splitting only.
  EXPECT_EQ(splitAddressList(" x "), " x ");
  // With auto-route off and one route listed, the result has auto-route on and an empty route
  // list. The stack and the order of the keys are carried over.
  ConfigValue tun = tunForCore(ConfigValue::parse(
      R"({"auto-route":false,"route-address":["10.0.0.0/8"],"stack":"gvisor"})"));
  EXPECT_EQ(tun.dump(), R"({"auto-route":true,"route-address":[],"stack":"gvisor"})");
}

}  // namespace
}  // namespace quorvex
