// The TUN authorization dialog following the start-up coordinator's state.
#include <gtest/gtest.h>

#include "startup/startup_sequence.h"
#include "account_fixture.h"
#include "screens/account/tun_authorization_dialog.h"
#include "startup/startup_coordinator.h"
#include "tun_proxy/tun_authorization.h"

namespace quorvex::test {
namespace {

// Opens the TUN authorization dialog over a start-up state that the test changes at will, and
// counts how often authorization is retried. open() binds the dialog to the startup property, so
// assigning a new state is enough for the dialog to follow. That property and the counter belong
// to the fixture, so each opened dialog is ended and its task waited for before the test returns.
// The last test leaves this property aside and goes through the real coordinator and service.
class TunDialogTest : public AccountScreenTest {
 public:
  QCoro::Task<> open(bool unsupported) {
    return showTunAuthorizationDialog([this] { ++retries; }, unsupported, QBindable<CoordinatorState>(&startup));
  }
  TunAuthorizationDialog* dialog() const {
    return topRoute() ? topRoute()->findChild<TunAuthorizationDialog*>() : nullptr;
  }

  QProperty<CoordinatorState> startup{CoordinatorState::starting(1)};
  int retries = 0;
};

TEST_F(TunDialogTest, AuthorizeButtonWaitsForTheStartUpToBeReady) {
  auto running = open(false);
  settle();
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->title(), "开启虚拟网卡");
  EXPECT_EQ(dialog()->body(), tunAuthorizationNotice(TunAuthorizeFailureKind::linuxNeedsAuthorization).message);
  EXPECT_EQ(dialog()->laterButton()->text(), "暂不");
  ASSERT_NE(dialog()->authorizeButton(), nullptr);
  // The state is still starting(1), so the button is there but only says that things are being
  // prepared.
  EXPECT_EQ(dialog()->authorizeButton()->text(), "正在准备…");
  EXPECT_FALSE(dialog()->authorizeButton()->isEnabled());

  startup = CoordinatorState::ready(std::chrono::milliseconds(900), std::nullopt);
  settle();
  EXPECT_EQ(dialog()->authorizeButton()->text(), "立即授权");
  EXPECT_TRUE(dialog()->authorizeButton()->isEnabled());
  dialog()->authorizeButton()->click();
  waitRethrow(std::move(running));
  // The retry runs once, and the dialog closes itself with the same press.
  EXPECT_EQ(retries, 1);
  EXPECT_TRUE(routes().isEmpty());
}

TEST_F(TunDialogTest, UnsupportedLocationOffersOnlyNotNow) {
  // The start-up is ready from the outset, so the missing authorize button comes from the
  // unsupported location and not from waiting.
  startup = CoordinatorState::ready(std::chrono::milliseconds(900), std::nullopt);
  auto running = open(true);
  settle();
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->title(), "当前版本需安装后授权");
  EXPECT_EQ(dialog()->body(), tunAuthorizationNotice(TunAuthorizeFailureKind::linuxUnsupportedLocation).message);
  EXPECT_EQ(dialog()->authorizeButton(), nullptr);
  dialog()->laterButton()->click();
  waitRethrow(std::move(running));
  EXPECT_EQ(retries, 0);
}

TEST_F(TunDialogTest, ClosesItselfWhenTheStartUpStopsOrFails) {
  const QList<std::pair<const char*, CoordinatorState>> ends = {
      {"failed", CoordinatorState::failed(StartupFailureReason::retryFailed, std::nullopt)},
      {"idle", CoordinatorState::idle()},
  };
  for (const auto& [what, end] : ends) {
    // Put back to starting for each round; with the ended state of the round before, the dialog
    // would not stay open to be checked.
    startup = CoordinatorState::starting(2);
    auto running = open(false);
    settle();
    ASSERT_NE(dialog(), nullptr) << what;
    // The dialog closes on the loop's next turn, inside the wait.
    startup = end;
    waitRethrow(std::move(running));
    EXPECT_TRUE(routes().isEmpty()) << what;
    EXPECT_EQ(retries, 0) << what;
  }
  // Opened while already idle: it does not stay.
  startup = CoordinatorState::idle();
  // No settling and no press: the wait ends only if the dialog closes by itself.
  auto running = open(false);
  waitRethrow(std::move(running));
  EXPECT_TRUE(routes().isEmpty());
}

TEST_F(TunDialogTest, AuthorizeAfterTheStartUpLeftReadyDoesNothing) {
  startup = CoordinatorState::ready(std::chrono::milliseconds(900), std::nullopt);
  auto running = open(false);
  settle();
  ASSERT_NE(dialog(), nullptr);
  // A press that lands just after the start-up left the ready state.
  startup.setValue(CoordinatorState::starting(3));
  // Called directly, because a click on a button that is already disabled would be swallowed by Qt
  // and the check behind it would not be reached.
  dialog()->pressAuthorize();
  EXPECT_EQ(retries, 0);
  // The refused press leaves the dialog open, and the user can still put it off with the other
  // button.
  ASSERT_NE(dialog(), nullptr);
  dialog()->laterButton()->click();
  waitRethrow(std::move(running));
}

TEST_F(TunDialogTest, TheAuthorizationNoticeOpensTheDialogOverTheCoordinator) {
  useTunAuthorizationDialog(context);
  installStartupServices(context);
  StartupCoordinator& coordinator = context.require<StartupCoordinator>();
  // The update is made with the coordinator's current epoch and must be accepted, because the
  // authorize button is enabled only in the ready state.
  ASSERT_TRUE(coordinator.tryUpdateState(coordinator.epoch(),
                                         CoordinatorState::ready(std::chrono::milliseconds(500), std::nullopt),
                                         QStringLiteral("test")));
  // Calls the port that the authorization service itself would use. It returns no task here, so
  // settling the loop takes the place of waiting.
  context.service<TunAuthorizationService>().ports().showDialog([this] { ++retries; }, false);
  settle();
  ASSERT_NE(dialog(), nullptr);
  EXPECT_TRUE(dialog()->authorizeButton()->isEnabled());
  dialog()->authorizeButton()->click();
  settle();
  EXPECT_EQ(retries, 1);
  EXPECT_TRUE(routes().isEmpty());
}

}  // namespace
}  // namespace quorvex::test
