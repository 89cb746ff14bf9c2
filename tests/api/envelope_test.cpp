// Reading the service's answers: the envelope shape, meta, catalogues, and
// the texts and codes of the error model.
#include <gtest/gtest.h>

#include "api/api_envelope.h"
#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "support/wait.h"

namespace quorvex {
namespace {

// Parses with exceptions on, so a typo in a test's own JSON stops that test instead of passing for
// a rejected input.
Json j(const char* text) { return Json::parse(text); }

struct ShapeCase {
  const char* body;
  bool envelope;
  int code;  // when an envelope
};

TEST(EnvelopeShape, RecognisesEnvelopesByCodeAndMessage) {
  // Both fields must be present: message as text, which may be empty, and code as a number or as
  // text that reads as one once trimmed, so " 1012 " gives 1012. A null or wordy code, a numeric
  // message or a list makes the body no envelope.
  const ShapeCase cases[] = {
      {R"({"code":0,"message":"ok"})", true, 0},
      {R"({"code":"0","message":"ok"})", true, 0},
      {R"({"code":" 1012 ","message":""})", true, 1012},
      {R"({"code":0})", false, 0},
      {R"({"message":"ok"})", false, 0},
      {R"({"code":0,"message":7})", false, 0},
      {R"({"code":"abc","message":"x"})", false, 0},
      {R"({"code":null,"message":"x"})", false, 0},
      {R"([0,"ok"])", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Json body = j(c.body);
    // ASSERT ends the test on a wrong shape, before parseEnvelope runs on a body that should have
    // been refused.
    ASSERT_EQ(hasEnvelopeShape(body), c.envelope);
    if (c.envelope) {
      EXPECT_EQ(parseEnvelope(body).code, c.code);
    }
  }
}

// Health is narrower than shape: code 1 with a message is a well-formed envelope but not healthy,
// and code 0 without a message fails because it is no envelope at all.
TEST(EnvelopeShape, ProbeHealthNeedsCodeZeroAsNumberOrText) {
  EXPECT_TRUE(isOkEnvelope(j(R"({"code":0,"message":"ok"})")));
  EXPECT_TRUE(isOkEnvelope(j(R"({"code":"0","message":"ok"})")));
  EXPECT_FALSE(isOkEnvelope(j(R"({"code":1,"message":"ok"})")));
  EXPECT_FALSE(isOkEnvelope(j(R"({"code":0})")));
}

TEST(EnvelopeParse, DataGoesThroughTheDecoderAndMetaIsRead) {
  const Json body = j(R"({"code":0,"message":"ok","data":{"n":2},
      "meta":{"server_time":"1700000000","api_domains":["a.example","b.example"],
              "failover_kill_switch":"YES","smart_selection_allowed":0,"sniffer_enabled":"maybe",
              "tier_preference":"relay_first","windows_ipc_transport":"udp",
              "app_update":{"revision":3,"urgency":"URGENT"},
              "proxy_to_line_id_map":{"a":1,"b":0,"c":"7"},
              "proxy_to_protocol_map":{"a":" ss ","b":"trojan"}}})");
  // The decoder is handed only the data member, and what it returns becomes e.data: n is 2, so 2 *
  // 10 = 20.
  ApiEnvelope e = parseEnvelope(body, [](const Json& d) { return Json(d["n"].get<int>() * 10); });
  EXPECT_EQ(e.data, Json(20));
  ASSERT_TRUE(e.meta);
  const ApiMeta& m = *e.meta;
  EXPECT_EQ(m.serverTime, 1700000000);
  EXPECT_EQ(m.apiDomains, (QStringList{"a.example", "b.example"}));
  // Flags have three outcomes: "YES" sets true, 0 sets false, and the unreadable "maybe" further
  // down leaves the optional unset, so no answer can be told from a refusal.
  EXPECT_EQ(m.failoverKillSwitch, true);
  EXPECT_EQ(m.smartSelectionAllowed, false);
  EXPECT_FALSE(m.snifferEnabled);
  EXPECT_EQ(m.tierPreference, QString("relay_first"));
  // "udp" is not an accepted choice, so the field stays unset instead of carrying an unknown value
  // onward.
  EXPECT_FALSE(m.windowsIpcTransport);
  ASSERT_TRUE(m.appUpdate);
  EXPECT_EQ(m.appUpdate->urgency, "urgent");
  ASSERT_TRUE(m.proxyToLineIdMap);
  EXPECT_EQ(m.proxyToLineIdMap->size(), 2u);  // "b":0 is skipped
  ASSERT_TRUE(m.proxyToProtocolMap);
  // " ss " is trimmed to a known protocol, while trojan is not accepted and loses its entry
  // without affecting the rest of the map.
  ASSERT_EQ(m.proxyToProtocolMap->size(), 1u);
  EXPECT_EQ(m.proxyToProtocolMap->front().second, "ss");
}

// Revision 0 is not usable, and the urgency cannot rescue it: the whole update is dropped even
// though it is marked critical.
TEST(EnvelopeParse, AppUpdateWithoutRevisionIsDropped) {
  auto m = parseMeta(j(R"({"app_update":{"revision":0,"urgency":"critical"}})"));
  EXPECT_FALSE(m.appUpdate);
}

TEST(EnvelopeParse, CatalogueWithANonObjectSiteEntryFailsTheEnvelope) {
  const Json body = j(R"({"code":0,"message":"ok","meta":{"endpoint_catalog":
      {"version":2,"site_urls":[{"label":"a","url":"https://a.example"},42]}}})");
  // The 42 among the sites is fatal although code is 0. The exception leaves parseEnvelope, so the
  // caller gets no part of the answer, unlike an odd entry in a plain list, which is merely
  // skipped.
  EXPECT_THROW(parseEnvelope(body), JsonReadError);
  // Milder defects are repaired: version "3" becomes 3, the missing ttl_seconds becomes 86400, the
  // site with an empty url is dropped, and the one without a label gets an empty label. Of two
  // sites one remains.
  const auto ok = parseMeta(j(R"({"endpoint_catalog":{"version":"3","site_urls":
      [{"label":"a","url":""},{"url":"https://b.example"}]}})"));
  ASSERT_TRUE(ok.endpointCatalog);
  EXPECT_EQ(ok.endpointCatalog->version, 3);
  EXPECT_EQ(ok.endpointCatalog->ttlSeconds, 86400);
  ASSERT_EQ(ok.endpointCatalog->siteUrls.size(), 1);
  EXPECT_EQ(ok.endpointCatalog->siteUrls[0].label, "");
}

// Every value meta holds, as JSON, for comparing whole reads.
Json shown(qint64 v) { return Json(v); }
Json shown(bool v) { return Json(v); }
Json shown(const QString& v) { return Json(v); }
Json shown(const QStringList& v) { return Json(QList<QString>(v)); }
Json shown(const Json& v) { return v; }
Json shown(const EndpointCatalog& v) { return v.toJson(); }
Json shown(const DownloadCatalog& v) { return v.toJson(); }
Json shown(const ApiAppUpdate& v) { return Json{{"revision", v.revision}, {"urgency", v.urgency}}; }
Json shown(const QList<SiteUrl>& v) {
  Json out = Json::array();
  for (const SiteUrl& s : v) out.push_back(Json{{"label", s.label}, {"url", s.url}});
  return out;
}
// Pairs become a list of key and value objects, not one object, so that their order and any
// repeated key stay visible in the comparison.
template <class V>
Json shown(const std::vector<std::pair<QString, V>>& v) {
  Json out = Json::array();
  for (const auto& [key, value] : v) out.push_back(Json{{"key", key}, {"value", value}});
  return out;
}

// Turns a whole ApiMeta into one comparable value. The put calls set the key order, which the
// expected texts in the table test follow, so moving a call breaks them. A new ApiMeta field needs
// a line here, and a shown overload if its type is new; without the line the table test cannot
// notice it.
Json metaShown(const ApiMeta& m) {
  Json out = Json::object();
  const auto put = [&out](const char* key, const auto& value) {
    // An unset optional writes no key, but one that is set and empty does: entry_server_ips given
    // as [] shows as an empty list, and a missing one does not show.
    if (value) out[key] = shown(*value);
  };
  put("serverTime", m.serverTime);
  put("apiDomains", m.apiDomains);
  put("entryServerIps", m.entryServerIps);
  put("defaultRegion", m.defaultRegion);
  put("registerUrls", m.registerUrls);
  put("subscriptionRevision", m.subscriptionRevision);
  put("endpointCatalog", m.endpointCatalog);
  put("failoverKillSwitch", m.failoverKillSwitch);
  put("failoverPolicyRevision", m.failoverPolicyRevision);
  put("smartSelectionAllowed", m.smartSelectionAllowed);
  put("tierPreference", m.tierPreference);
  put("windowsIpcTransport", m.windowsIpcTransport);
  put("windowsIpcTelemetryEnabled", m.windowsIpcTelemetryEnabled);
  put("proxyToLineIdMap", m.proxyToLineIdMap);
  put("proxyToProtocolMap", m.proxyToProtocolMap);
  put("snifferEnabled", m.snifferEnabled);
  put("snifferOverrideDestination", m.snifferOverrideDestination);
  put("appUpdate", m.appUpdate);
  put("appMessagesRevision", m.appMessagesRevision);
  put("dlCatalog", m.dlCatalog);
  put("activeRevocations", m.activeRevocations);
  return out;
}

TEST(EnvelopeParse, MetaOfEveryShape) {
  struct Case {
    const char* name;
    const char* meta;
    const char* read;
  };
  // Numbers may be text with spaces or a plus sign ("+7" gives 7), but "1e3", "0x10" and 2.0 are
  // refused. 18446744073709551615 is 2^64 - 1 and reads as -1, its 64 bits taken as signed. A flag
  // takes 2 as true but not 2.5. Choices are case-sensitive, so "AUTO" is dropped where "auto"
  // stays, whereas an update's urgency is lowercased and falls back to "normal" when unknown.
  const Case cases[] = {
      {"empty", "{}", "{}"},
      {"no map", "[1]", "{}"},
      {"nulls", R"({"server_time":null,"api_domains":null,"endpoint_catalog":null,"app_update":null,
          "dl_catalog":null,"active_revocations":null,"sniffer_enabled":null})",
       "{}"},
      {"every value of the wrong kind",
       R"({"server_time":true,"api_domains":"a","entry_server_ips":{},"default_region":5,
          "register_urls":{},"subscription_revision":1.5,"endpoint_catalog":[1],
          "failover_kill_switch":"maybe","failover_policy_revision":[],"smart_selection_allowed":[],
          "tier_preference":"AUTO","windows_ipc_transport":3,"windows_ipc_telemetry_enabled":"true",
          "proxy_to_line_id_map":[],"proxy_to_protocol_map":"ss","sniffer_enabled":2.5,
          "sniffer_override_destination":{},"app_update":"x","app_messages_revision":"twelve",
          "dl_catalog":5,"active_revocations":[1],"unknown":1})",
       "{}"},
      {"lenient numbers, flags and choices",
       R"({"server_time":" 1700000000 ","subscription_revision":"+7","failover_policy_revision":-2,
          "app_messages_revision":18446744073709551615,"failover_kill_switch":"YES",
          "smart_selection_allowed":0,"sniffer_enabled":2,"sniffer_override_destination":"No",
          "windows_ipc_telemetry_enabled":false,"tier_preference":"auto",
          "windows_ipc_transport":"clear","default_region":"eu"})",
       R"({"serverTime":1700000000,"defaultRegion":"eu","subscriptionRevision":7,)"
       R"("failoverKillSwitch":true,"failoverPolicyRevision":-2,"smartSelectionAllowed":false,)"
       R"("tierPreference":"auto","windowsIpcTransport":"clear","windowsIpcTelemetryEnabled":false,)"
       R"("snifferEnabled":true,"snifferOverrideDestination":false,"appMessagesRevision":-1})"},
      {"numbers that are none",
       R"({"server_time":"1e3","subscription_revision":"0x10","failover_policy_revision":2.0,
          "app_messages_revision":""})",
       "{}"},
      {"lists keep what fits",
       R"({"api_domains":["a",1,null,"b"],"entry_server_ips":[],
          "register_urls":[{"label":"x"},5,{"url":"u","label":7},{"label":"l","url":"v","n":1}]})",
       R"({"apiDomains":["a","b"],"entryServerIps":[],"registerUrls":[{"label":"x","url":""},)"
       R"({"label":"","url":"u"},{"label":"l","url":"v"}]})"},
      {"maps keep what fits",
       R"({"proxy_to_line_id_map":{"a":"2","b":-1,"c":1.0,"d":3,"e":0,"f":null},
          "proxy_to_protocol_map":{"a":"anytls","b":" vmess","c":5,"d":"SS","e":"ssr","f":"ss"}})",
       R"({"proxyToLineIdMap":[{"key":"a","value":2},{"key":"d","value":3}],)"
       R"("proxyToProtocolMap":[{"key":"a","value":"anytls"},{"key":"b","value":"vmess"},)"
       R"({"key":"e","value":"ssr"},{"key":"f","value":"ss"}]})"},
      {"an update with its urgency", R"({"app_update":{"revision":"2","urgency":"Critical"}})",
       R"({"appUpdate":{"revision":2,"urgency":"critical"}})"},
      {"an update of unknown urgency", R"({"app_update":{"revision":1,"urgency":"soon"}})",
       R"({"appUpdate":{"revision":1,"urgency":"normal"}})"},
      {"an update without a usable revision", R"({"app_update":{"revision":"x","urgency":"urgent"}})",
       "{}"},
      {"an update of a negative revision", R"({"app_update":{"revision":-1}})", "{}"},
      {"catalogues",
       R"({"endpoint_catalog":{"version":"x","ttl_seconds":"60","site_urls":"none"},
          "dl_catalog":{"version":"v","hosts":[]},"active_revocations":{"k":[1]}})",
       R"({"endpointCatalog":{"version":0,"ttl_seconds":60,"site_urls":[]},)"
       R"("dlCatalog":{"version":"v","hosts":[]},"activeRevocations":{"k":[1]}})"},
      {"a catalogue's sites",
       R"({"endpoint_catalog":{"version":4,"ttl_seconds":null,
          "site_urls":[{"label":"a","url":"https://a"},{"label":5,"url":"https://b"},{"label":"c"}]}})",
       R"({"endpointCatalog":{"version":4,"ttl_seconds":86400,"site_urls":[{"label":"a","url":"https://a"},)"
       R"({"label":"","url":"https://b"}]}})"},
      {"an unusable download catalogue", R"({"dl_catalog":{"version":"","hosts":[]}})", "{}"},
  };
  // In lists and maps an unfit element goes and its container stays: ["a",1,null,"b"] reads as a
  // and b. Line ids must be whole numbers above 0. Protocol names are trimmed but case-sensitive,
  // so " vmess" stays and "SS" goes. A register URL without a url is kept with an empty one, while
  // a catalogue site without it is dropped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing the dumps also catches a key that should not have been read and a value of the
    // wrong JSON type, such as "2" for 2.
    EXPECT_EQ(metaShown(parseMeta(j(c.meta))).dump(), c.read);
  }
  // A catalogue site that is no map fails the whole meta, and says where.
  try {
    // The good entry at index 0 shows that the path counts from zero: 42 is the second element,
    // hence site_urls[1].
    parseMeta(j(R"({"endpoint_catalog":{"site_urls":[{"url":"u"},42]}})"));
    // Reached only when parseMeta returns; without this line a missing exception would let the
    // test pass.
    ADD_FAILURE() << "read";
  } catch (const JsonReadError& e) {
    EXPECT_EQ(e.path(), "meta.endpoint_catalog.site_urls[1]");
    EXPECT_EQ(e.message(), "expected map, got number");
  }
  // A catalogue on its own that is no map is the default one.
  EXPECT_EQ(EndpointCatalog::fromJson(j("[]")), EndpointCatalog{});
  // The default lifetime is one day, 24 * 60 * 60 = 86400 seconds, the same value that replaces a
  // missing or null ttl_seconds.
  EXPECT_EQ(EndpointCatalog{}.toJson().dump(), R"({"version":0,"ttl_seconds":86400,"site_urls":[]})");
}

TEST(EnvelopeParse, MetaMapsStopAtTwoThousandEntries) {
  Json meta = Json::object();
  Json lines = Json::object();
  Json protocols = Json::object();
  // Unusable entries come first to show that they take up no place under the limit. If they
  // counted, only 1999 good ones would fit and the last would be p1998.
  lines["skipped"] = 0;
  protocols["skipped"] = "trojan";
  // Five entries more than the limit. The ids start at 1 because a 0 would be skipped and shift
  // the count.
  for (int i = 0; i < 2005; ++i) {
    lines["p" + std::to_string(i)] = i + 1;
    protocols["p" + std::to_string(i)] = "ss";
  }
  meta["proxy_to_line_id_map"] = lines;
  meta["proxy_to_protocol_map"] = protocols;
  const ApiMeta m = parseMeta(meta);
  ASSERT_TRUE(m.proxyToLineIdMap && m.proxyToProtocolMap);
  EXPECT_EQ(m.proxyToLineIdMap->size(), 2000u);
  // Entries are taken in the order they were sent and the surplus is cut from the end: p0 to p1999
  // are the first 2000 good ones.
  EXPECT_EQ(m.proxyToLineIdMap->back().first, "p1999");
  EXPECT_EQ(m.proxyToProtocolMap->size(), 2000u);
  EXPECT_EQ(m.proxyToProtocolMap->back().first, "p1999");
}

TEST(DownloadCatalogRead, HostsAreCheckedAndStallValuesClamped) {
  // Three of the eight entries survive: mirror, m6 and m7. A port, a path, a tier of 0 or 100 and
  // a bare string each cost an entry its place, but not the catalogue its validity.
  auto c = DownloadCatalog::fromJson(j(R"({"version":"v9","hosts":[
      {"host":"Mirror.Example","tier":"3","site":"quorvex","sni_bypass":"true"},
      {"host":"m2.example:8443","tier":1},
      {"host":"m3.example/path","tier":1},
      {"host":"m4.example","tier":0},
      {"host":"m5.example","tier":100},
      {"host":"m6.example","tier":1,"site":"other","sni_bypass":"yes"},
      {"host":"m7.example","tier":2,"sni_bypass":1},
      "not an object"],
      "stall_kbps":1,"stall_window_s":120,"min_progress":0.9})"));
  ASSERT_TRUE(c);
  ASSERT_EQ(c->hosts.size(), 3);
  EXPECT_EQ(c->hosts[0].host, "mirror.example");
  EXPECT_EQ(c->hosts[0].tier, 3);
  EXPECT_TRUE(c->hosts[0].sniBypass);
  // An unknown site name is forgotten while the host stays, so m6 ends up with no site at all.
  EXPECT_FALSE(c->hosts[1].site);
  // This flag is stricter than those in meta: "yes" does not switch it on, whereas "true" and 1
  // do.
  EXPECT_FALSE(c->hosts[1].sniBypass);
  EXPECT_TRUE(c->hosts[2].sniBypass);
  // Out-of-range tuning values are moved to the nearest bound instead of being dropped: 1 rises to
  // 5, 120 falls to 60 and 0.9 falls to 0.5.
  EXPECT_EQ(c->stallKbps, 5);
  EXPECT_EQ(c->stallWindowSeconds, 60);
  EXPECT_DOUBLE_EQ(*c->minProgress, 0.5);
  // The output holds the cleaned values and leaves out an unset site and a false sni_bypass, so m6
  // is written with host and tier only.
  EXPECT_EQ(c->toJson().dump(),
            R"({"version":"v9","hosts":[{"host":"mirror.example","tier":3,"site":"quorvex","sni_bypass":true},{"host":"m6.example","tier":1},{"host":"m7.example","tier":2,"sni_bypass":true}],"stall_kbps":5,"stall_window_s":60,"min_progress":0.5})");
  // Without a version text or a list of hosts there is no catalogue at all; an empty list,
  // however, is accepted, as the next test shows.
  EXPECT_FALSE(DownloadCatalog::fromJson(j(R"({"version":"","hosts":[]})")));
  EXPECT_FALSE(DownloadCatalog::fromJson(j(R"({"version":"v1"})")));
}

TEST(DownloadCatalogRead, TrickyCatalogues) {
  const char* const none = "none";
  // Tiers run from 1 to 99 and may be text, but not 1.0 or null. Hosts are trimmed and lowercased,
  // while site and the "true" text must match in case: "Quorvex" and "TRUE" are ignored and their
  // hosts kept. A tuning value that cannot be read, such as 1000.0, "x", true or "inf", is left
  // out, while a readable one is clamped: -3 gives 5 and 0.01 gives 0.05.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"version":"v1","hosts":[],"extra":1})", R"({"version":"v1","hosts":[]})"},
      {R"({"version":5,"hosts":[]})", none},
      {R"({"version":null,"hosts":[]})", none},
      {R"({"version":"v1","hosts":"m.example"})", none},
      {R"({"version":"v1","hosts":null})", none},
      {R"("v1")", none},
      {R"({"version":"v1","hosts":[
          {"host":" A.Example ","tier":"2","sni_bypass":true,"x":1},
          {"host":"b.example","tier":99,"sni_bypass":1.0,"site":"Quorvex"},
          {"host":"c.example","tier":"x"},
          {"host":"d.example"},
          {"host":"e.example","tier":null},
          {"host":"user@f.example","tier":1},
          {"host":"g.example#x","tier":1},
          {"host":5,"tier":1},
          {"host":"   ","tier":1},
          {"host":"h.example","tier":1.0},
          {"host":"i.example","tier":-1},
          {"host":"j.example","tier":1,"site":"ostravel","sni_bypass":"TRUE"},
          {"host":"k.example","tier":1,"site":5,"sni_bypass":null},
          null,[1]]})",
       R"({"version":"v1","hosts":[{"host":"a.example","tier":2,"sni_bypass":true},)"
       R"({"host":"b.example","tier":99},{"host":"j.example","tier":1,"site":"ostravel"},)"
       R"({"host":"k.example","tier":1}]})"},
      {R"({"version":"v1","hosts":[],"stall_kbps":"7","stall_window_s":9999,"min_progress":"0.2"})",
       R"({"version":"v1","hosts":[],"stall_kbps":7,"stall_window_s":60,"min_progress":0.2})"},
      {R"({"version":"v1","hosts":[],"stall_kbps":1000.0,"stall_window_s":"x","min_progress":"abc"})",
       R"({"version":"v1","hosts":[]})"},
      {R"({"version":"v1","hosts":[],"stall_kbps":-3,"stall_window_s":null,"min_progress":0.01})",
       R"({"version":"v1","hosts":[],"stall_kbps":5,"min_progress":0.05})"},
      {R"({"version":"v1","hosts":[],"min_progress":true})", R"({"version":"v1","hosts":[]})"},
      {R"({"version":"v1","hosts":[],"min_progress":" 0.3 "})",
       R"({"version":"v1","hosts":[],"min_progress":0.3})"},
      {R"({"version":"v1","hosts":[],"min_progress":"inf"})", R"({"version":"v1","hosts":[]})"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto catalog = DownloadCatalog::fromJson(j(text));
    // A refused catalogue is compared as the word none, which no dump can equal, so one table
    // covers both outcomes.
    EXPECT_EQ(catalog ? catalog->toJson().dump() : none, expected);
  }
}

// The service's texts are compared in the Chinese table.
class ErrorTexts : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so a test that loads another language does not pass it
  // on to the next one.
  void SetUp() override { loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")}); }
  AppContext context;
};

TEST_F(ErrorTexts, ServerAndStatusMessages) {
  EXPECT_EQ(serverMessage(j(R"({"message":"余额不足"})")), QString("余额不足"));
  EXPECT_FALSE(serverMessage(j(R"({"message":""})")));
  EXPECT_FALSE(serverMessage(Json("<html>oops</html>")));
  // 241 characters pass uncut, while 300 are cut to 240 plus three dots. The length kept is
  // therefore not the length at which cutting begins; lowering that threshold to 240 would break
  // this line.
  EXPECT_EQ(serverMessage(Json(std::string(241, 'a'))), QString(241, 'a'));
  EXPECT_EQ(serverMessage(Json(std::string(300, 'a'))), QString(240, 'a') + "...");
  struct StatusCase {
    std::optional<int> status;
    const char* text;
    int surfaced;
  };
  // The text and the code follow separate rules: 503 and 404 are surfaced as codes, whereas 500,
  // 400, 302 and a missing status become -1 although the text still names the number when there is
  // one.
  const StatusCase cases[] = {
      {503, "服务器内部错误（HTTP 503）", 503},
      {500, "服务器内部错误（HTTP 500）", -1},
      {404, "请求失败（HTTP 404）", 404},
      {400, "请求失败（HTTP 400）", -1},
      {302, "服务器返回异常响应（HTTP 302）", -1},
      {std::nullopt, "服务器返回异常响应", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(httpStatusMessage(c.status), QString::fromUtf8(c.text));
    EXPECT_EQ(surfacedCode(c.status), c.surfaced);
  }
  EXPECT_EQ(bodyKind(""), "empty");
  // Leading blanks and line breaks are skipped before the body is judged, so a padded page still
  // counts as html.
  EXPECT_EQ(bodyKind("   \n<!doctype html>"), "html");
  EXPECT_EQ(bodyKind("plain words"), "non_json");
}

TEST_F(ErrorTexts, OutcomesOfServiceCodes) {
  struct OutcomeCase {
    int code;
    std::optional<int> status;
    const char* text;
  };
  // The envelope's own code decides, not the HTTP status: 401 inside a 200 answer is still an auth
  // outcome, and 1014 is a signature outcome under 400. A code with no class of its own, such as
  // 1005, is passed on as code:1005. With 502 the outcome is unusable and also names the status.
  const OutcomeCase cases[] = {
      {0, 200, "ok"},          {401, 200, "auth:401"},       {1003, 200, "auth:1003"},
      {1009, 200, "rate_limited"}, {1012, 200, "signature:1012"}, {1014, 400, "signature:1014"},
      {5000, 200, "server:5000"},  {502, 502, "unusable:gateway_code@502"},
      {1005, 200, "code:1005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ApiEnvelope e;
    e.code = c.code;
    EXPECT_EQ(envelopeToOutcome(e, c.status).text(), c.text);
  }
}

TEST_F(ErrorTexts, TransportFailureBecomesAResult) {
  // The defaults describe a failure with no answer and no known cause; each row overrides only
  // what it tests. The URL and the two texts after it are fillers that must not show up in the
  // user's message.
  const auto failure = [](TransportFailureKind kind, std::optional<int> status = {},
                          QByteArray body = {}, bool tls = false, int os = 0) {
    return TransportFailure(kind, "https://h/p", "X", "inner", status, body, tls, os);
  };
  struct Case {
    TransportFailure failure;
    bool beforeSignIn;
    int code;
    const char* message;
  };
  // An unknown failure gets one of three texts: a TLS one when tls is set, a connection one when
  // there is an OS error number, and a general one when neither is given. For a bad response the
  // body goes before the status: 418 shows the service's message but keeps -1 because the body has
  // no code, while the full envelope under 500 supplies both 1009 and its text.
  const Case cases[] = {
      {failure(TransportFailureKind::connectionTimeout), false, -1, "连接服务器超时，请检查网络"},
      {failure(TransportFailureKind::receiveTimeout), false, -1, "服务器响应超时，请稍后再试"},
      {failure(TransportFailureKind::badCertificate), true, -1,
       "无法验证服务器的身份，因此没有发送任何内容。您的网络可能在重定向连接，请换一个网络再试。"},
      {failure(TransportFailureKind::unknown, {}, {}, true), true, -1,
       "无法与服务器建立安全连接，请检查网络后重试；仍不行，可换个网络再试。"},
      {failure(TransportFailureKind::unknown, {}, {}, false, 111), false, -1,
       "连接服务器失败，请检查网络后重试"},
      {failure(TransportFailureKind::unknown), false, -1,
       "网络连接异常，请稍后重试；如反复出现，可打开网络诊断并上传报告"},
      {failure(TransportFailureKind::badResponse, 503), false, 503, "服务器内部错误（HTTP 503）"},
      {failure(TransportFailureKind::badResponse, 418, R"({"message":"茶壶"})"), false, -1, "茶壶"},
      {failure(TransportFailureKind::badResponse, 500, R"({"code":1009,"message":"稍后"})"), false,
       1009, "稍后"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = transportResult("GET", c.failure, c.beforeSignIn, {});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.message, QString::fromUtf8(c.message));
  }
}

TEST_F(ErrorTexts, UnderTheEnglishTableTheTextsAreEnglish) {
  // Replaces the Chinese table that SetUp has just loaded, so the same calls as above must now
  // answer in English; a text fixed in the code would stay behind and fail here.
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  EXPECT_EQ(httpStatusMessage(503), "Server error (HTTP 503)");
  const TransportFailure timeout(TransportFailureKind::connectionTimeout, "https://h/p", "X", "inner", {}, {},
                                 false, 0);
  EXPECT_EQ(transportResult("GET", timeout, false, {}).message,
            "Connecting to the server timed out; please check your network");
  EXPECT_EQ(noHostResult(true).message,
            "Cannot reach the server. Check your network and try again; if that does not help, try again later "
            "or use another network.");
}

TEST_F(ErrorTexts, TerminalPersistedOnlyFor1013And1006) {
  ApiEnvelope e;
  e.data = j(R"({"terminal_persisted":true})");
  // The data stays the same for all three codes, so the differing result for 1009 comes from the
  // code alone.
  for (int code : {1013, 1006, 1009}) {
    e.code = code;
    EXPECT_EQ(isTerminalPersisted(e), code != 1009) << code;
  }
  e.code = 1013;
  // The marker has to be a real boolean. The text "true" does not count, even under a code that
  // qualifies.
  e.data = j(R"({"terminal_persisted":"true"})");
  EXPECT_FALSE(isTerminalPersisted(e));
}

TEST(JsonDecode, LargeBodiesDecodeInAWorkerAndBadUtf8Fails) {
  // The body is well over 60000 bytes, which makes decodeJsonBytes hand it to a worker;
  // waitRethrow brings the result, or the worker's exception, back to the test.
  std::string big = "{\"code\":0,\"message\":\"ok\",\"data\":\"" + std::string(60000, 'x') + "\"}";
  Json decoded = test::waitRethrow(decodeJsonBytes(QByteArray::fromStdString(big)));
  EXPECT_EQ(decoded["data"].get<std::string>().size(), 60000u);
  // The byte ff cannot occur anywhere in UTF-8, so the body fails although its JSON structure is
  // complete. The escaped quote after it also ends the hex escape, which would otherwise swallow
  // any hex digits that follow.
  EXPECT_THROW(decodeJsonBytesInPlace(QByteArray("{\"message\":\"\xff\"}")), ApiJsonFormatError);
  EXPECT_THROW(decodeJsonBytesInPlace(QByteArray("<html>")), ApiJsonFormatError);
  // A large malformed body fails the same way from the worker: the format
  // error, not a wrapped unknown failure.
  const std::string badBig = "<html>" + std::string(60000, 'x');
  EXPECT_THROW(test::waitRethrow(decodeJsonBytes(QByteArray::fromStdString(badBig))), ApiJsonFormatError);
}

}  // namespace
}  // namespace quorvex
