#include <gtest/gtest.h>

#include <thread>

#include "models/connection_records.h"
#include "models/core_params.h"
#include "support/fake_clock.h"
#include "support/printing.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

Json parse(const char* text) {
  return Json::parse(text);
}

TEST(CoreParamsTest, WrittenKeysInOrder) {
  SetupParams setup;
  setup.selectedMap = {{"Proxy", "HK"}, {"Auto", "JP"}};
  setup.testUrl = "https://t.example/generate_204";
  const std::pair<Json, const char*> cases[] = {
      {setup.toJson(),
       R"({"selected-map":{"Proxy":"HK","Auto":"JP"},"test-url":"https://t.example/generate_204"})"},
      {setup.copyWith(rec::set(&SetupParams::selectFloor, parse(R"({"sid":"s","seq":3})")))
           .toJson(),
       R"({"selected-map":{"Proxy":"HK","Auto":"JP"},"test-url":"https://t.example/generate_204",)"
       R"("select-floor":{"sid":"s","seq":3}})"},
      {InitParams{"/home/u/.local/share/Quorvex", 2}.toJson(),
       R"({"home-dir":"/home/u/.local/share/Quorvex","version":2})"},
      {ChangeProxyParams{"Proxy", "HK 01", std::nullopt}.toJson(),
       R"({"group-name":"Proxy","proxy-name":"HK 01"})"},
      {ChangeProxyParams{"Proxy", "HK 01", parse(R"({"v":1,"sid":"a","seq":2,"epoch":"e"})")}
           .toJson(),
       R"({"group-name":"Proxy","proxy-name":"HK 01","fence":{"v":1,"sid":"a","seq":2,"epoch":"e"}})"},
      {UpdateGeoDataParams{"geoip", "GEOIP.dat"}.toJson(),
       R"({"geo-type":"geoip","geo-name":"GEOIP.dat"})"},
      {Delay{"HK", "https://t", -1}.toJson(), R"({"name":"HK","url":"https://t","value":-1})"},
  };
  for (const auto& [json, golden] : cases) EXPECT_EQ(json.dump(), golden);
  EXPECT_EQ(SetupParams::fromJson(setup.toJson()), setup);
}

TEST(CoreParamsTest, DataRecordsRead) {
  EXPECT_EQ(Delay::fromJson(parse(R"({"name":"HK","url":"u","value":12.7})")).value, 12);
  EXPECT_EQ(Delay::fromJson(parse(R"({"name":"HK","url":"u"})")).value, std::nullopt);
  EXPECT_THROW(Delay::fromJson(parse(R"({"name":"HK"})")), JsonReadError);

  const ExternalProvider provider = ExternalProvider::fromJson(parse(
      R"({"name":"p","type":"Proxy","path":"./p.yaml","count":3,)"
      R"("subscription-info":{"Upload":1,"Total":9},"vehicle-type":"HTTP","update-at":"2024-05-01T10:00:00Z"})"));
  EXPECT_EQ(provider.subscriptionInfo, (SubscriptionInfo{1, 0, 9, 0}));
  EXPECT_EQ(provider.updateAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
  // Written in the client's lower-case shape.
  EXPECT_EQ(provider.toJson().dump(),
            R"({"name":"p","type":"Proxy","path":"./p.yaml","count":3,)"
            R"("subscription-info":{"upload":1,"download":0,"total":9,"expire":0},)"
            R"("vehicle-type":"HTTP","update-at":"2024-05-01T10:00:00Z"})");
  // Lower-case keys in the core's place read as zeros.
  EXPECT_EQ(ExternalProvider::fromJson(
                parse(R"({"name":"p","type":"Rule","count":0,"subscription-info":{"upload":5},)"
                      R"("vehicle-type":"File","update-at":"2024-05-01T10:00:00Z"})"))
                .subscriptionInfo,
            SubscriptionInfo{});
  EXPECT_THROW(ExternalProvider::fromJson(
                   parse(R"({"name":"p","type":"Rule","count":0,"vehicle-type":"File"})")),
               JsonReadError);

  const ProxiesData data = ProxiesData::fromJson(parse(
      R"({"proxies":{"GLOBAL":{"type":"Selector","all":["HK"]},"HK":{"type":"Shadowsocks"}},"all":["GLOBAL","HK"]})"));
  EXPECT_EQ(data.all, (QList<QString>{"GLOBAL", "HK"}));
  EXPECT_EQ(data.proxies.keys(), (QList<QString>{"GLOBAL", "HK"}));
  EXPECT_EQ(
      data.toJson().dump(),
      R"({"proxies":{"GLOBAL":{"type":"Selector","all":["HK"]},"HK":{"type":"Shadowsocks"}},"all":["GLOBAL","HK"]})");
  EXPECT_THROW(ProxiesData::fromJson(parse(R"({"proxies":{}})")), JsonReadError);
}

TEST(ConnectionRecordsTest, TrackerInfoAndMetadata) {
  const Metadata empty = Metadata::fromJson(parse("{}"));
  EXPECT_EQ(empty, Metadata{});
  EXPECT_EQ(empty.dnsMode, std::nullopt);
  EXPECT_EQ(
      empty.toJson().dump(),
      R"({"uid":0,"network":"","sourceIP":"","sourcePort":"","destinationIP":"","destinationPort":"",)"
      R"("host":"","dnsMode":null,"process":"","processPath":"","remoteDestination":"","sourceGeoIP":[],)"
      R"("destinationGeoIP":[],"destinationIPASN":"","sourceIPASN":"","specialRules":"","specialProxy":"",)"
      R"("type":""})");

  const char* object =
      R"({"id":"c1","upload":10,"download":20.9,"start":"2024-05-01T12:00:00.5+08:00",)"
      R"("metadata":{"network":"tcp","type":"Tun","sourcePort":"51000","dnsMode":"fake-ip","host":"a.example"},)"
      R"("chains":["HK","Proxy"],"rule":"DOMAIN-SUFFIX","rulePayload":"example","downloadSpeed":null})";
  const TrackerInfo info = TrackerInfo::fromJson(parse(object));
  EXPECT_EQ(info.download, 20);
  EXPECT_EQ(info.metadata.type, "Tun");
  EXPECT_EQ(info.metadata.dnsMode, DnsMode::fakeIp);
  EXPECT_EQ(info.start, QDateTime(QDate(2024, 5, 1), QTime(4, 0, 0, 500), Qt::UTC));
  EXPECT_EQ(info.downloadSpeed, std::nullopt);
  EXPECT_EQ(TrackerInfo::fromJson(info.toJson()), info);
  EXPECT_TRUE(info.toText().startsWith(
      "TrackerInfo(id: c1, upload: 10, download: 20, start: 2024-05-01 04:00:00.500Z, "
      "metadata: Metadata(uid: 0, network: tcp, "));

  const char* failing[] = {
      R"({"upload":1,"start":"2024-05-01T12:00:00Z","metadata":{},"chains":[],"rule":"","rulePayload":""})",
      R"({"id":"c","start":"not a time","metadata":{},"chains":[],"rule":"","rulePayload":""})",
      R"({"id":"c","start":"2024-05-01T12:00:00Z","chains":[],"rule":"","rulePayload":""})",
      R"({"id":"c","start":"2024-05-01T12:00:00Z","metadata":{},"chains":[1],"rule":"","rulePayload":""})",
      R"({"id":"c","start":"2024-05-01T12:00:00Z","metadata":{"dnsMode":"fakeIp"},"chains":[],"rule":"","rulePayload":""})",
      R"({"id":"c","start":"2024-05-01T12:00:00Z","metadata":{"sourcePort":51000},"chains":[],"rule":"","rulePayload":""})",
  };
  for (const char* text : failing)
    EXPECT_THROW(TrackerInfo::fromJson(parse(text)), JsonReadError) << text;
}

TEST(ConnectionRecordsTest, GroupsAsTheCoreReportsThem) {
  const Group group = Group::fromJson(parse(
      R"({"type":"URLTest","all":[{"name":"HK","type":"Shadowsocks"},{"name":"Sub","type":"Selector","now":"JP"}],)"
      R"("now":"HK","name":"Auto"})"));
  EXPECT_EQ(group.icon, "");
  EXPECT_EQ(group.all.size(), 2);
  EXPECT_EQ(group.all[1].now, QString("JP"));
  EXPECT_EQ(
      group.toJson().dump(),
      R"({"type":"URLTest","all":[{"name":"HK","type":"Shadowsocks","now":null},)"
      R"({"name":"Sub","type":"Selector","now":"JP"}],"now":"HK","hidden":null,"testUrl":null,"icon":"","name":"Auto"})");
  EXPECT_EQ(Group::fromJson(group.toJson()), group);
  EXPECT_THROW(Group::fromJson(parse(R"({"name":"g"})")), JsonReadError);
  EXPECT_THROW(Group::fromJson(parse(R"({"type":"url-test","name":"g"})")), JsonReadError);
  EXPECT_THROW(Group::fromJson(parse(R"({"type":"Selector"})")), JsonReadError);
  EXPECT_THROW(Group::fromJson(parse(R"({"type":"Selector","name":"g","all":[{"name":"x"}]})")),
               JsonReadError);
}

TEST(ConnectionRecordsTest, Traffic) {
  EXPECT_EQ(Traffic::fromJson(parse(R"({"up":1.5})")), (Traffic{1.5, 0}));
  EXPECT_EQ(Traffic::fromJson(parse(R"({"up":3,"down":4})")), (Traffic{3, 4}));
  EXPECT_EQ(Traffic{}, (Traffic{0, 0}));
  EXPECT_THROW(Traffic::fromJson(parse(R"({"up":"1"})")), JsonReadError);
  EXPECT_EQ((Traffic{1.5, 2}).toText(), "Traffic(up: 1.5, down: 2.0)");
}

class LogRecordTest : public test::TempHomeTest {};

TEST_F(LogRecordTest, ReadStampsTheTimeOfReading) {
  // 2024-01-01T00:00:00Z shown in local time.
  test::FakeClock::install(test::FakeClock::kDefaultWallMs);
  const QString now = logEntryTime(test::FakeClock::kDefaultWallMs);
  const Log read = logFromJson(
      parse(R"({"LogLevel":"warning","Payload":"dial tcp","dateTime":"2019-03-03 10:00:00"})"));
  EXPECT_EQ(read.logLevel, LogLevel::warning);
  EXPECT_EQ(read.payload, "dial tcp");
  EXPECT_EQ(read.dateTime, now);
  EXPECT_EQ(logFromJson(parse(R"({"Payload":"x"})")).logLevel, LogLevel::info);
  EXPECT_THROW(logFromJson(parse(R"({"LogLevel":"verbose"})")), JsonReadError);

  const QString written = QString::fromStdString(logToJson(read).dump());
  EXPECT_EQ(written, R"({"LogLevel":"warning","Payload":"dial tcp","dateTime":")" + now + "\"}");
  EXPECT_EQ(logText(read),
            "Log(logLevel: LogLevel.warning, payload: dial tcp, dateTime: " + now + ")");

  // Read on a worker, an entry takes the system time and leaves the interface
  // thread's clock alone.
  QString workerTime;
  std::thread worker([&] { workerTime = logFromJson(parse(R"({"Payload":"w"})")).dateTime; });
  worker.join();
  EXPECT_NE(workerTime, now);
  EXPECT_EQ(workerTime.left(4), QString::number(QDate::currentDate().year()));

  // A copy with another level keeps payload and time.
  const Log error = rec::copyWith(read, rec::set(&Log::logLevel, LogLevel::error));
  EXPECT_EQ(error.payload, read.payload);
  EXPECT_EQ(error.dateTime, read.dateTime);
  EXPECT_EQ(error.logLevel, LogLevel::error);
}

TEST(DisplayRecordsTest, GenericResultAndChartData) {
  const auto ok = Result<QString>::success("done");
  EXPECT_EQ(ok.toText(), "Result<String>(data: done, type: ResultType.success, message: null)");
  EXPECT_EQ(Result<QList<Group>>::error("no core").toText(),
            "Result<List<Group>>(data: null, type: ResultType.error, message: no core)");
  EXPECT_EQ(ok, Result<QString>::success("done"));
  EXPECT_NE(ok, Result<QString>::error("done"));
  EXPECT_EQ(ok.hash(), Result<QString>::success("done").hash());

  const DonutChartData segment{1.5, 0xFF00FF00};
  EXPECT_EQ(segment.toText(), "DonutChartData{_value: 1.5}");
  EXPECT_EQ(segment, (DonutChartData{1.5, 0xFF00FF00}));
  EXPECT_NE(segment, (DonutChartData{1.5, 0xFF0000FF}));
  EXPECT_EQ((DonutChartData{0.0, 1}), (DonutChartData{-0.0, 1}));
  // A NaN segment equals nothing, itself included.
  const DonutChartData nan{std::nan(""), 1};
  EXPECT_FALSE(nan == nan);

  EXPECT_EQ((FileInfo{10, QDateTime(QDate(2024, 1, 2), QTime(3, 4))}).toText(),
            "FileInfo(size: 10, lastModified: 2024-01-02 03:04:00.000)");
  EXPECT_EQ((IpInfo{"1.2.3.4", "HK"}).toText(), "IpInfo(ip: 1.2.3.4, countryCode: HK)");
}

}  // namespace
}  // namespace quorvex
