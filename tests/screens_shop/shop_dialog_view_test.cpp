// The advice dialogs before a purchase (downgrade, comparison, traffic) and
// the purchase dialogs as the page shows them: their texts and boxes, what
// each answers, and what may close them.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QToolButton>

#include "foundation/async/shared_task.h"
#include "screens/shop/shop_dialog_view.h"
#include "shop/shop_texts.h"
#include "shop_fixture.h"
#include "support/wait.h"
#include "ui_common/views/cards.h"

namespace quorvex::test {
namespace {

// Opens shop dialogs over the fixture's window and checks their texts by object name, their
// buttons, and the answer each gives. A dialog is built by the text functions from the sample
// catalogue and upsell settings, shown as a running task, and finished by a button, a card, Escape
// or an outside click; the task then yields the chosen id or nothing. Tests look only at the
// topmost dialog, so each one has to be closed before the next opens. The daily cost functions are
// also checked alone, since the dialogs print their results.
class ShopDialogViewTest : public ShopScreenTest {
 protected:
  using Answer = SharedTask<std::optional<QString>>;
  // Starts the dialog as a shared task and lets it appear, without waiting for an answer. The test
  // keeps the handle, so it can check that the dialog is still open and read the answer later.
  Answer open(ShopDialog dialog) {
    Answer answer = Answer::start(showShopDialog(window.get(), std::move(dialog)));
    settle();
    return answer;
  }
  DialogRoute* route() { return topDialog(window.get()); }
  // Gives an empty list when no dialog is open, so a comparison fails instead of reading a null
  // route.
  QStringList texts(const QString& name) { return route() ? labelTexts(route(), name) : QStringList{}; }
  // Waiting on a dialog nobody closes would hang the test. A running answer is therefore reported
  // and replaced by a text that matches no real id.
  std::optional<QString> answerOf(const Answer& answer) {
    EXPECT_FALSE(answer.isRunning());
    if (answer.isRunning()) return QStringLiteral("<still open>");
    return waitRethrow(answer.wait());
  }
  // The route takes clicks around its card as well; its corner at (4, 4) lies outside the card.
  void clickOutside() {
    QTest::mouseClick(route(), Qt::LeftButton, {}, QPoint(4, 4));
    settle();
  }
  ShopDialog comparison() {
    const ShopCatalog c = samples::catalog();
    return adviceDialog(ShopDialogKind::midTierSuggestion, samples::upsell(), *c.findPlan(1),
                        {*c.findPlan(2), *c.findPlan(5)});
  }
};

TEST_F(ShopDialogViewTest, DailyCostsAndTheExtraPerDay) {
  struct Case {
    qint64 price, days, chosen, chosenDays;
    const char* daily;
    std::optional<QString> extra;
  };
  // Row one: 19800 fen over 30 days is 660 a day, so 6.60; the chosen 2500 over 30 is 83.3, and
  // the difference of 576.7 reads 5.77. Last row: 36500 over 365 is 100 a day against 900 over 30,
  // which is 30, leaving 0.70. An extra that is zero, negative or rounds to 0.00 gives no text,
  // and 0 days gives 0.00 instead of a division by zero.
  const Case cases[] = {
      {19800, 30, 2500, 30, "6.60", QStringLiteral("5.77")},
      {2500, 30, 2500, 30, "0.83", std::nullopt},      // the same price: no line
      {1000, 30, 2500, 30, "0.33", std::nullopt},      // cheaper: no line
      {19800, 0, 2500, 30, "0.00", std::nullopt},      // no days
      {2501, 365, 2500, 365, "0.07", std::nullopt},    // 1 fen more a year reads 0.00
      // Each plan over its own days: a yearly plan dearer in total can
      // cost less a day than a monthly one.
      {24000, 365, 2500, 30, "0.66", std::nullopt},
      {36500, 365, 900, 30, "1.00", QStringLiteral("0.70")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.price);
    EXPECT_EQ(dailyCostText(c.price, c.days), QString::fromLatin1(c.daily));
    EXPECT_EQ(extraDailyCostText(c.price, c.days, c.chosen, c.chosenDays), c.extra);
  }
}

// The dialog costs a plan over its own duration, the service's plan days
// only where the catalogue gives none.
TEST_F(ShopDialogViewTest, EachPlanIsCostedOverItsOwnDays) {
  ShopCatalog c = samples::catalog();
  CatalogPlan monthly = *c.findPlan(1);
  CatalogPlan yearly = *c.findPlan(2);
  yearly.durationDays = 365;
  yearly.priceFen = 24000;
  UpsellConfig upsell = samples::upsell();
  // Both plans have their own days, so this value must not show. Used for the monthly plan it
  // would turn 0.83 a day into 0.07.
  upsell.planDays = 365;
  open(adviceDialog(ShopDialogKind::midTierSuggestion, upsell, monthly, {yearly}));
  ASSERT_NE(route(), nullptr);
  EXPECT_EQ(texts(QStringLiteral("adviceCurrentPrice")), QStringList{QStringLiteral("¥25.00  (日均 0.83 元/天)")});
  EXPECT_EQ(texts(QStringLiteral("advicePlanDaily")), QStringList{QStringLiteral("0.66 元/天")});
  EXPECT_TRUE(texts(QStringLiteral("advicePlanExtra")).isEmpty());
  // Closed by hand so that the second dialog below is the topmost one when its labels are read.
  route()->close(QVariant(QStringLiteral("cancel")));
  settle();

  monthly.durationDays = 0;  // unknown: the plan days stand in
  open(adviceDialog(ShopDialogKind::midTierSuggestion, upsell, monthly, {yearly}));
  ASSERT_NE(route(), nullptr);
  EXPECT_EQ(texts(QStringLiteral("adviceCurrentPrice")), QStringList{QStringLiteral("¥25.00  (日均 0.07 元/天)")});
  // 24000 over 365 is 65.8 fen a day and 2500 over 365 is 6.8, a difference of 58.9, shown as
  // 0.59. With its own 30 days the same monthly plan was the dearer one per day, and the line was
  // absent.
  EXPECT_EQ(texts(QStringLiteral("advicePlanExtra")), QStringList{QStringLiteral("每天仅多花 0.59 元")});
  route()->close(QVariant(QStringLiteral("cancel")));
  settle();
}

TEST_F(ShopDialogViewTest, TheComparisonShowsTheChoiceACardPerPlanAndThePromotion) {
  Answer answer = open(comparison());
  ASSERT_NE(route(), nullptr);
  EXPECT_EQ(route()->findChild<DialogCard*>()->titleLabel()->text(), QStringLiteral("为您推荐更优方案"));
  EXPECT_EQ(texts(QStringLiteral("adviceCurrentName")), QStringList{QStringLiteral("您当前选择：标准月付【限时】")});
  EXPECT_EQ(texts(QStringLiteral("adviceCurrentPrice")), QStringList{QStringLiteral("¥25.00  (日均 0.83 元/天)")});
  EXPECT_EQ(texts(QStringLiteral("shopDialogText")), QStringList{QStringLiteral("多数用户选择年付，均摊到每天更划算。")});
  EXPECT_EQ(texts(QStringLiteral("advicePlanName")), (QStringList{QStringLiteral("热销年付"), QStringLiteral("个人加量包")}));
  EXPECT_EQ(texts(QStringLiteral("advicePlanDaily")), (QStringList{QStringLiteral("6.60 元/天"), QStringLiteral("0.33 元/天")}));
  // Only the dearer plan says what it costs more.
  EXPECT_EQ(texts(QStringLiteral("advicePlanExtra")), QStringList{QStringLiteral("每天仅多花 5.77 元")});
  EXPECT_EQ(texts(QStringLiteral("advicePromoName")), QStringList{QStringLiteral("新春特惠")});
  EXPECT_EQ(texts(QStringLiteral("advicePromoCoupon")), QStringList{QStringLiteral("SPRING20")});
  EXPECT_EQ(texts(QStringLiteral("advicePromoNote")), QStringList{QStringLiteral("结算时填写，年付立减 20 元")});
  EXPECT_NE(dialogButton(window.get(), QStringLiteral("支付 ¥25.00 购买原方案")), nullptr);

  // The copy icon puts the code on the clipboard and says so.
  QGuiApplication::clipboard()->clear();
  // The note is part of the dialog from the start and only hidden, so it is found before the click
  // and its visibility is what changes.
  auto* copied = route()->findChild<QLabel*>(QStringLiteral("advicePromoCopied"));
  ASSERT_NE(copied, nullptr);
  EXPECT_FALSE(copied->isVisible());
  route()->findChild<QToolButton*>(QStringLiteral("advicePromoCopy"))->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("SPRING20"));
  EXPECT_TRUE(copied->isVisible());
  EXPECT_EQ(copied->text(), QStringLiteral("优惠码已复制"));
  // Copying is not a choice, so the dialog stays open and unanswered.
  EXPECT_TRUE(answer.isRunning());

  // A tap on a recommended plan's card switches to it.
  auto* card = route()->findChild<SelectableCard*>(QStringLiteral("shopDialog-switch:2"));
  // The object name ends in the id the dialog answers with, here the switch to plan 2.
  ASSERT_NE(card, nullptr);
  QTest::mouseClick(card, Qt::LeftButton);
  settle();
  EXPECT_EQ(answerOf(answer), QStringLiteral("switch:2"));
}

TEST_F(ShopDialogViewTest, APromotionWithoutACouponShowsNoBox) {
  ShopDialog d = comparison();
  // Turned off on the finished dialog, which shows that the view follows the flag alone: the
  // coupon text is still there, yet no box is built.
  d.advice->promo = false;
  Answer answer = open(d);
  EXPECT_EQ(route()->findChild<QWidget*>(QStringLiteral("advicePromo")), nullptr);
  dialogButton(window.get(), QStringLiteral("返回重新选择"))->click();
  settle();
  EXPECT_EQ(answerOf(answer), QStringLiteral("cancel"));
  // The text functions decide the same: a promotion needs its coupon.
  UpsellConfig upsell = samples::upsell();
  // The other half of the rule: the builder clears the flag itself when the coupon is empty.
  upsell.promoCoupon.clear();
  const ShopCatalog c = samples::catalog();
  EXPECT_FALSE(adviceDialog(ShopDialogKind::midTierSuggestion, upsell, *c.findPlan(1), {*c.findPlan(2)}).advice->promo);
}

TEST_F(ShopDialogViewTest, TheTrafficWarningShowsTheUsageAndTheRunOut) {
  const ShopCatalog c = samples::catalog();
  // The usage of 123.46 is shown with one decimal, as 123.5 GB; the plan's 50 GB and the 9 days
  // appear as given.
  Answer answer = open(trafficWarningDialog(*c.findPlan(1), 123.46, 50, 9));
  EXPECT_EQ(route()->findChild<DialogCard*>()->titleLabel()->text(), QStringLiteral("流量使用提醒"));
  EXPECT_EQ(texts(QStringLiteral("adviceUsageGb")), QStringList{QStringLiteral("123.5 GB")});
  EXPECT_EQ(texts(QStringLiteral("adviceUsageTarget")), QStringList{QStringLiteral("您选择的套餐每月仅提供 50 GB")});
  EXPECT_EQ(texts(QStringLiteral("shopDialogText")), QStringList{QStringLiteral("按您的使用速度，该套餐流量预计将在 9 天内耗尽")});
  EXPECT_EQ(texts(QStringLiteral("adviceRunoutLine")).size(), 3);
  dialogButton(window.get(), QStringLiteral("我已了解，继续购买 ¥25.00"))->click();
  settle();
  EXPECT_EQ(answerOf(answer), QStringLiteral("proceed"));
}

TEST_F(ShopDialogViewTest, TheDowngradeWarningLeadsInBoldAndAddsTheServiceText) {
  const ShopCatalog c = samples::catalog();
  // No other plans are offered here, so the dialog has a warning and its buttons but no plan
  // cards.
  Answer answer = open(adviceDialog(ShopDialogKind::downgradeWarning, samples::upsell(), *c.findPlan(1), {}));
  EXPECT_EQ(route()->findChild<DialogCard*>()->titleLabel()->text(), QStringLiteral("权益变更提醒"));
  EXPECT_EQ(texts(QStringLiteral("shopDialogText")), QStringList{QStringLiteral("您正在选择低于当前等级的方案")});
  EXPECT_TRUE(route()->findChild<QLabel*>(QStringLiteral("shopDialogText"))->font().bold());
  EXPECT_EQ(texts(QStringLiteral("shopDialogHint")), QStringList{QStringLiteral("低等级套餐不含高速线路，可用设备也会减少。")});
  dialogButton(window.get(), QStringLiteral("已了解风险，继续购买"))->click();
  settle();
  EXPECT_EQ(answerOf(answer), QStringLiteral("proceed"));
}

// The advice dialogs close only through a choice; Escape is "cancel". The
// purchase dialogs close on an outside click, answering nothing.
TEST_F(ShopDialogViewTest, WhatMayCloseEachDialog) {
  const ShopCatalog c = samples::catalog();
  struct Case {
    const char* name;
    ShopDialog dialog;
    bool outsideCloses;
  };
  const Case cases[] = {
      {"comparison", comparison(), false},
      {"downgrade", adviceDialog(ShopDialogKind::downgradeWarning, samples::upsell(), *c.findPlan(1), {}), false},
      {"traffic", trafficWarningDialog(*c.findPlan(1), 80, 50, 9), false},
      {"pending", pendingResultDialog(), true},
      {"new price", newPriceDialog(2600), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rule function and the real click below are checked against the same flag, so the two
    // cannot drift apart unnoticed.
    EXPECT_EQ(shopDialogDismissible(c.dialog.kind), c.outsideCloses);
    Answer answer = open(c.dialog);
    ASSERT_NE(route(), nullptr);
    clickOutside();
    if (c.outsideCloses) {
      // Nothing at all, as distinct from "cancel": an outside click is no choice.
      EXPECT_EQ(answerOf(answer), std::nullopt);
      continue;
    }
    EXPECT_TRUE(answer.isRunning());
    // Stops here if the outside click did close the dialog, before a key is sent to a null route.
    ASSERT_NE(route(), nullptr);
    QTest::keyClick(route(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(answerOf(answer), QStringLiteral("cancel"));
    // Also leaves the window without a dialog for the next row.
    EXPECT_EQ(route(), nullptr);
  }
}

TEST_F(ShopDialogViewTest, AnOutcomeDialogCarriesItsIconAndASuccessNotSyncedYetIsAPendingOne) {
  struct Case {
    const char* name;
    ShopDialog dialog;
    bool icon;
  };
  // A success that is not synced yet still carries an icon; the price question, which is no
  // outcome, has none.
  const Case cases[] = {
      {"synced", purchaseSuccessDialog(QStringLiteral("热销年付"), true, false), true},
      {"not synced", purchaseSuccessDialog(QStringLiteral("热销年付"), false, false), true},
      {"fulfil failed", fulfilFailedDialog(), true},
      {"new price", newPriceDialog(2600), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = open(c.dialog);
    EXPECT_EQ(route()->findChild<QLabel*>(QStringLiteral("shopDialogIcon")) != nullptr, c.icon);
    clickOutside();
    // All four kinds close on an outside click, which also clears the window for the next row.
    EXPECT_FALSE(answer.isRunning());
  }
  // The second argument alone decides the flag: setting the third, as in the next line, does not
  // make a purchase count as synced.
  EXPECT_TRUE(purchaseSuccessDialog(QString(), true, false).synced);
  EXPECT_FALSE(purchaseSuccessDialog(QString(), false, true).synced);
}

}  // namespace
}  // namespace quorvex::test
