// The line health check on a fake clock: the refusals in their order, the
// verdict table (a line judged bad is never "normal"), the 10 minute
// cooldown only after a finding about the line, and the 30 s budget.
#include "lines/line_health_check.h"

#include <gtest/gtest.h>

#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

const QString kUrl = QStringLiteral("https://probe.test/204");
const QString kGroup = QStringLiteral("节点选择");

// The ports read the members below at call time, so a test sets a member and the next check() sees
// it. In the starting state the proxy runs, no account block is set and HK-01 is the current line
// of a selector group, so a check gets as far as probing. The members are public because the setup
// lambdas of the refusal test reach them through a HealthCheckTest&.
class HealthCheckTest : public ::testing::Test {
 public:
  HealthCheckTest() {
    Group g;
    g.name = kGroup;
    g.type = GroupType::Selector;
    g.testUrl = kUrl;
    for (const char* name : {"HK-01", "JP-02", "SG-03", "US-04"}) {
      Proxy p;
      p.name = name;
      g.all << p;
    }
    g.now = "HK-01";
    groups_ = {g};
    selections_.insert(kGroup, "HK-01");
    // The titles and messages expected in Chinese need this catalog, so it is loaded for each
    // test, whatever language the one before ended in.
    loadMessageCatalog(*parseLocaleSetting(QStringLiteral("zh_CN")));
  }

  // The fixture's groups, probes and records.
  LineHealthPorts fixturePorts() {
    LineHealthPorts ports;
    ports.accountBlock = [this] { return block_; };
    ports.proxyRunning = [this] { return running_; };
    ports.groups = [this] { return groups_; };
    ports.selections = [this] { return selections_; };
    ports.currentGroupName = [] { return std::optional<QString>(kGroup); };
    ports.nodeIdOf = [](QString line) -> std::optional<qint64> {
      static const QHash<QString, qint64> ids = {{"HK-01", 1}, {"JP-02", 2}, {"SG-03", 3}, {"US-04", 4}};
      if (!ids.contains(line)) return std::nullopt;
      return ids.value(line);
    };
    ports.realTestUrl = [](std::optional<QString> url) { return url.value_or(QString()); };
    ports.knownDelay = [this](QString, QString line) -> std::optional<int> {
      if (!known_.contains(line)) return std::nullopt;
      return known_.value(line);
    };
    ports.probe = [this](QString line, QString url, qint64 limitMs) { return probe(line, url, limitMs); };
    // The store keeps the raw average and shows a figure of its own.
    ports.recordDelay = [this](QString url, QString line, int rawMs) -> std::optional<int> {
      recorded_.insert(url + "|" + line, rawMs);
      // Halving keeps the two figures apart: a raw 3000 is shown as 1500, so a result that carried
      // the raw average would fail the comparison.
      return rawMs / 2;
    };
    return ports;
  }

  // A line answers its delay after 100 ms; 0: no answer, after the limit.
  QCoro::Task<std::optional<int>> probe(QString line, QString url, qint64 limitMs) {
    probed_ << line + "@" + (url == kUrl ? "u" : "c");
    limits_ << limitMs;
    const int delay = delays_.value(line, 0);
    // The delay is the figure reported, not the time spent: a line at 6000 answers after 100 ms of
    // fake time. A silent line uses up its whole limit, which is how the budget test runs the 30 s
    // out.
    co_await clock_.sleep(std::chrono::milliseconds(delay > 0 ? std::min<qint64>(100, limitMs) : limitMs));
    if (delay <= 0) co_return std::nullopt;
    co_return delay;
  }

  LineHealthResult check(QList<DiagnosticFinding> findings = {}) {
    auto running = SharedTask<LineHealthResult>::start(checker_.runLineHealthCheck(std::move(findings), {}));
    // The probes sleep on the fake clock, so it has to be moved from here. 200 steps of 500 ms are
    // 100 s, well past the 30 s budget, so a check that hangs ends in a failed expectation and not
    // in an endless loop.
    for (int i = 0; i < 200 && !running.isReady(); ++i) clock_.advance(500ms);
    EXPECT_TRUE(running.isReady());
    return waitRethrow(running.wait());
  }

  TempHome home_;
  FakeClock& clock_ = FakeClock::install(home_.context());
  // groups_ and the members after it are not yet constructed when this initialiser runs, so
  // fixturePorts() may capture this but must not read them. clock_ stands above because the
  // checker takes it here.
  LineHealthChecker checker_{clock_, QStringLiteral("http://connect.test/connecttest.txt"), fixturePorts()};
  QList<Group> groups_;
  SelectionMap selections_;
  std::optional<LineHealthAccountBlock> block_;
  bool running_ = true;
  // A missing entry counts as 0, a line that does not answer.
  QHash<QString, int> delays_;
  QHash<QString, int> known_;
  QHash<QString, int> recorded_;
  QStringList probed_;
  QList<qint64> limits_;
};

TEST_F(HealthCheckTest, TheVerdictNeverCallsABadLineNormal) {
  struct Case {
    const char* name;
    int current;             // 0: no answer
    int first, second;       // the two candidates' delays
    LineHealthKind kind;
    const char* best;
  };
  // The threshold by numbers: 0.6 of 6000 is 3600, so 2500 is offered and 4000 is not. A current
  // line at 3000 passes as fine and brings no suggestion even beside candidates at 100, yet it
  // still ends as networkUnstable when one candidate is at 5500 and the other silent.
  const Case cases[] = {
      {"slow line, a much better one", 6000, 2500, 0, LineHealthKind::suggestSwitch, "JP-02"},
      {"slow line, a fast one", 5200, 1500, 4000, LineHealthKind::suggestSwitch, "JP-02"},
      // Not 0.6 of 6000 and above 1999: nothing better to offer, and a line
      // at 6000 ms is no normal line.
      {"slow line, nothing better", 6000, 4000, 0, LineHealthKind::networkUnstable, ""},
      {"silent line, nothing answers", 0, 0, 0, LineHealthKind::networkUnstable, ""},
      {"silent line, a live one", 0, 300, 400, LineHealthKind::suggestSwitch, "JP-02"},
      {"fine line never suggests", 3000, 100, 100, LineHealthKind::normal, ""},
      {"fine line, every candidate bad", 3000, 5500, 0, LineHealthKind::networkUnstable, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The normal verdict of an earlier case starts a cooldown that would refuse the next one
    // without this reset.
    checker_.reset();
    // Cleared so that a figure of the case before cannot satisfy the checks below; probed_ is
    // kept, so the closing check on US-04 covers the probes of every case.
    recorded_.clear();
    delays_ = {{"HK-01", c.current}, {"JP-02", c.first}, {"SG-03", c.second}, {"US-04", 0}};
    known_ = {{"JP-02", 10}, {"SG-03", 20}};  // the two tried first
    const LineHealthResult r = check();
    EXPECT_EQ(r.kind, c.kind) << r.title.toStdString();
    EXPECT_EQ(r.bestCandidate, QString::fromUtf8(c.best));
    EXPECT_EQ(r.group, kGroup);
    EXPECT_EQ(r.currentLine, QStringLiteral("HK-01"));
    EXPECT_EQ(r.currentNodeId, 1);
    // The figures shown are the store's for the lines measured, never the
    // raw averages the verdict weighs.
    if (c.current > 0) {
      EXPECT_EQ(recorded_.value(kUrl + "|HK-01"), c.current);
      EXPECT_EQ(r.currentAverageMs, std::optional<int>(c.current / 2));
    }
    if (c.kind == LineHealthKind::suggestSwitch) {
      EXPECT_EQ(r.bestNodeId, 2);
      EXPECT_EQ(recorded_.value(kUrl + "|JP-02"), c.first);
      EXPECT_EQ(r.bestAverageMs, std::optional<int>(c.first / 2));
    }
    if (c.kind == LineHealthKind::normal) {
      EXPECT_EQ(r.message, QStringLiteral("当前线路检测延迟约 1500ms。"));
    }
  }
  // Two candidates at most, the known fastest first; US-04 is never tried.
  EXPECT_FALSE(probed_.join(",").contains("US-04"));
}

TEST_F(HealthCheckTest, OnlyAFindingAboutTheLineHoldsTheNextCheckBack) {
  delays_ = {{"HK-01", 6000}, {"JP-02", 4000}, {"SG-03", 0}};
  EXPECT_EQ(check().kind, LineHealthKind::networkUnstable);
  EXPECT_FALSE(checker_.nextAllowedAtMs()) << "no cooldown after an unstable network";
  delays_.insert("HK-01", 200);
  EXPECT_EQ(check().kind, LineHealthKind::normal);
  // 9 min 30 s into the 10 minutes about half a minute is left, which the advice gives as 1.
  clock_.advance(std::chrono::minutes(9) + 30s);
  const LineHealthResult again = check();
  EXPECT_EQ(again.title, QStringLiteral("刚刚检测过"));
  EXPECT_EQ(again.advice, QStringLiteral("约 1 分钟后可以再次检测。")) << "never below 1";
  // Together 10 min 1 s, just past the cooldown.
  clock_.advance(31s);
  EXPECT_EQ(check().kind, LineHealthKind::normal);
}

// What the line card shows comes in the interface's language.
TEST_F(HealthCheckTest, TheAnswersSpeakTheInterfacesLanguage) {
  struct Case {
    const char* locale;
    const char* normal;
    const char* delay;
    const char* again;
    const char* wait;
  };
  const Case cases[] = {
      {"zh_CN", "当前连接看起来正常", "当前线路检测延迟约 100ms。", "刚刚检测过", "约 1 分钟后可以再次检测。"},
      {"en", "The connection looks normal", "The current line's measured delay is about 100 ms.", "Checked just now",
       "You can check again in about 1 minute."},
      {"ru", "Подключение выглядит нормально", "Измеренная задержка текущей линии около 100 мс.", "Проверка только что была",
       "Проверить снова можно примерно через 1 минуту."},
  };
  delays_ = {{"HK-01", 200}, {"JP-02", 4000}, {"SG-03", 4000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    loadMessageCatalog(*parseLocaleSetting(QString::fromLatin1(c.locale)));
    checker_.reset();
    const LineHealthResult normal = check();
    EXPECT_EQ(normal.title, QString::fromUtf8(c.normal));
    EXPECT_EQ(normal.message, QString::fromUtf8(c.delay));
    // Half a minute left gives the number 1, which brings the singular forms "minute" and "минуту"
    // under test.
    clock_.advance(std::chrono::minutes(9) + 30s);
    const LineHealthResult again = check();
    EXPECT_EQ(again.title, QString::fromUtf8(c.again));
    EXPECT_EQ(again.advice, QString::fromUtf8(c.wait));
  }
}

TEST_F(HealthCheckTest, RefusalsComeInTheirOrder) {
  using Setup = std::function<void(HealthCheckTest&)>;
  struct Case {
    const char* name;
    Setup setup;
    QList<DiagnosticFinding> findings;
    LineHealthKind kind;
    const char* title;
  };
  DiagnosticFinding conflict{.id = "port_conflict", .status = DiagnosticStatus::warning, .title = "端口检测"};
  conflict.suggestion = QStringLiteral("换一个端口");
  DiagnosticFinding passed{.id = "port_conflict", .status = DiagnosticStatus::passed, .title = "端口检测"};
  // The first cases stack several reasons, so the title shows which one is answered first: a
  // blocked account wins over a conflict and a stopped proxy, and a conflict wins over a stopped
  // proxy. A finding with the same id but status passed does not count, which leaves the stopped
  // proxy as the answer.
  const Case cases[] = {
      {"blocked account", [](HealthCheckTest& t) { t.block_ = LineHealthAccountBlock{"套餐已到期", "续费后即可继续使用"}; t.running_ = false; },
       {conflict}, LineHealthKind::unavailable, "套餐已到期"},
      {"local conflict before the proxy", [](HealthCheckTest& t) { t.running_ = false; }, {conflict},
       LineHealthKind::localConflict, "可能存在本机网络冲突"},
      {"passed check is no conflict", [](HealthCheckTest& t) { t.running_ = false; }, {passed},
       LineHealthKind::unavailable, "请先连接后再检测"},
      {"no selector group", [](HealthCheckTest& t) { t.groups_.first().type = GroupType::URLTest; }, {},
       LineHealthKind::unavailable, "未找到可检测的线路分组"},
      {"a line the failover does not know", [](HealthCheckTest& t) { t.selections_.insert(kGroup, "DIRECT"); }, {},
       LineHealthKind::unavailable, "未找到当前线路"},
      {"the user's chained exit", [](HealthCheckTest& t) { t.selections_.insert(kGroup, "🏠 自定义出口"); }, {},
       LineHealthKind::unavailable, "链式代理模式不参与线路体检"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HealthCheckTest& t = *this;
    // Undo what an earlier setup changed before the next one runs, or its reason could come first
    // and hide the one under test.
    t.block_.reset();
    t.running_ = true;
    t.groups_.first().type = GroupType::Selector;
    t.selections_.insert(kGroup, "HK-01");
    t.checker_.reset();
    c.setup(t);
    probed_.clear();
    const LineHealthResult r = check(c.findings);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.title, QString::fromUtf8(c.title));
    if (r.kind == LineHealthKind::localConflict) {
      EXPECT_EQ(r.advice, QStringLiteral("换一个端口"));
    }
    // A refusal comes before the first probe and leaves no cooldown, so the user can check again
    // at once after putting the cause right.
    EXPECT_TRUE(probed_.isEmpty());
    EXPECT_FALSE(checker_.nextAllowedAtMs());
  }
}

TEST_F(HealthCheckTest, TheWholeCheckEndsWithinItsBudgetAndAStopEndsItQuietly) {
  LogCapture logs;
  delays_.clear();  // nothing answers: every probe waits its whole limit
  const qint64 started = clock_.nowMs();
  const LineHealthResult r = check();
  // The clock moves in 500 ms steps, so the end may be noticed up to one step late.
  EXPECT_LE(clock_.nowMs() - started, LineHealthChecker::kBudgetMs + 500);
  EXPECT_EQ(r.kind, LineHealthKind::networkUnstable);
  EXPECT_EQ(r.message, QStringLiteral("本次检测超过 30 秒仍未完成。"));
  for (qint64 limit : limits_) EXPECT_LE(limit, LineHealthChecker::kProbeLimitMs);
  EXPECT_TRUE(logs.contains("[line-health-check] target group=节点选择 proxy=HK-01"));

  // The page left: the check answers "stopped" and sets no cooldown.
  checker_.reset();
  bool gone = false;
  // gone is read through a reference during the run, so it has to outlive the task.
  auto running = SharedTask<LineHealthResult>::start(checker_.runLineHealthCheck({}, [&gone] { return gone; }));
  clock_.advance(1s);
  gone = true;
  // 40 steps are 20 s, 21 s with the second before: short of the 30 s budget, so an end within
  // this loop comes from the stop and not from the timeout.
  for (int i = 0; i < 40 && !running.isReady(); ++i) clock_.advance(500ms);
  ASSERT_TRUE(running.isReady());
  EXPECT_EQ(waitRethrow(running.wait()).title, QStringLiteral("检测已停止"));
  EXPECT_FALSE(checker_.running());
  EXPECT_FALSE(checker_.nextAllowedAtMs());
}

}  // namespace
}  // namespace quorvex::test
