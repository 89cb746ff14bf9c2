// What the readability probes say about a stored profile (the refresh asks
// them before it may validate in plaintext), and the raw answer's copy.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "foundation/app_context.h"
#include "profile_test_support.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/vault/vault_read_coordinator.h"

namespace quorvex::test {
namespace {

using R = ProfileReadability;

class StoredProfile : public ProfileStoreTest {
 protected:
  QString rawPath(qint64 id) const { return profilesDir() + QStringLiteral("/%1.raw.bin").arg(id); }
};

TEST_F(StoredProfile, ProbesTellUsableDamagedAndUndecidedApart) {
  enum class Bin { none, good, failedTag, tooShort, folder, backupOnly };
  const struct {
    const char* name;
    Bin bin;
    bool legacyFile;
    R lastGood;  // "<id>.bin" alone
    R profile;   // "<id>.bin", then "<id>.yaml"
    const char* logged;
  } cases[] = {
      {"nothing stored", Bin::none, false, R::absentOrCorrupt, R::absentOrCorrupt, nullptr},
      {"good file", Bin::good, false, R::usable, R::usable, nullptr},
      {"failed tag, legacy present", Bin::failedTag, true, R::absentOrCorrupt, R::usable,
       "的 .bin 密文损坏,继续查 legacy: CryptoAuthenticationError"},
      {"too short, no legacy", Bin::tooShort, false, R::absentOrCorrupt, R::absentOrCorrupt,
       "的 .bin 格式损坏,继续查 legacy: CryptoFormatError"},
      {"not a file", Bin::folder, false, R::indeterminate, R::indeterminate,
       "可读性判定不出结果(保守视为仍可用)"},
      {"left only as backup", Bin::backupOnly, false, R::usable, R::usable, nullptr},
  };
  seedInstallationId();
  qint64 id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    QByteArray written;
    switch (c.bin) {
      case Bin::none:
        break;
      case Bin::good:
      case Bin::backupOnly:
        writeEncryptedBin(id, validConfig());
        written = readBytes(binPath(id));
        if (c.bin == Bin::backupOnly) QFile::rename(binPath(id), binPath(id) + ".bak");
        break;
      case Bin::failedTag:
        written = QByteArray(64, '\x5a');
        writeBytes(binPath(id), written);
        break;
      case Bin::tooShort:
        written = QByteArray(27, 'x');
        writeBytes(binPath(id), written);
        break;
      case Bin::folder:
        ASSERT_TRUE(QDir().mkpath(binPath(id)));
        break;
    }
    if (c.legacyFile) writeBytes(yamlPath(id), validConfig());

    EXPECT_EQ(waitRethrow(store().probeEncryptedLastGood(id)), c.lastGood);
    EXPECT_EQ(waitRethrow(store().probeProfileReadability(id)), c.profile);
    EXPECT_EQ(waitRethrow(store().isStoredProfileReadable(id)), c.profile != R::absentOrCorrupt);
    if (c.logged) {
      EXPECT_TRUE(logs_->contains(QString::fromUtf8(c.logged)));
    }
    // A probe only looks: a damaged file stays for the read's checked delete.
    if (!written.isEmpty()) {
      EXPECT_EQ(readBytes(binPath(id)), written);
    }
  }
  EXPECT_FALSE(waitRethrow(store().isStoredProfileReadable(std::nullopt)));
}

TEST_F(StoredProfile, RawAnswerIsKeptEncryptedAndDeletedWithItsStagingAndBackup) {
  seedInstallationId();
  const QByteArray first = "proxies: []\n# first answer\n";
  const QByteArray second = "proxies: []\n# second answer\n";
  waitRethrow(store().saveProfileRaw(7, first));
  waitRethrow(store().saveProfileRaw(7, second));
  const QByteArray stored = readBytes(rawPath(7));
  EXPECT_FALSE(stored.contains("second answer"));
  EXPECT_EQ(crypto::openAesGcm(stored, dataKey()).view().toByteArray(), second);
  EXPECT_FALSE(QFileInfo::exists(rawPath(7) + ".tmp"));
  EXPECT_FALSE(QFileInfo::exists(rawPath(7) + ".bak"));

  // What an interrupted replace leaves goes with the copy.
  writeBytes(rawPath(7) + ".tmp", "staging");
  writeBytes(rawPath(7) + ".bak", "backup");
  writeEncryptedBin(7, validConfig());
  waitRethrow(store().deleteProfileRaw(7));
  for (const char* suffix : {"", ".tmp", ".bak"}) {
    EXPECT_FALSE(QFileInfo::exists(rawPath(7) + suffix)) << suffix;
  }
  EXPECT_TRUE(QFileInfo::exists(binPath(7)));
  // Deleting a copy that is already gone is not a failure.
  waitRethrow(store().deleteProfileRaw(7));
}

// Deleting a profile takes every file of it: the encrypted file and the raw
// answer with their staging and backup files, and its persistent sidecars;
// other profiles' files stay. It runs inside the profile's mutation window,
// so a pack published for it is retired.
TEST_F(StoredProfile, DeletingAProfileRemovesAllItsFilesInsideItsMutationWindow) {
  seedInstallationId();
  writeEncryptedBin(7, validConfig());
  waitRethrow(store().saveProfileRaw(7, "proxies: []\n"));
  for (const char* suffix : {".tmp", ".bak"}) {
    writeBytes(binPath(7) + suffix, "x");
    writeBytes(rawPath(7) + suffix, "x");
  }
  const QString hex24(24, 'a'), hex32(32, 'b');
  const QString ours = profilesDir() + "/7.vault-" + hex24 + "-ready-" + hex32;
  const QString pending = profilesDir() + "/7.vault-" + hex24 + "-pending-" + hex32;
  const QString others = profilesDir() + "/8.vault-" + hex24 + "-ready-" + hex32;
  for (const QString& path : {ours, pending, others}) writeBytes(path, "sidecar");
  writeEncryptedBin(8, validConfig());

  ReadyRegistry& registry = home_.context().service<VaultReadCoordinator>().registry();
  const qint64 before = registry.mutationCounter(7);
  waitRethrow(store().deleteProfileFiles(7));
  EXPECT_EQ(registry.mutationCounter(7), before + 2) << "one window opened and closed";
  EXPECT_FALSE(registry.isMutating(7));
  for (const char* suffix : {"", ".tmp", ".bak"}) {
    EXPECT_FALSE(QFileInfo::exists(binPath(7) + suffix)) << suffix;
    EXPECT_FALSE(QFileInfo::exists(rawPath(7) + suffix)) << suffix;
  }
  EXPECT_FALSE(QFileInfo::exists(ours));
  EXPECT_FALSE(QFileInfo::exists(pending));
  EXPECT_TRUE(QFileInfo::exists(others));
  EXPECT_TRUE(QFileInfo::exists(binPath(8)));
  // A profile already gone deletes nothing and does not fail.
  EXPECT_NO_THROW(waitRethrow(store().deleteProfileFiles(7)));
}

}  // namespace
}  // namespace quorvex::test
