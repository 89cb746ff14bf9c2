// Revoked builds: an envelope is refused as a whole when any part is off,
// a tombstone is never lost, the set survives a restart through the
// preferences, and the listeners hear of each new build once.
#include <gtest/gtest.h>

#include "secure_storage/crypto/machine_identity.h"
#include "secure_storage/secure_storage.h"
#include "storage_test_support.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "update/update_services.h"
#include "update/update_state_store.h"

namespace quorvex {
namespace {

using test::await;

Json entry(qint64 code) { return {{"version_code", code}, {"version_name", "1.0.0+" + std::to_string(code)}, {"revoked_at", 5}}; }

Json envelope(Json revoked) {
  return {{"schema", 2}, {"site", "quorvex"}, {"platform", "linux"}, {"issued_at", 1}, {"revoked", std::move(revoked)}};
}

Json entries(qint64 from, int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(entry(from + i));
  return list;
}

TEST(RevocationEnvelopeTest, AnEnvelopeWithAnyFaultIsRefusedAsAWhole) {
  auto with = [](const char* key, Json value) {
    Json e = envelope(entries(1, 2));
    e[key] = std::move(value);
    return e;
  };
  Json malformed = entries(1, 3);
  malformed[1]["version_code"] = "2";
  Json longName = entries(1, 1);
  longName[0]["version_name"] = std::string(65, 'v');
  struct Case {
    const char* what;
    Json envelope;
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
    test::TempHome home;
    test::LogCapture logs;
    UpdateRevocationRegistry registry;
    await(registry.onEnvelope(c.envelope));
    EXPECT_TRUE(registry.tombstones().empty());
    EXPECT_TRUE(registry.lastRejectReason().startsWith(c.reason)) << registry.lastRejectReason().toStdString();
    EXPECT_TRUE(logs.contains("[update-revoke] envelope rejected: "));
  }
  EXPECT_EQ(UpdateRevocationRegistry::rejectReason(envelope(entries(1, 128))), std::nullopt);
}

TEST(RevocationEnvelopeTest, TombstonesLatchOnceStayAndStopAtTheLimit) {
  test::TempHome home;
  test::LogCapture logs;
  UpdateRevocationRegistry registry;
  QList<qint64> told;
  registry.addListener([&](qint64 code) { told << code; });
  await(registry.onEnvelope(envelope(entries(1, 2))));
  await(registry.onEnvelope(envelope(entries(2, 2))));  // 2 again, 3 new
  await(registry.onEnvelope(envelope(Json::array())));  // absent later: still revoked
  EXPECT_EQ(told, (QList<qint64>{1, 2, 3}));
  EXPECT_TRUE(registry.isRevoked(1, "dialog"));
  EXPECT_TRUE(logs.contains("[update-revoke] gate=dialog v=1"));
  EXPECT_FALSE(registry.isRevoked(4, "dialog")) << "not revoked, registry not read yet: allowed";
  EXPECT_FALSE(registry.isRevoked(0, "dialog"));

  for (qint64 from = 4; registry.tombstones().size() < 1020; from += 128)
    await(registry.onEnvelope(envelope(entries(from, std::min<int>(128, 1020 - int(registry.tombstones().size()))))));
  const size_t before = registry.tombstones().size();
  ASSERT_EQ(before, 1020u);
  await(registry.onEnvelope(envelope(entries(5000, 10))));
  EXPECT_EQ(registry.tombstones().size(), 1024u) << "the entries before the limit are kept";
  EXPECT_TRUE(registry.isRevokedInMemory(5000 + qint64(1024 - before) - 1));
  EXPECT_FALSE(registry.isRevokedInMemory(5000 + qint64(1024 - before)));
  EXPECT_TRUE(logs.contains(QStringLiteral("[update-revoke] registry full (1024); ignoring v%1").arg(5000 + 1024 - before)));
}

class RevocationStoreTest : public test::StorageHomeTest {
 protected:
  void SetUp() override {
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
    UpdateRevocationRegistry registry;
    registry.attach(store_);
    await(registry.onEnvelope(envelope(entries(7, 2))));
    EXPECT_EQ(registry.diskState(), RevocationDiskState::loaded);
  }
  UpdateRevocationRegistry next;
  next.attach(store_);
  QList<qint64> merged;
  next.addListener([&](qint64 code) { merged << code; });
  await(next.ensureLoaded());
  EXPECT_EQ(merged, (QList<qint64>{7, 8}));
  EXPECT_TRUE(next.isRevoked(8, "hydrate"));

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

}  // namespace
}  // namespace quorvex
