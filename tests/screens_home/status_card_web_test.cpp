// The status card's shop side: service web pages opened one at a time and
// only from its lists, the return from the web, the account switch and the
// token renewal after a dropped fetch.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "foundation/app_context.h"
#include "foundation/async/shared_task.h"
#include "models/enums/screen_enums.h"
#include "screens/home/status_card/status_card.h"
#include "screens/home/status_card/status_card_controller.h"
#include "status_card_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Starts with a failing fetch, so a test that needs another answer must set `next` before it
// attaches.
class StatusCardWeb : public StatusCardTest {
 protected:
  StatusCardWeb() {
    user = member(5);
    next = ApiOutcome{.kind = ApiOutcomeKind::server, .code = 5000};
  }
  // Hides the base version, which is not virtual, and extends it: the counted fetch stays and the
  // two web ports are added.
  StatusCardPorts ports() {
    StatusCardPorts p = StatusCardTest::ports();
    // Reads the member at each call, so a test can change `host` after the controller has been
    // built.
    p.webHost = [this] { return host; };
    p.openUrl = [this](QString url) -> QCoro::Task<QString> {
      // Recorded before any waiting, so a launch that is still held already counts.
      launched << url;
      if (!hold) co_return QStringLiteral("opened");
      auto waiting = hold->task().wait();
      co_return co_await std::move(waiting);
    };
    return p;
  }
  // Members with different ids have the same basis, so an account switch between them can be
  // noticed only by the id.
  static UserInfo member(qint64 id) {
    UserInfo u;
    u.id = id;
    u.userClass = 1;
    u.hasBought = true;
    return u;
  }

  // Raising this counter is how a test makes the session look renewed; calling onTokenRenewed
  // alone does not.
  int& tokens = session.renewals;
  QString host = QStringLiteral("www.quorvex.test");
  // When set, a launch stays pending until complete() is called; when empty, it ends at once with
  // "opened".
  std::optional<Completer<QString>> hold;
  QStringList launched;
  LogCapture logs;
};

// The first launch is held open, so the second call meets it in progress. Nothing is settled in
// between: the first call must set the flag and launch before it returns.
TEST_F(StatusCardWeb, TwoQuickOpensLaunchOnceAndTheSecondIsIgnored) {
  StatusCardController cards(session, ports());
  hold.emplace();
  cards.openWebPage("/user/shop", "shop");
  cards.openWebPage("/user", "account_card");
  EXPECT_EQ(launched, QStringList{"https://www.quorvex.test/user/shop"});
  EXPECT_TRUE(logs.contains("[status-card] open web /user on account_card ignored: already opening"));
  // The flag is static and so shared by all controllers. If it stayed set after one launch, it
  // would block web pages everywhere.
  EXPECT_TRUE(StatusCardController::webOpenInProgress());
  hold->complete(QStringLiteral("copiedLink"));
  settle();
  EXPECT_FALSE(StatusCardController::webOpenInProgress());
  EXPECT_TRUE(logs.contains("[status-card] open web /user/shop on shop → copiedLink"));
  // A launch that throws clears the flag too.
  hold.reset();
  StatusCardPorts throwing = ports();
  // This lambda has no co_ keyword, so it is no coroutine: it throws straight from the call,
  // before there is a task to await. The controller has to guard the call itself as well as the
  // waiting.
  throwing.openUrl = [](QString) -> QCoro::Task<QString> { throw std::runtime_error("no launcher"); };
  StatusCardController broken(session, throwing);
  broken.openWebPage("/user", "placeholder");
  settle();
  EXPECT_FALSE(StatusCardController::webOpenInProgress());
  EXPECT_TRUE(logs.contains("[status-card] open web /user on placeholder threw: "));
}

TEST_F(StatusCardWeb, OnlyServicePagesOnTheServiceHostOpen) {
  struct Case {
    QString path;
    QString host;
    bool opens;
  };
  // Host and path are both checked, since the address is made by joining them. A path starting
  // with two slashes, a host containing a slash and an empty host are all refused.
  const Case cases[] = {
      {"/user", "www.quorvex.test", true},
      {"/user/shop#traffic-plans", "www.quorvex.test", true},
      {"/user/ticket", "www.quorvex.test", true},
      {"/admin", "www.quorvex.test", false},
      {"//evil.example/user", "www.quorvex.test", false},
      {"/user", "evil.example/x", false},
      {"/user", "", false},
  };
  StatusCardController cards(session, ports());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString() + " on " + c.host.toStdString());
    launched.clear();
    host = c.host;
    cards.openWebPage(c.path, "shop");
    // Lets the launch finish; otherwise the next case would be ignored as already opening and not
    // judged by its own path.
    settle();
    EXPECT_EQ(launched.size(), c.opens ? 1 : 0);
    if (c.opens) {
      EXPECT_EQ(launched.value(0), "https://" + c.host + c.path);
    }
  }
  EXPECT_TRUE(logs.contains("[status-card] open web /admin on shop refused: not a service page"));
}

TEST_F(StatusCardWeb, TheReturnFromTheWebEvaluatesBackFromWebOnce) {
  next = ApiOutcome{.kind = ApiOutcomeKind::ok};
  next.data = nlohmann::ordered_json{{"enabled", true},
                                     {"contract_version", 1},
                                     {"basis", localCardBasis(*user).toStdString()},
                                     {"max_age", 300},
                                     {"purchase", {{"mode", "in_app"}}},
                                     {"primary", {{"key", "k"}, {"title", "套餐有效"}}}};
  StatusCardController cards(session, ports());
  cards.attach();
  settle();
  const int before = fetches;
  cards.openWebPage("/user/shop", "shop");
  settle();
  // The second round leaves and returns without opening a page. The log count of 1 shows that the
  // first return used up the mark.
  for (int round = 0; round < 2; ++round) {
    cards.setForeground(false);
    clock->advance(11s);
    cards.setForeground(true);
    settle();
  }
  EXPECT_EQ(logs.count("desktop focus regained after a website button → refetch"), 1);
  EXPECT_GE(fetches, before);
}

TEST_F(StatusCardWeb, AnAccountSwitchClearsCardCooldownAndSpacing) {
  StatusCardController cards(session, ports());
  cards.attach();
  settle();
  ASSERT_TRUE(cards.cooldownUntil());  // the failed fetch cools down for this account
  user = member(6);
  cards.onAccountChanged();
  EXPECT_TRUE(logs.contains("[status-card] account switched → clear card, cooldown and spacing"));
  // No fake time has passed, so the first account's 10 minute cool-down would still be running if
  // the switch had not cleared it.
  settle();
  // The other account fetches at once instead of waiting out the first one's cool-down.
  EXPECT_EQ(fetches, 2);
  // Signing out publishes the empty card.
  user.reset();
  cards.onAccountChanged();
  EXPECT_EQ(cards.view(), StatusCardView{});
}

// A fetch answered with auth is dropped and remembered. It is made up for only when the renewal
// counter has moved since, and then once.
TEST_F(StatusCardWeb, ATokenRenewalAfterADroppedFetchEvaluatesOnce) {
  next = ApiOutcome{.kind = ApiOutcomeKind::auth};
  StatusCardController cards(session, ports());
  cards.attach();
  settle();
  ASSERT_EQ(fetches, 1);
  cards.onTokenRenewed();  // no renewal yet: nothing
  settle();
  EXPECT_EQ(fetches, 1);
  // The repeated fetch fails in another way, so it is not remembered as dropped and the last call
  // finds nothing to make up for.
  next = ApiOutcome{.kind = ApiOutcomeKind::server, .code = 5000};
  ++tokens;
  cards.onTokenRenewed();
  settle();
  // The second fetch comes at the same fake instant as the first, so the 60 s spacing does not
  // hold it back.
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(logs.count("token renewed after a dropped fetch → evaluate"), 1);
  cards.onTokenRenewed();
  settle();
  EXPECT_EQ(fetches, 2);
}

}  // namespace
}  // namespace quorvex::test
