// The status card: validation and cleaning of the service's card, the
// local basis, and the view's action filter.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "screens/home/status_card/status_card.h"
#include "screens/home/status_card/status_card_view.h"

namespace quorvex::test {
namespace {

using Json = nlohmann::ordered_json;

// Each call parses a new card, so a test can damage its copy without affecting others. The basis
// only has the right form, 16 lower-case hex digits; tests that build a view must replace it with
// localCardBasis of their user.
Json validCard() {
  return Json::parse(R"({
    "enabled": true, "contract_version": 1, "basis": "0123456789abcdef", "max_age": 300,
    "show_usage": true, "purchase": {"mode": "in_app"},
    "primary": {"key": "p1", "title": "流量即将用完", "tone": "warning", "lines": ["还剩 1 GB"],
                "actions": [{"label": "去购买", "kind": "shop", "category": "traffic"}]},
    "notices": [{"key": "n1", "title": "活动", "lines": ["x"]}]
  })");
}

StatusCardParse parse(const Json& j) { return parseStatusCard(j); }

TEST(StatusCardParse, AValidCard) {
  const StatusCardParse p = parse(validCard());
  ASSERT_EQ(p.kind, StatusCardParse::Kind::ok);
  const StatusCard& c = *p.card;
  EXPECT_EQ(c.maxAgeSeconds, 300);
  EXPECT_EQ(c.purchase.mode, PurchaseMode::inApp);
  ASSERT_TRUE(c.primary);
  EXPECT_EQ(c.primary->tone, NoticeTone::warning);
  ASSERT_EQ(c.primary->actions.size(), 1);
  // std::get throws if the action was read as another kind, which fails the test, so the kind is
  // checked along with the category.
  EXPECT_EQ(std::get<ShopAction>(c.primary->actions[0]).category, QStringLiteral("traffic"));
  EXPECT_EQ(c.notices.size(), 1);
  EXPECT_TRUE(c.dropped.isEmpty());
  Json off = validCard();
  // Switched off is its own result and not a fault: the controller waits 60 minutes after it, but
  // 10 after an invalid card.
  off["enabled"] = false;
  EXPECT_EQ(parse(off).kind, StatusCardParse::Kind::disabled);
}

// One fault at the top level costs the whole card, unlike faults inside lines, actions or notices,
// which only drop the part concerned.
TEST(StatusCardParse, TopLevelFaultsRejectTheCard) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    const char* reason;
  };
  // The version must be the JSON integer 1; the text "1" and the real 1.0 are both refused. The
  // reason carries the value as received, with text unquoted, so "1" reads as contract_version:1
  // and the real as contract_version:1.0.
  const Case cases[] = {
      {"not an object", [](Json& j) { j = Json::array(); }, "data_not_object"},
      {"enabled text", [](Json& j) { j["enabled"] = "true"; }, "enabled"},
      {"version 2", [](Json& j) { j["contract_version"] = 2; }, "contract_version:2"},
      {"version text", [](Json& j) { j["contract_version"] = "1"; }, "contract_version:1"},
      {"version real", [](Json& j) { j["contract_version"] = 1.0; }, "contract_version:1.0"},
      {"version null", [](Json& j) { j["contract_version"] = nullptr; }, "contract_version:null"},
      {"basis upper case", [](Json& j) { j["basis"] = "0123456789ABCDEF"; }, "basis"},
      {"max_age fraction", [](Json& j) { j["max_age"] = 45.5; }, "max_age"},
      {"max_age zero", [](Json& j) { j["max_age"] = 0; }, "max_age"},
      {"show_usage missing", [](Json& j) { j.erase("show_usage"); }, "show_usage"},
      {"purchase mode unknown", [](Json& j) { j["purchase"] = {{"mode", "store"}}; }, "purchase"},
      {"primary without title", [](Json& j) { j["primary"] = {{"key", "k"}}; }, "primary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json j = validCard();
    c.change(j);
    const StatusCardParse p = parse(j);
    EXPECT_EQ(p.kind, StatusCardParse::Kind::invalid);
    EXPECT_EQ(p.reason, QString::fromUtf8(c.reason));
  }
}

TEST(StatusCardParse, TrickyTopLevelValues) {
  // What each odd value at the top of the card reads as: rejected (with the
  // reason the controller logs), switched off, or a card with these fields.
  struct Read {
    // The defaults describe validCard() after parsing, so an empty `{}` in the table means that
    // the change leaves the result as it was.
    int maxAge = 300;
    // Filled only from a JSON integer, negative ones included. A real, a string, null or an object
    // leaves it empty, and this neither rejects the card nor adds an entry to `dropped`.
    std::optional<qint64> generatedAt;
    // A default PurchaseSetting has to equal what "in_app" parses to: no path and not downgraded.
    // The rows with `{}` depend on that.
    PurchaseSetting purchase;
    QList<QString> dropped;
  };
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    StatusCardParse::Kind kind;
    // Compared for every row, so it must be empty for an accepted and for a switched-off card.
    const char* reason;
    // Looked at only when `kind` is ok; the loop skips it for the other rows.
    Read read;
  };
  using K = StatusCardParse::Kind;
  const auto ok = K::ok;
  const auto invalid = K::invalid;
  // The rows named "checked before" break two fields and expect the earlier one as the reason,
  // which pins the order basis, max_age, show_usage, purchase, primary. Positive ages are clamped,
  // so 1 gives 30 and 1e300 gives 3600, while zero and negatives are rejected. A web purchase with
  // a bad path keeps the card but becomes none with the downgraded flag set, which a plain "none"
  // does not have. The logged path is cut at 80 characters: a slash and 99 letters come back as a
  // slash and 79.
  const Case cases[] = {
      {"extra keys", [](Json& j) { j["colour"] = "red"; j["purchase"]["extra"] = 1; }, ok, "", {}},
      {"enabled missing", [](Json& j) { j.erase("enabled"); }, invalid, "enabled", {}},
      {"enabled null", [](Json& j) { j["enabled"] = nullptr; }, invalid, "enabled", {}},
      {"enabled number", [](Json& j) { j["enabled"] = 1; }, invalid, "enabled", {}},
      {"switched off, nothing else checked",
       [](Json& j) { j = {{"enabled", false}, {"contract_version", "x"}}; }, K::disabled, "", {}},
      {"version missing", [](Json& j) { j.erase("contract_version"); }, invalid, "contract_version:null", {}},
      {"version beyond 64 bits", [](Json& j) { j["contract_version"] = 18446744073709551615ull; }, invalid,
       "contract_version:18446744073709551615", {}},
      {"version list", [](Json& j) { j["contract_version"] = Json::array({1}); }, invalid, "contract_version:[1]", {}},
      {"basis missing", [](Json& j) { j.erase("basis"); }, invalid, "basis", {}},
      {"basis null", [](Json& j) { j["basis"] = nullptr; }, invalid, "basis", {}},
      {"basis number", [](Json& j) { j["basis"] = 123; }, invalid, "basis", {}},
      {"basis short", [](Json& j) { j["basis"] = "0123456789abcde"; }, invalid, "basis", {}},
      {"basis long", [](Json& j) { j["basis"] = "0123456789abcdef0"; }, invalid, "basis", {}},
      {"basis checked before max_age", [](Json& j) { j["basis"] = 1; j["max_age"] = "x"; }, invalid, "basis", {}},
      {"max_age missing", [](Json& j) { j.erase("max_age"); }, invalid, "max_age", {}},
      {"max_age null", [](Json& j) { j["max_age"] = nullptr; }, invalid, "max_age", {}},
      {"max_age in a string", [](Json& j) { j["max_age"] = "300"; }, invalid, "max_age", {}},
      {"max_age boolean", [](Json& j) { j["max_age"] = true; }, invalid, "max_age", {}},
      {"max_age negative", [](Json& j) { j["max_age"] = -5; }, invalid, "max_age", {}},
      {"max_age negative real", [](Json& j) { j["max_age"] = -5.0; }, invalid, "max_age", {}},
      {"max_age huge real", [](Json& j) { j["max_age"] = 1e300; }, ok, "", {.maxAge = 3600}},
      {"max_age beyond 64 bits", [](Json& j) { j["max_age"] = 18446744073709551615ull; }, ok, "",
       {.maxAge = 3600}},
      {"max_age one", [](Json& j) { j["max_age"] = 1; }, ok, "", {.maxAge = 30}},
      {"max_age checked before show_usage", [](Json& j) { j["max_age"] = 0; j.erase("show_usage"); }, invalid,
       "max_age", {}},
      {"show_usage null", [](Json& j) { j["show_usage"] = nullptr; }, invalid, "show_usage", {}},
      {"show_usage text", [](Json& j) { j["show_usage"] = "true"; }, invalid, "show_usage", {}},
      {"show_usage checked before purchase", [](Json& j) { j["show_usage"] = 0; j["purchase"] = 1; }, invalid,
       "show_usage", {}},
      {"purchase missing", [](Json& j) { j.erase("purchase"); }, invalid, "purchase", {}},
      {"purchase null", [](Json& j) { j["purchase"] = nullptr; }, invalid, "purchase", {}},
      {"purchase list", [](Json& j) { j["purchase"] = Json::array(); }, invalid, "purchase", {}},
      {"purchase without mode", [](Json& j) { j["purchase"] = Json::object(); }, invalid, "purchase", {}},
      {"purchase mode number", [](Json& j) { j["purchase"] = {{"mode", 1}}; }, invalid, "purchase", {}},
      {"purchase mode in capitals", [](Json& j) { j["purchase"] = {{"mode", "IN_APP"}}; }, invalid, "purchase",
       {}},
      {"purchase mode as the enum member", [](Json& j) { j["purchase"] = {{"mode", "inApp"}}; }, invalid,
       "purchase", {}},
      {"purchase checked before primary",
       [](Json& j) { j["purchase"] = {{"mode", "x"}}; j["primary"] = {{"key", "k"}}; }, invalid, "purchase", {}},
      {"purchase none keeps no path", [](Json& j) { j["purchase"] = {{"mode", "none"}, {"path", "/user/shop"}}; },
       ok, "", {.purchase = {PurchaseMode::none, {}, false}}},
      {"purchase in app keeps no path",
       [](Json& j) { j["purchase"] = {{"mode", "in_app"}, {"path", "/user/shop"}}; }, ok, "", {}},
      {"web purchase without path", [](Json& j) { j["purchase"] = {{"mode", "web"}}; }, ok, "",
       {.purchase = {PurchaseMode::none, {}, true}, .dropped = {"purchase.path_not_allowlisted:null"}}},
      {"web purchase with null path", [](Json& j) { j["purchase"] = {{"mode", "web"}, {"path", nullptr}}; }, ok,
       "", {.purchase = {PurchaseMode::none, {}, true}, .dropped = {"purchase.path_not_allowlisted:null"}}},
      {"web purchase with a list path",
       [](Json& j) { j["purchase"] = {{"mode", "web"}, {"path", Json::array()}}; }, ok, "",
       {.purchase = {PurchaseMode::none, {}, true}, .dropped = {"purchase.path_not_allowlisted:List"}}},
      {"web purchase with a long path",
       [](Json& j) { j["purchase"] = {{"mode", "web"}, {"path", "/" + std::string(99, 'a')}}; }, ok, "",
       {.purchase = {PurchaseMode::none, {}, true},
        .dropped = {"purchase.path_not_allowlisted:/" + QString(79, u'a')}}},
      {"web purchase named before the primary's drops",
       [](Json& j) {
         // Two faults at once show the order of `dropped`: the purchase is named first, then the
         // primary. Four lines are one more than the three allowed.
         j["purchase"] = {{"mode", "web"}, {"path", "/x"}};
         j["primary"]["lines"] = {"1", "2", "3", "4"};
       },
       ok, "",
       {.purchase = {PurchaseMode::none, {}, true},
        .dropped = {"purchase.path_not_allowlisted:/x", "primary.lines:over_cap"}}},
      {"generated_at", [](Json& j) { j["generated_at"] = 1700000000; }, ok, "", {.generatedAt = 1700000000}},
      {"generated_at negative", [](Json& j) { j["generated_at"] = -3; }, ok, "", {.generatedAt = -3}},
      {"generated_at in a string", [](Json& j) { j["generated_at"] = "1700000000"; }, ok, "", {}},
      {"generated_at real", [](Json& j) { j["generated_at"] = 1700000000.0; }, ok, "", {}},
      {"generated_at null", [](Json& j) { j["generated_at"] = nullptr; }, ok, "", {}},
      {"generated_at object", [](Json& j) { j["generated_at"] = Json::object(); }, ok, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json j = validCard();
    c.change(j);
    const StatusCardParse p = parse(j);
    // ASSERT and not EXPECT, because the checks below dereference p.card, which is empty unless
    // the kind is ok.
    ASSERT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.reason, QString::fromUtf8(c.reason));
    if (c.kind != ok) {
      EXPECT_FALSE(p.card);
      continue;
    }
    ASSERT_TRUE(p.card);
    EXPECT_EQ(p.card->maxAgeSeconds, c.read.maxAge);
    // Compares optionals, so a missing time matches only a missing time and is not mistaken for 0.
    EXPECT_EQ(p.card->generatedAt, c.read.generatedAt);
    EXPECT_EQ(p.card->purchase, c.read.purchase);
    // The whole list is compared, so an extra entry or a different order fails too.
    EXPECT_EQ(p.card->dropped, c.read.dropped);
    // None of the accepted rows touches basis or show_usage, so both must come through unchanged.
    EXPECT_EQ(p.card->basis, QStringLiteral("0123456789abcdef"));
    EXPECT_TRUE(p.card->showUsage);
  }
}

TEST(StatusCardParse, MaxAgeIsClamped) {
  // Pairs of sent and resulting seconds: 10 is raised to 30 and 7200 lowered to 3600. A real is
  // accepted when it is whole, so 45.0 gives 45, while 45.5 is rejected in the test of top-level
  // faults.
  const std::pair<Json, int> cases[] = {{10, 30}, {7200, 3600}, {45.0, 45}, {30, 30}};
  for (const auto& [value, seconds] : cases) {
    SCOPED_TRACE(value.dump());
    Json j = validCard();
    j["max_age"] = value;
    ASSERT_EQ(parse(j).kind, StatusCardParse::Kind::ok);
    EXPECT_EQ(parse(j).card->maxAgeSeconds, seconds);
  }
}

// The card stays valid while its parts are trimmed: at most three lines, two actions and two
// notices remain. The caps count what is kept, not what was sent, so a dropped entry leaves room
// for a later one.
TEST(StatusCardParse, InnerFaultsAreDroppedAndNamed) {
  Json j = validCard();
  // The first notice has no title and is dropped. The second has an object with the keys "0" and
  // "1", which is read as a list in that order but still reported. The third has other keys and
  // loses its lines, though the notice itself stays. The fourth is complete but finds both places
  // taken.
  j["notices"] = Json::parse(R"([
    {"key": "only-key"},
    {"key": "b", "title": "B", "lines": {"0": "a", "1": "b"}},
    {"key": "c", "title": "C", "lines": {"a": "x"}},
    {"key": "d", "title": "D"}
  ])");
  j["primary"]["lines"] = {"1", "2", "3", "4"};
  // Entries 0 and 3 are kept. Entry 1 has no label and entry 2 a path that is not allowed, so the
  // upgrade at input position 3 becomes the second action. Entry 4 would be the third and goes
  // over the cap.
  j["primary"]["actions"] = Json::parse(R"([
    {"label": "a", "kind": "cs"}, {"kind": "cs"}, {"label": "b", "kind": "web", "path": "/admin"},
    {"label": "c", "kind": "upgrade", "shop_ids": [3, 3, -1, "7", 5]}, {"label": "d", "kind": "cs"}
  ])");
  const StatusCardParse p = parse(j);
  ASSERT_EQ(p.kind, StatusCardParse::Kind::ok);
  const StatusCard& c = *p.card;
  EXPECT_EQ(c.primary->lines.size(), 3);
  ASSERT_EQ(c.primary->actions.size(), 2);
  // From [3, 3, -1, "7", 5] the repeat, the negative and the string are left out. These removals
  // are silent: the list of drops below has no entry for them.
  EXPECT_EQ(std::get<UpgradeAction>(c.primary->actions[1]).shopIds, (QList<qint64>{3, 5}));
  ASSERT_EQ(c.notices.size(), 2);
  EXPECT_EQ(c.notices[0].lines, (QList<QString>{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_TRUE(c.notices[1].lines.isEmpty());
  // The indexes in the names are positions in the input, not in the cleaned lists. The primary
  // comes before the notices, and each over_cap entry follows the entries for single items of its
  // list.
  EXPECT_EQ(c.dropped, (QList<QString>{
                           QStringLiteral("primary.lines:over_cap"),
                           QStringLiteral("primary.actions[1]:no_label"),
                           QStringLiteral("primary.actions[2]:web_path_not_allowlisted:/admin"),
                           QStringLiteral("primary.actions:over_cap"),
                           QStringLiteral("notice[0]:empty"),
                           QStringLiteral("notice[1].lines:object_list"),
                           QStringLiteral("notice[2].lines:not_list"),
                           QStringLiteral("notices:over_cap"),
                       }));
}

// A web purchase has a narrower list than openWebPage: "/user" may be opened as a page but is not
// accepted as the place to buy.
TEST(StatusCardParse, WebPurchaseOffTheListIsDowngraded) {
  Json j = validCard();
  j["purchase"] = {{"mode", "web"}, {"path", "/user"}};
  StatusCardParse p = parse(j);
  ASSERT_EQ(p.kind, StatusCardParse::Kind::ok);
  EXPECT_EQ(p.card->purchase.mode, PurchaseMode::none);
  // The flag tells a purchase that was turned off because of its path from one the service itself
  // set to none.
  EXPECT_TRUE(p.card->purchase.downgraded);
  // value(0) gives an empty string for an empty list, so a missing entry fails the comparison and
  // does not stop the program.
  EXPECT_EQ(p.card->dropped.value(0), QStringLiteral("purchase.path_not_allowlisted:/user"));
  // A path that is not text is reported by its type, "int" here, and not by its value.
  j["purchase"] = {{"mode", "web"}, {"path", 5}};
  EXPECT_EQ(parse(j).card->dropped.value(0), QStringLiteral("purchase.path_not_allowlisted:int"));
  // The fragment belongs to the listed path and must be kept, since it is passed on as part of the
  // page address.
  j["purchase"] = {{"mode", "web"}, {"path", "/user/shop#traffic-plans"}};
  EXPECT_EQ(parse(j).card->purchase.mode, PurchaseMode::web);
  EXPECT_EQ(parse(j).card->purchase.path, QStringLiteral("/user/shop#traffic-plans"));
}

TEST(StatusCardParse, CleaningTexts) {
  struct Case {
    Json in;
    // Counted in code points, not in QChars: with a limit of 2, two emoji remain although they
    // take four UTF-16 units.
    int max;
    // Empty optional and empty string differ: the first means that the input was not text, the
    // second that cleaning left nothing.
    std::optional<QString> out;
  };
  // In the third row the line separator turns into a space, the control character and the soft
  // hyphen vanish and the outer blanks are trimmed, giving "a bc". In the fifth the cut to three
  // characters ends in a blank, so trimming must also happen after the cut. Combining accents
  // without a base character count as nothing.
  const Case cases[] = {
      {5, 10, std::nullopt},
      {"\u200b\u200b", 10, QString()},
      {"  a\u2028b\u0007\u00adc  ", 10, QStringLiteral("a bc")},
      {"abcdef", 3, QStringLiteral("abc")},
      {"ab \u200dx", 3, QStringLiteral("ab")},
      {"\u0301\u0301", 10, QString()},
      {"😀😀😀", 2, QStringLiteral("😀😀")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.dump());
    EXPECT_EQ(cleanCardText(c.in, c.max), c.out);
  }
  Json j = validCard();
  // The title is present but empty once cleaned, so it counts as missing and the whole card is
  // rejected, not just the title.
  j["primary"]["title"] = "\u200b\u200b";
  EXPECT_EQ(parse(j).reason, QStringLiteral("primary"));
}

// The expected hashes are taken from written-out strings and not from helper code, so a change in
// field order, separator or normalising shows up here. Such a change would stop the service's
// cards from fitting.
TEST(StatusCardBasis, FromTheAccountFields) {
  UserInfo u;
  u.accountStatus = QStringLiteral("active");
  u.userClass = 3;
  u.planExpire = 1700000000;
  u.hasBought = true;
  // Trimmed and put in upper case before hashing, so " p " enters as P.
  u.planType = QStringLiteral(" p ");
  // 200 * 2^30. The amount itself is not hashed, only a flag: 1 for this value and 0 for the total
  // of 1 used below.
  u.transferTotal = 214748364800LL;
  // sha256("active|3|1700000000|1|P|1"), first 16 hex digits.
  const QByteArray expected = QCryptographicHash::hash("active|3|1700000000|1|P|1", QCryptographicHash::Sha256).toHex().left(16);
  EXPECT_EQ(localCardBasis(u), QString::fromLatin1(expected));
  // The plan type "0" counts as no plan type and leaves its field empty. The separators stay,
  // which gives the two bars in a row in "1||0".
  u.planType = QStringLiteral("0");
  u.transferTotal = 1;
  const QByteArray small = QCryptographicHash::hash("active|3|1700000000|1||0", QCryptographicHash::Sha256).toHex().left(16);
  EXPECT_EQ(localCardBasis(u), QString::fromLatin1(small));
}

TEST(StatusCardView, ActionsFollowThePurchaseRule) {
  UserInfo u;
  u.id = 1;
  Json j = validCard();
  // Without the user's own basis the view would be inactive and there would be no actions to
  // compare.
  j["basis"] = localCardBasis(u).toStdString();
  j["primary"]["actions"] = Json::parse(R"([
    {"label": "shop", "kind": "shop", "category": "c"},
    {"label": "web", "kind": "web", "path": "/user/shop"}
  ])");
  struct Case {
    Json purchase;
    QStringList labels;
    PurchaseEntry entry;
  };
  // With in_app both actions stay. With web the shop action goes and the page stays. With none
  // both go, even though "/user/shop" is an allowed path, because it leads to a purchase.
  const Case cases[] = {
      {{{"mode", "in_app"}}, {"shop", "web"}, PurchaseEntry::inAppShop},
      {{{"mode", "web"}, {"path", "/user/shop"}}, {"web"}, PurchaseEntry::webPage},
      {{{"mode", "none"}}, {}, PurchaseEntry::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.purchase.dump());
    j["purchase"] = c.purchase;
    // The card is parsed again for each case with only `purchase` changed, so any difference in
    // the labels comes from the purchase mode.
    const StatusCardView view = buildStatusCardView(parse(j).card, true, u, false, false);
    ASSERT_TRUE(view.active);
    QStringList labels;
    for (const auto& a : view.primary->actions) labels << actionLabel(a);
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(purchaseEntry(view), c.entry);
  }
  // Another account's card is never shown.
  UserInfo other = u;
  // A different class gives a different basis, so the same card no longer fits. The id is left
  // alone to show that the basis alone is enough to hide it.
  other.userClass = 5;
  EXPECT_FALSE(buildStatusCardView(parse(j).card, true, other, false, false).active);
}

TEST(StatusCardView, NoticesEndingWithThePlanAreWithdrawn) {
  UserInfo u;
  Json j = validCard();
  j["basis"] = localCardBasis(u).toStdString();
  j["primary"]["ends_with_plan"] = true;
  j["notices"][0]["ends_with_plan"] = true;
  // This call and the one below differ only in the fourth argument, which says whether the plan
  // has ended. Parts marked ends_with_plan are shown while it is false and withdrawn once it is
  // true.
  const StatusCardView live = buildStatusCardView(parse(j).card, true, u, false, true);
  EXPECT_TRUE(live.primary);
  EXPECT_TRUE(live.primaryForRestriction);
  const StatusCardView after = buildStatusCardView(parse(j).card, true, u, true, true);
  // The view remains active with nothing left in it: active means that the card fits the user, not
  // that there is something to show. Callers must check `primary` before using it.
  EXPECT_TRUE(after.active);
  EXPECT_FALSE(after.primary);
  EXPECT_TRUE(after.notices.isEmpty());
  // Passing true as the last argument is not enough: once the primary is withdrawn there is
  // nothing to use for the restriction.
  EXPECT_FALSE(after.primaryForRestriction);
}

}  // namespace
}  // namespace quorvex::test
