// The status card: validation and cleaning of the service's card, the
// local basis, and the view's action filter.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "screens/home/status_card/status_card.h"
#include "screens/home/status_card/status_card_view.h"

namespace quorvex::test {
namespace {

using Json = nlohmann::ordered_json;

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
  EXPECT_EQ(std::get<ShopAction>(c.primary->actions[0]).category, QStringLiteral("traffic"));
  EXPECT_EQ(c.notices.size(), 1);
  EXPECT_TRUE(c.dropped.isEmpty());
  Json off = validCard();
  off["enabled"] = false;
  EXPECT_EQ(parse(off).kind, StatusCardParse::Kind::disabled);
}

TEST(StatusCardParse, TopLevelFaultsRejectTheCard) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    const char* reason;
  };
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

TEST(StatusCardParse, MaxAgeIsClamped) {
  const std::pair<Json, int> cases[] = {{10, 30}, {7200, 3600}, {45.0, 45}, {30, 30}};
  for (const auto& [value, seconds] : cases) {
    SCOPED_TRACE(value.dump());
    Json j = validCard();
    j["max_age"] = value;
    ASSERT_EQ(parse(j).kind, StatusCardParse::Kind::ok);
    EXPECT_EQ(parse(j).card->maxAgeSeconds, seconds);
  }
}

TEST(StatusCardParse, InnerFaultsAreDroppedAndNamed) {
  Json j = validCard();
  j["notices"] = Json::parse(R"([
    {"key": "only-key"},
    {"key": "b", "title": "B", "lines": {"0": "a", "1": "b"}},
    {"key": "c", "title": "C", "lines": {"a": "x"}},
    {"key": "d", "title": "D"}
  ])");
  j["primary"]["lines"] = {"1", "2", "3", "4"};
  j["primary"]["actions"] = Json::parse(R"([
    {"label": "a", "kind": "cs"}, {"kind": "cs"}, {"label": "b", "kind": "web", "path": "/admin"},
    {"label": "c", "kind": "upgrade", "shop_ids": [3, 3, -1, "7", 5]}, {"label": "d", "kind": "cs"}
  ])");
  const StatusCardParse p = parse(j);
  ASSERT_EQ(p.kind, StatusCardParse::Kind::ok);
  const StatusCard& c = *p.card;
  EXPECT_EQ(c.primary->lines.size(), 3);
  ASSERT_EQ(c.primary->actions.size(), 2);
  EXPECT_EQ(std::get<UpgradeAction>(c.primary->actions[1]).shopIds, (QList<qint64>{3, 5}));
  ASSERT_EQ(c.notices.size(), 2);
  EXPECT_EQ(c.notices[0].lines, (QList<QString>{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_TRUE(c.notices[1].lines.isEmpty());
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

TEST(StatusCardParse, WebPurchaseOffTheListIsDowngraded) {
  Json j = validCard();
  j["purchase"] = {{"mode", "web"}, {"path", "/user"}};
  StatusCardParse p = parse(j);
  ASSERT_EQ(p.kind, StatusCardParse::Kind::ok);
  EXPECT_EQ(p.card->purchase.mode, PurchaseMode::none);
  EXPECT_TRUE(p.card->purchase.downgraded);
  EXPECT_EQ(p.card->dropped.value(0), QStringLiteral("purchase.path_not_allowlisted:/user"));
  j["purchase"] = {{"mode", "web"}, {"path", 5}};
  EXPECT_EQ(parse(j).card->dropped.value(0), QStringLiteral("purchase.path_not_allowlisted:int"));
  j["purchase"] = {{"mode", "web"}, {"path", "/user/shop#traffic-plans"}};
  EXPECT_EQ(parse(j).card->purchase.mode, PurchaseMode::web);
  EXPECT_EQ(parse(j).card->purchase.path, QStringLiteral("/user/shop#traffic-plans"));
}

TEST(StatusCardParse, CleaningTexts) {
  struct Case {
    Json in;
    int max;
    std::optional<QString> out;
  };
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
  j["primary"]["title"] = "\u200b\u200b";
  EXPECT_EQ(parse(j).reason, QStringLiteral("primary"));
}

TEST(StatusCardBasis, FromTheAccountFields) {
  UserInfo u;
  u.accountStatus = QStringLiteral("active");
  u.userClass = 3;
  u.planExpire = 1700000000;
  u.hasBought = true;
  u.planType = QStringLiteral(" p ");
  u.transferTotal = 214748364800LL;
  // sha256("active|3|1700000000|1|P|1"), first 16 hex digits.
  const QByteArray expected = QCryptographicHash::hash("active|3|1700000000|1|P|1", QCryptographicHash::Sha256).toHex().left(16);
  EXPECT_EQ(localCardBasis(u), QString::fromLatin1(expected));
  u.planType = QStringLiteral("0");
  u.transferTotal = 1;
  const QByteArray small = QCryptographicHash::hash("active|3|1700000000|1||0", QCryptographicHash::Sha256).toHex().left(16);
  EXPECT_EQ(localCardBasis(u), QString::fromLatin1(small));
}

TEST(StatusCardView, ActionsFollowThePurchaseRule) {
  UserInfo u;
  u.id = 1;
  Json j = validCard();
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
  const Case cases[] = {
      {{{"mode", "in_app"}}, {"shop", "web"}, PurchaseEntry::inAppShop},
      {{{"mode", "web"}, {"path", "/user/shop"}}, {"web"}, PurchaseEntry::webPage},
      {{{"mode", "none"}}, {}, PurchaseEntry::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.purchase.dump());
    j["purchase"] = c.purchase;
    const StatusCardView view = buildStatusCardView(parse(j).card, true, u, false, false);
    ASSERT_TRUE(view.active);
    QStringList labels;
    for (const auto& a : view.primary->actions) labels << actionLabel(a);
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(purchaseEntry(view), c.entry);
  }
  // Another account's card is never shown.
  UserInfo other = u;
  other.userClass = 5;
  EXPECT_FALSE(buildStatusCardView(parse(j).card, true, other, false, false).active);
}

TEST(StatusCardView, NoticesEndingWithThePlanAreWithdrawn) {
  UserInfo u;
  Json j = validCard();
  j["basis"] = localCardBasis(u).toStdString();
  j["primary"]["ends_with_plan"] = true;
  j["notices"][0]["ends_with_plan"] = true;
  const StatusCardView live = buildStatusCardView(parse(j).card, true, u, false, true);
  EXPECT_TRUE(live.primary);
  EXPECT_TRUE(live.primaryForRestriction);
  const StatusCardView after = buildStatusCardView(parse(j).card, true, u, true, true);
  EXPECT_TRUE(after.active);
  EXPECT_FALSE(after.primary);
  EXPECT_TRUE(after.notices.isEmpty());
  EXPECT_FALSE(after.primaryForRestriction);
}

}  // namespace
}  // namespace quorvex::test
