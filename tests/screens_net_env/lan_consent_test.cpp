// The LAN sharing consent over a real window: the dialog's forms and its
// confirm button, the decision's steps, and the watch on allow-lan that
// asks once, rolls back on anything but confirmation and then stays quiet.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "models/clash_config.h"
#include "screens/net_env/lan_consent.h"
#include "support/dialog_probe.h"
#include "support/printing.h"
#include "support/log_capture.h"
#include "support/screen_harness.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

// The tests share one configuration holder and one remembered answer, kept in the fixture so that
// a test can look at both after the dialog has closed.
class LanConsentTest : public ::testing::Test, public ScreenHarness {
 protected:
  void SetUp() override { installScreen(context, "zh_CN", true); }
  void TearDown() override {
    for (DialogRoute* route : DialogRoute::openRoutes(window.get())) route->closeRoute();
    settleEvents();
    uninstallScreen(context);
  }
  // Null when no dialog is open or when the top one is of another kind. It is looked up anew at
  // each call because the dialog is destroyed once it closes.
  LanConsentDialog* dialog() const {
    DialogRoute* route = topDialog(window.get());
    return route ? route->findChild<LanConsentDialog*>() : nullptr;
  }
  void setAllowLan(bool on) {
    // The holder passes the current configuration in and stores the one returned, so the other
    // fields are kept.
    overrides.update([on](ClashConfig c) {
      c.allowLan = on;
      return c;
    });
    // The watch asks a frame later, through a timer, so events must run before a dialog can be
    // expected.
    settleEvents();
  }
  // The ports of the client, with the remembered answer in memory.
  LanConsentPorts ports() {
    LanConsentPorts p;
    // Reads the member at the time of the question, so an agreement given earlier in the test is
    // found on the next switch.
    p.readAcknowledged = [this]() -> QCoro::Task<bool> { co_return acknowledged; };
    p.setAcknowledged = [this]() -> QCoro::Task<> {
      acknowledged = true;
      co_return;
    };
    p.viewMounted = [this] { return mounted; };
    // A limit of 5 and 2 devices in use, the numbers the third paragraph is built from.
    p.deviceFacts = [] { return std::pair<qint64, qint64>{5, 2}; };
    p.ask = [this](qint64 limit, qint64 count) {
      // Counted before the dialog opens, so the count covers questions still waiting for an
      // answer.
      ++asked;
      return askLanConsent(window.get(), limit, count);
    };
    // Switches the watched holder off again. The watch sees that change as well, but turning
    // sharing off asks nothing.
    p.rollBack = [this] { setAllowLan(false); };
    // A zero timer stands in for the next frame: the function runs when events are next processed,
    // not inside the switch itself.
    p.afterNextFrame = [](std::function<void()> f) { QTimer::singleShot(0, std::move(f)); };
    return p;
  }

  AppContext context;
  StateHolder<ClashConfig> overrides{QStringLiteral("patchClashConfigProvider"), {}};
  bool acknowledged = false;
  bool mounted = true;
  int asked = 0;
};

TEST_F(LanConsentTest, TheThirdParagraphCarriesTheLimitOnlyWhenThePlanSetsOne) {
  struct Case {
    qint64 limit, count;
    QString expected;
  };
  // The text without numbers. It is the whole notice for limits 0 and -1, and the beginning of the
  // longer one: a plan with limit 1 and 0 devices still gets the numbers.
  const QString shortForm = QStringLiteral("请注意：每台通过本机接入的设备都会占用套餐设备额度。");
  for (const Case& c : {Case{5, 2, shortForm + QStringLiteral("当前套餐支持 5 台，已登录 2 台，超出后超额设备会被暂时限制。")},
                        Case{1, 0, shortForm + QStringLiteral("当前套餐支持 1 台，已登录 0 台，超出后超额设备会被暂时限制。")},
                        Case{0, 3, shortForm}, Case{-1, 0, shortForm}})
    EXPECT_EQ(lanConsentQuotaNotice(c.limit, c.count), c.expected) << c.limit;
}

TEST_F(LanConsentTest, ConfirmStaysDisabledUntilTheBoxIsTicked) {
  auto task = askLanConsent(window.get(), 5, 2);
  settleEvents();
  ASSERT_TRUE(dialog());
  EXPECT_EQ(dialog()->titleLabel()->text(), QStringLiteral("开启局域网代理前请确认"));
  // Fails early if a paragraph is missing, since the checks below index into the list.
  ASSERT_EQ(dialog()->paragraphs().size(), 3);
  EXPECT_EQ(dialog()->paragraphs()[0],
            QStringLiteral("开启后，同一 Wi-Fi 下的手机、平板或其他电脑无需各自配置，即可共用本机的网络。"));
  EXPECT_TRUE(dialog()->paragraphs()[2].contains(QStringLiteral("当前套餐支持 5 台，已登录 2 台")));
  auto* checkText = dialog()->findChild<QLabel*>(QStringLiteral("lanConsentCheckText"));
  ASSERT_NE(checkText, nullptr);
  EXPECT_EQ(checkText->text(), QStringLiteral("我已了解，LAN 共享设备会占用套餐设备额度"));
  EXPECT_TRUE(checkText->wordWrap()) << "a long text wraps in a narrow window";
  EXPECT_FALSE(dialog()->checkBox()->isChecked());
  QPushButton* confirm = dialog()->confirmButton();
  EXPECT_EQ(confirm->text(), QStringLiteral("确认开启"));
  EXPECT_EQ(dialog()->cancelButton()->text(), QStringLiteral("取消"));
  EXPECT_FALSE(confirm->isEnabled());
  confirm->click();  // a disabled button ignores the press
  settleEvents();
  ASSERT_TRUE(dialog()) << "still open";
  dialog()->checkBox()->click();
  EXPECT_TRUE(confirm->isEnabled());
  // Taking the tick away must lock the button again; enabling it once is not enough.
  dialog()->checkBox()->click();
  EXPECT_FALSE(confirm->isEnabled());
  dialog()->checkBox()->click();
  confirm->click();
  settleEvents();
  EXPECT_FALSE(dialog());
  EXPECT_TRUE(waitRethrow(std::move(task)));
}

TEST_F(LanConsentTest, OnlyConfirmationKeepsSharingOn) {
  auto watch = watchAllowLanForConsent(overrides, ports());
  // Cancel, the barrier's Escape: each rolls back and stores nothing.
  for (const bool escape : {false, true}) {
    setAllowLan(true);
    ASSERT_TRUE(dialog()) << escape;
    EXPECT_TRUE(overrides.value().allowLan) << "on while the question stands";
    // The box is ticked before leaving, which shows that a tick alone is no agreement; it takes
    // the confirm button.
    dialog()->checkBox()->click();
    if (escape)
      QTest::keyClick(topDialog(window.get()), Qt::Key_Escape);
    else
      dialog()->cancelButton()->click();
    settleEvents();
    EXPECT_FALSE(dialog());
    EXPECT_FALSE(overrides.value().allowLan) << escape;
    EXPECT_FALSE(acknowledged) << escape;
  }
  // One question for Cancel and one for Escape; the two rollbacks in between added none.
  EXPECT_EQ(asked, 2);

  setAllowLan(true);
  ASSERT_TRUE(dialog());
  dialog()->checkBox()->click();
  dialog()->confirmButton()->click();
  settleEvents();
  EXPECT_TRUE(overrides.value().allowLan);
  EXPECT_TRUE(acknowledged);

  // Once agreed, off and on again asks nothing.
  setAllowLan(false);
  setAllowLan(true);
  EXPECT_FALSE(dialog());
  EXPECT_TRUE(overrides.value().allowLan);
  // The two refusals and the one agreement make 3; the last switch on added no question.
  EXPECT_EQ(asked, 3);
}

TEST_F(LanConsentTest, TheWatchAsksNothingForTheValueItFindsNorOverAGoneWindow) {
  // On before the watch starts, so the watch finds the value in place and sees no change.
  setAllowLan(true);
  auto watch = watchAllowLanForConsent(overrides, ports());
  settleEvents();
  EXPECT_FALSE(dialog()) << "a start with LAN access on";
  EXPECT_EQ(asked, 0);

  // The window gone between the switch and the question's frame: nothing
  // asked, the switch left alone.
  setAllowLan(false);
  // Set before the switch, so the check that follows a frame later finds no window and ends
  // without asking or rolling back.
  mounted = false;
  setAllowLan(true);
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(overrides.value().allowLan);

  // Gone after the remembered answer was read: rolled back and logged.
  LogCapture logs;
  // A copy of the usual ports with another reader; viewMounted still reports the window as gone.
  LanConsentPorts p = ports();
  int reads = 0;
  p.readAcknowledged = [&reads]() -> QCoro::Task<bool> {
    ++reads;
    co_return false;
  };
  EXPECT_FALSE(waitRethrow(confirmLanSharing(p)));
  // The remembered answer was read before the window was checked, so this path goes further than
  // the one above and has to roll back.
  EXPECT_EQ(reads, 1);
  EXPECT_FALSE(overrides.value().allowLan);
  EXPECT_TRUE(logs.contains(QStringLiteral("[allow-lan] 确认弹窗时 context 未挂载,已回滚开关")));
  EXPECT_EQ(asked, 0);
}

TEST_F(LanConsentTest, TheWatchUsesTheWatchedHolderAndAsksOnce) {
  auto watch = watchAllowLanForConsent(overrides, ports());
  setAllowLan(true);
  ASSERT_TRUE(dialog());
  // A second switch while the question stands opens no second dialog.
  overrides.update([](ClashConfig c) {
    c.allowLan = false;
    return c;
  });
  // Off and on again by direct updates, with no events run in between, so the watch gets a second
  // switch on while the first question is still open.
  overrides.update([](ClashConfig c) {
    c.allowLan = true;
    return c;
  });
  settleEvents();
  EXPECT_EQ(DialogRoute::openRoutes(window.get()).size(), 1);
  EXPECT_EQ(asked, 1);
  dialog()->cancelButton()->click();
  settleEvents();
  // The first dialog's cancel still decides: it rolls back the switch that was turned on again
  // meanwhile.
  EXPECT_FALSE(overrides.value().allowLan);
}

}  // namespace
}  // namespace quorvex::test
