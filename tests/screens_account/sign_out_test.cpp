// Leaving: the account page's and the settings list's sign-out with their
// confirmations and the covering overlay, the quit confirmation, and the
// update-check tile.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>

#include "account/account_scope.h"
#include "account_fixture.h"
#include "foundation/async/shared_task.h"
#include "screens/account/account_page.h"
#include "screens/account/sign_out.h"
#include "support/log_capture.h"
#include "ui_common/rows/list_item.h"

namespace quorvex::test {
namespace {

// Runs the sign-out and quit sequences against recording ports and checks the dialogs, the
// covering overlay and the calls that follow. A test starts a sequence, settles until its dialog
// is on the top route, presses a button and waits for the task. The sign-out port then pauses on
// the gate, so the overlay can be inspected midway; tests that only need the outcome complete the
// gate beforehand, since the sign-out could not finish otherwise. The last two tests cover the
// update tile, which takes its state from the context's UpdateStatus.
class SignOutTest : public AccountScreenTest {
 protected:
  // Sign-out and wipe recorded at their ports; the sign-out waits on `gate`.
  AccountScreenPorts recordingPorts(bool chainConfigured = false) {
    AccountScreenPorts ports = accountPorts();
    ports.chainedExitConfigured = [chainConfigured]() -> QCoro::Task<bool> { co_return chainConfigured; };
    ports.lastLoginEmail = []() -> QCoro::Task<std::optional<QString>> {
      // Mixed case, so the wipe test can show that the account's key does not depend on how the
      // address was typed.
      co_return QStringLiteral("Mei@Example.com");
    };
    ports.wipeChainedExit = [this](std::optional<QString> key) -> QCoro::Task<> {
      wiped << key;
      co_return;
    };
    ports.logout = [this]() -> QCoro::Task<> {
      ++logouts;
      // Checked on entry, before the wait: the overlay must already be up when the sign-out
      // begins.
      overlayDuringLogout = SignOutProgressOverlay::over(window.get()) != nullptr;
      co_await gate.task().wait();
      // The failure comes after the gate, like a teardown that breaks off partway with the overlay
      // showing.
      if (logoutFails) throw std::runtime_error("teardown step failed");
    };
    ports.handleExit = [this]() -> QCoro::Task<> {
      ++exits;
      co_return;
    };
    return ports;
  }
  QWidget* page() {
    auto* p = new QWidget(window.get());
    p->show();
    return p;
  }
  // Empty when no dialog is open or it has no such label, so a missing dialog fails a text
  // comparison instead of crashing.
  QString dialogText() const {
    auto* label = topRoute() ? topRoute()->findChild<QLabel*>("confirmText") : nullptr;
    return label ? label->text() : QString();
  }

  Completer<> gate;
  int logouts = 0;
  int exits = 0;
  bool logoutFails = false;
  bool overlayDuringLogout = false;
  QList<std::optional<QString>> wiped;
};

TEST_F(SignOutTest, AccountPageConfirmationLeadsToTheSignOutUnderTheOverlay) {
  QWidget* from = page();
  auto running = signOutFromAccountPage(from, recordingPorts());
  settle();
  ASSERT_NE(topRoute(), nullptr);
  EXPECT_EQ(topRoute()->findChild<QLabel*>()->text(), "退出登录");
  EXPECT_EQ(dialogText(), "确定要退出当前账户吗？\n\n退出后连接将断开；重新登录时订阅和设置会自动恢复。");
  // With no chained exit configured, there is nothing to offer for clearing.
  EXPECT_EQ(topRoute()->findChild<QCheckBox*>(), nullptr);
  ASSERT_NE(dialogButton("确定"), nullptr);
  dialogButton("确定")->click();
  settle();
  EXPECT_EQ(logouts, 1);
  EXPECT_TRUE(overlayDuringLogout);
  auto* overlay = SignOutProgressOverlay::over(window.get());
  ASSERT_NE(overlay, nullptr);
  // The overlay covers the whole window and not just the page that asked, so nothing beneath it
  // can be clicked meanwhile.
  EXPECT_EQ(overlay->geometry(), window->rect());
  EXPECT_EQ(overlay->findChild<QLabel*>("signOutProgressText")->text(), "正在退出登录…");
  gate.complete();
  waitRethrow(std::move(running));
  settle();
  // The overlay goes only after the sign-out has finished; it was still present before the gate
  // opened.
  EXPECT_EQ(SignOutProgressOverlay::over(window.get()), nullptr);
  EXPECT_TRUE(wiped.isEmpty());
}

TEST_F(SignOutTest, AnythingButTheConfirmButtonSignsNobodyOut) {
  struct Case {
    const char* what;
    std::function<void(SignOutTest&)> answer;
  };
  const QList<Case> cases = {
      {"cancel", [](SignOutTest& t) { t.dialogButton("取消")->click(); }},
      {"barrier", [](SignOutTest& t) { t.topRoute()->close(std::nullopt); }},
  };
  for (const Case& c : cases) {
    // A chained exit is configured here, so the empty wipe list shows that a dismissed dialog
    // leaves that configuration alone too.
    auto running = signOutFromAccountPage(page(), recordingPorts(true));
    settle();
    ASSERT_NE(topRoute(), nullptr) << c.what;
    c.answer(*this);
    waitRethrow(std::move(running));
    EXPECT_EQ(logouts, 0) << c.what;
    EXPECT_TRUE(wiped.isEmpty()) << c.what;
    EXPECT_EQ(SignOutProgressOverlay::over(window.get()), nullptr) << c.what;
  }
}

TEST_F(SignOutTest, TickedChainBoxWipesTheAccountsChainedExitFirst) {
  // Once completed, the gate stays open, so this one call serves both rounds.
  gate.complete();
  for (bool tick : {false, true}) {
    wiped.clear();
    auto running = signOutFromAccountPage(page(), recordingPorts(true));
    settle();
    auto* box = topRoute()->findChild<QCheckBox*>("clearChainCheck");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "同时清除链式代理配置");
    // The box starts unticked, so clearing the chained exit takes a deliberate choice.
    EXPECT_FALSE(box->isChecked());
    if (tick) box->click();
    dialogButton("确定")->click();
    waitRethrow(std::move(running));
    if (tick)
      EXPECT_EQ(wiped, (QList<std::optional<QString>>{accountScopeKey(QStringLiteral("mei@example.com"))}));
    else
      EXPECT_TRUE(wiped.isEmpty());
  }
  // Both rounds sign out; the box only decides whether the wipe happens as well.
  EXPECT_EQ(logouts, 2);
}

TEST_F(SignOutTest, PageGoneWhileAskingStopsTheSequence) {
  QWidget* from = page();
  auto running = signOutFromAccountPage(from, recordingPorts());
  settle();
  // The button is fetched before the page is deleted. It belongs to the dialog's route, which
  // outlives the page, so it can still be pressed.
  QPushButton* confirm = dialogButton("确定");
  ASSERT_NE(confirm, nullptr);
  delete from;
  // Even a confirmed dialog must not go on to the overlay or the sign-out once the page that asked
  // is gone.
  confirm->click();
  waitRethrow(std::move(running));
  EXPECT_EQ(logouts, 0);
  EXPECT_EQ(SignOutProgressOverlay::over(window.get()), nullptr);
}

TEST_F(SignOutTest, FailingSignOutStillRemovesTheOverlayAndPassesTheError) {
  logoutFails = true;
  gate.complete();
  auto running = confirmAndSignOut(page(), recordingPorts());
  settle();
  EXPECT_EQ(dialogText(), "确定要退出当前账户吗？");
  ASSERT_NE(dialogButton("确认退出"), nullptr);
  dialogButton("确认退出")->click();
  // The error reaches the caller through the task, and the overlay must be gone by then or the
  // window would stay covered.
  EXPECT_THROW(waitRethrow(std::move(running)), std::runtime_error);
  settle();
  EXPECT_EQ(logouts, 1);
  EXPECT_TRUE(overlayDuringLogout);
  EXPECT_EQ(SignOutProgressOverlay::over(window.get()), nullptr);
}

TEST_F(SignOutTest, SettingsEntriesAskBeforeSigningOutOrQuitting) {
  gate.complete();
  // The settings list's sign-out offers no chained-exit box.
  auto signingOut = confirmAndSignOut(page(), recordingPorts(true));
  settle();
  EXPECT_EQ(topRoute()->findChild<QCheckBox*>(), nullptr);
  dialogButton("取消")->click();
  waitRethrow(std::move(signingOut));
  EXPECT_EQ(logouts, 0);

  // Quitting goes through the exit port alone: the exit is counted once and the sign-out count
  // stays at zero.
  auto quitting = confirmAndQuit(page(), recordingPorts());
  settle();
  EXPECT_EQ(topRoute()->findChild<QLabel*>()->text(), "关闭软件");
  EXPECT_EQ(dialogText(), "确定要完全关闭软件吗？将断开当前连接并退出程序。");
  dialogButton("确认退出")->click();
  waitRethrow(std::move(quitting));
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(logouts, 0);
}

TEST_F(SignOutTest, AccountPageSignOutButtonReachesTheSignOut) {
  signIn(sampleUser());
  // The real page is used, so this also covers the wiring from its button to the sequence. The
  // page starts that sequence itself and the test holds no task to wait for, hence the gate opened
  // early and the settling after each press.
  AccountPage accountPage(recordingPorts(), AccountEntries{}, window.get());
  accountPage.show();
  gate.complete();
  accountPage.findChild<QPushButton*>("accountSignOut")->click();
  settle();
  ASSERT_NE(dialogButton("确定"), nullptr);
  dialogButton("确定")->click();
  settle();
  EXPECT_EQ(logouts, 1);
}

// No update service is joined: the row never claims "latest", and a tap
// says the check is not available instead of checking nothing.
TEST_F(SignOutTest, WithoutAnUpdateServiceTheTileSaysItIsNotAvailable) {
  // Default ports carry no update check, which is the state the tile has to recognise.
  UpdateCheckTile tile(AccountScreenPorts{}, window.get());
  tile.show();
  settle();
  EXPECT_EQ(tile.row()->subtitleLabel()->text(), QString::fromUtf8("此版本暂不支持"));
  tile.row()->tap();
  settle();
  EXPECT_TRUE(toastTexts().contains(QString::fromUtf8("此版本暂不支持"))) << toastTexts().join(" | ").toStdString();
  // The tap must not mark a check as running either, since nothing would ever end it.
  EXPECT_FALSE(context.service<UpdateStatus>().state().checking);
}

TEST_F(SignOutTest, UpdateTileFollowsTheUpdateState) {
  UpdateStatus& status = context.service<UpdateStatus>();
  int checks = 0;
  AccountScreenPorts ports = accountPorts();
  ports.manualUpdateCheck = [&]() -> QCoro::Task<> {
    ++checks;
    co_return;
  };
  UpdateCheckTile tile(ports, window.get());
  tile.show();
  // On the tools page it sits among rows with the kit's row icons: its
  // title starts where theirs do.
  ListItem peer({.title = QStringLiteral("peer"), .leading = rowIcon(IconName::shield)}, {}, window.get());
  peer.resize(tile.width(), peer.sizeHint().height());
  peer.show();
  settle();
  EXPECT_EQ(tile.row()->titleLabel()->mapTo(tile.row(), QPoint(0, 0)).x(),
            peer.titleLabel()->mapTo(&peer, QPoint(0, 0)).x());
  // Before any check answered the tile claims nothing; this desktop
  // installs through the browser, so a ready download reads as an offer.
  EXPECT_EQ(tile.row()->subtitleLabel()->text(), QString::fromUtf8("尚未检查"));
  EXPECT_FALSE(tile.dot()->isVisible());
  // From here on a check counts as answered, so finding nothing reads as up to date and no longer
  // as not yet checked.
  status.setChecked();
  struct Case {
    bool checking, downloaded, available;
    QString subtitle;
    bool dot;
  };
  // A finished download and an available version read the same. While a check runs its text takes
  // over the subtitle, but the dot stays for the download already found.
  const QList<Case> cases = {
      {false, false, false, "当前已是最新版本", false},
      {false, false, true, "有新版本可升级", true},
      {false, true, false, "有新版本可升级", true},
      {true, true, false, "正在检查...", true},
  };
  for (const Case& c : cases) {
    status.setFound(c.downloaded, c.available);
    // Nothing in the loop switches this off again, so the case that sets it has to stay last.
    if (c.checking) status.setUpdateCheckBusy(true);
    EXPECT_EQ(tile.row()->subtitleLabel()->text(), c.subtitle);
    EXPECT_EQ(tile.dot()->isVisible(), c.dot) << c.subtitle.toStdString();
    const int before = checks;
    tile.row()->tap();
    settle();
    // A tap starts one check, or none while another is running.
    EXPECT_EQ(checks, before + (c.checking ? 0 : 1)) << c.subtitle.toStdString();
  }
}

}  // namespace
}  // namespace quorvex::test
