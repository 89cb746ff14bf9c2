#include "models/profile.h"

#include <gtest/gtest.h>

#include "support/printing.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

Json parse(const char* text) {
  return Json::parse(text);
}

TEST(ProfileTest, MinimalObjectTakesDefaults) {
  const Profile profile = Profile::fromJson(parse(R"({"id":5,"autoUpdateDuration":86400000000})"));
  EXPECT_EQ(profile.id, 5);
  EXPECT_EQ(profile.label, "");
  EXPECT_EQ(profile.url, "");
  EXPECT_EQ(profile.autoUpdateDuration, std::chrono::hours(24));
  EXPECT_TRUE(profile.autoUpdate);
  EXPECT_TRUE(profile.selectedMap.isEmpty());
  EXPECT_TRUE(profile.unfoldSet.isEmpty());
  EXPECT_EQ(profile.overwriteType, OverwriteType::standard);
  EXPECT_EQ(profile.lastUpdateDate, std::nullopt);
  EXPECT_EQ(
      profile.toJson().dump(),
      R"({"id":5,"label":"","currentGroupName":null,"url":"","lastUpdateDate":null,)"
      R"("autoUpdateDuration":86400000000,"subscriptionInfo":null,"autoUpdate":true,)"
      R"("selectedMap":{},"unfoldSet":[],"overwriteType":"standard","scriptId":null,"order":null})");
  EXPECT_EQ(
      profile.toText(),
      "Profile(id: 5, label: , currentGroupName: null, url: , lastUpdateDate: null, "
      "autoUpdateDuration: 24:00:00.000000, subscriptionInfo: null, autoUpdate: true, "
      "selectedMap: {}, unfoldSet: {}, overwriteType: OverwriteType.standard, scriptId: null, "
      "order: null)");
}

TEST(ProfileTest, FullRoundTrip) {
  Profile profile;
  profile.id = 1700000000123;
  profile.label = "机场";
  profile.currentGroupName = "Proxy";
  profile.url = "https://sub.example/x";
  profile.lastUpdateDate = QDateTime(QDate(2024, 5, 1), QTime(12, 30, 5, 250));
  profile.autoUpdateDuration = 90min;
  profile.subscriptionInfo = SubscriptionInfo{1, 2, 3, 1735689600};
  profile.autoUpdate = false;
  profile.selectedMap = {{"Proxy", "HK 01"}, {"Auto", "JP 02"}};
  profile.unfoldSet = {"Proxy", "Auto"};
  profile.overwriteType = OverwriteType::script;
  profile.scriptId = 42;
  profile.order = 3;

  const Json written = profile.toJson();
  EXPECT_EQ(written["lastUpdateDate"], "2024-05-01T12:30:05.250");
  EXPECT_EQ(written["subscriptionInfo"].dump(),
            R"({"upload":1,"download":2,"total":3,"expire":1735689600})");
  EXPECT_EQ(written["unfoldSet"].dump(), R"(["Proxy","Auto"])");
  EXPECT_EQ(written["label"], "机场");
  const Profile back = Profile::fromJson(Json::parse(written.dump()));
  EXPECT_EQ(back, profile);
  EXPECT_EQ(back.hash(), profile.hash());
}

TEST(ProfileTest, ReadFailures) {
  const char* failing[] = {
      R"({"autoUpdateDuration":1})",           // no id
      R"({"id":"5","autoUpdateDuration":1})",  // id not a number
      R"({"id":5})",                           // no duration
      R"({"id":5,"autoUpdateDuration":1,"lastUpdateDate":"yesterday"})",
      R"({"id":5,"autoUpdateDuration":1,"selectedMap":{"g":1}})",
      R"({"id":5,"autoUpdateDuration":1,"unfoldSet":["g",2]})",
      R"({"id":5,"autoUpdateDuration":1,"overwriteType":"custom"})",
      R"({"id":5,"autoUpdateDuration":1,"subscriptionInfo":{"upload":"1"}})",
  };
  for (const char* text : failing)
    EXPECT_THROW(Profile::fromJson(parse(text)), JsonReadError) << text;
}

TEST(ProfileTest, ReadingDetails) {
  const Profile profile = Profile::fromJson(
      parse(R"({"id":7.9,"autoUpdateDuration":60000000,"label":null,"autoUpdate":null,)"
            R"("unfoldSet":["b","a","b"],"scriptId":2.5,"subscriptionInfo":{"total":10},)"
            R"("lastUpdateDate":"2024-05-01T04:30:05.123456+08:00"})"));
  EXPECT_EQ(profile.id, 7);
  EXPECT_EQ(profile.label, "");
  EXPECT_TRUE(profile.autoUpdate);
  EXPECT_EQ(profile.unfoldSet.values(), (QList<QString>{"b", "a"}));
  EXPECT_EQ(profile.scriptId, 2);
  EXPECT_EQ(profile.subscriptionInfo, (SubscriptionInfo{0, 0, 10, 0}));
  // An offset time is held in UTC; fractions beyond milliseconds are cut.
  EXPECT_EQ(profile.lastUpdateDate, QDateTime(QDate(2024, 4, 30), QTime(20, 30, 5, 123), Qt::UTC));
}

TEST(ProfileTest, SubscriptionInfoShapes) {
  EXPECT_EQ(SubscriptionInfo::fromCoreJson(parse(R"({"Total":5})")),
            (SubscriptionInfo{0, 0, 5, 0}));
  EXPECT_EQ(
      SubscriptionInfo::fromCoreJson(parse(R"({"Upload":1.9,"Download":2,"Total":3,"Expire":4})")),
      (SubscriptionInfo{1, 2, 3, 4}));
  EXPECT_EQ(SubscriptionInfo::fromCoreJson(Json(nullptr)), std::nullopt);
  // The client's own keys mean nothing in the core's shape.
  EXPECT_EQ(SubscriptionInfo::fromCoreJson(parse(R"({"total":5})")), SubscriptionInfo{});
  EXPECT_THROW(SubscriptionInfo::fromCoreJson(parse(R"({"Total":"5"})")), JsonReadError);
  EXPECT_THROW(SubscriptionInfo::fromCoreJson(parse("[]")), JsonReadError);
  EXPECT_EQ(SubscriptionInfo::fromJson(parse(R"({"upload":null})")), SubscriptionInfo{});
}

TEST(ProfileTest, SubscriptionInfoFromTheCoreTrickyValues) {
  struct Case {
    const char* json;
    SubscriptionInfo read;
    const char* failure;  // the failing path, or "" when it reads
  };
  const Case cases[] = {
      {R"({"Upload":-1.9,"Download":null,"Total":2,"extra":"x"})", {-1, 0, 2, 0}, ""},
      {R"({"Upload":9223372036854775807})", {9223372036854775807, 0, 0, 0}, ""},
      {R"({"Expire":18446744073709551615})", {}, "Expire"},
      {R"({"Download":true})", {}, "Download"},
      {R"({"Total":[5]})", {}, "Total"},
      {R"({"Upload":1e300})", {}, "Upload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      EXPECT_EQ(SubscriptionInfo::fromCoreJson(parse(c.json)), c.read);
      EXPECT_STREQ(c.failure, "");
    } catch (const JsonReadError& e) {
      EXPECT_EQ(e.path(), c.failure);
    }
  }
}

TEST(ProfileTest, ScriptAndRule) {
  Script script{3, "override", QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)};
  EXPECT_EQ(script.toJson().dump(),
            R"({"id":3,"label":"override","lastUpdateTime":"2024-01-02T03:04:05Z"})");

  const Rule rule = Rule::fromJson(parse(R"({"id":9,"value":"MATCH,DIRECT"})"));
  EXPECT_EQ(rule.order, std::nullopt);
  EXPECT_EQ(rule.toJson().dump(), R"({"id":9,"value":"MATCH,DIRECT","order":null})");
  EXPECT_EQ(Rule::fromJson(parse(R"({"id":9,"value":"x","order":"a0"})")).order, QString("a0"));
  EXPECT_THROW(Rule::fromJson(parse(R"({"value":"x"})")), JsonReadError);
  EXPECT_THROW(Rule::fromJson(parse(R"({"id":9})")), JsonReadError);
  EXPECT_EQ(rule.toText(), "Rule(id: 9, value: MATCH,DIRECT, order: null)");

  const ProfileRuleLink link{std::nullopt, 9, RuleScene::disabled, QString("a1")};
  EXPECT_EQ(link.toText(),
            "ProfileRuleLink(profileId: null, ruleId: 9, scene: RuleScene.disabled, order: a1)");
}

TEST(ParsedRuleTest, ParseAndFormat) {
  struct Case {
    const char* line;
    ParsedRule parsed;
    const char* formatted;
  };
  auto rule = [](RuleAction action, std::optional<QString> content, std::optional<QString> target) {
    ParsedRule r;
    r.ruleAction = action;
    r.content = std::move(content);
    r.ruleTarget = std::move(target);
    return r;
  };
  auto with = [](ParsedRule r, auto change) {
    change(r);
    return r;
  };
  const Case cases[] = {
      {"DOMAIN-SUFFIX,example.com,Proxy", rule(RuleAction::DOMAIN_SUFFIX, "example.com", "Proxy"),
       "DOMAIN-SUFFIX,example.com,Proxy"},
      // Options are taken off every type but written back only where the type carries them.
      {"DOMAIN-SUFFIX,example,Proxy,no-resolve",
       with(rule(RuleAction::DOMAIN_SUFFIX, "example", "Proxy"),
            [](ParsedRule& r) { r.noResolve = true; }),
       "DOMAIN-SUFFIX,example,Proxy"},
      {"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve",
       with(rule(RuleAction::IP_CIDR, "10.0.0.0/8", "DIRECT"),
            [](ParsedRule& r) { r.noResolve = true; }),
       "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve"},
      {"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve,src",
       with(rule(RuleAction::IP_CIDR, "10.0.0.0/8", "DIRECT"),
            [](ParsedRule& r) {
              r.noResolve = true;
              r.src = true;
            }),
       "IP-CIDR,10.0.0.0/8,DIRECT,src,no-resolve"},
      {"RULE-SET,my,set,Proxy",
       with(rule(RuleAction::RULE_SET, std::nullopt, "Proxy"),
            [](ParsedRule& r) { r.ruleProvider = "my,set"; }),
       "RULE-SET,my,set,Proxy"},
      {"SUB-RULE,(NETWORK,tcp),sub1",
       with(rule(RuleAction::SUB_RULE, "(NETWORK,tcp)", std::nullopt),
            [](ParsedRule& r) { r.subRule = "sub1"; }),
       "SUB-RULE,(NETWORK,tcp),sub1"},
      {"MATCH,DIRECT", rule(RuleAction::MATCH, "", "DIRECT"), "MATCH,DIRECT"},
      // A trailing word that is no option is the target.
      {"GEOIP,CN,no-resolve", rule(RuleAction::GEOIP, "CN", "no-resolve"), "GEOIP,CN,no-resolve"},
      // An unknown keyword reads as DOMAIN but is written back exactly as it came.
      {"FOO,bar,Proxy",
       with(rule(RuleAction::DOMAIN, "bar", "Proxy"), [](ParsedRule& r) { r.unknownType = "FOO"; }),
       "FOO,bar,Proxy"},
      {"FOO,a,b,no-resolve",
       with(rule(RuleAction::DOMAIN, "a,b", "no-resolve"),
            [](ParsedRule& r) { r.unknownType = "FOO"; }),
       "FOO,a,b,no-resolve"},
      {"FOO,x",
       with(rule(RuleAction::DOMAIN, std::nullopt, "x"),
            [](ParsedRule& r) { r.unknownType = "FOO"; }),
       "FOO,x"},
      {"domain,lower,Proxy",
       with(rule(RuleAction::DOMAIN, "lower", "Proxy"),
            [](ParsedRule& r) { r.unknownType = "domain"; }),
       "domain,lower,Proxy"},
      {"",
       with(rule(RuleAction::DOMAIN, std::nullopt, std::nullopt),
            [](ParsedRule& r) { r.unknownType = ""; }),
       ""},
  };
  for (const Case& c : cases) {
    const ParsedRule parsed = ParsedRule::parse(c.line);
    EXPECT_EQ(parsed, c.parsed) << c.line;
    EXPECT_EQ(parsed.format(), c.formatted) << c.line;
  }
}

TEST(ParsedRuleTest, TextForm) {
  EXPECT_EQ(
      ParsedRule::parse("MATCH,DIRECT").toText(),
      "ParsedRule(ruleAction: RuleAction.MATCH, content: , ruleTarget: DIRECT, ruleProvider: null, "
      "subRule: null, noResolve: false, src: false, unknownType: null)");
}

}  // namespace
}  // namespace quorvex
