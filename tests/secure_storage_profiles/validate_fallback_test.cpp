// How a save validates when the vault exchange does not simply pass: the
// core cannot open the pack, refuses the configuration, never answers, the
// pack is too large, or the connection has no vault reads at all.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRandomGenerator>

#include "core/core_connection.h"
#include "profile_test_support.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "secure_storage/vault/vault_read_coordinator.h"
#include "support/eventually.h"
#include "support/fake_clock.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Runs saves against a scripted core and tells from the log, the stored bytes and the fuse state
// which validation leg was taken. A test scripts the core's answers first, then saves, then checks
// the encrypted profile together with what must not be left on disk: sidecars, plaintext copies or
// handoff files. The fuse separates a failure that concerns one pack from one that turns vault
// reads off for the process. Later tests replace the clock, the fallback policy or the write owner
// to reach the retry, refusal and abort paths.
class ValidateFallback : public ProfileStoreTest {
 protected:
  VaultReadFuseState fuse() { return home_.context().service<VaultReadCoordinator>().fuseState(); }
  // The step applies to the first validateConfig call only. A fallback makes a second call, which
  // this step does not touch, so a save can fail over the vault and still pass by path.
  static Json firstValidate(Json step) {
    step["method"] = "validateConfig";
    step["nth"] = 1;
    return Json::array({step});
  }
};

TEST_F(ValidateFallback, PackTheCoreCannotOpenIsValidatedByPathInstead) {
  startCore(firstValidate({{"answer", "@vault:v1:envelope:read:cannot open pack"}}));
  save(1, validConfig());
  EXPECT_EQ(decryptBin(1), validConfig());
  EXPECT_TRUE(logs_->contains("信封层失败,退明文腿: @vault:v1:envelope:read:cannot open pack"));
  EXPECT_TRUE(readySidecars(1).isEmpty()) << "only a pack the core validated becomes a sidecar";
  // One pack that would not open says nothing about the next one, so vault reads stay on.
  EXPECT_EQ(fuse(), VaultReadFuseState::none);
  EXPECT_TRUE(plaintextCopies().isEmpty());
}

// The text is taken by value so that it lives in the coroutine frame for as long as the save is
// suspended. The store and the flag are plain pointers and must outlive the task.
QCoro::Task<> saveThenMark(SecureProfileStore* store, QByteArray yaml, bool* finished) {
  auto saving = store->saveProfile(1, yaml, QStringLiteral("cid-1"), {}, true,
                                   SaveValidationFallbackPolicy::compatibilityForCreateOrRepair);
  // If the save throws, the exception leaves here and the flag stays false, so the caller's
  // polling runs to its limit before the error is rethrown.
  co_await std::move(saving);
  *finished = true;
}

// Read by path, the text still has no name on disk at any moment: a client
// killed while the core validates leaves nothing of it behind.
TEST_F(ValidateFallback, TextValidatedByPathNeverHasANameOnDisk) {
  Json steps = firstValidate({{"answer", "@vault:v1:envelope:read:cannot open pack"}});
  // The delay holds the second call, the one by path, open for 1.5 seconds, which gives the
  // polling below time to look while the core is still validating.
  steps.push_back({{"method", "validateConfig"}, {"nth", 2}, {"delayMs", 1500}});
  startCore(steps);
  bool finished = false;
  QCoro::Task<> saving = saveThenMark(&store(), validConfig(), &finished);
  QStringList named;
  // Each round adds what it finds to the same list, so a name that shows up once still fails the
  // test even if the file is gone by the end.
  EXPECT_TRUE(eventually(
      [&] {
        named << plaintextCopies();
        return finished;
      },
      10000ms));
  waitRethrow(std::move(saving));
  // Without this line an empty list would prove nothing, since a save that never fell back has no
  // plaintext to expose.
  EXPECT_TRUE(logs_->contains("信封层失败,退明文腿"));
  EXPECT_TRUE(named.isEmpty()) << named.join(u',').toStdString();
  EXPECT_EQ(decryptBin(1), validConfig());
}

TEST_F(ValidateFallback, EmptyPackEnvelopeIsARejectionOfTheConfiguration) {
  // The word after "envelope:" makes the difference. With "read" the save goes on by path, with
  // "empty" it throws and no profile file appears.
  startCore(firstValidate({{"answer", "@vault:v1:envelope:empty:payload is empty"}}));
  EXPECT_THROW(save(1, validConfig()), ProfileFormatException);
  EXPECT_FALSE(QFileInfo::exists(binPath(1)));
  EXPECT_FALSE(logs_->contains("validate-retry")) << "no plaintext validation after a rejection";
}

TEST_F(ValidateFallback, CoreSilentAfterTheSendSwitchesVaultLegsOffForTheProcess) {
  // Only the first call goes unanswered. The path call that follows is answered, so the save still
  // succeeds although the fuse has blown.
  startCore(firstValidate({{"never", true}}));
  save(1, validConfig());
  EXPECT_EQ(decryptBin(1), validConfig());
  EXPECT_EQ(fuse(), VaultReadFuseState::allReads);
  EXPECT_TRUE(logs_->contains("未能完成(已熔断本进程 vault 腿),退明文腿"));
  EXPECT_TRUE(logs_->contains("[vault] read leg disabled reason=ipc_indeterminate"));

  const auto handle = read(1);
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->isReady()) << "the rest of the process reads by path";
  waitRethrow(store().cleanupTransientFiles(1));
}

TEST_F(ValidateFallback, PackOverTheCompressedLimitIsValidatedByPath) {
  QByteArray noise(1'200'000, '\0');
  // The range is filled in 32-bit words, hence the division: 1,200,000 bytes are 300,000 words.
  // The fixed seed gives the same bytes in every run.
  QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
  // Base64 carries six bits in each character, so random bytes written this way hardly shrink
  // below their 1.2 MB when compressed. Put behind "# " on one line they are a YAML comment and
  // leave the configuration's meaning alone.
  const QByteArray yaml = validConfig() + "# " + noise.toBase64() + "\n";
  startCore();
  save(1, yaml);
  EXPECT_EQ(decryptBin(1), yaml);
  EXPECT_TRUE(logs_->contains("[vault-validate] pack 被尺寸闸拒绝 reason=compressed "));
  EXPECT_EQ(fuse(), VaultReadFuseState::none);
  EXPECT_TRUE(readySidecars(1).isEmpty());
}

TEST_F(ValidateFallback, RefreshKeepsAUsableEncryptedLastGoodRatherThanValidateInPlaintext) {
  seedInstallationId();
  writeEncryptedBin(1, validConfig("last-good"));
  const QByteArray before = readBytes(binPath(1));
  startCore(Json::array(), /*withVault=*/false);
  // Without vault reads the new text could only be validated in plaintext. This policy refuses
  // that while the stored profile still decrypts, and the save throws instead.
  EXPECT_THROW(
      save(1, validConfig("new"), SaveValidationFallbackPolicy::preserveVerifiedEncryptedLastGood),
      SecureProfileValidationUnavailableException);
  // Comparing the encrypted bytes rather than the decrypted text also rules out a rewrite with the
  // same content.
  EXPECT_EQ(readBytes(binPath(1)), before);

  // Creation and repair may validate in plaintext.
  save(2, validConfig("new"), SaveValidationFallbackPolicy::compatibilityForCreateOrRepair);
  EXPECT_EQ(decryptBin(2), validConfig("new"));
  // A refresh whose last good is damaged has nothing to preserve.
  writeBytes(binPath(3), QByteArray(40, 'x'));
  // Forty bytes of 'x' do not decrypt, so the same policy that threw for profile 1 lets profile 3
  // be validated by path and overwritten.
  save(3, validConfig("repaired"), SaveValidationFallbackPolicy::preserveVerifiedEncryptedLastGood);
  EXPECT_EQ(decryptBin(3), validConfig("repaired"));
  EXPECT_TRUE(logs_->contains("加密 last-good 未被证明可用(absentOrCorrupt)"));
}

TEST_F(ValidateFallback, PlaintextValidationRetriesOnceAfterATimeOut) {
  // With no vault leg the first validateConfig is already the path validation, so the silence hits
  // the part that retries.
  startCore(firstValidate({{"never", true}}), /*withVault=*/false);
  // Installed after the core is up, so only the waits of the save are fake.
  auto& clock = FakeClock::install(home_.context());
  auto& connection = home_.context().service<CoreClient>().connection();
  // The task is held rather than awaited, because the test has to move the clock while the save is
  // waiting.
  auto saving = store().saveProfile(1, validConfig(), "cid-r", {}, false,
                                    SaveValidationFallbackPolicy::compatibilityForCreateOrRepair);
  // The request must be out before the clock moves. Time advanced earlier would not count toward
  // its timeout.
  ASSERT_TRUE(eventually([&] { return connection.pendingCount() == 1; }, 10s));
  clock.advance(std::chrono::seconds(10));
  ASSERT_TRUE(
      eventually([&] { return logs_->contains("[validate-retry cid=cid-r] attempt 1/2 "); }, 10s));
  EXPECT_TRUE(logs_->contains("TimeoutException: validateConfig IPC null/timeout"));
  // The second try comes after a pause, and this second of fake time lets it end.
  clock.advance(std::chrono::seconds(1));
  waitRethrow(std::move(saving));
  EXPECT_EQ(decryptBin(1), validConfig());
  // An attempt line is logged for a try that failed, so its absence shows that the second one
  // passed.
  EXPECT_FALSE(logs_->contains("attempt 2/2"));
}

TEST_F(ValidateFallback, WithNewVaultWorkSwitchedOffReadsTakeThePathLeg) {
  seedInstallationId();
  // The profile is written directly, not saved, so no pack from a save can confuse the check for
  // handoff files.
  writeEncryptedBin(1, validConfig());
  startCore();
  home_.context().service<VaultReadCoordinator>().disableVaultCompute("test");
  const auto handle = read(1);
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->isReady());
  EXPECT_TRUE(handoffFiles().isEmpty()) << "no pack is produced after the path leg either";
  waitRethrow(store().cleanupTransientFiles(1));
}

class OwnerLostSave : public ValidateFallback, public ::testing::WithParamInterface<bool> {};

TEST_P(OwnerLostSave, StopsBeforeAnythingIsWritten) {
  startCore(Json::array(), /*withVault=*/GetParam());
  // This save has no lost owner and puts a profile in place, so the test can show that the aborted
  // save leaves it untouched.
  save(1, validConfig("kept"));
  const QByteArray before = readBytes(binPath(1));
  // A try block is used instead of EXPECT_THROW because the scope carried by the exception is
  // checked too. Any other exception type escapes and fails the test.
  try {
    save(1, validConfig("lost"), SaveValidationFallbackPolicy::compatibilityForCreateOrRepair,
         WriteOwner{[] { return false; }});
    ADD_FAILURE() << "a save whose owner is gone must not commit";
  } catch (const ProfileWriteOwnerLostException& e) {
    // The scope names the checkpoint that stopped the save. With the vault it is the gate before
    // the send, keyed by the correlation id; by path it is the check before the write, keyed by
    // the profile number.
    EXPECT_EQ(e.scope(), GetParam() ? "save.vaultSendGate#cid-1" : "save.beforeWrite#1");
  }
  EXPECT_EQ(readBytes(binPath(1)), before);
  EXPECT_TRUE(plaintextCopies().isEmpty());
  settle();
  EXPECT_TRUE(handoffFiles().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(VaultAndPath, OwnerLostSave, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "vault" : "path"; });

}  // namespace
}  // namespace quorvex::test
