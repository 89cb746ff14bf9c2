// The dashboard's TUN authorization prompt: shown exactly while TUN is
// wanted and the core lacks its authorization, following its inputs while
// it stands and letting go of them when it goes.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "screens/account/tun_authorization_card.h"
#include "state/state_holder.h"

namespace quorvex::test {
namespace {

class TunCardTest : public AccountScreenTest {
 public:
  TunAuthorizationCardPorts ports() {
    TunAuthorizationCardPorts p;
    p.tunWanted = [this] { return wanted.value(); };
    p.authorized = [this] { return authorized.value(); };
    p.openDialog = [this] { ++dialogs; };
    p.watchInputs = [this](std::function<void()> changed) -> std::shared_ptr<void> {
      auto call = [changed](const bool&, const bool&) { changed(); };
      auto handles = std::make_shared<QList<ListenHandle>>();
      *handles << wanted.listen(call) << authorized.listen(call);
      ++watching;
      return std::shared_ptr<void>(new int(0), [this, handles](int* p) {
        --watching;
        delete p;
      });
    };
    return p;
  }

  StateHolder<bool> wanted{QStringLiteral("wanted"), false};
  StateHolder<bool> authorized{QStringLiteral("authorized"), false};
  int dialogs = 0;
  int watching = 0;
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
  auto* card = new TunAuthorizationCard(ports(), host);
  host->show();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "wanted=" << c.wanted << " authorized=" << c.authorized);
    // Each input reaches a standing card on its own.
    wanted.set(c.wanted);
    authorized.set(c.authorized);
    EXPECT_EQ(card->shown(), c.shown);
    EXPECT_EQ(card->isVisible(), c.shown);
    // A new card decides the same at once.
    TunAuthorizationCard fresh(ports(), host);
    EXPECT_EQ(fresh.shown(), c.shown);
  }
  EXPECT_EQ(card->titleText(), "启用 VPN 需要一次系统授权");
  EXPECT_EQ(card->authorizeButton()->text(), "现在授权");
  card->authorizeButton()->click();
  EXPECT_EQ(dialogs, 1);

  EXPECT_EQ(watching, 1);
  delete host;
  EXPECT_EQ(watching, 0) << "the card's listener goes with it";
  wanted.set(false);  // nothing left to call
}

TEST_F(TunCardTest, FailingInputsHideTheCard) {
  TunAuthorizationCardPorts p = ports();
  p.authorized = []() -> bool { throw std::runtime_error("core unreadable"); };
  wanted.set(true);
  auto* host = new QWidget(window.get());
  auto* card = new TunAuthorizationCard(std::move(p), host);
  host->show();
  EXPECT_FALSE(card->shown());
  delete host;
}

}  // namespace
}  // namespace quorvex::test
