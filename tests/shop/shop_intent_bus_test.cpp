// The wish handed to the shop: one pending request, honoured only fresh and
// for the account and session that posted it.
#include <gtest/gtest.h>

#include "account/auth_service.h"
#include "shop/shop_intent_bus.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

// Fixture with account 7 signed in and a bus that reads the fake clock, so a request ages only
// when a test advances that clock.
class ShopIntentTest : public TempHomeTest {
 protected:
  ShopIntentTest() {
    UserInfo user;
    user.id = 7;
    user.email = QStringLiteral("a@example.org");
    auth().setCurrentUser(user);
  }
  AuthService& auth() { return home_.context().service<AuthService>(); }

  FakeClock clock_;
  // The bus keeps pointers to both, so clock_ is declared first: members are built in declaration
  // order and destroyed in reverse.
  ShopIntentBus bus_{&auth(), &clock_};
};

TEST_F(ShopIntentTest, ASecondPostReplacesTheFirstBeforeTheShopOpens) {
  bus_.postShopIntent(7, auth().currentGeneration(), std::nullopt, QStringLiteral("monthly"));
  bus_.postShopIntent(7, auth().currentGeneration(), QList<qint64>{3, 4}, std::nullopt);
  const auto taken = bus_.take(7, auth().currentGeneration());
  ASSERT_TRUE(taken);
  // The number counts posts, so 2 shows that the second request overwrote the first instead of
  // queueing behind it.
  EXPECT_EQ(taken->seq, 2);
  EXPECT_EQ(taken->upgradeOnlyPlanIds, (QList<qint64>{3, 4}));
  // Nothing is merged: "monthly" from the first post is gone because the second carried no
  // category.
  EXPECT_FALSE(taken->category);
  EXPECT_FALSE(bus_.pending());  // taken once
  EXPECT_FALSE(bus_.take(7, auth().currentGeneration()));
}

TEST_F(ShopIntentTest, StaleOrForeignRequestsAreDropped) {
  struct Case {
    const char* name;
    std::chrono::milliseconds wait;
    qint64 takerAccount;
    bool newSession;
    bool honoured;
  };
  // The age limit is inclusive, so 60 s is still honoured and 61 s is not.
  const Case cases[] = {
      {"fresh", std::chrono::seconds(59), 7, false, true},
      {"at the limit", std::chrono::seconds(60), 7, false, true},
      {"expired", std::chrono::seconds(61), 7, false, false},
      {"other account", std::chrono::seconds(1), 8, false, false},
      {"signed in again", std::chrono::seconds(1), 7, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus_.postDefaultShopIntent();
    clock_.advance(c.wait);
    // The request carries the generation from before the bump while the taker presents the new
    // one, so they differ although the account is the same.
    if (c.newSession) auth().bumpAuthGeneration(QStringLiteral("test"));
    EXPECT_EQ(bus_.take(c.takerAccount, auth().currentGeneration()).has_value(), c.honoured);
    // A refused take empties the slot too, which also lets the next case start with nothing
    // pending.
    EXPECT_FALSE(bus_.pending());
  }
}

TEST_F(ShopIntentTest, OnlyShopAndUpgradeActionsPost) {
  using K = ShopIntentAction::Kind;
  EXPECT_FALSE(bus_.postShopIntentForAction({K::web, {}, {}}));
  EXPECT_FALSE(bus_.postShopIntentForAction({K::cs, {}, {}}));
  EXPECT_FALSE(bus_.pending());
  EXPECT_TRUE(bus_.postShopIntentForAction({K::shop, {}, QStringLiteral("yearly")}));
  EXPECT_EQ(bus_.pending()->category, QStringLiteral("yearly"));
  EXPECT_TRUE(bus_.postShopIntentForAction({K::upgrade, {9}, {}}));
  EXPECT_EQ(bus_.pending()->upgradeOnlyPlanIds, (QList<qint64>{9}));
  // A web action leaves the pending request as it was.
  EXPECT_FALSE(bus_.postShopIntentForAction({K::web, {}, {}}));
  // Still 2, one for each accepted post: refused actions use up no number.
  EXPECT_EQ(bus_.pending()->seq, 2);
  // Nobody signed in: nothing posted.
  auth().setCurrentUser(std::nullopt);
  EXPECT_FALSE(bus_.postShopIntentForAction({K::shop, {}, QStringLiteral("x")}));
  bus_.postDefaultShopIntent();
  EXPECT_EQ(bus_.pending()->seq, 2);
}

}  // namespace
}  // namespace quorvex::test
