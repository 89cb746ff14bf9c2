// Reading the user record and what the account screens derive from it.
#include <gtest/gtest.h>

#include "account/auth_service.h"
#include "account/user_info.h"

namespace quorvex::test {
namespace {

using Json = UserInfo::Json;

Json baseRecord() {
  return Json{{"id", 7},           {"email", "a@b.test"},   {"plan_name", "Plan"},
              {"plan_expire", 100}, {"transfer_used", 1},   {"transfer_total", 2}};
}

TEST(UserInfoRead, RequiredKeysMissingOrMistypedFailTheRead) {
  for (const char* key : {"id", "email", "plan_name", "plan_expire", "transfer_used", "transfer_total"}) {
    Json missing = baseRecord();
    missing.erase(key);
    EXPECT_FALSE(UserInfo::fromJson(missing)) << key;
    Json mistyped = baseRecord();
    mistyped[key] = key == std::string("email") || key == std::string("plan_name") ? Json(5) : Json("5");
    EXPECT_FALSE(UserInfo::fromJson(mistyped)) << key;
  }
  EXPECT_FALSE(UserInfo::fromJson(Json::array()));
}

TEST(UserInfoRead, DefaultsAndLenientCounts) {
  Json j = baseRecord();
  j["device_count"] = "4";
  j["device_limit"] = 3.9;
  j["lan_share_total"] = Json::array();
  auto u = UserInfo::fromJson(j);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->accountStatus, "active");
  EXPECT_EQ(u->deviceCount, 4);
  EXPECT_EQ(u->effectiveDeviceCount, 4);  // follows device_count when absent
  EXPECT_EQ(u->deviceLimit, 3);
  EXPECT_EQ(u->lanShareTotal, 0);
  EXPECT_FALSE(u->suspendReason);
  // All 19 keys come back in order, and read again to the same record.
  const Json out = u->toJson();
  EXPECT_EQ(out.size(), 19u);
  EXPECT_EQ(out.begin().key(), "id");
  EXPECT_EQ(UserInfo::fromJson(out), u);
}

TEST(UserInfoRead, HasBoughtWhenAbsentFollowsPlanTypeAndClass) {
  struct Case { const char* planType; int cls; bool hasBought; };
  for (const Case& c : {Case{"P", 3, true}, Case{"P", 2, false}, Case{"", 5, true}, Case{"ES", 5, false}}) {
    Json j = baseRecord();
    j["plan_type"] = c.planType;
    j["class"] = c.cls;
    EXPECT_EQ(UserInfo::fromJson(j)->hasBought, c.hasBought) << c.planType << " " << c.cls;
  }
}

TEST(UserInfoBlock, ReasonByStatusPlanAndClass) {
  using R = std::optional<AccountBlockReason>;
  struct Case { const char* status; const char* planType; int cls; bool bought; qint64 total; R want; };
  const qint64 big = 214748364800LL;
  const Case cases[] = {
      {"disabled", "P", 3, true, 0, AccountBlockReason::disabled},
      {"traffic_exhausted", "P", 3, true, 10, AccountBlockReason::trafficExhausted},
      {"traffic_exhausted", "P", 3, true, big, AccountBlockReason::disabled},
      {"traffic_exhausted", "es", 1, true, 10, AccountBlockReason::disabled},
      {"expired", "P", 3, false, 0, AccountBlockReason::trialExpired},
      {"expired", "P", 3, true, 0, AccountBlockReason::planExpired},
      {"active", "P", 0, false, 0, AccountBlockReason::trialExpired},
      {"active", "P", 0, true, 0, AccountBlockReason::planExpired},
      {"active", "P", 1, false, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    Json j = baseRecord();
    j["account_status"] = c.status;
    j["plan_type"] = c.planType;
    j["class"] = c.cls;
    j["has_bought"] = c.bought;
    j["transfer_total"] = c.total;
    EXPECT_EQ(UserInfo::fromJson(j)->blockReason(), c.want) << c.status << " " << c.planType;
  }
}

TEST(UserInfoBlock, BusinessChangeNamesTheFieldsThatDiffer) {
  UserInfo a = *UserInfo::fromJson(baseRecord());
  UserInfo b = a;
  b.transferUsed = 99;
  EXPECT_FALSE(isBusinessChange(a, b));
  b.userClass = 3;
  b.planExpire = 200;
  EXPECT_TRUE(isBusinessChange(a, b));
  EXPECT_EQ(describeBusinessChange(a, b), QString::fromUtf8("class 0→3, plan_expire 100→200"));
}

TEST(Residue, DecisionByOwnershipSignals) {
  using S = AccountOwnershipSignals;
  const QString me = "Demo@Quorvex.test";
  struct Case {
    std::optional<QString> email;
    bool userInMemory;
    std::optional<QString> memoryEmail;
    std::optional<S> found;
    const char* code;
  };
  S lastOnly;
  lastOnly.lastLoginEmailPresent = true;
  lastOnly.lastLoginEmail = "other@x.test";
  S sameCached;
  sameCached.hasTokens = true;
  sameCached.userInfoPresent = true;
  sameCached.userInfoEmail = "  demo@quorvex.TEST ";
  S blankLast = sameCached;
  blankLast.lastLoginEmailPresent = true;
  blankLast.lastLoginEmail = "   ";
  S other = sameCached;
  other.userInfoEmail = "someone@else.test";
  S tokensOnly;
  tokensOnly.hasTokens = true;
  const Case cases[] = {
      {me, false, {}, lastOnly, "no-residue"},
      {std::nullopt, false, {}, sameCached, "new-account"},
      {me, false, {}, std::nullopt, "signals-unreadable"},
      {me, false, {}, tokensOnly, "owner-unknown"},
      {me, false, {}, blankLast, "owner-unknown"},
      {me, false, {}, other, "different-account"},
      {me, true, QString("x@y.test"), sameCached, "different-account"},
      {me, false, {}, sameCached, "same-account"},
  };
  for (const Case& c : cases) {
    const ResidueVerdict v = decideResidue(c.email, c.userInMemory, c.memoryEmail, c.found);
    EXPECT_EQ(v.code.toStdString(), c.code);
    EXPECT_EQ(v.teardown, v.code != "no-residue" && v.code != "same-account") << c.code;
  }
}

TEST(Residue, MaskedEmailKeepsFirstCharacterAndDomain) {
  EXPECT_EQ(maskEmail(" alice@example.com"), "a***@example.com");
  EXPECT_EQ(maskEmail("nobody"), "***");
}

}  // namespace
}  // namespace quorvex::test
