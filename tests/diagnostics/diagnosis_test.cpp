// The diagnosis checks and the run that gathers them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>

#include "diagnostics/diagnosis/diagnosis_checks.h"
#include "diagnostics/diagnosis/diagnostic_runner.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using S = DiagnosticStatus;

// Tests the diagnosis checks one at a time, then the runner that gathers them into a report. The
// check fixture's lambdas in `inputs_` stand in for the application's state; `run` builds a
// catalogue from them, picks a check through `byId` and waits for its finding, while simpler cases
// call the finding functions directly with a given time. The runner fixture instead passes
// scripted checks through `checks_` and the ports, then compares the report as "id:status" rows.
// Both fixtures install a fake clock, so a scripted delay passes when a test starts the coroutine
// first and advances the clock afterwards.
std::shared_ptr<DiagnosticCheck> byId(const DiagnosticChecks& checks, const char* id) {
  for (const auto& c : checks)
    if (c->id() == QLatin1String(id)) return c;
  return nullptr;
}

class DiagnosisCheckTest : public test::TempHomeTest {
 protected:
  test::FakeClock& clock_ = test::FakeClock::install();
  DiagnosisInputs inputs_;
  // Builds a new catalogue on each call, so a test may change `inputs_` between two runs. The id
  // must be in the catalogue: the expectation reports a null check but does not stop the call
  // before it is used.
  DiagnosticFinding run(const char* id) {
    // The catalogue is a temporary that dies at the end of this statement; the shared pointer
    // keeps the check alive while its coroutine runs.
    auto check = byId(buildCheckCatalogue(inputs_), id);
    EXPECT_NE(check, nullptr) << id;
    return test::waitRethrow(check->run());
  }
};

// The ids are compared as the catalogue returns them, without sorting. Checks that do not apply
// here are still listed, and it is `applies()` that tells them apart.
TEST_F(DiagnosisCheckTest, TheCatalogueHoldsTheFourteenChecksInOrder) {
  const DiagnosticChecks checks = buildCheckCatalogue(inputs_);
  QStringList ids;
  for (const auto& c : checks) ids << c->id();
  EXPECT_EQ(ids, QStringList({"time_drift", "network_type", "vpn_conflict", "dns_resolution", "api_connectivity",
                              "node_connectivity", "port_conflict", "helper_port_occupancy", "system_proxy",
                              "tun_mode", "core_errors", "core_binary_verdict", "core_ipc_liveness",
                              "macos_core_authorization"}));
  // Neither applies on this desktop.
  EXPECT_FALSE(byId(checks, "helper_port_occupancy")->applies());
  EXPECT_FALSE(byId(checks, "macos_core_authorization")->applies());
}

TEST_F(DiagnosisCheckTest, TimeDrift) {
  // A fixed time passed in by hand, so the limits below can be tested to the millisecond.
  const qint64 now = 1'700'000'000'000;
  struct Case {
    TimeReference reference;
    S status;
    const char* detail;
  };
  // The sign of the offset does not matter and both limits are inclusive. An offset of 120'000 ms
  // still passes, while -120'001 ms fails and is rounded up to 3 minutes; 500'000 ms is 8.33
  // minutes, told as 9. A reference exactly 86'400'000 ms (24 hours) old still counts, and one
  // millisecond more makes it expired, whatever its offset.
  const Case cases[] = {
      {{std::nullopt, now}, S::skipped, "暂无服务器时间参考数据"},
      {{120'000, now}, S::passed, "正常"},
      {{-120'001, now}, S::failed, "您的设备时间与标准时间相差约 3 分钟"},
      {{500'000, now - 86'400'000}, S::failed, "您的设备时间与标准时间相差约 9 分钟"},
      {{500'000, now - 86'400'001}, S::skipped, "参考数据已过期，下次联网后自动更新"},
  };
  for (const Case& c : cases) {
    const DiagnosticFinding f = timeDriftFinding(c.reference, now);
    EXPECT_EQ(f.status, c.status) << c.detail;
    EXPECT_EQ(f.detail, QString::fromUtf8(c.detail));
  }
}

TEST_F(DiagnosisCheckTest, CoreErrorsOfTheLastMinute) {
  // Noon keeps every entry below on the same calendar day: the oldest, 61 seconds back, falls at
  // 11:58:59.
  const qint64 now = QDateTime(QDate(2026, 5, 1), QTime(12, 0, 0)).toMSecsSinceEpoch();
  // Makes an entry stamped `agoS` seconds before `now`, through the same time format that the
  // finding has to read back.
  auto entry = [now](LogLevel level, qint64 agoS, const char* text) {
    return Log{level, QString::fromUtf8(text), logEntryTime(now - agoS * 1000)};
  };
  struct Case {
    const char* name;
    QList<Log> logs;
    S status;
    QString detail;
    QString suggestion;
  };
  const QString portHint = QStringLiteral("代理端口可能被其他程序占用，请尝试在「设置 → 高级设置 → 基本配置 → 端口」中更换端口");
  // The first case has an error one second outside the 60-second window and a recent warning whose
  // text would match the port rule, and neither counts. In the second, two errors give two
  // categories, and the suggestion comes from the port one. In the third, one entry matches both
  // tun and dns but is counted once, under tun.
  const Case cases[] = {
      {"old and non-error entries do not count",
       {entry(LogLevel::error, 61, "tun failed"), entry(LogLevel::warning, 1, "already in use")},
       S::passed, QStringLiteral("最近无错误日志"), QString()},
      {"port and an unclassified lookup failure",
       {entry(LogLevel::error, 5, "listen tcp 127.0.0.1:7890: bind: address already in use"),
        entry(LogLevel::error, 3, "host lookup failed")},
       S::warning, QStringLiteral("最近 60 秒内发现 2 条错误 (端口占用、其他)"), portHint},
      {"tun wins over dns in one entry",
       {entry(LogLevel::error, 2, "tun dns hijack failed")},
       S::warning, QStringLiteral("最近 60 秒内发现 1 条错误 (TUN/虚拟网卡相关)"),
       QStringLiteral("请尝试以管理员身份运行应用，或检查安全软件是否阻止了虚拟网卡创建")},
  };
  for (const Case& c : cases) {
    const DiagnosticFinding f = coreErrorFinding(c.logs, now);
    EXPECT_EQ(f.status, c.status) << c.name;
    EXPECT_EQ(f.detail, c.detail) << c.name;
    // An empty suggestion in the table means that it is not compared, not that the finding must
    // have none.
    if (!c.suggestion.isEmpty()) {
      EXPECT_EQ(f.suggestion, c.suggestion) << c.name;
    }
  }
}

// The proxy variables: the upper-case name is read only when the
// lower-case one is unset.
TEST_F(DiagnosisCheckTest, ProxyEnvironmentVariables) {
  const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"};
  QList<QByteArray> saved;
  // An unset variable is stored as an empty array, which the loop at the end takes as nothing to
  // put back.
  for (const char* n : names) saved << (qEnvironmentVariableIsSet(n) ? qgetenv(n) : QByteArray());
  struct Case {
    const char* name;
    QList<std::pair<const char*, const char*>> set;
    S status;
  };
  const Case cases[] = {
      {"none", {}, S::passed},
      {"only HTTPS_PROXY", {{"HTTPS_PROXY", "http://127.0.0.1:8080"}}, S::warning},
      {"https_proxy", {{"https_proxy", "http://10.0.0.1:3128"}}, S::warning},
      {"an empty lower-case name hides the upper-case one", {{"http_proxy", ""}, {"HTTP_PROXY", "http://x:1"}}, S::passed},
  };
  for (const Case& c : cases) {
    // Clears all four names before each case, so neither the machine's own settings nor the
    // previous case can decide the result.
    for (const char* n : names) qunsetenv(n);
    for (const auto& [n, v] : c.set) qputenv(n, QByteArray(v));
    const DiagnosticFinding f = systemProxyEnvironmentFinding();
    EXPECT_EQ(f.status, c.status) << c.name;
    EXPECT_EQ(f.detail, c.status == S::passed ? QStringLiteral("未检测到残留设置") : QStringLiteral("系统设置了 HTTP/HTTPS 代理环境变量")) << c.name;
  }
  // Removes what the last case set before restoring, so a variable that was unset at the start
  // ends unset.
  for (int i = 0; i < 4; ++i) {
    qunsetenv(names[i]);
    if (!saved[i].isEmpty()) qputenv(names[i], saved[i]);
  }
}

// Stopped, another program's dead desktop proxy is the system-proxy row's
// warning with the fix, not "no residual settings".
TEST_F(DiagnosisCheckTest, ADeadDesktopProxyOfAnotherProgramWhileStopped) {
  // Captured by reference in the port below, so changing its state later in the test changes what
  // the next run sees.
  ResidualProxyFinding found{ConflictState::residualThirdParty, QStringLiteral("127.0.0.1"), 7897};
  int fixes = 0;
  inputs_.isStarted = [] { return false; };
  inputs_.residualProxy = [&]() -> QCoro::Task<ResidualProxyFinding> { co_return found; };
  inputs_.clearResidualProxy = [&] { ++fixes; };
  // The environment finding warns about this variable on its own, so it is taken out before the
  // desktop proxy is tested.
  const QByteArray saved = qgetenv("https_proxy");
  qunsetenv("https_proxy");
  DiagnosticFinding f = run("system_proxy");
  EXPECT_EQ(f.status, S::warning);
  EXPECT_TRUE(f.detail.contains(QStringLiteral("127.0.0.1:7897")));
  // Stops the test here if there is no button, since the next line calls the action that belongs
  // to it.
  ASSERT_EQ(f.actionLabel, QStringLiteral("撤销代理占用"));
  f.action();
  EXPECT_EQ(fixes, 1);
  // A live one beside us is not this row's to fix.
  found.state = ConflictState::coexisting;
  f = run("system_proxy");
  EXPECT_EQ(f.detail, QStringLiteral("未检测到残留设置"));
  EXPECT_FALSE(f.actionLabel);
  // `qgetenv` returns a null array for an unset variable, and in that case there is nothing to
  // restore.
  if (!saved.isNull()) qputenv("https_proxy", saved);
}

// Started, the row reads the same verified state the dashboard reads: a
// proxy the desktop did not keep is a warning, not "managed by this app".
TEST_F(DiagnosisCheckTest, TheSystemProxyRowWhileStartedFollowsTheVerifiedWrite) {
  struct Case {
    const char* what;
    bool systemProxy, unconfirmed, paused, tun;
    S status;
    const char* title;
  };
  // An unconfirmed write warns only where the system proxy is asked for and TUN is off. With the
  // setting off, or with TUN on, the same unconfirmed flag still passes. A pause does not silence
  // the warning but gives it another title.
  const Case cases[] = {
      {"written and kept", true, false, false, false, S::passed, "系统代理"},
      {"written, the desktop kept none", true, true, false, false, S::warning, "系统代理未生效（系统设置受限）"},
      {"no system proxy asked for", false, true, false, false, S::passed, "系统代理"},
      {"TUN carries the traffic", true, true, false, true, S::passed, "系统代理"},
      {"paused on a trusted Wi-Fi, clear unconfirmed", true, true, true, false, S::warning,
       "可信 Wi‑Fi 暂停中，但系统代理状态未确认"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All five inputs are replaced in each round, so nothing carries over. The lambdas hold `c` by
    // reference, which is valid because `run` finishes within the round.
    inputs_.isStarted = [] { return true; };
    inputs_.systemProxySetting = [&] { return c.systemProxy; };
    inputs_.systemProxyUnconfirmed = [&] { return c.unconfirmed; };
    inputs_.trustedWifiPaused = [&] { return c.paused; };
    inputs_.tunReallyEnabled = [&] { return c.tun; };
    const DiagnosticFinding f = run("system_proxy");
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.title, QString::fromUtf8(c.title));
  }
}

// Known kinds are joined with " + ", and a kind without a name of its own, such as bluetooth, is
// told simply as connected. An empty list fails just as "none" does. The same VPN connection warns
// while stopped and passes once started.
TEST_F(DiagnosisCheckTest, NetworkKindsAndTheOtherVpn) {
  EXPECT_EQ(networkTypeFinding({"wifi", "vpn"}).detail, QStringLiteral("Wi-Fi + VPN"));
  EXPECT_EQ(networkTypeFinding({"bluetooth"}).detail, QStringLiteral("已连接"));
  EXPECT_EQ(networkTypeFinding({"none"}).status, S::failed);
  EXPECT_EQ(networkTypeFinding({}).status, S::failed);
  bool started = false;
  inputs_.isStarted = [&] { return started; };
  inputs_.connectionKinds = [] { return QStringList{"ethernet", "vpn"}; };
  EXPECT_EQ(run("vpn_conflict").status, S::warning);
  started = true;
  EXPECT_EQ(run("vpn_conflict").status, S::passed);
}

// The mixed port held by another program while stopped; the check does not
// run while connected.
TEST_F(DiagnosisCheckTest, MixedPortHeldWhileStopped) {
  QTcpServer holder;
  // Port 0 lets the system pick a free port, so the test does not depend on a fixed one; the real
  // number is read from the server afterwards.
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  const int port = holder.serverPort();
  bool started = false;
  inputs_.isStarted = [&] { return started; };
  inputs_.mixedPort = [&] { return port; };
  DiagnosticFinding f = run("port_conflict");
  EXPECT_EQ(f.status, S::failed);
  EXPECT_EQ(f.title, QStringLiteral("端口 %1 被占用").arg(port));
  // Releases the port, so the same number must now be told as available.
  holder.close();
  EXPECT_EQ(run("port_conflict").detail, QStringLiteral("端口 %1 可用").arg(port));
  started = true;
  // Once started, the check is ruled out through `applies()`; it is not run to give a passed row.
  EXPECT_FALSE(byId(buildCheckCatalogue(inputs_), "port_conflict")->applies());
}

// Walks the check through four states: no link, a link with a non-zero memory answer, a link
// answering "0", and a link that does not answer in time. The last two have different titles, so
// an answer of zero is not confused with silence.
TEST_F(DiagnosisCheckTest, CoreLinkAndItsMemoryAnswer) {
  bool linked = false;
  int restarts = 0;
  std::optional<QString> answer = QStringLiteral("123456");
  inputs_.coreLinked = [&] { return linked; };
  inputs_.restartCore = [&] { ++restarts; };
  inputs_.coreMemory = [&]() -> QCoro::Task<QString> {
    // Without an answer the coroutine sleeps 10 seconds on the fake clock, which is longer than
    // the test ever advances.
    if (!answer) co_await appClock().sleep(10s);
    co_return answer.value_or(QString());
  };
  DiagnosticFinding f = run("core_ipc_liveness");
  EXPECT_EQ(f.title, QStringLiteral("核心未连接"));
  ASSERT_EQ(f.actionLabel, QStringLiteral("重启核心"));
  f.action();
  EXPECT_EQ(restarts, 1);
  linked = true;
  EXPECT_EQ(run("core_ipc_liveness").status, S::passed);
  answer = QStringLiteral("0");
  EXPECT_EQ(run("core_ipc_liveness").title, QStringLiteral("核心无响应"));
  answer.reset();
  // The check is held in a variable here because its run is still pending when the clock moves.
  auto check = byId(buildCheckCatalogue(inputs_), "core_ipc_liveness");
  auto running = check->run();
  // The run has to be started before this. 1500 ms is well short of the 10-second sleep, so the
  // finding must come from the check's own time limit and not from a late answer.
  clock_.advance(1500ms);
  EXPECT_EQ(test::waitRethrow(std::move(running)).title, QStringLiteral("核心通信无响应"));
}

// ---- the run ----------------------------------------------------------

// A check the test scripts: its statuses in turn, and how long each takes.
class ScriptedCheck : public DiagnosticCheck {
 public:
  // With the default of 0 ms the check finishes without waiting on the clock. `statuses` must not
  // be empty, because `run` reads its last entry on every call.
  ScriptedCheck(QString id, int order, QList<S> statuses, std::chrono::milliseconds takes = 0ms)
      : id_(std::move(id)), order_(order), statuses_(std::move(statuses)), takes_(takes) {}
  QString id() const override { return id_; }
  QString title() const override { return id_ + QStringLiteral(" title"); }
  int order() const override { return order_; }
  QCoro::Task<DiagnosticFinding> run() override {
    // Runs past the end of the list repeat the last status: {failed, passed} gives failed, passed,
    // passed. The count goes up before the sleep, so a check that is still waiting already counts
    // as run.
    const S status = statuses_.value(runs++, statuses_.last());
    if (takes_.count() > 0) co_await appClock().sleep(takes_);
    DiagnosticFinding f;
    f.id = id_;
    f.status = status;
    f.title = title();
    co_return f;
  }
  int runs = 0;

 private:
  QString id_;
  int order_;
  QList<S> statuses_;
  std::chrono::milliseconds takes_;
};

class DiagnosticRunnerTest : public test::TempHomeTest {
 protected:
  test::FakeClock& clock_ = test::FakeClock::install();
  // Read through the catalogue port when the runner asks for it, so a test fills it before
  // starting the run.
  DiagnosticChecks checks_;
  bool enumerationOk_ = true;
  std::optional<PreviousStartupFailure> previous_;
  // Makes a runner whose ports answer from the fixture's fields. They capture `this`, so the
  // runner must not outlive the fixture. The environment guards are left empty, which keeps their
  // rows out of the report.
  std::unique_ptr<DiagnosticRunner> runner() {
    DiagnosticRunner::Ports ports;
    ports.catalogue = [this] { return checks_; };
    ports.environmentChecks = [] { return EnvBlockerChecks{}; };
    ports.environmentGetters = [] { return EnvBlockerContext::Getters{}; };
    ports.enumerateProcesses = [this]() -> QCoro::Task<ProcessNames> { co_return ProcessNames{{}, enumerationOk_}; };
    ports.facts = [] {
      DiagnosisFacts facts;
      facts.fingerprint = QStringLiteral("0123456789abcdef");
      return facts;
    };
    ports.previousStartupFailure = [this]() -> QCoro::Task<std::optional<PreviousStartupFailure>> { co_return previous_; };
    ports.handoffCompatReason = [] { return std::optional<QString>(); };
    return std::make_unique<DiagnosticRunner>(home_.context(), std::move(ports));
  }
  // Reduces each item to "id:status", so that one comparison covers the rows, their order and
  // their results.
  static QStringList rows(const DiagnosticReport& report) {
    QStringList out;
    for (const auto& item : report.items) out << item.id + u':' + memberName(item.status);
    return out;
  }
};

TEST_F(DiagnosticRunnerTest, OnlyTheNetworkChecksGetASecondChance) {
  auto dns = std::make_shared<ScriptedCheck>("dns_resolution", 2, QList<S>{S::failed, S::passed});
  auto port = std::make_shared<ScriptedCheck>("port_conflict", 1, QList<S>{S::failed, S::passed});
  auto node = std::make_shared<ScriptedCheck>("node_connectivity", 3, QList<S>{S::failed, S::failed});
  // Listed out of order on purpose of the comparison below: the report must follow `order()`,
  // giving port, dns, node.
  checks_ = {dns, node, port};
  auto r = runner();
  QList<DiagnosisProgress> told;
  auto listening = r->listenProgress([&](const DiagnosisProgress& p) { told << p; });
  auto running = r->runDiagnosis();
  // The port check has failed and was not repeated, and the dns check has failed once and waits.
  // One millisecond short of 3 seconds it has still run once; at 3 seconds it runs again and
  // passes.
  clock_.advance(2999ms);
  EXPECT_EQ(dns->runs, 1);
  clock_.advance(1ms);
  EXPECT_EQ(dns->runs, 2);
  // The node check starts after the dns check is done, so it needs a 3-second wait of its own
  // before its second failure.
  clock_.advance(3s);
  const DiagnosticReport report = test::waitRethrow(std::move(running));
  EXPECT_EQ(rows(report), QStringList({"port_conflict:failed", "dns_resolution:passed", "node_connectivity:failed"}));
  EXPECT_EQ(port->runs, 1);
  EXPECT_EQ(node->runs, 2);
  // Progress is told once per check, not per attempt: five runs here give three messages. The
  // index counts from 1, so the second message has index 2.
  ASSERT_EQ(told.size(), 3);
  EXPECT_EQ(told[1].index, 2);
  EXPECT_EQ(told[1].total, 3);
  EXPECT_EQ(told[1].title, QStringLiteral("dns_resolution title"));
  EXPECT_EQ(report.fingerprint, QStringLiteral("0123****cdef"));
}

// The running view and the rows read in the interface's language; the
// report's own texts, which support receives, stay Chinese.
TEST_F(DiagnosticRunnerTest, ProgressAndRowsSpeakTheInterfacesLanguageAndTheReportStaysChinese) {
  loadMessageCatalog(*parseLocaleSetting(QStringLiteral("en")));
  // No input is set, so the checks have to cope with empty ones. Eleven of the fourteen titles
  // appear in the progress; `helper_port_occupancy`, `tun_mode` and `macos_core_authorization` do
  // not.
  checks_ = buildCheckCatalogue(DiagnosisInputs{});
  auto r = runner();
  QStringList told;
  auto listening = r->listenProgress([&](const DiagnosisProgress& p) { told << p.title; });
  auto running = r->runDiagnosis();
  const DiagnosticReport report = test::waitRethrow(std::move(running));
  EXPECT_EQ(told, QStringList({"System time", "Network connection", "VPN environment", "DNS lookup", "API connectivity",
                               "Node connectivity", "Port check", "System proxy", "Core health", "Core executable fingerprint",
                               "Core IPC link"}));
  struct Row {
    const char* id;
    const char* title;
    const char* shownTitle;
    const char* detail;
    const char* shownDetail;
  };
  const Row rows[] = {
      {"time_drift", "系统时间", "System time", "暂无服务器时间参考数据", "No server time reference yet"},
      {"network_type", "未检测到网络连接", "No network connection found", "设备当前没有可用的网络", "The device has no network right now"},
      {"dns_resolution", "DNS 解析", "DNS lookup", "没有可用的服务器地址", "No server address is available"},
      {"core_ipc_liveness", "核心未连接", "The core is not connected",
       "核心 IPC 通道尚未建立(可能 helper 未启动或 core 进程异常)",
       "The core's IPC channel is not established (the helper may not have started, or the core process failed)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // Points into `report`, which outlives the loop. It stays null when no row has the id, and the
    // assertion then ends the test.
    const DiagnosticFinding* f = nullptr;
    for (const DiagnosticFinding& item : report.items)
      if (item.id == QLatin1String(row.id)) f = &item;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->title, QString::fromUtf8(row.title));
    EXPECT_EQ(f->shownTitle, QString::fromUtf8(row.shownTitle));
    EXPECT_EQ(f->detail, QString::fromUtf8(row.detail));
    EXPECT_EQ(f->shownDetail, QString::fromUtf8(row.shownDetail));
    if (QLatin1String(row.id) == QLatin1String("core_ipc_liveness")) {
      EXPECT_EQ(f->actionLabel, QStringLiteral("重启核心"));
      EXPECT_EQ(f->shownActionLabel, QStringLiteral("Restart core"));
    }
  }
  // Searches the whole serialized report, so an English text would be found in whichever field it
  // slipped into.
  const std::string sent = report.toJson().dump();
  for (const char* english : {"System time", "No server time reference yet", "Restart core", "The core is not connected"})
    EXPECT_EQ(sent.find(english), std::string::npos) << english;
}

TEST_F(DiagnosticRunnerTest, ACallerDuringARunGetsItsReport) {
  auto slow = std::make_shared<ScriptedCheck>("core_errors", 1, QList<S>{S::passed}, 2s);
  checks_ = {slow};
  auto r = runner();
  auto first = r->runDiagnosis();
  EXPECT_TRUE(r->isRunning());
  // The first run is suspended in the check's 2-second sleep, so this call joins it. A single
  // advance then completes both, and the check has run once.
  auto second = r->runDiagnosis();
  clock_.advance(2s);
  const DiagnosticReport a = test::waitRethrow(std::move(first));
  const DiagnosticReport b = test::waitRethrow(std::move(second));
  EXPECT_EQ(slow->runs, 1);
  EXPECT_EQ(rows(b), QStringList({"core_errors:passed"}));
  EXPECT_EQ(rows(a), rows(b));
  EXPECT_EQ(b.verdict(), DiagnosticSummaryTone::healthy);
  EXPECT_FALSE(r->isRunning());
}

TEST_F(DiagnosticRunnerTest, ACancelOrTheLimitLeavesTheRestSkippedAndNeverHealthy) {
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancel" : "limit");
    auto first = std::make_shared<ScriptedCheck>("time_drift", 1, QList<S>{S::passed});
    // The hanging check would pass if its result were used, yet its row must be skipped. One hour
    // has to stay longer than `kDiagnosisRunLimit`, or the check would finish within the limit.
    auto hangs = std::make_shared<ScriptedCheck>("core_errors", 2, QList<S>{S::passed}, cancel ? 5s : 1h);
    auto after = std::make_shared<ScriptedCheck>("tun_mode", 3, QList<S>{S::passed});
    checks_ = {first, hangs, after};
    auto r = runner();
    auto running = r->runDiagnosis();
    if (cancel) {
      r->cancel();
      // Moves the clock by the full length of the sleep, so the result is tested even with the
      // cancelled check's time used up.
      clock_.advance(5s);
    } else {
      clock_.advance(kDiagnosisRunLimit);
    }
    const DiagnosticReport report = test::waitRethrow(std::move(running));
    EXPECT_EQ(rows(report), QStringList({"time_drift:passed", "core_errors:skipped", "tun_mode:skipped"}));
    // A check that never started still gets a row: the title comes from the check itself, and the
    // detail reads as cancelled for the time limit too.
    EXPECT_EQ(report.items[2].detail, QStringLiteral("已取消"));
    EXPECT_EQ(report.items[2].title, QStringLiteral("tun_mode title"));
    EXPECT_EQ(after->runs, 0);
    EXPECT_NE(report.verdict(), DiagnosticSummaryTone::healthy);
  }
}

TEST_F(DiagnosticRunnerTest, TheLastReportIsReusedForFiveMinutes) {
  checks_ = {std::make_shared<ScriptedCheck>("time_drift", 1, QList<S>{S::passed})};
  auto r = runner();
  EXPECT_FALSE(r->cachedReport());
  test::waitRethrow(r->runDiagnosis());
  // The limit is inclusive: at exactly 300 seconds the report is still offered, and at 301 it is
  // gone.
  clock_.advance(300s);
  EXPECT_TRUE(r->cachedReport());
  clock_.advance(1s);
  EXPECT_FALSE(r->cachedReport());
}

TEST_F(DiagnosticRunnerTest, ExtraRowsOfTheProcessListAndTheLastFailedStart) {
  checks_ = {std::make_shared<ScriptedCheck>("time_drift", 1, QList<S>{S::passed})};
  enumerationOk_ = false;
  StartupFailureRecord record;
  // 23 hours is the last full hour count before the age is told in days, as the 24-hour case below
  // shows.
  record.timestampMs = clock_.nowMs() - 23LL * 3600 * 1000;
  record.title = QStringLiteral("数据库无法打开");
  record.stage = QStringLiteral("openDatabase");
  record.category = QStringLiteral("fileCorruption");
  record.summary = QStringLiteral("s");
  record.redactedDigest = QStringLiteral("  disk I/O error  ");
  previous_ = PreviousStartupFailure{QStringLiteral("/x"), record};
  // The runner is a temporary that lives to the end of the full statement, so it is still there
  // while the run is awaited.
  const DiagnosticReport report = test::waitRethrow(runner()->runDiagnosis());
  EXPECT_EQ(rows(report), QStringList({"time_drift:passed", "process_enumeration:skipped", "startup_failure_log:passed"}));
  EXPECT_TRUE(report.items[1].detail.contains(QStringLiteral("「是否存在冲突的代理软件」这一项本轮未能确认")));
  // The detail joins age, title, stage and category, then the digest without its outer spaces. The
  // summary "s" does not appear.
  EXPECT_EQ(report.items[2].detail,
            QStringLiteral("23 小时前：数据库无法打开（阶段=openDatabase，分类=fileCorruption）\n---\ndisk I/O error"));

  struct Age {
    qint64 hours;
    std::optional<QString> when;
  };
  // 24 hours turns into 1 day, 14 days is still shown, and at 15 days there is no row at all.
  for (const Age& age : {Age{24, QStringLiteral("1 天前")}, Age{14 * 24, QStringLiteral("14 天前")}, Age{15 * 24, std::nullopt}}) {
    StartupFailureRecord aged;
    aged.timestampMs = clock_.nowMs() - age.hours * 3600 * 1000;
    const auto found = startupFailureRow(aged, clock_.nowMs());
    EXPECT_EQ(found.has_value(), age.when.has_value()) << age.hours;
    if (found && age.when) {
      EXPECT_TRUE(found->detail.startsWith(*age.when)) << found->detail.toStdString();
    }
  }
  // Four characters are kept at each end, so eight is the shortest length accepted; seven gives no
  // value.
  EXPECT_EQ(maskFingerprint(QStringLiteral("abcdefgh")), QStringLiteral("abcd****efgh"));
  EXPECT_EQ(maskFingerprint(QStringLiteral("abcdefg")), std::nullopt);
}

}  // namespace
}  // namespace quorvex
