#include "models/clash_config.h"

#include <gtest/gtest.h>

#include "foundation/recovery/recovery_decode.h"
#include "models/core_params.h"
#include "support/printing.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

Json parse(const char* text) {
  return Json::parse(text);
}

class ClashConfigTest : public test::TempHomeTest {
 protected:
  QList<QString> noticePaths() {
    return AppContext::current().service<RecoveryNoticeBoard>().state().paths.values();
  }
};

TEST_F(ClashConfigTest, DefaultWritesEveryKeyInOrder) {
  const char* golden =
      R"({"mixed-port":7890,"socks-port":0,"port":0,"redir-port":0,"tproxy-port":0,"mode":"rule",)"
      R"("allow-lan":false,"log-level":"error","ipv6":false,"find-process-mode":"always",)"
      R"("keep-alive-interval":30,"unified-delay":true,"tcp-concurrent":true,)"
      R"("tun":{"enable":false,"device":"Tandrel","auto-route":false,"stack":"mixed",)"
      R"("dns-hijack":["any:53"],"route-address":[]},)"
      R"("dns":{"enable":true,"listen":"0.0.0.0:1053","prefer-h3":false,"use-hosts":true,)"
      R"("use-system-hosts":true,"respect-rules":false,"ipv6":false,"default-nameserver":["223.5.5.5"],)"
      R"("enhanced-mode":"fake-ip","fake-ip-range":"198.18.0.1/16",)"
      R"("fake-ip-filter":["*.lan","localhost.ptlogin2.qq.com"],)"
      R"("nameserver-policy":{"www.baidu.com":"114.114.114.114","+.internal.crop.com":"10.0.0.1",)"
      R"("geosite:cn":"https://doh.pub/dns-query"},)"
      R"("nameserver":["https://doh.pub/dns-query","https://dns.alidns.com/dns-query"],)"
      R"("fallback":["tls://8.8.4.4","tls://1.1.1.1"],"proxy-server-nameserver":["https://doh.pub/dns-query"],)"
      R"("fallback-filter":{"geoip":true,"geoip-code":"CN","geosite":["gfw"],"ipcidr":["240.0.0.0/4"],)"
      R"("domain":["+.google.com","+.facebook.com","+.youtube.com"]}},)"
      R"("geox-url":{"mmdb":"https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geoip.metadb",)"
      R"("asn":"https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/GeoLite2-ASN.mmdb",)"
      R"("geoip":"https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geoip.dat",)"
      R"("geosite":"https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geosite.dat"},)"
      R"("geodata-loader":"memconservative","proxy-groups":[],"rule":[],"global-ua":null,)"
      R"("external-controller":"","hosts":{}})";
  EXPECT_EQ(ClashConfig{}.toJson().dump(), golden);
  EXPECT_EQ(ClashConfig::fromJson(parse(golden)), ClashConfig{});
  EXPECT_TRUE(noticePaths().isEmpty());
}

TEST_F(ClashConfigTest, ReadsAndWritesBackAFullObject) {
  ClashConfig config;
  config.mixedPort = 7899;
  config.mode = Mode::global;
  config.logLevel = LogLevel::debug;
  config.findProcessMode = FindProcessMode::off;
  config.tun.enable = true;
  config.tun.device = "utun9";
  config.tun.routeAddress = {"10.0.0.0/8"};
  config.dns.enhancedMode = DnsMode::redirHost;
  config.dns.nameserverPolicy = {{"z.example", "1.1.1.1"}, {"a.example", "8.8.8.8"}};
  config.geodataLoader = GeodataLoader::standard;
  ProxyGroup group;
  group.name = "Auto";
  group.type = GroupType::URLTest;
  group.proxies = QList<QString>{"a", "b"};
  group.interval = 300;
  group.excludeFilter = "HK";
  group.expectedStatus = Json("200/302");
  config.proxyGroups = {group};
  config.rule = {"DOMAIN,example.com,DIRECT"};
  config.globalUa = "clash.meta";
  config.externalController = ExternalControllerStatus::open;
  config.hosts = {{"router.lan", "192.168.1.1"}, {"nas.lan", "192.168.1.2"}};

  const Json written = config.toJson();
  EXPECT_EQ(written["external-controller"], "127.0.0.1:9090");
  EXPECT_EQ(written["dns"]["enhanced-mode"], "redir-host");
  EXPECT_EQ(written["proxy-groups"][0]["type"], "url-test");
  EXPECT_EQ(written["proxy-groups"][0]["expected-filter"], "HK");
  EXPECT_EQ(written["proxy-groups"][0].count("exclude-filter"), 0u);
  // Maps keep the order they were given in.
  EXPECT_EQ(written["dns"]["nameserver-policy"].dump(),
            R"({"z.example":"1.1.1.1","a.example":"8.8.8.8"})");
  EXPECT_EQ(written["hosts"].begin().key(), "router.lan");

  const ClashConfig back = ClashConfig::fromJson(Json::parse(written.dump()));
  EXPECT_EQ(back, config);
  EXPECT_EQ(back.hash(), config.hash());
  EXPECT_TRUE(noticePaths().isEmpty());
}

TEST_F(ClashConfigTest, TunDeviceFilledOnlyForStoredBlocksWithoutOne) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "Tandrel"},                        // no stored block: the upstream default
      {R"({"tun":{}})", "Quorvex"},                // a block without a device
      {R"({"tun":{"device":null}})", "Quorvex"},   //
      {R"({"tun":{"device":""}})", "Quorvex"},     //
      {R"({"tun":{"device":"mytun"}})", "mytun"},  // the user's own name stays
  };
  for (const auto& [text, device] : cases)
    EXPECT_EQ(ClashConfig::fromJson(parse(text)).tun.device, device) << text;
  // The plain reader, without the product fill.
  EXPECT_EQ(Tun::fromJson(parse("{}")).device, "Tandrel");
  EXPECT_TRUE(noticePaths().isEmpty());
}

TEST_F(ClashConfigTest, ReadingRules) {
  struct Case {
    const char* json;
    bool fails;
    std::function<bool(const ClashConfig&)> check;
  };
  const Case cases[] = {
      {R"({"find-process-mode":"sometimes"})", false,
       [](const ClashConfig& c) { return c.findProcessMode == FindProcessMode::always; }},
      {R"({"find-process-mode":"off"})", false,
       [](const ClashConfig& c) { return c.findProcessMode == FindProcessMode::off; }},
      {R"({"find-process-mode":3})", true, nullptr},
      {R"({"mode":"bogus"})", true, nullptr},
      {R"({"mode":null})", false, [](const ClashConfig& c) { return c.mode == Mode::rule; }},
      {R"({"external-controller":""})", false,
       [](const ClashConfig& c) {
         return c.externalController == ExternalControllerStatus::close;
       }},
      {R"({"external-controller":"127.0.0.1:9090"})", false,
       [](const ClashConfig& c) { return c.externalController == ExternalControllerStatus::open; }},
      {R"({"external-controller":"0.0.0.0:9090"})", true, nullptr},
      {R"({"mixed-port":7891.9})", false, [](const ClashConfig& c) { return c.mixedPort == 7891; }},
      {R"({"mixed-port":"7890"})", true, nullptr},
      {R"({"allow-lan":1})", true, nullptr},
      {R"({"hosts":{"a":1}})", true, nullptr},
      {R"({"rule":["DOMAIN,a,DIRECT",1]})", true, nullptr},
      {R"({"proxy-groups":[1]})", true, nullptr},
      {R"({"proxy-groups":[{"name":"g","type":"URLTest"}]})", true, nullptr},
      {R"({"proxy-groups":[{"type":"select"}]})", true, nullptr},
      {R"({"geox-url":5})", true, nullptr},
      {R"({"geox-url":{"mmdb":5,"asn":"https://x/asn"}})", false,
       [](const ClashConfig& c) { return c.geoXUrl == GeoXUrl{}; }},
      {R"({"geox-url":{"asn":"https://x/asn"}})", false,
       [](const ClashConfig& c) {
         return c.geoXUrl.asn == "https://x/asn" && c.geoXUrl.mmdb == GeoXUrl{}.mmdb;
       }},
      {R"({"global-ua":"ua","unknown-key":{"x":1}})", false,
       [](const ClashConfig& c) { return c.globalUa == QString("ua"); }},
  };
  for (const Case& c : cases) {
    if (c.fails) {
      EXPECT_THROW(ClashConfig::fromJson(parse(c.json)), JsonReadError) << c.json;
    } else {
      EXPECT_TRUE(c.check(ClashConfig::fromJson(parse(c.json)))) << c.json;
    }
  }
  // None of these touches "tun" or "dns", the only members that repair themselves.
  EXPECT_TRUE(noticePaths().isEmpty());
}

TEST_F(ClashConfigTest, ReadFailureNamesTheMember) {
  try {
    ClashConfig::fromJson(
        parse(R"({"proxy-groups":[{"name":"a","type":"select"},{"name":"b","type":"x"}]})"));
    FAIL();
  } catch (const JsonReadError& e) {
    EXPECT_EQ(e.path(), "proxy-groups[1].type");
  }
}

TEST_F(ClashConfigTest, DamagedTunAndDnsAreRepairedWithNotices) {
  struct Case {
    const char* json;
    QList<QString> notices;
    std::function<bool(const ClashConfig&)> check;
  };
  const Case cases[] = {
      // A bad member is dropped and takes its default; the rest is kept.
      {R"({"dns":{"listen":"127.0.0.1:53","enhanced-mode":"turbo"}})",
       {"patchClashConfig.dns.enhanced-mode"},
       [](const ClashConfig& c) {
         return c.dns.enhancedMode == DnsMode::fakeIp && c.dns.listen == "127.0.0.1:53";
       }},
      // Lists are repaired element by element...
      {R"({"tun":{"enable":true,"dns-hijack":["any:53",5,"tcp://any:53"]}})",
       {"patchClashConfig.tun.dns-hijack[1]"},
       [](const ClashConfig& c) {
         return c.tun.enable && c.tun.dnsHijack == QList<QString>{"any:53", "tcp://any:53"};
       }},
      // ...except the route addresses, which go as a whole.
      {R"({"tun":{"enable":true,"route-address":["10.0.0.0/8",7]}})",
       {"patchClashConfig.tun.route-address"},
       [](const ClashConfig& c) { return c.tun.enable && c.tun.routeAddress.isEmpty(); }},
      // Nested records are repaired inside.
      {R"({"dns":{"fallback-filter":{"geoip":"yes","geoip-code":"US"}}})",
       {"patchClashConfig.dns.fallback-filter.geoip"},
       [](const ClashConfig& c) {
         return c.dns.fallbackFilter.geoip && c.dns.fallbackFilter.geoipCode == "US";
       }},
      // A block that is not an object at all falls back whole.
      {R"({"tun":5})",
       {"patchClashConfig.tun"},
       [](const ClashConfig& c) {
         Tun expected;
         expected.device = "Quorvex";
         return c.tun == expected;
       }},
      {R"({"dns":[]})",
       {"patchClashConfig.dns"},
       [](const ClashConfig& c) { return c.dns == Dns{}; }},
  };
  for (const Case& c : cases) {
    test::TempHome home;  // a fresh notice board per case
    const ClashConfig read = ClashConfig::fromJson(parse(c.json));
    EXPECT_TRUE(c.check(read)) << c.json;
    EXPECT_EQ(AppContext::current().service<RecoveryNoticeBoard>().state().paths.values(),
              c.notices)
        << c.json;
  }
}

TEST_F(ClashConfigTest, InsideAnOuterRepairTheBlocksDoNotRepairThemselves) {
  // The whole settings read runs under one decode; a bad member inside "tun"
  // then fails the read and the outer repair drops it under its full path.
  const Json stored = parse(R"({"patchClashConfig":{"tun":{"enable":true,"stack":"turbo"}}})");
  auto reader = [](const Json& object) {
    auto it = object.find("patchClashConfig");
    return it == object.end() ? ClashConfig{} : ClashConfig::fromJson(*it);
  };
  const ClashConfig read = recoveryDecode<ClashConfig>(stored, QString(), reader, {}, std::nullopt);
  EXPECT_TRUE(read.tun.enable);
  EXPECT_EQ(read.tun.stack, TunStack::mixed);
  EXPECT_EQ(noticePaths(), QList<QString>{"patchClashConfig.tun.stack"});
}

TEST_F(ClashConfigTest, ProxyGroupConfigurationWords) {
  const Json object =
      parse(R"({"name":"Auto","type":"url-test","use":["p1"],"lazy":true,)"
            R"("expected-filter":"HK","expected-status":[200,204],"hidden":false})");
  const ProxyGroup group = ProxyGroup::fromJson(object);
  EXPECT_EQ(group.type, GroupType::URLTest);
  EXPECT_EQ(group.excludeFilter, QString("HK"));
  EXPECT_EQ(group.expectedStatus, parse("[200,204]"));
  EXPECT_EQ(group.proxies, std::nullopt);
  EXPECT_EQ(
      group.toJson().dump(),
      R"({"name":"Auto","type":"url-test","proxies":null,"use":["p1"],"interval":null,"lazy":true,)"
      R"("url":null,"timeout":null,"max-failed-times":null,"filter":null,"expected-filter":"HK",)"
      R"("exclude-type":null,"expected-status":[200,204],"hidden":false,"icon":null})");
  EXPECT_EQ(ProxyGroup::fromJson(group.toJson()), group);
}

TEST_F(ClashConfigTest, UpdateParamsFromTunToUnifiedDelay) {
  const Json written = UpdateParams{}.toJson();
  EXPECT_EQ(written.begin().key(), "tun");
  EXPECT_EQ((--written.end()).key(), "unified-delay");
  UpdateParams params;
  params.externalController = ExternalControllerStatus::open;
  params.findProcessMode = FindProcessMode::off;
  EXPECT_EQ(params.toJson()["external-controller"], "127.0.0.1:9090");
  EXPECT_EQ(UpdateParams::fromJson(params.toJson()), params);
}

TEST_F(ClashConfigTest, TextForm) {
  ClashConfig config;
  config.hosts = {{"a", "1.2.3.4"}};
  const QString text = config.toText();
  EXPECT_TRUE(text.startsWith(
      "ClashConfig(mixedPort: 7890, socksPort: 0, port: 0, redirPort: 0, "
      "tproxyPort: 0, mode: Mode.rule, allowLan: false, logLevel: LogLevel.error, "))
      << text.toStdString();
  EXPECT_TRUE(
      text.contains("tun: Tun(enable: false, device: Tandrel, autoRoute: false, "
                    "stack: TunStack.mixed, dnsHijack: [any:53], routeAddress: []), "));
  EXPECT_TRUE(text.contains("enhancedMode: DnsMode.fakeIp"));
  EXPECT_TRUE(
      text.endsWith("globalUa: null, externalController: ExternalControllerStatus.close, "
                    "hosts: {a: 1.2.3.4})"));
}

}  // namespace
}  // namespace quorvex
