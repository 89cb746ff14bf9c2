// The recovery dialog over a real window, fed by a hand-driven recovery
// state on a fake clock: its forms per snapshot and reason, the hard cap by
// streak and by age, the hint with its fix, the advice's actions and the
// dialog closing itself.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "foundation/app_context.h"
#include "foundation/async/shared_task.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "diagnostics/recovery/client_diagnostic_text.h"
#include "screens/diagnostics/core_recovery_dialog.h"
#include "support/dialog_probe.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/screen_harness.h"
#include "ui_common/dialogs/dialog_route.h"

namespace quorvex::test {
namespace {

template <class T>
QCoro::Task<T> awaitShared(SharedTask<T> task) {
  co_return co_await task;
}

class CoreRecoveryDialogTest;

// The recovery as the test drives it: the fixture's fields, read and
// recorded.
class RecoveryStandIn : public CoreRecoveryPrompt {
 public:
  explicit RecoveryStandIn(CoreRecoveryDialogTest& test) : test_(test) {}
  CoreRecoveryUiSnapshot snapshot() const override;
  std::shared_ptr<void> watchSnapshot(std::function<void()> changed) override;
  std::shared_ptr<void> listenOutcomes(std::function<void(RecoveryOutcome)> listener) override;
  int manualFailureStreak() const override;
  std::optional<qint64> episodeStartedAt() const override;
  const std::optional<StartupFailureAnalysis>& advice() const override;
  bool hardCapSurfaced() const override;
  void markHardCapSurfaced() override;
  QCoro::Task<> userManualRetry(bool bypassCooldown) override;
  QCoro::Task<> cancelRecovery() override;

 private:
  CoreRecoveryDialogTest& test_;
};

class CoreRecoveryDialogTest : public ::testing::Test, public ScreenHarness {
 protected:
  friend class RecoveryStandIn;
  void SetUp() override { installScreen(context, "zh_CN", true); }
  void TearDown() override {
    for (DialogRoute* route : DialogRoute::openRoutes(window.get())) route->closeRoute();
    settleEvents();
    uninstallScreen(context);
  }

  RecoveryDialogPorts ports() {
    RecoveryDialogPorts p;
    p.diagnose = [this]() -> QCoro::Task<std::optional<RecoveryProblem>> {
      ++diagnoses;
      co_return found;
    };
    p.securitySoftware = [] { return std::optional<QString>(); };
    p.fixProxy = [this] { return awaitShared(fix.task()); };
    p.diagnosticText = [] { return QStringLiteral("客户端诊断信息（请发送给客服）"); };
    p.copyText = [this](QString text) {
      copied << text;
      return true;
    };
    p.contactSupport = [this] { ++contacts; };
    p.exitApp = [this] { ++exits; };
    p.relaunchApp = [this] { ++relaunches; };
    p.installDir = [] { return QStringLiteral("/opt/quorvex"); };
    p.openFolder = [this](QString path) { opened << path; };
    p.notice = [this](QString text, int) { notices << text; };
    return p;
  }

  void open() {
    closed = false;
    [](QPointer<QWidget> host, CoreRecoveryPrompt* recovery, RecoveryDialogPorts ports, bool* done) -> QCoro::Task<> {
      co_await showCoreRecoveryDialog(host, recovery, std::move(ports));
      *done = true;
    }(window.get(), &recovery, ports(), &closed);
    settleEvents();
  }
  void publish(CoreRecoveryUiState state, std::optional<StartupFailureReason> reason = std::nullopt) {
    snapshot = {state, reason};
    if (onSnapshot) onSnapshot();
    settleEvents();
  }
  CoreRecoveryDialog* dialog() const {
    DialogRoute* route = topDialog(window.get());
    auto* found = route ? route->findChild<QWidget*>(QStringLiteral("coreRecoveryDialog")) : nullptr;
    return static_cast<CoreRecoveryDialog*>(found);
  }
  QString label(const char* name) const {
    DialogRoute* route = topDialog(window.get());
    if (!route) return {};
    for (QLabel* l : route->findChildren<QLabel*>(QString::fromLatin1(name)))
      if (l->isVisibleTo(route)) return l->text();
    return {};
  }
  QStringList buttons() const {
    QStringList out;
    DialogRoute* route = topDialog(window.get());
    if (!route) return out;
    if (auto* row = route->findChild<QWidget*>(QStringLiteral("recoveryActions")))
      for (QPushButton* b : row->findChildren<QPushButton*>())
        if (b->isVisibleTo(route)) out << b->text();
    return out;
  }

  AppContext context;
  RecoveryStandIn recovery{*this};
  CoreRecoveryUiSnapshot snapshot{CoreRecoveryUiState::failed, StartupFailureReason::coreDisconnected};
  std::function<void()> onSnapshot;
  std::function<void(RecoveryOutcome)> onOutcome;
  int streak = 0;
  std::optional<qint64> episode;
  std::optional<StartupFailureAnalysis> advice;
  bool surfaced = false;
  std::optional<RecoveryProblem> found;
  Completer<RecoveryFixOutcome> fix;
  QList<bool> retries;
  QStringList copied, notices, opened;
  int diagnoses = 0, cancels = 0, contacts = 0, exits = 0, relaunches = 0;
  bool closed = false;
};

CoreRecoveryUiSnapshot RecoveryStandIn::snapshot() const { return test_.snapshot; }
std::shared_ptr<void> RecoveryStandIn::watchSnapshot(std::function<void()> changed) {
  test_.onSnapshot = std::move(changed);
  return std::make_shared<int>(0);
}
std::shared_ptr<void> RecoveryStandIn::listenOutcomes(std::function<void(RecoveryOutcome)> listener) {
  test_.onOutcome = std::move(listener);
  return std::make_shared<int>(0);
}
int RecoveryStandIn::manualFailureStreak() const { return test_.streak; }
std::optional<qint64> RecoveryStandIn::episodeStartedAt() const { return test_.episode; }
const std::optional<StartupFailureAnalysis>& RecoveryStandIn::advice() const { return test_.advice; }
bool RecoveryStandIn::hardCapSurfaced() const { return test_.surfaced; }
void RecoveryStandIn::markHardCapSurfaced() { test_.surfaced = true; }
QCoro::Task<> RecoveryStandIn::userManualRetry(bool bypassCooldown) {
  test_.retries << bypassCooldown;
  co_return;
}
QCoro::Task<> RecoveryStandIn::cancelRecovery() {
  ++test_.cancels;
  co_return;
}

TEST_F(CoreRecoveryDialogTest, ARecoveringDialogClosesOnSuccessAndOnIdle) {
  snapshot = {CoreRecoveryUiState::recovering, StartupFailureReason::coreDisconnected};
  open();
  ASSERT_TRUE(dialog());
  EXPECT_EQ(dialog()->form(), "recovering");
  EXPECT_EQ(buttons(), (QStringList{"取消恢复", "立即手动重试"}));
  onOutcome(RecoveryOutcome::success);
  EXPECT_TRUE(eventually([&] { return closed; }));

  open();
  publish(CoreRecoveryUiState::idle);
  EXPECT_TRUE(eventually([&] { return closed; }));

  // A silent reset is not the dialog's to answer.
  snapshot = {CoreRecoveryUiState::recovering, StartupFailureReason::coreDisconnected};
  open();
  onOutcome(RecoveryOutcome::silentReset);
  settleEvents();
  EXPECT_FALSE(closed);
  ASSERT_TRUE(dialogButton(window.get(), "取消恢复"));
  dialogButton(window.get(), "取消恢复")->click();
  EXPECT_TRUE(eventually([&] { return closed && cancels == 1; }));
}

TEST_F(CoreRecoveryDialogTest, FailureTextsPerReasonBeforeAndAtTheHardCap) {
  using R = std::optional<StartupFailureReason>;
  struct Case {
    R reason;
    const char* title;
    const char* capTitle;
  };
  const Case cases[] = {
      {std::nullopt, "连接遇到问题", "连接持续失败"},
      {StartupFailureReason::coreDisconnected, "连接遇到问题", "连接持续失败"},
      {StartupFailureReason::startupIpcTimeout, "连接迟迟没有完成", "连接持续无响应"},
      {StartupFailureReason::helperSlotNotSafelyFree, "核心启动位暂未释放", "核心启动位仍未释放"},
      {StartupFailureReason::retryFailed, "连接异常断开", "连接反复异常"},
  };
  for (const Case& c : cases) {
    snapshot = {CoreRecoveryUiState::failed, c.reason};
    streak = 0;
    open();
    EXPECT_EQ(label("recoveryTitle"), c.title);
    EXPECT_EQ(buttons(), (QStringList{"关闭", "关闭并重新打开本软件", "联系客服", "再次尝试"}));
    dialogButton(window.get(), "关闭")->click();
    ASSERT_TRUE(eventually([&] { return closed; }));
    streak = 4;
    open();
    EXPECT_EQ(label("recoveryTitle"), c.capTitle);
    EXPECT_EQ(buttons(), (QStringList{"关闭", "继续重试", "联系客服", "复制诊断信息", "立即重启应用"}));
    dialogButton(window.get(), "关闭")->click();
    ASSERT_TRUE(eventually([&] { return closed; }));
  }
}

TEST_F(CoreRecoveryDialogTest, TheFourthFailedManualRetryReachesTheHardCapOnceAndCopiesOnlyWhenAsked) {
  streak = 3;
  open();
  EXPECT_EQ(dialog()->form(), "failed");
  LogCapture logs;
  streak = 4;
  publish(CoreRecoveryUiState::recovering, StartupFailureReason::coreDisconnected);
  publish(CoreRecoveryUiState::failed, StartupFailureReason::coreDisconnected);
  EXPECT_EQ(dialog()->form(), "hardCap");
  EXPECT_TRUE(logs.contains("[recovery] hard-cap surfaced (streak=4, episodeMin≈?) — restart-forward terminal shown"));
  EXPECT_TRUE(copied.isEmpty()) << "the clipboard is not taken unasked";
  streak = 5;
  publish(CoreRecoveryUiState::recovering, StartupFailureReason::coreDisconnected);
  publish(CoreRecoveryUiState::failed, StartupFailureReason::coreDisconnected);
  EXPECT_EQ(logs.count("hard-cap surfaced"), 1) << "once per episode";
  dialogButton(window.get(), "复制诊断信息")->click();
  EXPECT_EQ(copied, QStringList{"客户端诊断信息（请发送给客服）"});
  EXPECT_EQ(notices, QStringList{"诊断信息已复制到剪贴板"});
  dialogButton(window.get(), "立即重启应用")->click();
  EXPECT_EQ(relaunches, 1);
}

TEST_F(CoreRecoveryDialogTest, AFailureOfFourteenMinutesReachesTheHardCapAMinuteLater) {
  streak = 1;
  episode = clock->nowMs() - 14 * 60 * 1000;
  open();
  EXPECT_EQ(dialog()->form(), "failed");
  clock->advance(std::chrono::seconds(50));
  settleEvents();
  EXPECT_EQ(dialog()->form(), "failed");
  EXPECT_EQ(label("recoveryTitle"), "连接遇到问题");
  clock->advance(std::chrono::seconds(15));
  settleEvents();
  EXPECT_EQ(label("recoveryTitle"), "连接持续失败") << "without any user action";
  EXPECT_TRUE(surfaced);
}

TEST_F(CoreRecoveryDialogTest, AResidualProxyOffersItsFixWhichIsNotOfferedWhileItRuns) {
  streak = 2;
  found = RecoveryProblem::systemProxyResidual;
  open();
  EXPECT_EQ(diagnoses, 1);
  ASSERT_TRUE(dialogButton(window.get(), "撤销代理占用"));
  dialogButton(window.get(), "撤销代理占用")->click();
  settleEvents();
  EXPECT_TRUE(dialog()->fixBusy());
  EXPECT_FALSE(dialogButton(window.get(), "撤销代理占用"));
  fix.complete(RecoveryFixOutcome::notNeeded);
  settleEvents();
  EXPECT_FALSE(dialog()->diagnosis()) << "the hint goes";
  EXPECT_TRUE(label("recoveryHintText").isEmpty());

  // Released: the dialog closes and retries past the cool-down.
  dialogButton(window.get(), "关闭")->click();
  ASSERT_TRUE(eventually([&] { return closed; }));
  fix = Completer<RecoveryFixOutcome>();
  open();
  dialogButton(window.get(), "撤销代理占用")->click();
  fix.complete(RecoveryFixOutcome::applied);
  EXPECT_TRUE(eventually([&] { return closed; }));
  EXPECT_EQ(retries, QList<bool>{true});
}

TEST_F(CoreRecoveryDialogTest, HintPerFinding) {
  struct Case {
    int streak;
    std::optional<RecoveryProblem> problem;
    const char* starts;
  };
  const Case cases[] = {
      {1, RecoveryProblem::systemProxyResidual, ""},  // too early to ask
      {2, RecoveryProblem::systemProxyCoexisting, "系统代理当前不是由我们写入的"},
      {2, RecoveryProblem::port7890Occupied, ""},
      {2, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    streak = c.streak;
    found = c.problem;
    open();
    const QString hint = label("recoveryHintText");
    if (*c.starts) {
      EXPECT_TRUE(hint.startsWith(QString::fromUtf8(c.starts))) << hint.toStdString();
    } else {
      EXPECT_TRUE(hint.isEmpty()) << hint.toStdString();
    }
    dialogButton(window.get(), "关闭")->click();
    ASSERT_TRUE(eventually([&] { return closed; }));
  }
}

TEST_F(CoreRecoveryDialogTest, AnAdviceShowsItsActionsInOrderAndNoHint) {
  StartupFailureAnalysis a;
  a.title = QStringLiteral("核心组件缺失");
  a.actions = {startupFailureAction(StartupFailureActionKind::openInstallFolder),
               startupFailureAction(StartupFailureActionKind::contactSupport)};
  advice = a;
  streak = 2;
  found = RecoveryProblem::systemProxyResidual;
  open();
  EXPECT_EQ(dialog()->form(), "advice");
  EXPECT_EQ(diagnoses, 0);
  const QStringList shown = buttons();
  ASSERT_EQ(shown.size(), 4);
  EXPECT_EQ(shown[0], a.actions[0].label);
  EXPECT_EQ(shown[1], a.actions[1].label);
  EXPECT_EQ(shown.mid(2), (QStringList{"关闭并重新打开本软件", "关闭"}));
  EXPECT_EQ(dialogButton(window.get(), a.actions[1].label)->property("kind").toString(), "filled");
  dialogButton(window.get(), a.actions[0].label)->click();
  EXPECT_EQ(opened, QStringList{"/opt/quorvex"});
  dialogButton(window.get(), a.actions[1].label)->click();
  EXPECT_EQ(contacts, 1);
}

// Every form in English and Russian: nothing of the dialog's own is left
// in Chinese (the copied diagnostic text is for support and stays so).
TEST_F(CoreRecoveryDialogTest, EveryFormSpeaksTheInterfacesLanguage) {
  struct Form {
    const char* name;
    CoreRecoveryUiState state;
    int streak;
    std::optional<RecoveryProblem> problem;
    bool advised;
  };
  const Form forms[] = {
      {"recovering", CoreRecoveryUiState::recovering, 0, std::nullopt, false},
      {"failed with the residual proxy's fix", CoreRecoveryUiState::failed, 2, RecoveryProblem::systemProxyResidual, false},
      {"failed beside another proxy", CoreRecoveryUiState::failed, 2, RecoveryProblem::systemProxyCoexisting, false},
      {"hard cap", CoreRecoveryUiState::failed, 4, std::nullopt, false},
      {"advice", CoreRecoveryUiState::failed, 0, std::nullopt, true},
  };
  for (const char* locale : {"en", "ru"}) {
    loadMessageCatalog(*parseLocaleSetting(QString::fromLatin1(locale)));
    for (const Form& f : forms) {
      SCOPED_TRACE(std::string(locale) + " " + f.name);
      snapshot = {f.state, StartupFailureReason::helperSlotNotSafelyFree};
      streak = f.streak;
      found = f.problem;
      advice.reset();
      if (f.advised) {
        StartupFailureAnalysis a;
        a.title = localizedMessage("The core program cannot be found", "startupCoreMissingTitle");
        a.actions = {startupFailureAction(StartupFailureActionKind::openInstallFolder)};
        advice = a;
      }
      open();
      DialogRoute* route = topDialog(window.get());
      ASSERT_TRUE(route);
      EXPECT_TRUE(eventually([&] { return f.problem ? diagnoses > 0 && !label("recoveryHintText").isEmpty() : true; }));
      const QStringList chinese = chineseTexts(route);
      EXPECT_TRUE(chinese.isEmpty()) << chinese.join(u'\n').toStdString();
      route->closeRoute();
      ASSERT_TRUE(eventually([&] { return closed; }));
    }
  }
}

TEST(ClientDiagnosticTextTest, SkipsWhatCouldNotBeRead) {
  ClientDiagnosticFacts facts;
  facts.version = QStringLiteral("1.2.0+7");
  facts.recoveryState = QStringLiteral("failed");
  facts.manualFailureStreak = 4;
  EXPECT_EQ(buildClientDiagnosticText(facts),
            "客户端诊断信息（请发送给客服）\n-----------------------------\n品牌: Quorvex\n版本: 1.2.0+7\n"
            "恢复状态: failed\n手动重试连续失败: 4");
}

}  // namespace
}  // namespace quorvex::test
