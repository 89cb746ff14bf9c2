// The update state in the preferences: conditional clears by version and
// build, the hint admission hook and the handled record, and failures that
// are reported rather than swallowed.
#include "update/update_state_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <functional>

#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "secure_storage/crypto/machine_identity.h"
#include "secure_storage/secure_storage.h"
#include "storage_test_support.h"
#include "support/log_capture.h"

namespace quorvex {
namespace {

using test::await;
using test::Json;

// Tests act through the store and judge by the preferences file read back with onDisk, so a change
// that stayed in memory would not pass. The log capture is a member, so it is in place before
// SetUp runs and gathers messages for the whole test.
class UpdateStateStoreTest : public test::StorageHomeTest {
 protected:
  // The identity is installed before SecureStorage is asked for here; otherwise that service could
  // be built on the identity of the machine that runs the test.
  void SetUp() override {
    const QString machineId = home_.root() + "/machine-id";
    test::writeFileBytes(machineId, "00112233445566778899aabbccddeeff\n");
    home_.context().install<MachineIdentity>(std::make_unique<MachineIdentity>(machineId));
    store_ =
        std::make_shared<UpdateStateStore>(home_.context().service<SecureStorage>().sharedBase());
  }

  UpdateStateStore& store() { return *store_; }
  PreferencesStore& prefs() { return home_.context().service<PreferencesStore>(); }
  Json onDisk() { return test::readPrefsFile(home_); }

  test::LogCapture logs_;
  std::shared_ptr<UpdateStateStore> store_;
};

// A conditional clear answers whether it ran without failure, not whether it removed something.
// That is why "another version" expects true although the hint stays, and only the unreadable text
// expects false.
TEST_F(UpdateStateStoreTest, ConditionalClearsOfUpdateState) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    bool result;
    bool kept;
  } cases[] = {
      {"nothing stored", std::nullopt, true, false},
      {"another version", R"({"version_code":7,"urgency":"normal"})", true, true},
      {"this version", R"({"version_code":9,"urgency":"normal"})", true, false},
      {"version as text", R"({"version_code":"9"})", true, true},
      {"not JSON", "{broken", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one key, so each one writes or removes it first; the hint kept by an earlier
    // case would otherwise decide the next one.
    if (c.stored)
      ASSERT_TRUE(await(
          prefs().setString("client_pending_update_hint", QString::fromStdString(*c.stored))));
    else
      ASSERT_TRUE(await(prefs().remove("client_pending_update_hint")));
    EXPECT_EQ(await(store().clearPendingUpdateHintIfVersion(9)), c.result);
    EXPECT_EQ(onDisk().contains("client_pending_update_hint"), c.kept);
  }
  // The capture spans the five cases, so a count of 1 proves that the broken text was logged and
  // that a mismatch, such as version 7 or the text "9", was not taken for a failure.
  EXPECT_EQ(logs_.count("[secure-storage] clearPendingUpdateHintIfVersion(9) failed: "), 1);

  ASSERT_TRUE(await(prefs().setString("client_post_update_notice",
                                      R"({"schema_version":2,"target_build":120})")));
  EXPECT_TRUE(await(store().clearPostUpdateNoticeIfTargetBuild(119)));
  EXPECT_TRUE(onDisk().contains("client_post_update_notice"));
  EXPECT_TRUE(await(store().clearPostUpdateNoticeIfTargetBuild(120)));
  EXPECT_FALSE(onDisk().contains("client_post_update_notice"));

  ASSERT_TRUE(await(prefs().setInt("client_macos_inapp_failure_build", 31)));
  ASSERT_TRUE(await(prefs().setInt("client_macos_inapp_failure_count", 2)));
  // The stored build is 31, so clearing for 30 must leave the record alone. Clearing for 31 must
  // take the build and the count together, since a count left alone would belong to no build.
  await(store().clearMacosUpdateFailureIfBuild(30));
  EXPECT_TRUE(onDisk().contains("client_macos_inapp_failure_count"));
  await(store().clearMacosUpdateFailureIfBuild(31));
  EXPECT_FALSE(onDisk().contains("client_macos_inapp_failure_build"));
  EXPECT_FALSE(onDisk().contains("client_macos_inapp_failure_count"));

  const QString meta = R"({"version_code":12,"sha":"ab"})";
  ASSERT_TRUE(await(prefs().setString("client_pending_download_meta", meta)));
  // The added space leaves the JSON meaning the same but changes the text, which shows that the
  // comparison is on the raw string and not on the parsed value.
  EXPECT_TRUE(await(store().clearPendingDownloadMetaIfRawEquals(meta + " ")));
  EXPECT_TRUE(onDisk().contains("client_pending_download_meta"));
  EXPECT_TRUE(await(store().clearPendingDownloadMetaIfRawEquals(meta)));
  EXPECT_FALSE(onDisk().contains("client_pending_download_meta"));
}

TEST_F(UpdateStateStoreTest, UpdateHintsHonourTheAdmissionHookAndHandledRecord) {
  // The hook returns false for build 66 alone, so 66 is the refused save and 67 the admitted one.
  store().setUpdateHintAdmissionHook([](qint64 build) { return build != 66; });
  await(store().savePendingUpdateHint("urgent", 66));
  EXPECT_FALSE(onDisk().contains("client_pending_update_hint"));
  EXPECT_TRUE(
      logs_.contains("[secure-storage] savePendingUpdateHint refused by admission hook "
                     "(build 66 revoked) — hint not persisted",
                     LogLevel::warning));
  await(store().savePendingUpdateHint("urgent", 67));
  // The hint is JSON text inside a JSON preferences file, so it has to be parsed a second time
  // before its fields can be read.
  const Json hint = Json::parse(onDisk()["client_pending_update_hint"].get<std::string>());
  EXPECT_EQ(hint["version_code"], 67);
  EXPECT_EQ(hint["urgency"], "urgent");
  EXPECT_TRUE(hint["received_at"].is_number_integer());

  EXPECT_FALSE(await(store().getLastUpdateHintHandled()));
  await(store().saveLastUpdateHintHandled(1700000000000, "normal", 67));
  EXPECT_EQ(await(store().getLastUpdateHintHandled()),
            (LastUpdateHintHandled{67, 1700000000000, "normal"}));
  // Only the urgency is removed here. The record still reads back with "normal", whereas a handled
  // time of 0 below makes the whole record count as absent.
  ASSERT_TRUE(await(prefs().remove("client_last_update_hint_handled_urgency")));
  EXPECT_EQ(await(store().getLastUpdateHintHandled())->urgency, "normal");
  ASSERT_TRUE(await(prefs().setInt("client_last_update_hint_handled_at", 0)));
  EXPECT_FALSE(await(store().getLastUpdateHintHandled()));
}

TEST_F(UpdateStateStoreTest, UpdateStateFailuresAreReportedNotSwallowed) {
  // A preferences file that cannot be read keeps the store from opening.
  ASSERT_TRUE(QDir().mkpath(test::prefsFilePath(home_) + "/not-a-file"));
  auto& s = store();
  // The getter throws because it has no return value that could mean failure, while the writers
  // and clears in the table below answer false. Both kinds must also leave a warning.
  EXPECT_THROW(await(s.getUpdateRevocationRegistryRaw()), std::exception);
  EXPECT_TRUE(logs_.contains("[secure-storage] getUpdateRevocationRegistryRaw failed: ",
                             LogLevel::warning));

  // The operations are stored as functions, so each task is created inside the loop, and its
  // warning is looked for right after that one call.
  struct Case {
    const char* logLine;
    std::function<QCoro::Task<bool>()> run;
  } cases[] = {
      {"[secure-storage] saveUpdateRevocationRegistryRaw failed: ",
       [&] { return s.saveUpdateRevocationRegistryRaw("{}"); }},
      {"[SecureStorage] clearPostUpdateNotice failed: ", [&] { return s.clearPostUpdateNotice(); }},
      {"[secure-storage] clearPendingDownloadMetaIfVersion(3) failed: ",
       [&] { return s.clearPendingDownloadMetaIfVersion(3); }},
      {"[secure-storage] clearMacosPendingUpgradeStateIfBuild(4) failed: ",
       [&] { return s.clearMacosPendingUpgradeStateIfBuild(4); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logLine);
    EXPECT_FALSE(await(c.run()));
    EXPECT_TRUE(logs_.contains(c.logLine, LogLevel::warning));
  }
}

}  // namespace
}  // namespace quorvex
