// The seat purchase page against the double: its notices and buy button by
// quote, an open split order, a preset enterprise item quoted by its id,
// and seats bought from the balance through the page, the enterprise sheet
// and the apply progress.
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include "screens/shop/seat_purchase_page.h"
#include "seat_double_fixture.h"
#include "ui_common/toast/message_bar.h"

namespace quorvex::test {
namespace {

// Drives the real seat purchase page, with the real client and flows, against the service double.
// Opening a page sends a quote request, the answer decides its notice and buy button, and a press
// hands the quote to the flows, which talk to a shop host. That host is either the real views or a
// scripted one that answers in the user's place. Tests change single answers by swapping the
// client's transport, move time by the fixture's clock, and judge the result by the requests sent
// and the ledger. The fixture's window is shared, so a page left open stays in it for the next
// case.
class SeatPurchasePageTest : public SeatDoubleTest {
 protected:
  // Reads the table from the double's own config answer, so the tiers and limits agree with the
  // quotes it gives later.
  SeatPriceTable table() {
    const ApiEnvelope e = waitRethrow(api().get("/client-api/v1/shop/custom-plan/config"));
    return readSeatPriceTable(e.data);
  }
  // Returns once the first quote has settled, as quoted or as an error, so a test can check the
  // page at once. The result is a QPointer because a finished purchase closes and deletes the
  // page. Without a host the page can be looked at and quoted; tests that buy pass one.
  QPointer<SeatPurchasePage> open(ShopFlowHost* host = nullptr, std::optional<qint64> preset = std::nullopt) {
    SeatPurchasePorts ports;
    ports.presetShopId = preset;
    // Asked at call time and not captured as a value, so a plan type that changes with the refresh
    // after the purchase is the one seen.
    ports.accountPlanType = [this] { return auth().currentUser() ? auth().currentUser()->planType : QString(); };
    ports.api = &api();
    ports.clock = clock_;
    ports.intents = &intents();
    // The test keeps ownership of the host, which therefore has to outlive the page.
    ports.pageHost = unowned(host);
    ports.purchase = [this](ShopFlowHost* on, CustomPlanQuote q) { return flows().startSeatPurchase(on, q); };
    ports.openMembers = [this] { ++memberLinks; };
    QPointer<SeatPurchasePage> page = new SeatPurchasePage(table(), std::move(ports), window.get());
    page->resize(window->size());
    page->show();
    EXPECT_TRUE(spin([&] { return page->quoter().state().status == SeatQuotePhase::quoted ||
                                  page->quoter().state().status == SeatQuotePhase::error; }));
    settleEvents();
    return page;
  }
  // The double's quotes, changed as a service answering otherwise would.
  void rewriteQuote(std::function<void(Json&)> edit) {
    // Has to run before open(), whose first quote must already pass through the new transport. The
    // edit gets the envelope's data alone; its code and message stay as the double sent them.
    api().setTransport(std::make_unique<EnvelopeRewrite>(settings(), "/client-api/v1/shop/custom-plan/quote",
                                                         [edit](Json& e) { edit(e["data"]); }));
  }
  // Compares whole texts over all descendants, hidden labels included.
  static bool hasLabel(QWidget* root, const QString& text) {
    for (QLabel* l : root->findChildren<QLabel*>())
      if (l->text() == text) return true;
    return false;
  }
  int memberLinks = 0;
};

TEST_F(SeatPurchasePageTest, NoticesAndBuyButtonByQuote) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    const char* notice;  // a part of it; empty: none
    bool buyable;
    bool membersLink = false;
  };
  // The rows hold the rule that a doubtful quote is not sold: an unknown transition closes the
  // purchase even with a good price and id. 3 seats against a minimum of 5 blocks and offers the
  // member link, while 0 seats skips that comparison and stays buyable. A price or shop id of 0
  // disables the button without any notice.
  const Case cases[] = {
      {"a new purchase", [](Json&) {}, "", true},
      {"an unknown transition is closed", [](Json& q) { q["transition_type"] = "teleport"; }, "暂停购买", false},
      {"downsize with the service's text", [](Json& q) {
         q["transition_type"] = "downsize_blocked";
         q["notice_message"] = "请到期后再买";
       }, "请到期后再买", false},
      {"more members than seats", [](Json& q) {
         q["seats"] = 3;
         q["min_allowed_seats"] = 5;
       }, "至少需 5 人", false, true},
      {"seats 0 is no member case", [](Json& q) {
         q["seats"] = 0;
         q["min_allowed_seats"] = 5;
       }, "", true},
      {"upsize names the forfeited days", [](Json& q) {
         q["transition_type"] = "upsize_override";
         q["forfeited_days"] = 12;
       }, "剩余 12 天将不再保留", true},
      {"renew shows the service's text", [](Json& q) {
         q["transition_type"] = "renew";
         q["notice_message"] = "续费一年";
       }, "续费一年", true},
      {"a price of 0", [](Json& q) { q["price_fen"] = 0; }, "", false},
      {"no shop id", [](Json& q) { q["shop_id"] = 0; }, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rewriteQuote(c.edit);
    QPointer<SeatPurchasePage> page = open();
    // Any text contains the empty string, so the next check passes for every row that expects no
    // notice. This comparison is what catches a notice that should not be there.
    EXPECT_EQ(page->transitionNotice().isEmpty(), QString::fromUtf8(c.notice).isEmpty()) << page->transitionNotice().toStdString();
    EXPECT_TRUE(page->transitionNotice().contains(QString::fromUtf8(c.notice)));
    EXPECT_EQ(page->buyButton()->text(), QStringLiteral("立即购买"));
    EXPECT_EQ(page->buyButton()->isEnabled(), c.buyable);
    EXPECT_EQ(page->quoteCard()->findChild<QPushButton*>(QStringLiteral("manageMembersWeb")) != nullptr, c.membersLink);
    // Removed before the next row, which puts its own page into the same window.
    delete page;
  }
}

TEST_F(SeatPurchasePageTest, AQuoteUnder30SecondsIsExpiredAtOnce) {
  // 20 s of life is below the 30 s margin, so the quote counts as expired on arrival. The button
  // then changes its job: it stays enabled and fetches a new quote instead of buying.
  rewriteQuote([](Json& q) { q["quote_expire_in"] = 20; });
  QPointer<SeatPurchasePage> page = open();
  EXPECT_TRUE(page->quotedButExpired());
  EXPECT_EQ(page->buyButton()->text(), QStringLiteral("报价已过期，重新获取"));
  EXPECT_TRUE(page->buyButton()->isEnabled());
  // Counted before the press, so that the one extra request can be put down to the button.
  const size_t asked = sent("custom-plan/quote").size();
  page->buyButton()->click();
  ASSERT_TRUE(spin([&] { return sent("custom-plan/quote").size() == asked + 1; }));
}

TEST_F(SeatPurchasePageTest, AnUntieredSizeIsStillQuotedAndAnOpenSplitBlocks) {
  QPointer<SeatPurchasePage> page = open();
  EXPECT_EQ(page->tierLabel()->text(), QStringLiteral("参考价 ¥1000")) << "2 seats have a tier";
  // 3 seats has no tier in the table. The label says so, yet the page still asks for a quote,
  // because the service and not the table decides the price.
  page->slider()->setValue(3);
  EXPECT_EQ(page->tierLabel()->text(), QStringLiteral("该人数暂不可选"));
  // A changed size is quoted only after a pause on the test clock, which moves only when advanced;
  // without this step the wait below would run out.
  clock_->advance(std::chrono::milliseconds(400));
  ASSERT_TRUE(spin([&] { return page->quoter().currentQuote() && page->quoter().currentQuote()->seats == 3; }));

  // Placed after the first page opened, so it takes a second page, looking for open orders at its
  // start, to find it.
  newSplitOrder(250000);
  QPointer<SeatPurchasePage> second = open();
  // open() waits for the quote alone; the open order arrives by a request of its own.
  ASSERT_TRUE(spin([&] { return second->pendingSplit().has_value(); }));
  settleEvents();
  EXPECT_TRUE(second->pendingCard()->isVisibleTo(second));
  EXPECT_FALSE(second->buyButton()->isEnabled()) << "an open split order blocks a valid quote";
}

TEST_F(SeatPurchasePageTest, TheStartKeepsOnlyAPendingIntent) {
  newSplitOrder(250000);
  api().setTransport(std::make_unique<EnvelopeRewrite>(settings(), "/client-api/v1/shop/pending-intent", [](Json& e) {
    // The order itself still exists at the double. Only the status the page reads says it is over,
    // and that is enough for the page to drop it.
    e["data"]["intent"]["status"] = "completed";
  }));
  QPointer<SeatPurchasePage> page = open();
  EXPECT_FALSE(page->pendingSplit().has_value());
  EXPECT_TRUE(page->buyButton()->isEnabled());
  EXPECT_EQ(sent("custom-plan/quote").size(), 1u) << "quoted at once, without the pause";
}

TEST_F(SeatPurchasePageTest, SeatsBoughtFromTheBalanceThroughTheViews) {
  setBalance(10'000'000);
  ViewsHost shop(context(), window.get());
  QPointer<SeatPurchasePage> page = open(&shop);
  page->raise();
  ASSERT_TRUE(page->buyButton()->isEnabled()) << enumText(page->quoter().state().status).toStdString() << " " << page->quoter().state().errorMessage.toStdString() << " pending=" << page->pendingSplit().has_value();
  page->buyButton()->click();
  // The enterprise sheet opens over the window on the balance.
  QPointer<CustomPlanConfirmSheet> sheet;
  ASSERT_TRUE(spin([&] { return (sheet = window->findChild<CustomPlanConfirmSheet*>()) != nullptr; }));
  EXPECT_EQ(sheet->payType(), QStringLiteral("balance"));
  EXPECT_EQ(sheet->confirmButton()->text(), QStringLiteral("确认支付 ¥1000.00"));
  sheet->confirmButton()->click();
  // The expected title comes from the same function that builds the dialog, so a change of wording
  // does not break the wait.
  ASSERT_TRUE(spin([&] { return shop.saw(purchaseSuccessDialog(QStringLiteral("企业版"), true, false).title); }));
  EXPECT_EQ(shop.progressShown, 1);
  settleEvents();
  EXPECT_TRUE(page.isNull()) << "the page closes after the success dialog";
  const auto charges = ledger();
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_EQ(charges[0]["kind"], "custom");
  // In fen: 100000 is the ¥1000.00 on the sheet's button, the price for the 2 seats the page
  // starts with.
  EXPECT_EQ(charges[0]["amount_fen"], 100000);
  // A finished purchase leaves no marker for this user.
  EXPECT_EQ(store().lookupOwnMarker(userId()).state, MarkerLookupState::absent);
}

TEST_F(SeatPurchasePageTest, LeavingThePageWhileItsPurchaseWaitsEndsThePurchaseNotTheClient) {
  // Two "processing" answers: the flow waits 2 s on the clock between
  // them, and the page goes during that wait.
  setBalance(10'000'000);
  fault("custom-plan/purchase", "1009", 2);
  ViewsHost shop(context(), window.get());
  QPointer<SeatPurchasePage> page = open(&shop);
  page->raise();
  ASSERT_TRUE(page->buyButton()->isEnabled());
  page->buyButton()->click();
  QPointer<CustomPlanConfirmSheet> sheet;
  ASSERT_TRUE(spin([&] { return (sheet = window->findChild<CustomPlanConfirmSheet*>()) != nullptr; }));
  sheet->confirmButton()->click();
  // Both conditions are needed: one request is out, and something is due on the clock. Together
  // they show the flow is inside its wait and not still reading the first answer.
  ASSERT_TRUE(spin([&] { return sent("custom-plan/purchase").size() == 1 && clock_->nextDueMs() >= 0; }));
  delete page.data();
  settleEvents();
  // Each step of 2100 ms passes the 2 s wait and lets events run, so a flow that survived the page
  // would have ten chances to send again.
  for (int i = 0; i < 10; ++i) {
    clock_->advance(std::chrono::milliseconds(2100));
    settleEvents();
  }
  EXPECT_LE(sent("custom-plan/purchase").size(), 1u) << "a page that went asks nothing more";
  EXPECT_FALSE(shop.saw(purchaseSuccessDialog(QStringLiteral("企业版"), true, false).title));
  EXPECT_TRUE(ledger().empty());
}

TEST_F(SeatPurchasePageTest, APresetItemIsQuotedByItsIdWithoutTheTeamSize) {
  QPointer<SeatPurchasePage> page = open(nullptr, 11);
  EXPECT_TRUE(hasLabel(page, QStringLiteral("企业套餐购买")));
  EXPECT_FALSE(page->seatCountCard()->isVisibleTo(page));
  ASSERT_EQ(sent("custom-plan/quote").size(), 1u);
  const auto body = DevService::json::parse(sent("custom-plan/quote")[0]["body"].get<std::string>());
  EXPECT_EQ(body, (DevService::json{{"shop_id", 11}})) << "the id alone, no seat count";
  EXPECT_TRUE(page->buyButton()->isEnabled());
  // The retry asks for the same item again, and a stray size is ignored.
  page->selectSeats(7);
  page->refreshQuote();
  // The request count rises before the answer is in, so the wait also asks for a current quote.
  ASSERT_TRUE(spin([&] { return sent("custom-plan/quote").size() == 2u && page->quoter().currentQuote(); }));
  EXPECT_EQ(DevService::json::parse(sent("custom-plan/quote")[1]["body"].get<std::string>()),
            (DevService::json{{"shop_id", 11}}));
  delete page;

  QPointer<SeatPurchasePage> custom = open();
  EXPECT_TRUE(hasLabel(custom, QStringLiteral("自定义企业套餐")));
  EXPECT_TRUE(custom->seatCountCard()->isVisibleTo(custom));
  // Index 2 because the request log runs on across pages: the preset page sent two, and this is
  // the custom page's first, with the starting size of 2.
  EXPECT_EQ(DevService::json::parse(sent("custom-plan/quote")[2]["body"].get<std::string>()),
            (DevService::json{{"seats", 2}}));
}

// Bought as a team whose members are managed on the web site, the result
// dialog offers the way there (the plain close stays the filled button);
// any other plan type after the refresh gets no link.
TEST_F(SeatPurchasePageTest, OnlyAnESTeamsResultDialogOffersTheMemberPage) {
  setBalance(10'000'000);
  struct Case {
    const char* name;
    const char* refreshedPlanType;  // empty: as the double answers (ES)
    QStringList buttons;
    int links;
  };
  const Case cases[] = {
      {"ES after the refresh", "", {QStringLiteral("前往官网管理成员"), QStringLiteral("好的")}, 1},
      {"another plan type", "CP", {QStringLiteral("好的")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString planType = QString::fromLatin1(c.refreshedPlanType);
    // The rewritten transport stays on the client for later rows, so the row that needs the
    // double's own answer has to come first.
    if (!planType.isEmpty())
      api().setTransport(std::make_unique<EnvelopeRewrite>(settings(), "/client-api/v1/user/info", [planType](Json& e) {
        // An answer without a data object passes unchanged.
        if (e["data"].is_object()) e["data"]["plan_type"] = planType.toStdString();
      }));
    // The counter belongs to the fixture and would otherwise carry over from the row before.
    memberLinks = 0;
    ScriptedHost shop;
    // The scripted host gives this as the payment choice, so no sheet has to be found and pressed.
    // The amount is the quote's 100000 fen.
    shop.selection = SeatSelection{SeatPaymentLane::balance, QStringLiteral("balance"), {}, 100000};
    // The user takes the first button: the member page when offered.
    shop.answer = [](const ShopDialog& d) -> std::optional<QString> { return d.buttons.first().id; };
    QPointer<SeatPurchasePage> page = open(&shop);
    ASSERT_TRUE(page->buyButton()->isEnabled());
    page->buyButton()->click();
    ASSERT_TRUE(spin([&] { return !shop.dialogs.isEmpty() && shop.dialogs.last().kind == ShopDialogKind::success; }));
    settleEvents();
    QStringList shown;
    for (const ShopDialogButton& b : shop.dialogs.last().buttons) shown << b.text;
    EXPECT_EQ(shown, c.buttons);
    EXPECT_EQ(memberLinks, c.links);
    EXPECT_TRUE(page.isNull()) << "the page closes after the result";
    // Normally null by now, and deleting null does nothing. It matters when the check above fails,
    // as the page would then stay into the next row.
    delete page;
  }
}

// The service no longer sells the quote shown: after its dialog the page
// asks again, so that the next press buys at the new price.
TEST_F(SeatPurchasePageTest, AnOutdatedQuoteIsAskedAgainAfterItsDialog) {
  setBalance(10'000'000);
  ScriptedHost shop;
  shop.selection = SeatSelection{SeatPaymentLane::balance, QStringLiteral("balance"), {}, 100000};
  QPointer<SeatPurchasePage> page = open(&shop, 11);
  // Swapped in after the page has its quote, so the page starts with a normal buyable offer and
  // only the purchase is answered with 1013.
  api().setTransport(std::make_unique<EnvelopeRewrite>(settings(), "/client-api/v1/shop/custom-plan/purchase", [](Json& e) {
    e["code"] = 1013;
    e["message"] = "价格已更新";
    e["data"] = {{"terminal_persisted", true}};
  }));
  const size_t asked = sent("custom-plan/quote").size();
  page->buyButton()->click();
  ASSERT_TRUE(spin([&] { return shop.saw(QStringLiteral("报价已更新")); })) << shop.dialogTitles().join(',').toStdString();
  ASSERT_TRUE(spin([&] { return sent("custom-plan/quote").size() == asked + 1 && page->quoter().currentQuote(); }));
  EXPECT_EQ(DevService::json::parse(sent("custom-plan/quote").back()["body"].get<std::string>()),
            (DevService::json{{"shop_id", 11}})) << "the same item again";
  EXPECT_FALSE(page.isNull()) << "the page stays for the next press";
  delete page;
}

TEST_F(SeatPurchasePageTest, AQuoteThatRanOutDuringTheSeatChangeQuestionIsNotSold) {
  // The upsize transition makes the flow ask the user a question before paying, and that question
  // is where this test lets the time pass.
  rewriteQuote([](Json& q) {
    q["transition_type"] = "upsize_override";
    q["forfeited_days"] = 12;
  });
  ScriptedHost shop;
  shop.selection = SeatSelection{SeatPaymentLane::balance, QStringLiteral("balance"), {}, 100000};
  // The user reads the seat-change question for an hour, then goes on.
  shop.answer = [this](const ShopDialog& d) -> std::optional<QString> {
    // Moved inside the answer, so the quote is valid when the button is pressed and has lapsed
    // when the flow goes on. A check made only at the press would miss this.
    clock_->advance(std::chrono::hours(1));
    // The last button is the one that goes on; a dialog without buttons is answered with nothing.
    return d.buttons.isEmpty() ? std::nullopt : std::optional<QString>(d.buttons.last().id);
  };
  QPointer<SeatPurchasePage> page = open(&shop);
  ASSERT_TRUE(page->buyButton()->isEnabled());
  const std::size_t asked = sent("custom-plan/quote").size();
  page->buyButton()->click();
  // Signed an hour ahead, the ask is refused as skewed and sent once more,
  // so the double may see it twice.
  ASSERT_TRUE(spin([&] { return sent("custom-plan/quote").size() >= asked + 1; })) << "a fresh quote is asked for";
  EXPECT_EQ(page->findChild<PageMessageBar*>()->text(), QStringLiteral("报价已过期，请重新获取"));
  EXPECT_TRUE(sent("custom-plan/purchase").empty()) << "nothing is paid on the lapsed quote";
  delete page;
}

}  // namespace
}  // namespace quorvex::test
