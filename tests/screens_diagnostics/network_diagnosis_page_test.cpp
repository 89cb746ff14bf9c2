// The network diagnosis page over real widgets with its work held open by
// hand: the body per state, the summary per verdict, the re-apply card, the
// send button, the line card and the page's dialogs.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "diagnostics/diagnosis/core_integrity_guard.h"
#include "diagnostics/diagnosis/diagnosis_checks.h"
#include "diagnostics/diagnosis/diagnostic_runner.h"
#include "foundation/app_context.h"
#include "foundation/logging/log.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "foundation/async/shared_task.h"
#include "screens/diagnostics/network_diagnosis_page.h"
#include "support/dialog_probe.h"
#include "support/eventually.h"
#include "support/screen_harness.h"

namespace quorvex::test {
namespace {

// The task is taken by value, so the coroutine frame keeps its own SharedTask while it is
// suspended. The fake ports return this wrapper around a Completer's task, and the page's work
// then stays open until the test completes or fails that Completer.
template <class T>
QCoro::Task<T> awaitShared(SharedTask<T> task) {
  co_return co_await task;
}

// The default title and detail are Chinese, and the language test further down filters out exactly
// these two strings when it looks for leftover Chinese. Change a default here and that filter has
// to change with it.
DiagnosticFinding row(const char* id, DiagnosticStatus status, const char* title = "项", const char* detail = "说明") {
  DiagnosticFinding f;
  f.id = QString::fromUtf8(id);
  f.status = status;
  f.title = QString::fromUtf8(title);
  f.detail = QString::fromUtf8(detail);
  return f;
}

DiagnosticReport reportOf(QList<DiagnosticFinding> items) {
  DiagnosticReport r;
  r.items = std::move(items);
  return r;
}

// Group, suggested line, node id and averages keep their defaults here; tests that need a switch
// button or a delay text fill them in afterwards.
LineCheckStatus status(LineCheckKind kind, const char* title) {
  LineCheckStatus s;
  s.kind = kind;
  s.title = QString::fromUtf8(title);
  s.detail = QStringLiteral("细节");
  return s;
}

// The baseline in which the re-apply card is shown: started, with the system proxy on and the
// other facts at their defaults. The style table starts from it and changes at most one fact per
// case, so a hidden card can be traced to that fact.
SystemProxyCardFacts shownFacts() {
  SystemProxyCardFacts f;
  f.started = true;
  f.systemProxyOn = true;
  return f;
}

// Apart from the line switch, which succeeds at once, the asynchronous fake ports return tasks
// that end when the test completes the matching Completer member. A test can therefore look at the
// page between the start and the end of a piece of work.
class NetworkDiagnosisPageTest : public ::testing::Test, public ScreenHarness {
 protected:
  void SetUp() override { installScreen(context, "zh_CN", true); }
  void TearDown() override {
    // Dialogs are closed first, while the window and the page still exist, so that coroutines
    // waiting on an answer can finish. The events are settled before the context is uninstalled,
    // because work left over from the closing may still need it.
    for (DialogRoute* route : DialogRoute::openRoutes(window.get())) route->closeRoute();
    // Some tests delete the page themselves. The QPointer is null by then, and deleting null does
    // nothing.
    delete page.data();
    settleEvents();
    uninstallScreen(context);
  }

  NetworkDiagnosisPorts ports() {
    NetworkDiagnosisPorts p;
    // Each run gets a fresh Completer, so run refers to the newest run. A test has to start the
    // diagnosis before it completes run, or it would complete the previous one.
    p.runDiagnosis = [this] {
      ++runs;
      run = Completer<DiagnosticReport>();
      return awaitShared(run.task());
    };
    p.cancelDiagnosis = [this] { ++cancels; };
    // Keeps the page's listener so that a test can report progress by calling it directly. The
    // shared int serves as a non-null handle for the subscription; its value is not used.
    p.listenProgress = [this](std::function<void(DiagnosisProgressView)> listener) {
      progress = std::move(listener);
      return std::make_shared<int>(0);
    };
    // Line checks are appended, not replaced as the runs are, because a stopped check stays
    // unfinished while the next one starts and a test must still reach both. The entries of
    // lineChecks and staleTests with the same index belong to the same check.
    p.lineCheck = [this](QList<DiagnosticFinding>, std::function<bool()> stale) {
      lineChecks << Completer<LineCheckStatus>();
      staleTests << stale;
      return awaitShared(lineChecks.last().task());
    };
    p.switchLine = [this](LineCheckStatus s) {
      switched << s;
      // The coroutine lambda is called on the spot and its closure dies with the expression. It
      // captures nothing, so the coroutine does not depend on that closure.
      return []() -> QCoro::Task<bool> { co_return true; }();
    };
    // The report and the host widget are ignored here; the test that looks at the sent report puts
    // its own port in place of this one.
    p.sendToSupport = [this](DiagnosticReport, QPointer<QWidget>) {
      send = Completer<std::optional<QString>>();
      return awaitShared(send.task());
    };
    p.openChat = [] {};
    // The text comes from the port and not from the page, so the language tests leave this string
    // out of their search for Chinese.
    p.systemDnsCard = [] { return new QLabel(QStringLiteral("使用系统 DNS")); };
    // The facts are copied at the time of the call, so a test sets them before it opens the page
    // and shows a report.
    p.systemProxyFacts = [this] { return facts; };
    p.reapplySystemProxy = [this] {
      reapply = Completer<bool>();
      return awaitShared(reapply.task());
    };
    return p;
  }

  // The page becomes a child of the window, and assigning to page does not delete an earlier one.
  // A test that opens the page more than once deletes the old page before the next call.
  void open() {
    page = new NetworkDiagnosisPage(ports(), window.get());
    page->resize(600, 700);
    page->show();
    settleEvents();
  }
  // Starting comes first because it makes the port create the Completer that the next line
  // completes. No run may be in progress, since a start during a run does nothing and the report
  // would go to the older run.
  void showReport(DiagnosticReport r) {
    page->startDiagnosis();
    run.complete(std::move(r));
    settleEvents();
  }
  // Returns the first button of that name which could be seen in the page's own window, or null.
  // Tests use the null to check that a button is absent. isVisibleTo looks at the ancestors up to
  // the page, so a button inside a hidden section does not count.
  QPushButton* button(const char* name) const {
    for (QPushButton* b : page->findChildren<QPushButton*>(QString::fromLatin1(name)))
      if (!b->isHidden() && b->window() == page->window() && b->isVisibleTo(page)) return b;
    return nullptr;
  }
  // A missing or hidden label gives an empty string, so a comparison with an expected text fails
  // cleanly instead of dereferencing null.
  QString text(const char* name) const {
    for (QLabel* l : page->findChildren<QLabel*>(QString::fromLatin1(name)))
      if (l->isVisibleTo(page)) return l->text();
    return {};
  }
  // Matches by object name whatever the widget's class, so it finds cards, headings and folds
  // alike. Null means that none is visible within the page.
  QWidget* widget(const char* name) const {
    for (QWidget* w : page->findChildren<QWidget*>(QString::fromLatin1(name)))
      if (w->isVisibleTo(page)) return w;
    return nullptr;
  }

  AppContext context;
  // Turns null when the page is destroyed, which TearDown relies on and the last check of the
  // deleted-page test reads.
  QPointer<NetworkDiagnosisPage> page;
  Completer<DiagnosticReport> run;
  Completer<std::optional<QString>> send;
  Completer<bool> reapply;
  // In order of start: index 0 is the first check of the test, and last() is the one most recently
  // started.
  QList<Completer<LineCheckStatus>> lineChecks;
  QList<std::function<bool()>> staleTests;
  QList<LineCheckStatus> switched;
  std::function<void(DiagnosisProgressView)> progress;
  SystemProxyCardFacts facts;
  int runs = 0;
  int cancels = 0;
};

TEST_F(NetworkDiagnosisPageTest, BodyFollowsTheRunAndASecondStartDuringItDoesNothing) {
  open();
  EXPECT_EQ(page->bodyKind(), "idle");
  ASSERT_TRUE(button("diagnosisStart"));
  button("diagnosisStart")->click();
  settleEvents();
  EXPECT_EQ(page->bodyKind(), "running");
  // The first number is shown as given: 3 of 14 becomes 3/14, with no one added.
  progress({3, 14, QStringLiteral("DNS 解析")});
  EXPECT_EQ(text("diagnosisProgress"), "第 3/14 项：DNS 解析");
  // The count rises inside the port, so a value of 1 shows that the second start did not get as
  // far as the port.
  page->startDiagnosis();
  EXPECT_EQ(runs, 1);
  // Stopping asks the port to cancel, but it is the end of the run that changes the body. The run
  // here still delivers a report after the cancel, and the page shows it.
  button("diagnosisStop")->click();
  EXPECT_EQ(cancels, 1);
  run.complete(reportOf({row("dns", DiagnosticStatus::passed)}));
  settleEvents();
  EXPECT_EQ(page->bodyKind(), "results");
  EXPECT_TRUE(widget("diagnosisSystemDns")) << "the handed-in DNS card";

  // A failed run leaves the page without a report.
  page->startDiagnosis();
  // The awaited task throws inside the page's coroutine. The report from the earlier run is on the
  // page at the start of this one, so the idle body also shows that the old results do not come
  // back.
  run.failWith(std::runtime_error("gone"));
  settleEvents();
  EXPECT_EQ(page->bodyKind(), "idle");
}

TEST_F(NetworkDiagnosisPageTest, SummaryAndSectionsPerVerdict) {
  struct Case {
    QList<DiagnosticFinding> items;
    const char* title;
    bool heading;
    const char* passedTitle;
    const char* skippedTitle;
  };
  // Warnings and failures both count as problems, so the first case gives 1 + 1 = 2, and its
  // skipped row is left out of that number. Without a problem, one skipped row is enough for the
  // incomplete title; the good title needs all rows passed. An empty skippedTitle means that the
  // skipped section must be absent.
  const Case cases[] = {
      {{row("dns", DiagnosticStatus::passed), row("vpn_conflict", DiagnosticStatus::warning),
        row("node", DiagnosticStatus::failed), row("time", DiagnosticStatus::skipped)},
       "检测到 2 个可能影响使用的问题", true, "1 项检测正常", "1 项检查未完成"},
      {{row("dns", DiagnosticStatus::passed), row("time", DiagnosticStatus::skipped)}, "部分检查未完成", false,
       "1 项检测正常", "1 项检查未完成"},
      {{row("dns", DiagnosticStatus::passed), row("node", DiagnosticStatus::passed)}, "网络环境良好", false,
       "2 项检测正常", ""},
  };
  open();
  // One page goes through all the cases, so the later ones also check that the problem heading and
  // the skipped section of an earlier report are gone.
  for (const Case& c : cases) {
    showReport(reportOf(c.items));
    EXPECT_EQ(text("diagnosisSummaryTitle"), QString::fromUtf8(c.title));
    EXPECT_EQ(bool(widget("diagnosisProblemHeading")), c.heading) << c.title;
    const QWidget* passed = widget("diagnosisPassed");
    const QWidget* skipped = widget("diagnosisSkipped");
    ASSERT_TRUE(passed) << c.title;
    EXPECT_TRUE(passed->findChildren<QLabel*>().size() > 0);
    bool passedTitle = false;
    // The title may be any label within the section, so the check does not depend on where the
    // title sits among the rows.
    for (QLabel* l : passed->findChildren<QLabel*>()) passedTitle = passedTitle || l->text() == c.passedTitle;
    EXPECT_TRUE(passedTitle) << c.title;
    EXPECT_EQ(bool(skipped), *c.skippedTitle != 0) << c.title;
    EXPECT_TRUE(widget("diagnosisLineCard"));
  }
}

TEST_F(NetworkDiagnosisPageTest, ProblemCardsCarrySuggestionAndRunTheirAction) {
  int acted = 0;
  DiagnosticFinding proxy = row("system_proxy", DiagnosticStatus::failed, "系统代理", "被占用");
  proxy.suggestion = QStringLiteral("撤销占用后重试");
  proxy.actionLabel = QStringLiteral("撤销代理占用");
  proxy.action = [&acted] { ++acted; };
  open();
  // The second finding has neither suggestion nor action. That gives two cards but a single
  // suggestion widget, and the one action button found must belong to the proxy finding.
  showReport(reportOf({proxy, row("dns", DiagnosticStatus::warning)}));
  const QList<QWidget*> cards = page->findChildren<QWidget*>(QStringLiteral("diagnosisFinding"));
  ASSERT_EQ(cards.size(), 2);
  EXPECT_EQ(page->findChildren<QWidget*>(QStringLiteral("diagnosisSuggestion")).size(), 1);
  ASSERT_TRUE(button("diagnosisFindingAction"));
  EXPECT_EQ(button("diagnosisFindingAction")->text(), "撤销代理占用");
  button("diagnosisFindingAction")->click();
  EXPECT_EQ(acted, 1);
}

// Calls the style function directly, without a page. An empty optional means that no card is
// shown.
TEST(ReapplyCardStyleTest, ShownOnlyWhenEveryConditionHoldsAndAlertOnAProblem) {
  using S = std::optional<ReapplyCardStyle>;
  struct Case {
    const char* what;
    std::function<void(SystemProxyCardFacts&)> change;
    bool problem, shadowed, done;
    S expected;
  };
  // From "stopped" on, the cases set problem to true, which would give the alert style by itself.
  // Each differs from the "problem" case in a single fact, so the empty result is due to that
  // fact. A finished re-apply turns the alert back to normal even though the problem is still
  // reported.
  const Case cases[] = {
      {"plain", [](SystemProxyCardFacts&) {}, false, false, false, ReapplyCardStyle::normal},
      {"problem", [](SystemProxyCardFacts&) {}, true, false, false, ReapplyCardStyle::alert},
      {"problem after a re-apply", [](SystemProxyCardFacts&) {}, true, false, true, ReapplyCardStyle::normal},
      {"shadowed", [](SystemProxyCardFacts&) {}, true, true, false, std::nullopt},
      {"stopped", [](SystemProxyCardFacts& f) { f.started = false; }, true, false, false, std::nullopt},
      {"system proxy off", [](SystemProxyCardFacts& f) { f.systemProxyOn = false; }, true, false, false, std::nullopt},
      {"tun", [](SystemProxyCardFacts& f) { f.tunReal = true; }, true, false, false, std::nullopt},
      {"managed", [](SystemProxyCardFacts& f) { f.coexistenceManaged = true; }, true, false, false, std::nullopt},
      {"port held", [](SystemProxyCardFacts& f) { f.mixedPortHeldElsewhere = true; }, true, false, false, std::nullopt},
      {"unconfirmed", [](SystemProxyCardFacts& f) { f.elevatedChangeUnconfirmed = true; }, true, false, false,
       std::nullopt},
      {"privilege", [](SystemProxyCardFacts& f) { f.needsPrivilege = true; }, true, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SystemProxyCardFacts facts = shownFacts();
    c.change(facts);
    EXPECT_EQ(reapplyCardStyle(facts, c.problem, c.shadowed, c.done), c.expected) << c.what;
  }
}

TEST_F(NetworkDiagnosisPageTest, ReapplyCardTurnsNormalAfterARunAndShowsAnUnansweredRetry) {
  // The facts have to allow the card before the report is shown; with the default facts the
  // finding alone would not bring it up.
  facts = shownFacts();
  DiagnosticFinding proxy = row("system_proxy", DiagnosticStatus::warning);
  open();
  showReport(reportOf({proxy}));
  EXPECT_EQ(text("diagnosisReapplyTitle"), "系统代理可能未生效");
  QPushButton* apply = button("diagnosisReapplyButton");
  ASSERT_TRUE(apply);
  EXPECT_EQ(apply->text(), "重新应用");
  apply->click();
  settleEvents();
  // The button is looked up by name again after each step, so the test does not rely on the page
  // keeping the same button object.
  EXPECT_FALSE(button("diagnosisReapplyButton")->isEnabled()) << "busy while it runs";
  // An answer of true ends the alert wording although the report still holds the same warning: the
  // title and the button both take the plain text.
  reapply.complete(true);
  settleEvents();
  EXPECT_EQ(text("diagnosisReapplyTitle"), "重新应用系统代理");
  EXPECT_EQ(button("diagnosisReapplyButton")->text(), "重新应用系统代理");

  button("diagnosisReapplyButton")->click();
  // No events are settled between the click and this line, so the click itself must call the port.
  // Otherwise the answer would go to the Completer of the first re-apply.
  reapply.complete(false);
  settleEvents();
  // After an answer of false the button gives way to a text that points to other remedies, so the
  // same retry is not offered again.
  EXPECT_FALSE(button("diagnosisReapplyButton"));
  EXPECT_EQ(text("diagnosisReapplyUnanswered"), "重试无响应,请改用虚拟网卡或重启");

  DiagnosticFinding shadowed = proxy;
  // The facts and the status are those of the first report; the added code alone makes the proxy
  // count as shadowed, and the card is hidden.
  shadowed.code = QStringLiteral("system_proxy_shadowed_by_auto_config");
  showReport(reportOf({shadowed}));
  EXPECT_FALSE(widget("diagnosisReapply"));
}

TEST_F(NetworkDiagnosisPageTest, SendButtonStaysSentUntilTheNextRun) {
  open();
  showReport(reportOf({row("dns", DiagnosticStatus::passed)}));
  EXPECT_EQ(button("diagnosisSend")->text(), "发送给客服");
  button("diagnosisSend")->click();
  settleEvents();
  EXPECT_FALSE(button("diagnosisSend")->isEnabled());
  // If this press reached the port, send would be replaced by a fresh Completer, and the
  // completion below would no longer end the first send.
  page->sendToSupport();  // a second press while it runs
  // No number means that the send failed, so the button returns to its first state. A number, as
  // in the second attempt, is stored as the sent report id and locks the button.
  send.complete(std::nullopt);
  settleEvents();
  EXPECT_EQ(button("diagnosisSend")->text(), "发送给客服");
  EXPECT_TRUE(button("diagnosisSend")->isEnabled()) << "a failed send may be tried again";

  button("diagnosisSend")->click();
  send.complete(QStringLiteral("LOG-42"));
  settleEvents();
  EXPECT_EQ(page->sentReportId().value_or(QString()), "LOG-42");
  EXPECT_EQ(button("diagnosisSend")->text(), "已发送");
  EXPECT_FALSE(button("diagnosisSend")->isEnabled());

  // A new run brings a new report, so the sent mark of the old one is dropped and sending is open
  // again.
  button("diagnosisRerun")->click();
  run.complete(reportOf({row("dns", DiagnosticStatus::passed)}));
  settleEvents();
  EXPECT_EQ(button("diagnosisSend")->text(), "发送给客服");
  EXPECT_TRUE(button("diagnosisSend")->isEnabled());
}

TEST_F(NetworkDiagnosisPageTest, AStoppedLineCheckNeverShowsItsResult) {
  open();
  showReport(reportOf({row("dns", DiagnosticStatus::passed)}));
  EXPECT_EQ(text("diagnosisLineTitle"), "网络线路体检");
  button("diagnosisLineStart")->click();
  settleEvents();
  EXPECT_EQ(text("diagnosisLineTitle"), "正在体检线路");
  button("diagnosisLineStop")->click();
  settleEvents();
  // The port was handed this test at the start of the check. It is called after the stop and has
  // to answer true by then, so that a check still at work can see that its result is no longer
  // wanted.
  EXPECT_TRUE(staleTests[0]()) << "the first check learns it is stale";
  button("diagnosisLineStart")->click();
  settleEvents();
  ASSERT_EQ(lineChecks.size(), 2);
  // The first check ends late, while the second is running. Its result has to be dropped: the
  // title must neither show the first result nor leave the running state.
  lineChecks[0].complete(status(LineCheckKind::normal, "第一次"));
  settleEvents();
  EXPECT_EQ(text("diagnosisLineTitle"), "正在体检线路");
  LineCheckStatus second = status(LineCheckKind::networkUnstable, "第二次");
  // Only the current average is set, so the delay text has one part, about 320 ms, and no
  // suggested line.
  second.currentAverage = 320;
  lineChecks[1].complete(second);
  settleEvents();
  EXPECT_EQ(text("diagnosisLineTitle"), "第二次");
  EXPECT_EQ(text("diagnosisLineDelay"), "当前线路约 320ms");
}

TEST_F(NetworkDiagnosisPageTest, SwitchButtonNeedsGroupAndLineAndConsentSwitches) {
  struct Case {
    std::optional<QString> group;
    std::optional<QString> line;
    LineCheckKind kind;
    bool shown;
  };
  // The button needs three things together: the suggestSwitch kind, a group and a suggested line.
  // Each of the last three cases takes one of them away.
  const Case cases[] = {
      {QStringLiteral("节点选择"), QStringLiteral("香港 02"), LineCheckKind::suggestSwitch, true},
      {std::nullopt, QStringLiteral("香港 02"), LineCheckKind::suggestSwitch, false},
      {QStringLiteral("节点选择"), std::nullopt, LineCheckKind::suggestSwitch, false},
      {QStringLiteral("节点选择"), QStringLiteral("香港 02"), LineCheckKind::normal, false},
  };
  open();
  showReport(reportOf({row("dns", DiagnosticStatus::passed)}));
  for (const Case& c : cases) {
    // Every case starts a check of its own on the same page, so last() is the check of this case
    // and the button has to follow the newest status.
    page->startLineCheck();
    LineCheckStatus s = status(c.kind, "建议");
    s.group = c.group;
    s.suggestedLine = c.line;
    lineChecks.last().complete(s);
    settleEvents();
    EXPECT_EQ(bool(button("diagnosisLineSwitch")), c.shown) << c.group.value_or("-").toStdString();
  }

  page->startLineCheck();
  LineCheckStatus s = status(LineCheckKind::suggestSwitch, "建议切换");
  s.group = QStringLiteral("节点选择");
  s.suggestedLine = QStringLiteral("香港 02");
  s.suggestedLineNodeId = 7;
  s.currentAverage = 900;
  // Both averages are set, so the delay text has two parts: 900 ms for the current line and 120 ms
  // for the suggested one.
  s.suggestedAverage = 120;
  lineChecks.last().complete(s);
  settleEvents();
  EXPECT_EQ(text("diagnosisLineDelay"), "当前线路约 900ms · 建议线路约 120ms");
  button("diagnosisLineSwitch")->click();
  settleEvents();
  ASSERT_TRUE(dialogButton(window.get(), "取消"));
  dialogButton(window.get(), "取消")->click();
  settleEvents();
  // Cancelling must not reach the switch port. The suggestion stays on the page, which is why the
  // same button can be pressed again below.
  EXPECT_TRUE(switched.isEmpty());

  button("diagnosisLineSwitch")->click();
  settleEvents();
  ASSERT_TRUE(dialogButton(window.get(), "确认切换"));
  dialogButton(window.get(), "确认切换")->click();
  // The click answers the dialog; the page's coroutine then has to resume, call the switch port
  // and replace the status. The test therefore polls for the new kind instead of settling events
  // once.
  ASSERT_TRUE(eventually([&] { return page->lineCheckStatus() && page->lineCheckStatus()->kind == LineCheckKind::normal; }));
  ASSERT_EQ(switched.size(), 1);
  EXPECT_EQ(switched[0].group.value_or(QString()), "节点选择");
  // The whole status goes to the port, node id included. A lost id would read as 0 here and fail
  // the comparison without throwing.
  EXPECT_EQ(switched[0].suggestedLineNodeId.value_or(0), 7);
  EXPECT_EQ(text("diagnosisLineTitle"), "已切换到建议线路");
  EXPECT_EQ(text("diagnosisLineDetail"), "已切换到：香港 02");
  // After the switch the suggested average becomes the current one: the text goes from 900 ms and
  // 120 ms to 120 ms alone.
  EXPECT_EQ(text("diagnosisLineDelay"), "当前线路约 120ms");
}

TEST_F(NetworkDiagnosisPageTest, AThrowingLineCheckEndsUnavailable) {
  open();
  showReport(reportOf({row("dns", DiagnosticStatus::passed)}));
  page->startLineCheck();
  // The exception must end inside the page: the running flag is cleared and a status of kind
  // unavailable is stored, so the card does not stay in its running state.
  lineChecks.last().failWith(std::runtime_error("probe crashed"));
  settleEvents();
  EXPECT_FALSE(page->lineCheckRunning());
  ASSERT_TRUE(page->lineCheckStatus());
  EXPECT_EQ(page->lineCheckStatus()->kind, LineCheckKind::unavailable);
}

TEST_F(NetworkDiagnosisPageTest, WorkEndingAfterThePageIsGoneWritesNothing) {
  open();
  page->startDiagnosis();
  // The copy refers to the same unfinished task as run, the one the page is waiting for.
  // Completing it after the page is deleted exercises the late ending: a continuation that used
  // the page without checking would touch freed memory.
  Completer<DiagnosticReport> pending = run;
  delete page.data();
  pending.complete(reportOf({row("dns", DiagnosticStatus::passed)}));
  settleEvents();
  EXPECT_TRUE(page.isNull());
}

TEST_F(NetworkDiagnosisPageTest, SendConfirmationTextFollowsTheSignInState) {
  struct Case {
    bool signedIn;
    const char* title;
    const char* confirm;
  };
  for (const Case& c : {Case{true, "上传诊断日志", "确认上传"}, Case{false, "发送诊断报告", "确认发送"}}) {
    // Empty until the dialog ends, so the wait below can tell an open question from an answer of
    // false.
    std::optional<bool> answer;
    // The lambda takes the host and the output as parameters because a coroutine copies its
    // parameters into its frame. Captures would live in the closure, which is destroyed at the end
    // of this statement while the dialog is still open.
    auto asking = [](bool signedIn, QPointer<QWidget> host, std::optional<bool>* out) -> QCoro::Task<> {
      *out = co_await showSendConfirmDialog(host, signedIn);
    }(c.signedIn, window.get(), &answer);
    settleEvents();
    DialogRoute* route = topDialog(window.get());
    ASSERT_TRUE(route);
    auto* card = route->findChild<DialogCard*>();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->titleLabel()->text(), c.title);
    ASSERT_TRUE(dialogButton(window.get(), c.confirm));
    dialogButton(window.get(), c.confirm)->click();
    ASSERT_TRUE(eventually([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
  }
}

TEST_F(NetworkDiagnosisPageTest, NumberDialogCopiesTheNumberAndTellsSo) {
  QStringList copied, notices;
  bool closed = false;
  // Pointers are passed as parameters for the same reason as in the confirmation test: the closure
  // is gone before the dialog closes. The two inner callbacks capture copies of those pointers,
  // and the lists they point to outlive the dialog.
  auto showing = [](QPointer<QWidget> host, QStringList* copied, QStringList* notices, bool* closed) -> QCoro::Task<> {
    co_await showLogNumberDialog(
        host, QStringLiteral("LOG-9"), [copied](QString n) { *copied << n; },
        [notices](QString t) { *notices << t; });
    *closed = true;
  }(window.get(), &copied, &notices, &closed);
  settleEvents();
  ASSERT_TRUE(dialogButton(window.get(), "复制编号"));
  dialogButton(window.get(), "复制编号")->click();
  // Read straight after the click, so copying and the notice have to happen within the click
  // handler.
  EXPECT_EQ(copied, QStringList{"LOG-9"});
  EXPECT_EQ(notices, QStringList{"编号已复制，请粘贴给客服"});
  EXPECT_FALSE(closed) << "copying keeps the dialog";
  dialogButton(window.get(), "知道了")->click();
  EXPECT_TRUE(eventually([&] { return closed; }));
}

// A bundle that left old log out says so under the number.
TEST_F(NetworkDiagnosisPageTest, NumberDialogSaysWhenTheLogWasShortened) {
  // 3'145'728 bytes are 3 × 1024 × 1024, shown as 3 MB. With 0 bytes left out, the sentence must
  // be missing.
  for (const qint64 omitted : {qint64(0), qint64(3'145'728)}) {
    // Both callbacks are empty, which is enough here because the copy button is not pressed.
    auto showing = showLogNumberDialog(window.get(), QStringLiteral("LOG-9"), {}, {}, omitted);
    settleEvents();
    const QList<QLabel*> texts = window->findChildren<QLabel*>(QStringLiteral("logNumberText"));
    ASSERT_FALSE(texts.isEmpty());
    QLabel* text = texts.last();
    EXPECT_EQ(text->text().contains(QStringLiteral("日志过大：已省略较早的 3 MB，只上传了最新的部分。")), omitted > 0)
        << text->text().toStdString();
    dialogButton(window.get(), "知道了")->click();
    settleEvents();
  }
}

// In English and Russian nothing of the page's own is left in Chinese (the
// findings' texts come from the checks), and counts take their plural forms.
TEST_F(NetworkDiagnosisPageTest, ThePageAndItsDialogsSpeakTheInterfacesLanguage) {
  struct Case {
    const char* locale;
    const char* oneProblem;
    const char* twoPassed;
  };
  // One warning gives the singular in both languages. Two passed checks take the Russian form used
  // for 2 to 4, which differs from the form for 5.
  const Case cases[] = {
      {"en", "1 problem found that may affect use", "2 checks passed"},
      {"ru", "Найдена 1 проблема, которая может мешать работе", "2 проверки пройдены"},
  };
  facts = shownFacts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // The catalogue is loaded before the page is opened, so the page builds its texts in that
    // language. The parsed locale is dereferenced unchecked, so the table may hold only names that
    // the parser accepts.
    loadMessageCatalog(*parseLocaleSetting(QString::fromLatin1(c.locale)));
    open();
    // Leaves out the three Chinese strings that this test itself supplies: the two defaults of
    // row() and the label of the DNS card. The rest is returned as one text, so a failure prints
    // the strings that were left.
    const auto ownChinese = [&] {
      QStringList left;
      for (const QString& t : chineseTexts(page))
        if (t != QStringLiteral("项") && t != QStringLiteral("说明") && t != QStringLiteral("使用系统 DNS")) left << t;
      return left.join(u'\n').toStdString();
    };
    EXPECT_EQ(ownChinese(), "") << "idle";
    page->startDiagnosis();
    // The step name is shown as the port gives it, so it has no Chinese here; otherwise the
    // running check would find text that is not the page's own.
    progress({3, 14, QStringLiteral("DNS")});
    EXPECT_EQ(ownChinese(), "") << "running";
    run.complete(reportOf({row("dns", DiagnosticStatus::passed), row("node", DiagnosticStatus::passed),
                           row("system_proxy", DiagnosticStatus::warning), row("time", DiagnosticStatus::skipped)}));
    settleEvents();
    EXPECT_EQ(text("diagnosisSummaryTitle"), QString::fromUtf8(c.oneProblem));
    bool passedTitle = false;
    for (QLabel* l : widget("diagnosisPassed")->findChildren<QLabel*>())
      passedTitle = passedTitle || l->text() == QString::fromUtf8(c.twoPassed);
    EXPECT_TRUE(passedTitle);
    EXPECT_EQ(ownChinese(), "") << "report";
    button("diagnosisLineStart")->click();
    settleEvents();
    EXPECT_EQ(ownChinese(), "") << "line check running";
    lineChecks.last().fail(std::make_exception_ptr(std::runtime_error("boom")));
    settleEvents();
    EXPECT_EQ(ownChinese(), "") << "line check unavailable";
    // The page goes before the dialogs are opened, and the next locale starts with a new one.
    delete page.data();

    for (bool signedIn : {true, false}) {
      auto asking = showSendConfirmDialog(window.get(), signedIn);
      settleEvents();
      ASSERT_TRUE(topDialog(window.get()));
      // The dialog is searched without a filter, because all its texts are its own.
      EXPECT_EQ(chineseTexts(topDialog(window.get())).join(u'\n').toStdString(), "") << signedIn;
      topDialog(window.get())->closeRoute();
      settleEvents();
    }
    auto number = showLogNumberDialog(window.get(), QStringLiteral("LOG-9"), {}, {});
    settleEvents();
    EXPECT_EQ(chineseTexts(topDialog(window.get())).join(u'\n').toStdString(), "");
    topDialog(window.get())->closeRoute();
    settleEvents();
    // The line name appears in the dialog as given, so it is kept free of Chinese.
    auto switching = showLineSwitchDialog(window.get(), QStringLiteral("JP-2"));
    settleEvents();
    EXPECT_EQ(chineseTexts(topDialog(window.get())).join(u'\n').toStdString(), "");
    topDialog(window.get())->closeRoute();
    settleEvents();
  }
}

// The checks' own findings on the page: each text in the interface's
// language from the catalogue, while the report that goes to support keeps
// the Chinese texts whatever the language.
TEST_F(NetworkDiagnosisPageTest, FindingsShowTheCatalogueTextsAndSupportKeepsTheChinese) {
  struct Texts {
    const char* title;
    const char* detail;
    const char* advice;  // "" for none
    const char* action;  // "" for none
  };
  struct Row {
    const char* id;
    Texts zh;
    Texts en;
  };
  // The order matters: the support check at the end compares row i of this table with item i of
  // the report, so the findings below have to be made in the same order.
  const Row problems[] = {
      {"tun_mode",
       {"TUN 模式未能正常启用", "您已开启 TUN 模式，但实际未能生效，已自动回退到普通代理模式",
        "请尝试以管理员身份运行应用，或检查安全软件是否阻止了虚拟网卡", ""},
       {"TUN mode did not start properly",
        "You turned TUN mode on, but it did not take effect; the app fell back to the normal proxy mode",
        "Try running the app as administrator, or check whether security software blocks the virtual network card", ""}},
      {"time_drift",
       {"系统时间偏差较大", "您的设备时间与标准时间相差约 5 分钟", "请在系统设置中开启自动同步时间，校正后重试", ""},
       {"The system time is far off", "Your device's time is about 5 minutes off the standard time",
        "Turn on automatic time in the system settings and try again once it is correct", ""}},
      {"core_errors",
       {"核心运行日志中存在错误", "最近 60 秒内发现 2 条错误 (端口占用)",
        "代理端口可能被其他程序占用，请尝试在「设置 → 高级设置 → 基本配置 → 端口」中更换端口", ""},
       {"The core's log holds errors", "2 errors in the last 60 seconds (port in use)",
        "Another program may hold the proxy port; try another port in \"Settings → Advanced → Basic configuration → Port\"", ""}},
      {"env_core_integrity",
       {"核心组件缺失", "安装目录中未找到 QuorvexCore。该应用无法建立连接。",
        "可能被安全软件隔离。请把安装目录加入白名单后重新安装应用。", "前往下载"},
       {"A core component is missing", "QuorvexCore was not found in the installation folder. The app cannot connect.",
        "Security software may have quarantined it. Add the installation folder to its allow list and reinstall the app.",
        "Go to download"}},
  };
  struct Folded {
    const char* zh;
    const char* en;
  };
  // A fold row joins the finding's title and detail into one text with a middle dot between them.
  const Folded passed{"网络连接 · 有线网络 + 移动数据", "Network connection · Wired network + Mobile data"};
  const Folded skipped{"系统时间 · 暂无服务器时间参考数据", "System time · No server time reference yet"};

  for (const char* locale : {"en", "zh_CN"}) {
    SCOPED_TRACE(locale);
    const bool english = QLatin1String(locale) == QLatin1String("en");
    loadMessageCatalog(*parseLocaleSetting(QString::fromLatin1(locale)));
    // The findings are made in the language now loaded, as a run makes them.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The entries are 5 and 3 seconds older than now, both inside the 60-second window, which
    // gives the count of 2 in the expected text. The same now goes to the finding, so a slow test
    // does not change their age.
    const QList<Log> logs{Log{LogLevel::error, QStringLiteral("listen: bind: address already in use"), logEntryTime(now - 5'000)},
                          Log{LogLevel::error, QStringLiteral("bindaddr 7890 taken"), logEntryTime(now - 3'000)}};
    int downloads = 0;
    const QList<DiagnosticFinding> items{
        tunModeFinding(false),
        timeDriftFinding(TimeReference{300'000, now}, now),
        coreErrorFinding(logs, now),
        coreIntegrityFinding({}, CorePresenceObservation::allMissing, [&downloads] { ++downloads; })->finding,
        networkTypeFinding({QStringLiteral("ethernet"), QStringLiteral("mobile")}),
    };
    // Without a server time there is nothing to compare with, so the finding is skipped. It goes
    // to the page but stays out of items, which is what is sent to support below.
    const DiagnosticFinding skippedRow = timeDriftFinding(TimeReference{}, now);
    open();
    showReport(reportOf(items + QList<DiagnosticFinding>{skippedRow}));

    for (const Row& row : problems) {
      SCOPED_TRACE(row.id);
      const Texts& want = english ? row.en : row.zh;
      QWidget* card = nullptr;
      // Cards are found by the id stored on them, so this check does not depend on their order on
      // the page.
      for (QWidget* c : page->findChildren<QWidget*>(QStringLiteral("diagnosisFinding")))
        if (c->property("findingId").toString() == QString::fromLatin1(row.id)) card = c;
      ASSERT_NE(card, nullptr);
      auto label = [card](const char* name) {
        QLabel* l = card->findChild<QLabel*>(QString::fromLatin1(name));
        // A missing label reads as an empty text, which is also how the table writes "none".
        return l ? l->text() : QString();
      };
      EXPECT_EQ(label("diagnosisFindingTitle"), QString::fromUtf8(want.title));
      EXPECT_EQ(label("diagnosisFindingDetail"), QString::fromUtf8(want.detail));
      EXPECT_EQ(label("diagnosisFindingAdvice"), QString::fromUtf8(want.advice));
      QPushButton* act = card->findChild<QPushButton*>(QStringLiteral("diagnosisFindingAction"));
      EXPECT_EQ(act ? act->text() : QString(), QString::fromUtf8(want.action));
    }
    // The passed and skipped folds, opened.
    for (const char* fold : {"diagnosisPassed", "diagnosisSkipped"}) {
      QWidget* card = widget(fold);
      ASSERT_NE(card, nullptr) << fold;
      // The rows are read after the toggle is pressed, since a fold shows them once it is open.
      QAbstractButton* toggle = card->findChild<QAbstractButton*>();
      ASSERT_NE(toggle, nullptr) << fold;
      toggle->click();
      settleEvents();
    }
    QStringList folded;
    for (QLabel* l : page->findChildren<QLabel*>(QStringLiteral("diagnosisFoldRow"))) folded << l->text();
    EXPECT_TRUE(folded.contains(QString::fromUtf8(english ? passed.en : passed.zh))) << folded.join(u'\n').toStdString();
    EXPECT_TRUE(folded.contains(QString::fromUtf8(english ? skipped.en : skipped.zh))) << folded.join(u'\n').toStdString();
    // The findings' texts count here too, because they were made in the loaded language; only the
    // label of the DNS card, supplied by the test, is left out.
    if (english) {
      QStringList left;
      for (const QString& t : chineseTexts(page))
        if (t != QStringLiteral("使用系统 DNS")) left << t;
      EXPECT_EQ(left.join(u'\n').toStdString(), "");
    }

    // The action is the finding's own.
    for (QPushButton* b : page->findChildren<QPushButton*>(QStringLiteral("diagnosisFindingAction"))) b->click();
    EXPECT_EQ(downloads, 1);

    // Sent to support: the report's rows in Chinese, in either language.
    std::optional<DiagnosticReport> sent;
    // A second page is built directly, because open() would use the unchanged ports. The new send
    // port stores the report and finishes at once, so no Completer is needed for it.
    NetworkDiagnosisPorts sending = ports();
    delete page.data();
    sending.sendToSupport = [&sent](DiagnosticReport r, QPointer<QWidget>) -> QCoro::Task<std::optional<QString>> {
      sent = std::move(r);
      co_return QStringLiteral("LOG-1");
    };
    page = new NetworkDiagnosisPage(sending, window.get());
    page->show();
    showReport(reportOf(items));
    page->sendToSupport();
    settleEvents();
    ASSERT_TRUE(sent);
    const nlohmann::ordered_json body = sent->toJson();
    // Four problems and the passed network finding make five items.
    ASSERT_EQ(body["items"].size(), std::size(problems) + 1);
    for (size_t i = 0; i < std::size(problems); ++i) {
      SCOPED_TRACE(problems[i].id);
      const nlohmann::ordered_json& item = body["items"][i];
      EXPECT_EQ(item["id"], problems[i].id);
      EXPECT_EQ(item["title"], problems[i].zh.title);
      EXPECT_EQ(item["detail"], problems[i].zh.detail);
      EXPECT_EQ(item["suggestion"], problems[i].zh.advice);
      // The whole body is searched, so the English button label must not appear in any field, even
      // when the findings were made in English.
      EXPECT_EQ(body.dump().find("Go to download"), std::string::npos);
    }
    // Index 4 is the network finding, the last one in items. Its detail is stored without the
    // title that the fold row puts in front.
    EXPECT_EQ(body["items"][4]["detail"], "有线网络 + 移动数据");
    delete page.data();
  }
}

}  // namespace
}  // namespace quorvex::test
