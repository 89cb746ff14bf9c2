/*
 * Checks how an installation id is drawn, saved in the preferences and turned into the key for
 * configuration data. The id goes through deriveConfigKey(), and the key that results is held in
 * memory until clearCachedConfigKey(). The tests compare what the service returns with the
 * preferences store and with the file on disk, including after a save that fails.
 */
#include "secure_storage/crypto/installation_identity.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "platform/preferences_store.h"
#include "secure_storage/crypto/key_derivation.h"
#include "storage_test_support.h"
#include "support/log_capture.h"

namespace quorvex {
namespace {

using test::await;

class InstallationIdentityTest : public test::StorageHomeTest {
 protected:
  InstallationIdentity& identity() { return home_.context().service<InstallationIdentity>(); }
  PreferencesStore& prefs() { return home_.context().service<PreferencesStore>(); }
};

TEST_F(InstallationIdentityTest, MissingOrEmptyIdIsCreatedOnceAndFlagged) {
  for (const bool storedEmpty : {false, true}) {
    SCOPED_TRACE(storedEmpty ? "stored empty" : "nothing stored");
    test::StorageHome home;
    test::LogCapture logs;
    if (storedEmpty) test::writePrefsFile(home, {{"client_installation_id", ""}});
    auto& identity = home.context().service<InstallationIdentity>();

    // Two first users arrive together on a fresh installation.
    QCoro::Task<SecretBytes> first = identity.loadConfigEncryptionKey();
    // QCoro tasks start when called, so this second call is made before the first is awaited. Two
    // separately drawn ids would give two different keys and fail the equality check below.
    QCoro::Task<SecretBytes> second = identity.loadConfigEncryptionKey();
    const SecretBytes a = await(std::move(first));
    const SecretBytes b = await(std::move(second));

    const test::Json onDisk = test::readPrefsFile(home);
    // The default turns a missing key into empty text, which the pattern refuses, so an unsaved id
    // shows up as a failed match.
    const QString stored = QString::fromStdString(onDisk.value("client_installation_id", ""));
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(stored).hasMatch())
        << stored.toStdString();
    EXPECT_TRUE(a.equals(b));
    // Deriving from the id on disk shows that a later run can reach the same key.
    EXPECT_TRUE(a.equals(deriveConfigKey(stored)));
    EXPECT_TRUE(identity.installationIdCreatedThisRun());
    EXPECT_FALSE(logs.mentions(stored)) << "the key material is never logged";
  }
}

TEST_F(InstallationIdentityTest, StoredIdIsUsedAsIsAndNotFlagged) {
  const QString id = QString(64, QChar('7'));
  test::writePrefsFile(home_, {{"client_installation_id", id.toStdString()}});
  EXPECT_EQ(await(identity().sharedInstallationId()), id);
  EXPECT_TRUE(await(identity().loadConfigEncryptionKey()).equals(deriveConfigKey(id)));
  EXPECT_FALSE(identity().installationIdCreatedThisRun());
}

TEST_F(InstallationIdentityTest, HeldKeyStaysUntilClearedThenFollowsTheStoredId) {
  const QString first = QString(64, QChar('a'));
  const QString second = QString(64, QChar('b'));
  test::writePrefsFile(home_, {{"client_installation_id", first.toStdString()}});
  const SecretBytes before = await(identity().loadConfigEncryptionKey());

  // The store changes behind the held key; if this write failed, the next check would prove
  // nothing.
  ASSERT_TRUE(await(prefs().setString("client_installation_id", second)));
  EXPECT_TRUE(await(identity().loadConfigEncryptionKey()).equals(before)) << "held for the process";

  identity().clearCachedConfigKey();
  EXPECT_TRUE(await(identity().loadConfigEncryptionKey()).equals(deriveConfigKey(second)));
}

TEST_F(InstallationIdentityTest, FailedSaveRemovesTheIdAndTheNextCallDrawsAgain) {
  fileOps().failRenamesOnto(prefsPath());

  try {
    await(identity().sharedInstallationId());
    // FAIL() returns from the test, so the checks after the catch run only once the exception was
    // seen.
    FAIL() << "a save the file never received must fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "saveInstallationId failed: prefs flush returned false");
  }
  // An id left in the store's memory would pass for a saved one on the next call, although the
  // file lacks it.
  EXPECT_FALSE(prefs().getString("client_installation_id"));
  EXPECT_FALSE(identity().hasHeldConfigKey());

  fileOps().allowAll();
  const QString id = await(identity().sharedInstallationId());
  EXPECT_EQ(QString::fromStdString(test::readPrefsFile(home_).value("client_installation_id", "")),
            id);
}

}  // namespace
}  // namespace quorvex
