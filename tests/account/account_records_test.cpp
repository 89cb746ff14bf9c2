// The cached user record's write and the post-update marker's validation,
// over the real preferences store.
#include "account/account_records.h"
#include "platform/preferences_store.h"
#include "secure_storage/secure_storage.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

// Runs the account-record helpers against a preferences store that SetUp opens before each test.
// One test writes through saveUserInfo and looks at both ends of it, the raw stored text and the
// record SecureStorage reads back. The other puts marker texts straight under kPostUpdateNoticeKey
// and reads them through getPostUpdateNotice, matching the result and the warning.
class AccountRecords : public TempHomeTest {
 protected:
  void SetUp() override { waitRethrow(prefs().open()); }
  PreferencesStore& prefs() { return home_.context().service<PreferencesStore>(); }
};

TEST_F(AccountRecords, UserInfoIsStoredSealedAndReadBackWhole) {
  const Json record{{"id", 3}, {"email", "x@quorvex.test"}};
  waitRethrow(saveUserInfo(&home_.context(), record));
  const QString stored = prefs().getString("client_user_info").value_or("");
  // Equality after the read would not show the sealing, since the reader could return a plain
  // record just as well; the raw text has to be looked at too.
  EXPECT_TRUE(stored.startsWith("sealed:v1:")) << stored.toStdString();
  EXPECT_FALSE(stored.contains("quorvex.test"));
  EXPECT_EQ(waitRethrow(home_.context().service<SecureStorage>().getUserInfo()), record);
}

TEST_F(AccountRecords, PostUpdateMarkerIsValidatedAndAnInvalidOneKept) {
  const Json good{{"schema_version", 1}, {"target_build", 42}, {"target_version", "1.2.0"},
                  {"armed_at", 1700000000000}, {"source_build", 41}, {"source", "dialog"}};
  struct Case {
    const char* name;
    QString text;
    const char* warning;  // none: valid
  };
  // Replaces one field of the good marker, so a case can fail only on the field it names:
  // with("target_build", "42") turns the number into a string and leaves the other five fields
  // valid.
  auto with = [&](const char* key, Json value) {
    Json j = good;
    j[key] = value;
    return QString::fromStdString(j.dump());
  };
  const Case cases[] = {
      {"valid", QString::fromStdString(good.dump()), nullptr},
      {"not an object", "[1]", "post-update marker invalid (not a JSON object)"},
      {"other schema", with("schema_version", 2), "post-update marker invalid (unknown schema_version 2)"},
      {"zero build", with("target_build", 0), "post-update marker invalid (bad target_build)"},
      {"build as text", with("target_build", "42"), "post-update marker invalid (bad target_build)"},
      {"empty version", with("target_version", ""), "post-update marker invalid (bad target_version)"},
      {"no armed time", with("armed_at", -1), "post-update marker invalid (bad armed_at)"},
      {"not JSON", "{", "getPostUpdateNotice parse failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    waitRethrow(prefs().setString(kPostUpdateNoticeKey, c.text));
    // A new capture for each case, because "zero build" and "build as text" expect the same
    // warning and the first must not satisfy the second.
    LogCapture logs;
    const auto notice = waitRethrow(getPostUpdateNotice(&home_.context()));
    if (!c.warning) {
      ASSERT_TRUE(notice);
      EXPECT_EQ(*notice, (PostUpdateNotice{42, "1.2.0", 1700000000000, 41, QString("dialog")}));
    } else {
      EXPECT_FALSE(notice);
      EXPECT_TRUE(logs.contains(c.warning, LogLevel::warning));
      EXPECT_EQ(prefs().getString(kPostUpdateNoticeKey), c.text);  // the stored text stays
    }
  }
  waitRethrow(prefs().remove(kPostUpdateNoticeKey));
  EXPECT_FALSE(waitRethrow(getPostUpdateNotice(&home_.context())));
}

}  // namespace
}  // namespace quorvex::test
