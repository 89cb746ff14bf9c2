// The notice of skipped local rules: which notice is current (the very
// object held, its sign-in, its profile), dismissing only that one, the card
// at the top of the proxies page, and the details dialog turning into its
// expired form while it stays open.
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "config_build/apply_records.h"
#include "state/skipped_rules_holder.h"
#include "proxies_fixture.h"
#include "screens/proxies/proxies_page.h"
#include "screens/proxies/skipped_rules_notice.h"
#include "state/app_controller.h"
#include "state/app_state.h"
#include "ui_common/dialogs/dialog_route.h"
#include "support/controller_ports.h"

namespace quorvex::test {
namespace {

OmittedRulesNotice published(std::vector<std::string> lines, qint64 auth = 3, qint64 profile = 7) {
  return OmittedRulesNotice{std::move(lines), auth, profile};
}

class SkippedRulesNoticeTest : public ScreenTest {
 protected:
  SkippedRulesNoticeHolder& holder = context.service<SkippedRulesNoticeHolder>();
  QList<qint64> retiredAuth;
  void SetUp() override {
    ScreenTest::SetUp();
    holder.setAuthGenerationCheck([this](qint64 auth) { return !retiredAuth.contains(auth); });
  }
  DialogCard* openCard() const {
    const QList<DialogRoute*> routes = DialogRoute::openRoutes(window.get());
    return routes.isEmpty() ? nullptr : qobject_cast<DialogCard*>(routes.last()->card());
  }
  static QString detailsText(DialogCard* card) {
    auto* text = card->findChild<QLabel*>(QStringLiteral("skippedRulesDetailsText"));
    return text ? text->text() : QString();
  }
};

TEST_F(SkippedRulesNoticeTest, PublishedLinesKeepTheirTargetsAndEmptyOnesClear) {
  holder.publish(published({"DOMAIN-SUFFIX,corp.test,Office", "IP-CIDR,10.0.0.0/8,Gone,no-resolve"}));
  ASSERT_TRUE(holder.current());
  EXPECT_EQ(holder.current()->rules,
            (std::vector<OmittedLocalRule>{{"DOMAIN-SUFFIX,corp.test,Office", "Office"},
                                           {"IP-CIDR,10.0.0.0/8,Gone,no-resolve", "Gone"}}));
  EXPECT_EQ(skippedRulesDetailsText(*holder.current()),
            QStringLiteral("DOMAIN-SUFFIX,corp.test,Office\nThis time's target: Office\n\n"
                           "IP-CIDR,10.0.0.0/8,Gone,no-resolve\nThis time's target: Gone"));
  holder.publish(published({}));
  EXPECT_FALSE(holder.current());
}

TEST_F(SkippedRulesNoticeTest, OnlyTheHeldNoticeOfTheCurrentSignInAndProfileIsCurrent) {
  holder.publish(published({"MATCH,Gone"}));
  const SkippedNoticePtr held = holder.current();
  // An equal notice that is not the held object.
  const auto twin = std::make_shared<SkippedLocalRulesNotice>(*held);
  struct Case {
    const char* name;
    SkippedNoticePtr notice;
    std::optional<qint64> profile;
    bool authRetired;
    bool current;
  };
  for (const Case& c : {Case{"held, same profile", held, 7, false, true},
                        Case{"equal but another object", twin, 7, false, false},
                        Case{"another profile", held, 8, false, false},
                        Case{"no profile", held, std::nullopt, false, false},
                        Case{"sign-in invalidated", held, 7, true, false},
                        Case{"none", nullptr, 7, false, false}}) {
    SCOPED_TRACE(c.name);
    retiredAuth = c.authRetired ? QList<qint64>{3} : QList<qint64>{};
    EXPECT_EQ(holder.isNoticeCurrent(c.notice, c.profile), c.current);
  }
}

TEST_F(SkippedRulesNoticeTest, DismissingAReplacedNoticeLeavesTheNewerOne) {
  holder.publish(published({"MATCH,Gone"}));
  const SkippedNoticePtr old = holder.current();
  holder.publish(published({"MATCH,Gone", "GEOIP,CN,Lost"}));
  const SkippedNoticePtr newer = holder.current();
  EXPECT_FALSE(holder.dismissNotice(old));
  EXPECT_EQ(holder.current(), newer);
  EXPECT_TRUE(holder.dismissNotice(newer));
  EXPECT_FALSE(holder.current());
}

TEST_F(SkippedRulesNoticeTest, CardOnTheProxiesPageFollowsTheNoticeAndTheProfile) {
  ProxiesPage page(state, derived, {}, window.get(), clock);
  page.show();
  SkippedRulesNoticeCard* card = page.skippedRulesCard();
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(card->showsNotice());
  EXPECT_EQ(card->height(), 0);

  holder.publish(published({"MATCH,Gone", "GEOIP,CN,Lost"}));
  EXPECT_TRUE(card->showsNotice());
  EXPECT_EQ(card->titleText(),
            QStringLiteral("The last configuration load skipped 2 local rules whose target does not exist."));
  EXPECT_NE(card->findChild<QPushButton*>(QStringLiteral("local-rule-notice-view")), nullptr);

  // Another profile hides it at once; coming back shows it again.
  state.currentProfileIdProvider.set(qint64(8));
  EXPECT_FALSE(card->showsNotice());
  state.currentProfileIdProvider.set(qint64(7));
  EXPECT_TRUE(card->showsNotice());

  // The next apply without skipped rules removes it.
  holder.publish(published({}));
  EXPECT_FALSE(card->showsNotice());

  holder.publish(published({"MATCH,Gone"}));
  card->findChild<QToolButton*>(QStringLiteral("local-rule-notice-dismiss"))->click();
  EXPECT_FALSE(holder.current());
  EXPECT_FALSE(card->showsNotice());
}

TEST_F(SkippedRulesNoticeTest, OpenDetailsTurnIntoTheExpiredFormWhenTheNoticeChanges) {
  window->show();
  SkippedRulesNoticeCard card(holder, state, window.get());
  card.show();
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const QList<Case> cases = {
      {"another profile", [this] { state.currentProfileIdProvider.set(qint64(8)); }},
      {"a newer notice", [this] { holder.publish(published({"MATCH,Other"})); }},
      {"no notice", [this] { holder.publish(published({})); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.currentProfileIdProvider.set(qint64(7));
    holder.publish(published({"DOMAIN,a.test,Gone"}));
    card.view();
    settle();
    DialogCard* dialog = openCard();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("The rules skipped last time"));
    EXPECT_EQ(detailsText(dialog), QStringLiteral("DOMAIN,a.test,Gone\nThis time's target: Gone"));
    c.change();
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("The notice has changed"));
    EXPECT_EQ(detailsText(dialog), QStringLiteral("This notice has expired; close it to see the current one."));
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
      if (button->text() == QStringLiteral("Close")) button->click();
    settle();
    EXPECT_EQ(openCard(), nullptr);
  }
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

// The card after a real apply's publication: the pipeline writes through the
// host the controller installed, the page reads the holder.
class SkippedRulesAfterApply : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    controller = AppController::create(context, initialAppState(Brightness::light, 0), Config{}, test::standaloneControllerPorts(context));
    controller->attach();
    Profile profile;
    profile.id = 7;
    controller->state().profilesProvider.set({profile});
    controller->state().currentProfileIdProvider.set(qint64(7));
  }
  void TearDown() override {
    controller->detach();
    ScreenTest::TearDown();
  }
  void applied(std::vector<std::string> lines) {
    context.service<SkippedRulesNoticeHolder>().publish(
        omittedRulesNoticeOf(std::move(lines), 0, qint64(7)));
  }
  std::shared_ptr<AppController> controller;
};

TEST_F(SkippedRulesAfterApply, AnApplyThatSkippedRulesShowsTheCardAndTheNextOneRemovesIt) {
  ProxiesPage page(controller->state(), controller->derived(), {}, window.get(), clock);
  page.show();
  SkippedRulesNoticeCard* card = page.skippedRulesCard();
  EXPECT_FALSE(card->showsNotice());

  applied({"DOMAIN,a.test,Gone", "GEOIP,CN,Lost"});
  EXPECT_TRUE(card->showsNotice());
  EXPECT_EQ(card->titleText(),
            QStringLiteral("The last configuration load skipped 2 local rules whose target does not exist."));

  applied({});
  EXPECT_FALSE(card->showsNotice());
}

}  // namespace
}  // namespace quorvex::test
