// The shop's readers: defaults, the lenient and the strict keys, yuan into
// fen, and the small sums the flows rely on.
#include "shop/shop_records.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvex::test {
namespace {

// The smallest plan the reader accepts. Keys in extra overwrite these, so a null name is sent as
// null and not left out.
Json plan(Json extra = Json::object()) {
  Json p = {{"id", 7}, {"name", "Pro"}, {"price", 25.0}};
  p.update(extra);
  return p;
}

// Wraps the plans in one category. The blanks around the key are deliberate, since the reader has
// to trim them.
Json catalogWith(Json plans, Json summary = Json::object()) {
  return {{"categories", Json::array({{{"key", " personal "}, {"tab_label", "个人"}, {"plans", plans}}})},
          {"user_summary", summary}};
}

TEST(ShopRecordsTest, ACatalogueReadsItsDefaultsAndTurnsYuanIntoFen) {
  const ShopCatalog c = readShopCatalog(catalogWith(Json::array({plan({{"price", 1998.01}})})));
  ASSERT_EQ(c.categories.size(), 1);
  EXPECT_EQ(c.categories[0].key, "personal");
  const CatalogPlan& p = c.categories[0].plans.at(0);
  EXPECT_EQ(p.priceFen, 199801);
  EXPECT_EQ(p.originalPriceFen, 199801);  // absent: the price
  EXPECT_EQ(p.planType, "P");
  // The plan names no category of its own, so it takes the trimmed key of the one that holds it.
  EXPECT_EQ(p.category, "personal");
  EXPECT_EQ(c.upsell.planDays, 365);
  EXPECT_EQ(c.userSummary.accountStatus, "active");
  EXPECT_FALSE(c.balancePurchaseEnabled);
  // The result points into the catalogue itself, so it is valid only as long as c lives.
  EXPECT_EQ(c.findPlan(7), &c.categories[0].plans[0]);
  EXPECT_EQ(c.findPlan(8), nullptr);
}

TEST(ShopRecordsTest, AValueOfTheWrongKindFailsTheWholeReadAndNamesWhere) {
  struct Case {
    const char* name;
    std::function<void()> read;
    const char* path;  // nullptr: the read must succeed
  };
  // Strict keys throw with the path to the value, lenient ones fall back silently. A quoted "25"
  // fails for a price, while a quoted "true" for should_strikethrough is merely dropped.
  const Case cases[] = {
      {"price as text", [] { readShopCatalog(catalogWith(Json::array({plan({{"price", "25"}})}))); },
       "categories[0].plans[0].price"},
      {"no id", [] { readShopCatalog(catalogWith(Json::array({{{"name", "x"}, {"price", 1}}}))); },
       "categories[0].plans[0].id"},
      {"null name", [] { readShopCatalog(catalogWith(Json::array({plan({{"name", nullptr}})}))); },
       "categories[0].plans[0].name"},
      {"checked, not kept", [] { readShopCatalog(catalogWith(Json::array({plan({{"speed_limit", "fast"}})}))); },
       "categories[0].plans[0].speed_limit"},
      {"a plan that is no map", [] { readShopCatalog(catalogWith(Json::array({42}))); },
       "categories[0].plans[0]"},
      {"summary balance as text", [] { readShopCatalog(catalogWith(Json::array(), {{"balance", "9"}})); },
       "user_summary.balance"},
      {"remaining_days as text", [] { readUpgradeInfo({{"remaining_days", "3"}}); }, "remaining_days"},
      {"strike-through as text is dropped",
       [] { readUpgradeInfo({{"upgrade_plans", Json::array({{{"should_strikethrough", "true"}}})}}); }, nullptr},
      {"category key of another kind reads empty",
       [] { readShopCatalog({{"categories", Json::array({{{"key", 5}}})}}); }, nullptr},
      {"quote seats as text", [] { readCustomPlanQuote({{"seats", "3"}}); }, "seats"},
      {"quote options of another kind are dropped", [] { readCustomPlanQuote({{"payment_options", {{"balance", "yes"}}}}); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.path) {
      EXPECT_NO_THROW(c.read());
      continue;
    }
    try {
      c.read();
      // This records a failure without throwing, so the handler below does not catch it and the
      // remaining cases still run.
      ADD_FAILURE() << "read did not fail";
    } catch (const JsonReadError& e) {
      // List positions in the path count from zero, so the first plan of the first category is
      // categories[0].plans[0].
      EXPECT_EQ(e.path().toStdString(), c.path);
    }
  }
}

TEST(ShopRecordsTest, TheUserSummaryReadsClassAndBoughtAsTheServiceHasSentThem) {
  struct Case {
    const char* name;
    Json summary;
    qint64 userClass;
    bool hasBought;
  };
  // An absent class reads as -1 but a null one as 0. Text in has_bought is trimmed and compared
  // without regard to case. Text it does not know leaves the decision to the class, where 3 counts
  // as bought and 2 does not.
  const Case cases[] = {
      {"no class", Json::object(), -1, false},
      {"class null", {{"class", nullptr}}, 0, false},
      {"upper-case text with a blank", {{"has_bought", "TRUE "}}, -1, true},
      {"text 0", {{"has_bought", "0"}, {"class", 5}}, 5, false},
      {"number", {{"has_bought", 2}}, -1, true},
      {"unknown text, personal class 3: bought", {{"has_bought", "yes"}, {"class", 3}}, 3, true},
      {"unknown text, class 2: not", {{"has_bought", "yes"}, {"class", 2}}, 2, false},
      {"absent, team plan class 4: not", {{"plan_type", "ES"}, {"class", 4}}, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the summary is sent, so this also relies on a catalogue without categories being
    // readable.
    const UserSummary s = readShopCatalog({{"user_summary", c.summary}}).userSummary;
    EXPECT_EQ(s.userClass, c.userClass);
    EXPECT_EQ(s.hasBought, c.hasBought);
  }
}

TEST(ShopRecordsTest, TheUpgradeOfferReadsNoticesOfEitherShape) {
  // A notice is either a bare bool, which leaves the message empty, or a map with show, level and
  // message.
  const UpgradeInfo u = readUpgradeInfo(
      {{"expire_warning", true},
       {"traffic_warning", {{"show", true}, {"level", "high"}, {"message", "快用完了"}}},
       {"remaining_value", 12.345},
       {"upgrade_plans", Json::array({{{"shop_id", 9}, {"price", 30}, {"should_strikethrough", false}}})}});
  EXPECT_TRUE(u.expireWarning.show);
  EXPECT_TRUE(u.expireWarning.message.isEmpty());
  EXPECT_EQ(u.trafficWarning.message, QString::fromUtf8("快用完了"));
  // 12.345 yuan is 1234.5 fen, and the half goes up to 1235.
  EXPECT_EQ(u.remainingValueFen, 1235);
  ASSERT_NE(u.findByShopId(9), nullptr);
  // No original price was sent, so it falls back to the price: 30 yuan is 3000 fen.
  EXPECT_EQ(u.findByShopId(9)->originalPriceFen, 3000);
  // The optional keeps a sent false apart from a missing or dropped value, which would be empty.
  EXPECT_EQ(u.findByShopId(9)->shouldStrikethrough, std::optional<bool>(false));
  // Text is no bool, yet here it means no notice instead of a failed read.
  EXPECT_EQ(readUpgradeInfo({{"expire_warning", "yes"}}).expireWarning.show, false);
}

TEST(ShopRecordsTest, TheSeatTableKeepsOnlyWholeTiersAndIsUsableOnlyWhenComplete) {
  // Of the six entries the tiers for 2, 4 and 6 seats stand. The one priced 0, the bare text and
  // the one with a price of "x" are left out without failing the read.
  const Json base = {{"enabled", true},
                     {"seat_min", 2.9},
                     {"seat_max", 50},
                     {"price_table", Json::array({{{"seats", 5}, {"price_fen", 0}},
                                                  "not a tier",
                                                  {{"seats", 2}, {"price_fen", 3000}},
                                                  {{"seats", 3}, {"price_fen", "x"}},
                                                  {{"seats", 4}, {"price_fen", 2500}, {"price_text", ""}},
                                                  {{"seats", 6}, {"price_fen", 2500}, {"price_text", "later"}}})},
                     {"replica_shop_ids", Json::array({11, "x", -3, 12.7})},
                     {"benefits", Json::array({" 独享 ", "  ", 5})}};
  const SeatPriceTable t = readSeatPriceTable(base);
  // Fractions are cut, not rounded: 2.9 becomes 2.
  EXPECT_EQ(t.seatMin, 2);
  ASSERT_EQ(t.tiers.size(), 3);
  // The text and the negative id are skipped, and 12.7 is cut to 12.
  EXPECT_EQ(t.replicaShopIds, (QList<qint64>{11, 12}));
  // The blank entry and the number are dropped, but a kept text retains its surrounding blanks.
  EXPECT_EQ(t.benefits, QStringList{QString::fromUtf8(" 独享 ")});
  // The lowest price comes from the first tier at that price.
  EXPECT_EQ(lowestSeatPriceText(t), "25.00");

  struct Case {
    const char* name;
    Json change;
    bool usable;
  };
  // Each case changes one key of a table that is usable as sent, so that key alone explains the
  // result. A minimum of 1 seat is refused where 2 passes.
  const Case cases[] = {
      {"as sent", Json::object(), true},
      {"seat_min 1", {{"seat_min", 1}}, false},
      {"max below min", {{"seat_max", 1}}, false},
      {"enabled as text", {{"enabled", "true"}}, false},
      {"no tiers", {{"price_table", Json::array()}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json j = base;
    j.update(c.change);
    EXPECT_EQ(isSeatPriceTableUsable(readSeatPriceTable(j)), c.usable);
  }
}

TEST(ShopRecordsTest, AnIntentReadsNumbersFromTextsAndBlockedFromItsStatus) {
  const PurchaseIntent i = readPurchaseIntent({{"intent_id", "42"},
                                               {"paid_amount", "abc"},
                                               {"target_amount", "1998.01"},
                                               {"status", ""},
                                               {"needs_balance_topup", "1"},
                                               {"needs_manual_intervention", 0}});
  EXPECT_EQ(i.intentId, 42);
  // Text that is no number reads as 0 and does not fail the read, unlike the strict catalogue
  // price.
  EXPECT_EQ(i.paidAmountFen, 0);
  // Amounts here are yuan even when sent as text, so "1998.01" becomes 199801 fen.
  EXPECT_EQ(i.targetAmountFen, 199801);
  // An empty status counts as missing and takes the default.
  EXPECT_EQ(i.status, "pending");
  EXPECT_TRUE(i.needsBalanceTopup);
  EXPECT_FALSE(i.needsManualIntervention);
  EXPECT_FALSE(i.isBlocked);
  // The status wins over the flag: blocked holds even though is_blocked was sent as false.
  EXPECT_TRUE(readPurchaseIntent({{"is_blocked", false}, {"status", "blocked"}}).isBlocked);
  EXPECT_TRUE(readPurchaseIntent({{"status", "fulfilled"}}).isCompleted());
  EXPECT_FALSE(readPurchaseIntent({{"status", "pending"}}).isCompleted());
}

TEST(ShopRecordsTest, ASeatUpgradeOfferStandsOnlyWhenWhole) {
  const Json base = {{"current", {{"seats", 2}}},
                     {"target", {{"seats", "4"}, {"price_text", "¥2000"}}},
                     {"topup_fen", 100000.7},
                     {"seat_min", 2},
                     {"seat_max", 50},
                     {"payment_options", {{"balance", true}, {"direct", false}, {"split", false}}}};
  const auto p = readSeatUpgradePreview(base);
  ASSERT_TRUE(p);
  // The seat count was sent as the text "4" and is still accepted.
  EXPECT_EQ(p->targetSeats, 4);
  // topup_fen is already in fen, so its fraction is cut; an amount in yuan would be rounded.
  EXPECT_EQ(p->topupFen, 100000);
  struct Case {
    const char* name;
    Json change;
  };
  // Every case spoils one part of a valid offer and expects no offer at all. A target of 2 fails
  // because it must exceed the current 2, and a minimum of 60 fails against the maximum of 50.
  const Case cases[] = {
      {"no top-up", {{"topup_fen", 0}}},
      {"target not above current", {{"target", {{"seats", 2}}}}},
      {"current not a map", {{"current", 2}}},
      {"min above max", {{"seat_min", 60}}},
      {"no way to pay", {{"payment_options", {{"balance", false}}}}},
      {"no options", {{"payment_options", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json j = base;
    // update replaces a top-level key whole, so a payment_options map holding only balance=false
    // has no direct or split left.
    j.update(c.change);
    EXPECT_FALSE(readSeatUpgradePreview(j));
  }
}

TEST(ShopRecordsTest, AQuoteKeepsPaymentOptionsOnlyWhenAllThreeAreBoolsAndMatchesItsTransitionExactly) {
  const CustomPlanQuote partial = readCustomPlanQuote({{"payment_options", {{"balance", true}, {"direct", true}}},
                                                       {"transition_type", "UPSIZE_OVERRIDE"}});
  // split is missing, so the whole set is discarded; it is not read as false.
  EXPECT_FALSE(partial.paymentOptions);
  // The match is case-sensitive, so the upper-case spelling is unknown while the lower-case one
  // below is recognised.
  EXPECT_EQ(partial.transitionType, SeatTransition::unknown);
  // The quote names no lower bound, so 1 is the default.
  EXPECT_EQ(partial.minAllowedSeats, 1);
  const CustomPlanQuote whole = readCustomPlanQuote(
      {{"payment_options", {{"balance", true}, {"direct", false}, {"split", true}}}, {"transition_type", "upsize_override"}});
  EXPECT_EQ(whole.paymentOptions, (PaymentOptions{true, false, true}));
  EXPECT_EQ(whole.transitionType, SeatTransition::upsizeOverride);
}

TEST(ShopRecordsTest, AmountsSplitAndShowInWholeFen) {
  struct Case {
    qint64 fen;
    qint64 chunks;
    const char* shown;
  };
  // One payment carries at most 99900 fen and a remainder costs one more: 199800 is exactly two
  // payments, 199801 needs a third for the last fen. Nothing to pay means no payment.
  const Case cases[] = {{99900, 1, "999.00"}, {99901, 2, "999.01"}, {199800, 2, "1998.00"},
                        {199801, 3, "1998.01"}, {5, 1, "0.05"}, {0, 0, "0.00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    EXPECT_EQ(chunkEstimate(c.fen), c.chunks);
    EXPECT_EQ(formatYuan(c.fen), c.shown);
  }
  // A limit of 0 gives 0 payments, where a plain division would have no result.
  EXPECT_EQ(chunkEstimate(100, 0), 0);
  // Float yuan that sit just under a whole fen round to it.
  EXPECT_EQ(yuanToFen(0.29), 29);
  EXPECT_EQ(yuanToFen(1998.01), 199801);
}

}  // namespace
}  // namespace quorvex::test
