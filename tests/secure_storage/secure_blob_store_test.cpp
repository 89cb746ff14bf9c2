/*
 * Tests the encrypted file auth.bin, which holds the sign-in tokens, a fingerprint and an install
 * epoch. A record is written as JSON, sealed with AES-GCM and put behind a two-byte header;
 * reading reverses this and answers with nothing when a step fails. The key comes from the machine
 * identity, or from a built-in text when there is none, and files under that fallback key are
 * sealed anew once a machine key exists. Links in place of the files and removals that fail are
 * tried on the real file system, with the log captured to show what is reported.
 */
#include "secure_storage/auth_blob/secure_blob_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "quorvex/build_secrets.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/crypto/key_derivation.h"
#include "secure_storage/crypto/machine_identity.h"
#include "storage_test_support.h"
#include "support/log_capture.h"

namespace quorvex {
namespace {

using test::await;

const QString kAccess = "access-token-6f1c2b";
const QString kRefresh = "refresh-token-9a8e77";

// Derives the key that the store uses without a machine identity; KeyFollowsTheMachineIdentity
// checks that the two agree. The length is passed along, so the text needs no terminator.
SecretBytes fallbackKey() {
  return deriveAuthBlobKey(
      QString::fromLatin1(BuildSecrets::authBlobFallbackKeyText.data(),
                          qsizetype(BuildSecrets::authBlobFallbackKeyText.size())));
}

// auth.bin on real files in the temporary home, keyed by a machine-id file
// of the test's own.
class SecureBlobStoreTest : public test::StorageHomeTest {
 protected:
  void SetUp() override { useMachineId("0123456789abcdef0123456789abcdef\n"); }

  // A fresh lookup, as in a new process; empty text means unavailable.
  void useMachineId(const QByteArray& content) {
    // The old file goes first, so empty content really leaves no identity behind. A new
    // MachineIdentity is then installed, and later calls to store() derive their key from it.
    const QString path = home_.root() + "/machine-id";
    QFile::remove(path);
    if (!content.isEmpty()) test::writeFileBytes(path, content);
    home_.context().install<MachineIdentity>(std::make_unique<MachineIdentity>(path));
  }

  SecureBlobStore& store() { return home_.context().service<SecureBlobStore>(); }
  QString blobPath() const { return home_.supportDir() + "/auth.bin"; }

  // A file with the given payload text, sealed under `key`.
  void writeRawBlob(const QByteArray& payload, const SecretBytes& key, char version = 0x01) {
    // This goes round writeAuthBlob(), so the directory has to be made here and payloads the
    // writer would not produce can be stored. The layout is version byte, zero byte, then nonce,
    // cipher text and tag: 2 + 12 + 16 = 30 bytes around an empty payload.
    QDir().mkpath(home_.supportDir());
    QByteArray file;
    file.append(version).append('\0').append(crypto::sealAesGcm(payload, key));
    test::writeFileBytes(blobPath(), file);
  }

  test::LogCapture logs_;
};

TEST_F(SecureBlobStoreTest, WritesAPrivateFileThatReadsBack) {
  ASSERT_TRUE(await(store().writeAuthBlob("fp-1", "epoch-1", kAccess, kRefresh)));
  const QByteArray bytes = test::readFileBytes(blobPath());
  // Asserted first because the header bytes are indexed next.
  ASSERT_GE(bytes.size(), kAuthBlobMinSize);
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(bytes[1], 0x00);
  EXPECT_FALSE(bytes.contains(kAccess.toUtf8()));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(blobPath()).constData(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(QFile::exists(blobPath() + ".tmp"));

  const auto record = await(store().readAuthBlob());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->accessToken, kAccess);
  EXPECT_EQ(record->refreshToken, kRefresh);
  EXPECT_EQ(record->fingerprint, "fp-1");
  EXPECT_EQ(record->installEpoch, "epoch-1");
  EXPECT_FALSE(logs_.mentions(kAccess));
  EXPECT_FALSE(logs_.mentions(kRefresh));
}

TEST_F(SecureBlobStoreTest, WriteNeedsATokenOrFingerprint) {
  // An epoch by itself is not worth a file. Null and empty fields count the same, and a refused
  // write must not create anything.
  EXPECT_FALSE(
      await(store().writeAuthBlob(std::nullopt, "epoch-only", std::nullopt, std::nullopt)));
  EXPECT_FALSE(await(store().writeAuthBlob("", "epoch", "", "")));
  EXPECT_FALSE(QFile::exists(blobPath()));

  // A fingerprint alone is a valid, tokenless blob.
  ASSERT_TRUE(await(store().writeAuthBlob("fp", std::nullopt, std::nullopt, std::nullopt)));
  const auto record = await(store().readAuthBlob());
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->accessToken);
  EXPECT_EQ(record->fingerprint, "fp");
}

TEST_F(SecureBlobStoreTest, FilesOutsideTheFormatReadAsAbsent) {
  const SecretBytes key = await(store().authBlobKey());
  const QByteArray good = R"({"v":1,"ts":1,"site":"quorvex","access_token":"a"})";
  // Cases sealed under the right key do decrypt, so the payload check has to refuse them. The
  // field v must be the integer 1: text, 2 and the fraction form 1.0 all fail, as does a site that
  // is absent or different. The lambdas refer to key and good, which live until the loop is done.
  struct Case {
    const char* what;
    std::function<void()> write;
  } cases[] = {
      {"30 bytes: header, nonce and tag of an empty payload",
       [&] { writeRawBlob(QByteArray(), key); }},
      {"65537 bytes", [&] { test::writeFileBytes(blobPath(), QByteArray(65537, '\x01')); }},
      {"version byte 0x02", [&] { writeRawBlob(good, key, 0x02); }},
      {"another key", [&] { writeRawBlob(good, crypto::randomSecret(32)); }},
      {"v as text", [&] { writeRawBlob(R"({"v":"1","site":"quorvex","access_token":"a"})", key); }},
      {"v 2", [&] { writeRawBlob(R"({"v":2,"site":"quorvex","access_token":"a"})", key); }},
      {"v 1.0", [&] { writeRawBlob(R"({"v":1.0,"site":"quorvex","access_token":"a"})", key); }},
      {"other site", [&] { writeRawBlob(R"({"v":1,"site":"tandrel","access_token":"a"})", key); }},
      {"no site", [&] { writeRawBlob(R"({"v":1,"access_token":"a"})", key); }},
      {"not an object", [&] { writeRawBlob(R"([1,"quorvex"])", key); }},
      {"not JSON", [&] { writeRawBlob("v=1 site=quorvex", key); }},
      {"bad UTF-8",
       [&] { writeRawBlob("{\"v\":1,\"site\":\"quorvex\",\"fingerprint\":\"\xff\"}", key); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.write();
    EXPECT_FALSE(await(store().readAuthBlob()));
  }
  EXPECT_FALSE(logs_.contains("[SecureBlobStore]")) << "decoding failures leave no log line";

  writeRawBlob(good, key);
  EXPECT_TRUE(await(store().readAuthBlob())) << "the same key and layout do read";
}

TEST_F(SecureBlobStoreTest, EmptyTextsReadAsAbsentFields) {
  // A token of the wrong type, here the number 7, is dropped like an empty one without losing the
  // record. The payload has no ts and still reads, so the cases above that lack it are refused for
  // their other difference.
  writeRawBlob(R"({"v":1,"site":"quorvex","access_token":"","refresh_token":7,"fingerprint":"f"})",
               await(store().authBlobKey()));
  const auto record = await(store().readAuthBlob());
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->accessToken);
  EXPECT_FALSE(record->refreshToken);
  EXPECT_EQ(record->fingerprint, "f");
}

TEST_F(SecureBlobStoreTest, FallbackBlobIsReadOnceAndRewrittenUnderTheMachineKey) {
  const SecretBytes machineKey = await(store().authBlobKey());
  const SecretBytes fallback = fallbackKey();
  // With equal keys the file would open at the first try and the fallback path would go untested.
  ASSERT_FALSE(machineKey.equals(fallback));
  QDir().mkpath(home_.supportDir());
  // The blob is built directly under the fallback key, since writeAuthBlob() would seal it under
  // the machine key.
  test::writeFileBytes(blobPath(),
                       SecureBlobStore::buildAuthBlob(kAccess, "fp", "e", fallback, kRefresh, 1));

  const auto record = await(store().readAuthBlob());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->refreshToken, kRefresh);
  EXPECT_EQ(logs_.count("[SecureBlobStore] decrypted with fallback salt (legacy blob); next write "
                        "will re-encrypt with current salt"),
            1);
  // Nothing asked for a write since the read, so the read itself has sealed the file under the
  // machine key.
  const QByteArray after = test::readFileBytes(blobPath());
  EXPECT_FALSE(SecureBlobStore::decodeAuthBlob(after, fallback)) << "no longer under the fallback";
  const auto reread = SecureBlobStore::decodeAuthBlob(after, machineKey);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->accessToken, kAccess);

  // This second read opens the file with the current key, which is why the count of the log line
  // stays at 1.
  ASSERT_TRUE(await(store().readAuthBlob()));
  EXPECT_EQ(logs_.count("decrypted with fallback salt"), 1);
}

TEST_F(SecureBlobStoreTest, KeyFollowsTheMachineIdentity) {
  ASSERT_TRUE(await(store().writeAuthBlob("fp", std::nullopt, kAccess, kRefresh)));

  // The identity disappears: a blob under the machine key cannot be read.
  useMachineId("");
  EXPECT_TRUE(await(store().authBlobKey()).equals(fallbackKey()));
  // The key in use is now the fallback, which does not open a file sealed under the machine key.
  // The result is an absent record, not an exception.
  EXPECT_FALSE(await(store().readAuthBlob()));

  // Without an identity, blobs are written and read under the fallback key.
  ASSERT_TRUE(await(store().writeAuthBlob("fp", std::nullopt, kAccess, kRefresh)));
  EXPECT_TRUE(await(store().readAuthBlob()));
  EXPECT_FALSE(logs_.contains("fallback salt")) << "the current key is the fallback here";

  // Another machine cannot read this machine's file.
  useMachineId("0123456789abcdef0123456789abcdef");
  // Written again because the file on disk is still under the fallback key; the next step needs
  // one that belongs to this machine.
  ASSERT_TRUE(await(store().writeAuthBlob("fp", std::nullopt, kAccess, kRefresh)));
  useMachineId("fedcba9876543210fedcba9876543210");
  EXPECT_FALSE(await(store().readAuthBlob()));
}

TEST_F(SecureBlobStoreTest, PlantedLinksAreNeverFollowed) {
  QDir().mkpath(home_.supportDir());
  const QString victim = home_.root() + "/victim";
  test::writeFileBytes(victim, "keep me");
  // A writer that opened auth.bin.tmp through this link would overwrite victim, so its content is
  // compared afterwards.
  ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                      QFile::encodeName(blobPath() + ".tmp").constData()),
            0);

  ASSERT_TRUE(await(store().writeAuthBlob("fp", std::nullopt, kAccess, kRefresh)));
  EXPECT_EQ(test::readFileBytes(victim), "keep me");
  EXPECT_TRUE(await(store().readAuthBlob()));

  // auth.bin itself replaced by a link to a valid blob elsewhere.
  const QString elsewhere = home_.root() + "/elsewhere.bin";
  // The moved file is still a valid blob under the current key, so the refused read below is due
  // to the link and not to the content.
  ASSERT_TRUE(QFile::rename(blobPath(), elsewhere));
  ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(),
                      QFile::encodeName(blobPath()).constData()),
            0);
  EXPECT_FALSE(await(store().readAuthBlob()));
  // Unlike a decoding failure, a file that cannot be opened is logged as a warning.
  EXPECT_TRUE(logs_.contains("[SecureBlobStore] read failed: ", LogLevel::warning));
}

TEST_F(SecureBlobStoreTest, CheckedDeleteVerifiesThatNoTokensRemain) {
  // Nothing there: verified at once.
  EXPECT_TRUE(await(store().deleteAuthBlobChecked(std::nullopt, std::nullopt)));
  EXPECT_FALSE(logs_.contains("[SecureBlobStore]"));

  ASSERT_TRUE(await(store().writeAuthBlob("fp", "e", kAccess, kRefresh)));
  // The leftover may hold tokens as well, so the checked delete has to remove both names.
  test::writeFileBytes(blobPath() + ".tmp", "left by a crash");
  EXPECT_TRUE(await(store().deleteAuthBlobChecked("e", "fp")));
  EXPECT_FALSE(QFile::exists(blobPath()));
  EXPECT_FALSE(QFile::exists(blobPath() + ".tmp"));
}

TEST_F(SecureBlobStoreTest, BlockedDeleteLeavesATokenlessBlobWhenAFingerprintIsKnown) {
  ASSERT_TRUE(await(store().writeAuthBlob("fp", "e", kAccess, kRefresh)));
  const QString path = blobPath();
  // Removal is refused from here on, while writing a new auth.bin over the old one still works.
  fileOps().refuseRemovalOf(path);

  // True means that no tokens remain, not that the file is gone: a blob with just the fingerprint
  // and the epoch has taken its place.
  EXPECT_TRUE(await(store().deleteAuthBlobChecked("e", "fp")));
  const auto left = await(store().readAuthBlob());
  ASSERT_TRUE(left);
  EXPECT_FALSE(left->accessToken);
  EXPECT_FALSE(left->refreshToken);
  EXPECT_EQ(left->fingerprint, "fp");
  EXPECT_EQ(left->installEpoch, "e");
  EXPECT_TRUE(
      logs_.contains("[SecureBlobStore] checked credential delete failed: ", LogLevel::warning));
  EXPECT_TRUE(logs_.contains("replaced it with a verified tokenless blob", LogLevel::warning));

  // Without a fingerprint nothing can stand in for the tokens.
  ASSERT_TRUE(await(store().writeAuthBlob("fp", "e", kAccess, kRefresh)));
  // writeAuthBlob() refuses a record with neither token nor fingerprint, so the epoch alone cannot
  // form a replacement. The tokens stay on disk and the call must answer false, with an error in
  // the log.
  EXPECT_FALSE(await(store().deleteAuthBlobChecked("e", std::nullopt)));
  EXPECT_TRUE(logs_.contains(
      QString("[SecureBlobStore] durable credential clear could not be verified at \"%1\"")
          .arg(path),
      LogLevel::error));
  EXPECT_FALSE(logs_.mentions(kAccess));
}

}  // namespace
}  // namespace quorvex
