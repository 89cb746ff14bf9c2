// The welcome screen's countdown into the shell, its texts, and the
// account-disabled screen's actions.
#include "screens/signin/welcome_screens.h"

#include <QLabel>

#include "signin_fixture.h"

namespace quorvex::test {
namespace {

using Welcome = SigninScreenTest;

// Checks the welcome screen's texts, its countdown and the order of its callbacks, then the
// disabled-account screen's three buttons. The user built here has a fixed email and takes the
// class and plan name that the texts depend on. The screens get the fixture's fake clock, so
// seconds pass only when a test advances it. Entering can come from the last tick, the start
// button or the plan button, and the tests hold it to one entry per screen.
UserInfo user(qint64 userClass, const QString& plan) {
  UserInfo u;
  u.email = QStringLiteral("alice@example.com");
  u.userClass = userClass;
  u.planName = plan;
  return u;
}

TEST_F(Welcome, MaskEmailKeepsTheEndsOfLongLocalParts) {
  // The first and last letters stay and the letters between become stars: five letters give three
  // stars, three give one. Local parts of two letters or fewer, and text without an at sign, come
  // back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"alice@example.com", "a***e@example.com"},
      {"abc@x.io", "a*c@x.io"},
      {"ab@x.io", "ab@x.io"},
      {"a@x.io", "a@x.io"},
      {"no-at-sign", "no-at-sign"},
      {"@x.io", "@x.io"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(welcomeMaskEmail(in), QString::fromLatin1(out)) << in;
}

TEST_F(Welcome, LineNoteFollowsThePlan) {
  EXPECT_EQ(linePreparationText(std::nullopt),
            "Getting usable lines ready for you; the main screen opens shortly.");
  EXPECT_TRUE(linePreparationText(user(2, "Pro")).startsWith("Your regular lines are open"));
  // An empty plan name gives the trial text even with class 2, the class that gives the regular
  // text when a plan is named.
  EXPECT_TRUE(linePreparationText(user(2, "")).startsWith("Your trial lines are open"));
  EXPECT_TRUE(linePreparationText(user(0, "Trial")).startsWith("Your trial lines are open"));
}

TEST_F(Welcome, CountdownEntersOnTheFifthTick) {
  int entries = 0;
  WelcomeScreen screen(user(1, "Pro"), {[&] { ++entries; }, {}}, clock);
  screen.show();
  // The first label is taken before time moves, so four ticks give five labels, from 5s down to
  // 1s.
  QStringList labels{screen.startButton()->text()};
  for (int i = 0; i < 4; ++i) {
    clock->advance(std::chrono::seconds(1));
    labels << screen.startButton()->text();
  }
  EXPECT_EQ(labels, QStringList({"Start now (5s)", "Start now (4s)", "Start now (3s)", "Start now (2s)",
                                 "Start now (1s)"}));
  EXPECT_EQ(entries, 0);
  // The fifth tick enters at once; no 0s label comes between.
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(screen.startButton()->text(), "Entering…");
  EXPECT_FALSE(screen.planButton()->isEnabled());
  // Time well beyond a second countdown shows that no tick keeps running after the entry.
  clock->advance(std::chrono::seconds(10));
  EXPECT_EQ(entries, 1);
}

TEST_F(Welcome, PressingStartEntersOnceAndStopsTheCountdown) {
  int entries = 0, shops = 0;
  WelcomeScreen screen(std::nullopt, {[&] { ++entries; }, [&] { ++shops; }}, clock);
  screen.show();
  clock->advance(std::chrono::seconds(2));
  screen.startButton()->click();
  EXPECT_EQ(entries, 1);
  screen.startButton()->click();
  // Three seconds were left at the press, so a countdown still alive would enter again within
  // these ten.
  clock->advance(std::chrono::seconds(10));
  EXPECT_EQ(entries, 1);
  screen.planButton()->click();  // disabled once entered
  EXPECT_EQ(shops, 0);
}

TEST_F(Welcome, PlansEntersAndOpensTheShop) {
  QStringList order;
  WelcomeScreen screen(user(1, "Pro"), {[&] { order << "enter"; }, [&] { order << "shop"; }}, clock);
  screen.show();
  screen.planButton()->click();
  // The entry comes first, so the shop opens once the welcome screen has been left.
  EXPECT_EQ(order, QStringList({"enter", "shop"}));
}

TEST_F(Welcome, LeftScreenStopsAtTheNextTickWithoutEntering) {
  int entries = 0;
  WelcomeScreen screen(std::nullopt, {[&] { ++entries; }, {}}, clock);
  screen.show();
  clock->advance(std::chrono::seconds(1));
  // Hiding does not count as entering. The next tick finds the screen hidden and stops before it
  // counts down, which is why secondsLeft stays at the 4 reached after one second.
  screen.hide();
  clock->advance(std::chrono::seconds(10));
  EXPECT_EQ(entries, 0);
  EXPECT_EQ(screen.secondsLeft(), 4);
}

TEST_F(Welcome, UnknownUserShowsTheReadyLineAndNoPlanCard) {
  QStringList cardsFor;
  // The label gets no object name or parent here. The screen has to take it in and name it
  // welcomePlanCard, or the lookup below finds nothing.
  const auto card = [&](const UserInfo& u) -> QWidget* {
    cardsFor << u.planName;
    return new QLabel(u.planName);
  };
  WelcomeScreen screen(std::nullopt, {{}, {}, card}, clock);
  EXPECT_EQ(screen.findChild<QLabel*>("welcomeAccountLine")->text(),
            "Your account is ready; the main screen opens shortly");
  EXPECT_FALSE(screen.findChild<QWidget*>("welcomePlanCard"));
  WelcomeScreen known(user(1, "Pro"), {{}, {}, card}, clock);
  EXPECT_EQ(known.findChild<QLabel*>("welcomeAccountLine")->text(), "Account a***e@example.com is ready");
  auto* shown = known.findChild<QLabel*>("welcomePlanCard");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->text(), "Pro");
  EXPECT_EQ(cardsFor, QStringList{"Pro"}) << "one card, for the known user only";
}

TEST_F(Welcome, DisabledScreenActions) {
  QStringList pressed;
  AccountDisabledScreen screen({[&] { pressed << "site"; }, [&] { pressed << "retry"; }, [&] { pressed << "out"; }});
  // Clicked in the order the callbacks are listed, so two swapped callbacks would show in the
  // recorded list.
  for (const char* name : {"disabledWebsite", "disabledRetry", "disabledSignOut"}) find(&screen, name)->click();
  EXPECT_EQ(pressed, QStringList({"site", "retry", "out"}));
}

}  // namespace
}  // namespace quorvex::test
