// The purchase flows against the service double with a scripted page: each
// purchase ends with its plan applied and exactly one charge in the double's
// ledger, whatever answers were lost on the way.
#include "shop_flow_support.h"
#include "api/api_endpoint_settings.h"
#include "platform/preferences_store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Turns UTF-8 literals into the strings the flows show. The comparisons hold because the fixture
// loads the Chinese message catalogue.
QString zh(const char* text) { return QString::fromUtf8(text); }

TEST(ShopFlowShutdownTest, ClearingAnOrderWhoseServiceGoesMidWriteStopsThere) {
  // The stored order has no time, so the check clears it; the context goes
  // while the first removal is written. The closing store answers that write
  // after the flows went: the clearing must end there, not reach for them.
  auto home = std::make_unique<TempHome>();
  // Both services belong to the context and go with it. Neither reference may be used after the
  // home is reset; the task alone outlives them.
  auto& prefs = home->context().service<PreferencesStore>();
  waitRethrow(prefs.open());
  ASSERT_TRUE(waitRethrow(prefs.setString("pending_order_tradeno", "T-1")));
  auto& flows = home->context().service<ShopFlows>();
  // The check runs straight away up to the write of its first removal. The next line proves that
  // it got there, so the reset hits it in mid-write and not before it began.
  QCoro::Task<std::optional<OrderStatus>> checking = flows.checkPendingOrderOnce();
  EXPECT_FALSE(prefs.getString("pending_order_tradeno"));  // memory changed, the write is pending
  home.reset();
  // The check ends with no order status and without an exception, though its write was answered
  // while the context was closing.
  EXPECT_EQ(waitRethrow(std::move(checking)), std::nullopt);
}

TEST_F(ShopFlowTest, AStandardPlanBoughtAtCheckoutAndOneFromTheBalanceEachChargeOnce) {
  // The scripted page pays the order as soon as it opens and reads its status once, so the
  // purchase is complete when this returns.
  waitRethrow(flows().buyWithCheckout(&host_, 1, "alipay", ""));
  ASSERT_EQ(host_.orders.size(), 1);
  EXPECT_TRUE(host_.orders[0].checkoutUrl.startsWith("https://" + host(0) + ":"));
  EXPECT_EQ(host_.dialogTitles(), QStringList{zh("购买成功")});
  // Shown and closed are counted apart, so a progress display left open after the sync would be
  // noticed.
  EXPECT_EQ(host_.progressShown, 1);
  EXPECT_EQ(host_.progressClosed, 1);
  // The final status cleared the stored order.
  EXPECT_FALSE(flows().pendingOrderTradeno());

  // The balance of 300.00 covers plan 2, which is charged at 240.00 with the coupon. The ledger is
  // not reset in between, so it ends with one entry for each purchase, in order.
  setBalance(30000);
  waitRethrow(flows().buyWithBalance(&host_, 2, "DEV10"));
  EXPECT_EQ(host_.dialogTitles(), (QStringList{zh("购买成功"), zh("购买成功")}));
  const auto charges = ledger();
  ASSERT_EQ(charges.size(), 2u);
  EXPECT_EQ(charges[0]["kind"], "order");
  EXPECT_EQ(charges[0]["amount_fen"], 2500);
  EXPECT_EQ(charges[1]["kind"], "plan");
  EXPECT_EQ(charges[1]["amount_fen"], 24000);
}

TEST_F(ShopFlowTest, AnUpgradeAsksOnceAboutANewPriceAndStopsAtTheSecond) {
  struct Case {
    int priceChanges;
    QStringList dialogs;
    std::size_t charges;
  };
  // The number is how many answers in a row report a changed price. With 1, the user accepts the
  // new price and the second request goes through. With 2, that request is refused as well and the
  // flow ends with a message, without a third request or a second question.
  const Case cases[] = {
      {1, {zh("升级金额已变化"), zh("升级成功")}, 1},
      {2, {zh("升级金额已变化")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.priceChanges);
    // The reset empties the double's ledger and request list, so both cases count from zero. The
    // dialogs are kept on the test's side and have to be cleared separately.
    service().reset();
    host_.dialogs.clear();
    fault("prepare-upgrade", "quote_changed", c.priceChanges);
    waitRethrow(flows().buyUpgrade(&host_, "pro-yearly", "alipay", "", 2500));
    EXPECT_EQ(host_.dialogTitles(), c.dialogs);
    // It names the quoted amount beside the new one.
    ASSERT_FALSE(host_.dialogs.isEmpty());
    EXPECT_TRUE(host_.dialogs[0].text.startsWith(zh("原报价 ¥25.00，当前实际 ¥26.00。"))) << host_.dialogs[0].text.toStdString();
    EXPECT_EQ(ledger().size(), c.charges);
    if (c.priceChanges == 2) {
      EXPECT_TRUE(host_.saw(zh("价格持续变化，请关闭并刷新商店后重试")));
    }
    // The accepted price is what the second request quotes.
    const auto sentUpgrades = sent("prepare-upgrade");
    ASSERT_EQ(sentUpgrades.size(), 2u);
    // The request carries yuan where the client reckons in fen: the accepted ¥26.00 goes out as
    // 26.0, while the first quote was passed in above as 2500.
    EXPECT_EQ(DevService::json::parse(sentUpgrades[1]["body"].get<std::string>())["quoted_amount"], 26.0);
  }
}

TEST_F(ShopFlowTest, TheUpsellRulesSuggestABetterPlanAndTheUsersAnswerDecides) {
  ASSERT_TRUE(waitRethrow(context().service<ShopData>().refresh().wait()));
  struct Case {
    const char* name;
    std::optional<QString> answer;
    std::optional<qint64> plan;
  };
  // The button's id carries the decision: switch:2 names the plan to buy instead, proceed keeps
  // the tapped plan 1. Cancelling and dismissing both give no plan, and the caller then buys
  // nothing.
  const Case cases[] = {
      {"switched to the suggestion", QStringLiteral("switch:2"), 2},
      {"kept", QStringLiteral("proceed"), 1},
      {"cancelled", QStringLiteral("cancel"), std::nullopt},
      {"dismissed", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.dialogs.clear();
    const std::optional<QString> answer = c.answer;
    // The answer is captured by value, since the callback stays on the host after this round's
    // variables are gone.
    host_.answer = [answer](const ShopDialog&) { return answer; };
    EXPECT_EQ(waitRethrow(flows().adviseBeforeBuying(&host_, 1)), c.plan);
    // One dialog and no more: taking the suggested plan does not start another round of advice
    // about that plan.
    ASSERT_EQ(host_.dialogs.size(), 1);
    EXPECT_EQ(host_.dialogs[0].kind, ShopDialogKind::midTierSuggestion);
    // The dialog shows the tapped plan against the rule's suggestions.
    ASSERT_TRUE(host_.dialogs[0].advice);
    EXPECT_EQ(host_.dialogs[0].advice->chosen.id, 1);
    ASSERT_EQ(host_.dialogs[0].advice->recommended.size(), 1);
    EXPECT_EQ(host_.dialogs[0].advice->recommended[0].id, 2);
  }
}

TEST_F(ShopFlowTest, ATrafficWarningThatTakesLongerThanFiveSecondsHoldsNothing) {
  ASSERT_TRUE(waitRethrow(context().service<ShopData>().refresh().wait()));
  fault("check-traffic-warn", "hang");
  // Started as a shared task so that the test can ask whether it is still running while the answer
  // hangs.
  auto advice = SharedTask<std::optional<qint64>>::start(flows().adviseBeforeBuying(&host_, 2));
  // Gives the flow real time to send its request and begin its timed wait. If the clock moved
  // first, the five seconds would be counted from a later moment.
  spinFor(std::chrono::milliseconds(100));
  clock_->advance(4999ms);
  EXPECT_TRUE(advice.isRunning());
  clock_->advance(1ms);
  // A check that does not answer counts as no warning: the tapped plan 2 comes back and no dialog
  // was shown.
  EXPECT_EQ(waitRethrow(advice.wait()), std::optional<qint64>(2));
  EXPECT_TRUE(host_.dialogs.isEmpty());
  service().reset();  // ends the hanging answer
}

TEST_F(ShopFlowTest, AnOrderAnswerWithoutAnOrderNumberOpensNoPaymentPage) {
  // The answer arrives but cannot be read as an order. Without an order number there is nothing to
  // pay or to look up later, so no page opens and no order is stored.
  fault("prepare-order", "malformed");
  waitRethrow(flows().buyWithCheckout(&host_, 1, "alipay", ""));
  EXPECT_TRUE(host_.orders.isEmpty());
  EXPECT_TRUE(host_.saw(zh("创建订单失败")));
  EXPECT_FALSE(flows().pendingOrderTradeno());
}

TEST_F(ShopFlowTest, ABalancePaymentWhoseAnswerIsLostHoldsTheNextOneUntilTheAccountAnswers) {
  setBalance(30000);
  // The account refresh after the purchase now waits until this is completed, which keeps the
  // outcome of the first payment open for as long as the test needs.
  holdSync.emplace();
  fault("purchase", "apply_drop");
  waitRethrow(flows().buyWithBalance(&host_, 1, ""));
  const QString unknown = zh("支付结果未知，请勿重复购买");
  EXPECT_TRUE(host_.saw(unknown));
  host_.messages.clear();
  waitRethrow(flows().buyWithBalance(&host_, 1, ""));
  EXPECT_EQ(host_.messages, QStringList{unknown});
  // Still one request: the second attempt was stopped in the client with the same message. Sending
  // it could charge twice, because the double applied the first purchase before it dropped the
  // answer.
  EXPECT_EQ(sent("purchase").size(), 1u);
  holdSync->complete(true);
  // Lets the waiting refresh take its result. The hold is lifted by that continuation and not by
  // the completion itself, so the next attempt comes after it.
  QCoreApplication::processEvents();
  waitRethrow(flows().buyWithBalance(&host_, 1, ""));
  EXPECT_EQ(sent("purchase").size(), 2u);
}

TEST_F(ShopFlowTest, APlanAboveTheSinglePaymentLimitIsPaidInThreeChunksAndChargedOnce) {
  ASSERT_TRUE(waitRethrow(context().service<ShopData>().refresh().wait()));
  waitRethrow(flows().buySplit(&host_, 3, "alipay", ""));
  ASSERT_FALSE(host_.dialogs.isEmpty());
  EXPECT_TRUE(host_.dialogs[0].text.contains(zh("拆分为 3 笔支付。"))) << host_.dialogs[0].text.toStdString();
  // The scripted split page pays chunk after chunk until the intent reads as completed, so this is
  // the number of chunks the service asked for.
  EXPECT_EQ(chunksPaid, 3);
  const auto charges = ledger();
  // Three payments but a single ledger entry for the full 1998.01: the charge belongs to the
  // finished split and not to its chunks.
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_EQ(charges[0]["kind"], "split");
  EXPECT_EQ(charges[0]["amount_fen"], 199801);
  EXPECT_FALSE(context().service<PurchaseIntentService>().pendingIntent.value());
}

TEST_F(ShopFlowTest, TeamSeatsBoughtByBalanceCheckoutAndSplitEachChargeOnce) {
  struct Case {
    const char* name;
    SeatPaymentLane lane;
    qint64 seats;
    const char* kind;
  };
  // The last column is the kind under which the double books the charge, and it proves which road
  // the purchase took.
  const Case cases[] = {
      {"balance", SeatPaymentLane::balance, 2, "custom"},
      {"checkout", SeatPaymentLane::direct, 2, "order"},
      {"split", SeatPaymentLane::split, 3, "split"},
  };
  setBalance(1'000'000);
  std::size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new quote for each case, and its price goes into the selection. The confirmed amount then
    // equals the quoted one, so no question about a different price gets in the way.
    const CustomPlanQuote q = quote(c.seats);
    host_.selection = SeatSelection{c.lane, "alipay", "", q.priceFen};
    waitRethrow(flows().startSeatPurchase(&host_, q));
    const auto charges = ledger();
    // The ledger runs on through the cases, so each adds exactly one entry to the count before it.
    ASSERT_EQ(charges.size(), before + 1);
    EXPECT_EQ(charges.back()["kind"], c.kind);
    EXPECT_EQ(charges.back()["amount_fen"], q.priceFen);
    // A split ends on the split page, which tells of the purchase itself.
    if (c.lane != SeatPaymentLane::split) {
      EXPECT_EQ(host_.dialogTitles().last(), zh("购买成功"));
    }
    // A finished purchase leaves no marker behind. One left here would make the next shop visit
    // try to recover a payment that is already settled.
    EXPECT_EQ(store().lookupOwnMarker(userId()).state, MarkerLookupState::absent);
    before = charges.size();
  }
}

TEST_F(ShopFlowTest, ARefusedSplitOrderSaysWhyAndOpensTheOrderInTheWay) {
  struct Case {
    const char* name;
    Json data;
    const char* message;
    QString shown;          // the dialog's text or the message
    bool offersView;
    std::optional<qint64> opened;
  };
  // An empty service message falls back to the client's own text, while the second case shows the
  // service's words as they came. Without an id there is nothing to open, so the dialog comes
  // without a view button.
  const Case cases[] = {
      {"an open order with its id", Json{{"next_action", "continue_or_contact_support"}, {"intent_id", 77}}, "",
       zh("请先完成或取消已有的分笔订单"), true, 77},
      {"an open order without an id", Json{{"next_action", "continue_or_contact_support"}}, "还有一笔",
       zh("还有一笔"), false, std::nullopt},
      {"another refusal", Json::object(), "", zh("创建分笔订单失败，请稍后重试"), false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closeOpenIntent();  // the double opens one under each rewritten refusal
    // A host of its own for each case, so that dialogs and messages from an earlier refusal cannot
    // satisfy a later check.
    ScriptedHost host;
    // Agrees to the split first, then takes the first button of whatever follows. That is the view
    // button when one is offered, and pressing it should open the split page.
    host.answer = [](const ShopDialog& d) -> std::optional<QString> {
      if (d.kind == ShopDialogKind::splitExplain) return QStringLiteral("start");
      return d.buttons.isEmpty() ? std::nullopt : std::optional<QString>(d.buttons.first().id);
    };
    std::optional<qint64> opened;
    host.split = [&opened](qint64 id) -> QCoro::Task<> {
      opened = id;
      co_return;
    };
    // Copied for the rewriting transport, which stays installed after this round's variables have
    // gone.
    const Json data = c.data;
    const std::string message = c.message;
    // The request still reaches the double and just its answer is turned into a refusal. The quote
    // fetched below uses the same transport but another path, so it stays as it is.
    api().setTransport(std::make_unique<EnvelopeRewrite>(settings(), "/shop/custom-plan/prepare-split",
                                                         [data, message](Json& e) {
                                                           e["code"] = 4009;
                                                           e["message"] = message;
                                                           e["data"] = data;
                                                         }));
    const CustomPlanQuote q = quote(3);
    host.selection = SeatSelection{SeatPaymentLane::split, "alipay", "", q.priceFen};
    waitRethrow(flows().startSeatPurchase(&host, q));
    const ShopDialog* pending = nullptr;
    for (const ShopDialog& d : host.dialogs)
      if (d.kind == ShopDialogKind::pendingSplit) pending = &d;
    // The next_action field decides the form of the refusal: with it a dialog about the open
    // order, without it a plain message and no dialog of that kind.
    if (c.data.contains("next_action")) {
      ASSERT_NE(pending, nullptr);
      EXPECT_EQ(pending->title, zh("有进行中的分笔订单"));
      EXPECT_EQ(pending->text, c.shown);
      EXPECT_EQ(pending->buttons.first().id == QLatin1String("view"), c.offersView);
    } else {
      EXPECT_EQ(pending, nullptr);
      EXPECT_TRUE(host.messages.contains(c.shown)) << host.messages.join(" | ").toStdString();
    }
    // The id opened is the one in the refusal, 77, and nothing is opened where the refusal named
    // none.
    EXPECT_EQ(opened, c.opened);
  }
  closeOpenIntent();
}

TEST_F(ShopFlowTest, ASeatsUpgradePaysTheOfferShownAndAChangedPriceGoesBackToTheUser) {
  setBalance(1'000'000);
  std::optional<SeatUpgradePreview> shown = waitRethrow(flows().previewUpgrade(4));
  ASSERT_TRUE(shown);
  // Counted after the first offer, so the check below can tell whether a refused price makes the
  // flow fetch another one by itself.
  const std::size_t previews = sent("custom-plan/upgrade-preview").size();
  // The amount sent is the one on screen, even when the service would now
  // price it otherwise: the double charges what it is told.
  shown->topupFen = 98'700;

  // One refusal for a changed price. The flow tells the user and returns to the sheet, with
  // nothing charged and no second request of its own.
  fault("custom-plan/upgrade-purchase", "1013");
  EXPECT_EQ(waitRethrow(flows().confirmSeatUpgrade(&host_, *shown, "balance")), SeatUpgradeOutcome::priceChanged);
  EXPECT_TRUE(ledger().empty()) << "a changed price is never paid without a new confirmation";
  EXPECT_EQ(sent("custom-plan/upgrade-purchase").size(), 1u);
  EXPECT_EQ(sent("custom-plan/upgrade-preview").size(), previews) << "the fresh offer is the sheet's to fetch";
  EXPECT_TRUE(host_.saw(zh("报价已变化")));

  // The fault is used up, so the same offer now goes through. The entry of 98,700 fen is the
  // amount set by hand above, not one worked out anew on the way.
  EXPECT_EQ(waitRethrow(flows().confirmSeatUpgrade(&host_, *shown, "balance")), SeatUpgradeOutcome::closes);
  const auto charges = ledger();
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_EQ(charges[0]["kind"], "seats");
  EXPECT_EQ(charges[0]["amount_fen"], 98'700);
  EXPECT_TRUE(host_.saw(zh("套餐人数已增加并生效")));
}

TEST_F(ShopFlowTest, ASeatsUpgradePaidAtTheCheckoutOrInChunksChargesOnceByItsOwnRoad) {
  struct Case {
    const char* name;
    PaymentOptions options;
    const char* path;
    const char* kind;
  };
  // Each set of options leaves one road open, and the path and the ledger's kind then prove that
  // this road was taken.
  const Case cases[] = {
      {"checkout", {false, true, false}, "custom-plan/upgrade-prepare-order", "order"},
      {"split", {false, false, true}, "custom-plan/upgrade-prepare-split", "split"},
  };
  std::size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<SeatUpgradePreview> shown = waitRethrow(flows().previewUpgrade(4));
    ASSERT_TRUE(shown);
    // Replaces the options that came with the offer, so the choice between the roads does not
    // depend on the account's balance.
    shown->paymentOptions = c.options;
    // Counted per path before the confirmation, because requests add up over both cases.
    const std::size_t sentBefore = sent(c.path).size();
    EXPECT_EQ(waitRethrow(flows().confirmSeatUpgrade(&host_, *shown, "alipay")), SeatUpgradeOutcome::closes);
    EXPECT_EQ(sent(c.path).size(), sentBefore + 1);
    EXPECT_EQ(sent("custom-plan/upgrade-purchase").size(), 0u) << "never the balance road";
    const auto charges = ledger();
    ASSERT_EQ(charges.size(), before + 1);
    EXPECT_EQ(charges.back()["kind"], c.kind);
    // The amount charged is the top-up of the offer shown, for the single checkout and for the sum
    // of the chunks alike.
    EXPECT_EQ(charges.back()["amount_fen"], shown->topupFen);
    EXPECT_TRUE(host_.saw(zh("套餐人数已增加并生效")));
    before = charges.size();
    closeOpenIntent();
  }
}

TEST_F(ShopFlowTest, APaidSplitOrdersResultOffersASyncedESTeamItsMemberPage) {
  struct Case {
    const char* name;
    const char* planType;
    bool synced;
    QStringList buttons;
    int opened;
  };
  // The order of the cases matters. The second needs the account that the first one synced: its
  // plan still reads ES, so it is the failed sync alone that withholds the member page.
  const Case cases[] = {
      {"an ES team", "ES", true, {zh("前往官网管理成员"), zh("好的")}, 1},
      // The account is still the ES team of the case before.
      {"an ES team not yet synced", "ES", false, {zh("好的")}, 0},
      {"another plan", "CP", true, {zh("好的")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string planType = c.planType;
    // Rewrites the plan type in the account's answer, so a successful sync brings in the type this
    // case wants. Answers without a data object pass unchanged.
    api().setTransport(std::make_unique<EnvelopeRewrite>(settings(), "/client-api/v1/user/info", [planType](Json& e) {
      if (e["data"].is_object()) e["data"]["plan_type"] = planType;
    }));
    if (!c.synced) {
      // Already completed with false, so the refresh fails at once and the account is not read
      // again. Without a hold, the fixture's refresh asks the service.
      holdSync.emplace();
      holdSync->complete(false);
    } else {
      holdSync.reset();
    }
    ScriptedHost shop;
    // The user takes the first button: the member page when offered.
    shop.answer = [](const ShopDialog& d) -> std::optional<QString> { return d.buttons.first().id; };
    int opened = 0;
    ShopFlows::MemberPage members;
    AuthService* a = &auth();
    // Read from the account when it is called, so it gives the plan as it stands after the sync
    // and not the one from before the purchase.
    members.planType = [a] { return a->currentUser() ? a->currentUser()->planType : QString(); };
    members.open = [&opened] { ++opened; };
    // The flow takes a shared host, but this one lives on the stack. The helper's pointer deletes
    // nothing, so the host has to outlive the call, as it does here.
    waitRethrow(flows().completeSplitOrder(unowned(&shop), zh("企业版"), members));
    ASSERT_EQ(shop.dialogs.size(), 1);
    QStringList shown;
    for (const ShopDialogButton& b : shop.dialogs.first().buttons) shown << b.text;
    EXPECT_EQ(shown, c.buttons);
    EXPECT_EQ(opened, c.opened);
  }
}

// The real transport, noting on the fake clock when each purchase left.
class TimedTransport final : public ApiTransport {
 public:
  // The clock, the list of send times and the counter belong to the test and are used through
  // references and a pointer. They have to outlive the requests. The counter may be null, and then
  // answers are not counted.
  TimedTransport(const ApiEndpointSettings& settings, FakeClock& clock, std::vector<qint64>& sends,
                 QString path = "/shop/custom-plan/purchase", std::size_t* answered = nullptr)
      : real_(settings), clock_(clock), sends_(sends), path_(std::move(path)), answered_(answered) {}
  QCoro::Task<HttpAnswer> send(HttpExchange exchange) override {
    const QString url = exchange.url.section('?', 0, 0);
    // A path ending in a slash is looked for anywhere in the address, since an order number
    // follows it. Other paths must end the address, so a purchase is noted but not the status
    // request whose path begins with the same word.
    const bool noted = path_.endsWith('/') ? url.contains(path_) : url.endsWith(path_);
    // The time is noted before the request is passed on, and the answer counted after it is back.
    // While the two counts differ, an answer is still on its way.
    if (noted) sends_.push_back(clock_.monotonicMs());
    auto forward = real_.send(std::move(exchange));
    HttpAnswer answer = co_await std::move(forward);
    if (noted && answered_) ++*answered_;
    co_return answer;
  }

 private:
  QtApiTransport real_;
  FakeClock& clock_;
  std::vector<qint64>& sends_;
  QString path_;
  std::size_t* answered_;
};

TEST_F(ShopFlowTest, ThreeProcessingAnswersAreThreeRequestsTwoSecondsApartWithOneKey) {
  std::vector<qint64> sends;
  std::size_t answered = 0;
  api().setTransport(
      std::make_unique<TimedTransport>(settings(), *clock_, sends, "/shop/custom-plan/purchase", &answered));
  setBalance(1'000'000);
  // Three answers say that the purchase is being processed, which is as many as the flow accepts
  // before it stops asking and leaves the matter to a later visit.
  fault("custom-plan/purchase", "1009", 3);
  const CustomPlanQuote q = quote(2);
  host_.selection = SeatSelection{SeatPaymentLane::balance, "", "", q.priceFen};
  auto flow = SharedTask<>::start(flows().startSeatPurchase(&host_, q));
  // Fake time moves only while no answer is on its way and the flow's
  // 2 s wait has started, straight to it: a slow machine changes how long
  // this takes, not what the fake clock reads.
  auto retryDue = [&]() -> std::optional<qint64> {
    // With nothing sent yet, or an answer outstanding, there is no retry to move to.
    if (sends.empty() || answered != sends.size()) return std::nullopt;
    // Looks among the clock's pending wake-ups for the one due exactly 2000 ms after the last
    // send. With a send at 5000 that is 7000; timers with other due times are passed over.
    for (qint64 due : clock_->dueTimesMs())
      if (due - sends.back() == 2000) return due;
    return std::nullopt;
  };
  // Three requests need two moves of the clock. The limit of ten steps ends the loop if the flow
  // keeps retrying, and the count below then fails instead of the test hanging.
  for (int step = 0; step < 10 && flow.isRunning(); ++step) {
    if (!spin([&] { return !flow.isRunning() || retryDue(); }) || !flow.isRunning()) break;
    // Moves by what is left until the retry and not by a fixed 2000 ms, so the clock lands on the
    // due time and not past it.
    clock_->advance(std::chrono::milliseconds(*retryDue() - clock_->monotonicMs()));
  }
  ASSERT_EQ(sends.size(), 3u);
  for (std::size_t i = 1; i < sends.size(); ++i) {
    EXPECT_GE(sends[i] - sends[i - 1], 2000);
    EXPECT_LE(sends[i] - sends[i - 1], 2100);
  }
  waitRethrow(flow.wait());
  std::set<std::string> keys;
  for (const auto& r : sent("custom-plan/purchase"))
    keys.insert(DevService::json::parse(r["body"].get<std::string>())["idempotency_key"].get<std::string>());
  // A set of keys with one member: the retries repeat the first key, by which the service can tell
  // them from new purchases.
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_TRUE(host_.saw(zh("正在处理您的购买请求，稍后进入商店页将自动确认结果，请勿重复购买")));
  // The outcome is still open after the third answer, so the marker stays for the next visit to
  // settle, and nothing has been charged so far.
  EXPECT_EQ(store().lookupOwnMarker(userId()).state, MarkerLookupState::found);
  EXPECT_TRUE(ledger().empty());
}

// A balance payment whose answer was lost, settled by the next shop visit.
class LostAnswer : public ShopFlowTest {
 protected:
  // The mode decides what the service knows afterwards. With apply_drop the purchase is charged
  // and just the answer is lost; with drop_before the service has no record of it. The client sees
  // a lost answer in both.
  void buyAndLoseTheAnswer(const std::string& mode) {
    setBalance(1'000'000);
    fault("custom-plan/purchase", mode);
    const CustomPlanQuote q = quote(2);
    host_.selection = SeatSelection{SeatPaymentLane::balance, "", "", q.priceFen};
    waitRethrow(flows().startSeatPurchase(&host_, q));
    // The marker and the stored record both have to be there, since the recovery cases build on
    // them.
    ASSERT_EQ(store().lookupOwnMarker(userId()).state, MarkerLookupState::found);
    ASSERT_TRUE(store().load(userId()));
  }
  // The client started again on the same data folder.
  ShopFlows& restarted() {
    // Reads the preferences again from storage and builds new flows on them, so nothing that the
    // first flows held in memory can help the recovery. The new object needs its ports wired as
    // the fixture's own did.
    EXPECT_TRUE(waitRethrow(prefs().reload()));
    fresh_ = std::make_unique<ShopFlows>(context());
    wire(*fresh_);
    return *fresh_;
  }
  std::unique_ptr<ShopFlows> fresh_;
};

TEST_F(LostAnswer, AppliedThenDroppedEndsInDoneAtTheNextVisit) {
  LogCapture logs;
  buyAndLoseTheAnswer("apply_drop");
  // Taken before the visit, because the recovery clears the marker together with its key.
  const QString key = store().lookupOwnMarker(userId()).marker->idemKey;
  ScriptedHost visit;
  waitRethrow(restarted().runRecoveryCheck(&visit));
  // The key reaches the log only as its first 8 characters.
  EXPECT_TRUE(logs.contains(key.left(8)));
  EXPECT_FALSE(logs.contains(key));
  EXPECT_EQ(visit.dialogTitles(), QStringList{zh("上次购买已完成")});
  EXPECT_EQ(store().lookupOwnMarker(userId()).state, MarkerLookupState::absent);
  EXPECT_FALSE(store().load(userId()));
  // Still the one charge from before the answer was lost: the visit found the purchase done and
  // did not send it again.
  EXPECT_EQ(ledger().size(), 1u);
}

TEST_F(LostAnswer, DroppedBeforeApplyingIsResubmittedWithTheSameKey) {
  buyAndLoseTheAnswer("drop_before");
  ScriptedHost visit;
  waitRethrow(restarted().runRecoveryCheck(&visit));
  // The scripted user presses the last button of the first dialog, and here that one submits the
  // purchase again.
  EXPECT_EQ(visit.dialogTitles(), (QStringList{zh("有一笔未完成的购买"), zh("购买成功")}));
  const auto posts = sent("custom-plan/purchase");
  ASSERT_EQ(posts.size(), 2u);
  // Both posts carry one key, so a first request that had been applied after all would not be
  // charged a second time.
  EXPECT_EQ(DevService::json::parse(posts[0]["body"].get<std::string>())["idempotency_key"],
            DevService::json::parse(posts[1]["body"].get<std::string>())["idempotency_key"]);
  EXPECT_EQ(ledger().size(), 1u);
  EXPECT_EQ(store().lookupOwnMarker(userId()).state, MarkerLookupState::absent);
}

TEST_F(LostAnswer, TheRecoveryOutcomesByTheServicesStatus) {
  struct Case {
    const char* name;
    const char* statusFault;  // "" for the double's own answer (not_found)
    const char* answer;       // the resume dialog's choice
    const char* shown;
    MarkerLookupState after;
  };
  // The marker may go where the purchase can no longer happen: it is stale, given up or cancelled.
  // While the service still processes it, the outcome is open and the marker has to stay.
  const Case cases[] = {
      {"stale without retry: the fence, no question", "stale", "", "您有一笔未完成的购买已取消；如需购买请重新发起",
       MarkerLookupState::absent},
      {"given up: the fence, quietly", "", "giveUp", "", MarkerLookupState::absent},
      {"processing: kept", "status:processing", "", "您有一笔购买正在处理中，稍后进入商店页将自动确认，请勿重复购买",
       MarkerLookupState::found},
      {"cancelled clears like closed", "status:cancelled", "", "您有一笔未完成的购买已关闭；如需购买请重新发起",
       MarkerLookupState::absent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    buyAndLoseTheAnswer("drop_before");
    // The purchase's key follows the slash in the status path. An empty entry sets no fault, and
    // the double then answers for itself that it knows no such purchase.
    if (*c.statusFault) fault("custom-plan/purchase-status/", c.statusFault);
    ScriptedHost visit;
    const std::string choice = c.answer;
    visit.answer = [choice](const ShopDialog&) -> std::optional<QString> {
      // An empty choice plays a dialog closed without a button. A question that should not have
      // been asked is therefore not agreed to by accident.
      return choice.empty() ? std::nullopt : std::optional<QString>(QString::fromStdString(choice));
    };
    waitRethrow(flows().runRecoveryCheck(&visit));
    if (*c.shown) {
      EXPECT_TRUE(visit.saw(zh(c.shown))) << visit.messages.join('|').toStdString();
    }
    EXPECT_EQ(store().lookupOwnMarker(userId()).state, c.after);
    // The request was dropped before it was applied, so none of these endings may have charged
    // anything.
    EXPECT_TRUE(ledger().empty());
    // Whatever stays is cleared for the next case.
    if (const auto m = store().lookupOwnMarker(userId()); m.marker) waitRethrow(store().clearResolved(m.marker->idemKey));
  }
}

// The service's own word that the same key may go again outranks the
// purchase rule; a record the service does not know needs the rule.
TEST_F(LostAnswer, AStaleRetryIsResubmittedUnderARuleOfNoneWhereAnUnknownOneIsRefused) {
  struct Case {
    const char* name;
    const char* statusFault;  // "" for the double's own answer (not_found)
    std::size_t resubmits;
    std::size_t charges;
    MarkerLookupState after;
  };
  const Case cases[] = {
      {"stale, retry with the same key", "stale_retry", 1, 1, MarkerLookupState::absent},
      {"not found: the rule refuses", "", 0, 0, MarkerLookupState::found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The purchase itself needs a rule that allows it, so the previous case's setting is undone
    // first. The rule is taken away after the answer is lost, and just the recovery meets it.
    surface = PaymentConfirmSurface::inApp;
    buyAndLoseTheAnswer("drop_before");
    // Taken after the lost purchase, so the later differences count what the visit alone did: one
    // post and one charge for the stale record, none for the unknown one.
    const std::size_t posts = sent("custom-plan/purchase").size();
    const std::size_t charges = ledger().size();
    surface = PaymentConfirmSurface::none;
    if (*c.statusFault) fault("custom-plan/purchase-status/", c.statusFault);
    ScriptedHost visit;
    visit.answer = [](const ShopDialog& d) -> std::optional<QString> {
      // Picks the resubmit button by its id wherever it is offered. A missing second post then
      // means that the flow refused, not that the user declined.
      for (const ShopDialogButton& b : d.buttons)
        if (b.id == QLatin1String("resubmit")) return b.id;
      return d.buttons.isEmpty() ? std::nullopt : std::optional<QString>(d.buttons.last().id);
    };
    waitRethrow(flows().runRecoveryCheck(&visit));
    EXPECT_EQ(sent("custom-plan/purchase").size(), posts + c.resubmits);
    EXPECT_EQ(ledger().size(), charges + c.charges);
    // The refusal is shown exactly where nothing was charged, and there the marker stays for a
    // visit when the rule allows buying again.
    EXPECT_EQ(visit.saw(zh("当前账户不能在客户端购买或升级，原因见首页账户卡。")), c.charges == 0);
    EXPECT_EQ(store().lookupOwnMarker(userId()).state, c.after);
    if (const auto m = store().lookupOwnMarker(userId()); m.marker) waitRethrow(store().clearResolved(m.marker->idemKey));
  }
}

TEST_F(LostAnswer, ASignOutBeforeTheAnswerPurgesTheRecordKeepsTheMarkerAndChargesOnce) {
  buyAndLoseTheAnswer("apply_drop");
  // Kept for later, because the helper reads the signed-in user and there is none after the
  // sign-out.
  const qint64 uid = userId();
  waitRethrow(auth().logout());
  // The record goes with the session but the marker stays. After the next sign-in the marker alone
  // is enough to find the purchase and report it as done.
  EXPECT_FALSE(prefs().containsKey(PendingPurchaseStore::kRecordKey));
  ASSERT_EQ(store().lookupOwnMarker(uid).state, MarkerLookupState::found);
  ASSERT_EQ(signInDemo().code, 0);
  ScriptedHost visit;
  waitRethrow(flows().runRecoveryCheck(&visit));
  EXPECT_EQ(visit.dialogTitles(), QStringList{zh("上次购买已完成")});
  EXPECT_EQ(store().lookupOwnMarker(uid).state, MarkerLookupState::absent);
  EXPECT_EQ(ledger().size(), 1u);
}

TEST_F(ShopFlowTest, AStoredOrderIsReadOnceWithinThirtyMinutesAndClearedAfter) {
  struct Case {
    std::chrono::milliseconds age;
    bool asked;
  };
  // The limit is inclusive: at 1,800,000 ms the order is still asked about, and one millisecond
  // later it is cleared without a request.
  const Case cases[] = {{30min, true}, {30min + 1ms, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age.count());
    const OrderPrepareResult order = waitRethrow(flows().prepareOrder(1, "alipay", ""));
    ASSERT_TRUE(order.ok);
    // Earlier rounds have asked too, so the requests are compared with the count at this point.
    const std::size_t before = sent("order-status/").size();
    // The order aged on the wall clock (moving the fake wall clock would put
    // the request signatures out of the double's window).
    waitRethrow(prefs().setInt("pending_order_created_at", clock_->nowMs() - c.age.count()));
    const auto status = waitRethrow(flows().checkPendingOrderOnce());
    EXPECT_EQ(status.has_value(), c.asked);
    EXPECT_EQ(sent("order-status/").size() - before, c.asked ? 1u : 0u);
    // Not final yet: kept; too old: cleared unasked.
    EXPECT_EQ(flows().pendingOrderTradeno(), c.asked ? std::optional<QString>(order.tradeno) : std::nullopt);
  }
  // Without its time the order's age is unknown: cleared, not kept for ever.
  ASSERT_TRUE(waitRethrow(flows().prepareOrder(1, "alipay", "")).ok);
  waitRethrow(prefs().remove("pending_order_created_at"));
  EXPECT_FALSE(waitRethrow(flows().checkPendingOrderOnce()));
  EXPECT_FALSE(flows().pendingOrderTradeno());
}

TEST_F(ShopFlowTest, TheSyncGivesUpAfterSixtySecondsAndClosesItsOwnProgress) {
  // Left open, so the account refresh does not answer and just the time limit can end the sync.
  holdSync.emplace();
  auto sync = SharedTask<bool>::start(flows().syncAfterPurchase(&host_));
  clock_->advance(59s);
  // Still waiting after 59 s. One second more makes the 60 at which it gives up with false, and
  // the progress it opened is closed exactly once.
  EXPECT_TRUE(sync.isRunning());
  clock_->advance(1s);
  EXPECT_FALSE(waitRethrow(sync.wait()));
  EXPECT_EQ(host_.progressClosed, 1);
  // The late answer still tells the status card.
  holdSync->complete(true);
  EXPECT_EQ(synced, 1);
}

TEST_F(ShopFlowTest, ASignOutWhileTheSheetIsOpenSendsNothingAndWritesNoRecord) {
  setBalance(1'000'000);
  const CustomPlanQuote q = quote(2);
  host_.selection = SeatSelection{SeatPaymentLane::balance, "", "", q.priceFen};
  // Read while the user is still signed in; the checks below run after the sign-out and need the
  // old id.
  const qint64 uid = userId();
  // The sheet still returns its selection after the sign-out, as if the user had confirmed. What
  // stops the purchase is therefore the check of the session and not a missing answer.
  host_.whileSheetOpen = [this]() -> QCoro::Task<> { return auth().logout(); };
  LogCapture logs;
  waitRethrow(flows().startSeatPurchase(&host_, q));
  EXPECT_TRUE(logs.contains("auth session changed mid-flow (after-confirm-sheet)"));
  EXPECT_TRUE(sent("custom-plan/purchase").empty());
  EXPECT_EQ(store().lookupOwnMarker(uid).state, MarkerLookupState::absent);
  EXPECT_FALSE(prefs().containsKey(PendingPurchaseStore::kRecordKey));
  EXPECT_TRUE(host_.messages.isEmpty());
}

TEST_F(ShopFlowTest, ACouponIsValidOnlyWithAFinalPriceThatAddsUp) {
  ASSERT_TRUE(waitRethrow(context().service<ShopData>().refresh().wait()));
  struct Case {
    const char* name;
    const char* coupon;
    const char* fault;
    const char* answer;  // the service's whole answer, when crafted
    bool ok;
    qint64 finalFen;
    std::size_t requests;
  };
  // The first code is accepted with the spaces around it, and 10 % off 25.00 gives 2250 fen. A
  // blank code is turned down without a request, while the crafted answers are received and then
  // refused by the client because their figures cannot be right.
  const Case cases[] = {
      {"valid", " DEV10 ", "", "", true, 2250, 1},
      {"refused", "NOPE", "", "", false, 0, 1},
      {"answer without final_price", "DEV10", "malformed", "", false, 0, 1},
      {"blank", "  ", "", "", false, 0, 0},
      // Figures no discount can have: the plan's price (25.00) stays.
      {"a price below nothing, 150 % off", "DEV10", "",
       R"({"code":0,"message":"ok","data":{"final_price":-5,"discount_percent":150}})", false, 0, 1},
      {"more than the plan costs", "DEV10", "",
       R"({"code":0,"message":"ok","data":{"final_price":30,"discount_percent":0}})", false, 0, 1},
      {"a negative percentage", "DEV10", "",
       R"({"code":0,"message":"ok","data":{"final_price":20,"discount_percent":-20}})", false, 0, 1},
      {"free and all off", "DEV10", "", R"({"code":0,"message":"ok","data":{"final_price":0,"discount_percent":100}})",
       true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service().reset();
    if (*c.fault) fault("coupon-check", c.fault);
    if (*c.answer)
      service().control("POST", "/__control/answer",
                        {{"path", "/client-api/v1/shop/coupon-check"}, {"kind", "text"}, {"text", c.answer}});
    const auto check = waitRethrow(flows().checkCoupon(c.coupon, 1));
    EXPECT_EQ(check.ok, c.ok);
    // A price of 0 means nothing by itself: a refused coupon and one that makes the plan free both
    // give 0, and just the ok flag tells them apart.
    EXPECT_EQ(check.finalPriceFen, c.finalFen);
    EXPECT_EQ(sent("coupon-check").size(), c.requests);
  }
}

// The order the service made for another amount than the one the user
// confirmed is paid only after they agree to the new one.
TEST_F(ShopFlowTest, ACheckoutForAnotherAmountThanConfirmedAsksBeforePaying) {
  const QString changed = zh("订单金额不一致");
  // Captured by reference below, so a new value changes the user's next answer without a new
  // callback.
  QString onChange = QStringLiteral("cancel");
  host_.answer = [&](const ShopDialog& d) -> std::optional<QString> {
    if (d.title == changed) return onChange;
    return d.buttons.isEmpty() ? std::nullopt : std::optional<QString>(d.buttons.last().id);
  };
  // Plan 1 costs 25.00; the user confirmed 20.00.
  waitRethrow(flows().buyWithCheckout(&host_, 1, "alipay", "", 2000));
  // The user declined the real amount of 25.00, so the question came once and no payment page
  // opened.
  EXPECT_EQ(host_.dialogTitles().count(changed), 1);
  EXPECT_TRUE(host_.orders.isEmpty());

  onChange = QStringLiteral("accept");
  waitRethrow(flows().buyWithCheckout(&host_, 1, "alipay", "", 2000));
  // The counts run on: questions go 1, 2, 2 and opened payment pages 0, 1, 2 over the three
  // purchases.
  EXPECT_EQ(host_.dialogTitles().count(changed), 2);
  EXPECT_EQ(host_.orders.size(), 1);
  // The amount confirmed is the order's: no question.
  waitRethrow(flows().buyWithCheckout(&host_, 1, "alipay", "", 2500));
  EXPECT_EQ(host_.dialogTitles().count(changed), 2);
  EXPECT_EQ(host_.orders.size(), 2);
}

TEST_F(ShopFlowTest, AnOrderIsWatchedEveryTwoSecondsThenEveryFiveAndGivesUpAtTwoMinutes) {
  const OrderPrepareResult order = waitRethrow(flows().prepareOrder(1, "alipay", ""));
  ASSERT_TRUE(order.ok);
  // One list takes the times at which statuses came back, counted from the start of the watch; the
  // other takes the times at which they were asked for.
  std::vector<qint64> polls;
  std::vector<qint64> asked;
  // The trailing slash makes the transport note the status requests, whose addresses go on with
  // the order number.
  api().setTransport(std::make_unique<TimedTransport>(settings(), *clock_, asked, "/shop/order-status/"));
  const qint64 start = clock_->monotonicMs();
  auto watch = SharedTask<OrderStatus>::start(
      flows().watchOrderFulfilment(order.tradeno, [&](OrderStatus) { polls.push_back(clock_->monotonicMs() - start); }));
  // Time moves on only once every status asked for has come back.
  for (int step = 0; step < 200 && watch.isRunning(); ++step) {
    // Real time for the watch to send what has fallen due. Without it the two counts could be
    // equal just because the request had not left yet.
    spinFor(std::chrono::milliseconds(10));
    ASSERT_TRUE(spin([&] { return asked.size() == polls.size(); }));
    clock_->advance(1000ms);
  }
  ASSERT_FALSE(watch.isRunning());
  EXPECT_EQ(waitRethrow(watch.wait()).status, "timeout");
  // 2 s apart until 30 s have passed, then 5 s apart, none after 120 s.
  ASSERT_GE(polls.size(), 16u);
  // The first reading comes after a full interval and not at once. Fifteen readings 2 s apart put
  // index 14 at 30 s, and the next follows 5 s later at 35 s.
  EXPECT_EQ(polls[0], 2000);
  EXPECT_EQ(polls[14], 30000);
  EXPECT_EQ(polls[15], 35000);
  EXPECT_LE(polls.back(), 120000);
  // A timeout says nothing about the payment, so the order stays stored for a later check.
  EXPECT_TRUE(flows().pendingOrderTradeno());
}

TEST_F(ShopFlowTest, AnUpsizeThatForfeitsDaysIsBoughtOnlyAfterAnExplicitConfirmation) {
  setBalance(1'000'000);
  CustomPlanQuote q = quote(2);
  // The double's quote is turned by hand into one that gives up 12 days, which is what makes the
  // flow ask.
  q.transitionType = SeatTransition::upsizeOverride;
  q.forfeitedDays = 12;
  host_.selection = SeatSelection{SeatPaymentLane::balance, "", "", q.priceFen};
  struct Case {
    std::optional<QString> answer;
    std::size_t purchases;
  };
  // Purchases are counted over all rounds, so the case that buys comes last. Dismissing the
  // question counts as a no, just like cancelling.
  const Case cases[] = {{std::nullopt, 0}, {QStringLiteral("cancel"), 0}, {QStringLiteral("confirm"), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.value_or("dismissed").toStdString());
    const std::optional<QString> answer = c.answer;
    host_.answer = [answer](const ShopDialog& d) -> std::optional<QString> {
      // Other dialogs get a plain ok, so a case's answer applies to the question about the lost
      // days alone.
      return d.kind == ShopDialogKind::upsizeConfirm ? answer : std::optional<QString>(QStringLiteral("ok"));
    };
    waitRethrow(flows().startSeatPurchase(&host_, q));
    EXPECT_EQ(sent("custom-plan/purchase").size(), c.purchases);
    EXPECT_TRUE(host_.dialogs.first().text.contains(QStringLiteral("12")));
  }
}

TEST_F(ShopFlowTest, APurchaseRuleOfNoneSendsNothing) {
  surface = PaymentConfirmSurface::none;
  setBalance(1'000'000);
  waitRethrow(flows().buyWithBalance(&host_, 1, ""));
  // Asking for a quote still works under this rule; it is the purchase that gets refused, for a
  // plan and for seats alike.
  const CustomPlanQuote q = quote(2);
  host_.selection = SeatSelection{SeatPaymentLane::balance, "", "", q.priceFen};
  waitRethrow(flows().startSeatPurchase(&host_, q));
  EXPECT_TRUE(sent("purchase").empty());
  EXPECT_TRUE(sent("custom-plan/purchase").empty());
  // The refusal leaves no marker, so the next visit has no purchase to recover.
  EXPECT_EQ(store().lookupOwnMarker(userId()).state, MarkerLookupState::absent);
  EXPECT_TRUE(host_.saw(zh("当前账户不能在客户端购买或升级，原因见首页账户卡。")));
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

TEST_F(ShopFlowTest, AFinalReadingClearsTheStoredOrderOnlyWhenItIsThatOrder) {
  const OrderPrepareResult first = waitRethrow(flows().prepareOrder(1, "alipay", ""));
  const OrderPrepareResult second = waitRethrow(flows().prepareOrder(1, "alipay", ""));
  ASSERT_TRUE(first.ok && second.ok);
  // There is room for one stored order: preparing the second replaced the first, and that is the
  // situation the cases need.
  ASSERT_EQ(flows().pendingOrderTradeno(), second.tradeno);
  struct Case {
    const char* name;
    QString tradeno;
    std::optional<QString> storedAfter;
  };
  // The order of the cases matters, since the second one clears the stored order that the first
  // expects to find untouched.
  const Case cases[] = {
      // The first order's page sees it paid: the later order stays stored.
      {"another order stored", first.tradeno, second.tradeno},
      {"this order stored", second.tradeno, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service().control("POST", "/__control/order-paid", {{"tradeno", c.tradeno.toStdString()}});
    // Both orders read as fulfilled, so what decides about the clearing is whether the number
    // matches the stored one.
    EXPECT_EQ(waitRethrow(flows().checkOrderOnce(c.tradeno)).status, "fulfilled");
    EXPECT_EQ(flows().pendingOrderTradeno(), c.storedAfter);
  }
}

TEST_F(ShopFlowTest, AWatchStopsOnceNoOneListens) {
  const OrderPrepareResult order = waitRethrow(flows().prepareOrder(1, "alipay", ""));
  bool listening = true;
  int readings = 0;
  // The last argument is asked whether anyone still listens; through the reference the test can
  // change its answer in the middle of the watch.
  auto watch = SharedTask<OrderStatus>::start(flows().watchOrderFulfilment(
      order.tradeno, [&](OrderStatus) { ++readings; }, [&] { return listening; }));
  clock_->advance(2000ms);
  ASSERT_TRUE(spin([&] { return readings == 1; }));
  listening = false;
  // The next interval passes with no listener. The watch ends there and hands out no second
  // reading.
  clock_->advance(2000ms);
  ASSERT_TRUE(spin([&] { return !watch.isRunning(); }));
  EXPECT_EQ(readings, 1);
  // Leaving the page keeps the stored order for the next visit.
  EXPECT_EQ(flows().pendingOrderTradeno(), order.tradeno);
}

// The member page opens on the probed web host (the local run's port kept),
// and nothing opens without a host.
TEST_F(ShopFlowTest, TheMemberPageOpensOnTheProbedHostAndNothingWithoutOne) {
  QStringList opened;
  // Collects the addresses instead of opening a browser.
  flows().ports().openUrl = [&opened](QString url) { opened << url; };
  const ApiEndpointSettings* settings = &context().service<ApiEndpointSettings>();
  waitRethrow(openMemberPage(&flows(), settings));
  EXPECT_EQ(opened, QStringList{"https://" + host(0) + ":" + QString::number(service().port()) + "/user"});
  EXPECT_EQ(waitRethrow(probedWebHost(&flows())), host(0));

  // Two ways to have no host: a probe that finds none, and below it no probe set at all. Both end
  // quietly, and the list keeps the single address from before.
  flows().ports().webHost = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  waitRethrow(openMemberPage(&flows(), settings));
  flows().ports().webHost = nullptr;
  waitRethrow(openMemberPage(&flows(), settings));
  EXPECT_EQ(waitRethrow(probedWebHost(&flows())), std::nullopt);
  EXPECT_EQ(opened.size(), 1);
}

}  // namespace
}  // namespace quorvex::test
