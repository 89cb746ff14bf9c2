// Reads for the core when "<id>.bin" is missing, damaged, being replaced or
// only left as a backup, and the legacy "<id>.yaml" under reader claims.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <atomic>

#include "core/core_calls.h"
#include "foundation/app_context.h"
#include "foundation/files/file_system_error.h"
#include "foundation/files/managed_temp.h"
#include "profile_test_support.h"
#include "secure_storage/vault/legacy_plaintext.h"
#include "secure_storage/vault/profile_files.h"
#include "secure_storage/vault/profile_store_errors.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Puts profile files on disk by hand in a chosen state (missing, damaged, replaced, backup only,
// legacy only), reads them through the store, and checks both what is handed out and which files
// are left. Most tests store the installation identity first, because writing or opening an
// encrypted file depends on it. A handle that was given out stays live until
// cleanupTransientFiles, which removes plaintext copies and releases the reader claim on a legacy
// file. Where timing or failure matters, the reader or the file operations are swapped in the app
// context before the call under test.
class ReadDamage : public ProfileStoreTest {
 protected:
  LegacyPlaintextIoCoordinator& legacy() {
    return home_.context().service<LegacyPlaintextIoCoordinator>();
  }
  // The first read of `path` sees `first`; later reads go to the disk, or
  // fail when `failLater` is set.
  void interceptFirstRead(const QString& path, QByteArray first, bool failLater = false) {
    // The callback is stored and copied beyond this call, so its copies must share one counter. It
    // is atomic because reads may run on another thread.
    auto calls = std::make_shared<std::atomic<int>>(0);
    home_.context().service<ProfileFileReader>().replace(
        [path, first, failLater, calls](const QString& p) -> std::optional<QByteArray> {
          // Other paths pass through uncounted, so a read of the legacy file or a backup does not
          // use up the first answer.
          if (p != path) return readWholeFileSync(p);
          if (calls->fetch_add(1) == 0) return first;
          if (failLater) throwErrno(QStringLiteral("read failed"), p, EIO);
          return readWholeFileSync(p);
        });
  }
};

// A read that finds no file must also give its claim back. A claim left behind would defer a later
// retirement of the legacy file.
TEST_F(ReadDamage, NothingStoredGivesNothingAndReleasesTheReaderClaim) {
  seedInstallationId();
  EXPECT_FALSE(read(1));
  EXPECT_FALSE(legacy().hasReaderClaim(1));
  // A missing profile id gives an empty result as well, not an error.
  EXPECT_FALSE(waitRethrow(store().prepareForCoreRead(std::nullopt, 1, {}, std::nullopt)));
}

// A file that does not open is never deleted: whatever the reason (a lost
// key, damage), its bytes are kept aside under another name.
TEST_F(ReadDamage, DamagedBinIsSetAsideOnlyAfterAnEqualReRead) {
  const QByteArray garbage(64, '\x5a');
  // The two kinds of damage carry different log labels: 27 bytes are refused as a format error,
  // while 64 bytes are long enough to get as far as decryption and fail there.
  const struct {
    const char* name;
    QByteArray bin;
    bool legacyFile;
    const char* label;
  } cases[] = {
      {"failed tag, no legacy", garbage, false, "bin/decrypt#1"},
      {"too short, legacy kept", QByteArray(27, 'x'), true, "bin/format#1"},
  };
  seedInstallationId();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(binPath(1), c.bin);
    if (c.legacyFile) writeBytes(yamlPath(1), validConfig());
    const auto handle = read(1);
    EXPECT_FALSE(QFileInfo::exists(binPath(1)));
    // The end of the kept name varies, so it is found by pattern. Exactly one match also shows
    // that the previous case cleaned up after itself.
    const QStringList kept = QDir(profilesDir()).entryList({"1.bin.undecryptable-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readBytes(profilesDir() + "/" + kept[0]), c.bin);
    EXPECT_TRUE(
        logs_->contains(QStringLiteral("[secure-store] set aside undecryptable ") + c.label));
    // Damage to the encrypted file does not hide a legacy file: the read falls through and hands
    // out the stable yaml path itself, not a copy.
    if (c.legacyFile) {
      ASSERT_TRUE(handle);
      EXPECT_EQ(handle->path(), yamlPath(1));
    } else {
      EXPECT_FALSE(handle);
    }
    // Both cases use profile 1. The claim on the yaml is released before the file is removed, and
    // the kept copy goes too, or the next case would count two.
    waitRethrow(store().cleanupTransientFiles(1));
    QFile::remove(yamlPath(1));
    QFile::remove(profilesDir() + "/" + kept[0]);
  }
}

// Before a damaged file is given up, its backup gets its chance.
TEST_F(ReadDamage, DamagedBinWithAGoodBackupReadsTheBackup) {
  seedInstallationId();
  writeEncryptedBin(1, validConfig("from backup"));
  // The good file is written under its normal name and then moved, which frees that name for the
  // damaged bytes.
  QFile::rename(binPath(1), binPath(1) + ".bak");
  writeBytes(binPath(1), QByteArray(64, '\x44'));
  const auto handle = read(1);
  ASSERT_TRUE(handle);
  EXPECT_EQ(readBytes(handle->path()), validConfig("from backup"));
  // The damaged bytes are kept aside even though the backup answered the read.
  EXPECT_EQ(QDir(profilesDir()).entryList({"1.bin.undecryptable-*"}, QDir::Files).size(), 1);
  waitRethrow(store().cleanupTransientFiles(1));
}

TEST_F(ReadDamage, WithAFreshInstallationIdentityTheUnreadableBinIsSetAside) {
  // No stored identity: this run draws a new one, so the old key is lost,
  // not the file broken.
  const QByteArray old(80, '\x33');
  writeBytes(binPath(1), old);
  // There is no backup and no legacy file to fall back on, so the read comes back empty while the
  // bytes live on under the other name.
  EXPECT_FALSE(read(1));
  EXPECT_FALSE(QFileInfo::exists(binPath(1)));
  const QStringList kept = QDir(profilesDir()).entryList({"1.bin.undecryptable-*"}, QDir::Files);
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(readBytes(profilesDir() + "/" + kept[0]), old);
}

// The file on disk is good and only the first read sees garbage, as if the file had been replaced
// just after that read. The second read differs from the bytes that failed, so the store decrypts
// the new content instead of setting the file aside.
TEST_F(ReadDamage, BinReplacedAfterAFailedReadIsReadAgainNotDeleted) {
  seedInstallationId();
  writeEncryptedBin(1, validConfig("fresh"));
  const QByteArray fresh = readBytes(binPath(1));
  interceptFirstRead(binPath(1), QByteArray(64, '\x11'));
  const auto handle = read(1);
  ASSERT_TRUE(handle);
  EXPECT_EQ(readBytes(handle->path()), validConfig("fresh"));
  // Unchanged bytes show that the good file was neither moved nor rewritten.
  EXPECT_EQ(readBytes(binPath(1)), fresh);
  EXPECT_TRUE(logs_->contains("bin/decrypt#1 已被替换 —— 重读一次新内容"));
  waitRethrow(store().cleanupTransientFiles(1));
  EXPECT_TRUE(plaintextCopies().isEmpty());
}

// The first read returns the damaged bytes and the second fails with EIO, so the store cannot tell
// whether the file was replaced. It must throw and leave the file where it is, since an empty
// result would look like a profile that was never stored.
TEST_F(ReadDamage, UnreadableDamagedBinWithoutLegacyFailsTheRead) {
  seedInstallationId();
  writeBytes(binPath(1), QByteArray(64, '\x22'));
  interceptFirstRead(binPath(1), QByteArray(64, '\x22'), /*failLater=*/true);
  try {
    read(1);
    ADD_FAILURE() << "an undecided damaged file must not read as an empty profile";
  } catch (const FileSystemError& e) {
    EXPECT_TRUE(e.message().startsWith(".bin 解密失败且删除前探测也失败"));
    EXPECT_EQ(e.path(), binPath(1));
  }
  EXPECT_TRUE(QFileInfo::exists(binPath(1)));
}

TEST_F(ReadDamage, BinLeftOnlyAsBackupIsRestoredAtTheNextRead) {
  seedInstallationId();
  writeEncryptedBin(1, validConfig("kept"));
  QFile::rename(binPath(1), binPath(1) + ".bak");
  const auto handle = read(1);
  ASSERT_TRUE(handle);
  EXPECT_EQ(readBytes(handle->path()), validConfig("kept"));
  // The backup is moved back to the main name, not just read in place, so the next read finds a
  // normal file.
  EXPECT_TRUE(QFileInfo::exists(binPath(1)));
  EXPECT_FALSE(QFileInfo::exists(binPath(1) + ".bak"));
  waitRethrow(store().cleanupTransientFiles(1));
}

TEST_F(ReadDamage, OwnerLostBeforeThePlaintextIsWrittenHandsNothingOut) {
  seedInstallationId();
  writeEncryptedBin(1, validConfig());
  try {
    read(1, [] { return false; });
    ADD_FAILURE() << "a read whose apply is gone must not hand out a file";
  } catch (const HandoffOwnerLostException& e) {
    // The phase shows that the refusal came before the plaintext was written, so there is no copy
    // to clean up.
    EXPECT_EQ(e.phase(), "prepareForCoreRead.beforeWrite#1");
  }
  EXPECT_FALSE(store().liveHandle(1));
  EXPECT_TRUE(plaintextCopies().isEmpty());
}

TEST_F(ReadDamage, LegacyFileIsHandedUnderAClaimAndRetiredOnlyAfterItIsReleased) {
  seedInstallationId();
  writeBytes(yamlPath(1), validConfig("legacy"));
  const auto handle = read(1);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->path(), yamlPath(1));
  EXPECT_TRUE(legacy().hasReaderClaim(1));

  // With a reader claim held, the retirement does not delete. It answers deferred and records that
  // the retirement is still owed.
  EXPECT_EQ(waitRethrow(legacy().retireLegacyPlaintext(1, yamlPath(1))),
            LegacyRetireOutcome::deferred);
  EXPECT_TRUE(QFileInfo::exists(yamlPath(1)));
  EXPECT_TRUE(legacy().retirementOwed(1));

  // Cleaning up releases the claim but does not carry out the owed retirement; the file stays
  // until a later save does it.
  waitRethrow(store().cleanupTransientFiles(1));
  EXPECT_TRUE(QFileInfo::exists(yamlPath(1))) << "the stable legacy name is never a transient file";
  EXPECT_FALSE(legacy().hasReaderClaim(1));
  EXPECT_TRUE(logs_->contains("legacy 退役凭证保留到下一次已验证服务器刷新 profile=1"));

  startCore(Json::array(), /*withVault=*/false);
  // save retires the legacy file by default, and with the claim gone the owed delete can now run.
  save(1, validConfig("verified"));
  EXPECT_FALSE(QFileInfo::exists(yamlPath(1)));
  EXPECT_FALSE(legacy().retirementOwed(1));
  EXPECT_TRUE(logs_->contains("[legacy-plaintext-io] retired stable plaintext profile=1"));
}

// A path handed out while its delete is running could vanish before the core opens it, so the read
// throws a busy error instead.
TEST_F(ReadDamage, ALegacyFileBeingRetiredIsNotHandedToTheCore) {
  seedInstallationId();
  writeBytes(yamlPath(1), validConfig());
  auto ops = std::make_shared<GatedFileOps>();
  ops->holdRemove([&](const QString& p) { return p == yamlPath(1); });
  home_.context().service<FileOpsService>().setOps(ops);
  auto retiring = legacy().retireLegacyPlaintext(1, yamlPath(1));
  // Waiting until the delete is really held ensures that the read below meets a running
  // retirement, not one that has yet to start.
  ASSERT_TRUE(eventually([&] { return ops->held() == 1; }, 10s));
  EXPECT_THROW(read(1), LegacyPlaintextIoBusyException);
  ops->release();
  EXPECT_EQ(waitRethrow(std::move(retiring)), LegacyRetireOutcome::retired);
  EXPECT_FALSE(read(1));
}

TEST_F(ReadDamage, AtMostFourFailedTransientDeletesWaitForTheNextCleanup) {
  seedInstallationId();
  const QString folder = transientDir();
  QStringList files;
  for (int i = 0; i < 5; ++i) {
    files << folder + "/" + newManagedTempName();
    writeBytes(files.last(), "plain");
  }
  auto ops = std::make_shared<GatedFileOps>();
  std::atomic<bool> refuse{true};
  // The flag is atomic because deletes may run on another thread. It lets the same operations
  // refuse first and work later.
  ops->failRemove([&](const QString& p) { return refuse.load() && isManagedTempName(p); });
  home_.context().service<FileOpsService>().setOps(ops);
  for (const QString& file : files) EXPECT_FALSE(waitRethrow(store().deleteTransientFile(file)));
  EXPECT_EQ(store().retrySetSize(), 4);
  EXPECT_FALSE(waitRethrow(store().deleteTransientFile(yamlPath(1))))
      << "a name that is neither managed nor handed out is left alone";

  // Five deletes failed but four paths were remembered. A cleanup without a profile id retries
  // those four, so one file is left.
  refuse = false;
  waitRethrow(store().cleanupTransientFiles(std::nullopt));
  EXPECT_EQ(store().retrySetSize(), 0);
  int left = 0;
  for (const QString& file : files) left += QFileInfo::exists(file) ? 1 : 0;
  EXPECT_EQ(left, 1) << "the fifth waits for the start-up sweep";
}

}  // namespace
}  // namespace quorvex::test
