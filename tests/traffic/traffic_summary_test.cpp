// The traffic summary of the diagnostic upload: the open hours folded into
// their days, the levels of detail against the byte budget, and the budget
// the rest of the upload leaves.
#include "traffic/traffic_summary.h"

#include <gtest/gtest.h>

#include <QDate>

#include "support/printing.h"
#include "traffic/traffic_snapshot.h"

namespace quorvex {
namespace {

constexpr qint64 kHour = 3'600'000;
const QTimeZone kUtc = QTimeZone::utc();

// Counts whole hours since the epoch in UTC: 1970-01-02 at 3 gives 24 + 3 = 27. The fixed zone
// keeps the result the same on a machine set to another time zone.
qint64 hourOf(const QString& date, int hour) {
  return QDateTime(QDate::fromString(date, Qt::ISODate), QTime(hour, 0), kUtc).toMSecsSinceEpoch() / kHour;
}

HostTrafficEntry hour(const QString& date, int at) {
  HostTrafficEntry h;
  h.hour = hourOf(date, at);
  return h;
}

// Adds the same bytes to the target row and to its process, so both levels of the hour agree. The
// tests pass a different host on each call for one hour, while the process totals add up over
// those calls.
void target(HostTrafficEntry& h, const QString& proc, const QString& host, qint64 up, qint64 down) {
  HourTargetEntry t{proc, host, "Proxy", "MATCH", up, down, 1};
  h.targets.insert(t.key(), t);
  HourProcEntry& p = h.processes[proc];
  p.name = proc;
  p.proxy.add(up, down);
  p.count += 1;
}

// Builds a closed day directly, without hours behind it. The process name holds only the day of
// the month, so 40 days from 1 November share 30 names: proc-1 is used for 1 November and 1
// December.
TrafficDayBucket day(const QDate& date, qint64 proxy) {
  TrafficDayBucket d;
  d.date = date.toString(Qt::ISODate);
  d.proxy.add(proxy, 0);
  d.coveredHours = 24;
  ProxyTrafficEntry p;
  p.name = QStringLiteral("proc-%1").arg(date.day());
  p.proxy.add(proxy, 0);
  d.processes << p;
  return d;
}

TEST(TrafficSummaryTest, AnEmptyHistoryIsLevelZeroWithZeros) {
  const Json s = buildTrafficSummary(TrafficHistory::init(5, 0), 163'840, kUtc);
  EXPECT_EQ(s["degrade_level"], 0);
  EXPECT_EQ(s["days_count"], 0);
  EXPECT_EQ(s["total"]["proxy_up"], 0);
  EXPECT_TRUE(s["top_procs"].empty());
  EXPECT_TRUE(s["days"].empty());
  // Keys in their order.
  QStringList keys;
  // Iteration has to follow the order of insertion; an object that sorts its keys would start with
  // days.
  for (auto it = s.begin(); it != s.end(); ++it) keys << QString::fromStdString(it.key());
  EXPECT_EQ(keys, (QStringList{"summary_schema", "days_count", "degrade_level", "total", "quality", "top_procs", "days"}));
  // No level fits 100 bytes: the short form, even though it is longer.
  const Json only = buildTrafficSummary(TrafficHistory::init(5, 0), 100, kUtc);
  EXPECT_EQ(only["summary_only"], true);
  EXPECT_EQ(only["degrade_level"], 6);
  EXPECT_GT(compactJsonBytes(only), 100);
}

TEST(TrafficSummaryTest, OpenHoursFoldIntoTheirDayWithTargetsMergedAndCut) {
  TrafficHistory history = TrafficHistory::init(5, 0);
  for (int at = 0; at < 20; ++at) {
    HostTrafficEntry h = hour("2027-01-02", at);
    target(h, "curl", "same.example", 10, 5);
    if (at == 7) h.otherCount = 1;  // targets folded away when that hour closed
    history.hours << h;
  }
  HostTrafficEntry busy = hour("2027-01-03", 9);
  for (int i = 0; i < 9; ++i) target(busy, "browser", QStringLiteral("h%1.example").arg(i), 100 + i, 0);
  history.hours << busy;
  const QList<TrafficDayBucket> days = buildTrafficDayViews(history, kUtc);
  ASSERT_EQ(days.size(), 2);
  EXPECT_EQ(days[0].date, "2027-01-02");
  // One hour with a nonzero otherCount, hour 7, is enough to mark the whole day.
  EXPECT_TRUE(days[0].truncated);
  EXPECT_EQ(days[0].coveredHours, 20);
  ASSERT_EQ(days[0].processes.size(), 1);
  ASSERT_EQ(days[0].processes[0].targets.size(), 1) << "one target summed over the hours";
  EXPECT_EQ(days[0].processes[0].targets[0].total(), 20 * 15);
  EXPECT_EQ(days[1].processes[0].targets.size(), 6) << "nine targets keep six";
  EXPECT_EQ(days[1].processes[0].peakHour, 9);
  EXPECT_EQ(history.hours.size(), 21) << "the history is not changed";

  const Json s = buildTrafficSummary(history, 163'840, kUtc);
  EXPECT_EQ(s["days"][0]["truncated"], true);
  // Cutting nine targets to six does not mark the day, and the key is left out rather than set to
  // false.
  EXPECT_FALSE(s["days"][1].contains("truncated"));
  EXPECT_EQ(s["days"][0]["h"][3], 15);
  // browser moved 100 + 101 + ... + 108 = 936 bytes against curl's 20 * 15 = 300, so it leads
  // although it appears in a single hour.
  EXPECT_EQ(s["top_procs"][0]["proc"], "browser");
  EXPECT_EQ(s["top_procs"][0]["targets"].size(), 2u);
  EXPECT_EQ(s["quality"]["truncated_days"], 1);
  EXPECT_EQ(s["quality"]["covered_hours_total"], 21);
}

TEST(TrafficSummaryTest, TheLevelsDropDetailUntilTheBudgetFits) {
  TrafficHistory history = TrafficHistory::init(5, 0);
  const QDate first(2026, 11, 1);
  for (int i = 0; i < 40; ++i) history.days << day(first.addDays(i), 1000 + i);
  const Json level0 = buildTrafficSummary(history, 1'000'000, kUtc);
  EXPECT_EQ(level0["degrade_level"], 0);
  // Walk the budget down: every level appears in turn, each with its own shape.
  QMap<int, Json> seen;
  // Starts at the exact size of level 0, which still fits, and shrinks by 64 bytes a step. The
  // step has to stay smaller than the range of budgets a level covers, or the walk could jump over
  // that level.
  for (qint64 budget = compactJsonBytes(level0); budget > 100 && seen.size() < 6; budget -= 64) {
    const Json s = buildTrafficSummary(history, budget, kUtc);
    if (s.contains("summary_only")) break;
    const int level = s["degrade_level"].get<int>();
    if (!seen.contains(level)) seen.insert(level, s);
    EXPECT_LE(compactJsonBytes(s), budget);
  }
  // Fatal on a gap, because indexing the non-const map below would insert an empty Json for an
  // absent level.
  ASSERT_EQ(seen.keys(), (QList<int>{0, 1, 2, 3, 4, 5}));
  auto hourly = [](const Json& s) {
    int n = 0;
    for (const Json& d : s["days"]) n += d.contains("h") ? 1 : 0;
    return n;
  };
  EXPECT_EQ(hourly(seen[0]), 40);
  EXPECT_EQ(hourly(seen[1]), 30);
  EXPECT_EQ(seen[1]["days"][39].contains("h"), true) << "the latest days keep their hours";
  EXPECT_EQ(hourly(seen[2]), 0);
  EXPECT_EQ(seen[2]["days"][0]["top_procs"].size(), 1u);
  EXPECT_FALSE(seen[3]["days"][0].contains("top_procs"));
  EXPECT_EQ(seen[4]["days"].size(), 14u);
  // The latest 14 of 40 days remain, so the first one kept has index 40 - 14 = 26, which is 27
  // November.
  EXPECT_EQ(seen[4]["days"][0]["date"], first.addDays(26).toString(Qt::ISODate).toStdString());
  EXPECT_TRUE(seen[5]["days"].empty());
  EXPECT_FALSE(seen[5]["top_procs"][0].contains("targets"));
}

TEST(TrafficSummaryTest, TheSummaryGetsWhatTheRestOfTheUploadLeaves) {
  struct Case {
    qint64 others;
    std::optional<qint64> budget;
  };
  // The cases fit a total of 204'800 bytes with a floor of 8'192 and a cap of 163'840 for the
  // summary. 150'000 leaves 54'800; 196'608 leaves exactly the floor, and one byte more gives no
  // budget; 30'000 would leave 174'800 and is capped.
  for (const Case& c : {Case{200'000, std::nullopt}, Case{196'609, std::nullopt}, Case{196'608, 8'192},
                        Case{150'000, 54'800}, Case{30'000, 163'840}})
    EXPECT_EQ(trafficSummaryBudget(c.others), c.budget) << c.others;
}

}  // namespace
}  // namespace quorvex
