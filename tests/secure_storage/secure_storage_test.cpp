/*
 * Tests the facade that the program uses for tokens, account state and small settings. Tokens live
 * in memory and in auth.bin, while fingerprint, epoch and settings live in the preferences file.
 * The first token getter runs a one-time restore that reads the blob, compares its epoch with the
 * one in the preferences and moves any plaintext tokens of older versions. Saves and clears run
 * one after another under a lock, and a holder passes its owner token on to nested calls. Scripted
 * file failures show what is reported, and what stays on disk, when a step does not land.
 */
#include "secure_storage/secure_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <vector>

#include "foundation/logging/app_log.h"
#include "foundation/logging/log_file_writer.h"
#include "platform/preferences_store.h"
#include "secure_storage/auth_blob/secure_blob_store.h"
#include "secure_storage/crypto/machine_identity.h"
#include "storage_test_support.h"
#include "support/log_capture.h"

namespace quorvex {
namespace {

using test::await;
using test::Json;

const QString kAccess = "acc-3f9d1e77c2";
const QString kRefresh = "ref-b81a04c9e5";

class SecureStorageTest : public test::StorageHomeTest {
 protected:
  // A machine id of the test's own keeps the blob key independent of the computer the tests run
  // on.
  void SetUp() override {
    const QString machineId = home_.root() + "/machine-id";
    test::writeFileBytes(machineId, "00112233445566778899aabbccddeeff\n");
    home_.context().install<MachineIdentity>(std::make_unique<MachineIdentity>(machineId));
  }
  // Covers each test of this fixture: whatever it did, neither token may appear in the log. The
  // override hides the base TearDown(), which is therefore called last.
  void TearDown() override {
    EXPECT_FALSE(logs_.mentions(kAccess));
    EXPECT_FALSE(logs_.mentions(kRefresh));
    StorageHomeTest::TearDown();
  }

  SecureStorage& storage() { return home_.context().service<SecureStorage>(); }
  SecureBlobStore& blob() { return home_.context().service<SecureBlobStore>(); }
  PreferencesStore& prefs() { return home_.context().service<PreferencesStore>(); }
  Json onDisk() { return test::readPrefsFile(home_); }

  test::LogCapture logs_;
};

TEST_F(SecureStorageTest, TokensGoToTheBlobAndNeverToThePreferences) {
  // saveTokens() gets no fingerprint or epoch; it takes both from here and puts them into the
  // blob.
  test::writePrefsFile(home_, {{"client_fingerprint", "fp-7"}, {"client_install_epoch", "ep-1"}});
  await(storage().saveTokens(kAccess, kRefresh));

  // The raw bytes are searched, so a copy of the token under any key would be found.
  EXPECT_FALSE(test::readFileBytes(test::prefsFilePath(home_)).contains(kAccess.toUtf8()));
  const auto record = await(blob().readAuthBlob());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->accessToken, kAccess);
  EXPECT_EQ(record->refreshToken, kRefresh);
  EXPECT_EQ(record->fingerprint, "fp-7");
  EXPECT_EQ(record->installEpoch, "ep-1");
  EXPECT_EQ(await(storage().getRefreshToken()), kRefresh);
  EXPECT_EQ(storage().tokenSource(), "prefs") << "held before any restore";

  // A new fingerprint while signed in rewrites the blob with it.
  await(storage().saveFingerprint("fp-8"));
  EXPECT_EQ(await(blob().readAuthBlob())->fingerprint, "fp-8");
  EXPECT_EQ(onDisk().value("client_fingerprint", ""), "fp-8");
}

TEST(SecureStorageRestore, EpochRulesDecideWhetherTheBlobIsTaken) {
  // A blob is taken when both epochs are equal or both are absent. With e1 in the blob, a
  // preference of e2 is a mismatch and no preference at all is refused too, each with its own
  // reason in the log.
  struct Case {
    std::optional<const char*> blobEpoch;
    std::optional<const char*> prefEpoch;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"e1", "e1", nullptr},
      {"e1", "e2", "epoch_mismatch"},
      {std::nullopt, "e1", "legacy_blob_in_v0_6_state"},
      {"e1", std::nullopt, "missing_pref_epoch_with_v0_6_blob"},
      {std::nullopt, std::nullopt, nullptr},
  };
  // Each case gets a home of its own: the restore runs once per storage, so a shared one would
  // answer later cases from the first.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.blobEpoch.value_or("-")) + " / " + c.prefEpoch.value_or("-"));
    test::StorageHome home;
    test::LogCapture logs;
    Json prefs = Json::object();
    if (c.prefEpoch) prefs["client_install_epoch"] = *c.prefEpoch;
    test::writePrefsFile(home, prefs);
    auto& context = home.context();
    // No file exists at this path, so there is no machine identity and the blob is written and
    // read under the fallback key.
    context.install<MachineIdentity>(std::make_unique<MachineIdentity>(home.root() + "/none"));
    std::optional<QString> blobEpoch;
    if (c.blobEpoch) blobEpoch = QString::fromUtf8(*c.blobEpoch);
    ASSERT_TRUE(await(
        context.service<SecureBlobStore>().writeAuthBlob("fp-blob", blobEpoch, kAccess, kRefresh)));

    auto& storage = context.service<SecureStorage>();
    // The first getter triggers the restore, so the blob and the preferences have to be in place
    // before it.
    const std::optional<QString> refresh = await(storage.getRefreshToken());
    if (c.refusal == nullptr) {
      EXPECT_EQ(refresh, kRefresh);
      EXPECT_EQ(await(storage.getAccessToken()), kAccess);
      EXPECT_EQ(storage.tokenSource(), "blob");
      // The preferences held no fingerprint; accepting the blob copies its own there.
      EXPECT_EQ(test::readPrefsFile(home).value("client_fingerprint", ""), "fp-blob");
      // Only lengths are logged. The fingerprint fp-blob has 7 characters, which gives fp_len=7.
      EXPECT_TRUE(logs.contains(QString("[SecureStorage] restored from auth.bin (access_len=%1, "
                                        "refresh_len=%2, fp_len=7)")
                                    .arg(kAccess.size())
                                    .arg(kRefresh.size())));
    } else {
      EXPECT_FALSE(refresh);
      // A refused blob is told apart from having none, for which the source is "none".
      EXPECT_EQ(storage.tokenSource(), "blob-rejected");
      // The epochs are logged by length: 2 for e1 or e2, and 0 where there is none.
      EXPECT_TRUE(logs.contains(
          QString("[SecureStorage] _restoreFromBlobOnce refused (reason=%1, blob_epoch_len=%2, "
                  "pref_epoch_len=%3)")
              .arg(c.refusal)
              .arg(c.blobEpoch ? 2 : 0)
              .arg(c.prefEpoch ? 2 : 0),
          LogLevel::warning));
      EXPECT_FALSE(test::readPrefsFile(home).contains("client_fingerprint"));
    }
    EXPECT_FALSE(logs.mentions(kAccess));
    EXPECT_FALSE(logs.mentions(kRefresh));
  }
}

TEST_F(SecureStorageTest, RestoreRunsOncePerProcessAndNeverAfterAClear) {
  // This call spends the one restore and finds nothing. The blob written next has no epoch, nor do
  // the preferences, so the epoch rules would accept it; it stays unread because the restore has
  // already run.
  EXPECT_FALSE(await(storage().getRefreshToken()));
  EXPECT_EQ(storage().tokenSource(), "none");
  // A blob that appears later in the same run is not picked up.
  ASSERT_TRUE(await(blob().writeAuthBlob("fp", std::nullopt, kAccess, kRefresh)));
  EXPECT_FALSE(await(storage().getRefreshToken()));
  EXPECT_FALSE(await(storage().hasTokens()));
}

TEST_F(SecureStorageTest, ClearTokensLeavesNothingToRestore) {
  test::writePrefsFile(home_, {{"client_fingerprint", "fp"}});
  await(storage().saveTokens(kAccess, kRefresh));
  EXPECT_TRUE(await(storage().clearTokens()));
  EXPECT_FALSE(QFile::exists(home_.supportDir() + "/auth.bin"));
  EXPECT_FALSE(await(storage().getRefreshToken()));
  EXPECT_EQ(storage().tokenSource(), "none");

  // Neither side has an epoch, so the rules would take this blob. It is the clear that rules out a
  // restore for the rest of the run.
  ASSERT_TRUE(await(blob().writeAuthBlob("fp", std::nullopt, kAccess, kRefresh)));
  EXPECT_FALSE(await(storage().getAccessToken())) << "a blob on disk after a clear stays unread";
}

TEST_F(SecureStorageTest, LegacyPreferenceTokensMoveIntoTheBlobOnce) {
  test::writePrefsFile(home_, {{"client_access_token", kAccess.toStdString()},
                               {"client_refresh_token", kRefresh.toStdString()},
                               {"client_fingerprint", "fp-old"},
                               {"client_install_epoch", "ep"}});
  // There is no auth.bin yet, so the restore falls back to the plaintext tokens, uses them and
  // writes them to the blob.
  EXPECT_EQ(await(storage().getAccessToken()), kAccess);
  EXPECT_EQ(await(storage().getRefreshToken()), kRefresh);
  EXPECT_EQ(storage().tokenSource(), "prefs");

  const Json file = onDisk();
  EXPECT_FALSE(file.contains("client_access_token"));
  EXPECT_FALSE(file.contains("client_refresh_token"));
  const auto record = await(blob().readAuthBlob());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->accessToken, kAccess);
  EXPECT_EQ(record->fingerprint, "fp-old");
  // The blob carries the epoch of the preferences, so the next run finds both equal and accepts
  // it.
  EXPECT_EQ(record->installEpoch, "ep");
}

// When auth.bin cannot be written the plaintext tokens are the only copy
// on disk: they stay (the user stays signed in) until a later run moves
// them; this run still uses them.
TEST_F(SecureStorageTest, LegacyTokensStayWhenAuthBinCannotBeWritten) {
  test::writePrefsFile(home_, {{"client_access_token", kAccess.toStdString()},
                               {"client_refresh_token", kRefresh.toStdString()}});
  // Makes the last step of the blob write fail. The plaintext may be removed only after that write
  // has succeeded; the other order would lose both copies here.
  fileOps().failRenamesOnto(home_.supportDir() + "/auth.bin");
  EXPECT_EQ(await(storage().getAccessToken()), kAccess);
  const Json file = onDisk();
  EXPECT_EQ(file.value("client_access_token", ""), kAccess.toStdString());
  EXPECT_EQ(file.value("client_refresh_token", ""), kRefresh.toStdString());
  EXPECT_FALSE(QFile::exists(home_.supportDir() + "/auth.bin"));
}

// A FIFO planted at auth.bin is not a blob; reading it does not wait for a
// writer that never comes.
TEST_F(SecureStorageTest, AFifoInPlaceOfAuthBinDoesNotHangTheRestore) {
  // mkfifo() does not create parent directories, and nothing has written to the home yet.
  QDir().mkpath(home_.supportDir());
  ASSERT_EQ(::mkfifo(QFile::encodeName(home_.supportDir() + "/auth.bin").constData(), 0600), 0);
  EXPECT_FALSE(await(storage().getAccessToken()));
}

// Plaintext tokens of an older version go from the preferences whatever
// auth.bin held; they are used only when the restore left no tokens.
TEST(SecureStorageRestore, LegacyPreferenceTokensNeverOutliveTheRestore) {
  const QString legacyAccess = "legacy-acc-5d2f90";
  const QString legacyRefresh = "legacy-ref-0c7be3";
  // The blob is written with epoch e1, so a preference of e1 accepts it and e2 refuses it. An
  // accepted blob without tokens counts as an answer: the plaintext ones are then removed without
  // being used.
  struct Case {
    const char* what;
    const char* prefEpoch;
    bool blobHasTokens;
    std::optional<QString> refresh;  // what the facade answers
    const char* source;
  } cases[] = {
      {"blob accepted", "e1", true, kRefresh, "blob"},
      {"blob refused", "e2", true, legacyRefresh, "prefs"},
      // What a sign-out whose delete was blocked leaves: nothing comes back.
      {"tokenless blob accepted", "e1", false, std::nullopt, "blob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::StorageHome home;
    test::LogCapture logs;
    test::writePrefsFile(home, {{"client_access_token", legacyAccess.toStdString()},
                                {"client_refresh_token", legacyRefresh.toStdString()},
                                {"client_install_epoch", c.prefEpoch}});
    auto& context = home.context();
    context.install<MachineIdentity>(std::make_unique<MachineIdentity>(home.root() + "/none"));
    // Empty texts count as absent tokens, and the fingerprint alone still makes a valid blob.
    ASSERT_TRUE(await(context.service<SecureBlobStore>().writeAuthBlob(
        "fp", "e1", c.blobHasTokens ? kAccess : QString(),
        c.blobHasTokens ? kRefresh : QString())));

    auto& storage = context.service<SecureStorage>();
    // Compared without printing: a failure must not echo a token.
    EXPECT_TRUE(await(storage.getRefreshToken()) == c.refresh);
    EXPECT_EQ(storage.tokenSource(), c.source);
    const QByteArray file = test::readFileBytes(test::prefsFilePath(home));
    EXPECT_FALSE(file.contains("client_access_token"));
    EXPECT_FALSE(file.contains("client_refresh_token"));
    EXPECT_FALSE(file.contains(legacyRefresh.toUtf8()));
    const auto blob = await(context.service<SecureBlobStore>().readAuthBlob());
    ASSERT_TRUE(blob);
    // In the refused case this shows that auth.bin was written anew with the plaintext tokens,
    // which now exist there and no longer in the preferences.
    EXPECT_TRUE(blob->refreshToken == c.refresh) << "auth.bin holds the tokens in use";
    // Just the presence is compared, which keeps the token itself out of a failure message.
    EXPECT_TRUE(await(storage.getAccessToken()).has_value() == c.refresh.has_value());
    for (const QString& secret : {kAccess, kRefresh, legacyAccess, legacyRefresh})
      EXPECT_FALSE(logs.mentions(secret));
  }
}

TEST_F(SecureStorageTest, LockRunsInArrivalOrderAndLetsItsHolderBackIn) {
  // Keeps the first holder inside the lock until the other four calls have queued up.
  Completer<void> gate;
  std::vector<QString> order;
  auto& s = storage();

  // Null means that the caller does not hold the lock yet. The callback receives the owner token
  // and has to pass it to nested locked calls; without it the nested save would queue behind its
  // own holder and neither would finish.
  auto first = s.runLocked("first", nullptr, [&](const OwnerToken* token) -> QCoro::Task<> {
    order.push_back("first");
    co_await gate.task();
    // Calls made down the holder's chain enter at once, ahead of the queue.
    co_await s.saveDefaultRegion("jp", token);
    co_await s.restoreTokensLocked(token);
    order.push_back("first-nested-done");
  });
  auto second = s.runLocked("second", nullptr, [&]() -> QCoro::Task<> {
    order.push_back("second");
    co_return;
  });
  auto third = s.saveDefaultRegion("us");  // queued like any other locked call
  // A callback that throws must still give the lock back, or the fifth call would wait forever.
  // The exception goes to the one who awaits this task.
  auto fourth = s.runLocked("fourth", nullptr, [&]() -> QCoro::Task<> {
    order.push_back("fourth");
    throw std::runtime_error("fourth failed");
  });
  auto fifth = s.runLocked("fifth", nullptr, [&]() -> QCoro::Task<> {
    order.push_back("fifth");
    co_return;
  });
  // The tasks started when they were called, yet just the first has entered and is waiting at the
  // gate.
  EXPECT_EQ(order, std::vector<QString>{"first"});
  gate.complete();
  // The callbacks refer to locals of this test, so all five tasks are awaited before it ends.
  await(std::move(first));
  await(std::move(second));
  await(std::move(third));
  EXPECT_THROW(await(std::move(fourth)), std::runtime_error);
  await(std::move(fifth));

  // The third call leaves no entry of its own; its place shows in the region below, where us has
  // replaced jp.
  EXPECT_EQ(order,
            (std::vector<QString>{"first", "first-nested-done", "second", "fourth", "fifth"}));
  EXPECT_EQ(onDisk().value("client_default_region", ""), "us") << "the queued write came last";
  EXPECT_FALSE(s.lock().isHeld());
}

TEST_F(SecureStorageTest, ClearTokensIsTrueOnlyWhenEveryRemovalLandedAtOnce) {
  // The result is true only if the first attempt removes everything. In the second case the 2
  // failed writes use up both removals of attempt 1; attempt 2 lands both, but the answer is still
  // false and an error is logged.
  struct Case {
    const char* what;
    int failedPrefsWrites;
    bool blobRefused;
    bool result;
    std::vector<const char*> attempts;  // the verification warnings expected
    const char* incomplete;             // the error expected, or nullptr
  } cases[] = {
      {"all clear", 0, false, true, {}, nullptr},
      {"first attempt fails, second lands",
       2,
       false,
       false,
       {"attempt 1 failed (removeAccess=false,removeRefresh=false,forcedSnapshot=null)",
        "attempt 2 failed (removeAccess=true,removeRefresh=true,forcedSnapshot=null)"},
       "(blob=true,prefs=false)"},
      {"nothing lands",
       test::ScriptedFileOps::kAlways,
       true,
       false,
       {"attempt 1 failed (removeAccess=false,removeRefresh=false,forcedSnapshot=null)",
        "attempt 2 failed (removeAccess=false,removeRefresh=false,forcedSnapshot=null)"},
       "(blob=false,prefs=false)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one storage, so failures and log lines of the case before have to go first.
    // The tokens are then saved again while writes still work.
    fileOps().allowAll();
    logs_.clear();
    await(storage().saveTokens(kAccess, kRefresh));
    ASSERT_TRUE(await(prefs().setString("client_access_token", "legacy")));
    // Armed after the setup writes, which would otherwise use up the counted failures. A count of
    // 0 lets every write through.
    fileOps().failRenamesOnto(prefsPath(), c.failedPrefsWrites);
    // No fingerprint is stored in this test, so the blob store cannot put a tokenless blob in
    // place of the file, and the log reads blob=false.
    if (c.blobRefused) fileOps().refuseRemovalOf(home_.supportDir() + "/auth.bin");

    EXPECT_EQ(await(storage().clearTokens()), c.result);
    EXPECT_FALSE(await(storage().getRefreshToken())) << "memory is cleared regardless";
    // Counting the lines as well as matching them catches an extra attempt that the table does not
    // expect.
    EXPECT_EQ(logs_.count("[secure-storage] clearTokens prefs verification attempt"),
              int(c.attempts.size()));
    for (const char* attempt : c.attempts)
      EXPECT_TRUE(logs_.contains(attempt, LogLevel::warning)) << attempt;
    if (c.incomplete)
      EXPECT_TRUE(
          logs_.contains(QString("[secure-storage] durable token clear incomplete ") + c.incomplete,
                         LogLevel::error));
    else
      EXPECT_FALSE(logs_.contains("durable token clear incomplete"));
  }
}

TEST_F(SecureStorageTest, ClearTokensWithoutPreferencesStillDeletesTheBlob) {
  // The blob is written before the preferences path is blocked. mkpath() then creates a directory
  // where the preferences file belongs, so opening the store fails.
  ASSERT_TRUE(await(blob().writeAuthBlob("fp", std::nullopt, kAccess, kRefresh)));
  // A preferences file that cannot be read keeps the store from opening.
  ASSERT_TRUE(QDir().mkpath(test::prefsFilePath(home_) + "/not-a-file"));

  // False, because nothing is known about tokens in the preferences. The two removals are
  // independent, and the blob has to go although the first could not be tried.
  EXPECT_FALSE(await(storage().clearTokens()));
  EXPECT_FALSE(QFile::exists(home_.supportDir() + "/auth.bin"));
  EXPECT_TRUE(
      logs_.contains("[secure-storage] clearTokens could not open preferences; blob "
                     "deletion will still be attempted: ",
                     LogLevel::warning));
}

TEST_F(SecureStorageTest, AccountClearRemovesAccountKeysAndKeepsTheRest) {
  Json prefs = Json::object();
  for (const char* key : accountBoundKeys()) prefs[key] = "x";
  // Set after the loop so that its "x" cannot replace it. The id 42 in this text decides which
  // per-account key is removed: the one ending in _42, while the one ending in _7 stays.
  prefs["client_user_info"] = R"({"id":42,"email":"a@b.c"})";
  prefs["client_lan_pinned_ips_v1_42"] = "[]";
  prefs["client_lan_pinned_ips_v1_7"] = "[]";
  // These keys are not bound to an account, so signing out must keep their values.
  const std::vector<std::string> survivors = {"client_installation_id",
                                              "client_fingerprint",
                                              "client_install_epoch",
                                              "client_pending_update_hint",
                                              "client_last_update_hint_handled_version",
                                              "client_post_update_notice",
                                              "client_update_revocation_registry"};
  for (const auto& key : survivors) prefs[key] = "kept";
  test::writePrefsFile(home_, prefs);
  await(storage().saveTokens(kAccess, kRefresh));
  // Saved through the facade rather than written to the file, because the password is stored
  // sealed and is read back after the clear.
  ASSERT_TRUE(await(storage().saveDavPassword("dav-secret")));

  // The flag asks for the runtime log to be purged as well, which has its own test below.
  await(storage().clearAccountState(false));

  const Json after = onDisk();
  for (const char* key : accountBoundKeys()) EXPECT_FALSE(after.contains(key)) << key;
  EXPECT_FALSE(after.contains("client_lan_pinned_ips_v1_42"));
  EXPECT_TRUE(after.contains("client_lan_pinned_ips_v1_7")) << "another account's key";
  for (const auto& key : survivors) EXPECT_EQ(after.value(key, ""), "kept") << key;
  EXPECT_EQ(await(storage().getDavPassword()), "dav-secret");
  EXPECT_FALSE(QFile::exists(home_.supportDir() + "/auth.bin"));
  EXPECT_FALSE(await(storage().getAccessToken()));
}

// Stored user information that is not JSON reads as none, and the warning
// names where reading stopped, not the address it holds.
TEST_F(SecureStorageTest, UnreadableUserInformationIsNotEchoedIntoTheLog) {
  // The text breaks off inside the address. A parser's own message may quote the last text it
  // read, so passing that on would put the address into the log.
  test::writePrefsFile(home_, {{"client_user_info", R"({"id":42,"email":"carol@example.com)"}});
  EXPECT_FALSE(await(storage().getUserInfo()));
  EXPECT_TRUE(logs_.contains("client_user_info", LogLevel::warning));
  EXPECT_TRUE(logs_.contains("at byte"));
  EXPECT_FALSE(logs_.contains("carol"));
}

TEST_F(SecureStorageTest, AccountClearPurgesTheRuntimeLogWhenAsked) {
  appLog("[test] a line for the runtime log");
  // The line has to reach the disk first. Without the flush and the assertion that follows, the
  // final check could pass because there was no file to begin with.
  await(home_.context().service<LogFileWriter>().flush());
  const QString logFile = home_.supportDir() + "/runtime_logs/runtime.log";
  ASSERT_TRUE(QFile::exists(logFile));

  await(storage().clearAccountState(true));
  EXPECT_FALSE(QFile::exists(logFile));
}

TEST_F(SecureStorageTest, AccountClearReportsAKeyThatDidNotLandAndStillRemovesTheRest) {
  Json stored = Json::object();
  for (const char* key : accountBoundKeys()) stored[key] = "x";
  stored["client_user_info"] = R"({"id":5})";
  stored["client_lan_pinned_ips_v1_5"] = "[]";
  test::writePrefsFile(home_, stored);
  // Opened while file operations still work, so that the single failure armed next is left for the
  // removal.
  await(prefs().open());
  // The first removal (the legacy access token) does not reach the file.
  fileOps().failRenamesOnto(prefsPath(), 1);

  try {
    await(storage().clearAccountState(false));
    FAIL() << "an incomplete clear must fail";
  } catch (const std::runtime_error& e) {
    // The message names the key that failed together with the reason, which lets the caller see
    // what did not land.
    EXPECT_STREQ(e.what(),
                 "clearAccountState incomplete: client_access_token: prefs flush "
                 "returned false");
  }
  // The log texts are Chinese: 删除 means delete, and the summary line says that deleting 1 key
  // threw an exception. One warning is expected for the one removal that failed.
  EXPECT_EQ(logs_.count("[SecureStorage] clearAccountState: 删除 "), 1);
  EXPECT_TRUE(logs_.contains("[SecureStorage] clearAccountState: 删除 client_access_token",
                             LogLevel::warning));
  EXPECT_TRUE(
      logs_.contains("[SecureStorage] clearAccountState: 1 个键删除抛异常", LogLevel::error));
  // The failure was armed for a single rename, so the later ones succeed. The clear has to carry
  // on past the failed key and throw at the end, or the remaining keys would survive.
  const Json after = onDisk();
  for (const char* key : accountBoundKeys()) EXPECT_FALSE(after.contains(key)) << key;
  EXPECT_FALSE(after.contains("client_lan_pinned_ips_v1_5"));
}

TEST_F(SecureStorageTest, FailoverMapsAreCappedAt2000Entries) {
  auto mapOf = [](int n) {
    Json map = Json::object();
    // The number in the key makes each entry distinct, so the map really has n of them.
    for (int i = 0; i < n; ++i) map["node-" + std::to_string(i)] = "vless";
    return map;
  };
  await(storage().saveFailoverProtocolMap(mapOf(2000)));
  // One entry over the cap refuses the whole map: it is not cut down to 2000, and the key is not
  // written at all.
  await(storage().saveFailoverSidecarMap(mapOf(2001)));
  const Json file = onDisk();
  ASSERT_TRUE(file.contains("client_failover_protocol_map"));
  // The map is stored as JSON text inside a string value, hence the second parse.
  EXPECT_EQ(Json::parse(file["client_failover_protocol_map"].get<std::string>()).size(), 2000u);
  EXPECT_FALSE(file.contains("client_failover_sidecar_map"));
  EXPECT_TRUE(
      logs_.contains("[secure-storage] saveFailoverSidecarMap rejected oversized map "
                     "(entries=2001, cap=2000)",
                     LogLevel::warning));
}

TEST_F(SecureStorageTest, LineTierAcceptsOnlyItsThreeValues) {
  // The comparison is exact, so Auto with a capital fails, as does empty text. Refused values are
  // dropped without a log line, unlike the oversized map above.
  for (const char* value : {"Auto", "relay", ""}) await(storage().saveLineTierPreference(value));
  EXPECT_FALSE(onDisk().contains("client_line_tier_preference"));
  EXPECT_TRUE(logs_.lines().isEmpty());
  for (const char* value : {"auto", "prefer_non_relay", "relay_first"}) {
    await(storage().saveLineTierPreference(value));
    EXPECT_EQ(onDisk().value("client_line_tier_preference", ""), value);
  }
}

TEST_F(SecureStorageTest, AnUnreadablePreferencesFileFailsTheWebDavSaveWithALogLine) {
  // A preferences file that cannot be read keeps the store from opening.
  ASSERT_TRUE(QDir().mkpath(test::prefsFilePath(home_) + "/not-a-file"));
  // The failure to open comes back as false with a warning in the log, so the caller must check
  // the result; no exception reaches it.
  EXPECT_FALSE(await(storage().saveDavPassword("p")));
  EXPECT_TRUE(logs_.contains("[secure-storage] saveDavPassword failed: ", LogLevel::warning));
}

TEST_F(SecureStorageTest, DavPasswordIsSealedAtRest) {
  const QString password = "webdav-pass-51e0";
  ASSERT_TRUE(await(storage().saveDavPassword(password)));
  // The raw file is searched, so the password would be found under any key.
  EXPECT_FALSE(test::readFileBytes(test::prefsFilePath(home_)).contains(password.toUtf8()));
  EXPECT_EQ(await(storage().getDavPassword()), password);
  EXPECT_FALSE(logs_.mentions(password));

  // Sealed data from another installation does not open; it reads as absent.
  test::StorageHome other;
  // The second home draws its own installation id and therefore seals under a different key.
  auto& otherStorage = other.context().service<SecureStorage>();
  ASSERT_TRUE(await(otherStorage.saveDavPassword("other")));
  const Json stored = test::readPrefsFile(other);
  // Moves the sealed text of the other installation into this one. It is well formed, so the
  // failed read comes from the key alone.
  ASSERT_TRUE(await(prefs().setString(
      "client_dav_password_sealed", QString::fromStdString(stored["client_dav_password_sealed"]))));
  EXPECT_FALSE(await(storage().getDavPassword()));

  // An empty password means removal: the key goes from the file, and no sealed empty text is left
  // in its place.
  ASSERT_TRUE(await(storage().saveDavPassword("")));
  EXPECT_FALSE(onDisk().contains("client_dav_password_sealed"));
}

}  // namespace
}  // namespace quorvex
