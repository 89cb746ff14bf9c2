// The history document: what a reader keeps of damaged content, what a
// writer puts out, and the two size-reduction rules.
#include <gtest/gtest.h>

#include "support/printing.h"
#include "traffic/traffic_history.h"

namespace quorvex {
namespace {

Json doc(Json hours = Json::array(), Json days = Json::array()) {
  return Json{{"v", 1}, {"acct", 7}, {"cs", 1700000000000LL}, {"hours", hours}, {"days", days}};
}

HostTrafficEntry hourWithRoutes(int n, qint64 hour = 100) {
  HostTrafficEntry h;
  h.hour = hour;
  for (int i = 0; i < n; ++i) {
    HourTargetEntry t{"app", QStringLiteral("host%1").arg(i, 2, 10, QChar('0')), "node", "MATCH",
                      i + 1, 0, 1};
    h.targets.insert(t.key(), t);
  }
  return h;
}

TEST(TrafficHistoryTest, DocumentsOfAnotherFormatOrAccountAreRefused) {
  struct Case {
    const char* name;
    Json document;
  } cases[] = {
      {"version 2", Json{{"v", 2}, {"acct", 7}}},
      {"acct as text", Json{{"v", 1}, {"acct", "7"}}},
      {"other account", Json{{"v", 1}, {"acct", 8}}},
      {"no acct", Json{{"v", 1}}},
      {"not an object", Json::array({1, 7})},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(TrafficHistory::fromJson(c.document, 7).has_value()) << c.name;
  auto ok = TrafficHistory::fromJson(Json{{"v", 1}, {"acct", 7}}, 7);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->collectionStartMs, 0);
  EXPECT_TRUE(ok->hours.isEmpty());
}

TEST(TrafficHistoryTest, DamagedRowsAreSkippedAndTheRestLoads) {
  Json hours = Json::array({
      Json{{"c", 1}},  // no "h": dropped
      Json{{"h", 12},
           {"c", true},
           {"r", Json::array({Json::array({"p", "h", "o", "r", 1, 2, 3}),
                              Json::array({"p", "h2", "o", "r", 1, 2}),         // short
                              Json::array({"p", "h3", "o", 5, 1, 2, 3})})},     // mistyped
           {"p", Json::array({Json::array({"app", 1, 2, 3, 4, 5, 6, 7}),
                              Json::array({"bad", 1, 2, 3, 4, 5, 6})})},
           {"o", Json::array({1, 2})},
           {"m", Json::array({60, 5, 1, 1})}},
      Json{{"h", 11}, {"c", 0}, {"m", Json::array({60, "x", 1, 1})}},
  });
  Json days = Json::array({
      Json{{"tz", 60}},  // no "dt": dropped
      Json{{"dt", "2024-01-02"},
           {"hu", Json::array()},
           {"hd", Json(std::vector<int>(25, 1))},
           {"pH", Json{{"a", Json(std::vector<int>(24, 2))},
                       {"b", Json::array({1, "x"})},
                       {"c", Json(std::vector<int>(48, 1))}}},
           {"pr", Json::array({Json{{"p", "app"},
                                    {"t", Json::array({Json::array({"h", "r", "o", 1, 2}),
                                                       Json::array({"h", "r", 1, 2})})}},
                               Json{{"x", Json::array({1, 1})}}})},
           {"m", Json::array({1, 2, 1, 3})}},
      Json{{"dt", "2024-01-01"}},
  });
  auto h = TrafficHistory::fromJson(doc(hours, days), 7);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->hours.size(), 2);
  EXPECT_EQ(h->hours[0].hour, 11);  // sorted
  EXPECT_EQ(h->hours[0].ipcUnavailableSeconds, 0) << "a mistyped meta is not taken";
  const HostTrafficEntry& hour = h->hours[1];
  EXPECT_TRUE(hour.closed) << "true reads as closed";
  EXPECT_EQ(hour.targets.size(), 1);
  EXPECT_EQ(hour.processes.size(), 1);
  EXPECT_EQ(hour.other, TrafficCounters{}) << "a short other is not taken";
  EXPECT_EQ(hour.ipcUnavailableSeconds, 60);
  EXPECT_TRUE(hour.truncated);

  ASSERT_EQ(h->days.size(), 2);
  EXPECT_EQ(h->days[0].date, "2024-01-01");
  const TrafficDayBucket& day = h->days[1];
  EXPECT_EQ(day.hourlyUpload, HourlyValues{});
  EXPECT_EQ(day.hourlyDownload, HourlyValues{}) << "25 values read as 24 zeros";
  EXPECT_EQ(day.processHours.keys(), QList<QString>{"a"});
  ASSERT_EQ(day.processes.size(), 1);
  EXPECT_EQ(day.processes[0].targets.size(), 1);
  EXPECT_EQ(day.processes[0].peakHour, -1);
  EXPECT_EQ(day.coveredHours, 3);
  EXPECT_EQ(day.typeUnknownCount, 0);
  EXPECT_EQ(day.toJson()["m"].size(), 5u) << "a four-value meta is written back with five";
}

TEST(TrafficHistoryTest, WritingAndReadingGivesTheSameHistory) {
  TrafficHistory h = TrafficHistory::init(7, 1700000000123LL);
  HostTrafficEntry hour = hourWithRoutes(3, 500);
  hour.processes.insert("app", HourProcEntry{"app", {1, 2}, {3, 4}, {5, 6}, 7});
  hour.other = {9, 10};
  hour.otherCount = 2;
  hour.direct = {11, 12};
  hour.unknown = {13, 14};
  hour.ipcUnavailableSeconds = 120;
  hour.typeUnknownBytes = 15;
  hour.typeUnknownCount = 1;
  hour.truncated = true;
  hour.closed = true;
  h.hours.push_back(hour);
  TrafficDayBucket day;
  day.date = "2024-03-04";
  day.tzMinutes = -300;
  day.hourlyUpload[3] = 100;
  day.processes.push_back(ProxyTrafficEntry{"app", {1, 1}, {2, 2}, {3, 3}, 4, 5, 6,
                                            {TrafficTargetEntry{"h", "r", "o", 7, 8}}});
  day.processHours.insert("app", HourlyValues{1, 2, 3});
  day.truncated = true;
  day.coveredHours = 24;
  day.typeUnknownCount = 9;
  h.days.push_back(day);

  const Json written = h.toJson();
  EXPECT_EQ(written["hours"][0]["c"], 1) << "truth values are written 1/0";
  EXPECT_EQ(written["cs"], 1700000000123LL);
  EXPECT_EQ(written["days"][0]["pH"]["app"].size(), 24u);
  auto back = TrafficHistory::fromJson(Json::parse(written.dump()), 7);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, h);
}

TEST(TrafficHistoryTest, FoldKeepsTheLargestRoutesAndClosesTheHour) {
  struct Case {
    int routes;
    int limit;
    int keptAfter;
    bool truncated;
  } cases[] = {{25, 20, 20, true}, {20, 20, 20, false}, {11, 10, 10, true}, {10, 10, 10, false}};
  for (const auto& c : cases) {
    HostTrafficEntry h = hourWithRoutes(c.routes);
    const TrafficCounters before = h.proxied();
    foldOverflowIntoOther(h, c.limit);
    EXPECT_EQ(h.targets.size(), c.keptAfter) << c.routes;
    EXPECT_TRUE(h.closed);
    EXPECT_EQ(h.truncated, c.truncated) << c.routes;
    EXPECT_EQ(h.proxied(), before) << "folding moves bytes, never loses them";
    if (c.truncated) {
      EXPECT_EQ(h.otherCount, c.routes - c.limit);
      for (const auto& t : h.targets) EXPECT_GT(t.upload, c.routes - c.limit);
    }
  }
}

TEST(TrafficHistoryTest, DegradeLevelsEachShrinkOneThing) {
  TrafficHistory h = TrafficHistory::init(7, 1);
  h.hours.push_back(hourWithRoutes(11));
  TrafficDayBucket day;
  day.date = "2024-01-01";
  for (int i = 0; i < 12; ++i)
    day.processes.push_back(ProxyTrafficEntry{QString::number(i), {i, 0}, {}, {}, 0, -1, 0,
                                              {TrafficTargetEntry{"h", "r", "o", 1, 1}}});
  day.processHours.insert("0", HourlyValues{});
  h.days.push_back(day);

  EXPECT_TRUE(h.degrade(1));
  EXPECT_TRUE(h.days[0].processHours.isEmpty());
  EXPECT_FALSE(h.degrade(1)) << "nothing left to empty";
  EXPECT_TRUE(h.degrade(2));
  for (const auto& p : h.days[0].processes) EXPECT_TRUE(p.targets.isEmpty());
  EXPECT_TRUE(h.degrade(3));
  EXPECT_EQ(h.hours[0].targets.size(), 10);
  EXPECT_FALSE(h.degrade(3)) << "ten routes are left alone";
  EXPECT_TRUE(h.degrade(4));
  EXPECT_EQ(h.hours[0].targets.size(), 5);
  const TrafficCounters proxied = h.hours[0].proxied();
  EXPECT_TRUE(h.degrade(5));
  EXPECT_TRUE(h.hours[0].targets.isEmpty());
  EXPECT_EQ(h.hours[0].other, proxied);
  ASSERT_EQ(h.days[0].processes.size(), 10);
  EXPECT_EQ(h.days[0].processes[0].name, "11") << "the largest sources stay";
  EXPECT_TRUE(h.days[0].truncated);
  EXPECT_FALSE(h.degrade(6));
  EXPECT_FALSE(h.degrade(0));
}

}  // namespace
}  // namespace quorvex
