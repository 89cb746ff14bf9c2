// The failover diagnostics page over a real manager on a fake clock: the
// status headline per state, the events list, the group panels, the
// developer unlock and the local switch's failed save.
#include "screens/lines/failover_diagnostics_page.h"

#include <gtest/gtest.h>

#include "foundation/app_context.h"
#include "foundation/async/shared_task.h"
#include "lines/smart_selection.h"
#include "support/dialog_probe.h"
#include "support/screen_harness.h"
#include "ui_common/rows/switch_control.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// The manager gets empty ports, so the tests drive the page by setting the manager's status,
// events and group states directly.
class FailoverPageTest : public ::testing::Test, public ScreenHarness {
 protected:
  void SetUp() override {
    installScreen(context, "zh_CN", true);
    manager = std::make_unique<RegionFailoverManager>(*clock, RegionFailoverPorts{});
  }
  void TearDown() override {
    // The page goes first because it was built on references to the manager and the clock; the
    // screen is taken down last.
    page.reset();
    manager.reset();
    uninstallScreen(context);
  }
  // The page is created on demand so that a test can hand in its own ports. Events are settled
  // before returning, so the checks see a page that has been laid out and loaded.
  void open(FailoverDiagnosticsPorts ports = {}) {
    page = std::make_unique<FailoverDiagnosticsPage>(*manager, smart, *clock, std::move(ports));
    page->resize(700, 900);
    page->show();
    settleEvents();
  }

  AppContext context;
  std::unique_ptr<RegionFailoverManager> manager;
  SmartSelectionManager smart;
  std::unique_ptr<FailoverDiagnosticsPage> page;
};

TEST_F(FailoverPageTest, TheHeadlineAndAdviceFollowTheStatus) {
  struct Case {
    const char* what;
    FailoverStatus status;
    const char* headline;
    const char* advice;
  };
  FailoverStatus active;
  active.active = true;
  active.policyRevision = 4;
  FailoverStatus kill;
  kill.killSwitch = true;
  kill.policyRevision = 4;
  kill.reason = QStringLiteral("管理员已暂停自动切换 (kill_switch)");
  // Copied from the kill switch status and then changed in one flag, so revision 4 and the reason
  // stay the same and the flag alone accounts for the different advice.
  FailoverStatus pause = kill;
  pause.killSwitch = false;
  pause.globalPause = true;
  FailoverStatus old = kill;
  old.killSwitch = false;
  old.readOnly = true;
  FailoverStatus loading;  // revision 0, never fetched, the starting reason
  // Differs from loading by its revision: 0 means no policy has arrived yet, while 4 with active
  // false means the policy is there but nothing runs.
  FailoverStatus stopped;
  stopped.policyRevision = 4;
  stopped.reason = QStringLiteral("VPN 未启动");
  // Still active, which shows that policyOff wins over the running headline.
  FailoverStatus off = active;
  off.policyOff = true;
  const Case cases[] = {
      {"running, the service's policy watches no line", off, "服务策略未开启", ""},
      {"active", active, "运行中", ""},
      {"kill switch", kill, "已暂停（需注意）", "建议：这是服务方运维侧的统一暂停，请等运维解除。本机无需操作。"},
      {"pause", pause, "已暂停（需注意）", "建议：同上，运维端正在临时停掉常驻探测。本机无需操作。"},
      {"read only", old, "已暂停（需注意）", "建议：请在「账户」页点「检查更新」升级到最新客户端版本。"},
      {"loading", loading, "正在加载策略…", ""},
      {"stopped", stopped, "未运行", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FailoverHeadline head = failoverHeadline(c.status);
    EXPECT_EQ(head.headline, QString::fromUtf8(c.headline));
    EXPECT_EQ(head.advice, QString::fromUtf8(c.advice));
    // The reason is expected once a policy has been fetched and switching is not active. The
    // loading case, at revision 0, and the active ones are left out.
    if (!c.status.active && c.status.policyRevision > 0) {
      EXPECT_EQ(head.detail, QStringLiteral("原因：") + c.status.reason);
    }
  }
  open();
  EXPECT_EQ(page->headlineText(), QStringLiteral("正在加载策略…"));
  // No settling is needed: setting the status updates the headline before set returns.
  manager->status.set(kill);
  EXPECT_EQ(page->headlineText(), QStringLiteral("已暂停（需注意）")) << "the card follows the status";
}

TEST_F(FailoverPageTest, TheEventsShowTheNewestTwentyAndCountTheRest) {
  QList<FailoverEvent> events;
  // Time stamps rise with the index, yet the first entry is expected on the first line: the lines
  // follow the list's order and are not sorted by time here.
  for (int i = 0; i < 25; ++i) events.append({QStringLiteral("probe_result"), 1700000000000 + i, Json::object()});
  events.first().fields = Json{{"line_id", 7}};
  const QStringList lines = failoverEventLines(events);
  // 25 events give 20 lines plus one that counts the remaining 25 - 20 = 5.
  ASSERT_EQ(lines.size(), 21);
  EXPECT_TRUE(lines.first().endsWith(QStringLiteral("  probe_result  {\"line_id\":7}")));
  EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral("  probe_result"))) << "no fields, no trailing part";
  EXPECT_EQ(lines.last(), QStringLiteral("… 还有 5 条历史事件，需要查看请上传日志给客服。"));
  EXPECT_EQ(failoverEventLines({}), QStringList{"暂无事件。"});
  open();
  EXPECT_EQ(page->eventTexts(), QStringList{"暂无事件。"});
  // Repainted at most once a second.
  clock->advance(1s);
  // The clock has moved a full second since the page opened, so this change is not held back by
  // the first paint.
  manager->recentFailoverEvents.set(events);
  EXPECT_EQ(page->eventTexts().size(), 21) << "the first change paints at once";
  // Falls in the same second as the last paint, so the 21 old lines stay until the clock moves on.
  manager->recentFailoverEvents.set({});
  EXPECT_EQ(page->eventTexts().size(), 21) << "the next waits";
  clock->advance(1s);
  // The held change is painted when the second is over, with no further change to trigger it.
  EXPECT_EQ(page->eventTexts(), QStringList{"暂无事件。"});
}

TEST_F(FailoverPageTest, GroupPanelsPerPhase) {
  open();
  EXPECT_EQ(page->groupPanelTexts(), QStringList{}) << "the empty text stands in their place";
  GroupFailoverSnapshot failed;
  failed.homeLine = QStringLiteral("香港 01");
  failed.currentTarget = QStringLiteral("日本 02");
  failed.phase = FailoverPhase::failedOver;
  // Two switch times are counted as 2 in the panel; their values do not appear in it.
  failed.failoverTimesMs = {1, 2};
  GroupFailoverSnapshot verifying;
  // No target and no switch times: such a panel is the name and the phase, with no button.
  verifying.phase = FailoverPhase::verifying;
  // The phase is left at its default, which the panel shows as normal, because a change of entry
  // is separate from a change of line. Index 2 of 3 replicas reads as backup #2, and the three
  // times count as 3 switches.
  GroupFailoverSnapshot onBackupEntry;
  onBackupEntry.entryReplicaCount = 3;
  onBackupEntry.entryIndex = 2;
  onBackupEntry.entrySwitchTimesMs = {5, 6, 7};
  manager->groupStatesView.set({{QStringLiteral("A 节点选择"), failed},
                                {QStringLiteral("B 自动"), verifying},
                                {QStringLiteral("C 备用"), onBackupEntry}});
  const QStringList panels = page->groupPanelTexts();
  ASSERT_EQ(panels.size(), 3);
  EXPECT_EQ(panels.at(0), QStringLiteral("A 节点选择 | 已切换 | 当前路由到：日本 02 | 24h 内线路已切换： 2 次 | [立即切回原线路]"));
  EXPECT_EQ(panels.at(1), QStringLiteral("B 自动 | 验证中"));
  EXPECT_EQ(panels.at(2), QStringLiteral(
      "C 备用 | 正常 | 当前入口：备用 #2 (已自动切换 / 共 3 个) | 24h 内入口已切换： 3 次 | [切回主入口]"));
}

TEST_F(FailoverPageTest, FiveTapsWithinFiveSecondsUnlockTheDeveloperSectionOnce) {
  open();
  for (int i = 0; i < 4; ++i) page->tapSmartIcon();
  // One millisecond past the window counted from the first tap, so the fifth tap cannot complete
  // that run.
  clock->advance(5001ms);
  page->tapSmartIcon();
  EXPECT_FALSE(page->developerSectionShown()) << "a slow fifth tap starts a new count";
  // The slow tap counted as the first of a new run, so four more make 1 + 4 = 5 and unlock the
  // section.
  for (int i = 0; i < 4; ++i) page->tapSmartIcon();
  EXPECT_TRUE(page->developerSectionShown());
  EXPECT_EQ(toastTexts(), QStringList{"已解锁实验入口（沉睡中，开了也无效）"});
  // A full further run of five taps, which would bring a second toast if the unlock were repeated.
  for (int i = 0; i < 5; ++i) page->tapSmartIcon();
  EXPECT_EQ(toastTexts().size(), 1) << "once";
}

TEST_F(FailoverPageTest, AFailedSaveOfTheLocalSwitchPutsItBack) {
  FailoverDiagnosticsPorts ports;
  // An empty optional stands for a choice that was never stored, which is different from a stored
  // false.
  ports.storedUserToggle = [] { return std::optional<bool>(); };
  ports.saveUserToggle = [](bool) -> QCoro::Task<bool> { co_return false; };
  open(std::move(ports));
  EXPECT_TRUE(page->localSwitch()->isChecked()) << "missing means on";
  // Turns the switch off and starts the save, which the port answers with false.
  page->localSwitch()->click();
  settleEvents();
  EXPECT_TRUE(page->localSwitch()->isChecked());
  // The toast proves that the save was tried; a switch that had ignored the click would also be
  // checked at this point.
  EXPECT_EQ(toastTexts(), QStringList{"开关未能保存，已恢复原状"});
}

}  // namespace
}  // namespace quorvex::test
