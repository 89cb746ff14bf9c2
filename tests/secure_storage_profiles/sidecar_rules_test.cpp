// Ready sidecars are bound to one generation of "<id>.bin": which ones a
// cold read tries, what a backfill does when the file changed meanwhile,
// and what a publish that runs out of time leaves behind.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "foundation/app_context.h"
#include "foundation/files/file_ops.h"
#include "profile_test_support.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/crypto/sealed_pack.h"
#include "secure_storage/vault/profile_owner_lock.h"
#include "secure_storage/vault/ready_sidecar.h"
#include "support/fake_clock.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Covers how ready sidecars are tied to the exact bytes of the encrypted profile file, in their
// name and in their content. The helpers build names and packs that fit the file now on disk, and
// the tests then change the file, the sidecar or the timing so that the two no longer agree. Jobs
// that the store runs on its own are waited for with settle before files are checked. The last
// test is separate and uses a fake clock to check when the owner lock logs slow work.
class SidecarRules : public ProfileStoreTest {
 protected:
  // The generation is the first 12 bytes of the file as 24 hex digits; bytes 01 ab at the start
  // give "01ab...". It must be taken again after each write of the file.
  QString generationOf(qint64 id) {
    return QString::fromLatin1(readBytes(binPath(id)).left(12).toHex());
  }
  // The fill character is repeated 32 times, so different fills give distinct names within one
  // generation.
  QString currentSidecarName(qint64 id, QChar fill) {
    return QStringLiteral("%1.vault-%2-ready-%3").arg(id).arg(generationOf(id), QString(32, fill));
  }
  PackMaterial packOf(const QByteArray& yaml) {
    SealedPack pack = buildSealedPack(yaml);
    return PackMaterial{pack.cipher, pack.keyText};
  }
};

TEST_F(SidecarRules, AColdReadTriesAtMostEightCurrentGenerationSidecars) {
  seedInstallationId();
  writeEncryptedBin(6, validConfig());
  const QString hex = "0123456789";
  // Nine empty files are one more than the limit. Their names fit the current generation, so the
  // limit and not the name check is what stops the read.
  for (int i = 0; i < 9; ++i) writeBytes(profilesDir() + "/" + currentSidecarName(6, hex[i]), {});
  startCore();
  const auto handle = read(6);
  ASSERT_TRUE(handle && handle->isReady()) << "after the failed attempts the read packs directly";
  EXPECT_TRUE(logs_->contains("attempt limit reached profileId=6 base=6.vault-" + generationOf(6) +
                              " found=9 limit=8"));
  EXPECT_EQ(logs_->count("sidecar attempt ignored"), 8);
  // Each attempt fails on the zero size, which makes the eight attempts countable in the log.
  EXPECT_EQ(logs_->count("sidecar size out of range: 0"), 8);
  EXPECT_FALSE(logs_->contains(currentSidecarName(6, '9'))) << "the ninth is never tried";
  settle();
  waitRethrow(store().cleanupTransientFiles(6));
}

TEST_F(SidecarRules, ASidecarOfAnOlderVersionIsNeverUsed) {
  startCore();
  save(6, validConfig("old"));
  const QString oldSidecar = profilesDir() + "/" + readySidecars(6).value(0);
  const QByteArray oldBytes = readBytes(oldSidecar);
  // The second save replaces the encrypted file and so starts a new generation.
  save(6, validConfig("new"));
  // Even under the current generation's name its content belongs to the old file.
  for (const QString& name : readySidecars(6)) QFile::remove(profilesDir() + "/" + name);
  // The name now passes, so only the binding inside the sidecar to the encrypted file's bytes can
  // reject it.
  writeBytes(profilesDir() + "/" + currentSidecarName(6, 'a'), oldBytes);

  const auto handle = read(6);
  ASSERT_TRUE(handle && handle->isReady());
  EXPECT_TRUE(logs_->contains("persistent vault main-cipher binding mismatch"));
  EXPECT_TRUE(logs_->contains("[vault-ready] direct miss consumed profile=6"));
  settle();
  waitRethrow(store().cleanupTransientFiles(6));
}

TEST_F(SidecarRules, BackfillWritesOnlyForTheGenerationItWasMadeFrom) {
  seedInstallationId();
  writeEncryptedBin(8, validConfig("before"));
  const QByteArray before = readBytes(binPath(8));
  writeEncryptedBin(8, validConfig("after"));
  const QByteArray after = readBytes(binPath(8));
  // Each scheduled job gets its own copy of the key.
  auto key = [&] { return std::make_shared<SecretBytes>(dataKey()); };

  // The file already holds "after" when this job is scheduled with the bytes of "before", so the
  // job must discard its pack and write nothing.
  scheduleVaultBackfill(before, key(), {}, packOf(validConfig("before")), 8);
  settle();
  EXPECT_TRUE(logs_->contains("upgrade backfill discarded after main changed profileId=8"));
  EXPECT_TRUE(readySidecars(8).isEmpty());

  scheduleVaultBackfill(after, key(), {}, packOf(validConfig("after")), 8);
  settle();
  ASSERT_EQ(readySidecars(8).size(), 1);
  EXPECT_TRUE(readySidecars(8)[0].startsWith("8.vault-" + generationOf(8) + "-ready-"));
  EXPECT_TRUE(logs_->contains("upgrade backfill committed profileId=8"));
}

TEST_F(SidecarRules, APublishThatTimesOutLeavesNeitherNameOnceTheRenameSettles) {
  seedInstallationId();
  writeEncryptedBin(2, validConfig());
  auto ops = std::make_shared<GatedFileOps>();
  // The match is against the rename's source, so the step from the pending to the ready name is
  // the one that hangs.
  ops->holdRename([](const QString& from) { return from.contains("-pending-"); });
  home_.context().service<FileOpsService>().setOps(ops);
  const QByteArray main = readBytes(binPath(2));
  const PackMaterial pack = packOf(validConfig());
  auto sidecar = std::make_shared<SecretBytes>(
      encodeVaultSidecar(main, dataKey(), *pack.cipher, pack.keyText, 2));
  const QString ready = newReadySidecarPath(profilesDir(), 2, main);

  // The 300 ms pass in real time while the rename is held, and the caller is told that nothing was
  // published.
  EXPECT_FALSE(waitRethrow(commitSidecar(Budget::fromNow(300ms), sidecar, ready, 2, {})));
  EXPECT_TRUE(logs_->contains("[vault-persistent] sidecar publish timed out"));
  EXPECT_TRUE(sidecar->empty()) << "the sidecar bytes are zeroed";
  // The held rename can now finish after the caller was told it failed, so a ready name that
  // appears late must be removed again.
  ops->release();
  settle();
  EXPECT_TRUE(readySidecars(2).isEmpty()) << readySidecars(2).join(", ").toStdString();
}

TEST(ProfileOwnerLockTest, LogsLongWaitsAndLongHolds) {
  TempHome home;
  LogCapture logs;
  auto& clock = FakeClock::install(home.context());
  ProfileOwnerLock owner;
  auto first = owner.runAsProfileOwner("save#1", nullptr, [&]() -> QCoro::Task<> {
    auto sleeping = clock.sleep(31s);
    co_await std::move(sleeping);
  });
  auto second = owner.runAsProfileOwner("saveRaw#1", nullptr, []() -> QCoro::Task<> { co_return; });
  // One step of 31 s serves both checks: the first task has held the lock for 31000 ms, over the
  // 30000 ms limit, and the second has waited just as long. No one is queued behind the second,
  // hence queued=0.
  clock.advance(31s);
  waitRethrow(std::move(first));
  waitRethrow(std::move(second));
  EXPECT_TRUE(logs.contains("[profile-owner] save#1 held owner for 31000ms (> 30000ms)"));
  EXPECT_TRUE(logs.contains("[profile-owner] saveRaw#1 acquired after 31000ms wait (queued=0)"));
}

}  // namespace
}  // namespace quorvex::test
