// Revoked builds: an envelope is refused as a whole when any part is off,
// a tombstone is never lost, the set survives a restart through the
// preferences, and the listeners hear of each new build once.
#include <gtest/gtest.h>

#include <QDir>

#include "secure_storage/crypto/machine_identity.h"
#include "secure_storage/secure_storage.h"
#include "storage_test_support.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "api/api_client.h"
#include "update/update_services.h"
#include "update/update_state_store.h"
#include "foundation/async/shared_task.h"

namespace quorvex {
namespace {

using test::await;

// One number feeds both fields, so entry(7) is version_code 7 with the name "1.0.0+7". The fixed
// revoked_at keeps two entries of the same code identical.
Json entry(qint64 code) { return {{"version_code", code}, {"version_name", "1.0.0+" + std::to_string(code)}, {"revoked_at", 5}}; }

// Gives an envelope the registry accepts as long as the list itself is good. A refusal in a test
// therefore comes from the list passed in or from a field changed afterwards.
Json envelope(Json revoked) {
  return {{"schema", 2}, {"site", "quorvex"}, {"platform", "linux"}, {"issued_at", 1}, {"revoked", std::move(revoked)}};
}

// Codes run without gaps from the first one: entries(7, 2) holds 7 and 8. The tests rely on this
// to make envelopes overlap or adjoin.
Json entries(qint64 from, int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(entry(from + i));
  return list;
}

TEST(RevocationEnvelopeTest, AnEnvelopeWithAnyFaultIsRefusedAsAWhole) {
  // Each call starts from a new valid envelope of two entries and replaces one key, or adds it
  // when absent, as with "padding". A case thus has a single fault to be refused for.
  auto with = [](const char* key, Json value) {
    Json e = envelope(entries(1, 2));
    e[key] = std::move(value);
    return e;
  };
  Json malformed = entries(1, 3);
  // The middle entry of three carries its code as text, while 1 and 3 stay well formed. If the
  // registry latched entries as it read them, build 1 would show up in the tombstones checked
  // below.
  malformed[1]["version_code"] = "2";
  Json longName = entries(1, 1);
  longName[0]["version_name"] = std::string(65, 'v');
  struct Case {
    const char* what;
    Json envelope;
    // Matched as a prefix, so a case can leave out the tail of the message, such as the measured
    // size or the text of the bad entry.
    const char* reason;
  } cases[] = {
      {"129 entries", envelope(entries(1, 129)), "revoked has 129 entries (> 128)"},
      {"one malformed", envelope(malformed), "malformed revoked entry: "},
      {"a long name", envelope(longName), "malformed revoked entry: "},
      {"another site", with("site", "elsewhere"), "site/platform mismatch (envelope elsewhere/linux, this client quorvex/linux)"},
      {"another platform", with("platform", "windows"), "site/platform mismatch"},
      {"no site", with("site", ""), "site/platform missing"},
      {"schema 1", with("schema", 1), "unsupported schema 1"},
      {"not a list", with("revoked", Json::object()), "revoked is not a list"},
      {"not an object", Json::array(), "envelope is not an object"},
      {"too long", with("padding", std::string(33000, 'p')), "envelope is "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Home, log and registry are new for each case, so neither a tombstone nor a log line of an
    // earlier case can decide a later one.
    test::TempHome home;
    test::LogCapture logs;
    UpdateRevocationRegistry registry;
    await(registry.onEnvelope(c.envelope));
    EXPECT_TRUE(registry.tombstones().empty());
    EXPECT_TRUE(registry.lastRejectReason().startsWith(c.reason)) << registry.lastRejectReason().toStdString();
    EXPECT_TRUE(logs.contains("[update-revoke] envelope rejected: "));
  }
  // The accepting side of the limit: 128 entries give no reason, where the 129 of the first case
  // were refused. The check is static, so it needs neither a registry nor a home.
  EXPECT_EQ(UpdateRevocationRegistry::rejectReason(envelope(entries(1, 128))), std::nullopt);
}

TEST(RevocationEnvelopeTest, TombstonesLatchOnceStayAndStopAtTheLimit) {
  test::TempHome home;
  test::LogCapture logs;
  UpdateRevocationRegistry registry;
  QList<qint64> told;
  // No store is attached in this test. Latching, listeners and the size limit work on the set in
  // memory alone.
  registry.addListener([&](qint64 code) { told << code; });
  await(registry.onEnvelope(envelope(entries(1, 2))));
  await(registry.onEnvelope(envelope(entries(2, 2))));  // 2 again, 3 new
  await(registry.onEnvelope(envelope(Json::array())));  // absent later: still revoked
  // Four entries arrived in three envelopes, yet the second mention of 2 was not told again. The
  // order is the order of latching.
  EXPECT_EQ(told, (QList<qint64>{1, 2, 3}));
  // The second argument names the asking gate and ends up in the log line checked next.
  EXPECT_TRUE(registry.isRevoked(1, "dialog"));
  EXPECT_TRUE(logs.contains("[update-revoke] gate=dialog v=1"));
  EXPECT_FALSE(registry.isRevoked(4, "dialog")) << "not revoked, registry not read yet: allowed";
  EXPECT_FALSE(registry.isRevoked(0, "dialog"));

  // Fills the set up to just below its limit within the 128 entries an envelope may hold. Starting
  // from 1, 2 and 3, seven full rounds reach 3 + 7 * 128 = 899, and the last one adds 1020 - 899 =
  // 121. Codes 1 to 1020 are then present without a gap, so no entry is lost as a duplicate.
  for (qint64 from = 4; registry.tombstones().size() < 1020; from += 128)
    await(registry.onEnvelope(envelope(entries(from, std::min<int>(128, 1020 - int(registry.tombstones().size()))))));
  const size_t before = registry.tombstones().size();
  ASSERT_EQ(before, 1020u);
  // Ten new builds meet four free places (1024 - 1020). Codes 5000 to 5003 are latched and 5004 is
  // the first one ignored: the limit cuts the envelope short and does not refuse it.
  await(registry.onEnvelope(envelope(entries(5000, 10))));
  EXPECT_EQ(registry.tombstones().size(), 1024u) << "the entries before the limit are kept";
  EXPECT_TRUE(registry.isRevokedInMemory(5000 + qint64(1024 - before) - 1));
  EXPECT_FALSE(registry.isRevokedInMemory(5000 + qint64(1024 - before)));
  EXPECT_TRUE(logs.contains(QStringLiteral("[update-revoke] registry full (1024); ignoring v%1").arg(5000 + 1024 - before)));
}

// Keeps one store for the whole test while registries come and go over it. A second registry
// attached to the same store plays the part of the next start.
class RevocationStoreTest : public test::StorageHomeTest {
 protected:
  void SetUp() override {
    // The machine id comes from a file in the temporary home, and the identity is installed before
    // SecureStorage is asked for, so the result does not hang on the host's own id.
    const QString machineId = home_.root() + "/machine-id";
    test::writeFileBytes(machineId, "00112233445566778899aabbccddeeff\n");
    home_.context().install<MachineIdentity>(std::make_unique<MachineIdentity>(machineId));
    store_ = std::make_shared<UpdateStateStore>(home_.context().service<SecureStorage>().sharedBase());
  }
  std::shared_ptr<UpdateStateStore> store_;
  test::LogCapture logs_;
};

TEST_F(RevocationStoreTest, TheSetSurvivesARestartAndACorruptStoreIsOverwritten) {
  {
    // The inner scope destroys the first registry before the next one loads, so what the next one
    // knows must have come through the store.
    UpdateRevocationRegistry registry;
    registry.attach(store_);
    await(registry.onEnvelope(envelope(entries(7, 2))));
    // Nobody called ensureLoaded here: handling an envelope brings the disk state to loaded by
    // itself.
    EXPECT_EQ(registry.diskState(), RevocationDiskState::loaded);
  }
  UpdateRevocationRegistry next;
  next.attach(store_);
  QList<qint64> merged;
  // Added before the load, so the listener is in place when the stored builds are merged; they are
  // told like newly latched ones.
  next.addListener([&](qint64 code) { merged << code; });
  await(next.ensureLoaded());
  EXPECT_EQ(merged, (QList<qint64>{7, 8}));
  EXPECT_TRUE(next.isRevoked(8, "hydrate"));

  // The schema is right and the text parses, but the code -1 is out of range. That one entry is
  // enough to mark the whole stored set as corrupt.
  await(store_->saveUpdateRevocationRegistryRaw("{\"schema\":2,\"entries\":[{\"version_code\":-1}]}"));
  UpdateRevocationRegistry third;
  third.attach(store_);
  await(third.ensureLoaded());
  EXPECT_EQ(third.diskState(), RevocationDiskState::corrupt);
  EXPECT_TRUE(third.tombstones().empty());
  await(third.onEnvelope(envelope(entries(9, 1))));
  const std::optional<QString> raw = await(store_->getUpdateRevocationRegistryRaw());
  ASSERT_TRUE(raw);
  EXPECT_EQ(parseJson(*raw)->at("entries").size(), 1u) << "the next envelope overwrites the corrupt set";
}

// Reads the set back from the store and not from a registry's memory. An absent value and an empty
// entries list both give an empty result.
std::vector<qint64> storedCodes(UpdateStateStore& store) {
  const std::optional<QString> raw = await(store.getUpdateRevocationRegistryRaw());
  std::vector<qint64> codes;
  if (!raw) return codes;
  const std::optional<Json> stored = parseJson(*raw);
  for (const Json& e : stored->at("entries")) codes.push_back(e.at("version_code").get<qint64>());
  return codes;
}

TEST_F(RevocationStoreTest, ALocalResetEmptiesTheSetOnDiskAndTheNextStartFindsNone) {
  UpdateRevocationRegistry registry;
  registry.attach(store_);
  await(registry.onEnvelope(envelope(entries(7, 3))));
  ASSERT_EQ(storedCodes(*store_), (std::vector<qint64>{7, 8, 9}));

  // Memory is emptied before this call returns, while the write of the empty set is still to be
  // awaited through awaitResetPersist. The two expectations that follow hold without any await.
  registry.beginLocalReset();
  EXPECT_TRUE(registry.tombstones().empty()) << "the gates let the builds through at once";
  EXPECT_FALSE(registry.isRevoked(8, "hint"));
  EXPECT_TRUE(await(registry.awaitResetPersist()));
  EXPECT_TRUE(storedCodes(*store_).empty());
  EXPECT_TRUE(logs_.contains("[update-revoke] local reset epoch=1 clearOk=true"));
  const Json summary = registry.summary();
  EXPECT_EQ(summary["resetCount"], 1);
  EXPECT_EQ(summary["lastResetClearOk"], true);
  EXPECT_EQ(summary["lastPersistOk"], true);
  EXPECT_EQ(summary["entryCount"], 0);

  UpdateRevocationRegistry next;
  next.attach(store_);
  await(next.ensureLoaded());
  EXPECT_TRUE(next.tombstones().empty());
  // An empty stored set is a good one: the state is loaded, not corrupt.
  EXPECT_EQ(next.diskState(), RevocationDiskState::loaded);
}

TEST_F(RevocationStoreTest, AReadThatEndsAfterAResetIsDiscarded) {
  // An earlier run's set, in a preferences file nothing has opened yet.
  const Json stored = {{"schema", 2}, {"entries", entries(20, 2)}};
  QDir().mkpath(home_.supportDir());
  // Written straight to the file, because a save through the store would open the preferences
  // first. The set is itself JSON kept as a string value, hence the dump inside the dump.
  test::writeFileBytes(home_.supportDir() + "/shared_preferences.json",
                       Json({{"quorvex.client_update_revocation_registry", stored.dump()}}).dump().c_str());
  UpdateRevocationRegistry registry;
  registry.attach(store_);
  SharedTask<void> loading = SharedTask<void>::start(registry.ensureLoaded());
  // The test needs the reset to fall between the start and the end of the read. Had the load
  // finished already, the reset would merely clear a loaded set and prove nothing about late
  // results.
  ASSERT_FALSE(loading.isReady()) << "the stored set is read off the event loop";
  registry.beginLocalReset();
  await(loading.wait());
  EXPECT_TRUE(registry.tombstones().empty()) << "the stored builds came back after the reset";
  EXPECT_TRUE(logs_.contains("[update-revoke] registry load result discarded: local reset during load (epoch 0 → 1)"));
  EXPECT_TRUE(await(registry.awaitResetPersist()));
  EXPECT_TRUE(storedCodes(*store_).empty());
}

// Writes the store refuses: counted, kept as the last outcome, and a reset
// whose empty set is not written says so.
TEST_F(RevocationStoreTest, RefusedWritesAreCountedAndAResetThatCannotWriteReportsIt) {
  UpdateRevocationRegistry registry;
  registry.attach(store_);
  // Loads while the file can still be read and replaced, so the failures counted later come from
  // writes.
  await(registry.ensureLoaded());
  ASSERT_EQ(registry.diskState(), RevocationDiskState::loaded);
  // The preferences file can no longer be replaced.
  ASSERT_TRUE(QDir().mkpath(test::prefsFilePath(home_) + "/not-a-file"));
  // Each envelope brings a new build and so tries its own write. The second attempt covers both
  // builds, which gives "2 entries, failures=2" in the log.
  await(registry.onEnvelope(envelope(entries(40, 1))));
  await(registry.onEnvelope(envelope(entries(41, 1))));
  EXPECT_TRUE(registry.isRevokedInMemory(41)) << "the gates still refuse what was latched";
  EXPECT_EQ(registry.lastPersistOk(), false);
  EXPECT_EQ(registry.persistFailureCount(), 2);
  EXPECT_TRUE(logs_.contains("[update-revoke] registry persist returned false (2 entries, failures=2)", LogLevel::warning));

  registry.beginLocalReset();
  EXPECT_FALSE(await(registry.awaitResetPersist()));
  EXPECT_EQ(registry.summary()["lastResetClearOk"], false);
  // The refused write of the reset's empty set goes into the same counter, taking it from 2 to 3.
  EXPECT_EQ(registry.summary()["persistFailureCount"], 3);
  EXPECT_TRUE(logs_.contains("[update-revoke] local reset epoch=1 clearOk=false", LogLevel::warning));
}

TEST_F(RevocationStoreTest, TheSummaryNamesTheStateAndTheFirst64BuildsInOrder) {
  UpdateRevocationRegistry registry;
  registry.attach(store_);
  const Json fresh = registry.summary();
  EXPECT_EQ(fresh["diskState"], "notLoaded");
  // Null stands for "has not happened yet" and is kept apart from false, which reports a failed
  // write.
  EXPECT_TRUE(fresh["lastEnvelopeAt"].is_null());
  EXPECT_TRUE(fresh["lastPersistOk"].is_null());
  EXPECT_TRUE(fresh["lastResetClearOk"].is_null());

  Json reversed = Json::array();
  // Codes 170 down to 101, 70 builds in falling order, so the rising order in the summary cannot
  // come from the order of arrival.
  for (qint64 code = 170; code > 100; --code) reversed.push_back(entry(code));
  await(registry.onEnvelope(envelope(reversed)));
  // A refused envelope after a good one: it sets the reject reason and leaves the latched builds
  // and the last persist outcome alone.
  await(registry.onEnvelope(Json::array()));
  const Json summary = registry.summary();
  std::vector<std::string> keys;
  for (auto it = summary.begin(); it != summary.end(); ++it) keys.push_back(it.key());
  // Compared as a sequence, so moving a key fails here just as adding or dropping one does.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "diskState", "entryCount", "entries", "lastEnvelopeAt",
                                            "lastRejectReason", "resetCount", "lastResetClearOk", "lastPersistOk",
                                            "persistFailureCount"}));
  EXPECT_EQ(summary["schema_version"], 1);
  EXPECT_EQ(summary["diskState"], "loaded");
  EXPECT_EQ(summary["entryCount"], 70);
  ASSERT_EQ(summary["entries"].size(), 64u);
  EXPECT_EQ(summary["entries"][0]["version_code"], 101);
  // The list stops at 101 + 63 = 164. Builds 165 to 170 are left out of it but still counted in
  // entryCount.
  EXPECT_EQ(summary["entries"][63]["version_code"], 164);
  EXPECT_TRUE(summary["entries"][0].contains("first_seen_at"));
  EXPECT_TRUE(summary["lastEnvelopeAt"].is_number_integer());
  EXPECT_EQ(summary["lastRejectReason"], "envelope is not an object");
  EXPECT_EQ(summary["lastPersistOk"], true);
  EXPECT_EQ(summary["persistFailureCount"], 0);
}

}  // namespace
}  // namespace quorvex

namespace quorvex {
namespace {

// The answers' meta reaches the registry through the update's owner: an
// envelope latches, an answer without one changes nothing.
TEST(UpdateMetaOwnersTest, AnAnswersRevocationsLatchAndAnAnswerWithoutThemChangesNothing) {
  test::TempHome home;
  UpdateRevocationRegistry registry;
  ApiMetaHooks meta;
  addUpdateMetaOwners(meta, home.context().service<UpdateRefreshCoordinator>(), registry);
  // Looks an owner up by its registered name. An unknown name gives an empty Owner, which the
  // assertion below catches before anything is called.
  auto owner = [&meta](const char* name) -> ApiMetaHooks::Owner {
    for (const auto& named : meta.owners.entries())
      if (named.name == QLatin1String(name)) return named.value;
    return {};
  };
  ASSERT_TRUE(owner("update.hint") && owner("update.revocations"));
  // A default ApiMeta carries no revocations and no hint, so both owners must finish without
  // touching the registry.
  await(owner("update.revocations")(ApiMeta{}, ApiMetaAnswer{}));
  await(owner("update.hint")(ApiMeta{}, ApiMetaAnswer{}));
  EXPECT_TRUE(registry.tombstones().empty());
  ApiMeta revoking;
  revoking.activeRevocations = envelope(entries(7, 1));
  await(owner("update.revocations")(revoking, ApiMetaAnswer{}));
  EXPECT_TRUE(registry.isRevokedInMemory(7));
}

}  // namespace
}  // namespace quorvex
