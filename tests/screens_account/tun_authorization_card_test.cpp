// The dashboard's TUN authorization prompt: shown exactly while TUN is
// wanted and the core lacks its authorization, following the state it reads
// while it stands and letting go of it when it goes.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "screens/account/tun_authorization_card.h"
#include "state/state_container.h"
#include "tun_proxy/tun_authorization.h"

namespace quorvex::test {
namespace {

// The core's authorization as the card asks it: the installed core cannot
// be given capabilities here, and the dialog needs a person.
struct CoreAuthorization : TunAuthorizationPrompt {
  bool coreAuthorized() override {
    if (unreadable) throw std::runtime_error("core unreadable");
    return authorized;
  }
  void openAuthorizationDialog() override { ++dialogs; }
  bool authorized = false;
  bool unreadable = false;
  int dialogs = 0;
};

class TunCardTest : public AccountScreenTest {
 public:
  void wantTun(bool on) {
    ClashConfig patch = state.patchClashConfigProvider.value();
    patch.tun.enable = on;
    state.patchClashConfigProvider.set(patch);
  }
  StateContainer state;
  CoreAuthorization tun;
};

TEST_F(TunCardTest, ShownOnlyWhileTunIsWantedAndTheCoreIsNotAuthorized) {
  struct Case {
    bool wanted, authorized, shown;
  } cases[] = {
      {false, false, false},
      {false, true, false},
      {true, true, false},
      {true, false, true},
  };
  auto* host = new QWidget(window.get());
  auto* card = new TunAuthorizationCard(state, tun, host);
  host->show();
  int adapterFlips = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "wanted=" << c.wanted << " authorized=" << c.authorized);
    // The switch reaches a standing card on its own; a new authorization
    // shows with the adapter or the core's status that follows it.
    tun.authorized = c.authorized;
    wantTun(c.wanted);
    state.realTunEnableProvider.set(++adapterFlips % 2 == 1);
    EXPECT_EQ(card->shown(), c.shown);
    EXPECT_EQ(card->isVisible(), c.shown);
    tun.authorized = !c.authorized;
    state.coreStatusProvider.set(state.coreStatusProvider.value() == CoreStatus::connected ? CoreStatus::disconnected
                                                                                          : CoreStatus::connected);
    EXPECT_EQ(card->shown(), c.wanted && c.authorized) << "after the core's status changed";
    tun.authorized = c.authorized;
    // A new card decides the same at once.
    TunAuthorizationCard fresh(state, tun, host);
    EXPECT_EQ(fresh.shown(), c.shown);
  }
  EXPECT_EQ(card->titleText(), "启用 VPN 需要一次系统授权");
  EXPECT_EQ(card->authorizeButton()->text(), "现在授权");
  card->authorizeButton()->click();
  EXPECT_EQ(tun.dialogs, 1);

  delete host;
  wantTun(false);  // the gone card is not called
}

TEST_F(TunCardTest, AnUnreadableCoreHidesTheCard) {
  tun.unreadable = true;
  wantTun(true);
  auto* host = new QWidget(window.get());
  auto* card = new TunAuthorizationCard(state, tun, host);
  host->show();
  EXPECT_FALSE(card->shown());
  delete host;
}

}  // namespace
}  // namespace quorvex::test
