// The plan card's action area and marks, the more-plans section, the
// payment method selector and the pending order cards, as real widgets.
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "screens/shop/payment_method_selector.h"
#include "screens/shop/pending_order_banner.h"
#include "screens/shop/plan_card.h"
#include "screens/shop/shop_dialog_view.h"
#include "shell/navigation/focus_scope.h"
#include "shop_fixture.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"

namespace quorvex::test {
namespace {

using samples::plan;

// Builds the shop's widgets directly from sample plans, payment options and orders, without
// running a purchase. What a widget shows is read through the object names of its labels and
// buttons, and what it does through mouse and key events whose callbacks write into local
// variables. Colours are checked on grabbed pixels, so those tests depend on the theme's style
// sheet and on layout having settled. The banner is tested both with fixed orders and bound to the
// intent service.
class PlanCardTest : public ShopScreenTest {};

// The amount and the duration are the parts that reach the upgrade button's text: 1240 fen with
// "30天" reads "升级 ¥12.40 · 30天".
UpgradePlan upgradeOption(qint64 fen, const QString& duration = {}) {
  UpgradePlan u;
  u.shopId = 1;
  u.key = QStringLiteral("k");
  u.upgradeAmountFen = fen;
  u.durationLabel = duration;
  return u;
}

TEST_F(PlanCardTest, TheActionAreaFollowsTheModeAndWhatIsGiven) {
  // The buy button depends on the mode alone. The upgrade button needs a mode that allows it and
  // an option together with a callback: the second row has the option but no callback, and shows
  // no upgrade button.
  struct Case {
    const char* name;
    PlanCardActions actions;
    bool option;
    bool upgradeAction;
    bool buy;
    bool upgrade;
  } cases[] = {
      {"all with both", PlanCardActions::all, true, true, true, true},
      {"all without the upgrade action", PlanCardActions::all, true, false, true, false},
      {"all without an option", PlanCardActions::all, false, false, true, false},
      {"upgrade only", PlanCardActions::upgradeOnly, true, true, false, true},
      {"upgrade only without an option", PlanCardActions::upgradeOnly, false, false, false, false},
      {"none", PlanCardActions::none, true, true, false, false},
  };
  for (const Case& c : cases) {
    // Fresh counters for each case, so a count of 1 means this card's button called its callback
    // exactly once.
    int bought = 0, upgraded = 0;
    std::optional<UpgradePlan> option;
    if (c.option) option = upgradeOption(1240, QStringLiteral("30天"));
    // Left empty, this function stands for a card that was given no upgrade action.
    std::function<void()> up;
    if (c.upgradeAction) up = [&] { ++upgraded; };
    PlanCard card(plan(1, QStringLiteral("月付"), 2500), c.actions, [&] { ++bought; }, option, up);
    // A null pointer is how the card reports that a button does not exist, so presence is checked
    // before any text or click.
    EXPECT_EQ(card.buyButton() != nullptr, c.buy) << c.name;
    EXPECT_EQ(card.upgradeButton() != nullptr, c.upgrade) << c.name;
    if (card.buyButton()) {
      EXPECT_EQ(card.buyButton()->text(), QStringLiteral("立即购买"));
      QTest::mouseClick(card.buyButton(), Qt::LeftButton);
      EXPECT_EQ(bought, 1) << c.name;
    }
    if (card.upgradeButton()) {
      EXPECT_EQ(card.upgradeButton()->text(), QStringLiteral("升级 ¥12.40 · 30天"));
      QTest::mouseClick(card.upgradeButton(), Qt::LeftButton);
      EXPECT_EQ(upgraded, 1) << c.name;
    }
  }
}

TEST_F(PlanCardTest, StruckPriceTagAndBadge) {
  CatalogPlan p = plan(1, QStringLiteral("年付【限时】"), 19800);
  p.originalPriceFen = 30000;
  p.discountTag = QStringLiteral("6.6折");
  p.isRecommended = true;
  PlanCard card(p, PlanCardActions::none, {}, std::nullopt, {});
  // The part in 【】 is dropped from the title: "年付【限时】" is shown as "年付".
  EXPECT_EQ(labelTexts(&card, QStringLiteral("planTitle")), QStringList{QStringLiteral("年付")});
  EXPECT_EQ(labelTexts(&card, QStringLiteral("planPrice")), QStringList{QStringLiteral("¥198.00")});
  EXPECT_EQ(labelTexts(&card, QStringLiteral("planOriginalPrice")), QStringList{QStringLiteral("¥300.00")});
  EXPECT_EQ(labelTexts(&card, QStringLiteral("planBadge")), QStringList{QStringLiteral("推荐")});
  // A legacy plan never shows its original price; equal prices neither.
  p.isLegacy = true;
  // The original price of 30000 fen is still above the 19800 asked, so only the legacy flag can
  // hide it here. The discount tag does not depend on that flag and stays.
  PlanCard legacy(p, PlanCardActions::none, {}, std::nullopt, {});
  EXPECT_TRUE(labelTexts(&legacy, QStringLiteral("planOriginalPrice")).isEmpty());
  EXPECT_EQ(labelTexts(&legacy, QStringLiteral("planDiscountTag")), QStringList{QStringLiteral("6.6折")});
  // Original and current price are both 5000 fen, so there is no reduction to strike through. The
  // plan is not marked as recommended either, hence no badge.
  CatalogPlan same = plan(2, QStringLiteral("季付"), 5000);
  same.originalPriceFen = 5000;
  PlanCard plain(same, PlanCardActions::none, {}, std::nullopt, {});
  EXPECT_TRUE(labelTexts(&plain, QStringLiteral("planOriginalPrice")).isEmpty());
  EXPECT_TRUE(labelTexts(&plain, QStringLiteral("planBadge")).isEmpty());
}

// Whether `image` holds a pixel within a small distance of `colour`.
bool shows(const QImage& image, const QColor& colour) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      // The distance is the sum of the red, green and blue differences, with 12 still accepted:
      // (10,10,10) matches (14,14,14) but not (15,15,15). The slack absorbs small rendering
      // differences; alpha is not compared.
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
              std::abs(c.blue() - colour.blue()) <=
          12)
        return true;
    }
  return false;
}

// The card's price, border and buttons take its category's accent as drawn
// (the buy button filled with it, the upgrade button's border and text in
// it); any unknown category is personal's green.
TEST_F(PlanCardTest, ACardWearsTheAccentOfItsCategory) {
  // The expected colours are read from the theme in use, so the test follows a change of palette
  // without new constants.
  const CategoryAccents accents = categoryAccentsFor(Theme::current().scheme());
  // The kit's button looks come from the theme's style sheet, as in the client.
  qApp->setStyleSheet(Theme::current().styleSheet());
  struct Case {
    const char* category;
    QColor accent;
  };
  const Case cases[] = {{"personal", accents.green.color},
                        {"enterprise_traffic", accents.orange.color},
                        {"enterprise_custom", accents.purple.color},
                        {"something_else", accents.green.color}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    EXPECT_EQ(planAccent(QString::fromLatin1(c.category)).color, c.accent);
    PlanCard card(plan(1, QStringLiteral("月付"), 2500, QString::fromLatin1(c.category)), PlanCardActions::all, [] {},
                  upgradeOption(1240), [] {});
    card.resize(360, card.sizeHint().height());
    card.show();
    // Style and layout must have been applied before a grab, or the pixels would show an
    // unfinished card.
    settle();
    EXPECT_TRUE(shows(child<QLabel>(&card, QStringLiteral("planPrice"))->grab().toImage(), c.accent));
    const QImage button = card.buyButton()->grab().toImage();
    // A sixth of the way in at half height lies inside the border and to the left of a centred
    // label, so the sample reads the fill and not the text.
    const QColor fill = button.pixelColor(button.width() / 6, button.height() / 2);
    EXPECT_LE(std::abs(fill.red() - c.accent.red()) + std::abs(fill.green() - c.accent.green()) +
                  std::abs(fill.blue() - c.accent.blue()),
              12)
        << fill.name().toStdString();
    const QImage upgrade = card.upgradeButton()->grab().toImage();
    // Only a strip 3 pixels wide at the left edge is searched. The upgrade text has the accent
    // too, so searching the whole button would pass even without a coloured border.
    EXPECT_TRUE(shows(upgrade.copy(0, upgrade.height() / 2 - 2, 3, 4), c.accent)) << "the outlined border";
    // Disabled, the theme's look stays.
    card.buyButton()->setEnabled(false);
    settle();
    EXPECT_FALSE(shows(card.buyButton()->grab().toImage(), c.accent));
  }
  // The style sheet belongs to the whole application, so it is taken off again; otherwise later
  // tests would run with it.
  qApp->setStyleSheet(QString());
  // A legacy plan's tag is deep orange, whatever its category; the features
  // are pills of the surface's highest container.
  CatalogPlan legacy = plan(3, QStringLiteral("季付"), 6600, QStringLiteral("enterprise_custom"));
  legacy.isLegacy = true;
  legacy.discountTag = QStringLiteral("老用户");
  legacy.description = QStringLiteral("200G 流量|3 台设备");
  PlanCard card(legacy, PlanCardActions::none, {}, std::nullopt, {});
  card.resize(360, card.sizeHint().height());
  card.show();
  settle();
  const QImage tag = child<QLabel>(&card, QStringLiteral("planDiscountTag"))->grab().toImage();
  // A small strip at the top centre, one pixel below the edge, lies above the text and so shows
  // the background. The text colour is then looked for in the whole tag.
  EXPECT_TRUE(shows(tag.copy(tag.width() / 2 - 2, 1, 4, 2), accents.deepOrange.color));
  EXPECT_TRUE(shows(tag, accents.deepOrange.onColor)) << "the tag's text";
  QLabel* feature = child<QLabel>(&card, QStringLiteral("planFeature"));
  const QImage pill = feature->grab().toImage();
  // The same narrow strip near the top edge, so that the pill's background is compared and not its
  // letters.
  EXPECT_TRUE(shows(pill.copy(pill.width() / 2 - 2, 1, 4, 2), Theme::current().scheme().surfaceContainerHighest));
  // The text sits inside the pill's padding.
  EXPECT_GE(feature->sizeHint().width(), feature->fontMetrics().horizontalAdvance(feature->text()) + 2 * space::sm);
}

TEST_F(PlanCardTest, ArrowRightHandsTheFocusOnFromACard) {
  QWidget holder;
  // Created with the holder as parent, so the holder deletes it.
  new PageFocusPolicyScope(&holder, nullptr);
  auto* column = new QVBoxLayout(&holder);
  // Card and field are created without a parent; adding them to the column makes them children of
  // the holder, which then deletes them.
  auto* card = new PlanCard(plan(1, QStringLiteral("月付"), 2500), PlanCardActions::none, {}, std::nullopt, {});
  auto* next = new QLineEdit;
  column->addWidget(card);
  column->addWidget(next);
  holder.show();
  // A widget has keyboard focus only in an active window, so the window is activated and settled
  // before the card asks for focus.
  holder.activateWindow();
  settle();
  card->setFocus();
  settle();
  // If the card did not start with the focus, finding it on the field later would not show that
  // the arrow key moved it.
  ASSERT_TRUE(card->hasFocus());
  QTest::keyClick(card, Qt::Key_Right);
  settle();
  EXPECT_TRUE(next->hasFocus());
}

TEST_F(PlanCardTest, MorePlansCardsSwitchByKeyAndAnEmptyListHasNoHeader) {
  QString selected;
  // Each entry starts with its key. The key forms the card's object name,
  // "morePlans-enterprise_traffic", and is also what the callback receives on a click.
  MorePlansSection section(QStringLiteral("more-plans-personal"),
                           {{QStringLiteral("enterprise_traffic"), QStringLiteral("流量套餐"), QStringLiteral("1 个套餐 · ¥9.00 起")}},
                           [&](const QString& key) { selected = key; });
  EXPECT_EQ(section.objectName(), QStringLiteral("more-plans-personal"));
  EXPECT_EQ(labelTexts(&section, QStringLiteral("morePlansHeader")), QStringList{QStringLiteral("还有这些套餐")});
  auto* entry = child<SharedCard>(&section, QStringLiteral("morePlans-enterprise_traffic"));
  ASSERT_NE(entry, nullptr);
  section.resize(400, 200);
  section.show();
  settle();
  QTest::mouseClick(entry, Qt::LeftButton);
  EXPECT_EQ(selected, QStringLiteral("enterprise_traffic"));
  // With no entries there is nothing to announce, so the header must be missing as well.
  MorePlansSection empty(QStringLiteral("more-plans-x"), {}, {});
  EXPECT_TRUE(labelTexts(&empty, QStringLiteral("morePlansHeader")).isEmpty());
}

TEST_F(PlanCardTest, SelectorRowsFollowThePaymentOptions) {
  // The balance row follows the first option. The two online rows are enabled and disabled
  // together. With no options at all, balance is hidden, both online rows are disabled and the
  // warning appears.
  struct Case {
    std::optional<PaymentOptions> options;
    bool balanceShown, onlineEnabled, warning;
  } cases[] = {
      {PaymentOptions{true, true, false}, true, true, false},
      {PaymentOptions{false, false, true}, false, true, false},  // split alone still pays online
      {PaymentOptions{true, false, false}, true, false, false},
      {std::nullopt, false, false, true},
  };
  for (const Case& c : cases) {
    QStringList chosen;
    // The balance is given in fen: 12345 must appear as ¥123.45.
    PaymentMethodSelector s(c.options, 12345, [&](const QString& key) { chosen << key; });
    EXPECT_EQ(s.isShown(kPayBalance), c.balanceShown);
    EXPECT_EQ(s.isRowEnabled(kPayAlipay), c.onlineEnabled);
    EXPECT_EQ(s.isRowEnabled(kPayWxpay), c.onlineEnabled);
    EXPECT_EQ(s.findChild<QWidget*>(QStringLiteral("payMethodsUnavailable")) != nullptr, c.warning);
    if (c.balanceShown) {
      EXPECT_EQ(labelTexts(&s, QStringLiteral("payMethod-balance-detail")), QStringList{QStringLiteral("¥123.45")});
    }
    // A disabled row takes no tap and is never the selection.
    s.setSelected(kPayWxpay);
    EXPECT_EQ(s.selected(), c.onlineEnabled ? kPayWxpay : QString());
    s.resize(360, 240);
    s.show();
    settle();
    // The click is tried only if the row exists. On a disabled row it must leave the list of
    // choices empty.
    if (auto* row = s.findChild<SelectableCard*>(QStringLiteral("payMethod-alipay"))) {
      QTest::mouseClick(row, Qt::LeftButton);
      settle();
      // Exactly one entry also shows that the setSelected() call above did not report through the
      // callback; only a tap by the user does.
      EXPECT_EQ(chosen, c.onlineEnabled ? QStringList{kPayAlipay} : QStringList{});
    }
  }
}

TEST_F(PlanCardTest, DefaultMethodNeedsABalanceThatCoversAPositivePrice) {
  const PaymentOptions both{true, true, false};
  // A balance equal to the price is enough, and one fen less, 2499 against 2500, falls back to
  // Alipay. A price of zero does so as well, however large the balance is.
  EXPECT_EQ(defaultPaymentMethod(both, 2500, 2500), kPayBalance);
  EXPECT_EQ(defaultPaymentMethod(both, 2499, 2500), kPayAlipay);
  EXPECT_EQ(defaultPaymentMethod(both, 2500, 0), kPayAlipay);
  EXPECT_EQ(defaultPaymentMethod(PaymentOptions{false, true, false}, 99999, 100), kPayAlipay);
  // With no price known there is nothing to compare, so balance is preferred wherever it is
  // allowed, even when it holds 0 fen.
  EXPECT_EQ(defaultPaymentMethod(both, 0, std::nullopt), kPayBalance);
  EXPECT_EQ(defaultPaymentMethod(std::nullopt, 0, std::nullopt), kPayAlipay);
}

TEST_F(PlanCardTest, PendingOrderCards) {
  // The split and the manual order are separate inputs with separate cards. Title and line are
  // compared only where a split card is expected, so the other rows leave them blank. In the
  // partly paid row the rest is 199801 - 99900 = 99901 fen, shown as ¥999.01.
  struct Case {
    const char* name;
    std::optional<PurchaseIntent> split, manual;
    bool splitShown, manualShown;
    QString title, line;
  } cases[] = {
      {"nothing paid", samples::splitOrder(0), std::nullopt, true, false, QStringLiteral("有进行中的分笔订单"),
       QStringLiteral("团队流量包 · ¥1998.01 (3 笔)")},
      {"partly paid", samples::splitOrder(99900), std::nullopt, true, false, QStringLiteral("订单未付清，余额已锁定"),
       QStringLiteral("已支付 ¥999.00 / ¥1998.01，剩余 ¥999.01 未付")},
      {"manual handling", std::nullopt, samples::splitOrder(99900), false, true, {}, {}},
      // 0.004 yuan is no fen at all: nothing paid, no manual card.
      {"a fraction of a fen", std::nullopt, samples::splitOrder(yuanToFen(0.004)), false, false, {}, {}},
  };
  for (const Case& c : cases) {
    PendingOrderBanner banner(c.split, c.manual, {});
    EXPECT_EQ(banner.splitCardShown(), c.splitShown) << c.name;
    EXPECT_EQ(banner.manualCardShown(), c.manualShown) << c.name;
    if (c.splitShown) {
      EXPECT_EQ(labelTexts(&banner, QStringLiteral("splitOrderTitle")), QStringList{c.title}) << c.name;
      EXPECT_EQ(labelTexts(&banner, QStringLiteral("splitOrderLine")), QStringList{c.line}) << c.name;
    }
  }
  // Figures that do not add up (paid 999.00 of 1998.01 with -50.00 left)
  // are shown as the split page shows them: a case for support, no amount
  // to pay and no "continue paying".
  for (const qint64 remaining : {qint64(-5000), qint64(5000)}) {
    PurchaseIntent wrong = samples::splitOrder(99900);
    wrong.remainingAmountFen = remaining;
    PendingOrderBanner banner(wrong, std::nullopt, {});
    ASSERT_TRUE(banner.splitCardShown()) << remaining;
    EXPECT_EQ(labelTexts(&banner, QStringLiteral("splitOrderTitle")), QStringList{QStringLiteral("需要客服协助处理")});
    EXPECT_EQ(labelTexts(&banner, QStringLiteral("splitOrderLine")),
              QStringList{QStringLiteral("订单 #31 的金额对不上，请联系客服")});
    auto* open = child<QPushButton>(&banner, QStringLiteral("splitOrderOpen"));
    ASSERT_NE(open, nullptr);
    // The button still opens the order, but its text offers a look at it and not a payment.
    EXPECT_EQ(open->text(), QStringLiteral("查看"));
  }
  PurchaseIntent closed = samples::splitOrder(0);
  // Being given an intent is not enough: one with a finished status shows no card.
  closed.status = QStringLiteral("completed");
  EXPECT_FALSE(PendingOrderBanner(closed, std::nullopt, {}).splitCardShown());
  PurchaseIntent unnamed = samples::splitOrder(0);
  // Without a shop name the line falls back to the plain word "套餐" and keeps amount and count.
  unnamed.shopName.clear();
  PendingOrderBanner named(unnamed, std::nullopt, {});
  EXPECT_EQ(labelTexts(&named, QStringLiteral("splitOrderLine")), QStringList{QStringLiteral("套餐 · ¥1998.01 (3 笔)")});
}

TEST_F(PlanCardTest, TheBannerFollowsTheIntentServiceAndOpensTheOrder) {
  PurchaseIntentService intents(context);
  QList<std::pair<qint64, bool>> opened;
  // This banner is bound to the service and gets no fixed orders, so it starts empty and has to
  // change when the service's values do.
  PendingOrderBanner banner(intents, [&](qint64 id, bool manual) { opened.append({id, manual}); });
  EXPECT_FALSE(banner.splitCardShown());
  intents.pendingIntent.set(samples::splitOrder(0));
  // Checked right after the value is set, with no turn of the event loop between: the banner has
  // to update within the call.
  EXPECT_TRUE(banner.splitCardShown());
  // The paid amount must be above zero, as a manual order with nothing paid shows no card.
  intents.blockedIntent.set(samples::splitOrder(500));
  EXPECT_TRUE(banner.manualCardShown());
  banner.resize(480, 240);
  banner.show();
  settle();
  auto* button = child<QPushButton>(&banner, QStringLiteral("splitOrderOpen"));
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  QTest::mouseClick(child<SharedCard>(&banner, QStringLiteral("manualOrderCard")), Qt::LeftButton);
  // Both sample orders have the id 31, so the flag alone tells which card was pressed: false for
  // the split order, true for the manual one.
  EXPECT_EQ(opened, (QList<std::pair<qint64, bool>>{{31, false}, {31, true}}));
}

TEST_F(PlanCardTest, ThePaidNoticeSaysNotToPayTwiceAndKeepsAGivenBody) {
  // The two arguments go in front of and behind the fixed notice, so callers can add their own
  // words without losing the warning against paying twice.
  EXPECT_EQ(paidNoticeBody(QStringLiteral("【前】"), QStringLiteral("【后】")),
            QStringLiteral("【前】已付款，请勿重复购买。没有「线路」页请退出客户端后重新打开；一直连不上请先断开连接，再到「线路」页点同步图标后重新连接；"
                           "账户没更新请点首页（仪表盘）账户卡片上的刷新图标；新套餐可能要一两分钟才生效。【后】"));
  // A body passed to the dialog is used exactly as given, without the fixed notice around it.
  EXPECT_EQ(paidNoticeDialog(QStringLiteral("自定义")).text, QStringLiteral("自定义"));
}

}  // namespace
}  // namespace quorvex::test
