// Reading the user record and what the account screens derive from it.
#include <gtest/gtest.h>

#include <functional>

#include "account/auth_service.h"
#include "account/heartbeat_merge.h"
#include "account/user_info.h"

namespace quorvex::test {
namespace {

using Json = UserInfo::Json;

// Holds exactly the six keys a read can't do without, so a test can drop or replace one key and
// blame the result on it. Each call builds a new value, which the tests then edit freely.
Json baseRecord() {
  return Json{{"id", 7},           {"email", "a@b.test"},   {"plan_name", "Plan"},
              {"plan_expire", 100}, {"transfer_used", 1},   {"transfer_total", 2}};
}

// Each pass spoils one key of an otherwise readable record, once by erasing it and once by
// changing its kind, so a failed read can only come from that key.
TEST(UserInfoRead, RequiredKeysMissingOrMistypedFailTheRead) {
  for (const char* key : {"id", "email", "plan_name", "plan_expire", "transfer_used", "transfer_total"}) {
    Json missing = baseRecord();
    missing.erase(key);
    EXPECT_FALSE(UserInfo::fromJson(missing)) << key;
    Json mistyped = baseRecord();
    // The two text keys get a number and the four number keys get a text. "5" would parse as a
    // number, yet it is refused here: the leniency shown to the device and share counts does not
    // reach required keys. The std::string wrapping makes this a comparison of characters; two
    // bare const char* would compare addresses.
    mistyped[key] = key == std::string("email") || key == std::string("plan_name") ? Json(5) : Json("5");
    EXPECT_FALSE(UserInfo::fromJson(mistyped)) << key;
  }
  EXPECT_FALSE(UserInfo::fromJson(Json::array()));
}

TEST(UserInfoRead, DefaultsAndLenientCounts) {
  Json j = baseRecord();
  // Counts accept more than integers: the text "4" reads as 4, the real 3.9 is cut to 3, and a
  // list, which has no number in it, leaves the default 0.
  j["device_count"] = "4";
  j["device_limit"] = 3.9;
  j["lan_share_total"] = Json::array();
  auto u = UserInfo::fromJson(j);
  // Must be an ASSERT, since the lines below dereference the optional.
  ASSERT_TRUE(u);
  EXPECT_EQ(u->accountStatus, "active");
  EXPECT_EQ(u->deviceCount, 4);
  EXPECT_EQ(u->effectiveDeviceCount, 4);  // follows device_count when absent
  EXPECT_EQ(u->deviceLimit, 3);
  EXPECT_EQ(u->lanShareTotal, 0);
  EXPECT_FALSE(u->suspendReason);
  // All 19 keys come back in order, and read again to the same record.
  const Json out = u->toJson();
  // The size includes fields that hold nothing, such as the unset suspend reason, because they are
  // written as null and not left out.
  EXPECT_EQ(out.size(), 19u);
  EXPECT_EQ(out.begin().key(), "id");
  EXPECT_EQ(UserInfo::fromJson(out), u);
}

// Tricky values from the service, each against the record it reads as (or
// none). The record the base reads as is the starting point of every case.
TEST(UserInfoRead, TrickyValuesReadAsTheyAlwaysHave) {
  // `change` edits the JSON before the read and `expect` makes the same edit on the wanted record.
  // Mind the difference between the two short forms in the table: `{}` is an empty std::function
  // and means the read must fail, while `[](UserInfo&) {}` is a callable that does nothing and
  // means the read succeeds with the odd value ignored.
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::function<void(UserInfo&)> expect;  // empty: the read gives nothing
  };
  // The returned lambda outlives this call, so it captures by copy. For the key that copies just
  // the pointer, which is enough for string literals.
  auto set = [](const char* key, Json value) {
    return [key, value](Json& j) { j[key] = value; };
  };
  // Above the largest signed 64-bit integer, about 9.22e18. Converting such a double to qint64 is
  // undefined in C++, so the read has to fall back to the default without casting.
  const double big = 9.5e18;
  // The rows fall into three grades of strictness. A required number refuses the whole record even
  // for 7.0. Optional fields such as class, invite_num and payback_rate ignore a wrong kind and
  // keep their default, so class 3.7 stays 0. The device and share counts also take reals and
  // plain decimal text, so " 12 " reads as 12, but "1e3", "0x10", a flag or a text beyond 64 bits
  // leaves the default.
  const Case cases[] = {
      {"extra keys are ignored", set("nickname", Json{{"a", 1}}), [](UserInfo&) {}},
      {"id as a real", set("id", 7.0), {}},
      {"id null", set("id", nullptr), {}},
      {"negative id", set("id", -5), [](UserInfo& u) { u.id = -5; }},
      {"email null", set("email", nullptr), {}},
      {"plan_expire as a text", set("plan_expire", "100"), {}},
      {"transfer_used as a real", set("transfer_used", 1.5), {}},
      {"transfer_total as a flag", set("transfer_total", true), {}},
      {"plan_name as a list", set("plan_name", Json::array()), {}},
      {"plan_type of the wrong kind", set("plan_type", 5), [](UserInfo&) {}},
      {"plan_type null", set("plan_type", nullptr), [](UserInfo&) {}},
      {"class as a text", set("class", "3"), [](UserInfo&) {}},
      {"class as a real", set("class", 3.7), [](UserInfo&) {}},
      {"class read", set("class", 2), [](UserInfo& u) { u.userClass = 2; }},
      {"has_bought as a text follows the plan",
       [](Json& j) {
         // A text is no flag, so "no" is not taken as false. The value is derived as if the key
         // were absent, and class 4 without a plan type gives true.
         j["has_bought"] = "no";
         j["class"] = 4;
       },
       [](UserInfo& u) {
         u.userClass = 4;
         u.hasBought = true;
       }},
      {"has_bought null follows the plan",
       [](Json& j) {
         // An explicit null is handled like a missing key; plan type "P" with class 3 then derives
         // true.
         j["has_bought"] = nullptr;
         j["class"] = 3;
         j["plan_type"] = "P";
       },
       [](UserInfo& u) {
         u.userClass = 3;
         u.planType = "P";
         u.hasBought = true;
       }},
      {"has_bought false stands",
       [](Json& j) {
         // Class 5 without a plan type would derive true, so this row shows that a real flag wins
         // over the derivation.
         j["has_bought"] = false;
         j["class"] = 5;
       },
       [](UserInfo& u) { u.userClass = 5; }},
      {"has_bought true stands", set("has_bought", true), [](UserInfo& u) { u.hasBought = true; }},
      {"account_status of the wrong kind", set("account_status", 1), [](UserInfo&) {}},
      {"account_status null", set("account_status", nullptr), [](UserInfo&) {}},
      {"account_status read", set("account_status", "disabled"),
       [](UserInfo& u) { u.accountStatus = "disabled"; }},
      {"count in a padded text", set("device_limit", " 12 "), [](UserInfo& u) { u.deviceLimit = 12; }},
      {"count in an exponent text", set("device_limit", "1e3"), [](UserInfo&) {}},
      {"count in a hex text", set("device_limit", "0x10"), [](UserInfo&) {}},
      {"count text beyond 64 bits", set("lan_share_total", "99999999999999999999"), [](UserInfo&) {}},
      {"count real beyond the range", set("lan_share_self_count", big), [](UserInfo&) {}},
      {"negative real count cut toward zero", set("lan_share_self_count", -3.9),
       [](UserInfo& u) { u.lanShareSelfCount = -3; }},
      {"count as a flag", set("device_limit", true), [](UserInfo&) {}},
      {"effective count absent follows device_count", set("device_count", 4),
       [](UserInfo& u) {
         u.deviceCount = 4;
         u.effectiveDeviceCount = 4;
       }},
      {"effective count null follows device_count",
       [](Json& j) {
         // The fallback takes the parsed count, not the raw JSON value: the text "6" becomes 6 for
         // both fields.
         j["device_count"] = "6";
         j["effective_device_count"] = nullptr;
       },
       [](UserInfo& u) {
         u.deviceCount = 6;
         u.effectiveDeviceCount = 6;
       }},
      {"effective count unreadable follows device_count",
       [](Json& j) {
         // A text that is not a number counts as not given, so the effective count becomes 2 and
         // not 0.
         j["device_count"] = 2;
         j["effective_device_count"] = "many";
       },
       [](UserInfo& u) {
         u.deviceCount = 2;
         u.effectiveDeviceCount = 2;
       }},
      {"effective count zero stands",
       [](Json& j) {
         j["device_count"] = 2;
         // "0" is readable, so it is a given value and must not trigger the fallback. The wanted
         // record therefore keeps effectiveDeviceCount at 0 beside a deviceCount of 2.
         j["effective_device_count"] = "0";
       },
       [](UserInfo& u) { u.deviceCount = 2; }},
      {"suspend_reason of the wrong kind", set("suspend_reason", 5), [](UserInfo&) {}},
      {"suspend_reason empty text", set("suspend_reason", ""),
       [](UserInfo& u) { u.suspendReason = QString(); }},
      {"suspend_reason read", set("suspend_reason", "abuse"),
       [](UserInfo& u) { u.suspendReason = QStringLiteral("abuse"); }},
      {"invite_code of the wrong kind", set("invite_code", 12), [](UserInfo&) {}},
      {"invite_num as a text", set("invite_num", "3"), [](UserInfo&) {}},
      {"invite_num read", set("invite_num", 3), [](UserInfo& u) { u.inviteNum = 3; }},
      {"payback_rate as a text", set("payback_rate", "0.2"), [](UserInfo&) {}},
      {"payback_rate as a flag", set("payback_rate", true), [](UserInfo&) {}},
      {"payback_rate whole", set("payback_rate", 3), [](UserInfo& u) { u.paybackRate = 3; }},
      {"payback_rate real", set("payback_rate", 0.25), [](UserInfo& u) { u.paybackRate = 0.25; }},
  };
  // Mirrors baseRecord() value for value and leaves the other fields at the struct's defaults, so
  // every successful case also checks those defaults. A change to baseRecord() has to be repeated
  // here.
  UserInfo base;
  base.id = 7;
  base.email = "a@b.test";
  base.planName = "Plan";
  base.planExpire = 100;
  base.transferUsed = 1;
  base.transferTotal = 2;
  for (const Case& c : cases) {
    Json j = baseRecord();
    c.change(j);
    const std::optional<UserInfo> got = UserInfo::fromJson(j);
    // The continue also keeps a case that expects no record away from the dereference below.
    if (!c.expect) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    UserInfo want = base;
    c.expect(want);
    ASSERT_TRUE(got) << c.name;
    // Compared through EXPECT_TRUE so that a mismatch prints the record as JSON.
    EXPECT_TRUE(*got == want) << c.name << ": " << got->toJson().dump();
  }
  // The last value is a list wrapping a perfectly good record: the read does not look inside it.
  for (const Json& notAMap : {Json(nullptr), Json("user"), Json(7), Json::array({baseRecord()})})
    EXPECT_FALSE(UserInfo::fromJson(notAMap)) << notAMap.dump();
}

// The cached copy and the heartbeat's rewrite keep this exact form.
TEST(UserInfoWrite, StoredFormKeepsItsKeysOrderAndNulls) {
  UserInfo u;
  u.id = 9;
  u.email = "z@y.test";
  u.planName = "Pro";
  u.planType = "P";
  u.planExpire = 1700000000;
  u.transferUsed = 5;
  u.transferTotal = 10;
  u.userClass = 3;
  u.hasBought = true;
  u.deviceLimit = 4;
  u.deviceCount = 2;
  u.effectiveDeviceCount = 1;
  u.lanShareTotal = 6;
  u.lanShareSelfCount = 1;
  u.inviteCode = "AB";
  u.inviteNum = 2;
  u.paybackRate = 0.5;
  // Comparing the dumped text pins the key order as well as the values. accountStatus and
  // suspendReason were not set above, so "active" comes from the default, and the null shows that
  // an unset reason still writes its key.
  EXPECT_EQ(u.toJson().dump(),
            R"({"id":9,"email":"z@y.test","plan_name":"Pro","plan_type":"P","plan_expire":1700000000,)"
            R"("transfer_used":5,"transfer_total":10,"class":3,"has_bought":true,"account_status":"active",)"
            R"("device_limit":4,"device_count":2,"effective_device_count":1,"lan_share_total":6,)"
            R"("lan_share_self_count":1,"suspend_reason":null,"invite_code":"AB","invite_num":2,)"
            R"("payback_rate":0.5})");
  // A reason outside ASCII must survive the way from QString to UTF-8 JSON and back.
  u.suspendReason = QStringLiteral("因故停用");
  EXPECT_EQ(u.toJson()["suspend_reason"], "因故停用");
  EXPECT_EQ(UserInfo::fromJson(u.toJson()), u);
}

TEST(UserInfoRead, HasBoughtWhenAbsentFollowsPlanTypeAndClass) {
  struct Case { const char* planType; int cls; bool hasBought; };
  // For plan type "P" the line runs between class 2 (false) and class 3 (true). An empty plan type
  // with class 5 counts as bought, whereas "ES" does not, even at the same class.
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
  // Neighbouring rows differ in little, to show what decides. Traffic exhaustion is named with a
  // total of 10 but turns into `disabled` with the large total, and also for plan "es" at class 1.
  // Class 0 blocks even an "active" account, while class 1 does not. Between the two expiry
  // reasons, the bought flag chooses.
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
    // Set explicitly so that the derivation stays out of it: "P" with class 3 would derive true
    // and spoil the row that expects trialExpired.
    j["has_bought"] = c.bought;
    j["transfer_total"] = c.total;
    EXPECT_EQ(UserInfo::fromJson(j)->blockReason(), c.want) << c.status << " " << c.planType;
  }
}

TEST(UserInfoBlock, BusinessChangeNamesTheFieldsThatDiffer) {
  UserInfo a = *UserInfo::fromJson(baseRecord());
  UserInfo b = a;
  // Traffic use changes all the time in normal running, and a difference in it alone must not
  // count as a business change.
  b.transferUsed = 99;
  EXPECT_FALSE(isBusinessChange(a, b));
  b.userClass = 3;
  b.planExpire = 200;
  EXPECT_TRUE(isBusinessChange(a, b));
  // transferUsed still differs here, yet the text leaves it out and names just the two business
  // fields, old value first.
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
  // A remembered address without tokens or a cached user is not residue, even though it belongs to
  // someone else.
  S lastOnly;
  lastOnly.lastLoginEmailPresent = true;
  lastOnly.lastLoginEmail = "other@x.test";
  S sameCached;
  sameCached.hasTokens = true;
  sameCached.userInfoPresent = true;
  // Differs from `me` in padding and letter case, and must still match it in the "same-account"
  // row.
  sameCached.userInfoEmail = "  demo@quorvex.TEST ";
  // A last-login entry that is present but blank makes the owner unknown, although the cached user
  // info would match.
  S blankLast = sameCached;
  blankLast.lastLoginEmailPresent = true;
  blankLast.lastLoginEmail = "   ";
  S other = sameCached;
  other.userInfoEmail = "someone@else.test";
  S tokensOnly;
  tokensOnly.hasTokens = true;
  // Several rows pair a matching cache with a stronger signal: a missing sign-in address gives
  // "new-account", and a different user in memory gives "different-account". An empty `found`
  // stands for signals that could not be read.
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
    // Doubt leads to teardown: unreadable signals and an unknown owner are treated like a
    // different account, and just the two harmless codes keep the local data.
    EXPECT_EQ(v.teardown, v.code != "no-residue" && v.code != "same-account") << c.code;
  }
}

TEST(Residue, MaskedEmailKeepsFirstCharacterAndDomain) {
  // The leading space is dropped before the first character is taken; otherwise the mask would
  // begin with a blank.
  EXPECT_EQ(maskEmail(" alice@example.com"), "a***@example.com");
  // Without an @ there is no domain to keep, and not even the first character is shown.
  EXPECT_EQ(maskEmail("nobody"), "***");
}

// Each account field the heartbeat gives is compared on its own: a change of
// any one of them is a change, the same value or an unusable one is not;
// the copy takes what was given and keeps the rest.
TEST(AccountInfoPatchTest, EachGivenFieldIsComparedAndCopiedOnItsOwn) {
  UserInfo info;
  info.id = 7;
  info.email = QStringLiteral("a@b.test");
  info.userClass = 1;
  info.planExpire = 1000;
  info.transferUsed = 5;
  info.transferTotal = 50;
  info.hasBought = false;
  info.accountStatus = QStringLiteral("active");
  info.planName = QStringLiteral("Plan");
  info.planType = QStringLiteral("P");
  info.deviceLimit = 3;
  info.deviceCount = 1;
  info.effectiveDeviceCount = 1;
  info.lanShareTotal = 2;
  info.lanShareSelfCount = 0;
  // `same` repeats the value `info` already holds, `changed` is a value to be compared against it,
  // and `took` looks for the result in the copy.
  struct Case {
    const char* key;
    Json changed;
    Json same;
    std::function<bool(const UserInfo&)> took;
  };
  // Two rows use null with different outcomes: a null plan_name reads as empty text, which differs
  // from "Plan", while a null account_status reads as the value already held. The text "9" for
  // transfer_used shows that numbers in text form are accepted here, unlike in the full record
  // read.
  const Case cases[] = {
      {"class", 2, 1, [](const UserInfo& u) { return u.userClass == 2; }},
      {"plan_expire", 2000, 1000, [](const UserInfo& u) { return u.planExpire == 2000; }},
      {"transfer_used", "9", 5, [](const UserInfo& u) { return u.transferUsed == 9; }},
      {"transfer_total", 60, 50, [](const UserInfo& u) { return u.transferTotal == 60; }},
      {"has_bought", true, false, [](const UserInfo& u) { return u.hasBought; }},
      {"account_status", nullptr, "active", [](const UserInfo&) { return true; }},
      {"plan_name", nullptr, "Plan", [](const UserInfo& u) { return u.planName.isEmpty(); }},
      {"plan_type", "ES", "P", [](const UserInfo& u) { return u.planType == "ES"; }},
      {"device_limit", 5, 3, [](const UserInfo& u) { return u.deviceLimit == 5; }},
      {"device_count", 2, 1, [](const UserInfo& u) { return u.deviceCount == 2; }},
      {"effective_device_count", 2, 1, [](const UserInfo& u) { return u.effectiveDeviceCount == 2; }},
      {"lan_share_total", 4, 2, [](const UserInfo& u) { return u.lanShareTotal == 4; }},
      {"lan_share_self_count", 1, 0, [](const UserInfo& u) { return u.lanShareSelfCount == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The nested braces build an object with one key, so the patch carries this field alone and
    // every other field counts as not given.
    const Json same{{c.key, c.same}};
    EXPECT_FALSE(accountInfoChanged(info, accountPatchOf(same)));
    EXPECT_FALSE(mergeHeartbeatFields(info, same));
    if (std::string(c.key) == "account_status") continue;  // null reads "active": the same
    const Json changed{{c.key, c.changed}};
    EXPECT_TRUE(accountInfoChanged(info, accountPatchOf(changed)));
    // The result goes into a separate copy and not back into `info`, so each case starts from the
    // same values.
    const UserInfo copy = copyAccountInfo(info, accountPatchOf(changed));
    EXPECT_TRUE(c.took(copy));
    EXPECT_EQ(copy.id, 7);
    EXPECT_EQ(copy.email, "a@b.test");
    // The name may be empty in the plan_name case and in no other, which catches a copy that
    // blanks fields the patch did not give.
    EXPECT_EQ(copy.planName.isEmpty() ? 1 : 0, std::string(c.key) == "plan_name" ? 1 : 0) << "the rest kept";
  }
  // An unreadable value is treated as not given. Were it read as 0, it would differ from the held
  // class 1 and report a change.
  EXPECT_FALSE(accountInfoChanged(info, accountPatchOf(Json{{"class", "not a number"}})));
  EXPECT_FALSE(mergeHeartbeatFields(info, Json{{"unrelated", 1}}));
}

}  // namespace
}  // namespace quorvex::test
