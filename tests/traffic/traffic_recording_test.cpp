// Recording snapshots into hour buckets and moving them into days as time
// passes, across hour and day boundaries and a clock that steps back.
#include <gtest/gtest.h>

#include <QDateTime>

#include "support/printing.h"

#include "traffic/traffic_recording.h"

namespace quorvex {
namespace {

constexpr qint64 kHour = 3'600'000;
// 2024-01-01T00:00:00Z.
constexpr qint64 kT0 = 1704067200000;

TrackerInfo conn(const QString& id, qint64 up, qint64 down, qint64 startMs,
                 const QString& chain = "node-a", const QString& process = "curl") {
  TrackerInfo c;
  c.id = id;
  c.upload = up;
  c.download = down;
  c.start = QDateTime::fromMSecsSinceEpoch(startMs, Qt::UTC);
  if (!chain.isEmpty()) c.chains = {chain};
  c.rule = "DOMAIN-SUFFIX";
  c.rulePayload = "example.com";
  c.metadata.host = "www.example.com";
  c.metadata.process = process;
  c.metadata.sourceIP = "10.0.0.2";
  c.metadata.type = "HTTP";
  return c;
}

ConnectionsFetch snapshot(QList<TrackerInfo> list) { return {std::move(list), true, {}}; }

struct Recorder {
  TrafficHistory history = TrafficHistory::init(1, kT0);
  IngestState state;
  QTimeZone zone = QTimeZone::utc();
  std::optional<QSet<QString>> own = QSet<QString>{"10.0.0.2"};

  bool at(qint64 nowMs, QList<TrackerInfo> list) {
    return ingestConnections(history, state, snapshot(std::move(list)), nowMs, own, zone);
  }
};

TEST(TrafficRecordingTest, DeltasCountOnlyTrafficSeenBetweenSamples) {
  Recorder r;
  const qint64 t = kT0 + 10 * 60'000;
  // First sample: every connection's totals are its baseline.
  EXPECT_FALSE(r.at(t, {conn("a", 100, 1000, kT0)}));
  EXPECT_TRUE(r.history.hours.last().targets.isEmpty());
  // Grown, a newcomer that started after the last sample, an old newcomer,
  // the core's own connection, and one without inbound type.
  TrackerInfo inner = conn("inner", 5000, 5000, t + 1);
  inner.metadata.type = "Inner";
  TrackerInfo untyped = conn("untyped", 7, 3, t + 1);
  untyped.metadata.type.clear();
  EXPECT_TRUE(r.at(t + 60'000, {conn("a", 150, 1200, kT0), conn("b", 10, 20, t + 1),
                                conn("old", 999, 999, t - 1), inner, untyped}));
  const HostTrafficEntry& h = r.history.hours.last();
  EXPECT_EQ(h.proxied(), (TrafficCounters{60, 220}));
  EXPECT_EQ(h.typeUnknownBytes, 10);
  EXPECT_EQ(h.typeUnknownCount, 1);
  EXPECT_EQ(h.processes.value("curl").proxy, (TrafficCounters{60, 220}));
  EXPECT_FALSE(r.state.lastTotals.contains("inner"));
  // A counter that went back counts nothing and becomes the new baseline.
  r.at(t + 120'000, {conn("a", 10, 10, kT0)});
  r.at(t + 180'000, {conn("a", 15, 10, kT0)});
  EXPECT_EQ(r.history.hours.last().proxied(), (TrafficCounters{65, 220}));
  EXPECT_EQ(r.state.lastTotals.size(), 1) << "gone connections are forgotten";
}

TEST(TrafficRecordingTest, KindsGoToTheirCounters) {
  Recorder r;
  r.at(kT0, {});
  r.at(kT0 + 60'000, {conn("d", 1, 2, kT0 + 1, "DIRECT"), conn("x", 3, 4, kT0 + 1, "REJECT-DROP"),
                      conn("n", 5, 6, kT0 + 1, ""), conn("p", 7, 8, kT0 + 1, "node-b")});
  const HostTrafficEntry& h = r.history.hours.last();
  EXPECT_EQ(h.direct, (TrafficCounters{1, 2}));
  EXPECT_EQ(h.unknown, (TrafficCounters{8, 10}));
  ASSERT_EQ(h.targets.size(), 1);
  const HourTargetEntry& t = *h.targets.cbegin();
  EXPECT_EQ(t.outbound, "node-b");
  EXPECT_EQ(t.rule, "DOMAIN-SUFFIX, example.com");
  EXPECT_EQ(t.host, "www.example.com");
}

TEST(TrafficRecordingTest, SourcesOfOtherDevicesAreLabelledByAddress) {
  struct Case {
    QString source;
    QString inbound;
    QString label;
  } cases[] = {
      {"172.20.1.5", "HTTP", "局域网设备 172.20.1.5"},
      {"172.32.1.5", "HTTP", "其他设备 172.32.1.5"},
      {"192.168.1.9", "SOCKS5", "局域网设备 192.168.1.9"},
      {"192.168.1.9", "Tun", "curl"},
      {"10.0.0.2", "HTTP", "curl"},  // this machine
      {"fe80::1", "HTTP", "curl"},
  };
  for (const auto& c : cases) {
    Recorder r;
    r.at(kT0, {});
    TrackerInfo info = conn("a", 1, 1, kT0 + 1);
    info.metadata.sourceIP = c.source;
    info.metadata.type = c.inbound;
    r.at(kT0 + 60'000, {info});
    EXPECT_EQ(r.history.hours.last().processes.keys(), QList<QString>{c.label}) << c.source.toStdString();
  }
}

TEST(TrafficRecordingTest, TextsAreCutOnCharacterBoundaries) {
  EXPECT_EQ(cutUtf8(QString(70, 'a'), 64), QString(64, 'a'));
  EXPECT_EQ(cutUtf8(QString(30, QChar(0x4E2D)), 64), QString(21, QChar(0x4E2D)));
  EXPECT_EQ(cutUtf8("a\tb\x7f", 64), "a?b?");
  EXPECT_EQ(describeRule(" Match ", " x "), "Match, x");
  EXPECT_EQ(describeRule("PROCESS-NAME", "curl"), "PROCESS-NAME");
  EXPECT_EQ(describeRule("  ", "curl"), "");
}

TEST(TrafficRecordingTest, HourCapsFoldTheSmallestIntoOther) {
  Recorder r;
  r.at(kT0, {});
  QList<TrackerInfo> many;
  for (int i = 0; i < kMaxTargetsPerHour; ++i) {
    TrackerInfo c = conn(QString::number(i), 10 + i, 0, kT0 + 1);
    c.metadata.host = QStringLiteral("h%1").arg(i);
    many << c;
  }
  r.at(kT0 + 60'000, many);
  HostTrafficEntry* h = &r.history.hours.last();
  EXPECT_EQ(h->targets.size(), kMaxTargetsPerHour);
  EXPECT_FALSE(h->truncated);
  TrackerInfo small = conn("small", 5, 0, kT0 + 61'000);
  small.metadata.host = "small";
  TrackerInfo big = conn("big", 10'000, 0, kT0 + 61'000);
  big.metadata.host = "big";
  many << small << big;
  r.at(kT0 + 120'000, many);
  h = &r.history.hours.last();
  EXPECT_EQ(h->targets.size(), kMaxTargetsPerHour);
  EXPECT_TRUE(h->truncated);
  EXPECT_EQ(h->other, (TrafficCounters{5 + 10, 0})) << "the new small one and the evicted smallest";
  EXPECT_EQ(h->proxied().upload, 10'000 + 5 + [] {
    qint64 s = 0;
    for (int i = 0; i < kMaxTargetsPerHour; ++i) s += 10 + i;
    return s;
  }());
}

TEST(TrafficRecordingTest, HoursCloseAtTheHourAndEmptyOnesAreDropped) {
  Recorder r;
  r.at(kT0 + 10 * kHour + 58 * 60'000, {conn("a", 0, 0, kT0)});
  r.at(kT0 + 10 * kHour + 59 * 60'000, {conn("a", 5, 5, kT0)});
  r.at(kT0 + 11 * kHour + 60'000, {conn("a", 7, 5, kT0)});
  ASSERT_EQ(r.history.hours.size(), 2);
  EXPECT_EQ(r.history.hours[0].hour, epochHourOf(kT0) + 10);
  EXPECT_TRUE(r.history.hours[0].closed);
  EXPECT_FALSE(r.history.hours[1].closed);
  EXPECT_EQ(r.history.hours[1].proxied(), (TrafficCounters{2, 0}));
  // An hour in which nothing happened leaves no bucket behind.
  r.at(kT0 + 12 * kHour, {conn("a", 7, 5, kT0)});
  r.at(kT0 + 13 * kHour, {conn("a", 8, 5, kT0)});
  ASSERT_EQ(r.history.hours.size(), 3);
  EXPECT_EQ(r.history.hours[2].hour, epochHourOf(kT0) + 13);
}

TEST(TrafficRecordingTest, OldHoursFoldIntoTheirLocalDay) {
  TrafficHistory h = TrafficHistory::init(1, kT0);
  const qint64 base = epochHourOf(kT0);  // 2024-01-01 00:00 UTC
  for (qint64 i : {-2, -1, 0, 1}) {
    HostTrafficEntry e;
    e.hour = base + i;
    HourTargetEntry t{"app", "h", "o", "r", 10, 20, 1};
    e.targets.insert(t.key(), t);
    e.processes.insert("app", HourProcEntry{"app", {10, 20}, {}, {}, 1});
    e.direct = {1, 1};
    h.hours.push_back(e);
  }
  // UTC+1: 2023-12-31 23:00 local and 2024-01-01 00:00, 01:00, 02:00.
  const QTimeZone plusOne(3600);
  // Now: base + 49 -> the cutoff is base + 1; that hour stays hourly.
  const qint64 now = (base + 1 + kHourWindow) * kHour + 30 * 60'000;
  EXPECT_FALSE(rollHourAndDay(h, now, plusOne)) << "folding alone is no change to save";
  ASSERT_EQ(h.hours.size(), 1);
  EXPECT_EQ(h.hours[0].hour, base + 1);
  ASSERT_EQ(h.days.size(), 2);
  EXPECT_EQ(h.days[0].date, "2023-12-31");
  EXPECT_EQ(h.days[0].coveredHours, 1);
  EXPECT_EQ(h.days[0].hourlyUpload[23], 10);
  EXPECT_EQ(h.days[0].tzMinutes, 60);
  EXPECT_EQ(h.days[1].date, "2024-01-01");
  EXPECT_EQ(h.days[1].coveredHours, 2);
  EXPECT_EQ(h.days[1].proxy, (TrafficCounters{20, 40}));
  EXPECT_EQ(h.days[1].direct, (TrafficCounters{2, 2}));
  ASSERT_EQ(h.days[1].processes.size(), 1);
  EXPECT_EQ(h.days[1].processes[0].peakHour, 0);
  EXPECT_EQ(h.days[1].processes[0].peakBytes, 30);
  EXPECT_EQ(h.days[1].processHours.value("app")[1], 30);
  ASSERT_EQ(h.days[1].processes[0].targets.size(), 1);
  EXPECT_EQ(h.days[1].processes[0].targets[0].upload, 20);
}

TEST(TrafficRecordingTest, AClockSteppedBackDropsTheFutureHours) {
  Recorder r;
  const qint64 t = kT0 + 5 * kHour;
  r.at(t, {conn("a", 0, 0, kT0)});
  r.at(t + kHour, {conn("a", 1, 0, kT0)});
  r.at(t + 2 * kHour, {conn("a", 2, 0, kT0)});
  ASSERT_EQ(r.history.hours.size(), 2);
  // Two hours back: those buckets lie in the future now.
  EXPECT_TRUE(rollHourAndDay(r.history, t, r.zone));
  EXPECT_TRUE(r.history.hours.isEmpty());
  r.at(t + 60'000, {conn("a", 5, 0, kT0)});
  ASSERT_EQ(r.history.hours.size(), 1);
  EXPECT_EQ(r.history.hours[0].hour, epochHourOf(t));
  EXPECT_EQ(r.history.hours[0].proxied().upload, 3);
}

TEST(TrafficRecordingTest, DaysOutsideTheWindowArePruned) {
  TrafficHistory h = TrafficHistory::init(1, kT0);
  const QDate today(2024, 7, 1);
  for (int back : {180, 179, 0, -1}) {
    TrafficDayBucket d;
    d.date = today.addDays(-back).toString("yyyy-MM-dd");
    h.days.push_back(d);
  }
  EXPECT_TRUE(pruneDays(h, today.toString("yyyy-MM-dd")));
  ASSERT_EQ(h.days.size(), 2);
  EXPECT_EQ(h.days[0].date, today.addDays(-179).toString("yyyy-MM-dd"));
  EXPECT_EQ(h.days[1].date, "2024-07-01");
  EXPECT_FALSE(pruneDays(h, "not a date"));
}

TEST(TrafficRecordingTest, ADayKeepsItsTenLargestSourcesOnceItIsPast) {
  TrafficHistory h = TrafficHistory::init(1, kT0);
  const qint64 base = epochHourOf(kT0);
  HostTrafficEntry e;
  e.hour = base;
  for (int i = 0; i < 12; ++i) {
    const QString name = QStringLiteral("p%1").arg(i);
    e.processes.insert(name, HourProcEntry{name, {i + 1, 0}, {}, {}, 1});
  }
  h.hours.push_back(e);
  // Folded while its day can still receive hours: all twelve stay.
  foldOldHoursIntoDays(h, base + 1, QTimeZone::utc());
  EXPECT_EQ(h.days[0].processes.size(), 12);
  EXPECT_FALSE(h.days[0].truncated);
  // The next fold after the day has passed cuts it.
  HostTrafficEntry later;
  later.hour = base + 30;
  h.hours.push_back(later);
  foldOldHoursIntoDays(h, base + 49, QTimeZone::utc());
  ASSERT_EQ(h.days[0].processes.size(), 10);
  EXPECT_EQ(h.days[0].processes[0].name, "p11");
  EXPECT_TRUE(h.days[0].truncated);
}

}  // namespace
}  // namespace quorvex
