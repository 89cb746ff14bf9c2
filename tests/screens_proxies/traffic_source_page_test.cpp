// The traffic source diagnosis: the report over a small history (sizes,
// gaps, labels, peaks, the day drill-down, the export text) and the page
// over a real sampler (switch, clear, export, stale builds).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include "l10n/localized_message.h"
#include "screens/proxies/traffic_diagnosis.h"
#include "screens/proxies/traffic_source_page.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "traffic/recording_preference.h"
#include "traffic/traffic_recording.h"
#include "traffic/traffic_sampler.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

const QTimeZone kUtc = QTimeZone::utc();
// 2024-06-01 12:00 UTC.
constexpr qint64 kNowMs = 1717243200000;
QDateTime now() { return QDateTime::fromMSecsSinceEpoch(kNowMs, kUtc); }

TrafficDayBucket day(const QString& date, qint64 up, qint64 down) {
  TrafficDayBucket d;
  d.date = date;
  d.proxy = {up, down};
  d.coveredHours = 24;
  d.hourlyUpload[10] = up;
  d.hourlyDownload[10] = down;
  ProxyTrafficEntry source;
  source.name = QStringLiteral("curl");
  source.proxy = {up, down};
  source.peakHour = 10;
  source.peakBytes = up + down;
  source.targets = {{QStringLiteral("example.com"), QStringLiteral("MATCH"), QStringLiteral("香港 01"), up, down}};
  d.processes = {source};
  d.processHours[QStringLiteral("curl")][10] = up + down;
  return d;
}

TrafficHistory history(QList<TrafficDayBucket> days) {
  TrafficHistory h = TrafficHistory::init(7, 0);
  h.days = std::move(days);
  return h;
}

class DiagnosisReportTest : public test::TempHomeTest {
 protected:
  void SetUp() override { loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")}); }
  DiagnosisReport build(const TrafficHistory& h, DiagnosisRange range = DiagnosisRange::month,
                        std::optional<QString> selected = std::nullopt) {
    std::optional<DiagnosisReport> r = buildDiagnosisReport(h, range, selected, now(), kUtc, diagnosisWords());
    EXPECT_TRUE(r);
    return r.value_or(DiagnosisReport{});
  }
};

TEST_F(DiagnosisReportTest, SizesAreBytesUntilAKibibyteThenOneDecimal) {
  const std::pair<qint64, const char*> cases[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"},
      {1048576, "1.0 MB"}, {1073741824, "1.0 GB"}, {5368709120, "5.0 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(formatDiagnosisBytes(bytes), text) << bytes;
}

TEST_F(DiagnosisReportTest, GapLinesFollowTheUnreadTimeTheUnknownBytesAndTheMergedFlag) {
  struct Case {
    const char* name;
    qint64 unread;
    qint64 unknownBytes;
    bool merged;
    std::optional<QString> gap;
  };
  const Case cases[] = {
      {"sixty_seconds_is_no_gap", 60, 0, false, std::nullopt},
      {"ninety_seconds_two_minutes", 90, 0, false, "有 2 分钟未能读取连接数据。缺口不代表没有流量。"},
      {"unknown_inbound", 0, 2048, false, "部分目标因入口类型未知未归因（2.0 KB）。缺口不代表没有流量。"},
      {"all_three", 600, 10, true,
       "有 10 分钟未能读取连接数据；部分目标因入口类型未知未归因（10 B）；部分低流量目标已合并为「其他」。缺口不代表没有流量。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrafficDayBucket d = day(QStringLiteral("2024-06-01"), 100, 100);
    d.ipcUnavailableSeconds = c.unread;
    d.typeUnknownBytes = c.unknownBytes;
    d.truncated = c.merged;
    EXPECT_EQ(build(history({d})).gapText, c.gap);
  }
}

TEST_F(DiagnosisReportTest, RangeLabelsShowEveryFifthDayAndTodayIn180DaysAndAllSevenInAWeek) {
  const TrafficHistory h = history({day(QStringLiteral("2024-05-30"), 10, 20)});
  const DiagnosisReport month = build(h);
  ASSERT_EQ(month.points.size(), 180);
  QList<int> labelled;
  for (int i = 0; i < month.points.size(); ++i)
    if (!month.points[i].label.isEmpty()) labelled << i;
  QList<int> expected;
  for (int i = 0; i < 180; i += 5) expected << i;
  expected << 179;
  EXPECT_EQ(labelled, expected);
  EXPECT_EQ(month.points.last().label, "06/01");
  EXPECT_TRUE(month.points.last().unrecorded);
  EXPECT_FALSE(month.points[177].unrecorded) << "05-30 has a record";
  EXPECT_EQ(month.chartTitle, "最近 180 天 · 每日代理流量");

  const DiagnosisReport week = build(h, DiagnosisRange::week);
  QStringList labels;
  for (const DiagnosisChartPoint& p : week.points) labels << p.label;
  EXPECT_EQ(labels, QStringList({"05/26", "05/27", "05/28", "05/29", "05/30", "05/31", "06/01"}));
  EXPECT_EQ(week.rangeLabel, "最近 7 天");

  const DiagnosisReport today = build(h, DiagnosisRange::day);
  ASSERT_EQ(today.points.size(), 24);
  EXPECT_EQ(today.points[6].label, "6");
  EXPECT_TRUE(today.points[7].label.isEmpty());
  EXPECT_TRUE(today.empty) << "nothing today";
}

TEST_F(DiagnosisReportTest, TheDayViewPeaksAtTheBusiestHourAndCountsRecordedHours) {
  const std::tuple<int, qint64, std::optional<QString>, std::optional<QString>> cases[] = {
      {23, 24, "高峰 23:00–00:59", std::nullopt},
      {0, 5, "高峰 00:00–01:59", "有记录 5 小时"},
      {-1, 0, std::nullopt, std::nullopt},
  };
  for (const auto& [hour, covered, peak, chip] : cases) {
    SCOPED_TRACE(hour);
    TrafficDayBucket d = day(QStringLiteral("2024-05-31"), 0, 0);
    d.hourlyUpload = {};
    d.hourlyDownload = {};
    d.coveredHours = covered;
    if (hour >= 0) d.hourlyDownload[hour] = 500;
    const DiagnosisReport r = build(history({d}), DiagnosisRange::month, QStringLiteral("2024-05-31"));
    ASSERT_TRUE(r.dayDetail);
    EXPECT_EQ(r.dayDetail->peakText, peak);
    EXPECT_EQ(recordedHoursChip(r.dayDetail->recordedHours), chip);
    EXPECT_TRUE(r.dayDetail->dayBucket);
    EXPECT_EQ(r.rangeLabel, "2024-05-31（单日）");
  }
}

TEST_F(DiagnosisReportTest, ASelectedDayWithoutARecordKeepsTheWindowsTotalsAndHasNoHourView) {
  const TrafficHistory h = history({day(QStringLiteral("2024-05-30"), 10, 20), day(QStringLiteral("2024-05-31"), 1, 2)});
  const DiagnosisReport r = build(h, DiagnosisRange::week, QStringLiteral("2024-05-28"));
  EXPECT_EQ(r.viaProxy, (TrafficCounters{11, 22}));
  EXPECT_EQ(r.selectedIndex, 2);
  EXPECT_FALSE(r.dayDetail);
  EXPECT_EQ(r.rangeLabel, "最近 7 天");
  ASSERT_EQ(r.sources.size(), 1);
  EXPECT_EQ(r.sources[0].viaProxy, (TrafficCounters{11, 22})) << "merged over the window's days";

  const DiagnosisReport one = build(h, DiagnosisRange::week, QStringLiteral("2024-05-31"));
  EXPECT_EQ(one.viaProxy, (TrafficCounters{1, 2}));
  EXPECT_TRUE(one.dayDetail);
}

TEST_F(DiagnosisReportTest, NoHistoryIsNoReportAndAnEmptyOneSaysSo) {
  EXPECT_FALSE(buildDiagnosisReport(std::nullopt, DiagnosisRange::month, std::nullopt, now(), kUtc, diagnosisWords()));
  const DiagnosisReport empty = build(history({}));
  EXPECT_TRUE(empty.empty);
  EXPECT_EQ(empty.chartTitle, "暂无数据");
  EXPECT_EQ(empty.rangeLabel, "暂无数据");
  EXPECT_TRUE(empty.points.isEmpty());
}

TEST_F(DiagnosisReportTest, TheReportTextListsRangeTotalsSourcesGapsAndTheNote) {
  TrafficDayBucket d = day(QStringLiteral("2024-06-01"), 1024, 2048);
  d.direct = {512, 0};
  d.truncated = true;
  TrafficHistory h = history({d});
  HostTrafficEntry hour;
  hour.hour = kNowMs / 3600000;
  h.hours = {hour};
  const DiagnosisReport r = build(h, DiagnosisRange::week);
  EXPECT_EQ(r.updatedAt, "12:00");
  const QStringList lines = renderDiagnosisReportText(r, diagnosisWords()).split('\n');
  const QStringList expected = {
      "流量来源诊断（当前设备 · 抽样数据）",
      "范围：最近 7 天",
      "经代理：3.0 KB（上传 1.0 KB · 下载 2.0 KB）",
      "直连：512 B",
      "",
      "主要代理流量来源：",
      "1. curl  3.0 KB（↑1.0 KB ↓2.0 KB）  高峰 10:00 时段",
      "   主要访问 example.com · 规则 MATCH · 线路 香港 01",
      "",
      "数据缺口：部分低流量目标已合并为「其他」。缺口不代表没有流量。",
      "",
      "说明：本报告来自 60 秒低频抽样，是持续流量的线索，不是套餐计费凭证；数字通常低于套餐实际用量（短时连接可能未被记录，且不含协议开销与线路倍率），不能用于流量对账。",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(DiagnosisReportTest, TheStatusCardTakesTheFirstMatchingReason) {
  struct Case {
    bool on, recording;
    bool readFailed;
    bool started;
    const char* text;
  };
  const Case cases[] = {
      {false, false, true, true, "记录已关闭。开启后将在连接期间抽样记录本机的持续流量来源。"},
      {true, false, true, true, "本次运行检测到可能有另一个实例，已暂停记录；重启应用后自动恢复。"},
      {true, true, true, true, "读取本机记录失败，本次会话暂停记录。已有的历史不会被覆盖。"},
      {true, true, false, true, "尚未捕获到持续流量来源；短时连接可能未被记录。"},
      {true, true, false, false, "未连接期间不采集。"},
  };
  for (const Case& c : cases) EXPECT_EQ(diagnosisStatusText(c.on, c.recording, c.readFailed, c.started), c.text);
}

SecretBytes testKey() { return SecretBytes(QByteArray(32, 'k')); }

TrackerInfo conn(const QString& id, qint64 up, qint64 down) {
  TrackerInfo c;
  c.id = id;
  c.upload = up;
  c.download = down;
  c.start = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
  c.chains = {"node-a"};
  c.metadata.process = "curl";
  c.metadata.host = "example.com";
  c.metadata.type = "HTTP";
  return c;
}

// The preferences file's own preference; its save can be made to fail,
// which a writable temporary home never does by itself.
class StoredPreferenceThatMayFail : public TrafficRecordingPreference {
 public:
  explicit StoredPreferenceThatMayFail(AppContext& context) : stored_(context) {}
  QCoro::Task<bool> read() override { return stored_.read(); }
  QCoro::Task<bool> save(bool enabled) override {
    if (fails) return notSaved();
    return stored_.save(enabled);
  }
  bool fails = false;

 private:
  static QCoro::Task<bool> notSaved() { co_return false; }
  StoredTrafficRecordingPreference stored_;
};

// The page over a real sampler and the real preferences file in a
// temporary home, on a fake clock.
class TrafficSourcePageTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
    clock_ = &test::FakeClock::install(home_.context(), kNowMs);
    TrafficSamplerPorts ports;
    const QString dir = home_.root() + "/traffic_sample";
    ports.folder = [dir]() -> QCoro::Task<QString> { co_return dir; };
    ports.key = []() -> QCoro::Task<SecretBytes> { co_return testKey(); };
    ports.proxyStarted = [] { return std::optional<bool>(true); };
    ports.fetchConnections = []() -> QCoro::Task<ConnectionsFetch> { co_return ConnectionsFetch{}; };
    auto certain = lockCertain_;
    ports.lockAuthorityCertain = [certain] { return *certain; };
    ports.localAddresses = [] { return std::optional<QSet<QString>>(QSet<QString>{}); };
    sampler_ = std::make_shared<TrafficSampler>(std::move(ports), *clock_, kUtc);
  }
  void TearDown() override {
    page_.reset();
    if (sampler_->isStarted()) sampler_->stopSampling();
    pumpUntil([] { return false; }, 50);
  }
  bool pumpUntil(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }
  void startWithTraffic() {
    sampler_->startSampling(7, true);
    ASSERT_TRUE(pumpUntil([&] { return sampler_->hydrateState() == TrafficHydrateState::ok; }));
    sampler_->ingest({{conn("c1", 0, 0)}, true, {}});
    clock_->advance(1s);
    sampler_->ingest({{conn("c1", 4096, 8192)}, true, {}});
  }
  void openPage() {
    TrafficSourcePagePorts ports;
    ports.sampler = sampler_;
    ports.proxyStarted = [] { return std::optional<bool>(true); };
    ports.saveFile = [this](QString name, QByteArray bytes) -> QCoro::Task<std::optional<QString>> {
      proposed_ = name;
      saved_ = bytes;
      co_return chosen_;
    };
    ports.confirmClear = [this](QWidget*) -> QCoro::Task<bool> { co_return confirm_; };
    ports.clock = clock_;
    ports.zone = kUtc;
    page_ = std::make_unique<TrafficSourcePage>(preference_, std::move(ports));
    page_->resize(480, 900);
    page_->show();
    ASSERT_TRUE(pumpUntil([&] { return page_->shownGeneration() > 0; }));
  }
  // Runs a page operation to its end, pumping the loop and the fake clock.
  void run(QCoro::Task<> task, std::chrono::milliseconds advance = 0ms) {
    if (advance > 0ms) {
      pumpUntil([] { return false; }, 20);
      clock_->advance(advance);
    }
    ASSERT_TRUE(pumpUntil([&] { return task.isReady(); }));
  }
  bool settled() {
    return pumpUntil([&] { return page_->shownGeneration() == page_->requestedGeneration(); });
  }

  test::FakeClock* clock_ = nullptr;
  std::shared_ptr<bool> lockCertain_ = std::make_shared<bool>(true);
  std::shared_ptr<TrafficSampler> sampler_;
  StoredPreferenceThatMayFail preference_{home_.context()};
  std::unique_ptr<TrafficSourcePage> page_;
  // What the preferences file holds for the switch: none while unset.
  std::optional<bool> storedSwitch() {
    QFile file(home_.supportDir() + "/shared_preferences.json");
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonValue value =
        QJsonDocument::fromJson(file.readAll()).object().value("quorvex." + kTrafficSampleEnabledKey);
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
  }
  bool confirm_ = true;
  std::optional<QString> chosen_;
  QString proposed_;
  QByteArray saved_;
};

TEST_F(TrafficSourcePageTest, OpensOnTodaysTrafficAndARangeChangeClearsTheDay) {
  startWithTraffic();
  openPage();
  ASSERT_TRUE(page_->report());
  EXPECT_FALSE(page_->report()->empty);
  EXPECT_EQ(page_->report()->viaProxy, (TrafficCounters{4096, 8192}));
  EXPECT_EQ(page_->headerText(), "当前设备 · 数据更新至 12:00 · 本页展示当前账号最近 180 天");
  const int today = int(page_->report()->points.size()) - 1;
  page_->tapPoint(today);
  ASSERT_TRUE(settled());
  EXPECT_EQ(page_->selectedDay(), "2024-06-01");
  ASSERT_TRUE(page_->report()->dayDetail);
  EXPECT_TRUE(page_->findChild<QWidget*>("trafficSourceHours"));
  page_->tapPoint(today);
  EXPECT_FALSE(page_->selectedDay()) << "a second tap on the selected day clears it";
  page_->tapPoint(today);
  page_->setRange(DiagnosisRange::week);
  EXPECT_FALSE(page_->selectedDay());
  ASSERT_TRUE(settled());
  EXPECT_EQ(page_->report()->points.size(), 7);
}

TEST_F(TrafficSourcePageTest, OnlyTheNewestBuildIsShown) {
  startWithTraffic();
  openPage();
  const quint64 before = page_->shownGeneration();
  page_->setRange(DiagnosisRange::day);
  page_->setRange(DiagnosisRange::week);
  page_->setRange(DiagnosisRange::month);
  ASSERT_TRUE(settled());
  EXPECT_EQ(page_->shownGeneration(), before + 3);
  EXPECT_EQ(page_->report()->points.size(), 180);
}

TEST_F(TrafficSourcePageTest, TheSwitchTellsAFailedSaveAnotherInstanceAndStopsAfterItsWait) {
  startWithTraffic();
  openPage();
  preference_.fails = true;
  run(page_->toggleRecording(false));
  EXPECT_FALSE(page_->switchValue());
  EXPECT_EQ(page_->message(), "本次已停止记录，但设置保存失败，下次启动可能仍会开启");
  EXPECT_FALSE(sampler_->isEnabled());
  run(page_->toggleRecording(true));
  EXPECT_FALSE(page_->switchValue()) << "not saved, not turned on";
  EXPECT_EQ(page_->message(), "设置保存失败，未开启记录，请稍后重试");
  EXPECT_FALSE(sampler_->isEnabled());

  preference_.fails = false;
  *lockCertain_ = false;
  run(page_->toggleRecording(true));
  EXPECT_TRUE(page_->switchValue());
  EXPECT_EQ(page_->message(), "设置已保存；本次运行检测到可能有另一个实例，暂不记录，重启应用后自动恢复。");
  EXPECT_EQ(page_->blockedNote(), "本次运行检测到可能有另一个实例，已暂停记录以保护数据；重启应用后自动恢复。");

  // Off behind a busy write lane: the switch waits 8 s for the final flush, then goes on.
  *lockCertain_ = true;
  run(page_->toggleRecording(true));
  ASSERT_TRUE(sampler_->isEnabled());
  auto release = std::make_shared<Completer<void>>();
  sampler_->enqueue([release]() -> QCoro::Task<> { co_await release->task(); });
  test::LogCapture logs;
  QCoro::Task<> off = page_->toggleRecording(false);
  pumpUntil([] { return false; }, 50);
  EXPECT_FALSE(off.isReady());
  EXPECT_TRUE(page_->busy());
  clock_->advance(8s);
  ASSERT_TRUE(pumpUntil([&] { return off.isReady(); }));
  EXPECT_TRUE(logs.contains("setEnabled(false) stopped waiting for the final flush"));
  EXPECT_FALSE(page_->switchValue());
  EXPECT_FALSE(page_->busy());
  EXPECT_EQ(storedSwitch(), false);
  release->complete();
}

TEST_F(TrafficSourcePageTest, TheSwitchOpensOnTheStoredPreferenceAndLandsInThePreferencesFile) {
  startWithTraffic();
  openPage();
  EXPECT_TRUE(page_->switchValue()) << "unset reads as on";
  EXPECT_EQ(storedSwitch(), std::nullopt);

  run(page_->toggleRecording(false));
  EXPECT_EQ(storedSwitch(), false);
  EXPECT_FALSE(sampler_->isEnabled());
  page_.reset();
  openPage();
  EXPECT_FALSE(page_->switchValue()) << "a page opened again shows the stored off";

  run(page_->toggleRecording(true));
  EXPECT_EQ(storedSwitch(), true);
  EXPECT_TRUE(sampler_->isEnabled());
  EXPECT_FALSE(page_->message());
}

TEST_F(TrafficSourcePageTest, ClearAsksThenReportsAnUnverifiedClearAfterEightSeconds) {
  startWithTraffic();
  openPage();
  page_->tapPoint(int(page_->report()->points.size()) - 1);
  confirm_ = false;
  run(page_->clearRecords());
  EXPECT_TRUE(page_->selectedDay()) << "a no changes nothing";
  EXPECT_TRUE(sampler_->history()->hours.size() > 0);

  confirm_ = true;
  auto release = std::make_shared<Completer<void>>();
  sampler_->enqueue([release]() -> QCoro::Task<> { co_await release->task(); });
  QCoro::Task<> clearing = page_->clearRecords();
  pumpUntil([] { return false; }, 50);
  EXPECT_TRUE(page_->busy());
  clock_->advance(8s);
  ASSERT_TRUE(pumpUntil([&] { return clearing.isReady(); }));
  EXPECT_EQ(page_->message(), "清空未完成，请稍后重试");
  EXPECT_FALSE(page_->selectedDay());
  EXPECT_FALSE(page_->busy());
  // The clear that waited behind the queued work runs on a worker; the
  // page shows its result once it has.
  release->complete();
  EXPECT_TRUE(pumpUntil([&] { return page_->report()->empty && page_->shownGeneration() == page_->requestedGeneration(); }))
      << "the report still shows " << page_->report()->points.size() << " points";

  run(page_->clearRecords());
  EXPECT_EQ(page_->message(), "已清空本机记录");
}

TEST_F(TrafficSourcePageTest, ExportProposesTheDatedNameAndACancelClearsTheMessage) {
  startWithTraffic();
  openPage();
  chosen_ = QStringLiteral("/tmp/report.txt");
  run(page_->exportReport());
  EXPECT_EQ(proposed_, "流量来源诊断_2024-06-01.txt");
  EXPECT_TRUE(QString::fromUtf8(saved_).startsWith("流量来源诊断（当前设备 · 抽样数据）\n范围：最近 180 天\n"));
  EXPECT_EQ(page_->message(), "报告已导出");
  chosen_.reset();
  run(page_->exportReport());
  EXPECT_FALSE(page_->message());
  EXPECT_FALSE(page_->busy());
}

TEST_F(TrafficSourcePageTest, WithoutTrafficTheStatusCardSaysWhy) {
  sampler_->startSampling(7, true);
  ASSERT_TRUE(pumpUntil([&] { return sampler_->hydrateState() == TrafficHydrateState::ok; }));
  ASSERT_TRUE(test::waitRethrow(StoredTrafficRecordingPreference(home_.context()).save(false)));
  openPage();
  EXPECT_FALSE(page_->switchValue());
  EXPECT_EQ(page_->statusText(), "记录已关闭。开启后将在连接期间抽样记录本机的持续流量来源。");
  ASSERT_TRUE(page_->findChild<QWidget*>("trafficSourceStatus"));
  // Shown once the page's view of the empty report has been built (a rebuild
  // makes the card anew, so it is looked up each time).
  EXPECT_TRUE(pumpUntil([&] {
    auto* status = page_->findChild<QWidget*>("trafficSourceStatus");
    return status && status->isVisibleTo(page_.get());
  })) << "the status card stays hidden";
}

}  // namespace
}  // namespace quorvex
