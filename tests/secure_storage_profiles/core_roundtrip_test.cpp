// Saving and reading profiles against the development core, a real child
// process on a real socket: what reaches the disk, what the core is handed,
// and what is left once the apply has ended.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "core/core_calls.h"
#include "core/core_connection.h"
#include "l10n/localized_message.h"
#include "profile_test_support.h"
#include "secure_storage/vault/core_vault_link.h"
#include "secure_storage/vault/profile_store_errors.h"

namespace quorvex::test {
namespace {

class CoreRoundTrip : public ProfileStoreTest {
 protected:
  // The core's own verdict on a handed-out pack: validateConfig from its key
  // record on the current connection.
  QString coreOpens(const ReadyHandle& handle) {
    // The flag is heap-allocated and shared, so the test's frame and the call hold it jointly.
    auto sent = std::make_shared<bool>(false);
    auto answer = waitRethrow(home_.context().service<CoreVaultLink>().validateFromVault(
        encodeVaultKeyRecord(handle.keyRecord), *carrier(), {}, sent,
        std::chrono::milliseconds(3000)));
    // Callers compare against the empty string for "accepted", so a missing answer gets a visible
    // text of its own and cannot pass as acceptance.
    return answer.value_or(QStringLiteral("<no answer>"));
  }
  // The core applies a handed-out pack as its configuration.
  QString coreApplies(const ReadyHandle& handle) {
    // The encoded key record is JSON text. Its "vault" object is reused as the handoff descriptor,
    // and the session and generation are added to it before it goes into the setup data.
    Json descriptor = Json::parse(encodeVaultKeyRecord(handle.keyRecord).toStdString())["vault"];
    descriptor["session"] = "test";
    // Pre-increment makes the first handoff of a test generation 1 and the next one 2, so no two
    // applies from the same fixture share a number.
    descriptor["gen"] = ++handoffGeneration_;
    const Json data = {{"selected-map", Json::object()}, {"test-url", ""}, {"handoff", descriptor}};
    std::weak_ptr<CoreConnection> link = home_.context().service<CoreClient>().connectionPtr();
    const auto answer =
        waitRethrow(invokeCoreAction(link, CoreAction::setupConfig, Json(data.dump()),
                                     CoreInvokeOptions{std::chrono::seconds(5)}));
    const Json text = answerData(answer);
    // An answer that is not a JSON string becomes a null QString, which fails a comparison with
    // the expected text instead of throwing from get().
    return text.is_string() ? QString::fromStdString(text.get<std::string>()) : QString();
  }
  // GoogleTest builds a new fixture for each test, so numbering starts over with each test's own
  // core.
  int handoffGeneration_ = 0;
};

TEST_F(CoreRoundTrip, SavedProfileIsStoredOnlyEncryptedAndReadsBackAsAReadyPack) {
  startCore();
  const QByteArray yaml = validConfig();
  save(7, yaml);

  EXPECT_EQ(decryptBin(7), yaml);
  // The node name serves as a probe for plaintext: it would be readable in the raw file if the
  // YAML had been written unencrypted.
  EXPECT_FALSE(readBytes(binPath(7)).contains("node-a"));
  EXPECT_EQ(readySidecars(7).size(), 1) << readySidecars(7).join(", ").toStdString();
  EXPECT_TRUE(plaintextCopies().isEmpty());
  // The pack is deleted on a worker, so listing the handoff files before settling could still
  // catch one that is about to go.
  settle();
  EXPECT_TRUE(handoffFiles().isEmpty()) << "the validation pack is released";
  EXPECT_FALSE(logs_->contains("validate-retry")) << "validated from the pack, not by path";

  const auto handle = read(7);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(handle->isReady());
  const ReadyHandle& ready = *handle->ready();
  EXPECT_EQ(ready.keyRecord.format, "gzip-aesgcm-v1");
  // 44 characters is the Base64 length of a 32-byte key: 32 bytes make 11 groups of three, the
  // last one padded, at 4 characters each.
  EXPECT_EQ(ready.keyRecord.key.size(), 44);
  // The record carries the bare file name without a folder, and the next check pins the folder to
  // the home directory.
  EXPECT_EQ(QFileInfo(ready.handoffPath).fileName(), ready.keyRecord.name);
  EXPECT_EQ(QFileInfo(ready.handoffPath).path(), homeDir());
  EXPECT_TRUE(logs_->contains("[vault-ready] persistent ready consumed profile=7"));
  // Validation comes before the apply on purpose: the same pack must still be usable afterwards,
  // and the apply is what reports it as consumed.
  EXPECT_EQ(coreOpens(ready), "");
  EXPECT_EQ(coreApplies(ready), "@handoff:v1:consumed");
  EXPECT_TRUE(plaintextCopies().isEmpty());
  EXPECT_FALSE(logs_->mentions(ready.keyRecord.key));

  // Pending jobs end first, so that the cleanup and the listing after it see a stable folder and
  // not one a worker is still changing.
  settle();
  waitRethrow(store().cleanupTransientFiles(7));
  EXPECT_FALSE(QFileInfo::exists(ready.handoffPath));
  EXPECT_FALSE(store().liveHandle(7));
  // What stays is the clone sealed for the next read, and the sweep leaves it.
  for (const QString& name : handoffFiles())
    EXPECT_TRUE(store().isActiveHandoffSource(homeDir() + "/" + name)) << name.toStdString();
}

TEST_F(CoreRoundTrip, ReadWithoutSidecarPacksDirectlyAndTheNextReadTakesTheClone) {
  // The installation id is in place before writeEncryptedBin loads the data key. The bin is
  // written past the store, so no sidecar exists when the first read comes.
  seedInstallationId();
  writeEncryptedBin(3, validConfig("direct-node"));
  startCore();

  const auto first = read(3);
  ASSERT_TRUE(first && first->isReady());
  EXPECT_TRUE(logs_->contains("[vault-ready] direct miss consumed profile=3"));
  EXPECT_EQ(coreOpens(*first->ready()), "");
  // The backfill is a background job. Without this wait the sidecar count could be taken while the
  // file is still being written.
  settle();
  EXPECT_EQ(readySidecars(3).size(), 1) << "the direct pack is backfilled as a sidecar";
  waitRethrow(store().cleanupTransientFiles(3));

  const auto second = read(3);
  ASSERT_TRUE(second && second->isReady());
  // Each read hands out a file of its own. The second read must not bring back the path that the
  // cleanup has just retired.
  EXPECT_NE(second->path(), first->path());
  EXPECT_EQ(coreOpens(*second->ready()), "");
  EXPECT_TRUE(plaintextCopies().isEmpty());
  settle();
  waitRethrow(store().cleanupTransientFiles(3));
}

TEST_F(CoreRoundTrip, WithoutTheVaultCapabilityEverythingGoesByManagedPath) {
  // The scripted init answer lists no vault versions, so the carrier is not vault capable and both
  // save and read have to use plain files.
  startCore(Json::array(), /*withVault=*/false);
  const QByteArray yaml = validConfig();
  save(5, yaml);
  EXPECT_EQ(decryptBin(5), yaml);
  EXPECT_TRUE(readySidecars(5).isEmpty()) << "no pack was validated";
  EXPECT_TRUE(plaintextCopies().isEmpty()) << "the validation copy is deleted";

  const auto handle = read(5);
  ASSERT_TRUE(handle);
  ASSERT_FALSE(handle->isReady());
  const QString path = handle->path();
  EXPECT_TRUE(isManagedTempName(path));
  // On this route the handed-out file holds the YAML in the clear, which is why the checks below
  // insist that the cleanup removes it.
  EXPECT_EQ(readBytes(path), yaml);
  EXPECT_TRUE(handoffFiles().isEmpty());

  waitRethrow(store().cleanupTransientFiles(5));
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_TRUE(plaintextCopies().isEmpty());
}

class RejectedSave : public CoreRoundTrip, public ::testing::WithParamInterface<bool> {};

// The parameter chooses the vault or the path route, and both must leave the same state after a
// rejection.
TEST_P(RejectedSave, LeavesTheOldFileAndNoPlaintext) {
  startCore(Json::array(), /*withVault=*/GetParam());
  save(9, validConfig("old"));
  const QByteArray before = readBytes(binPath(9));
  const QStringList sidecarsBefore = readySidecars(9);
  try {
    // The port is above 65535, but the ss node counts as remote, so the content gate lets the text
    // through and the refusal has to come from the core.
    save(9, "mixed-port: 70000\nproxies:\n  - {name: n, type: ss, server: h, port: 1}\n");
    ADD_FAILURE() << "the core's rejection must fail the save";
  } catch (const ProfileFormatException& e) {
    EXPECT_EQ(e.message(), "mixed-port out of range: 70000");
  }
  // Sealing the same YAML twice gives different bytes because of the nonce, so equal bytes show
  // that the file was not rewritten, not merely that its content is equivalent.
  EXPECT_EQ(readBytes(binPath(9)), before);
  EXPECT_EQ(readySidecars(9), sidecarsBefore);
  EXPECT_TRUE(plaintextCopies().isEmpty());
  settle();
  EXPECT_TRUE(handoffFiles().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(VaultAndPath, RejectedSave, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "vault" : "path"; });

TEST_F(CoreRoundTrip, EveryNewGenerationKeepsOnlyItsOwnSidecar) {
  startCore();
  save(4, validConfig("one"));
  const QStringList first = readySidecars(4);
  ASSERT_EQ(first.size(), 1);
  // Stray candidates and older generations from earlier runs go too.
  writeBytes(profilesDir() + "/4.vault-0123456789abcdef01234567-pending-" + QString(32, 'b'), "x");
  // The new save must clear two leftovers at once: the sidecar of the first save and the pending
  // file planted above. readySidecars matches both kinds of name.
  save(4, validConfig("two"));
  const QStringList second = readySidecars(4);
  ASSERT_EQ(second.size(), 1) << second.join(", ").toStdString();
  EXPECT_NE(second, first);
  // The generation is the nonce that opens the bin: its first 12 bytes as 24 hex digits. A new
  // save draws a new nonce, which is why the sidecar name changes as well.
  const QString generation = QString::fromLatin1(readBytes(binPath(4)).left(12).toHex());
  EXPECT_TRUE(second[0].startsWith("4.vault-" + generation + "-ready-"));
}

TEST_F(CoreRoundTrip, ContentGateRefusesWithoutAskingTheCore) {
  startCore();
  // Only a profile written before has a working configuration to keep.
  const struct {
    AppLocale locale;
    bool written;
    const char* text;
  } refusals[] = {
      {{QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")}, false, "订阅内容不含任何可用节点"},
      {{QStringLiteral("en"), std::nullopt, std::nullopt}, false, "The subscription has no usable nodes"},
      {{QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")}, true, "订阅内容不含任何可用节点，已保留上一份可用配置"},
      {{QStringLiteral("en"), std::nullopt, std::nullopt}, true,
       "The subscription has no usable nodes; the previous working configuration was kept"},
  };
  // Row order matters. The first two rows run while no bin exists, the third creates it, and the
  // fourth reuses it.
  for (const auto& c : refusals) {
    if (c.written && !QFileInfo::exists(binPath(2))) save(2, validConfig("kept"));
    const QByteArray before = QFileInfo::exists(binPath(2)) ? readBytes(binPath(2)) : QByteArray();
    // The catalog is switched after the seeding save and just before the refused one, so the error
    // text comes out in the row's language.
    loadMessageCatalog(c.locale);
    try {
      save(2, "proxies:\n  - {name: d, type: DIRECT}\nproxy-providers: {p: {type: http}}\n");
      ADD_FAILURE() << "a subscription without remote lines must be refused";
    } catch (const ProfileFormatException& e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(c.text));
    }
    // For the rows without an earlier file, this shows that a refused first save leaves no bin
    // behind.
    EXPECT_EQ(QFileInfo::exists(binPath(2)), c.written);
    if (c.written) {
      EXPECT_EQ(readBytes(binPath(2)), before) << "the working configuration stays";
    }
  }
  EXPECT_TRUE(logs_->contains("detail=provider-only"));
}

}  // namespace
}  // namespace quorvex::test
