// The store-app loopback row as this client carries it: the platform's
// answers, one fix at a time, failures told and the status read again.
#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>

#include "foundation/async/shared_task.h"
#include "screens/settings/uwp_compat_row.h"
#include "settings_fixture.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "ui_common/toast/message_bar.h"

namespace quorvex::test {
namespace {

// Places the row with a message bar in the window and feeds it through two ports, probe for the
// status and fix for the repair. Placing it starts the first probe; a tap starts a fix, whose
// outcome or exception ends up in the bar, and the status is probed again afterwards. Tests
// replace the ports with coroutines that count, wait, throw or return a chosen outcome, then wait
// until the row is no longer busy before reading the bar.
class UwpCompatRowTest : public SettingsScreenTest {
 protected:
  // Call it once per test: Qt does not accept a second layout on a widget that has one. The row
  // gets its ports by value, so lambdas that capture by reference need locals that outlive the
  // row's work.
  UwpCompatRow* place(UwpCompatPorts ports) {
    auto* layout = new QVBoxLayout(window.get());
    bar_ = new PageMessageBar(window.get());
    auto* row = new UwpCompatRow(std::move(ports), bar_);
    layout->addWidget(row);
    row->show();
    settle();
    return row;
  }
  QPointer<PageMessageBar> bar_;
};

TEST_F(UwpCompatRowTest, ThePlatformsAnswersShowUnavailableAndANotNeededFix) {
  // Empty ports leave the row with the platform's own answers.
  UwpCompatRow* row = place({});
  EXPECT_EQ(row->status(), UwpLoopbackStatus::probeUnavailable);
  EXPECT_EQ(row->subtitleLabel()->text(), "无法检测当前状态，如系统应用异常可点此尝试修复");
  row->tap();
  ASSERT_TRUE(eventually([&] { return !row->busy(); }));
  EXPECT_EQ(bar_->text(), "当前系统不需要此修复");
  // The text for no status yet is asked for directly, since the first probe has already answered
  // by the time place returns.
  EXPECT_EQ(uwpCompatSubtitle(std::nullopt), "正在检测兼容状态…");
  EXPECT_EQ(uwpCompatSubtitle(UwpLoopbackStatus::applied), "回环豁免已生效 · 若商店仍打不开，点此查看处理办法");
}

TEST_F(UwpCompatRowTest, TwoTapsRunOneFixAndAFailureIsToldThenTheStatusReadAgain) {
  // Keeps the first fix pending, so that the second tap meets a busy row.
  auto gate = std::make_shared<Completer<UwpApplyOutcome>>();
  int fixes = 0;
  int probes = 0;
  bool fail = false;
  UwpCompatPorts ports;
  ports.probe = [&]() -> QCoro::Task<UwpLoopbackStatus> {
    ++probes;
    co_return UwpLoopbackStatus::missing;
  };
  ports.fix = [&]() -> QCoro::Task<UwpApplyOutcome> {
    ++fixes;
    // Thrown inside a coroutine, so it reaches the row when the task is awaited and not at the
    // call of the port.
    if (fail) throw std::runtime_error("拒绝访问");
    auto waiting = gate->task();
    co_return co_await std::move(waiting);
  };
  UwpCompatRow* row = place(ports);
  EXPECT_EQ(probes, 1);
  row->tap();
  row->tap();
  EXPECT_TRUE(row->busy());
  EXPECT_EQ(bar_->text(), "正在唤起系统授权窗口，请在弹出的提示中选择「是」");
  gate->complete(UwpApplyOutcome::notApplicable);
  ASSERT_TRUE(eventually([&] { return !row->busy(); }));
  EXPECT_EQ(fixes, 1);
  EXPECT_EQ(probes, 2) << "read again after the fix";

  fail = true;
  LogCapture logs;
  row->tap();
  // Three probes: one on placing the row and one after each of the two fixes, the failed one
  // included.
  ASSERT_TRUE(eventually([&] { return !row->busy() && probes == 3; }));
  EXPECT_EQ(bar_->text(), "修复失败：拒绝访问");
  EXPECT_TRUE(logs.contains("[UwpLoopback] tools _runFix exception: ", LogLevel::warning));
}

TEST_F(UwpCompatRowTest, EachFixOutcomeThatTookNoEffectSaysWhy) {
  struct Case {
    UwpApplyOutcome outcome;
    const char* notice;
  };
  const Case cases[] = {
      {UwpApplyOutcome::cancelled, "已取消修复"},
      {UwpApplyOutcome::notStarted,
       "修复未启动，可能被安全软件拦截。可重试，或在「设置 → 高级设置 → 网络」关闭「系统代理」、打开「虚拟网卡（TUN）」开关"},
      {UwpApplyOutcome::notConfirmed,
       "修复已尝试但未确认生效。可稍后重试；若 Microsoft 商店持续打不开，可在「设置 → 高级设置 → 网络」关闭「系统代理」、"
       "打开「虚拟网卡（TUN）」开关"},
      {UwpApplyOutcome::notApplicable, "当前系统不需要此修复"},
  };
  UwpApplyOutcome next = UwpApplyOutcome::cancelled;
  UwpCompatPorts ports;
  ports.probe = []() -> QCoro::Task<UwpLoopbackStatus> { co_return UwpLoopbackStatus::missing; };
  // Captured by reference, so one row serves all cases and each tap returns the outcome set just
  // before it.
  ports.fix = [&next]() -> QCoro::Task<UwpApplyOutcome> { co_return next; };
  UwpCompatRow* row = place(ports);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    next = c.outcome;
    row->tap();
    ASSERT_TRUE(eventually([&] { return !row->busy(); }));
    EXPECT_EQ(bar_->text(), QString::fromUtf8(c.notice));
    EXPECT_EQ(uwpFixNotice(c.outcome), QString::fromUtf8(c.notice));
  }
  EXPECT_EQ(uwpFixNotice(UwpApplyOutcome::applied), std::nullopt) << "an applied fix opens the help instead";
}

TEST_F(UwpCompatRowTest, AFailedProbeReadsAsUnavailable) {
  LogCapture logs;
  UwpCompatPorts ports;
  ports.probe = []() -> QCoro::Task<UwpLoopbackStatus> {
    throw std::runtime_error("no shell");
    // Never reached, but the co_return makes this lambda a coroutine; without it the exception
    // would leave the call itself instead of the awaited task.
    co_return UwpLoopbackStatus::applied;
  };
  UwpCompatRow* row = place(ports);
  EXPECT_EQ(row->status(), UwpLoopbackStatus::probeUnavailable);
  EXPECT_TRUE(logs.contains("[UwpLoopback] tools _refreshStatus exception: ", LogLevel::warning));
}

}  // namespace
}  // namespace quorvex::test
